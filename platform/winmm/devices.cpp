// The simulated wave-in devices: their description from the machine folder and the signals they
// record.
#include <sim/winmm.h>
#include <wp/kobject.h>

#include "winmm_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace wpmm {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Guarded by Lock(). It stays true even when the settings file was missing, so the file is read
// again only on an explicit reload.
bool g_loaded = false;

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Each byte goes through uint8_t first, because a plain char may be signed and 0xFF would
// otherwise spread ones over the higher bytes. The bytes 10 01 00 00 (hex) give 0x110, or 272.
uint32_t Le32(const char* p) {
    return (uint32_t)(uint8_t)p[0] | (uint32_t)(uint8_t)p[1] << 8 | (uint32_t)(uint8_t)p[2] << 16 |
           (uint32_t)(uint8_t)p[3] << 24;
}
uint16_t Le16(const char* p) { return (uint16_t)((uint8_t)p[0] | (uint8_t)p[1] << 8); }

// A 16-bit PCM WAV file of the machine; false (with a message in `err`) for anything else.
bool LoadWav(const std::string& windows_path, Signal* sig, std::string* err) {
    std::ifstream f(wp::MapPath(windows_path.c_str()), std::ios::binary);
    if (!f) {
        *err = "cannot open " + windows_path;
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        *err = windows_path + " is not a WAV file";
        return false;
    }
    int channels = 0, bits = 0, tag = 0;
    size_t pos = 12;
    while (pos + 8 <= data.size()) {
        uint32_t len = Le32(&data[pos + 4]);
        size_t body = pos + 8;
        // A chunk length running past the end of the file is cut to the bytes present, so the
        // reads below stay inside the buffer and a truncated recording still loads.
        if (len > data.size() - body)
            len = (uint32_t)(data.size() - body);
        if (data.compare(pos, 4, "fmt ") == 0 && len >= 16) {
            tag = Le16(&data[body]);
            channels = Le16(&data[body + 2]);
            bits = Le16(&data[body + 14]);
        } else if (data.compare(pos, 4, "data") == 0) {
            // The format must be known by now: a data chunk that comes before any usable "fmt "
            // chunk finds tag still 0 and is refused here.
            if (tag != WAVE_FORMAT_PCM || bits != 16 || channels < 1 || channels > 2) {
                *err = windows_path + " is not 16-bit PCM of one or two channels";
                return false;
            }
            // Whole frames only. With two channels, 10 bytes give 10 / 4 = 2 frames, so 4 samples
            // are kept and the last 2 bytes dropped.
            size_t frames = len / (2u * channels);
            if (frames == 0) {
                *err = windows_path + " has no samples";
                return false;
            }
            sig->wav.resize(frames * channels);
            for (size_t i = 0; i < sig->wav.size(); ++i)
                sig->wav[i] = (int16_t)Le16(&data[body + 2 * i]);
            sig->wav_channels = channels;
            sig->kind = Signal::kWav;
            return true;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not counted in len: a
        // 5-byte chunk advances by 6.
        pos = body + len + (len & 1);
    }
    *err = windows_path + " has no data chunk";
    return false;
}

// Builds the signal in a local and moves it to *sig only on success, so a bad value leaves the
// source with the signal it had. Every failure path puts a message in *err.
bool ParseSignal(const std::string& value, Signal* sig, std::string* err) {
    std::istringstream in(value);
    std::string kind;
    in >> kind;
    Signal s;
    if (kind == "silence") {
        s.kind = Signal::kSilence;
    } else if (kind == "none") {
        s.kind = Signal::kNone;
    } else if (kind == "ramp") {
        s.kind = Signal::kRamp;
    } else if (kind == "tone") {
        double l = 0, r = 0;
        if (!(in >> l) || l <= 0) {
            *err = "a tone needs a frequency";
            return false;
        }
        // One frequency serves both sides: "tone 440" plays 440 Hz left and right, "tone 440 880"
        // differs per side.
        if (!(in >> r))
            r = l;
        if (r <= 0) {
            *err = "a tone needs a frequency";
            return false;
        }
        s.kind = Signal::kTone;
        s.left_hz = l;
        s.right_hz = r;
    } else if (kind == "wav") {
        // Takes everything after the word "wav" rather than the next token, so a path may contain
        // spaces.
        std::string path = Trim(value.substr(3));
        if (!LoadWav(path, &s, err))
            return false;
    } else {
        *err = "unknown signal '" + kind + "'";
        return false;
    }
    *sig = std::move(s);
    return true;
}

// The position in the table is the index into Device::source and the value of Device::mux, so the
// order must match the source constants such as kCompactDisc. Returns -1 for any other word; the
// match is case-sensitive.
int SourceOfKey(const std::string& key) {
    static const char* const names[kSourceCount] = {"line", "cd", "mic", "analog"};
    for (int i = 0; i < kSourceCount; ++i)
        if (key == names[i])
            return i;
    return -1;
}

std::shared_ptr<Device> DefaultDevice() {
    auto d = std::make_shared<Device>();
    d->name = "Sim Audio Input";
    d->source[kCompactDisc].kind = Signal::kRamp;
    d->source[kAnalog].kind = Signal::kTone;
    d->source[kAnalog].left_hz = 997;
    d->source[kAnalog].right_hz = 1499;
    return d;
}

// Reads "key = value" lines, with blank lines between devices. A device is created at the first
// non-blank line after a gap, so repeated blank lines add no empty ones. A bad line is reported to
// stderr with its number and skipped, but its device still counts, even if no line of it was
// valid.
std::vector<std::shared_ptr<Device>> Parse(const std::string& text, const char* origin) {
    std::vector<std::shared_ptr<Device>> out;
    std::shared_ptr<Device> cur;
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        std::string line = Trim(raw);
        if (line.empty()) {
            cur.reset();
            continue;
        }
        if (!cur) {
            cur = std::make_shared<Device>();
            cur->name = "Sim Audio Input";
            out.push_back(cur);
        }
        size_t eq = line.find('=');
        // Without '=' the whole line becomes the key and the value is empty.
        std::string key = Trim(line.substr(0, eq)), value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        std::string err;
        int src = SourceOfKey(key);
        if (key == "name") {
            // MAXPNAMELEN includes the terminating null, hence the strict bound.
            if (value.empty() || value.size() >= MAXPNAMELEN)
                err = "a name of 1 to 31 characters";
            else
                cur->name = value;
        } else if (src >= 0) {
            // The result can be ignored because a failure always fills err, which is reported
            // below.
            ParseSignal(value, &cur->source[src], &err);
        } else if (key == "mux") {
            int m = SourceOfKey(value);
            if (m < 0)
                err = "mux is line, cd, mic or analog";
            else
                cur->mux = m;
        } else {
            err = "unknown key '" + key + "'";
        }
        if (!err.empty())
            std::fprintf(stderr, "%s:%d: %s\n", origin, line_no, err.c_str());
    }
    return out;
}

// Allocated once and never destroyed, so the list remains usable by code that still runs during
// static destruction at process exit.
std::vector<std::shared_ptr<Device>>& Storage() {
    static std::vector<std::shared_ptr<Device>>* devices = new std::vector<std::shared_ptr<Device>>();
    return *devices;
}

// Replaces the whole list and guarantees at least one device: a missing file, or one without
// devices, yields the default. The caller holds Lock().
void LoadFromMachineLocked() {
    std::string path = wp::MachineRoot() + "/settings/audio";
    std::ifstream f(path);
    std::vector<std::shared_ptr<Device>> devices;
    if (f) {
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        devices = Parse(text, path.c_str());
    }
    if (devices.empty())
        devices.push_back(DefaultDevice());
    Storage() = std::move(devices);
    g_loaded = true;
}

bool Present(const Device& d) { return d.fault != WP_WAVEIN_FAULT_UNPLUG; }

// The limits are tested before rounding, since converting an out-of-range value to int16_t would
// not saturate.
int16_t Clamp16(double v) {
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return (int16_t)std::lround(v);
}

}  // namespace

std::mutex& Lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// Loads the list on first use. The reference is valid only while the caller keeps Lock(), as a
// reload replaces the contents.
std::vector<std::shared_ptr<Device>>& DevicesLocked() {
    if (!g_loaded)
        LoadFromMachineLocked();
    return Storage();
}

// Numbers only the devices that are plugged in. The && keeps an unplugged device from using up the
// index: with A unplugged and B and C present, index 1 skips A, counts down at B and returns C.
std::shared_ptr<Device> PresentDeviceLocked(UINT index) {
    for (auto& d : DevicesLocked())
        if (Present(*d) && index-- == 0)
            return d;
    return nullptr;
}

// The inverse of PresentDeviceLocked: -1 when the device is unplugged or no longer in the list.
int PresentIndexLocked(const Device* device) {
    int i = 0;
    for (auto& d : DevicesLocked()) {
        if (d.get() == device)
            return Present(*d) ? i : -1;
        if (Present(*d))
            ++i;
    }
    return -1;
}

// Every sample depends only on its absolute frame number, so consecutive calls join without a seam
// when each starts where the last ended. The buffer must hold frames * nChannels samples, of 2
// bytes for 16-bit and 1 byte otherwise.
void RenderLocked(const Device& device, const WAVEFORMATEX& fmt, int64_t first, uint32_t frames, BYTE* out) {
    const Signal& sig = device.source[device.mux];
    const bool silent = device.mute[device.mux] || sig.kind == Signal::kSilence || sig.kind == Signal::kNone;
    // The two volumes multiply: both at about half scale leave a quarter of the amplitude.
    const double gain = (device.volume[device.mux] / 65535.0) * (device.dest_volume / 65535.0);
    const int channels = fmt.nChannels;
    const double rate = fmt.nSamplesPerSec;
    for (uint32_t n = 0; n < frames; ++n) {
        const int64_t k = first + n;
        for (int c = 0; c < channels; ++c) {
            int16_t v = 0;
            if (!silent) {
                switch (sig.kind) {
                case Signal::kTone: {
                    double hz = c == 0 ? sig.left_hz : sig.right_hz;
                    // The phase from the frame number modulo the rate keeps the sine exact for hours.
                    double cycles =
                        std::fmod(hz * (double)(k % (int64_t)rate), rate) / rate + hz * (double)(k / (int64_t)rate);
                    // Only the fraction of a cycle matters. At 44100 Hz, frame 44101 of a 997 Hz
                    // tone gives 997 + 997/44100 cycles, and floor leaves 0.0226. The peak at full
                    // gain is half of the 16-bit range.
                    v = Clamp16(16383.5 * gain * std::sin(2 * kPi * (cycles - std::floor(cycles))));
                    break;
                }
                // Sample value equals frame number at full gain, wrapping every 65536 frames:
                // 32767 is followed by -32768.
                case Signal::kRamp: v = Clamp16((double)(int16_t)(uint16_t)(k & 0xFFFF) * gain); break;
                case Signal::kWav: {
                    size_t len = sig.wav.size() / sig.wav_channels;
                    // The file loops. Adding len before the second modulo keeps a negative frame
                    // number in range: -1 in a 100-frame file reads frame 99.
                    size_t at = (size_t)(((k % (int64_t)len) + (int64_t)len) % (int64_t)len);
                    // A channel the file lacks takes the file's first one, so a mono file feeds
                    // both sides.
                    v = Clamp16(sig.wav[at * sig.wav_channels + (c < sig.wav_channels ? c : 0)] * gain);
                    break;
                }
                default: break;
                }
            }
            // 16-bit samples are signed little-endian, while 8-bit ones are unsigned around 0x80:
            // silence becomes 0x80, -32768 becomes 0 and 32767 becomes 0xFF.
            if (fmt.wBitsPerSample == 16) {
                out[0] = (BYTE)(v & 0xFF);
                out[1] = (BYTE)((uint16_t)v >> 8);
                out += 2;
            } else {
                *out++ = (BYTE)(((uint16_t)v >> 8) ^ 0x80);
            }
        }
    }
}

}  // namespace wpmm

using namespace wpmm;

// Refuses while any device has an open handle. Null reloads the machine's own settings; a text
// that describes no device returns FALSE and leaves the current list in place.
extern "C" BOOL WINAPI WpWaveInSetDevices(LPCSTR description) {
    {
        std::lock_guard<std::mutex> lk(Lock());
        for (auto& d : DevicesLocked())
            if (d->open_handles > 0)
                return FALSE;
        if (!description) {
            LoadFromMachineLocked();
            return TRUE;
        }
        auto devices = Parse(description, "WpWaveInSetDevices");
        if (devices.empty())
            return FALSE;
        Storage() = std::move(devices);
        g_loaded = true;
    }
    return TRUE;
}

// The index counts every device in the list, unplugged ones included, unlike PresentDeviceLocked.
extern "C" BOOL WINAPI WpWaveInOverrunFrames(UINT device, ULONGLONG* frames) {
    std::lock_guard<std::mutex> lk(Lock());
    auto& devices = DevicesLocked();
    if (device >= devices.size() || !frames)
        return FALSE;
    *frames = devices[device]->overrun_frames;
    return TRUE;
}

// Indexes the full list, so an unplugged device can still be reached to plug it back in.
extern "C" BOOL WINAPI WpWaveInSetFault(UINT device, DWORD fault) {
    if (fault > WP_WAVEIN_FAULT_UNPLUG)
        return FALSE;
    {
        std::lock_guard<std::mutex> lk(Lock());
        auto& devices = DevicesLocked();
        if (device >= devices.size())
            return FALSE;
        devices[device]->fault = fault;
    }
    // Called after the lock's scope has closed: the mutex is not recursive, and threads woken here
    // can take it at once and see the new fault.
    WakeWaveIns();
    return TRUE;
}
