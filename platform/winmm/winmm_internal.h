#pragma once
// The machine's simulated wave-in devices and their mixer state, shared by the wave-in and mixer
// calls.
#include <mmsystem.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wpmm {

// The recording sources of every device, in source-index order.
enum Source { kLine = 0, kCompactDisc, kMicrophone, kAnalog, kSourceCount };

struct Signal {
    enum Kind { kSilence, kTone, kRamp, kWav, kNone } kind = kSilence;
    double left_hz = 0, right_hz = 0;
    std::vector<int16_t> wav;  // interleaved frames of `wav_channels`
    int wav_channels = 1;
};

struct Device {
    std::string name;
    Signal source[kSourceCount];
    // Mixer state (under Lock()).
    int mux = kLine;
    bool mute[kSourceCount] = {};
    DWORD volume[kSourceCount] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    DWORD dest_volume = 0xFFFF;
    DWORD fault = 0;
    int open_handles = 0;
    uint64_t overrun_frames = 0;  // recorded while no header was queued, beyond the device's buffer
};

// Guards the device list and every device's mixer state and fault.
std::mutex& Lock();
// The described devices (read from the machine folder at first use). Lock() held.
std::vector<std::shared_ptr<Device>>& DevicesLocked();
// The device a caller's index names, counting only devices that are plugged in. Lock() held.
std::shared_ptr<Device> PresentDeviceLocked(UINT index);
// The caller's index of a device (counting plugged-in devices), or -1. Lock() held.
int PresentIndexLocked(const Device* device);
// Writes `frames` frames in `fmt` (PCM, 8 or 16 bits, 1 or 2 channels) of what the device records,
// the first one at frame `first` of the platform time base. Lock() held.
void RenderLocked(const Device& device, const WAVEFORMATEX& fmt, int64_t first, uint32_t frames, BYTE* out);
// The device that an open wave-in handle records from (null for an unknown handle).
std::shared_ptr<Device> DeviceOfWaveIn(HWAVEIN handle);
// Handle values of one kind of open object (wave-in devices, mixers): small multiples of 4 from
// `first`, never reused within the process.
template <class T>
class HandleTable {
public:
    explicit HandleTable(uintptr_t first) : next_(first) {}
    uintptr_t Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lk(m_);
        uintptr_t h = next_;
        next_ += 4;
        table_[h] = std::move(object);
        return h;
    }
    std::shared_ptr<T> Find(const void* handle) {
        std::lock_guard<std::mutex> lk(m_);
        auto it = table_.find((uintptr_t)handle);
        return it == table_.end() ? nullptr : it->second;
    }
    bool Remove(const void* handle) {
        std::lock_guard<std::mutex> lk(m_);
        return table_.erase((uintptr_t)handle) != 0;
    }
    std::vector<std::shared_ptr<T>> All() {
        std::lock_guard<std::mutex> lk(m_);
        std::vector<std::shared_ptr<T>> out;
        for (auto& e : table_)
            out.push_back(e.second);
        return out;
    }

private:
    std::mutex m_;
    std::map<uintptr_t, std::shared_ptr<T>> table_;
    uintptr_t next_;
};

// Wakes the devices' threads after a fault changed.
void WakeWaveIns();

}  // namespace wpmm
