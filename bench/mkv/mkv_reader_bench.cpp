// Reading throughput and seek latency of the Matroska reader on a 10-minute file made at bench
// time (1080p H.264 at 18 Mbit/s, AC-3 and SRT; encoded by ffmpeg, remuxed by mkvmerge), read
// into null sinks the way the splitter's worker reads: every block of the selected tracks is
// copied into a sample and handed over. Then "Orla Deft Splitter" (Plexon.dll) plays the file in a
// filter graph of quartz.dll into one null renderer per output pin, without a clock, and seeks
// through the graph (SetPositions to the first video sample at its renderer). In the same run `ffmpeg -c copy -f null`
// reads the same file and `cat` copies it, and libavformat in process seeks to the same targets (av_seek_frame
// backward, then the first video packet), so the figures compare on one machine and one disk state.
//
// Usage: mkv_reader_bench [minutes (10)] [folder (/tmp)] [rounds (5)]    (the file is kept there and reused)
//
// Last measured (5 interleaved rounds, medians, RelWithDebInfo, "Intel(R) Xeon(R) Processor" 15-core
// KVM shared with builds at load 8-9; ffmpeg 5.1.9 amd64; the 1292 MB file, 37,050 samples):
//   reader into null sinks      0.138 s (9.3 GB/s), 2.04x ffmpeg
//   splitter graph, null sinks  0.166 s (7.8 GB/s, 224,000 samples/s), 1.71x ffmpeg
//   ffmpeg -map 0 -c copy       0.283 s;  cat 0.120 s
//   seek to the first video sample: median 0.74 ms (through the graph 0.78 ms); libavformat
//   av_seek_frame + first packet 0.024 ms
// Most of the worker's time is the kernel's copy of every byte from the page cache into the
// samples; the graph adds the hand-over to the pins' delivery threads.
#define _FILE_OFFSET_BITS 64
#include <bench_support.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <streams.h>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <null_renderer.h>
#include <mkv_test_sample.h>

#include "mkv_reader.h"

#ifdef WP_BENCH_AVFORMAT
extern "C" {
#include <libavformat/avformat.h>
}
#endif

using wp::test::NullRenderer;

using wp::bench::Median;
using wp::bench::Seconds;

namespace {

typedef std::chrono::steady_clock Clock;

double TimeCommand(const std::string& cmd) {
    Clock::time_point t0 = Clock::now();
    int rc = system((cmd + " >/dev/null 2>&1").c_str());
    double s = Seconds(t0, Clock::now());
    if (rc != 0) {
        fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
        return -1;
    }
    return s;
}

// One reusable sample of 8 MB: the sink takes the bytes and gives it back.
struct NullSink {
    TestSample sample{8u << 20};
    unsigned long long bytes = 0, samples = 0;
    bool sawVideo = false;
    static HRESULT Get(void* ctx, int, IMediaSample** s, ULONG) {
        NullSink* n = (NullSink*)ctx;
        n->sample.AddRef();
        *s = &n->sample;
        return S_OK;
    }
    static HRESULT Deliver(void* ctx, int kind, IMediaSample* s) {
        NullSink* n = (NullSink*)ctx;
        n->bytes += (unsigned long long)s->GetActualDataLength();
        ++n->samples;
        n->sawVideo |= kind == 1;
        s->Release();
        return S_OK;
    }
};

// The splitter graph's figures: the whole file from Run to EC_COMPLETE, then the seeks of
// `targets` in the paused graph. False when the graph could not be built or did not complete.
bool RunSplitterGraph(const std::string& winName, const std::vector<LONGLONG>& targets, double* seconds,
                      unsigned long long* bytes, unsigned long long* samples, std::vector<double>* seekMs) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* splitter = nullptr;
    IFileSourceFilter* source = nullptr;
    std::vector<NullRenderer*> sinks;
    NullRenderer* video = nullptr;
    bool ok =
        SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph)) &&
        SUCCEEDED(
            CoCreateInstance(CLSID_DeftSplitter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&splitter)) &&
        graph->AddFilter(splitter, u"Orla Deft Splitter") == S_OK &&
        splitter->QueryInterface(IID_IFileSourceFilter, (void**)&source) == S_OK;
    std::u16string wide(winName.begin(), winName.end());
    ok = ok && source->Load((LPCOLESTR)wide.c_str(), nullptr) == S_OK;
    for (int i = 0; ok; ++i) {
        IPin* out = wp::test::PinOf(splitter, PINDIR_OUTPUT, i);
        if (!out)
            break;
        NullRenderer* r = new NullRenderer();
        r->AddRef();
        sinks.push_back(r);
        std::u16string n = u"Null " + std::u16string(1, (char16_t)('0' + i));
        IPin* in = nullptr;
        ok = graph->AddFilter(r, (LPCWSTR)n.c_str()) == S_OK && (in = wp::test::PinOf(r, PINDIR_INPUT)) != nullptr;
        if (ok && graph->ConnectDirect(out, in, NULL) == S_OK && i == 0)
            video = r;
        if (in)
            in->Release();
        out->Release();
    }
    IMediaFilter* mf = nullptr;
    IMediaControl* mc = nullptr;
    IMediaEvent* ev = nullptr;
    IMediaSeeking* ms = nullptr;
    ok = ok && video && graph->QueryInterface(IID_IMediaFilter, (void**)&mf) == S_OK &&
         mf->SetSyncSource(NULL) == S_OK && graph->QueryInterface(IID_IMediaControl, (void**)&mc) == S_OK &&
         graph->QueryInterface(IID_IMediaEvent, (void**)&ev) == S_OK &&
         graph->QueryInterface(IID_IMediaSeeking, (void**)&ms) == S_OK;
    long code = 0;
    if (ok) {
        Clock::time_point t0 = Clock::now();
        ok = SUCCEEDED(mc->Run()) && ev->WaitForCompletion(600000, &code) == S_OK && code == EC_COMPLETE;
        *seconds = Seconds(t0, Clock::now());
        *bytes = *samples = 0;
        for (NullRenderer* r : sinks) {
            *bytes += r->bytes;
            *samples += r->samples;
        }
    }
    if (ok && SUCCEEDED(mc->Pause())) {
        for (LONGLONG t : targets) {
            ResetEvent(video->FirstAfterFlush());
            LONGLONG cur = t * 10000;
            Clock::time_point a = Clock::now();
            if (FAILED(ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)) ||
                WaitForSingleObject(video->FirstAfterFlush(), 10000) != WAIT_OBJECT_0)
                break;
            seekMs->push_back(Seconds(a, Clock::now()) * 1000);
        }
    }
    if (mc)
        mc->Stop();
    for (IUnknown* u : {(IUnknown*)mf, (IUnknown*)mc, (IUnknown*)ev, (IUnknown*)ms, (IUnknown*)source})
        if (u)
            u->Release();
    if (graph)
        graph->Release();
    for (NullRenderer* r : sinks)
        r->Release();
    if (splitter)
        splitter->Release();
    return ok;
}

// The 1, 5 and 15-minute load averages, as the machine reports them.
std::string LoadAverage() {
    char text[64] = "?";
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (!fgets(text, sizeof(text), f))
            text[0] = 0;
        fclose(f);
    }
    std::string s(text);
    size_t cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return cut == std::string::npos ? s : s.substr(0, cut);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (double)(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 && atoi(argv[3]) > 0 ? atoi(argv[3]) : 5;
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", dir.c_str(), 1);
    const std::string drive = std::string(getenv("WP_MACHINE")) + "/drive_c";
    char name[64];
    snprintf(name, sizeof(name), "bench_reader_%gmin.mkv", minutes);
    const std::string path = drive + "/" + name;
    system(("mkdir -p \"" + drive + "\"").c_str());
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fclose(f);
    } else {
        std::string srt = drive + "/bench_reader.srt";
        FILE* s = fopen(srt.c_str(), "w");
        for (int i = 0; s && i < (int)(minutes * 30); ++i)
            fprintf(s, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\nline %d\n\n", i + 1, i * 2 / 60, i * 2 % 60,
                    i * 2 / 60, i * 2 % 60, i);
        if (s)
            fclose(s);
        char t[32];
        snprintf(t, sizeof(t), "%g", minutes * 60);
        std::string tmp = drive + "/bench_reader_tmp.mkv";
        printf("making %s ...\n", path.c_str());
        if (TimeCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
                        "sine=frequency=440:sample_rate=48000 -i \"" +
                        srt + "\" -t " + t +
                        " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -b:v 18M -minrate 18M -maxrate 18M "
                        "-bufsize 18M -g 30 -c:a ac3 -c:s srt \"" +
                        tmp + "\"") < 0 ||
            TimeCommand("mkvmerge -q -o \"" + path + "\" \"" + tmp + "\"") < 0)
            return 1;
        remove(tmp.c_str());
    }
    std::string winName = std::string("C:\\") + name;

    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("Plexon.dll") != S_OK) {
        fprintf(stderr, "cannot register quartz.dll and Plexon.dll from %s\n", getenv("WP_MODULE_DIR"));
        return 1;
    }
    // Rounds interleave the reader, the graph and the peers, so the machine's load moves them alike.
    CMkvReader reader;
    NullSink sink;
    reader.SetBufferCallback(NullSink::Get, &sink);
    reader.SetDeliverCallback(NullSink::Deliver, &sink);
    std::vector<double> readSecs, graphSecs, ffSecs, catSecs;
    unsigned long long graphBytes = 0, graphSamples = 0;
    for (int r = 0; r < rounds; ++r) {
        sink.bytes = sink.samples = 0;
        Clock::time_point t0 = Clock::now();
        if (!reader.Open(winName.c_str(), nullptr)) {
            fprintf(stderr, "the reader refused %s\n", path.c_str());
            return 1;
        }
        while (reader.ReadNext()) {
        }
        readSecs.push_back(Seconds(t0, Clock::now()));
        double g = 0;
        std::vector<double> none;
        if (!RunSplitterGraph(winName, {}, &g, &graphBytes, &graphSamples, &none)) {
            fprintf(stderr, "the splitter graph did not play %s to EC_COMPLETE\n", path.c_str());
            return 1;
        }
        if (graphBytes != sink.bytes || graphSamples != sink.samples) {
            fprintf(stderr, "the graph delivered %llu samples of %llu bytes, the reader %llu of %llu\n", graphSamples,
                    graphBytes, sink.samples, sink.bytes);
            return 1;
        }
        graphSecs.push_back(g);
        ffSecs.push_back(TimeCommand("ffmpeg -v error -i \"" + path + "\" -map 0 -c copy -f null -"));
        catSecs.push_back(TimeCommand("cat \"" + path + "\" > /dev/null"));
        if (ffSecs.back() < 0 || catSecs.back() < 0)
            return 1;
    }
    const double mb = (double)sink.bytes / 1e6;
    auto row = [&](const char* what, const std::vector<double>& v, double samples) {
        double m = Median(v);
        printf("%-28s %7.3f (%.3f..%.3f) %8.0f", what, m, *std::min_element(v.begin(), v.end()),
               *std::max_element(v.begin(), v.end()), mb / m);
        if (samples > 0)
            printf(" %12.0f", samples / m);
        printf("\n");
    };
    printf("%d rounds, medians (range); load %s\n", rounds, LoadAverage().c_str());
    printf("%-28s %22s %8s %12s\n", "", "seconds", "MB/s", "samples/s");
    row("reader into null sinks", readSecs, (double)sink.samples);
    row("splitter graph, null sinks", graphSecs, (double)graphSamples);
    row("ffmpeg -c copy -f null", ffSecs, 0);
    row("cat", catSecs, 0);
    printf("reader vs ffmpeg: %.2fx; splitter graph vs ffmpeg: %.2fx (goal 1.5x); graph vs reader alone: %.2fx\n",
           Median(ffSecs) / Median(readSecs), Median(ffSecs) / Median(graphSecs), Median(readSecs) / Median(graphSecs));
    printf("%llu samples, %.0f MB\n", sink.samples, mb);

    // Seek latency: the splitter's seek (key frame nearest the target within 3.5 s, then the
    // resume point) and the time to the first video sample.
    const LONGLONG durationMs = (LONGLONG)reader.Table().durationMs;
    std::mt19937 rng(7);
    std::vector<LONGLONG> targets;
    for (int i = 0; i < 200; ++i)
        targets.push_back((LONGLONG)(rng() % (unsigned)(durationMs > 1 ? durationMs - 1 : 1)));
    std::vector<double> ours;
    for (LONGLONG ms : targets) {
        Clock::time_point a = Clock::now();
        LONGLONG low = ms - 3500 < 0 ? 0 : ms - 3500, high = ms + 3500 > durationMs ? durationMs : ms + 3500;
        LONGLONG key = low ? reader.FindKeyFrame(low, high, 2) : -1;
        reader.SeekTo(key >= 0 ? key : ms);
        sink.sawVideo = false;
        while (!sink.sawVideo && reader.ReadNext()) {
        }
        ours.push_back(Seconds(a, Clock::now()) * 1000);
    }
    printf("seek to the first video sample, 200 targets: median %.3f ms, p90 %.3f ms (goal: median under 10 ms)\n",
           Percentile(ours, 0.5), Percentile(ours, 0.9));

    double graphSec = 0;
    std::vector<double> graphSeeks;
    if (RunSplitterGraph(winName, targets, &graphSec, &graphBytes, &graphSamples, &graphSeeks)) {
        printf("graph seek (SetPositions to the first video sample at its renderer), %zu of %zu targets: median %.3f "
               "ms, p90 %.3f ms\n",
               graphSeeks.size(), targets.size(), Percentile(graphSeeks, 0.5), Percentile(graphSeeks, 0.9));
    } else {
        fprintf(stderr, "the splitter graph did not play %s to EC_COMPLETE\n", path.c_str());
    }
    CoUninitialize();
#ifdef WP_BENCH_AVFORMAT
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0 &&
        avformat_find_stream_info(fmt, nullptr) >= 0) {
        int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* pkt = av_packet_alloc();
        std::vector<double> theirs;
        for (LONGLONG ms : targets) {
            Clock::time_point a = Clock::now();
            av_seek_frame(fmt, -1, ms * 1000, AVSEEK_FLAG_BACKWARD);
            while (av_read_frame(fmt, pkt) >= 0) {
                bool done = pkt->stream_index == video;
                av_packet_unref(pkt);
                if (done)
                    break;
            }
            theirs.push_back(Seconds(a, Clock::now()) * 1000);
        }
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
        double m = Percentile(theirs, 0.5);
        printf("libavformat av_seek_frame + first packet: median %.3f ms, p90 %.3f ms; ratio of medians %.1f\n", m,
               Percentile(theirs, 0.9), m > 0 ? Percentile(ours, 0.5) / m : 0.0);
    }
#endif
    return 0;
}
