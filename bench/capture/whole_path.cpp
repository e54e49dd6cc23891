// The whole capture path: the simulated card's 1080p59.94 HDMI source through the driver, the
// kernel-streaming class driver and the proxy's output pins into two Null Renderers (video at
// 1920 x 1080 YUY2 and 48 kHz stereo audio), run for the seconds asked on a machine folder of its
// own. Every thread of the process is put down to the module that started it (the first frame of
// its creation outside the C and C++ libraries and the platform's thread calls): the driver's
// side (the driver module and the kernel shim with its class driver), the proxy, the card model
// (the hardware's stand-in, reported apart) and the graph (quartz). Their CPU is read from the
// kernel's per-thread accounting over the run, after a warm-up; the driver's interrupts that the
// card model's thread (or any other) takes itself are counted on the driver's side. The memcpy
// share is measured beside the path for the whole run (MemcpyReference), not after it.
// Last measured (Intel Xeon, 15-core KVM, AVX-512, i386 build, 8 s, three rounds at machine load
// 8-10, alternated with the build before): driver 0.046-0.048 CPU s/s at ~300 waits/s (its video
// pipe 0.037-0.038, audio pipe 0.0036, the two KS workers 0.0022, the I2C threads 0.0012, the
// interrupts the card's thread takes 0.003), proxy 0.005 at ~102 waits/s, memcpy share beside the
// path 0.043-0.047: 1.13-1.18x, against 1.30-1.33x of the build before (driver 0.051-0.054 at
// ~560 waits/s, its interrupt thread ~210 of them, proxy 0.006 at ~205).
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <dshow.h>
#include <dvdmedia.h>
#include <ksmedia.h>
#include <mtype.h>
#include <sim/kernel.h>

#include <bench_support.h>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <graph_testing.h>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ks_enum_testing.h"
#include "whole_path.h"

namespace {

// ---- who started each thread ----------------------------------------------------------------

std::mutex& OwnersLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<pid_t, std::string>& Owners() {
    static auto* m = new std::map<pid_t, std::string>;
    return *m;
}

std::string OwnerOfCaller() {
    void* frames[48];
    const int n = backtrace(frames, 48);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fname)
            continue;
        const char* base = strrchr(info.dli_fname, '/');
        const std::string name = base ? base + 1 : info.dli_fname;
        if (name.find("libc.so") == 0 || name.find("libstdc++") == 0 || name.find("libwinplat") == 0 ||
            name.find("libgcc") == 0 || name.find("capture_bench") == 0)
            continue;
        if (name.find("Brevik") == 0 || name.find("libwpkernel") == 0)
            return "driver";
        if (name.find("ksproxy") == 0)
            return "proxy";
        if (name.find("libwpcard") == 0)
            return "card";
        if (name.find("quartz") == 0 || name.find("libstrmbase") == 0)
            return "graph";
        return name;
    }
    return "other";
}

struct Start {
    void* (*fn)(void*);
    void* arg;
    std::string owner;
};

void* StartAs(void* p) {
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    {
        std::lock_guard<std::mutex> lk(OwnersLock());
        Owners()[(pid_t)syscall(SYS_gettid)] = s.owner;
    }
    return s.fn(s.arg);
}

// ---- CPU by thread ---------------------------------------------------------------------------

// Time on a CPU and the number of times each live thread the process started was switched out:
// all of them, and those where it waited (each wake costs one; the rest are preemptions, which a
// loaded host adds). The scheduler's own accounting in ns, finer than the clock ticks of /proc's
// stat.
struct ThreadUse {
    unsigned long long cpu_ns = 0;
    unsigned long long switches = 0;
    unsigned long long waits = 0;
    unsigned long long taken_ns = 0;  // of cpu_ns, the driver's interrupts the thread took itself
};
std::map<pid_t, ThreadUse> ThreadUses() {
    std::map<pid_t, ThreadUse> uses;
    char path[64];
    for (const auto& o : std::map<pid_t, std::string>(Owners())) {
        ThreadUse u;
        snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", (int)o.first);
        std::ifstream sched(path);
        if (!(sched >> u.cpu_ns))
            continue;
        u.taken_ns = wpk::TakenInterruptCpu_ns(o.first);
        snprintf(path, sizeof path, "/proc/self/task/%d/status", (int)o.first);
        std::ifstream status(path);
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos) {
                const unsigned long long n = strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
                u.switches += n;
                if (line.find("nonvoluntary") == std::string::npos)
                    u.waits += n;
            }
        uses[o.first] = u;
    }
    return uses;
}

using kstest::As;
using kstest::FindFilter;

CMediaType Format1080p() {
    VIDEOINFOHEADER v = {};
    v.AvgTimePerFrame = 166833;
    v.bmiHeader.biSize = sizeof v.bmiHeader;
    v.bmiHeader.biWidth = 1920;
    v.bmiHeader.biHeight = 1080;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    v.bmiHeader.biSizeImage = 1920 * 2 * 1080;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat((BYTE*)&v, sizeof v);
    mt.SetSampleSize(v.bmiHeader.biSizeImage);
    return mt;
}

bool Fail(const char* what, HRESULT hr = E_FAIL) {
    fprintf(stderr, "whole path: %s (%08lX)\n", what, (unsigned long)hr);
    return false;
}

// The card's capture filter found and routed to HDMI, its video and audio pins each into a Null
// Renderer.
struct Graph {
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* capture = nullptr;
    IPin* video = nullptr;
    IPin* audio = nullptr;
    IMediaControl* control = nullptr;
    std::vector<IBaseFilter*> renderers;

    bool Build() {
        capture = FindFilter(AM_KSCATEGORY_CAPTURE, u"Vantor T4 Capture");
        IBaseFilter* xbar = FindFilter(AM_KSCATEGORY_CROSSBAR, u"Vantor T4 Xbar");
        if (!capture || !xbar)
            return Fail("the card's filters are not found");
        IAMCrossbar* routes = As<IAMCrossbar>(xbar, IID_IAMCrossbar);
        HRESULT hr = routes ? routes->Route(0, 1) : E_NOINTERFACE;  // HDMI video
        if (SUCCEEDED(hr))
            hr = routes->Route(1, 4);  // HDMI audio
        if (routes)
            routes->Release();
        xbar->Release();
        if (FAILED(hr))
            return Fail("the crossbar does not route HDMI", hr);
        if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph)) ||
            FAILED(hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ICaptureGraphBuilder2, (void**)&builder)) ||
            FAILED(hr = builder->SetFiltergraph(graph)) || FAILED(hr = graph->AddFilter(capture, u"Capture")))
            return Fail("no graph", hr);
        if (FAILED(hr = builder->FindPin(capture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0,
                                         &video)) ||
            FAILED(hr = builder->FindPin(capture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0,
                                         &audio)))
            return Fail("the capture pins are not found", hr);
        IAMStreamConfig* config = As<IAMStreamConfig>(video, IID_IAMStreamConfig);
        CMediaType mt = Format1080p();
        hr = config ? config->SetFormat(&mt) : E_NOINTERFACE;
        if (config)
            config->Release();
        if (FAILED(hr))
            return Fail("the video pin refuses 1920 x 1080 YUY2 at 166833", hr);
        for (IPin* out : {video, audio}) {
            IBaseFilter* null = nullptr;
            if (FAILED(hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                             (void**)&null)))
                return Fail("no Null Renderer", hr);
            renderers.push_back(null);
            IPin* in = wp::test::PinOf(null, PINDIR_INPUT);
            if (FAILED(hr = graph->AddFilter(null, out == video ? u"Video renderer" : u"Audio renderer")) ||
                FAILED(hr = graph->ConnectDirect(out, in, nullptr))) {
                if (in)
                    in->Release();
                return Fail("a capture pin does not connect to its Null Renderer", hr);
            }
            in->Release();
        }
        hr = graph->QueryInterface(IID_IMediaControl, (void**)&control);
        return SUCCEEDED(hr) || Fail("no IMediaControl", hr);
    }
    ~Graph() {
        if (control) {
            control->Stop();
            control->Release();
        }
        for (IBaseFilter* r : renderers)
            r->Release();
        for (IUnknown* u : std::vector<IUnknown*>{audio, video, capture, builder, graph})
            if (u)
                u->Release();
    }
};

// The frames a pin delivered and dropped, as IAMDroppedFrames counts them (-1 when it cannot).
struct Counts {
    long delivered = -1, dropped = -1;
};
Counts CountsOf(IPin* pin) {
    Counts c;
    IAMDroppedFrames* d = As<IAMDroppedFrames>(pin, IID_IAMDroppedFrames);
    if (d && (FAILED(d->GetNumNotDropped(&c.delivered)) || FAILED(d->GetNumDropped(&c.dropped))))
        c = Counts();
    if (d)
        d->Release();
    return c;
}

// memcpy's time for one frame of the path's geometry, in ms: from the card's two DMA buffers,
// each written anew before it is copied as the card writes it, into the allocator's buffers in
// turn. The allocator's ring is the path's own, and larger than the parse bench's, so the same
// bytes meet the cache as they do on the path. Back to back after the run: a second figure only.
double MemcpyPerFrame_ms(long buffers, long buffer_bytes, int frames) {
    const size_t frame = 1920 * 2 * 1080;
    if (buffers < 1 || buffer_bytes < (long)frame)
        return 0;
    std::vector<std::vector<unsigned char>> ring((size_t)buffers, std::vector<unsigned char>((size_t)buffer_bytes));
    std::vector<unsigned char> dma[2] = {std::vector<unsigned char>(0x480000), std::vector<unsigned char>(0x480000)};
    double total = 0;
    for (int f = 0; f < frames; ++f) {
        memset(dma[f & 1].data(), f & 0xFF, frame);
        const auto t0 = wp::bench::Clock::now();
        memcpy(ring[(size_t)f % ring.size()].data(), dma[f & 1].data(), frame);
        total += wp::bench::Seconds(t0, wp::bench::Clock::now());
    }
    return total * 1000 / frames;
}

// The memcpy reference beside the path, for the whole measured run: a writer thread fills one of
// two DMA-sized buffers at the path's frame rate, as the card model does, and a copier thread
// copies each into the allocator's buffers in turn. Only the copies are timed, on the copier's
// own CPU clock, so the share meets the same load, caches and frequency as the path it is set
// against; a burst after the run meets neither and was most of the ratio's spread.
class MemcpyReference {
public:
    MemcpyReference(long buffers, long buffer_bytes)
        : ring_((size_t)std::max(buffers, 1L), std::vector<unsigned char>((size_t)std::max(buffer_bytes, kFrame))) {
        for (auto& d : dma_)
            d.assign(0x480000, 0);
    }
    ~MemcpyReference() { Stop(); }

    void Start() {
        writer_ = std::thread([this] { Named(), Write(); });
        copier_ = std::thread([this] { Named(), Copy(); });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lk(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (writer_.joinable())
            writer_.join();
        if (copier_.joinable())
            copier_.join();
    }
    // Copies and their CPU time so far.
    void Read(long* copies, double* cpu_s) {
        std::lock_guard<std::mutex> lk(lock_);
        *copies = copies_;
        *cpu_s = cpu_ns_ / 1e9;
    }

private:
    static constexpr long kFrame = 1920 * 2 * 1080;

    static void Named() {
        std::lock_guard<std::mutex> lk(OwnersLock());
        Owners()[(pid_t)syscall(SYS_gettid)] = "memcpy reference";
    }
    void Write() {
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (long f = 0;; ++f) {
            next.tv_nsec += 16683333;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            std::unique_lock<std::mutex> lk(lock_);
            if (stop_)
                return;
            if (written_ - copied_ >= 2)  // the copier is two frames behind: the card would drop this one
                continue;
            lk.unlock();
            memset(dma_[f & 1].data(), (int)(f & 0xFF), (size_t)kFrame);
            lk.lock();
            ++written_;
            cv_.notify_all();
        }
    }
    void Copy() {
        for (long f = 0;; ++f) {
            {
                std::unique_lock<std::mutex> lk(lock_);
                cv_.wait(lk, [&] { return stop_ || written_ > copied_; });
                if (stop_)
                    return;
            }
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            memcpy(ring_[(size_t)f % ring_.size()].data(), dma_[f & 1].data(), (size_t)kFrame);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            std::lock_guard<std::mutex> lk(lock_);
            ++copied_;
            ++copies_;
            cpu_ns_ += (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
        }
    }

    std::vector<std::vector<unsigned char>> ring_;
    std::vector<unsigned char> dma_[2];
    std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;
    long written_ = 0, copied_ = 0, copies_ = 0;
    long long cpu_ns_ = 0;
    std::thread writer_, copier_;
};

}  // namespace

// Threads started anywhere in the process go through here, so that each is known by its starter.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*fn)(void*), void* arg) {
    typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create real = (Create)dlsym(RTLD_NEXT, "pthread_create");
    if (!real)
        return EAGAIN;
    auto* s = new (std::nothrow) Start{fn, arg, OwnerOfCaller()};
    if (!s)
        return EAGAIN;
    int rc = real(thread, attr, StartAs, s);
    if (rc)
        delete s;
    return rc;
}

bool RunWholePath(double seconds) {
    std::string error;
    char tmpl[] = "/tmp/capture-bench-XXXXXX";
    const char* dir = getenv("WP_MACHINE") ? getenv("WP_MACHINE") : mkdtemp(tmpl);
    if (!dir)
        return Fail("no machine folder");
    setenv("WP_MACHINE", dir, 1);
    mkdir((std::string(dir) + "/settings").c_str(), 0755);
    std::ofstream(std::string(dir) + "/settings/card") << "device=1236\nhdmi=1080p59.94\n";
    if (wp::test::RegisterModule("quartz.dll") != S_OK || wp::test::RegisterModule("ksproxy.ax") != S_OK)
        return Fail("quartz.dll or ksproxy.ax do not register");
    if (!wpk::StageDriver(WP_BREVIK_INF, WP_BREVIK_SYS, &error))
        return Fail(error.c_str());
    bool ok = false;
    wpk::CountTakenInterruptCpu(true);
    {
        Graph g;
        if (!g.Build())
            return false;
        HRESULT hr = g.control->Run();
        if (FAILED(hr))
            return Fail("the graph does not run", hr);
        ALLOCATOR_PROPERTIES props = {};
        IAMBufferNegotiation* n = As<IAMBufferNegotiation>(g.video, IID_IAMBufferNegotiation);
        if (n) {
            n->GetAllocatorProperties(&props);
            n->Release();
        }
        MemcpyReference reference(props.cBuffers, props.cbBuffer);
        reference.Start();
        // A warm-up: the input lock and the first buffers.
        Sleep(2000);
        const Counts c0 = CountsOf(g.video);
        const std::map<pid_t, ThreadUse> t0 = ThreadUses();
        long r0 = 0, r1 = 0;
        double rc0 = 0, rc1 = 0;
        reference.Read(&r0, &rc0);
        const DWORD p0 = GetTickCount();
        const auto w0 = wp::bench::Clock::now();
        Sleep((DWORD)(seconds * 1000));
        const std::map<pid_t, ThreadUse> t1 = ThreadUses();
        reference.Read(&r1, &rc1);
        const double wall = wp::bench::Seconds(w0, wp::bench::Clock::now());
        const double platform = (GetTickCount() - p0) / 1000.0;
        const Counts c1 = CountsOf(g.video);
        reference.Stop();
        g.control->Stop();
        const double burst_ms_per_frame = MemcpyPerFrame_ms(props.cBuffers, props.cbBuffer, 600);
        const double memcpy_ms_per_frame = r1 > r0 ? (rc1 - rc0) * 1000 / (double)(r1 - r0) : 0;

        std::map<std::string, double> cpu, switches, waits;
        // A thread's CPU less the driver's interrupts it took itself (the card model's thread takes
        // those its fields and blocks raise), which go to the driver.
        auto use = [&](const std::pair<const pid_t, ThreadUse>& t, double* cpu_s, double* switches_s, double* waits_s,
                       double* taken_s) {
            auto before = t0.find(t.first);
            const ThreadUse b = before == t0.end() ? ThreadUse() : before->second;
            *taken_s = (double)(t.second.taken_ns - b.taken_ns) / 1e9 / wall;
            *cpu_s = (double)(t.second.cpu_ns - b.cpu_ns) / 1e9 / wall - *taken_s;
            *switches_s = (double)(t.second.switches - b.switches) / wall;
            *waits_s = (double)(t.second.waits - b.waits) / wall;
        };
        for (const auto& t : t1) {
            double c = 0, s = 0, w = 0, taken = 0;
            use(t, &c, &s, &w, &taken);
            cpu[Owners()[t.first]] += c;
            cpu["driver"] += taken;
            switches[Owners()[t.first]] += s;
            waits[Owners()[t.first]] += w;
        }
        auto row = [&](const char* indent, const std::string& owner, double c, double s, double w) {
            printf("%s%-8s %6.4f CPU s/s %7.1f switches/s (%6.1f waits)\n", indent, owner.c_str(), c, s, w);
        };
        const long frames = c1.delivered - c0.delivered;
        const double fps = frames / platform;
        const double bytes_per_s = fps * 1920 * 2 * 1080 + 48000 * 4;
        // CPU is counted per second of wall time, so the share is of the frames delivered per
        // second of wall time (the platform clock can run behind it under load).
        const double memcpy_share = memcpy_ms_per_frame / 1000 * (frames / wall) *
                                    (1 + 48000.0 * 4 * platform / wall / (frames / wall) / (1920 * 2 * 1080));
        printf("\nwhole path, card -> KS -> proxy -> Null Renderer, 1080p59.94 YUY2 + 48 kHz PCM, %.0f s:\n", seconds);
        printf("  delivered %.2f frames/s of platform time (%ld frames, %ld dropped), %.1f MB/s\n", fps, frames,
               c1.dropped - c0.dropped, bytes_per_s / 1e6);
        for (const char* owner : {"driver", "proxy", "card", "graph"})
            row("  ", owner, cpu[owner], switches[owner], waits[owner]);
        for (const auto& c : cpu)
            if (c.first != "driver" && c.first != "proxy" && c.first != "card" && c.first != "graph" && c.second > 0)
                row("  ", c.first, c.second, switches[c.first], waits[c.first]);
        if (getenv("WP_BENCH_THREADS"))
            for (const auto& t : t1) {
                double c = 0, s = 0, w = 0, taken = 0;
                use(t, &c, &s, &w, &taken);
                row(("    thread " + std::to_string(t.first) + " ").c_str(), Owners()[t.first], c, s, w);
                if (taken > 0)
                    printf("      and the driver's interrupts it took: %6.4f CPU s/s\n", taken);
            }
        const double path = cpu["driver"] + cpu["proxy"];
        printf("  memcpy share of the same bytes %.4f CPU s/s (%.3f ms per frame into the allocator's %ld buffers,\n"
               "  copied beside the path for the whole run: %ld copies); driver + proxy over it %.2fx (goal <= 1.25x)\n"
               "  (the same copies back to back after the run: %.3f ms per frame, %.2fx)\n",
               memcpy_share, memcpy_ms_per_frame, props.cBuffers, r1 - r0, memcpy_share > 0 ? path / memcpy_share : 0.0,
               burst_ms_per_frame,
               burst_ms_per_frame > 0 ? path * memcpy_ms_per_frame / memcpy_share / burst_ms_per_frame : 0.0);
        ok = frames > 0;
    }
    if (!getenv("WP_KEEP_MACHINE") && strncmp(dir, "/tmp/capture-bench-", 19) == 0) {
        std::string cmd = std::string("rm -rf '") + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir);
    }
    return ok;
}
