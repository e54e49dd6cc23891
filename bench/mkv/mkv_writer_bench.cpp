// Recording throughput of "Orla Deft Muxer" in a running filter graph: the bench's own push
// source (two CSourceStream pins on the muxer's allocators, the muxer's 100 x 8 KB audio copy
// pool behind them) feeds 60 s of 1080p60 H.264 (libx264, about 24 Mbit/s, one key frame a second)
// and 448 kbit/s AC-3 through the graph's filter graph manager into C:.
//
//  * unpaced: samples as fast as the graph takes them (throughput), in rounds interleaved with
//    `ffmpeg -c copy` and `mkvmerge` remuxing the same elementary streams from .h264 and .ac3
//    files written beforehand, and a page-cache `dd` of the recording's size (and, for reference,
//    a `dd` of the recording itself from the page cache); `sync` before each timed step (and
//    caches dropped where the kernel permits it). Ratios are medians with
//    their range over the rounds; every output is counted by ffprobe and must hold the same
//    packets as the elementary streams, or the bench fails.
//  * paced: the same streams at their own rate for 60 s of platform time at a speed factor:
//    video buffers held downstream (the muxer's queue), packets dropped, CPU per second of
//    recording.
//
// Usage: mkv_writer_bench [rounds (5)] [speed factor (10)] [folder (/tmp)]
//
// Last figures, on "Intel(R) Xeon(R) Processor" (a shared 15-core VM, other builds running, load
// 8-9), ffmpeg 5.1.9 amd64, mkvmerge v74.0.0 amd64, dd coreutils 9.1 amd64, caches synced and
// dropped before each step, 5 rounds, 161 MB recording (ratio: the peer's time over ours):
//   Orla Deft Muxer (graph)   0.057 s   2817 MB/s
//   ffmpeg -c copy            0.347 s   6.07x (5.44 .. 6.25)
//   mkvmerge                  0.373 s   6.44x (6.26 .. 6.79)
//   dd, page cache            0.027 s   0.47 of the limit (0.42 .. 0.51)
//   dd, from a cached file    0.039 s   0.67 (0.63 .. 0.73)
//   paced at 10x: 60.2 s of platform time, 3600 + 1875 packets, none dropped, at most 4 video
//   buffers held downstream, 0.006 s CPU per second of recording.
// The limit's dd copies one hot buffer (filled from /dev/zero) into the page cache; the same dd
// from a file in the page cache, whose bytes are in no processor cache, takes 1.4 times as long. The
// writer's thread, most of our time, copies from samples written by another thread: the
// kernel's page-cache writes of 5475 blocks (two writes each). Gathering them into 1 MB writes,
// as dd writes, saved under 10 % (the copy into the gathering buffer costs about what the calls
// saved) and would leave the last MB unwritten when the recorder is killed.
// The peers' times include their process start; ours includes building the graph.
// Files of several hundred MB in the 32-bit build.
#define _FILE_OFFSET_BITS 64
#include <bench_support.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <control.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <sim/clock.h>
#include <source.h>
#include <streams.h>
#include <uuids.h>

#include <graph_testing.h>
#include <mkv_test_support.h>

#include <OrlaFilters.h>

using wp::bench::Seconds;

namespace {

typedef std::chrono::steady_clock Clock;
typedef std::vector<BYTE> Bytes;

const int kFps = 60;
const int kSeconds = 60;
const REFERENCE_TIME kAudioFrame = 320000;  // 1536 samples at 48 kHz
const ULONG kAc3Bytes = 1792;               // 448 kbit/s

[[noreturn]] void Fail(const std::string& why) {
    fprintf(stderr, "mkv_writer_bench: %s\n", why.c_str());
    exit(1);
}

Bytes ReadFile(const std::string& path) {
    Bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    BYTE buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

unsigned long long FileSize(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    fseeko(f, 0, SEEK_END);
    unsigned long long n = (unsigned long long)ftello(f);
    fclose(f);
    return n;
}

std::string Run(const std::string& cmd) {
    int rc = 0;
    std::string out = RunCommand(cmd, &rc);
    if (rc != 0)
        Fail("failed (" + std::to_string(rc) + "): " + cmd + "\n" + out);
    return out;
}

// Written-back pages before each timed step, and the page cache dropped where that is allowed.
bool g_dropCaches = false;
void Settle() {
    if (system("sync") != 0)
        Fail("sync failed");
    if (g_dropCaches) {
        FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
        if (f) {
            fputs("3\n", f);
            fclose(f);
        }
    }
}

// After the caches are dropped the peer's program and its input are read back in untimed: our
// source holds its streams in memory and our modules are loaded, so neither side reads them.
double TimeCommand(const std::string& cmd, const std::string& warm) {
    Settle();
    Run(warm);
    Clock::time_point t0 = Clock::now();
    Run(cmd);
    return Seconds(t0, Clock::now());
}

// The build of a peer's binary; a missing peer stops the bench.
std::string ElfBuild(const std::string& tool) {
    const std::string build = wp::bench::ElfBuild(tool);
    if (build == "missing")
        Fail(tool + " is missing (tools/setup.sh installs it)");
    return build;
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// ---- the elementary streams --------------------------------------------------------------

struct Streams {
    std::vector<Bytes> video;  // access units, 4-byte length-prefixed NAL units
    std::vector<bool> key;
    Bytes sequence;  // SPS and PPS, each behind a 2-byte length
    Bytes ac3;       // the whole AC-3 stream, kAc3Bytes a frame
    size_t audioFrames = 0;
};

// Annex B start-code NAL units of one stream.
std::vector<std::pair<size_t, size_t>> NalUnits(const Bytes& es) {
    std::vector<std::pair<size_t, size_t>> nals;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 3 <= es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && es[end - 1] == 0)
                    --end;
                nals.push_back({start, end - start});
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos)
        nals.push_back({start, es.size() - start});
    return nals;
}

// One second of libx264 (an access unit delimiter before each picture) repeated to the minute,
// and a minute of AC-3: the files the peers read, and the access units our source pushes.
Streams MakeStreams(const std::string& dir, std::string* h264, std::string* ac3) {
    *h264 = dir + "/bench_video.h264";
    *ac3 = dir + "/bench_audio.ac3";
    std::string clip = dir + "/bench_clip.h264";
    Run("ffmpeg -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=60,noise=alls=12:allf=t -frames:v 60 "
        "-c:v libx264 -preset ultrafast -b:v 24M -maxrate 24M -bufsize 24M -g 60 -x264-params aud=1 -pix_fmt "
        "yuv420p -f h264 " +
        clip);
    Run("ffmpeg -y -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t " + std::to_string(kSeconds) +
        " -c:a ac3 -b:a 448k -f ac3 " + *ac3);
    Bytes one = ReadFile(clip);
    Streams s;
    std::vector<std::pair<size_t, size_t>> nals = NalUnits(one);
    std::vector<Bytes> aus;
    std::vector<bool> keys;
    for (auto& n : nals) {
        BYTE type = one[n.first] & 0x1F;
        if (type == 9) {
            aus.emplace_back();
            keys.push_back(false);
            continue;
        }
        if (aus.empty())
            Fail("the clip does not start with an access unit delimiter");
        if (type == 7 || type == 8) {
            if (s.sequence.size() < 512 &&
                (type == 7 ? s.sequence.empty() : s.sequence.size() > 0 && keys.size() == 1)) {
                s.sequence.push_back((BYTE)(n.second >> 8));
                s.sequence.push_back((BYTE)n.second);
                s.sequence.insert(s.sequence.end(), one.begin() + n.first, one.begin() + n.first + n.second);
            }
        }
        if (type == 5)
            keys.back() = true;
        Bytes& au = aus.back();
        ULONG len = (ULONG)n.second;
        BYTE prefix[4] = {(BYTE)(len >> 24), (BYTE)(len >> 16), (BYTE)(len >> 8), (BYTE)len};
        au.insert(au.end(), prefix, prefix + 4);
        au.insert(au.end(), one.begin() + n.first, one.begin() + n.first + n.second);
    }
    if (aus.size() != (size_t)kFps || !keys[0] || s.sequence.empty())
        Fail("the clip holds " + std::to_string(aus.size()) + " pictures, not one key-framed second");
    FILE* f = fopen(h264->c_str(), "wb");
    if (!f)
        Fail("cannot write " + *h264);
    for (int sec = 0; sec < kSeconds; ++sec) {
        if (fwrite(one.data(), 1, one.size(), f) != one.size())
            Fail("cannot write " + *h264);
        s.video.insert(s.video.end(), aus.begin(), aus.end());
        s.key.insert(s.key.end(), keys.begin(), keys.end());
    }
    fclose(f);
    s.ac3 = ReadFile(*ac3);
    s.audioFrames = s.ac3.size() / kAc3Bytes;
    for (size_t i = 0; i < s.audioFrames; ++i)
        if (s.ac3[i * kAc3Bytes] != 0x0B || s.ac3[i * kAc3Bytes + 1] != 0x77)
            Fail("the AC-3 stream is not 1792-byte frames");
    if (s.ac3.size() % kAc3Bytes != 0 || s.audioFrames < (size_t)kSeconds * 31)
        Fail("the AC-3 stream is not a minute of 1792-byte frames");
    remove(clip.c_str());
    return s;
}

// ---- the push source ---------------------------------------------------------------------

// {8E1C6B52-3A47-4D0F-B2A9-6C51E08D7F13}
DEFINE_GUID(CLSID_BenchSource, 0x8E1C6B52, 0x3A47, 0x4D0F, 0xB2, 0xA9, 0x6C, 0x51, 0xE0, 0x8D, 0x7F, 0x13);

class BenchSource;

// One stream's pin: fills each buffer with the next access unit, at its time when paced.
class BenchStream : public CSourceStream {
public:
    BenchStream(BenchSource* filter, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT GetMediaType(CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    void Reset() {
        next_ = 0;
        maxHeld_ = 0;
    }
    size_t maxHeld_ = 0;

private:
    // Buffers of the pool held downstream (queued in the muxer) besides the one being filled.
    void CountHeld();

    BenchSource* source_;
    bool video_;
    size_t next_ = 0;
};

class BenchSource : public CSource {
public:
    BenchSource(const Streams& s, HRESULT* phr)
        : CSource(NAME("Bench source"), nullptr, CLSID_BenchSource, phr), streams(s) {
        running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        done[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        done[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        video = new BenchStream(this, phr, u"Video", true);
        audio = new BenchStream(this, phr, u"Audio", false);
    }
    ~BenchSource() override {
        CloseHandle(running);
        CloseHandle(done[0]);
        CloseHandle(done[1]);
    }
    // Samples are pushed only while the graph runs: the muxer ignores what comes while paused.
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        HRESULT hr = CSource::Run(start);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        startTicks = now.QuadPart;
        SetEvent(running);
        return hr;
    }
    STDMETHODIMP Stop() override {
        ResetEvent(running);
        return CSource::Stop();
    }
    void Prepare(bool pace) {
        paced = pace;
        ResetEvent(done[0]);
        ResetEvent(done[1]);
        video->Reset();
        audio->Reset();
    }

    const Streams& streams;
    BenchStream* video;
    BenchStream* audio;
    HANDLE running, done[2];
    bool paced = false;
    LONGLONG startTicks = 0;
};

BenchStream::BenchStream(BenchSource* filter, HRESULT* phr, LPCWSTR name, bool video)
    : CSourceStream(NAME("Bench stream"), phr, filter, name), source_(filter), video_(video) {}

HRESULT BenchStream::GetMediaType(CMediaType* mt) {
    const Streams& s = source_->streams;
    mt->InitMediaType();
    if (video_) {
        const ULONG head = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
        Bytes f(std::max<size_t>(sizeof(MPEG2VIDEOINFO), head + s.sequence.size()));
        MPEG2VIDEOINFO* m = (MPEG2VIDEOINFO*)f.data();
        m->hdr.AvgTimePerFrame = 10000000 / kFps;
        m->hdr.bmiHeader.biSize = 40;
        m->hdr.bmiHeader.biWidth = 1920;
        m->hdr.bmiHeader.biHeight = 1080;
        m->hdr.dwPictAspectRatioX = 16;
        m->hdr.dwPictAspectRatioY = 9;
        m->cbSequenceHeader = (DWORD)s.sequence.size();
        m->dwProfile = 66;
        m->dwLevel = 42;
        m->dwFlags = 4;  // 4-byte NAL lengths
        memcpy(f.data() + head, s.sequence.data(), s.sequence.size());
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_AVC1);
        mt->SetFormatType(&FORMAT_MPEG2Video);
        mt->SetFormat(f.data(), (ULONG)f.size());
    } else {
        WAVEFORMATEX w = {};
        w.wFormatTag = 0x2000;
        w.nChannels = 2;
        w.nSamplesPerSec = 48000;
        w.nAvgBytesPerSec = 448000 / 8;
        w.nBlockAlign = 1;
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        mt->SetFormat((BYTE*)&w, sizeof(w));
    }
    return S_OK;
}

HRESULT BenchStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
    size_t largest = kAc3Bytes;
    if (video_)
        for (const Bytes& au : source_->streams.video)
            largest = std::max(largest, au.size());
    // A capture pin's pool: 32 compressed pictures, 16 audio frames.
    props->cBuffers = video_ ? 32 : 16;
    props->cbBuffer = (long)largest;
    props->cbAlign = 1;
    ALLOCATOR_PROPERTIES got = {};
    HRESULT hr = alloc->SetProperties(props, &got);
    if (FAILED(hr))
        return hr;
    return got.cbBuffer >= props->cbBuffer ? S_OK : E_FAIL;
}

void BenchStream::CountHeld() {
    IMemAllocatorCallbackTemp* counts = nullptr;
    ALLOCATOR_PROPERTIES props = {};
    LONG free = 0;
    if (m_pAllocator && SUCCEEDED(m_pAllocator->GetProperties(&props)) &&
        SUCCEEDED(m_pAllocator->QueryInterface(IID_IMemAllocatorCallbackTemp, (void**)&counts))) {
        if (SUCCEEDED(counts->GetFreeCount(&free)))
            maxHeld_ = std::max(maxHeld_, (size_t)std::max(0L, props.cBuffers - free - 1));  // one is in hand
        counts->Release();
    }
}

HRESULT BenchStream::FillBuffer(IMediaSample* sample) {
    WaitForSingleObject(source_->running, INFINITE);
    const Streams& s = source_->streams;
    size_t count = video_ ? s.video.size() : s.audioFrames;
    if (next_ >= count) {
        SetEvent(source_->done[video_ ? 0 : 1]);
        return S_FALSE;
    }
    REFERENCE_TIME start = video_ ? (REFERENCE_TIME)next_ * 10000000 / kFps : (REFERENCE_TIME)next_ * kAudioFrame;
    REFERENCE_TIME stop = video_ ? (REFERENCE_TIME)(next_ + 1) * 10000000 / kFps : start + kAudioFrame;
    if (source_->paced) {
        // At the sample's time of the platform clock (which runs at the speed factor).
        LARGE_INTEGER freq, now;
        QueryPerformanceFrequency(&freq);
        for (;;) {
            QueryPerformanceCounter(&now);
            LONGLONG at = (now.QuadPart - source_->startTicks) * 10000000 / freq.QuadPart;
            if (at >= start)
                break;
            Sleep((DWORD)((start - at) / 10000) + 1);
        }
    }
    const BYTE* data = video_ ? s.video[next_].data() : s.ac3.data() + next_ * kAc3Bytes;
    long n = video_ ? (long)s.video[next_].size() : (long)kAc3Bytes;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (!p || sample->GetSize() < n)
        return E_FAIL;
    memcpy(p, data, n);
    sample->SetActualDataLength(n);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(video_ ? s.key[next_] : TRUE);
    sample->SetDiscontinuity(next_ == 0);
    ++next_;
    if (video_)
        CountHeld();
    return S_OK;
}

// ---- the graph ---------------------------------------------------------------------------

struct Graph {
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IBaseFilter* muxer = nullptr;
    BenchSource* source = nullptr;
};

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        char code[16];
        snprintf(code, sizeof(code), "0x%08lX", (unsigned long)hr);
        Fail(std::string(what) + " failed: " + code);
    }
}

void Connect(Graph& g, IPin* out, int muxerPin) {
    IPin* in = wp::test::PinOf(g.muxer, PINDIR_INPUT, muxerPin);
    if (!in)
        Fail("the muxer has no input pin " + std::to_string(muxerPin));
    Check(g.graph->ConnectDirect(out, in, nullptr), "connecting the source to the muxer");
    in->Release();
}

Graph BuildGraph(const Streams& s, const char16_t* file) {
    Graph g;
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&g.graph),
          "creating the filter graph manager");
    Check(g.graph->QueryInterface(IID_IMediaControl, (void**)&g.control), "IMediaControl");
    Check(CoCreateInstance(CLSID_DeftMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&g.muxer),
          "creating Orla Deft Muxer");
    HRESULT hr = S_OK;
    g.source = new BenchSource(s, &hr);
    g.source->AddRef();
    Check(hr, "the bench source");
    Check(g.graph->AddFilter(g.source, u"Bench source"), "adding the source");
    Check(g.graph->AddFilter(g.muxer, u"Orla Deft Muxer"), "adding the muxer");
    IFileSinkFilter* sink = nullptr;
    Check(g.muxer->QueryInterface(IID_IFileSinkFilter, (void**)&sink), "IFileSinkFilter");
    Check(sink->SetFileName((LPCOLESTR)file, nullptr), "naming the recording");
    sink->Release();
    Connect(g, g.source->video, 0);
    Connect(g, g.source->audio, 1);
    return g;
}

void Release(Graph& g) {
    g.control->Stop();
    g.control->Release();
    g.graph->Release();
    g.muxer->Release();
    g.source->Release();
}

// One recording: run, both streams pushed to their end, stopped (the file is finalised in Stop).
double Record(Graph& g, bool paced, bool settle = true) {
    g.source->Prepare(paced);
    if (settle)
        Settle();
    Clock::time_point t0 = Clock::now();
    Check(g.control->Run(), "running the graph");
    if (WaitForMultipleObjects(2, g.source->done, TRUE, 30 * 60 * 1000) != WAIT_OBJECT_0)
        Fail("the source did not reach its end");
    Check(g.control->Stop(), "stopping the graph");
    return Seconds(t0, Clock::now());
}

// Packets per stream as ffprobe reads them: {video, audio}.
std::pair<long, long> Packets(const std::string& file) {
    std::string out = Run(
        "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 \"" + file + "\"");
    long v = -1, a = -1;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t comma = line.find(',');
        if (comma != std::string::npos) {
            long n = atol(line.c_str() + comma + 1);
            if (line.compare(0, comma, "video") == 0)
                v = n;
            else if (line.compare(0, comma, "audio") == 0)
                a = n;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {v, a};
}

void CheckSameWork(const std::string& who, const std::string& file, const Streams& s) {
    std::pair<long, long> p = Packets(file);
    if (p.first != (long)s.video.size() || p.second != (long)s.audioFrames)
        Fail(who + " wrote " + std::to_string(p.first) + " video and " + std::to_string(p.second) +
             " audio packets, not " + std::to_string(s.video.size()) + " and " + std::to_string(s.audioFrames));
}

struct Spread {
    double median, low, high;
};
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

double CpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const double speed = argc > 2 ? atof(argv[2]) : 10.0;
    const std::string dir = argc > 3 ? argv[3] : "/tmp";
    if (rounds < 1)
        Fail("at least one round");
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    // The recording goes to C: of the machine folder, which is `dir` unless WP_MACHINE names one.
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", dir.c_str(), 1);
    const std::string drive = std::string(getenv("WP_MACHINE")) + "/drive_c";
    Run("mkdir -p \"" + drive + "\"");
    {
        // Permitted when the write is taken (it is refused in most containers).
        FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
        g_dropCaches = f && fputs("3\n", f) >= 0;
        if (f && fclose(f) != 0)
            g_dropCaches = false;
    }

    printf("CPU: %s\n", wp::bench::CpuModel().c_str());
    printf("peers: %s (%s); %s (%s); %s (%s)\n", FirstLine(Run("ffmpeg -version")).c_str(), ElfBuild("ffmpeg").c_str(),
           FirstLine(Run("mkvmerge --version")).c_str(), ElfBuild("mkvmerge").c_str(),
           FirstLine(Run("dd --version")).c_str(), ElfBuild("dd").c_str());
    printf("ours: Orla Deft Muxer (Ferrow.dll), i386, in a filter graph; caches %s before each step\n",
           g_dropCaches ? "synced and dropped" : "synced (dropping them is not permitted here)");

    std::string h264, ac3;
    Streams s = MakeStreams(dir, &h264, &ac3);
    if (FAILED(CoInitialize(nullptr)))
        Fail("CoInitialize");
    if (wp::test::RegisterModule("quartz.dll") != S_OK || wp::test::RegisterModule("Ferrow.dll") != S_OK)
        Fail(std::string("cannot register quartz.dll and Ferrow.dll from ") + getenv("WP_MODULE_DIR"));

    const std::string ours = drive + "/bench_muxer.mkv";
    const std::string viaFfmpeg = dir + "/bench_ffmpeg.mkv", viaMkvmerge = dir + "/bench_mkvmerge.mkv",
                      viaDd = dir + "/bench_dd.bin";
    std::vector<double> tOurs, tFfmpeg, tMkvmerge, tDd, tCopy, rFfmpeg, rMkvmerge, rDd, rCopy;
    unsigned long long bytes = 0;
    const std::string warm = "cat " + h264 + " " + ac3 + " >/dev/null && ";
    for (int r = 0; r < rounds; ++r) {
        // Ours from the graph's building (the file created) to its stop (the file finalised).
        Settle();
        Clock::time_point t0 = Clock::now();
        Graph g = BuildGraph(s, u"C:\\bench_muxer.mkv");
        Record(g, false, false);
        double o = Seconds(t0, Clock::now());
        Release(g);
        bytes = FileSize(ours);
        CheckSameWork("Orla Deft Muxer", ours, s);
        if (r == 0 && Run("mkvinfo \"" + ours + "\"").find("Orla Deft Muxer") == std::string::npos)
            Fail("mkvinfo does not read the recording's header");
        double f = TimeCommand("ffmpeg -y -v error -f h264 -framerate " + std::to_string(kFps) + " -i " + h264 +
                                   " -f ac3 -i " + ac3 + " -map 0:v -map 1:a -c copy " + viaFfmpeg,
                               warm + "ffmpeg -version");
        CheckSameWork("ffmpeg -c copy", viaFfmpeg, s);
        double m = TimeCommand("mkvmerge -q -o " + viaMkvmerge + " --default-duration 0:" + std::to_string(kFps) +
                                   "fps " + h264 + " " + ac3,
                               warm + "mkvmerge --version");
        CheckSameWork("mkvmerge", viaMkvmerge, s);
        double d = TimeCommand("dd if=/dev/zero of=" + viaDd +
                                   " bs=1M count=" + std::to_string((bytes + (1 << 20) - 1) >> 20) + " status=none",
                               "dd --version");
        // The same size copied from the recording itself, read back into the page cache: its
        // source bytes are not one hot buffer, as ours come from samples written by another thread.
        double c = TimeCommand("dd if=" + ours + " of=" + viaDd + ".copy bs=1M status=none",
                               "cat " + ours + " >/dev/null && dd --version");
        remove((viaDd + ".copy").c_str());
        tOurs.push_back(o), tFfmpeg.push_back(f), tMkvmerge.push_back(m), tDd.push_back(d), tCopy.push_back(c);
        rFfmpeg.push_back(f / o), rMkvmerge.push_back(m / o), rDd.push_back(d / o), rCopy.push_back(c / o);
        // Every timed step writes a new file: replacing an old one would time freeing its blocks.
        remove(ours.c_str());
        remove(viaFfmpeg.c_str());
        remove(viaMkvmerge.c_str());
        remove(viaDd.c_str());
    }
    const double mb = bytes / 1e6;
    printf("unpaced: %d s of 1080p%d H.264 (%zu pictures) and AC-3 (%zu frames), %.1f MB, %d rounds\n", kSeconds, kFps,
           s.video.size(), s.audioFrames, mb, rounds);
    printf("%-26s %10s %8s   %s\n", "", "seconds", "MB/s", "ratio of ours to it: median (range)");
    Spread so = Of(tOurs);
    printf("%-26s %10.3f %8.0f\n", "Orla Deft Muxer (graph)", so.median, mb / so.median);
    struct Row {
        const char* name;
        std::vector<double>* t;
        std::vector<double>* ratio;
        const char* unit;
        const char* goal;
    } rows[] = {{"ffmpeg -c copy", &tFfmpeg, &rFfmpeg, "x", "goal 2x"},
                {"mkvmerge", &tMkvmerge, &rMkvmerge, "x", "goal 3x"},
                {"dd, page cache (limit)", &tDd, &rDd, "", "fraction of the limit, goal 0.8"},
                {"dd, from a cached file", &tCopy, &rCopy, "", "fraction (for reference)"}};
    for (const Row& row : rows) {
        Spread t = Of(*row.t), q = Of(*row.ratio);
        printf("%-26s %10.3f %8.0f   %.2f%s (%.2f .. %.2f), %s\n", row.name, t.median, mb / t.median, q.median,
               row.unit, q.low, q.high, row.goal);
    }

    // Paced: the streams at their own rate on the platform clock at the speed factor.
    if (!WpClockSetSpeed(speed))
        Fail("speed factor outside (0, 1000]");
    Graph g = BuildGraph(s, u"C:\\bench_muxer.mkv");
    double cpu0 = CpuSeconds();
    ULONGLONG ms0 = WpClockNowMs();
    double wall = Record(g, true);
    ULONGLONG ms1 = WpClockNowMs();
    double cpu = CpuSeconds() - cpu0;
    size_t held = g.source->video->maxHeld_;
    Release(g);
    WpClockSetSpeed(1.0);
    std::pair<long, long> p = Packets(ours);
    long dropped = (long)s.video.size() - p.first + (long)s.audioFrames - p.second;
    double recorded = (ms1 - ms0) / 1000.0;
    printf("paced at %.0fx: %.1f s of platform time in %.2f s; %ld video + %ld audio packets written, %ld dropped; "
           "at most %zu video buffers held downstream; %.3f s CPU per second of recording\n",
           speed, recorded, wall, p.first, p.second, dropped, held, cpu / kSeconds);
    CoUninitialize();
    if (!getenv("BENCH_KEEP"))
        remove(ours.c_str());
    remove(h264.c_str());
    remove(ac3.c_str());
    if (dropped != 0)
        Fail("the paced recording dropped packets");
    return 0;
}
