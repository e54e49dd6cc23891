// Playback throughput of the library's recipes, in one run:
// (a) a 1080p60 H.264 transport stream (made at bench time by ffmpeg with libx264) and the same
//     stream remuxed into Matroska, each built by CTvModule::BuildGraph in mode 4 (the TS source,
//     demultiplexer, PSI filter and "LAV Video Decoder"; the suite's splitter and the same
//     decoder), the VMR-9 drawing into a window, the graph clock removed, timed from Run to
//     EC_COMPLETE; beside `ffmpeg -threads 1 -filter_threads 1 -i play.ts -vf format=bgra -f null -`,
//     which does the same work short of the window: it decodes to 4:2:0 and converts every
//     picture to 32-bit BGRA, and its null output takes the pictures without touching their
//     pixels. The recipe decodes, interleaves the chroma for NV12 and converts into the window.
//     The goal is 0.9 of ffmpeg. ffmpeg is the host's 64-bit build while the recipe runs on the
//     i386 build of the same libraries: the same work on those (libavformat, libavcodec on one
//     thread, libswscale to BGRA, in this process) is shown beside it, the recipe's ceiling.
// (b) the live path: the simulated card's HDMI input at 1080p60 YUY2 built in mode 5 (capture
//     filter, stream manager, VMR-9 into the window) and run on the graph clock while the
//     platform's speed factor climbs a ladder from a quarter; a step is held when no frame was
//     dropped (by the capture pin or the renderer) and the renderer drew at least 95% of the
//     frames the card sent (60 a second of the platform's clock, which stands while the card's
//     model fills a frame, so it runs a little slower than the factor asks). The rate of a step
//     is the frames drawn per real second; the highest held rate stands beside `ffmpeg -f
//     rawvideo -pix_fmt yuyv422 -s 1920x1080 -i src.yuy2 -vf format=bgra -f null -`; the goal is
//     2x ffmpeg. Each step also shows the process's CPU per frame drawn and the CPU share of its
//     busiest thread, which tell work per frame from waiting.
// Each figure of (a) is the median of the rounds (the machine is shared), with the lowest and
// highest beside it, on wall time and per CPU second (every thread of the process; ffmpeg's as
// its child's): the recipe's filters run on more than one thread, ffmpeg on one. ffmpeg runs
// before the first run and after every run, so each run of the recipes (and of the i386
// libraries) stands between two of ffmpeg's; its ratio is to their mean, and a row's ratio is the
// median of its runs' ratios, so a swing of the machine's load moves both sides of it.
//
// Usage: playback_bench [rounds] [--quick] [--files|--live]    (--quick: 1 s of video and a short
//        ladder; --files: (a) alone; --live: (b) alone)
//        BENCH_RENDERER=0|1|2 picks the VMR-7, VMR-9 (the default) or EVR.
#include <bench_support.h>
#include <graph_testing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <amvideo.h>
#include <evcode.h>
#include <mtype.h>
#include <sim/clock.h>
#include <sim/kernel.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

using wp::bench::Clock;
using wp::bench::Median;
using wp::bench::Seconds;

class CBenchModule : public CTestModule {
public:
    void Choose(HWND owner) {
        ChooseRenderers(owner, getenv("BENCH_RENDERER") ? DWORD(atoi(getenv("BENCH_RENDERER"))) : 1);
        CapFilterChoice c;
        memset(&c, 0, sizeof(c));
        // The H.264 choice of the codec list, entry 0 ("LAV Video Decoder").
        GetFilterChoiceDefaults(2, &c);
        c.selected = 0;
        SetFilterChoice(2, &c);
    }
};

template <class T>
void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// ---- (a) files ------------------------------------------------------------------------------

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Wall and CPU seconds of one run; negative wall seconds when it did not complete.
struct Run {
    double wall_s = -1, cpu_s = 0;
};

// Seconds from Run to EC_COMPLETE of the recipe's graph for `path`; negative when it does not
// complete. A transport stream is named by the settings' stream words: ffmpeg's program 1 with
// its H.264 video and PCR on PID 0x100, no audio.
Run PlayOnce(HWND window, const char* path, bool transportStream) {
    CBenchModule m;
    m.Choose(window);
    CapCaptureConfig& c = m.Config();
    c.graphMode = CapGraphPlayback;
    c.fileKind = transportStream ? 2 : 0;
    if (transportStream) {
        c.streamFlags = 2;
        c.stream[0] = 27;
        c.stream[1] = 0x100;
        c.stream[2] = 0;
        c.stream[3] = 0;
        c.stream[4] = 0x100;
    }
    strcpy(c.filePath, path);
    m.BuildGraph(0);
    IGraphBuilder* graph = m.Graph()->Graph();
    IMediaFilter* filter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaFilter, (void**)&filter);
    graph->QueryInterface(IID_IMediaControl, (void**)&control);
    graph->QueryInterface(IID_IMediaEvent, (void**)&events);
    Run run;
    if (filter && control && events) {
        filter->SetSyncSource(nullptr);
        const auto start = Clock::now();
        const double cpu = CpuSeconds(RUSAGE_SELF);
        long code = 0;
        if (SUCCEEDED(control->Run()) && events->WaitForCompletion(120000, &code) == S_OK && code == EC_COMPLETE) {
            run.wall_s = Seconds(start, Clock::now());
            run.cpu_s = CpuSeconds(RUSAGE_SELF) - cpu;
        }
        control->Stop();
    }
    Release(filter);
    Release(control);
    Release(events);
    m.DestroyGraph();
    return run;
}

Run FfmpegOnce(const std::string& args) {
    Run run;
    const auto start = Clock::now();
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const std::string cmd = "ffmpeg -v error -threads 1 -filter_threads 1 " + args + " -vf format=bgra -f null -";
    if (system(cmd.c_str()) != 0)
        return run;
    run.wall_s = Seconds(start, Clock::now());
    run.cpu_s = CpuSeconds(RUSAGE_CHILDREN) - cpu;
    return run;
}

// What ffmpeg's command does, on the i386 libraries the recipe's decoder uses: the file's video
// decoded on one thread and every picture converted to BGRA.
Run PeerOnce(const std::string& path) {
    Run run;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return run;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc(), *bgra = av_frame_alloc();
    SwsContext* scale = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1
                           : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* decoder = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    if (decoder && packet && frame && bgra && (codec = avcodec_alloc_context3(decoder)) &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
        codec->thread_count = 1;
        const auto start = Clock::now();
        const double cpu = CpuSeconds(RUSAGE_SELF);
        bool ok = avcodec_open2(codec, decoder, nullptr) >= 0;
        for (bool more = ok; more;) {
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                avcodec_send_packet(codec, nullptr);
                more = false;
            } else if (packet->stream_index == stream) {
                avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
            while (ok && avcodec_receive_frame(codec, frame) == 0) {
                if (!scale) {
                    scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
                    bgra->format = AV_PIX_FMT_BGRA;
                    bgra->width = frame->width;
                    bgra->height = frame->height;
                    ok = scale && av_frame_get_buffer(bgra, 0) >= 0;
                }
                if (ok)
                    sws_scale(scale, frame->data, frame->linesize, 0, frame->height, bgra->data, bgra->linesize);
                av_frame_unref(frame);
            }
        }
        if (ok) {
            run.wall_s = Seconds(start, Clock::now());
            run.cpu_s = CpuSeconds(RUSAGE_SELF) - cpu;
        }
    }
    sws_freeContext(scale);
    av_frame_free(&bgra);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return run;
}

// ---- (b) the live card path -----------------------------------------------------------------

// Frames the renderer drew and dropped, and the capture pin dropped, since streaming began.
struct Counts {
    long drawn = 0, late = 0, lost = 0;
};

class CLivePath {
public:
    explicit CLivePath(HWND window) {
        m_Module.Choose(window);
        CapCaptureConfig& c = m_Module.Config();
        c.graphMode = CapGraphCard;
        c.drv.videoInput = 4;  // HDMI
        c.drv.audioInput = 3;
        c.drv.videoFormatIndex = 9;  // 1920 x 1080 progressive
        for (DWORD& p : c.drv.picture)
            p = kCapPictureNotSet;
        m_Module.BuildGraph(0);
        IGraphBuilder* graph = m_Module.Graph()->Graph();
        // The module's renderer, not referenced for the caller.
        IBaseFilter* renderer = nullptr;
        if (m_Module.GetVideoRenderer(&renderer) && renderer) {
            renderer->QueryInterface(IID_IQualProp, (void**)&m_Quality);
            if (IPin* in = wp::test::PinOf(renderer, PINDIR_INPUT)) {
                AM_MEDIA_TYPE mt;
                if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
                    m_RendererTakesYuy2 = mt.subtype == MEDIASUBTYPE_YUY2;
                    FreeMediaType(mt);
                }
                in->Release();
            }
        }
        IBaseFilter* capture = nullptr;
        if (SUCCEEDED(graph->FindFilterByName((LPCWSTR)u"Capture", &capture)) && capture) {
            IEnumPins* pins = nullptr;
            IPin* pin = nullptr;
            if (SUCCEEDED(capture->EnumPins(&pins)))
                while (!m_Dropped && pins->Next(1, &pin, nullptr) == S_OK) {
                    IPin* peer = nullptr;
                    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                        AM_MEDIA_TYPE mt;
                        if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
                            if (mt.majortype == MEDIATYPE_Video) {
                                pin->QueryInterface(IID_IAMDroppedFrames, (void**)&m_Dropped);
                                m_Yuy2 = mt.subtype == MEDIASUBTYPE_YUY2;
                            }
                            FreeMediaType(mt);
                        }
                        peer->Release();
                    }
                    pin->Release();
                }
            Release(pins);
        }
        Release(capture);
    }
    ~CLivePath() {
        Release(m_Quality);
        Release(m_Dropped);
        m_Module.StopGraph();
        m_Module.DestroyGraph();
    }
    bool Ready() const { return m_Quality && m_Dropped; }
    bool Yuy2() const { return m_Yuy2; }
    bool RendererTakesYuy2() const { return m_RendererTakesYuy2; }
    // Runs the graph and waits (up to a minute of platform time) until the card's frames are drawn.
    bool Run() {
        if (m_Module.RunGraph() != 1)
            return false;
        for (DWORD begin = GetTickCount(); GetTickCount() - begin < 60000; Sleep(100))
            if (Now().drawn > 60)
                return true;
        return false;
    }
    Counts Now() const {
        Counts c;
        int drawn = 0, late = 0;
        long lost = 0;
        m_Quality->get_FramesDrawn(&drawn);
        m_Quality->get_FramesDroppedInRenderer(&late);
        m_Dropped->GetNumDropped(&lost);
        c.drawn = drawn;
        c.late = late;
        c.lost = lost;
        return c;
    }

private:
    CBenchModule m_Module;
    IQualProp* m_Quality = nullptr;
    IAMDroppedFrames* m_Dropped = nullptr;
    bool m_Yuy2 = false, m_RendererTakesYuy2 = false;
};

struct Step {
    double factor, fps, pace;  // pace: platform seconds per real second
    long late, lost;           // dropped by the renderer and by the capture pin
    bool held;
    double cpuPerFrame_ms;  // the process's CPU over the frames drawn
    double busiest;         // CPU seconds per real second of the busiest thread
};

// One step of the ladder: the clock at `factor`, half a second of real time while the queues
// refill, then `window_ms` of real time counted.
Step Measure(const CLivePath& path, double factor, DWORD window_ms) {
    WpClockSetSpeed(factor);
    Sleep(DWORD(500 * factor));
    const Counts a = path.Now();
    const auto start = Clock::now();
    const ULONGLONG begin_ms = WpClockNowMs();
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const std::map<long, double> threads = wp::bench::EachThreadCpu();
    Sleep(DWORD(window_ms * factor));
    const Counts b = path.Now();
    const double platform = (WpClockNowMs() - begin_ms) / 1000.0;
    const double real = Seconds(start, Clock::now());
    const double used = CpuSeconds(RUSAGE_SELF) - cpu;
    double busiest = 0;
    for (const auto& t : wp::bench::EachThreadCpu()) {
        const auto before = threads.find(t.first);
        busiest = std::max(busiest, t.second - (before == threads.end() ? 0 : before->second));
    }
    Step s;
    s.factor = factor;
    s.fps = (b.drawn - a.drawn) / real;
    s.pace = platform / real;
    s.late = b.late - a.late;
    s.lost = b.lost - a.lost;
    s.held = s.late == 0 && s.lost == 0 && b.drawn - a.drawn >= 0.95 * 60 * platform;
    s.cpuPerFrame_ms = b.drawn > a.drawn ? used * 1000 / (b.drawn - a.drawn) : 0;
    s.busiest = busiest / real;
    return s;
}

bool SetUpCard() {
    const std::string machine = getenv("WP_MACHINE");
    mkdir(machine.c_str(), 0755);
    mkdir((machine + "/settings").c_str(), 0755);
    std::ofstream(machine + "/settings/card") << "device=1236\nhdmi=1080p60\n";
    std::string error;
    if (!wpk::StageDriver(WP_BREVIK_INF, WP_BREVIK_SYS, &error)) {
        fprintf(stderr, "cannot stage the driver: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The runs of one row of (a), each with its ratio to the ffmpeg runs on either side of it:
// ffmpeg's seconds (their mean) over the run's, on the wall and per CPU second.
struct FileRow {
    std::vector<double> wall, cpu, wallRatio, cpuRatio;
    void Add(const Run& run, const Run& before, const Run& after) {
        wall.push_back(run.wall_s);
        cpu.push_back(run.cpu_s);
        wallRatio.push_back((before.wall_s + after.wall_s) / 2 / run.wall_s);
        cpuRatio.push_back((before.cpu_s + after.cpu_s) / 2 / run.cpu_s);
    }
};

// "median (lowest-highest)" of per-second rates from seconds per `frames`.
std::string RateSpread(const std::vector<double>& seconds, int frames) {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    char text[64];
    snprintf(text, sizeof(text), "%7.1f (%5.1f-%5.1f)", frames / Median(seconds), frames / *high, frames / *low);
    return text;
}

// "median (lowest-highest)" of ratios.
std::string RatioSpread(const std::vector<double>& ratios) {
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    char text[64];
    snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", Median(ratios), *low, *high);
    return text;
}

// The rows of (a); false when a run did not complete. ffmpeg runs first and after every other
// run (ffmpeg, TS, ffmpeg, Matroska, ffmpeg, i386 libraries, ffmpeg, TS ...), so that each run
// stands between two of its peer's and a swing of the machine's load moves both sides.
bool FileRows(HWND window, int rounds, int frames) {
    printf("(a) files, no graph clock; each figure the median of %d runs (lowest-highest), each ratio to the\n"
           "    ffmpeg runs just before and after it\n",
           rounds);
    const std::string ffmpegInput = "-i '" + wp::test::DrivePath("play.ts") + "'";
    std::vector<Run> ffmpeg{FfmpegOnce(ffmpegInput)};
    FileRow ts, mkv, peer;
    bool complete = ffmpeg.back().wall_s > 0;
    for (int r = 0; r < rounds && complete; ++r) {
        const Run t = PlayOnce(window, "C:\\play.ts", true);
        ffmpeg.push_back(FfmpegOnce(ffmpegInput));
        ts.Add(t, ffmpeg[ffmpeg.size() - 2], ffmpeg.back());
        const Run k = PlayOnce(window, "C:\\play.mkv", false);
        ffmpeg.push_back(FfmpegOnce(ffmpegInput));
        mkv.Add(k, ffmpeg[ffmpeg.size() - 2], ffmpeg.back());
        const Run i = PeerOnce(wp::test::DrivePath("play.ts"));
        ffmpeg.push_back(FfmpegOnce(ffmpegInput));
        peer.Add(i, ffmpeg[ffmpeg.size() - 2], ffmpeg.back());
        complete = t.wall_s > 0 && k.wall_s > 0;
        for (const Run& f : ffmpeg)
            complete = complete && f.wall_s > 0;
    }
    if (!complete) {
        printf("  a run did not complete (TS %.2f s, Matroska %.2f s, ffmpeg %.2f s)\n",
               ts.wall.empty() ? -1 : ts.wall.back(), mkv.wall.empty() ? -1 : mkv.wall.back(), ffmpeg.back().wall_s);
        return false;
    }
    std::vector<double> ffmpegWall, ffmpegCpu;
    for (const Run& f : ffmpeg) {
        ffmpegWall.push_back(f.wall_s);
        ffmpegCpu.push_back(f.cpu_s);
    }
    const auto show = [frames](const char* name, const FileRow& row, const char* goal) {
        printf("  %-28s %s frames/s  ratio %s%-12s  %s frames/CPU s  ratio %s\n", name,
               RateSpread(row.wall, frames).c_str(), RatioSpread(row.wallRatio).c_str(), goal,
               RateSpread(row.cpu, frames).c_str(), RatioSpread(row.cpuRatio).c_str());
    };
    show("recipe, transport stream", ts, " (goal 0.90)");
    show("recipe, Matroska", mkv, " (goal 0.90)");
    printf("  %-28s %s frames/s%38s%s frames/CPU s  (%zu runs)\n", "ffmpeg -threads 1 -f null",
           RateSpread(ffmpegWall, frames).c_str(), "", RateSpread(ffmpegCpu, frames).c_str(), ffmpeg.size());
    if (*std::min_element(peer.wall.begin(), peer.wall.end()) > 0)
        show("the same on i386 libraries", peer, "");
    else
        printf("  the same on i386 libraries did not run\n");
    return true;
}

// The media made for the run (about half a gigabyte) goes with it.
void RemoveMedia() {
    for (const char* name : {"play.ts", "play.mkv", "src.yuy2"})
        remove(wp::test::DrivePath(name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool quick = false, filesOnly = false, liveOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick"))
            quick = true;
        else if (!strcmp(argv[i], "--files"))
            filesOnly = true;
        else if (!strcmp(argv[i], "--live"))
            liveOnly = true;
        else
            rounds = atoi(argv[i]) > 0 ? atoi(argv[i]) : 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows through a pipe
    const int duration_s = quick ? 1 : 10;
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", "/tmp/playback_bench_machine", 1);
    // The card is described before the process's first device enumeration.
    if (!SetUpCard())
        return 1;
    CoInitialize(nullptr);
    for (const char* module :
         {"quartz.dll", "Plexon.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax", "TsSource.ax", "Tolvar.dll",
          "Pellin.dll", "Calyx.dll", "ksproxy.ax", "Ambrel.dll", "SpdifAudio.ax"})
        if (wp::test::RegisterModule(module) != S_OK) {
            fprintf(stderr, "cannot register %s from %s\n", module, getenv("WP_MODULE_DIR"));
            return 1;
        }
    const int frames = 60 * duration_s;
    const int rawFrames = quick ? 10 : 120;
    printf("playback bench: %d rounds, 1920x1080 at 60 frames/s, %d frames\n", rounds, frames);
    std::string out;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -t " +
                             std::to_string(duration_s) +
                             " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 12M -an play.ts && "
                             "ffmpeg -v error -y -i play.ts -c copy play.mkv && "
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -frames:v " +
                             std::to_string(rawFrames) + " -pix_fmt yuyv422 -f rawvideo src.yuy2";
    if (wp::test::RunInDrive(make, &out) != 0) {
        fprintf(stderr, "encoding failed: %s\n", out.c_str());
        RemoveMedia();
        return 1;
    }
    HWND window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1920, 1080, nullptr,
                                  nullptr, nullptr, nullptr);
    int status = 0;

    if (!liveOnly && !FileRows(window, rounds, frames))
        status = 1;
    if (filesOnly) {
        DestroyWindow(window);
        RemoveMedia();
        return status;
    }
    printf("(b) the card's HDMI input at 1080p60 into the window, on the graph clock\n");
    const double raw =
        FfmpegOnce("-f rawvideo -pix_fmt yuyv422 -s 1920x1080 -i '" + wp::test::DrivePath("src.yuy2") + "'").wall_s;
    {
        CLivePath path(window);
        if (!path.Ready() || !path.Run()) {
            printf("  the card graph did not build, or drew no frames\n");
            status = 1;
        } else {
            printf("  capture pin %s, renderer input %s\n", path.Yuy2() ? "YUY2" : "not YUY2",
                   path.RendererTakesYuy2() ? "YUY2 (the renderer converts)" : "not YUY2");
            const std::vector<double> ladder =
                quick ? std::vector<double>{0.5, 1}
                      : std::vector<double>{0.25, 0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
            double best = 0;
            for (double factor : ladder) {
                const Step s = Measure(path, factor, quick ? 1000 : 2000);
                printf("  speed %5.2f: %7.1f frames/s drawn (clock at %.2f), dropped %ld by the renderer, %ld by the "
                       "capture pin, %.2f CPU ms/frame, busiest thread %.0f%%%s\n",
                       s.factor, s.fps, s.pace, s.late, s.lost, s.cpuPerFrame_ms, 100 * s.busiest,
                       s.held ? "" : "  (not held)");
                if (!s.held)
                    break;
                best = s.fps;
            }
            WpClockSetSpeed(1);
            printf("  highest rate held            %7.1f frames/s\n", best);
            if (raw > 0) {
                printf("  ffmpeg rawvideo yuyv422      %7.1f frames/s\n", rawFrames / raw);
                printf("  ratio %.2f (goal 2.00)\n", best / (rawFrames / raw));
            } else {
                printf("  ffmpeg did not run\n");
                status = 1;
            }
        }
    }
    DestroyWindow(window);
    RemoveMedia();
    return status;
}
