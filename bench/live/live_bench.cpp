// The live view's CPU at 1080p59.94, in one run:
//   - Quillon.exe on the default machine folder (build/machine, set up by `machine`) and its card
//     (HDMI 1080p59.94, pattern and tone unless settings/card says otherwise), its main window
//     open for the seconds given, headless;
//   - the same with the screen shown in a window of an X desktop of its own (Xvfb, WP_DISPLAY=1),
//     which composes, compares and sends the changed parts about sixty times a second;
//   - the card's capture pin rendered by the capture graph builder into a VMR-9 window, in a
//     process of its own on the same machine folder, with the frames the renderer drew and
//     dropped and its lateness (IQualProp);
//   - ffplay showing the same picture size and rate from a raw YUY2 file through SDL's dummy
//     video driver (one second of testsrc2, looped for as long), with the frames it dropped.
// Figures are CPU seconds per second of the run (all threads). Goal: Quillon at most 1.0x
// ffplay's figure.
//
// Usage: live_bench [seconds]    (60 by default)
//        live_bench --graph seconds   (the graph row alone, on the machine folder of WP_MACHINE)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <streams.h>

#include <bench_support.h>
#include <child_run.h>
#include <xserver.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using wp::bench::Clock;
using wp::bench::Seconds;

using Run = wp::bench::ChildRun;
using wp::bench::RunChild;

// The last "fd=" figure of ffplay's status line: the frames it dropped.
long DroppedFrames(const std::string& log) {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind("fd=");
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + 3, nullptr, 10);
}

// The first filter of the video capture category: the card's.
IBaseFilter* CardFilter() {
    ICreateDevEnum* devEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devEnum))))
        return nullptr;
    IEnumMoniker* monikers = nullptr;
    IBaseFilter* found = nullptr;
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers) {
        IMoniker* moniker = nullptr;
        if (monikers->Next(1, &moniker, nullptr) == S_OK) {
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&found));
            moniker->Release();
        }
        monikers->Release();
    }
    devEnum->Release();
    return found;
}

// The graph row: card -> VMR-9 (windowed) for `seconds`, its messages pumped; the renderer's
// figures go to standard error as one line the parent reads.
int RunGraph(int seconds) {
    ICaptureGraphBuilder2* cgb = nullptr;
    IGraphBuilder* graph = nullptr;
    IBaseFilter* card = CardFilter();
    IBaseFilter* vmr = nullptr;
    if (!card ||
        FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                (void**)&cgb)) ||
        FAILED(cgb->GetFiltergraph(&graph)) ||
        FAILED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&vmr))) {
        fprintf(stderr, "live_bench: no card, graph or renderer\n");
        return 1;
    }
    graph->AddFilter(card, u"Card");
    graph->AddFilter(vmr, u"Video Renderer");
    HRESULT hr = cgb->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card, nullptr, vmr);
    IMediaControl* mc = nullptr;
    IQualProp* q = nullptr;
    if (FAILED(hr) || FAILED(graph->QueryInterface(IID_IMediaControl, (void**)&mc)) ||
        FAILED(vmr->QueryInterface(IID_IQualProp, (void**)&q)) || FAILED(mc->Run())) {
        fprintf(stderr, "live_bench: the card's picture did not go to the renderer (0x%08lx)\n", (unsigned long)hr);
        return 1;
    }
    const DWORD begin = GetTickCount();
    while (GetTickCount() - begin < (DWORD)seconds * 1000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    int drawn = 0, dropped = 0, rate = 0, jitter = 0, late = 0, spread = 0;
    q->get_FramesDrawn(&drawn);
    q->get_FramesDroppedInRenderer(&dropped);
    q->get_AvgFrameRate(&rate);
    q->get_Jitter(&jitter);
    q->get_AvgSyncOffset(&late);
    q->get_DevSyncOffset(&spread);
    mc->Stop();
    fprintf(stderr, "figures drawn=%d dropped=%d rate=%d jitter=%d late=%d spread=%d\n", drawn, dropped, rate, jitter,
            late, spread);
    q->Release();
    mc->Release();
    vmr->Release();
    card->Release();
    graph->Release();
    cgb->Release();
    return 0;
}

// A figure of the graph row's line in its log; -1 when it is not there.
long Figure(const std::string& log, const char* name) {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind("figures ");
    if (at == std::string::npos || (at = text.find(std::string(" ") + name + "=", at)) == std::string::npos)
        return -1;
    return strtol(text.c_str() + at + strlen(name) + 2, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "--graph") == 0)
        return RunGraph(atoi(argv[2]));
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 5 || seconds > 3600) {
        fprintf(stderr, "live_bench: seconds must be 5 to 3600\n");
        return 2;
    }
    char dir_template[] = "/tmp/live-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        perror("live_bench: mkdtemp");
        return 1;
    }
    std::string folder = dir;

    // Quillon: its main window opens at once; the user logs off when the time is up.
    std::string script = folder + "/steps";
    std::ofstream(script) << "0 await OrlaCap [ Vantor T4 ]\n" << seconds << " end\n";
    struct stat st;
    if (stat(WP_DEFAULT_MACHINE, &st) != 0) {
        fprintf(stderr, "live_bench: no machine folder %s (build the `machine` target)\n", WP_DEFAULT_MACHINE);
        return 1;
    }
    Run ours = RunChild({WP_QUILLON},
                        {std::string("WP_MACHINE=") + WP_DEFAULT_MACHINE,
                         std::string("WP_MODULE_DIR=") + WP_BENCH_MODULE_DIR, "WP_SCRIPT=" + script},
                        folder + "/quillon.log");

    const std::string graph_log = folder + "/graph.log";
    Run graph =
        RunChild({argv[0], "--graph", std::to_string(seconds)},
                 {std::string("WP_MACHINE=") + WP_DEFAULT_MACHINE, std::string("WP_MODULE_DIR=") + WP_BENCH_MODULE_DIR},
                 graph_log);

    Run shown;
    std::string display = wp::test::StartXServer();
    if (!display.empty())
        shown = RunChild({WP_QUILLON},
                         {std::string("WP_MACHINE=") + WP_DEFAULT_MACHINE,
                          std::string("WP_MODULE_DIR=") + WP_BENCH_MODULE_DIR, "WP_SCRIPT=" + script, "WP_DISPLAY=1",
                          "DISPLAY=" + display, "SDL_VIDEODRIVER=x11"},
                         folder + "/shown.log");

    // ffplay over one second of 1080p60 YUY2, looped.
    std::string source = folder + "/src.yuy2";
    Run made = RunChild({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-frames:v",
                         "60", "-pix_fmt", "yuyv422", "-f", "rawvideo", "-y", source},
                        {}, folder + "/ffmpeg.log");
    Run peer;
    long dropped = -1;
    if (made.ok) {
        peer = RunChild({"ffplay", "-autoexit", "-loop", std::to_string(seconds), "-f", "rawvideo", "-pixel_format",
                         "yuyv422", "-video_size", "1920x1080", "-framerate", "60", source},
                        {"SDL_VIDEODRIVER=dummy"}, folder + "/ffplay.log");
        dropped = DroppedFrames(folder + "/ffplay.log");
    }

    printf("live view 1920x1080 at 59.94/60 fps, %d s\n", seconds);
    if (ours.ok)
        printf("  Quillon live view   %6.3f CPU s/s  (%.1f s)\n", ours.cpu_s / ours.wall_s, ours.wall_s);
    else
        printf("  Quillon live view   did not run to its end (see %s/quillon.log)\n", folder.c_str());
    if (shown.ok)
        printf("  ... on a desktop    %6.3f CPU s/s  (%.1f s)\n", shown.cpu_s / shown.wall_s, shown.wall_s);
    else
        printf("  ... on a desktop    did not run (Xvfb is in tools/setup.sh; see %s/shown.log)\n", folder.c_str());
    if (graph.ok)
        printf("  card -> VMR-9       %6.3f CPU s/s  (%.1f s), %ld frames drawn, %ld dropped, %.2f fps,\n"
               "                      jitter %ld ms, %ld ms late (spread %ld ms)\n",
               graph.cpu_s / graph.wall_s, graph.wall_s, Figure(graph_log, "drawn"), Figure(graph_log, "dropped"),
               Figure(graph_log, "rate") / 100.0, Figure(graph_log, "jitter"), Figure(graph_log, "late"),
               Figure(graph_log, "spread"));
    else
        printf("  card -> VMR-9       did not run (see %s)\n", graph_log.c_str());
    if (peer.ok)
        printf("  ffplay (dummy)      %6.3f CPU s/s  (%.1f s), %ld frames dropped\n", peer.cpu_s / peer.wall_s,
               peer.wall_s, dropped);
    else
        printf("  ffplay (dummy)      did not run (ffmpeg and ffplay are in tools/setup.sh)\n");
    if (ours.ok && peer.ok)
        printf("  Quillon / ffplay    %6.2fx  (goal: at most 1.0x)\n",
               (ours.cpu_s / ours.wall_s) / (peer.cpu_s / peer.wall_s));
    unlink(source.c_str());
    if (!ours.ok || !peer.ok || !shown.ok || !graph.ok)
        return 1;
    for (const char* name : {"steps", "quillon.log", "shown.log", "graph.log", "ffmpeg.log", "ffplay.log"})
        unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
    return 0;
}
