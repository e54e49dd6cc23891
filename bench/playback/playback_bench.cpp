// Playback throughput of the file recipe: a 1080p60 H.264 Matroska file (made at bench time by
// ffmpeg with libx264) built by CTvModule::BuildGraph in mode 4 (the suite's splitter, "LAV Video
// Decoder", the VMR-9 drawing into a window), the graph clock removed, timed from Run to
// EC_COMPLETE; beside `ffmpeg -threads 1 -filter_threads 1 -i F -vf format=bgra -f null -`.
// Each figure is the median of the rounds (the machine is shared). The goal is 0.9 of ffmpeg.
//
// Usage: playback_bench [rounds] [--quick]    (--quick: 2 s instead of 10 s of video)
//        BENCH_RENDERER=0|1|2 picks the VMR-7, VMR-9 (the default) or EVR.
#include <bench_support.h>
#include <graph_testing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <evcode.h>

#include <string>
#include <vector>

#include "GraphManager.h"
#include "TvModule.h"

namespace {

using wp::bench::Clock;
using wp::bench::Median;
using wp::bench::Seconds;

class CBenchModule : public CTvModule {
public:
    CBenchModule() : CTvModule(m_Error) {}
    CGraphManager* Graph() { return m_Graph; }
    CapCaptureConfig& Config() { return m_Config; }
    void Choose(HWND owner) {
        CapFilterChoice c;
        memset(&c, 0, sizeof(c));
        GetRendererChoiceDefaults(CapChoiceVideoRenderer, &c);
        c.selected = getenv("BENCH_RENDERER") ? DWORD(atoi(getenv("BENCH_RENDERER"))) : 1;
        c.owner = DWORD(ULONG_PTR(owner));
        StoreRendererChoice(CapChoiceVideoRenderer, &c);
        memset(&c, 0, sizeof(c));
        GetRendererChoiceDefaults(CapChoiceAudioRenderer, &c);
        c.selected = kCapNoFilterSelected;
        StoreRendererChoice(CapChoiceAudioRenderer, &c);
        memset(&c, 0, sizeof(c));
        GetFilterChoiceDefaults(2, &c);
        c.selected = 0;
        SetFilterChoice(2, &c);
    }
    DWORD m_Error[2] = {0, 0};
};

// Seconds from Run to EC_COMPLETE of the recipe's graph; negative when it does not complete.
double PlayOnce(HWND window, const char* path) {
    CBenchModule m;
    m.Choose(window);
    m.Config().graphMode = CapGraphPlayback;
    m.Config().fileKind = 0;
    strcpy(m.Config().filePath, path);
    m.BuildGraph(0);
    IGraphBuilder* graph = m.Graph()->Graph();
    IMediaFilter* filter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaFilter, (void**)&filter);
    graph->QueryInterface(IID_IMediaControl, (void**)&control);
    graph->QueryInterface(IID_IMediaEvent, (void**)&events);
    double seconds = -1;
    if (filter && control && events) {
        filter->SetSyncSource(nullptr);
        const auto start = Clock::now();
        long code = 0;
        if (SUCCEEDED(control->Run()) && events->WaitForCompletion(120000, &code) == S_OK && code == EC_COMPLETE)
            seconds = Seconds(start, Clock::now());
        control->Stop();
    }
    for (IUnknown* u : {(IUnknown*)filter, (IUnknown*)control, (IUnknown*)events})
        if (u)
            u->Release();
    m.DestroyGraph();
    return seconds;
}

double FfmpegOnce(const std::string& file) {
    const auto start = Clock::now();
    std::string cmd = "ffmpeg -v error -threads 1 -filter_threads 1 -i '" + file + "' -vf format=bgra -f null -";
    if (system(cmd.c_str()) != 0)
        return -1;
    return Seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int duration_s = 10;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick"))
            duration_s = 2;
        else
            rounds = atoi(argv[i]) > 0 ? atoi(argv[i]) : 1;
    }
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", "/tmp/playback_bench_machine", 1);
    CoInitialize(nullptr);
    for (const char* module : {"quartz.dll", "Plexon.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax"})
        if (wp::test::RegisterModule(module) != S_OK) {
            fprintf(stderr, "cannot register %s from %s\n", module, getenv("WP_MODULE_DIR"));
            return 1;
        }
    const int frames = 60 * duration_s;
    printf("playback bench: %d rounds, 1920x1080 at 60 frames/s, %d frames\n", rounds, frames);
    std::string out;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -t " +
                             std::to_string(duration_s) +
                             " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 12M play.mkv";
    if (wp::test::RunInDrive(make, &out) != 0) {
        fprintf(stderr, "encoding failed: %s\n", out.c_str());
        return 1;
    }
    HWND window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1920, 1080, nullptr,
                                  nullptr, nullptr, nullptr);
    std::vector<double> recipe, ffmpeg;
    for (int r = 0; r < rounds; ++r) {
        recipe.push_back(PlayOnce(window, "C:\\play.mkv"));
        ffmpeg.push_back(FfmpegOnce(wp::test::DrivePath("play.mkv")));
    }
    const double a = Median(recipe), b = Median(ffmpeg);
    if (a <= 0 || b <= 0) {
        printf("a run did not complete (recipe %.2f s, ffmpeg %.2f s)\n", a, b);
        return 1;
    }
    printf("  recipe (Matroska, no clock)  %7.1f frames/s\n", frames / a);
    printf("  ffmpeg -threads 1 -f null    %7.1f frames/s\n", frames / b);
    printf("  ratio %.2f (goal 0.90)\n", b / a);
    DestroyWindow(window);
    return 0;
}
