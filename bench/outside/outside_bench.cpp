// Throughput of the outside filters, one run:
// "Orla Deft Writer" (DeftWriter.ax) fed 1 MiB stream samples by a push source in a filter graph of
// quartz.dll, from Run to EC_COMPLETE and the file closed, beside `dd if=/dev/zero bs=1M` of the
// same count into the same folder (both into the page cache); goal 0.9 of dd.
// The H.264 record encoder ("Orla Deft H264 Encoder", DeftX264.ax) on 1080p NV12 pictures made at
// bench time (8 distinct pictures of moving shapes, sent in turn):
//   - through the filter in a filter graph of quartz.dll: a push source of the pictures -> the
//     encoder (its default parameters) -> a null renderer, without a clock, from Run to EC_COMPLETE;
//   - by libx264 of this same i386 build called directly with the settings the filter gives it
//     (ultrafast, zero latency, one thread, 18000 kbit/s with a 20000 kbit/s VBV);
//   - by `ffmpeg -f rawvideo -pix_fmt nv12 -s 1920x1080 -i src.nv12 -c:v libx264 -preset ultrafast
//     -x264-params threads=1 -f null -` (Debian's amd64 build).
// The rows run in interleaved rounds (the machine is shared); each figure is the median of the
// rounds with its range. Goals: the filter at 0.95 of the direct call and 0.8 of ffmpeg.
//
// Usage: outside_bench [rounds] [--quick]    (--quick: 60 pictures instead of 240, 128 MiB instead
// of 1 GiB)
#include <bench_support.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <streams.h>

extern "C" {
#include <x264.h>
}

#include <OutsideFilters.h>
#include <deft_writer.h>
#include <graph_testing.h>
#include <push_source.h>

using wp::bench::Clock;
using wp::bench::Median;
using wp::bench::Seconds;

namespace {

const int kWidth = 1920, kHeight = 1080, kDistinct = 8;
const REFERENCE_TIME kFrameTime = 166833;  // 59.94 pictures per second
const size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;

// {3E7C1A92-5B4D-4E81-A0F6-7D2C9B3E5A14}
DEFINE_GUID(CLSID_OutsideBenchNull, 0x3E7C1A92, 0x5B4D, 0x4E81, 0xA0, 0xF6, 0x7D, 0x2C, 0x9B, 0x3E, 0x5A, 0x14);

class NullRenderer : public CBaseRenderer {
public:
    NullRenderer() : CBaseRenderer(CLSID_OutsideBenchNull, NAME("Null renderer"), NULL, NULL) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++samples;
        return S_OK;
    }
    std::atomic<unsigned> samples{0};
};

std::vector<std::vector<BYTE>> MakePictures() {
    std::vector<std::vector<BYTE>> pictures(kDistinct, std::vector<BYTE>(kPictureBytes));
    for (int n = 0; n < kDistinct; ++n) {
        BYTE* f = pictures[n].data();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                f[size_t(y) * kWidth + x] = BYTE(128 + 90 * sin((x + 9 * n) / 41.0) * cos((y - 5 * n) / 57.0));
        BYTE* uv = f + size_t(kWidth) * kHeight;
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                uv[size_t(y) * kWidth + 2 * x] = BYTE(128 + 60 * sin((x + 3 * n) / 29.0));
                uv[size_t(y) * kWidth + 2 * x + 1] = BYTE(128 + 60 * cos((y + 2 * n) / 23.0));
            }
    }
    return pictures;
}

CMediaType Nv12Type() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_NV12);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* v = (VIDEOINFOHEADER*)mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    memset(v, 0, sizeof *v);
    v->AvgTimePerFrame = kFrameTime;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = kWidth;
    v->bmiHeader.biHeight = kHeight;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 12;
    v->bmiHeader.biCompression = MEDIASUBTYPE_NV12.Data1;
    v->bmiHeader.biSizeImage = DWORD(kPictureBytes);
    mt.SetSampleSize(v->bmiHeader.biSizeImage);
    return mt;
}

// Seconds from Run to EC_COMPLETE of source -> encoder -> null renderer; < 0 on failure.
double FilterGraph(const std::vector<std::vector<BYTE>>& pictures, int count, unsigned* frames) {
    IBaseFilter* encoder = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_DeftEncoderDefault1, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&encoder)))
        return -1;
    wp::test::PushSource* source = wp::test::NewFramePushSource(Nv12Type(), pictures, count, kFrameTime);
    source->AddRef();
    auto* sink = new NullRenderer();
    sink->AddRef();
    const double seconds = wp::test::TimeChainToEnd(source, encoder, u"Encoder", sink);
    *frames = sink->samples;
    encoder->Release();
    sink->Release();
    source->Release();
    return seconds;
}

// Seconds of the same encode by libx264 called directly, each picture copied into a buffer first
// as a capture pin's sample would hold it.
double DirectX264(const std::vector<std::vector<BYTE>>& pictures, int count, unsigned* frames) {
    *frames = 0;
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
        return -1;
    p.i_log_level = X264_LOG_ERROR;
    p.i_threads = 1;
    p.i_width = kWidth;
    p.i_height = kHeight;
    p.i_csp = X264_CSP_NV12;
    p.b_vfr_input = 0;
    p.i_fps_num = 10000000;
    p.i_fps_den = uint32_t(kFrameTime);
    p.i_timebase_num = uint32_t(kFrameTime);
    p.i_timebase_den = 10000000;
    p.i_keyint_max = 60;
    p.b_repeat_headers = 1;
    p.b_annexb = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 18000;
    p.rc.i_vbv_max_bitrate = 20000;
    p.rc.i_vbv_buffer_size = 20000;
    Clock::time_point t0 = Clock::now();
    x264_t* codec = x264_encoder_open(&p);
    if (!codec)
        return -1;
    std::vector<BYTE> buffer(kPictureBytes), out(kPictureBytes * 2);
    x264_picture_t in, got;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = buffer.data();
    in.img.plane[1] = buffer.data() + size_t(kWidth) * kHeight;
    in.img.i_stride[0] = in.img.i_stride[1] = kWidth;
    auto take = [&](int bytes, x264_nal_t* nals) {
        if (bytes > 0 && size_t(bytes) <= out.size()) {
            memcpy(out.data(), nals[0].p_payload, size_t(bytes));
            ++*frames;
        }
    };
    for (int n = 0; n < count; ++n) {
        memcpy(buffer.data(), pictures[n % pictures.size()].data(), kPictureBytes);
        in.i_pts = n;
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        int bytes = x264_encoder_encode(codec, &nals, &nalCount, &in, &got);
        take(bytes, nals);
    }
    while (x264_encoder_delayed_frames(codec) > 0) {
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        int bytes = x264_encoder_encode(codec, &nals, &nalCount, nullptr, &got);
        take(bytes, nals);
    }
    x264_encoder_close(codec);
    return Seconds(t0, Clock::now());
}

// Seconds from Run to the writer's EC_COMPLETE and Stop of `mib` samples of 1 MiB; < 0 on failure.
double WriterGraph(const std::string& windows, int mib) {
    const long kMiB = 1 << 20;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    auto sent = std::make_shared<int>(0);
    wp::test::PushSource* source = new wp::test::PushSource(
        mt, ULONG(kMiB),
        [sent, mib, kMiB](IMediaSample* s) -> HRESULT {
            if (*sent >= mib)
                return S_FALSE;
            s->SetActualDataLength(kMiB);
            ++*sent;
            return S_OK;
        },
        [sent]() -> HRESULT {
            *sent = 0;
            return S_OK;
        },
        4);
    source->AddRef();
    IGraphBuilder* graph = nullptr;
    IBaseFilter* writer = nullptr;
    IDeftWriter* deft = nullptr;
    IPin* pins[2] = {};
    IMediaFilter* mf = nullptr;
    IMediaControl* mc = nullptr;
    IMediaEvent* ev = nullptr;
    double seconds = -1;
    bool ok =
        SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph)) &&
        SUCCEEDED(CoCreateInstance(CLSID_DeftWriter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer)) &&
        writer->QueryInterface(IID_IDeftWriter, (void**)&deft) == S_OK && deft->SetFileName(windows.c_str()) == S_OK &&
        graph->AddFilter(source, u"Source") == S_OK && graph->AddFilter(writer, u"" ORLA_NAME_WRITER) == S_OK;
    if (ok) {
        pins[0] = wp::test::PinOf(source, PINDIR_OUTPUT);
        pins[1] = wp::test::PinOf(writer, PINDIR_INPUT);
        ok = pins[0] && pins[1] && graph->ConnectDirect(pins[0], pins[1], NULL) == S_OK &&
             graph->QueryInterface(IID_IMediaFilter, (void**)&mf) == S_OK && mf->SetSyncSource(NULL) == S_OK &&
             graph->QueryInterface(IID_IMediaControl, (void**)&mc) == S_OK &&
             graph->QueryInterface(IID_IMediaEvent, (void**)&ev) == S_OK;
    }
    long code = 0;
    if (ok) {
        Clock::time_point t0 = Clock::now();
        if (SUCCEEDED(mc->Run()) && ev->WaitForCompletion(600000, &code) == S_OK && code == EC_COMPLETE &&
            SUCCEEDED(mc->Stop()))
            seconds = Seconds(t0, Clock::now());
        mc->Stop();
    }
    for (IUnknown* u : {(IUnknown*)mf, (IUnknown*)mc, (IUnknown*)ev, (IUnknown*)pins[0], (IUnknown*)pins[1],
                        (IUnknown*)deft, (IUnknown*)graph, (IUnknown*)writer})
        if (u)
            u->Release();
    source->Release();
    return seconds;
}

double Dd(const std::string& host, int mib) {
    std::string cmd = "dd if=/dev/zero of='" + host + "' bs=1M count=" + std::to_string(mib) + " 2>/dev/null";
    Clock::time_point t0 = Clock::now();
    int rc = system(cmd.c_str());
    return rc == 0 ? Seconds(t0, Clock::now()) : -1;
}

double Ffmpeg(const std::string& src) {
    std::string cmd = "ffmpeg -v error -nostdin -f rawvideo -pix_fmt nv12 -s 1920x1080 -i '" + src +
                      "' -c:v libx264 -preset ultrafast -x264-params threads=1 -f null - 2>/dev/null";
    Clock::time_point t0 = Clock::now();
    int rc = system(cmd.c_str());
    return rc == 0 ? Seconds(t0, Clock::now()) : -1;
}

void Print(const char* what, unsigned frames, const std::vector<double>& seconds, const char* unit = "fps") {
    std::vector<double> fps;
    for (double s : seconds)
        if (s > 0)
            fps.push_back(frames / s);
    if (fps.empty()) {
        printf("  %-36s failed\n", what);
        return;
    }
    printf("  %-36s %7.1f %s  (%.1f .. %.1f)\n", what, Median(fps), unit, *std::min_element(fps.begin(), fps.end()),
           *std::max_element(fps.begin(), fps.end()));
}

double MedianFps(unsigned frames, const std::vector<double>& seconds) {
    std::vector<double> fps;
    for (double s : seconds)
        if (s > 0)
            fps.push_back(frames / s);
    return Median(fps);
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
    const int count = quick ? 60 : 240;
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    const wp::bench::OwnMachine machine("outside_bench");
    if (FAILED(CoInitialize(nullptr)) || wp::test::RegisterModule("quartz.dll") != S_OK ||
        wp::test::RegisterModule("DeftX264.ax") != S_OK || wp::test::RegisterModule("DeftWriter.ax") != S_OK) {
        fprintf(stderr, "cannot register quartz.dll, DeftX264.ax and DeftWriter.ax from %s\n", getenv("WP_MODULE_DIR"));
        return 1;
    }
    printf("outside bench: %d rounds, %ld processors, libx264 build %d\n", rounds, sysconf(_SC_NPROCESSORS_ONLN),
           X264_BUILD);
    const int mib = quick ? 128 : 1024;
    std::string written = std::string(getenv("WP_MACHINE")) + "/drive_c/bench.ts";
    std::string dd = std::string(getenv("WP_MACHINE")) + "/drive_c/dd.bin";
    std::vector<double> writerRuns, ddRuns;
    for (int r = 0; r < rounds; ++r) {
        writerRuns.push_back(WriterGraph("C:\\bench.ts", mib));
        remove(written.c_str());
        ddRuns.push_back(Dd(dd, mib));
        remove(dd.c_str());
    }
    printf("writer, %d samples of 1 MiB:\n", mib);
    Print("writer in a graph", unsigned(mib), writerRuns, "MiB/s");
    Print("dd bs=1M", unsigned(mib), ddRuns, "MiB/s");
    const double w = MedianFps(unsigned(mib), writerRuns), c = MedianFps(unsigned(mib), ddRuns);
    printf("  writer / dd: %.2f (goal 0.9)\n", c > 0 ? w / c : 0);

    std::vector<std::vector<BYTE>> pictures = MakePictures();
    std::string src = std::string(getenv("WP_MACHINE")) + "/src.nv12";
    FILE* f = fopen(src.c_str(), "wb");
    for (int n = 0; f && n < count; ++n)
        fwrite(pictures[n % kDistinct].data(), 1, kPictureBytes, f);
    if (!f || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::vector<double> graph, direct, ffmpeg;
    unsigned graphFrames = 0, directFrames = 0;
    for (int r = 0; r < rounds; ++r) {
        graph.push_back(FilterGraph(pictures, count, &graphFrames));
        direct.push_back(DirectX264(pictures, count, &directFrames));
        ffmpeg.push_back(Ffmpeg(src));
    }
    printf("H.264 encoder, 1920x1080 NV12, %d pictures:\n", count);
    if (graphFrames != unsigned(count) || directFrames != unsigned(count))
        printf("  pictures out: filter %u, direct %u of %d\n", graphFrames, directFrames, count);
    Print("filter in a graph", graphFrames, graph);
    Print("libx264 called directly (same build)", directFrames, direct);
    Print("ffmpeg -c:v libx264 -f null", unsigned(count), ffmpeg);
    const double g = MedianFps(graphFrames, graph), d = MedianFps(directFrames, direct),
                 m = MedianFps(unsigned(count), ffmpeg);
    if (d > 0)
        printf("  filter / direct: %.2f (goal 0.95)\n", g / d);
    if (m > 0)
        printf("  filter / ffmpeg: %.2f (goal 0.8)\n", g / m);
    remove(src.c_str());
    CoUninitialize();
    return 0;
}
