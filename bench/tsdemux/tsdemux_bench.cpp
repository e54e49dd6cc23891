// Transport-stream demultiplexing as the digital-TV graph runs it, beside ffmpeg in one run:
//   tsdemux_bench [minutes (10)] [folder (/tmp)] [rounds (3)]
//
// 1. The section CRC on 188, 1024 and 4096-byte buffers against libavutil's av_crc with the
//    MSB-first IEEE table (the one its transport-stream muxer uses), same results checked.
// 2. A three-program stream made by ffmpeg at bench time (kept in the folder for later runs):
//    pushed from a file-push source in 64 KB and 1 MB chunks through "Orla Deft Demuxer" with
//    program 1 selected into null renderers and "Psi (Out)" into "Orla Deft PSI", from Run to
//    EC_COMPLETE; beside `ffmpeg -i big.ts -map 0:p:1 -c copy -f null -`, `-map 0` and `cat`.
//    The video and audio bytes delivered must equal ffmpeg's elementary streams of program 1.
//    Every figure reads the file from the page cache (it is read once before the rounds).
//
// Last measured (5 rounds, medians, RelWithDebInfo, "Intel(R) Xeon(R) Processor" 15-core KVM shared
// with builds at load 8-9; ffmpeg 5.1.9, amd64; a 1463 MB stream of 10 minutes):
//   section CRC GB/s            188 B: 6.95 ours, 1.70 av_crc (4.1x); 1024 B: 25.2 / 1.41 (17.8x);
//                               4096 B: 28.8 / 1.38 (20.8x)
//   demuxer graph, 64 KB pushes 0.34 s wall (4.3 GB/s), 0.41 s CPU of all its threads
//   demuxer graph, 1 MB pushes  0.31 s wall (4.7 GB/s), 0.41 s CPU
//   ffmpeg -map 0:p:1 -c copy   0.73 s (2.0 GB/s): 2.17x (64 KB) and 2.34x (1 MB) ours in wall
//                               time, 1.8x in CPU
//   ffmpeg -map 0 -c copy       1.17 s;  cat 0.15 s
// The graph's time is the push thread's: the source's read of the file (as much as `cat`),
// packet parsing, program 1's video gathered straight into its samples (its audio copied once
// more) and handed to the delivery threads in batches, which deliver and render in parallel.
#include <bench_support.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <streams.h>

#include <OrlaFilters.h>
#include <file_push_source.h>
#include <graph_testing.h>
#include <mpeg_header_parser.h>
#include <null_renderer.h>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

using wp::test::FilePushSource;
using wp::test::NullRenderer;

using wp::bench::Median;
using wp::bench::Seconds;

namespace {

typedef std::chrono::steady_clock Clock;

// CPU seconds (user and system) of this process, and of its waited-for children.
double ProcessCpu() {
    timespec t = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
double ChildrenCpu() {
    rusage u = {};
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double g_lastCpu = 0;  // the CPU seconds of the last TimeCommand or graph run

// Runs a shell command; its seconds, or -1 when it failed.
double TimeCommand(const std::string& cmd, std::string* out = nullptr) {
    Clock::time_point t0 = Clock::now();
    double cpu0 = ChildrenCpu();
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    int rc = pclose(p);
    double s = Seconds(t0, Clock::now());
    g_lastCpu = ChildrenCpu() - cpu0;
    if (rc != 0) {
        fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
        return -1;
    }
    return s;
}

// ---- section CRC -----------------------------------------------------------------------------

void CrcRows(int rounds) {
    std::vector<BYTE> data(1 << 20);
    std::mt19937 rng(7);
    for (BYTE& b : data)
        b = (BYTE)rng();
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    const double total = 512.0 * (1 << 20);
    printf("section CRC, %d rounds of 512 MB from a 1 MB buffer (GB/s, median and range)\n", rounds);
    printf("  %-8s %-22s %-22s %s\n", "buffer", "ours", "av_crc", "ours / av_crc");
    for (size_t size : {188u, 1024u, 4096u}) {
        std::vector<double> ours, theirs;
        size_t per = data.size() / size;
        for (int r = 0; r < rounds; ++r) {
            for (int side = 0; side < 2; ++side) {
                DWORD sum = 0;
                Clock::time_point t0 = Clock::now();
                for (double done = 0; done < total; done += (double)(per * size))
                    for (size_t i = 0; i < per; ++i) {
                        const BYTE* p = data.data() + i * size;
                        sum += side == 0 ? Crc32MpegValue(p, (ULONG)size)
                                         : av_bswap32(av_crc(table, 0xFFFFFFFFu, p, size));
                    }
                double gbs = total / Seconds(t0, Clock::now()) / 1e9;
                (side == 0 ? ours : theirs).push_back(gbs);
                static DWORD sums[2];
                sums[side] = sum;
                if (side == 1 && sums[0] != sums[1]) {
                    fprintf(stderr, "CRC results differ at %zu-byte buffers\n", size);
                    exit(1);
                }
            }
        }
        auto range = [](const std::vector<double>& v) {
            char t[64];
            snprintf(t, sizeof t, "%.2f (%.2f..%.2f)", Median(v), *std::min_element(v.begin(), v.end()),
                     *std::max_element(v.begin(), v.end()));
            return std::string(t);
        };
        printf("  %-8zu %-22s %-22s %.2fx\n", size, range(ours).c_str(), range(theirs).c_str(),
               Median(ours) / Median(theirs));
    }
}

// ---- the demultiplexer in a graph ------------------------------------------------------------

struct GraphRun {
    double seconds = 0, cpu = 0;
    unsigned long long video = 0, audio = 0, sent = 0;
};

IPin* PinNamed(IBaseFilter* f, const char16_t* name) {
    IPin* p = nullptr;
    return f->FindPin((LPCWSTR)name, &p) == S_OK ? p : nullptr;
}

bool RunDemuxGraph(const std::string& path, ULONG chunk, GraphRun* run) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *demux = nullptr, *psi = nullptr;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    mt.SetFormatType(&FORMAT_None);
    FilePushSource* source = new FilePushSource(path, mt, {chunk});
    source->AddRef();
    NullRenderer* sinks[2] = {new NullRenderer(), new NullRenderer()};
    for (NullRenderer* s : sinks)
        s->AddRef();
    ITsDemuxControl* control = nullptr;
    bool ok =
        SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph)) &&
        SUCCEEDED(CoCreateInstance(CLSID_TsDemuxFilter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux)) &&
        SUCCEEDED(CoCreateInstance(CLSID_PsiFilter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&psi)) &&
        graph->AddFilter(source, u"Source") == S_OK && graph->AddFilter(demux, u"Deft Demuxer") == S_OK &&
        graph->AddFilter(psi, u"PSI Filter") == S_OK && graph->AddFilter(sinks[0], u"Null video") == S_OK &&
        graph->AddFilter(sinks[1], u"Null audio") == S_OK &&
        demux->QueryInterface(IID_ITsDemuxControl, (void**)&control) == S_OK;
    auto connect = [&](IBaseFilter* from, const char16_t* out, IBaseFilter* to, int in) {
        IPin* o = out ? PinNamed(from, out) : wp::test::PinOf(from, PINDIR_OUTPUT);
        IPin* i = wp::test::PinOf(to, PINDIR_INPUT, in);
        bool done = o && i && graph->ConnectDirect(o, i, NULL) == S_OK;
        if (o)
            o->Release();
        if (i)
            i->Release();
        if (!done)
            fprintf(stderr, "could not connect %s\n", out ? "a demuxer output" : "the source");
        return done;
    };
    ok = ok && connect(source, nullptr, demux, 0);
    if (ok) {
        control->SetLiveMode(FALSE);
        control->SetPcrPid(0x100);
        control->SetVideoPid(0x100, 27);   // H.264
        control->SetAudioPid(0x101, 129);  // AC-3
    }
    ok = ok && connect(demux, u"Video (Out)", sinks[0], 0) && connect(demux, u"Audio (Out)", sinks[1], 0) &&
         connect(demux, u"Psi (Out)", psi, 0);
    IMediaFilter* mf = nullptr;
    IMediaControl* mc = nullptr;
    ok = ok && graph->QueryInterface(IID_IMediaFilter, (void**)&mf) == S_OK && mf->SetSyncSource(NULL) == S_OK &&
         graph->QueryInterface(IID_IMediaControl, (void**)&mc) == S_OK;
    if (ok) {
        // The run ends when both null renderers have reported their EC_COMPLETE; the PSI filter
        // takes sections to the end beside them.
        Clock::time_point t0 = Clock::now();
        double cpu0 = ProcessCpu();
        long code = wp::test::RunUntilRenderersComplete(graph, {sinks[0], sinks[1]}, 600000);
        run->seconds = Seconds(t0, Clock::now());
        run->cpu = ProcessCpu() - cpu0;
        ok = code == EC_COMPLETE;
        if (!ok)
            fprintf(stderr, "the graph ended with event %ld\n", code);
        run->video = sinks[0]->bytes;
        run->audio = sinks[1]->bytes;
        run->sent = source->Sent();
    }
    if (mc)
        mc->Stop();
    for (IUnknown* u : {(IUnknown*)mf, (IUnknown*)mc, (IUnknown*)control})
        if (u)
            u->Release();
    if (graph)
        graph->Release();
    for (IBaseFilter* f : {demux, psi})
        if (f)
            f->Release();
    source->Release();
    for (NullRenderer* s : sinks)
        s->Release();
    return ok;
}

unsigned long long CommandBytes(const std::string& cmd) {
    std::string out;
    if (TimeCommand(cmd + " | wc -c", &out) < 0)
        return 0;
    return strtoull(out.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", dir.c_str(), 1);
    CrcRows(rounds < 3 ? 3 : rounds + 2);

    char name[64];
    snprintf(name, sizeof(name), "%s/bench_ts_%gmin.ts", dir.c_str(), minutes);
    const std::string path = name;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fclose(f);
    } else {
        char t[32];
        snprintf(t, sizeof(t), "%g", minutes * 60);
        printf("making %s ...\n", path.c_str());
        std::string cmd =
            "ffmpeg -v error -y "
            "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
            "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=frequency=660:sample_rate=48000 "
            "-f lavfi -i testsrc2=size=1280x720:rate=60 -f lavfi -i sine=frequency=880:sample_rate=48000 -t " +
            std::string(t) +
            " -map 0:v -map 1:a -map 2:v -map 3:a -map 4:v -map 5:a "
            "-c:v:0 libx264 -preset ultrafast -g 25 -b:v:0 12M -maxrate:v:0 12M -bufsize:v:0 12M -c:a:0 ac3 "
            "-c:v:1 mpeg2video -b:v:1 4M -maxrate:v:1 4M -bufsize:v:1 2M -c:a:1 mp2 "
            "-c:v:2 libx264 -preset ultrafast -g 60 -b:v:2 4M -maxrate:v:2 4M -bufsize:v:2 4M -c:a:2 aac "
            "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -program program_num=3:st=4:st=5 "
            "-f mpegts '" +
            path + ".part' && mv '" + path + ".part' '" + path + "'";
        if (TimeCommand(cmd) < 0)
            return 1;
    }
    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("Tolvar.dll") != S_OK || wp::test::RegisterModule("Pellin.dll") != S_OK) {
        fprintf(stderr, "the modules could not be registered\n");
        return 1;
    }
    const double cat = TimeCommand("cat '" + path + "' > /dev/null");
    const unsigned long long fileBytes = CommandBytes("cat '" + path + "'");
    const unsigned long long wantVideo =
        CommandBytes("ffmpeg -v error -i '" + path + "' -map 0:p:1:v -c copy -f h264 -");
    const unsigned long long wantAudio =
        CommandBytes("ffmpeg -v error -i '" + path + "' -map 0:p:1:a -c copy -f ac3 -");
    if (cat < 0 || !fileBytes || !wantVideo || !wantAudio)
        return 1;
    printf("\n%s: %.0f MB, program 1: video %.1f MB, audio %.1f MB\n", path.c_str(), fileBytes / 1e6, wantVideo / 1e6,
           wantAudio / 1e6);

    const ULONG chunks[] = {65536, 1u << 20};
    struct Row {
        const char* what;
        std::vector<double> wall, cpu;
    };
    Row rows[] = {{"demuxer graph, program 1, 64 KB pushes"},
                  {"demuxer graph, program 1, 1 MB pushes"},
                  {"ffmpeg -map 0:p:1 -c copy -f null"},
                  {"ffmpeg -map 0 -c copy -f null"},
                  {"cat"}};
    const std::string peers[] = {"ffmpeg -v error -i '" + path + "' -map 0:p:1 -c copy -f null -",
                                 "ffmpeg -v error -i '" + path + "' -map 0 -c copy -f null -",
                                 "cat '" + path + "' > /dev/null"};
    for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < 2; ++c) {
            GraphRun run;
            if (!RunDemuxGraph(path, chunks[c], &run)) {
                fprintf(stderr, "the demuxer graph did not complete\n");
                return 1;
            }
            if (run.sent != fileBytes || run.video != wantVideo || run.audio != wantAudio) {
                fprintf(stderr, "the graph delivered video %llu / %llu, audio %llu / %llu bytes of %llu / %llu sent\n",
                        run.video, wantVideo, run.audio, wantAudio, run.sent, fileBytes);
                return 1;
            }
            rows[c].wall.push_back(run.seconds);
            rows[c].cpu.push_back(run.cpu);
        }
        for (int k = 0; k < 3; ++k) {
            double t = TimeCommand(peers[k]);
            if (t < 0)
                return 1;
            rows[2 + k].wall.push_back(t);
            rows[2 + k].cpu.push_back(g_lastCpu);
        }
    }
    printf("%d rounds, medians (range): wall seconds, input bytes per wall second, CPU seconds (all threads)\n",
           rounds);
    for (const Row& row : rows) {
        double m = Median(row.wall);
        printf("  %-40s %6.2f s (%.2f..%.2f) %6.2f GB/s  cpu %5.2f s (%.2f..%.2f)\n", row.what, m,
               *std::min_element(row.wall.begin(), row.wall.end()), *std::max_element(row.wall.begin(), row.wall.end()),
               fileBytes / m / 1e9, Median(row.cpu), *std::min_element(row.cpu.begin(), row.cpu.end()),
               *std::max_element(row.cpu.begin(), row.cpu.end()));
    }
    printf("ffmpeg one program / ours, wall: %.2fx (64 KB), %.2fx (1 MB); cpu: %.2fx, %.2fx\n",
           Median(rows[2].wall) / Median(rows[0].wall), Median(rows[2].wall) / Median(rows[1].wall),
           Median(rows[2].cpu) / Median(rows[0].cpu), Median(rows[2].cpu) / Median(rows[1].cpu));
    CoUninitialize();
    return 0;
}
