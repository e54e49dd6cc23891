// Decoding throughput of "Orla Deft H265 Decoder" (Corvel.dll) over the platform's HEVC decoder
// transform (hevcdec.dll, libavcodec), on libx265 streams made at bench time: 1080p (250 frames,
// 8 Mbit/s) and 2160p (125 frames, 20 Mbit/s). Each stream is decoded at 1 and 4 decoder threads
//   - through the filter in a filter graph of quartz.dll: a push source of access units -> the
//     decoder -> a null renderer, without a clock, from Run to EC_COMPLETE;
//   - by a libavcodec loop of this same i386 build: push each access unit, take each picture and
//     copy it out as NV12, as the transform does;
//   - by `ffmpeg -threads N -c:v hevc -i F -pix_fmt nv12 -f null -` (Debian's amd64 build).
// The rows run in interleaved rounds (the machine is shared); each figure is the median of the
// rounds with its range. The filter's goal is 0.95 of the same-build loop at each row.
//
// Measured (15 processors shared with other work; filter / loop at 1080p one and four threads,
// 2160p one and four). The transform writes into the output sample, the chroma plane moving up
// over the 8 padding rows at 1080p and nothing moving at 2160p:
//   3 rounds, load 13-17: 0.98, 1.10, 0.99, 0.94 (2160p four: loop 40.7 .. 59.4 fps)
//   5 rounds, load 5-11:  0.98, 0.98, 0.99, 1.01
//   5 rounds, load 3-5:   1.01, 0.99, 0.99, 0.96 (54.1, 159.3, 16.6, 57.3 fps; ffmpeg 1.6-2x)
// With the picture copied out of a buffer of the host's instead (5 rounds, load 2-8): 0.98,
// 0.96, 0.97, 0.95.
//
// Usage: h265dec_bench [rounds] [--quick]    (--quick: 640x360 and 1280x720, 50 frames each)
#include <bench_support.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <dvdmedia.h>
#include <mfapi.h>
#include <sim/mf.h>
#include <streams.h>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <hevc_streams.h>
#include <hevc_unit_source.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

using wp::bench::Median;
using wp::bench::Seconds;

namespace {

typedef std::chrono::steady_clock Clock;

// {8C1D4E27-3A5B-4F60-9D72-1E4B6A8C0F35}
DEFINE_GUID(CLSID_BenchNullRenderer, 0x8C1D4E27, 0x3A5B, 0x4F60, 0x9D, 0x72, 0x1E, 0x4B, 0x6A, 0x8C, 0x0F, 0x35);

class NullRenderer : public CBaseRenderer {
public:
    NullRenderer() : CBaseRenderer(CLSID_BenchNullRenderer, NAME("Null renderer"), NULL, NULL) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++samples;
        return S_OK;
    }
    std::atomic<unsigned> samples{0};
};

// Seconds from Run to EC_COMPLETE of source -> decoder -> null renderer; < 0 on failure.
double FilterGraph(const wp::test::HevcStream& s, int w, int h, int threads, unsigned* frames) {
    IBaseFilter* decoder = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DeftH265Decoder, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&decoder)))
        return -1;
    WpMfSetDecoderThreads(threads);
    auto* source = new wp::test::HevcUnitSource(&s.units, wp::test::HevcType(w, h));
    source->AddRef();
    auto* sink = new NullRenderer();
    sink->AddRef();
    const double seconds = wp::test::TimeChainToEnd(source, decoder, u"" ORLA_NAME_H265_DECODER, sink);
    *frames = sink->samples;
    decoder->Release();
    sink->Release();
    source->Release();
    WpMfSetDecoderThreads(0);
    return seconds;
}

// Seconds of the same decode in a loop of this build: each picture copied out as NV12.
double AvcodecLoop(const wp::test::HevcStream& s, int threads, unsigned* frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    *frames = 0;
    if (!ctx || !frame || !pkt)
        return -1;
    ctx->thread_count = threads;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return -1;
    std::vector<uint8_t> nv12;
    auto take = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int w = frame->width, h = frame->height, rows = (h + 15) & ~15;
            nv12.resize(size_t(w) * rows * 3 / 2);
            for (int y = 0; y < h; ++y)
                memcpy(&nv12[size_t(y) * w], frame->data[0] + y * frame->linesize[0], w);
            uint8_t* uv = &nv12[size_t(w) * rows];
            for (int y = 0; y < h / 2; ++y) {
                const uint8_t* u = frame->data[1] + y * frame->linesize[1];
                const uint8_t* v = frame->data[2] + y * frame->linesize[2];
                uint8_t* row = uv + size_t(y) * w;
                for (int x = 0; x < w / 2; ++x) {
                    row[2 * x] = u[x];
                    row[2 * x + 1] = v[x];
                }
            }
            ++*frames;
            av_frame_unref(frame);
        }
    };
    Clock::time_point t0 = Clock::now();
    for (const auto& unit : s.units) {
        if (av_new_packet(pkt, static_cast<int>(unit.size())) < 0)
            break;
        memcpy(pkt->data, unit.data(), unit.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        take();
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    double seconds = Seconds(t0, Clock::now());
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return seconds;
}

double Ffmpeg(const std::string& path, int threads) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -threads " + std::to_string(threads) + " -c:v hevc -i " + path +
                      " -pix_fmt nv12 -f null - >/dev/null 2>&1";
    Clock::time_point t0 = Clock::now();
    int rc = system(cmd.c_str());
    return rc == 0 ? Seconds(t0, Clock::now()) : -1;
}

struct Figures {
    std::vector<double> filter, loop, ffmpeg;
};

void Print(const char* what, unsigned frames, const std::vector<double>& seconds) {
    std::vector<double> fps;
    for (double s : seconds)
        if (s > 0)
            fps.push_back(frames / s);
    if (fps.empty()) {
        printf("  %-32s failed\n", what);
        return;
    }
    printf("  %-32s %7.1f fps  (%.1f .. %.1f)\n", what, Median(fps), *std::min_element(fps.begin(), fps.end()),
           *std::max_element(fps.begin(), fps.end()));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick"))
            quick = true;
        else
            rounds = std::max(1, atoi(argv[i]));
    }
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    if (!getenv("WP_MACHINE"))
        setenv("WP_MACHINE", "/tmp/h265dec_bench_machine", 1);
    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("hevcdec.dll") != S_OK || wp::test::RegisterModule("Corvel.dll") != S_OK) {
        fprintf(stderr, "cannot register quartz.dll, hevcdec.dll and Corvel.dll from %s\n", getenv("WP_MODULE_DIR"));
        return 1;
    }
    struct Size {
        const char* name;
        int w, h, frames, kbps;
    };
    const std::vector<Size> sizes =
        quick ? std::vector<Size>{{"360p", 640, 360, 50, 1000}, {"720p", 1280, 720, 50, 3000}}
              : std::vector<Size>{{"1080p", 1920, 1080, 250, 8000}, {"2160p", 3840, 2160, 125, 20000}};
    const int threads[] = {1, 4};
    printf("h265dec bench: %d rounds, %ld processors\n", rounds, sysconf(_SC_NPROCESSORS_ONLN));
    printf("libavcodec %s (this build), ffmpeg on PATH\n", av_version_info());
    for (const Size& z : sizes) {
        printf("encoding %s (%dx%d, %d frames, %d kbit/s) with libx265 ...\n", z.name, z.w, z.h, z.frames, z.kbps);
        fflush(stdout);
        wp::test::HevcStream s = wp::test::MakeHevcStream(z.name, z.w, z.h, z.frames, "yuv420p", 24, z.kbps);
        if (s.units.size() != size_t(z.frames)) {
            fprintf(stderr, "the encode gave %zu access units\n", s.units.size());
            return 1;
        }
        Figures f[2];
        unsigned frames[2][3] = {};
        for (int r = 0; r < rounds; ++r)
            for (int t = 0; t < 2; ++t) {
                f[t].filter.push_back(FilterGraph(s, z.w, z.h, threads[t], &frames[t][0]));
                f[t].loop.push_back(AvcodecLoop(s, threads[t], &frames[t][1]));
                f[t].ffmpeg.push_back(Ffmpeg(s.path, threads[t]));
            }
        for (int t = 0; t < 2; ++t) {
            printf("%s, %d decoder thread%s:\n", z.name, threads[t], threads[t] == 1 ? "" : "s");
            if (frames[t][0] != unsigned(z.frames) || frames[t][1] != unsigned(z.frames))
                printf("  frames: filter %u, loop %u of %d\n", frames[t][0], frames[t][1], z.frames);
            Print("filter in a graph", frames[t][0], f[t].filter);
            Print("libavcodec loop (same build)", frames[t][1], f[t].loop);
            Print("ffmpeg -f null", unsigned(z.frames), f[t].ffmpeg);
            const double filterFps = frames[t][0] / Median(f[t].filter), loopFps = frames[t][1] / Median(f[t].loop);
            printf("  filter / loop: %.2f (goal 0.95)\n", filterFps / loopFps);
        }
        remove(s.path.c_str());
    }
    CoUninitialize();
    return 0;
}
