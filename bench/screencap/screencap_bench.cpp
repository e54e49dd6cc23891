// CPU cost of screen capture at 1920 x 1080, 25 frames per second, in one run:
//   - "Orla Capture Screen Audio" (Scrivo.ax) grabbing the whole screen of the platform into a
//     Null Renderer of quartz.dll, while a window of this process draws moving content (1600 x
//     900) every 40 ms: the process's CPU above the same content drawn without capture;
//   - ffmpeg's x11grab of a same-size Xvfb screen showing ffplay's testsrc2 (1600 x 900, 25 fps):
//     ffmpeg's CPU plus the X server's above its own with the content alone;
//   - the copies the capture is built from: a memcpy of one 32-bit frame (warm, and over a ring
//     of six frames as samples are), and one grab (screen DC stretched 1:1 into the picture);
//   - the filter's three passes over each picture on their own, paced at 25 frames a second on
//     one thread (the stretch, the grab copy, the pin copy): what the filter costs beyond them is
//     the rest of its work (timer, waits, stamps, the region windows).
// Figures are CPU milliseconds per second of capture. Goals: the filter at most the peer's
// figure; the grab within the stretch and one copy.
//
// Last measured (10 s rows, RelWithDebInfo, "Intel(R) Xeon(R) Processor" 15-core KVM shared with
// other builds): the filter 57-58 ms/s against ffmpeg's 69-70 (0.83x) at load 3-5; 81-87 against
// 67-80 (1.05-1.21x) at load 9-30, where the three passes over each picture (the composed
// region into the picture, the picture into the sample, the sample into the pin's) slow with the
// memory the other builds use. The samples are written with streamed stores (their readers come
// a frame later), the desktop around the windows four pixels at a time. At load 47-62 (rows of
// 4-10 s): 110-112 against 100-122 (0.92-1.10x); the grab row's wall time there (18-27 ms)
// includes waiting for the content window's drawing calls (a read copies a window between them).
// At load 64-72 (10 s rows): 112-118 against 103-156 (0.76-1.08x) from run to run; a warm memcpy
// of a frame there takes 2.0 ms (0.64 ms on an idle machine), so each of the filter's three passes
// grows with the load's memory traffic where the peer makes two (the server's copy into shared
// memory, ffmpeg's into its packet). A page-fault profile shows the samples touched once, at the
// start; nothing is allocated per frame.
// The threads' line splits the filter's figure: the grab thread (the composed region into the
// picture, the picture into the sample) and the delivery thread (the sample into the pin's); the
// rest (timer, region windows, graph) stays near 1-2 ms/s. Interleaved 10 s rounds against the
// build before large screen reads streamed their stores: at load 10-50, 97.9-101.3 ms/s against
// 107.7-109.6 (peer 87-91; 1.04-1.09x against 1.18-1.20x); at load 5-16, 84.9-91.1 against
// 101.2-102.5 (peer 83-90; 0.96-1.04x against 1.14-1.22x), the grab thread 54-58 ms/s against
// 68-70 and the delivery thread 26-29 in both. Each pass takes 1.1-1.2 ms a frame where a memcpy
// over the ring takes 1.3: the three passes at memcpy's speed are 0.9-1.1x the peer's two copies
// and its protocol, so the goal holds only on some runs.
// The passes' rows, at load 47-109 (four rounds of 10 s rows): the filter 119.1-133.0 ms/s, its
// three passes alone 114.3-123.5 (each pass 38-41), the peer 118.3-128.2 (0.98-1.05x; the passes
// alone 0.95-0.99x). The grab thread 77-86 against its two passes' 76-82, the delivery thread
// 38-43 against the pin copy's 38-41; in the last round the threads' own line: the grab thread
// 1.7 ms/s beyond its two passes, the delivery thread 0.9 beyond the pin copy. What the filter
// costs beyond its passes is within the figures' noise, so the goal holds when three passes at
// memory speed cost no more than the peer's two copies and its protocol.
// Every pass streams its stores: with ordinary stores the next pass reads the picture or the
// sample from the caches, but the pass writing it first reads each line from memory (what a tick
// leaves in the caches is gone 40 ms on), and every mix of ordinary and streamed stores over the
// three passes cost more (passes alone, load 17-21: all streamed 90, any one pass ordinary
// 106-110, all ordinary 133 ms/s). 64-byte stores (AVX-512) and the source fetched 2 KB ahead
// cut each pass by a quarter to a third: interleaved 20 s rounds against the 16-byte stores
// without the fetch, load 21-53: the filter 84.7-93.4 ms/s against 110.7-143.4, the peer
// 96.5-118.7 (0.82-0.88x against 1.08-1.21x); the grab thread 57-62 against 72-92, the delivery
// thread 27-28.5 against 35.5-47.
//
// Usage: screencap_bench [seconds]    (20 by default)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <bench_support.h>

#include <streams.h>

#include <OrlaFilters.h>
#include <sim/user32.h>
#include <StreamedCopy.h>
#include <graph_testing.h>

namespace {

typedef std::chrono::steady_clock Clock;
const int kW = 1920, kH = 1080;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// utime + stime of a process or thread from its stat file, seconds.
double ProcessCpu(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    return wp::bench::StatCpu(path);
}

pid_t Spawn(const std::vector<std::string>& args, const char* display) {
    pid_t pid = fork();
    if (pid == 0) {
        if (display)
            setenv("DISPLAY", display, 1);
        int null = open("/dev/null", 2);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Ends a child: SIGTERM, and SIGKILL when it has not gone 5 s later (ffplay on a loaded machine
// can miss the first).
void End(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Wait(double seconds) {
    const DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
    while ((LONG)(end - GetTickCount()) > 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
}

// ---- the peer --------------------------------------------------------------------------------

struct PeerFigures {
    bool ran = false;
    double ffmpeg = 0, server = 0;  // CPU seconds over the run, the server's above its baseline
};

PeerFigures RunPeer(int seconds) {
    PeerFigures r;
    if (system("command -v Xvfb >/dev/null && command -v ffplay >/dev/null && command -v ffmpeg >/dev/null") != 0)
        return r;
    pid_t xvfb = Spawn({"Xvfb", ":97", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, nullptr);
    sleep(2);
    pid_t play = Spawn({"ffplay", "-an", "-f", "lavfi", "testsrc2=size=1600x900:rate=25", "-noborder"}, ":97");
    sleep(3);
    const double base0 = ProcessCpu(xvfb);
    sleep(seconds);
    const double baseline = ProcessCpu(xvfb) - base0;
    const double server0 = ProcessCpu(xvfb);
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    pid_t grab = Spawn({"ffmpeg", "-f", "x11grab", "-framerate", "25", "-video_size", "1920x1080", "-i", ":97", "-t",
                        std::to_string(seconds), "-c:v", "rawvideo", "-f", "null", "-"},
                       ":97");
    int status = 0;
    waitpid(grab, &status, 0);
    r.ffmpeg = CpuSeconds(RUSAGE_CHILDREN) - child0;
    r.server = ProcessCpu(xvfb) - server0 - baseline;
    r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    End(play);
    End(xvfb);
    return r;
}

// ---- the filter ------------------------------------------------------------------------------

// A 1600 x 900 window of this process whose content changes every 40 ms.
struct Content {
    HANDLE thread = nullptr, stop = nullptr;
    static std::atomic<int> tid;  // the drawing thread's kernel id
    static DWORD WINAPI Run(LPVOID p) {
        auto* c = static_cast<Content*>(p);
        tid = (int)syscall(SYS_gettid);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Bench Content";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 160, 90, 1600, 900, nullptr, nullptr,
                                 nullptr, nullptr);
        for (int n = 0; WaitForSingleObject(c->stop, 40) == WAIT_TIMEOUT; ++n) {
            HDC dc = GetDC(w);
            RECT all{0, 0, 1600, 900}, bar{(n * 16) % 1600, 0, (n * 16) % 1600 + 100, 900};
            HBRUSH b = CreateSolidBrush(RGB(n & 0xFF, 80, 200));
            FillRect(dc, &all, b);
            FillRect(dc, &bar, (HBRUSH)GetStockObject(WHITE_BRUSH));
            DeleteObject(b);
            ReleaseDC(w, dc);
        }
        DestroyWindow(w);
        return 0;
    }
    Content() {
        stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Content() {
        SetEvent(stop);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(stop);
    }
};

std::atomic<int> Content::tid{0};

// The threads' CPU over the capture, ms per second, the busiest first (the content's apart): the
// line, and the figures of the others.
std::string ThreadFigures(const std::map<long, double>& before, const std::map<long, double>& after, int seconds,
                          std::vector<double>* busiest) {
    std::vector<double>& others = *busiest;
    double content = 0;
    for (const auto& t : after) {
        auto b = before.find(t.first);
        const double ms = (t.second - (b == before.end() ? 0 : b->second)) * 1000 / seconds;
        if (t.first == Content::tid)
            content = ms;
        else if (ms >= 0.5)
            others.push_back(ms);
    }
    std::sort(others.rbegin(), others.rend());
    char buf[256];
    int n = snprintf(buf, sizeof buf, "threads over the capture, ms/s: content %.1f; the others", content);
    for (size_t i = 0; i < others.size() && i < 6 && n < (int)sizeof buf; ++i)
        n += snprintf(buf + n, sizeof buf - n, " %.1f", others[i]);
    return buf;
}

double RunFilter(int seconds, std::string* threads, std::vector<double>* busiest) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *capture = nullptr, *null = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph)) ||
        FAILED(CoCreateInstance(CLSID_ScreenCaptureFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&capture)) ||
        FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&null)))
        return -1;
    graph->AddFilter(capture, u"Screen Capture");
    graph->AddFilter(null, u"Null Renderer");
    IScreenCaptureControl* control = nullptr;
    capture->QueryInterface(IID_IScreenCaptureControl, (void**)&control);
    const RECT screen{0, 0, kW, kH};
    control->SetCaptureRect(&screen);
    IPin* out = wp::test::PinOf(capture, PINDIR_OUTPUT, 0);
    IPin* in = wp::test::PinOf(null, PINDIR_INPUT, 0);
    if (FAILED(graph->ConnectDirect(out, in, nullptr)))
        return -1;
    IMediaControl* mc = nullptr;
    graph->QueryInterface(IID_IMediaControl, (void**)&mc);
    const std::map<long, double> threads0 = wp::bench::EachThreadCpu();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    mc->Run();
    Wait(seconds);
    mc->Stop();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    *threads = ThreadFigures(threads0, wp::bench::EachThreadCpu(), seconds, busiest);
    control->CloseScreenWindow();
    mc->Release();
    in->Release();
    out->Release();
    control->Release();
    null->Release();
    capture->Release();
    graph->Release();
    return cpu;
}

// ---- the copies ------------------------------------------------------------------------------

double MemcpyMs(int ring) {
    const size_t bytes = (size_t)kW * kH * 4;
    std::vector<std::vector<BYTE>> src(ring, std::vector<BYTE>(bytes, 1)), dst(ring, std::vector<BYTE>(bytes, 2));
    const int n = 100;
    auto a = Clock::now();
    for (int i = 0; i < n; ++i)
        memcpy(dst[i % ring].data(), src[i % ring].data(), bytes);
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count() / n;
}

// The whole screen stretched 1:1 into `pic`, as a grab does.
void StretchScreen(HBITMAP pic) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, pic);
    SetStretchBltMode(mem, COLORONCOLOR);
    StretchBlt(mem, 0, 0, kW, kH, screen, 0, 0, kW, kH, SRCCOPY);
    GdiFlush();
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

double GrabMs() {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP pic = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const int n = 25;
    auto a = Clock::now();
    for (int i = 0; i < n; ++i)
        StretchScreen(pic);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count() / n;
    DeleteObject(pic);
    return ms;
}

// The three passes the filter makes over each picture, each on its own at 25 frames a second on
// this thread, CPU ms per second: the stretch from the screen into the picture (as a grab makes
// it), the picture into one of the grabber's samples, and that sample row by row into the pin's
// (the filter's copies, streamed as they are there). Paced as the filter is, so a pass finds its
// source where the one before left it, and over the buffers the filter uses: the same picture
// each tick, four of the grabber's samples in turn (three primed and the one taken back, as the
// allocator hands out the sample freed last), and one sample of the pin's (the renderer lets it
// go before the next). `narrow`: 16-byte stores throughout, as a processor without AVX-512 makes.
struct Passes {
    double stretch = 0, grab_copy = 0, pin_copy = 0;
    double Sum() const { return stretch + grab_copy + pin_copy; }
};

double ThreadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Passes PassesAlone(int frames, bool narrow) {
    const streamed::StoreWidth width = narrow ? streamed::kStore16 : streamed::WidestStore();
    WpUserLimitScreenReadStores(narrow ? 16 : 0);
    const size_t bytes = (size_t)kW * kH * 4;
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP pic = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<std::vector<BYTE>> grabbed(4, std::vector<BYTE>(bytes, 1)), out(1, std::vector<BYTE>(bytes, 2));
    Passes p;
    HANDLE tick = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -400000;
    SetWaitableTimer(tick, &due, 40, nullptr, nullptr, FALSE);
    for (int i = 0; i < frames; ++i) {
        WaitForSingleObject(tick, 1000);
        double a = ThreadCpuMs();
        StretchScreen(pic);
        double b = ThreadCpuMs();
        p.stretch += b - a;
        streamed::CopyWith(width, grabbed[i % 4].data(), bits, bytes);
        streamed::Done();
        a = ThreadCpuMs();
        p.grab_copy += a - b;
        const BYTE* src = grabbed[i % 4].data();
        BYTE* dst = out[0].data();
        for (int r = 0; r < kH; ++r)
            streamed::CopyWith(width, dst + (size_t)r * kW * 4, src + (size_t)r * kW * 4, (size_t)kW * 4);
        streamed::Done();
        p.pin_copy += ThreadCpuMs() - a;
    }
    WpUserLimitScreenReadStores(0);
    CloseHandle(tick);
    DeleteObject(pic);
    for (double* v : {&p.stretch, &p.grab_copy, &p.pin_copy})
        *v = *v * 25 / frames;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", "/tmp/screencap_bench_machine", 1);
    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("Scrivo.ax") != S_OK) {
        fprintf(stderr, "cannot register quartz.dll and Scrivo.ax from %s\n", getenv("WP_MODULE_DIR"));
        return 1;
    }
    printf("screen capture 1920x1080 at 25 fps, %d s per row; CPU ms per second of capture\n", seconds);
    const double memcpy_warm = MemcpyMs(1), memcpy_ring = MemcpyMs(6);
    printf("memcpy of one frame: %.2f ms warm, %.2f ms over a ring of six (%.1f ms/s at 25 fps)\n", memcpy_warm,
           memcpy_ring, memcpy_ring * 25);

    double filter_ms = -1, baseline = 0;
    std::string threads;
    std::vector<double> busiest;  // the grab thread's figure, then the delivery thread's
    Passes passes, narrow;
    {
        Content content;
        Wait(1);
        const double grab = GrabMs();
        printf("one grab (screen DC stretched 1:1): %.2f ms, %.2fx a memcpy over the ring\n", grab, grab / memcpy_ring);
        const double c0 = CpuSeconds(RUSAGE_SELF);
        Wait(seconds);
        baseline = CpuSeconds(RUSAGE_SELF) - c0;
        const double cpu = RunFilter(seconds, &threads, &busiest);
        if (cpu >= 0)
            filter_ms = (cpu - baseline) * 1000 / seconds;
        passes = PassesAlone(std::min(seconds, 10) * 25, false);
        narrow = PassesAlone(std::min(seconds, 10) * 25, true);
    }
    printf("%-44s %8s\n", "row", "ms/s");
    if (filter_ms >= 0) {
        printf("%-44s %8.1f   (the content alone %.1f ms/s)\n", "Scrivo.ax -> Null Renderer", filter_ms,
               baseline * 1000 / seconds);
        printf("  %s\n", threads.c_str());
        printf("  the three passes alone %.1f ms/s (stretch %.1f, grab copy %.1f, pin copy %.1f); the filter beyond "
               "them %.1f\n",
               passes.Sum(), passes.stretch, passes.grab_copy, passes.pin_copy, filter_ms - passes.Sum());
        printf("  the three passes with 16-byte stores %.1f ms/s (stretch %.1f, grab copy %.1f, pin copy %.1f), as a "
               "processor without AVX-512 makes them; these passes use %d-byte stores\n",
               narrow.Sum(), narrow.stretch, narrow.grab_copy, narrow.pin_copy, (int)streamed::WidestStore());
        if (busiest.size() >= 2)
            printf("  the grab thread beyond its two passes %.1f ms/s, the delivery thread beyond the pin copy %.1f\n",
                   busiest[0] - passes.stretch - passes.grab_copy, busiest[1] - passes.pin_copy);
    } else {
        printf("%-44s %8s\n", "Scrivo.ax -> Null Renderer", "failed");
    }
    PeerFigures peer = RunPeer(seconds);
    if (peer.ran) {
        const double total = (peer.ffmpeg + peer.server) * 1000 / seconds;
        printf("%-44s %8.1f   (ffmpeg %.1f, Xvfb above its baseline %.1f)\n",
               "ffmpeg x11grab -c:v rawvideo -f null (Xvfb)", total, peer.ffmpeg * 1000 / seconds,
               peer.server * 1000 / seconds);
        if (filter_ms >= 0)
            printf("filter / peer: %.2f (goal: at most 1.0); the three passes alone / peer: %.2f\n", filter_ms / total,
                   passes.Sum() / total);
    } else {
        printf("%-44s %8s\n", "ffmpeg x11grab (Xvfb)", "not run: Xvfb, ffplay or ffmpeg missing");
    }
    return 0;
}
