// "Orla Stream Manager" (Calyx.dll) as the user runs it: YUY2 from a ring of pre-made frames
// through the filter into a null renderer, for each conversion of its property page (NV12,
// RGB32, RGB24, YV12, P010), delivered directly and from its output queue. In the same run:
//   - the floor: the same source straight into the null renderer (the source's copy of each
//     picture into its sample, the graph's delivery);
//   - the engine alone on the same frames as the filter finds them: each picture of the ring
//     copied into one buffer, as the source copies it into its sample, and converted from there,
//     only the conversions timed; "ring": the engine converting straight from the ring instead;
//   - ffmpeg -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuyv422 -s WxH -i in.yuy2
//     -vf format=X -f null -, less the same command's -vf null run (reading and handing frames).
// Figures are CPU per frame (user + system, every thread of the process or of ffmpeg), medians
// over the rounds; "filter" is the graph's CPU less that of a floor run made just before it, each
// run less its own source's copies (timed on the source's thread; "copy" gives the graph's a
// frame), "fps" the graph's frames a wall second end to end (source, filter and renderer,
// unpaced), and "faults" the page faults a graph run takes beyond its floor's. Each graph runs to
// its end before its timed run (once direct, three times queued), as the engine converts once
// before its own, so the timed run finds its buffers touched as a long-running graph does (the
// first run of a 1920x1080 RGB32 graph takes a fresh output buffer's 2000 faults, about 3 ms,
// direct, and three buffers' queued). Goals: the filter at most 1.1x the engine's CPU per frame;
// at least 3x ffmpeg's frames per CPU second at 1920x1080 and 2x at 3840x2160 for NV12, RGB32,
// RGB24 and P010, and 1x for YV12 (ffmpeg has a direct path there). Then, once, each case paced
// by the graph clock from a live source (1080p60, 2160p30): the share of one core the whole graph
// takes.
// Why each run's copies come off by their own time: the same copy costs more in a graph with the
// filter than in the floor, and not for anything the filter does. A ring picture stays in the
// cache as long as the machine's other work lets it; the longer a graph takes a frame, the later
// it comes back to each picture and the less of it is still there. At load 2-6, a 1920x1080 copy
// from a ring of four took 0.40 ms with 0.07 ms of plain arithmetic between copies, 0.46 with
// 0.33 ms, 0.54 with 0.66 ms and 0.61-0.73 with 1.3 ms (an RGB conversion's time), and 0.41 at
// every spacing from a ring of one. In the 1920x1080 RGB24 graphs the copy took 0.61-0.80 ms
// against 0.37-0.48 in their floors (load 2-17), which the floor's whole CPU taken off left on the
// filter: 0.2-0.3 ms a frame, all of the filter's excess over the engine then (the conversion,
// timed inside the filter, 1.00-1.14 ms against the engine's 0.96-1.18 alone in the same runs).
// Putting each ring picture out of the cache after its copy made the copies alike as well
// (0.89-1.0 ms in both), but more than doubled the floor (0.9 ms against 0.4) and with it the
// spread of the faster rows' figures: not kept.
// Measured so, 1920x1080, 3 rounds, two runs at load 15-45, f/e direct / queued (the former way,
// in runs of the same filter in turn with them, after the arrow's other side):
//   NV12  1.01-1.04 / 1.11-1.22 (1.06-1.08 / 1.29-1.48)   RGB32 1.02-1.03 / 1.05-1.08 (1.21-1.29 / 1.36-1.41)
//   RGB24 1.01-1.02 / 1.00-1.12 (1.24-1.54 / 1.34-1.36)   YV12  1.00-1.07 / 1.22-1.26 (1.10-1.17 / 1.38-1.54)
//   P010  1.00-1.03 / 1.07-1.09 (1.18-1.27 / 1.15-1.50)   the graphs' copies 0.45-0.75 ms, the floors' 0.40-0.42.
// The queued rows' excess is their delivery thread: it wakes at each queued sample and every 1 ms
// (31-36 us a 1920x1080 NV12 frame in a per-thread profile at load 18-21, most of it the thread
// switch and the platform's wait; the streaming thread the same as direct within the noise).
// The streamed rows' first pairs written last, on their own bytes (the engine's change after
// these figures), in turn with the build before it, load 11-16, filter / engine ms, direct:
//   RGB32 0.98-1.01 / 0.96-0.99 -> 0.82-0.86 / 0.78   RGB24 1.03-1.04 / 0.98-1.11 -> 0.75-0.76 / 0.77-0.83
//   P010  0.59-0.63 / 0.59-0.62 -> 0.51 / 0.51        x ffmpeg: RGB32 6.7 -> 7.9-8.7, RGB24 7.8-8.2 -> 10.7-11.2
//   P010 21-24 -> 29; f/e direct 1.02 -> 1.05-1.10, 0.93-1.05 -> 0.91-0.98, 1.00 -> 0.99, queued 1.05-1.11 -> 1.00-1.12
// Then one run of every row (3 rounds, load 10-12 at 1920x1080, 8-11 at 3840x2160), f/e direct / queued:
//   1920x1080  NV12 1.13 / 1.11  RGB32 0.93 / 0.95  RGB24 0.98 / 1.03  YV12 0.99 / 1.09  P010 0.99 / 1.11
//              x ffmpeg 8.0-28 (YV12 2.2-2.5); paced 60 fps 0.22-0.31 of a core
//   3840x2160  NV12 0.96 / 1.08  RGB32 1.03 / 1.06  RGB24 1.03 / 1.14  YV12 0.87 / 1.03  P010 1.02 / 1.11
//              x ffmpeg 8.3-27 (YV12 1.4-1.8); the engine 1.29-3.01 ms on the just-copied picture and
//              1.79-3.33 straight from the ring (a 3840x2160 ring picture is out of the cache by its turn)
//
//   converter_filter_bench [--frames N] [--rounds N (5)] [--size WxH] [--paced SECONDS (2)]
//                          [--only CONVERSION]
//   (default sizes 1920x1080 and 3840x2160)
//
// Measured with the floor's whole CPU off and the engine straight on the ring (5 rounds, medians,
// RelWithDebInfo, AVX-512 kernels, "Intel(R) Xeon(R) Processor" 15-core KVM shared with builds at
// load 6-10; ffmpeg 5.1 i386): CPU ms per frame, the filter (floor off) / the engine, f/e with the
// rounds' range, and ffmpeg's time (its null run off) over the filter's; direct rows, the queued
// row's f/e after the slash:
//   1920x1080  NV12   0.25 / 0.23  1.07 (0.88-1.18) / 0.95, 9.8x   RGB32  0.48 / 0.40  1.21 (1.06-1.33) / 1.14, 7.2x
//              RGB24  0.54 / 0.49  1.10 (0.98-1.23) / 0.95, 7.1x   YV12   0.22 / 0.22  1.04 (1.00-1.06) / 1.02, 1.7x
//              P010   0.33 / 0.32  1.03 (0.95-1.23) / 1.20, 16x    floor 0.24 ms; paced 60 fps: 0.10-0.16 of a core
//   3840x2160  NV12   1.10 / 1.19  0.93 (0.80-1.06) / 0.83, 9.4x   RGB32  1.97 / 2.12  0.93 (0.80-1.03) / 1.05, 6.9x
//              RGB24  2.09 / 2.11  0.99 (0.89-1.23) / 1.08, 7.6x   YV12   1.27 / 1.48  0.86 (0.71-1.05) / 0.79, 1.3x
//              P010   1.31 / 1.55  0.84 (0.71-0.93) / 0.95, 17x    floor 1.5 ms; paced 30 fps: 0.23-0.30 of a core
// The ffmpeg goals are met in every row, and the 1.1x goal at 3840x2160, where the large targets
// are stored past the cache. At 1920x1080 RGB32 and some queued rows pass 1.1x by 0.02-0.09 ms a
// frame against an engine of 0.2-0.5 ms. The filter's own code is not where it goes: a profile of
// the RGB32 runs gives the kernel 12.4 % of the samples in the filter and 11.8 % alone for as many
// frames, the source's copy 15 %, and everything else in the graph (locks, the allocator, the
// delivery, the page faults) under 1 %. The excess was the source's copy, slower in the graph (see
// above). A former "behind" column (each picture copied into one buffer and converted, less the
// copies timed alone, "f/b" the filter over it) carried the same slower copy and so read
// 1.0-1.2: at load 7, copy 0.246 + conversion 0.411 ms apart against 0.691 ms back to back.
// Those figures are of 1920x1080 targets in ordinary stores. The engine streams RGB24, RGB32 and
// P010 targets of that size past the cache; the two policies side by side, each build in turn
// for 4 rounds of 2 at load 57-97 (the floor 0.58-0.66 ms there), direct rows, filter / engine:
//   RGB32  ordinary 1.56-2.01 / 1.51-1.65 ms, 2.6-3.2x ffmpeg;  streamed 0.95-1.05 / 0.82-0.87 ms, 5.0-5.7x
//   RGB24  ordinary 1.74-1.89 / 1.47-1.65 ms, 3.5-3.7x ffmpeg;  streamed 0.93-1.08 / 0.83-0.96 ms, 5.9-6.9x
//   NV12, YV12 alike in both.
// P010 at load 30-48 (3 rounds of 2 each), filter / engine and f/e:
//   direct ordinary 0.87-0.97 / 0.70-0.79 ms, 1.11-1.38;  streamed 0.48-0.60 / 0.53-0.62 ms, 0.88-0.97
//   queued ordinary 0.89-0.98, 1.12-1.24;  streamed 0.54-0.75, 0.88-1.24
// At load 8-26 (3 rounds of 2 each), filter / engine and f/e:
//   RGB32  direct ordinary 1.38-1.63 / 0.82-1.16 ms, 1.41-1.76;  streamed 0.64-0.80 / 0.78-0.82 ms, 0.79-1.02
//          queued ordinary 1.51-1.63, 1.56-1.85;  streamed 0.86-0.89, 1.06-1.12
//   RGB24  direct ordinary 1.25-1.39 / 0.73-0.98 ms, 1.40-1.71;  streamed 0.83-0.95 / 0.80-0.82 ms, 1.03-1.19
//          queued ordinary 1.34-1.43, 1.12-2.34;  streamed 0.70-0.95, 0.88-1.19
// With ordinary stores the engine alone runs from the cache there and the filter, behind the
// source's copy, does not (f/b 0.96-1.08); streamed, both run alike.
// At that load f/e stays 1.1-1.2 under either policy for RGB32 and RGB24, as it ranges 0.84-1.43
// for the NV12 and YV12 rows neither policy touches, and f/b 1.0-1.2. No hardware cache counters
// reach this guest (perf stat: cache-misses "not supported"); the graph's code besides the kernel
// and the copies (locks, the allocator, the delivery) took 0.5 % of the samples in a cpu-clock
// profile of the RGB32 rows.
// A queued output's queue runs as deep as the load lets it: with one run before the timed one,
// queued runs at load 30-97 took 1500-30000 page faults beyond the floor's, from output buffers no
// earlier run had reached (3840x2160 P010 queued 1.39 with 30376 faults, direct 1.06, in one
// round); with three runs before, 0-2 faults in every queued row, P010 queued 1.04-1.25 at
// 1920x1080 and 1.14-1.20 at 3840x2160 (load 32-36) against 1.14-1.42 and 1.14-1.39.
// Paced, a direct output's delivery thread took 1.6 % of a core of the 1920x1080 RGB32 direct
// row's 21 % while it looked at its empty queue every 1 ms (48 ms in 3 s, about 16 us a wake, most
// of it in the platform's timed wait and the thread switch; load 30-50); the streaming thread the
// rest, 41 % of its samples in the source's drawing of the bars. That thread now sleeps until a
// sample is queued: paced RGB32 direct 0.259-0.279 -> 0.237-0.249 of a core, queued 0.26 in both
// (load 42-48, three runs of each build in turn). Unpaced at load 85-100 it had taken 15-18 ms of a
// 360-frame 1920x1080 NV12 direct run, about 45 us a frame beside a 0.4 ms conversion; now 0.5 ms.
// A queued output's thread still looks every 1 ms and wakes at each queued sample: 12-14 ms of
// such a run (35 us a frame), most of it in the platform's timed wait.
// Counted in each run since ("sleeps", "others"): the thread Put woke took the queue lock first
// (it counts the queue) and found it still held by the streaming thread in the middle of the
// wake, nearly every frame: in 360 frames of 1920x1080 NV12 the delivery thread's futex calls on
// that lock 348 and the streaming thread's wakes 713 (1-5 and 365 once Put sets the event after
// letting go of the lock), on a loaded machine a second sleep a frame. Put setting the event after
// the lock, with the platform's cheaper waits, in turn with the build before (load 21-34, 2-3 runs
// of each, 1 round), queued rows, sleeps a frame / others us a frame / f/e, before -> after:
//   NV12  1.69-2.16 / 25.0-27.6 / 1.08-1.15 -> 1.10-1.31 / 22.3-23.6 / 1.04-1.07
//   P010  1.59-2.21 / 31.6-32.6 / 1.13-1.15 -> 1.12-1.25 / 23.0-29.0 / 1.08-1.13
//   YV12  2.09-2.73 / 28.5-32.2 / 1.08-1.15 -> 1.33-1.56 / 27.3-32.0 / 1.10
//   RGB32 2.78 / 37.8 / 1.14 -> 2.02 / 35.0 / 1.11    RGB24 2.19 / 36.7 / 1.10 -> 1.94 / 36.2 / 1.10
// (the RGB rows' frames come further apart than the thread's 1 ms poll: a time-out besides the
// wake most frames). What is left is the specified hand-off itself: one wake a sample and a look
// every 1 ms, each a sleep of the thread, a timer the kernel arms and cancels, and what the woken
// thread touches first. The delivery thread's 27 us a 1920x1080 NV12 frame then, by its own
// thread clock around each step (load 20, 1.02 iterations a frame): the wait 15-16 us, the
// command check and the count 3.1-3.3, the delivery into the null renderer and the sample's
// release 6.7-7.3 (the renderer's base class resets, sets and waits on its events for every
// sample, which the streaming thread of a direct row does with them warm), the rest 0.6.
// Counted rather than timed (callgrind, which runs the SSE2 rows; 30 frames a run, 1920x1080
// NV12): the filter's receive path besides the conversion, its delivery into the null renderer
// included, takes about 5000 instructions a frame against the conversion's 2.04 million.
// The rows' ranges show the machine's load: the medians move by a tenth or more between runs.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <bench_support.h>
#include <child_run.h>

#include <streams.h>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <null_renderer.h>
#include <push_source.h>
#include <video_source.h>

#include "FrameConverter.h"

namespace {

using wp::bench::Median;

int g_frames = 0;              // 0: by picture size
const char* g_only = nullptr;  // one conversion's rows only (--only NAME)
int g_rounds = 5;
double g_pacedSeconds = 2;
const int kRing = 4;  // distinct pictures the source cycles through

struct Conversion {
    const char* name;
    int code;              // SetConversion
    int format;            // the engine's target
    int bytesPerPixelX2;   // target bytes per two pixels of a row (planar: all planes)
    const char* ffFormat;  // ffmpeg's -vf format=
    double goal1080, goal2160;
};
const Conversion kConversions[] = {
    {"NV12", 6, calyx::kFmtNv12, 3, "nv12", 3, 2},    {"RGB32", 4, calyx::kFmtRgb32, 8, "bgra", 3, 2},
    {"RGB24", 3, calyx::kFmtRgb24, 6, "bgr24", 3, 2}, {"YV12", 5, calyx::kFmtYv12, 3, "yuv420p", 1, 1},
    {"P010", 8, calyx::kFmtP010, 6, "p010le", 3, 2},
};

double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::vector<BYTE> Yuy2Picture(int w, int h, int seed) {
    std::vector<BYTE> p(static_cast<size_t>(w) * h * 2);
    uint32_t x = 2166136261u + seed * 16777619u;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 2; ++i) {
            x = x * 1664525u + 1013904223u;
            const int base = (i & 1) ? 96 + (y * 64) / h : 40 + (i * 160) / (w * 2);
            p[static_cast<size_t>(y) * w * 2 + i] = static_cast<BYTE>(base + ((x >> 25) & 15));
        }
    return p;
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// NewFramePushSource's source (frame n of the ring copied into sample n, stamped [n, n + 1) x
// frameTime), adding the CPU time of its copies to *copies_s.
wp::test::PushSource* NewRingSource(const CMediaType& type, const std::vector<std::vector<BYTE>>& ring, long count,
                                    REFERENCE_TIME frameTime, std::shared_ptr<double> copies_s) {
    auto next = std::make_shared<long>(0);
    const ULONG bytes = (ULONG)ring[0].size();
    return new wp::test::PushSource(
        type, bytes,
        [&ring, next, count, frameTime, bytes, copies_s](IMediaSample* s) -> HRESULT {
            const long n = *next;
            if (n >= count)
                return S_FALSE;
            BYTE* p = nullptr;
            if (FAILED(s->GetPointer(&p)) || s->GetSize() < (long)bytes)
                return E_FAIL;
            const double cpu0 = ThreadCpu();
            std::memcpy(p, ring[(size_t)n % ring.size()].data(), bytes);
            *copies_s += ThreadCpu() - cpu0;
            s->SetActualDataLength((long)bytes);
            REFERENCE_TIME a = n * frameTime, b = a + frameTime;
            s->SetTime(&a, &b);
            s->SetSyncPoint(TRUE);
            *next = n + 1;
            return S_OK;
        },
        [next]() -> HRESULT {
            *next = 0;
            return S_OK;
        });
}

CMediaType Yuy2Type(int w, int h, REFERENCE_TIME frameTime) {
    wp::test::VideoFormat f;
    f.width = w;
    f.height = h;
    f.frameTime = frameTime;
    return wp::test::VideoType(f);
}

// The filter set as the property page leaves it for one conversion of output 0 (no
// de-interlacing: the source is progressive), `queued` delivering from its output queue.
IBaseFilter* NewConverter(const Conversion& c, bool queued) {
    IBaseFilter* conv = nullptr;
    IStreamConverterControl* ctl = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StreamConverter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&conv)))
        return nullptr;
    if (conv->QueryInterface(IID_IStreamConverterControl, (void**)&ctl) != S_OK) {
        conv->Release();
        return nullptr;
    }
    ctl->SetAcceptMode(1);
    ctl->SetAcceptFormat(1);
    ctl->SetStreamOption(0, queued ? StreamOptQueue : 0);
    ctl->SetConversion(0, c.code);
    ctl->Release();
    return conv;
}

struct GraphRun {
    bool ok = false;
    double cpu_s = 0, wall_s = 0;
    double copies_s = 0;  // the source's copies in it
    long faults = 0;      // minor page faults of the timed run
    // Of the process's threads over the timed run: the times they slept (blocked and were woken
    // again), and the CPU of all but the busiest (the source's streaming thread, which converts
    // too): the graph's other threads, a queued output's delivery thread among them.
    long sleeps = 0;
    double others_s = 0;
};

// Each thread's CPU seconds and sleeps (voluntary switches) so far, by thread id.
struct ThreadReading {
    double cpu_s = 0;
    long sleeps = 0;
};
std::map<long, ThreadReading> ReadThreads() {
    return wp::bench::ReadEachThread([](const std::string& task) {
        ThreadReading r;
        unsigned long long ns = 0;
        if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%llu", &ns) == 1)
                r.cpu_s = ns / 1e9;
            std::fclose(f);
        }
        if (FILE* f = std::fopen((task + "/status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof(line), f))
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &r.sleeps) == 1)
                    break;
            std::fclose(f);
        }
        return r;
    });
}

// The null renderer, reading the threads as the run's last frame arrives (the graph's threads end
// when it stops).
class ReadingSink : public wp::test::NullRenderer {
public:
    explicit ReadingSink(unsigned long long frames) : frames_(frames) {}
    HRESULT DoRenderSample(IMediaSample* s) override {
        const HRESULT hr = NullRenderer::DoRenderSample(s);
        if (samples == frames_)
            atEnd = ReadThreads();
        return hr;
    }
    std::map<long, ThreadReading> atEnd;

private:
    const unsigned long long frames_;
};

// What the threads did between two readings; a thread the first lacks started between them.
void ThreadsBetween(const std::map<long, ThreadReading>& from, const std::map<long, ThreadReading>& to, GraphRun* r) {
    double busiest = 0, all = 0;
    for (const auto& [tid, t] : to) {
        auto before = from.find(tid);
        const ThreadReading b = before == from.end() ? ThreadReading{} : before->second;
        const double cpu = t.cpu_s - b.cpu_s;
        r->sleeps += t.sleeps - b.sleeps;
        all += cpu;
        busiest = std::max(busiest, cpu);
    }
    r->others_s = all - busiest;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// source -> [filter] -> null renderer, the source pushing `frames` of the ring as fast as the
// graph takes them (no clock). Checks every frame arrived with the target's size.
GraphRun RunUnpaced(const std::vector<std::vector<BYTE>>& ring, int w, int h, long frames, const Conversion* c,
                    bool queued) {
    GraphRun r;
    auto copies = std::make_shared<double>(0);
    wp::test::PushSource* source = NewRingSource(Yuy2Type(w, h, 166833), ring, frames, 166833, copies);
    source->AddRef();
    auto* sink = new ReadingSink((unsigned long long)frames);
    sink->AddRef();
    IBaseFilter* conv = c ? NewConverter(*c, queued) : nullptr;
    if (!c || conv) {
        std::map<long, ThreadReading> atStart;
        // The graph runs before the timed run, as the engine converts once before its own: the
        // timed run finds the allocators' buffers touched, as a graph running for minutes does. A
        // queued output's queue runs as deep as the machine's load lets it, reaching a buffer more
        // in some runs: three runs go before a queued row's timed one.
        long faults0 = 0;
        double cpu0 = 0;
        const int warmRuns = queued ? 3 : 1;
        r.wall_s = wp::test::TimeChainToEnd(source, conv, u"Stream Manager", sink, 600000, false, warmRuns, [&] {
            sink->samples = 0;
            sink->bytes = 0;
            *copies = 0;
            atStart = ReadThreads();
            faults0 = MinorFaults();
            cpu0 = ProcessCpu();
        });
        ThreadsBetween(atStart, sink->atEnd, &r);
        r.cpu_s = ProcessCpu() - cpu0;
        r.copies_s = *copies;
        r.faults = MinorFaults() - faults0;
        const unsigned long long frameBytes =
            c ? (unsigned long long)w * h * c->bytesPerPixelX2 / 2 : (unsigned long long)w * h * 2;
        r.ok = r.wall_s > 0 && sink->samples == (unsigned long long)frames &&
               sink->bytes == (unsigned long long)frames * frameBytes;
        if (!r.ok)
            std::fprintf(stderr, "converter_filter_bench: %s%s ended after %llu of %ld frames (%llu bytes)\n",
                         c ? c->name : "the floor", queued ? " (queued)" : "", (unsigned long long)sink->samples,
                         frames, (unsigned long long)sink->bytes);
    }
    if (conv)
        conv->Release();
    source->Release();
    sink->Release();
    return r;
}

// The same chain from a live source on the graph clock: CPU seconds per second of the run.
double PacedShare(int w, int h, REFERENCE_TIME frameTime, const Conversion& c, bool queued) {
    wp::test::VideoFormat f;
    f.width = w;
    f.height = h;
    f.frameTime = frameTime;
    const long frames = std::max(2L, (long)(g_pacedSeconds * 1e7 / frameTime));
    auto* source = new wp::test::VideoSource({f}, frames, true);
    source->AddRef();
    auto* sink = new wp::test::NullRenderer();
    sink->AddRef();
    IBaseFilter* conv = NewConverter(c, queued);
    double share = -1;
    if (conv) {
        const double cpu0 = ProcessCpu();
        const double wall = wp::test::TimeChainToEnd(source, conv, u"Stream Manager", sink, 600000, true);
        const double cpu = ProcessCpu() - cpu0;
        if (wall > 0 && sink->samples == (unsigned long long)frames)
            share = cpu / wall;
        conv->Release();
    }
    source->Release();
    sink->Release();
    return share;
}

// The engine alone on the same frames as the filter finds them: each picture of the ring copied
// into one buffer, as the source copies it into its sample, then converted from there; only the
// conversions are timed. `fromRing`: converted straight from the ring's pictures instead.
double EngineCpuPerFrame(const std::vector<std::vector<BYTE>>& ring, int w, int h, long frames, const Conversion& c,
                         bool fromRing = false) {
    calyx::CFrameConverter engine(true);
    calyx::SourceDesc s;
    s.format = calyx::kFmtYuy2;
    s.width = w;
    s.height = h;
    s.stride = w * 2;
    s.bit_count = 16;
    calyx::TargetDesc t;
    t.format = c.format;
    t.width = w;
    t.height = h;
    t.stride = c.format == calyx::kFmtRgb32   ? w * 4
               : c.format == calyx::kFmtRgb24 ? w * 3
               : c.format == calyx::kFmtP010  ? w * 2
                                              : w;
    // A positive height with top-down YUY2: the filter's RGB targets are written bottom-up.
    t.flip = c.format == calyx::kFmtRgb32 || c.format == calyx::kFmtRgb24;
    // The source's sample and the target start on a cache line, as the allocator's buffers do.
    auto onLine = [](std::vector<BYTE>& v) {
        return v.data() + (64 - reinterpret_cast<uintptr_t>(v.data()) % 64) % 64;
    };
    std::vector<BYTE> outBlock((size_t)w * h * 4 + 128), sampleBlock(ring[0].size() + 64);
    BYTE* const out = onLine(outBlock);
    BYTE* const sample = onLine(sampleBlock);
    engine.Convert(s, t, ring[0].data(), out);
    double cpu = 0;
    for (long n = 0; n < frames; ++n) {
        const std::vector<BYTE>& p = ring[(size_t)n % ring.size()];
        if (!fromRing)
            std::memcpy(sample, p.data(), p.size());
        const double cpu0 = ProcessCpu();
        if (!engine.Convert(s, t, fromRing ? p.data() : sample, out))
            return -1;
        cpu += ProcessCpu() - cpu0;
    }
    return cpu / frames;
}

struct FfPeer {
    bool ok = false;
    double cpu_s = 0;
};

FfPeer RunFfmpeg(const std::string& input, int w, int h, long frames, const std::string& filter) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // The file holds the ring; the demuxer loops it for as many frames as the graph gets.
    wp::bench::ChildRun run = wp::bench::RunChild({"ffmpeg",
                                                   "-v",
                                                   "error",
                                                   "-nostdin",
                                                   "-threads",
                                                   "1",
                                                   "-filter_threads",
                                                   "1",
                                                   "-stream_loop",
                                                   "-1",
                                                   "-f",
                                                   "rawvideo",
                                                   "-pix_fmt",
                                                   "yuyv422",
                                                   "-s",
                                                   size,
                                                   "-r",
                                                   "60",
                                                   "-i",
                                                   input,
                                                   "-frames:v",
                                                   std::to_string(frames),
                                                   "-vf",
                                                   filter,
                                                   "-f",
                                                   "null",
                                                   "-"});
    return {run.ok, run.cpu_s};
}

struct Case {
    const Conversion* c;
    bool queued;
    std::vector<double> filter, engine;  // CPU per frame: the graph less the floor, the engine alone
    std::vector<double> ring;            // the engine straight on the ring's pictures
    std::vector<double> copies;          // the source's copy of a picture in the graph
    std::vector<double> faults;          // page faults a run, the graph's less the floor's
    std::vector<double> fps;             // frames a wall second of the graph's run, end to end
    std::vector<double> sleeps, others;  // a frame: the threads' sleeps, and the CPU of all but the busiest
};

void RunSize(int w, int h) {
    const long frames = g_frames ? g_frames : (w * h >= 3840 * 2160 ? 120 : 360);
    std::vector<std::vector<BYTE>> ring;
    for (int i = 0; i < kRing; ++i)
        ring.push_back(Yuy2Picture(w, h, i));
    char path[] = "/tmp/converter_filter_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("converter_filter_bench: mkstemp");
        std::exit(1);
    }
    for (const std::vector<BYTE>& p : ring)
        if (write(fd, p.data(), p.size()) != (ssize_t)p.size()) {
            std::perror("converter_filter_bench: write");
            std::exit(1);
        }
    close(fd);

    std::vector<Case> cases;
    for (const Conversion& c : kConversions)
        for (bool q : {false, true})
            if (!g_only || !std::strcmp(g_only, c.name))
                cases.push_back({&c, q, {}, {}, {}, {}, {}, {}, {}, {}});
    std::vector<double> floors, floorCopies, floorSleeps, floorOthers, ffNull;
    std::vector<std::vector<double>> ff(std::size(kConversions));
    for (int round = 0; round < g_rounds; ++round) {
        for (Case& k : cases) {
            // Each case against a floor run just before it: the machine's load moves between runs.
            const GraphRun floor = RunUnpaced(ring, w, h, frames, nullptr, false);
            if (!floor.ok)
                std::exit(1);
            floors.push_back(floor.cpu_s / frames);
            floorSleeps.push_back(double(floor.sleeps) / frames);
            floorOthers.push_back(floor.others_s / frames);
            GraphRun g = RunUnpaced(ring, w, h, frames, k.c, k.queued);
            // A queued output drops a frame when its queue fills (the room check), which a loaded
            // machine causes by holding the queue's thread off the processor: such a run is made
            // again, a few times at most.
            for (int retry = 0; !g.ok && k.queued && retry < 4; ++retry)
                g = RunUnpaced(ring, w, h, frames, k.c, k.queued);
            if (!g.ok)
                std::exit(1);
            k.filter.push_back(((g.cpu_s - g.copies_s) - (floor.cpu_s - floor.copies_s)) / frames);
            k.copies.push_back(g.copies_s / frames);
            floorCopies.push_back(floor.copies_s / frames);
            k.faults.push_back(double(g.faults - floor.faults));
            k.fps.push_back(frames / g.wall_s);
            k.sleeps.push_back(double(g.sleeps) / frames);
            k.others.push_back(g.others_s / frames);
            k.engine.push_back(EngineCpuPerFrame(ring, w, h, frames, *k.c));
            k.ring.push_back(EngineCpuPerFrame(ring, w, h, frames, *k.c, true));
        }
        const FfPeer null = RunFfmpeg(path, w, h, frames, "null");
        ffNull.push_back(null.ok ? null.cpu_s / frames : -1);
        for (size_t i = 0; i < std::size(kConversions); ++i) {
            if (g_only && std::strcmp(g_only, kConversions[i].name))
                continue;
            const FfPeer p = RunFfmpeg(path, w, h, frames, std::string("format=") + kConversions[i].ffFormat);
            ff[i].push_back(p.ok && null.ok ? (p.cpu_s - null.cpu_s) / frames : -1);
        }
    }
    unlink(path);

    const bool big = w * h >= 3840 * 2160;
    std::printf("\n%dx%d YUY2, %ld frames a run, %d rounds; CPU ms per frame (medians)\n", w, h, frames, g_rounds);
    std::printf("  floor: source -> null renderer %.3f ms, its copies %.3f; ffmpeg -vf null %.3f ms; a frame %.2f "
                "sleeps, %.1f us on threads but the busiest\n",
                Median(floors) * 1e3, Median(floorCopies) * 1e3, Median(ffNull) * 1e3, Median(floorSleeps),
                Median(floorOthers) * 1e6);
    // "filter" takes the source's copies off both runs, each its own (the "copy" column gives the
    // graph's); "ring": the engine converting straight from the ring's pictures; "sleeps": the
    // times a frame any thread of the graph's run blocked and was woken; "others": the CPU us a
    // frame of its threads but the busiest (the source's, which converts), a queued output's
    // delivery thread among them.
    std::printf("  %-16s %9s %9s %8s %11s %9s %6s %9s %7s %9s %9s %7s %6s %6s  %s\n", "conversion", "filter", "engine",
                "f/e", "(range)", "ring", "copy", "ffmpeg", "fps", "fps/CPU", "x ffmpeg", "faults", "sleeps", "others",
                "goals");
    bool met = true;
    for (const Case& k : cases) {
        const size_t i = (size_t)(k.c - kConversions);
        const double f = Median(k.filter), e = Median(k.engine), r = Median(k.ring), p = Median(ff[i]);
        const double overEngine = e > 0 ? f / e : 0;
        // The spread of the rounds' own ratios (each round's filter run over its engine run).
        double low = 0, high = 0;
        for (size_t r = 0; r < k.filter.size(); ++r) {
            const double q = k.engine[r] > 0 ? k.filter[r] / k.engine[r] : 0;
            low = r == 0 ? q : std::min(low, q);
            high = r == 0 ? q : std::max(high, q);
        }
        const double overFf = f > 0 && p > 0 ? p / f : 0;
        const double goalFf = big ? k.c->goal2160 : k.c->goal1080;
        const bool rowMet = overEngine > 0 && overEngine <= 1.1 && overFf >= goalFf;
        met = met && rowMet;
        std::printf("  %-6s %-9s %9.3f %9.3f %8.2f (%.2f-%.2f) %9.3f %6.3f %9.3f %7.0f %9.0f %9.2f %7.0f %6.2f %6.1f  "
                    "<=1.1 engine, >=%.0fx ffmpeg%s\n",
                    k.c->name, k.queued ? "queued" : "direct", f * 1e3, e * 1e3, overEngine, low, high, r * 1e3,
                    Median(k.copies) * 1e3, p * 1e3, Median(k.fps), f > 0 ? 1 / f : 0, overFf, Median(k.faults),
                    Median(k.sleeps), Median(k.others) * 1e6, goalFf, rowMet ? "" : "  [not met]");
    }
    std::printf("  goals %s\n", met ? "met" : "not all met");

    if (g_pacedSeconds > 0) {
        const REFERENCE_TIME frameTime = big ? 333333 : 166667;
        std::printf("  paced at %s from a live source on the graph clock, share of one core:\n",
                    big ? "30 fps" : "60 fps");
        for (const Case& k : cases) {
            const double share = PacedShare(w, h, frameTime, *k.c, k.queued);
            std::printf("    %-6s %-7s %6.3f\n", k.c->name, k.queued ? "queued" : "direct", share);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<int, int>> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            g_frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            g_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            g_only = argv[++i];
        else if (a == "--paced" && i + 1 < argc)
            g_pacedSeconds = std::atof(argv[++i]);
        else if (a == "--size" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 2 || h < 2 || (w & 1)) {
                std::fprintf(stderr, "converter_filter_bench: a size is WxH with an even width\n");
                return 2;
            }
            sizes.push_back({w, h});
        } else {
            std::fprintf(stderr,
                         "usage: converter_filter_bench [--frames N] [--rounds N] [--size WxH] [--paced SECONDS] "
                         "[--only NV12|RGB32|RGB24|YV12|P010]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {{1920, 1080}, {3840, 2160}};
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    const wp::bench::OwnMachine machine("converter_filter_bench");
    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("Calyx.dll") != S_OK) {
        std::fprintf(stderr, "converter_filter_bench: quartz.dll or Calyx.dll could not be registered\n");
        return 1;
    }
    std::printf("converter_filter_bench: \"Orla Stream Manager\" in a graph beside its engine and ffmpeg\n");
    // The peer's version and build, the machine, and the engine level ours runs at.
    const std::string ffBuild = wp::bench::ElfBuild("ffmpeg");
    if (ffBuild == "missing") {
        std::fprintf(stderr, "converter_filter_bench: ffmpeg is missing (tools/setup.sh installs it)\n");
        return 1;
    }
    static const char* const kLevels[] = {"plain C++", "SSE2", "AVX2", "AVX-512"};
    std::printf("CPU: %s\npeer: %s (%s)\nours: Calyx.dll, i386, %s rows\n", wp::bench::CpuModel().c_str(),
                wp::bench::FirstLineOf("ffmpeg -version").c_str(), ffBuild.c_str(),
                kLevels[calyx::CFrameConverter(true).Level()]);
    for (auto [w, h] : sizes)
        RunSize(w, h);
    CoUninitialize();
    return 0;
}
