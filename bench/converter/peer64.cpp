// The converter benchmark's 64-bit peers: Debian's amd64 libyuv (its SSE2/SSSE3/AVX2 rows) and
// amd64 libavfilter (atadenoise's SSE4 rows are built for x86-64 only), on the picture the i386
// benchmark hands over, so the engines are measured against the peers' best builds in the same round.
//   converter_peer64 --size WxH --input yuy2.raw --outdir DIR [--frames N]
// Prints "<operation> <frames per second>" per line and leaves each operation's last output as
// DIR/<operation>.raw for the benchmark to compare with its own.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <libyuv.h>

#include <bench_support.h>

#include "filter_chain.h"

namespace {

int g_frames = 0;  // 0: about half a second per operation, as the benchmark measures its own

double Measure(const std::function<void()>& fn) { return wp::bench::Rate(fn, g_frames); }

bool Save(const std::string& dir, const char* op, const uint8_t* p, size_t n) {
    const std::string path = dir + "/" + op + ".raw";
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(p, 1, n, f) == n;
    if (f)
        std::fclose(f);
    return ok;
}

int Fail(const char* what) {
    std::fprintf(stderr, "converter_peer64: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int w = 0, h = 0;
    const char* input = nullptr;
    std::string outdir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &w, &h);
        else if (!std::strcmp(argv[i], "--input"))
            input = argv[i + 1];
        else if (!std::strcmp(argv[i], "--outdir"))
            outdir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--frames"))
            g_frames = std::atoi(argv[i + 1]);
    }
    if (w < 16 || h < 16 || w > 8192 || h > 8192 || (w & 7) || (h & 3) || !input || outdir.empty())
        return Fail("usage: converter_peer64 --size WxH --input yuy2.raw --outdir DIR [--frames N]");
    if (std::getenv("CONVERTER_PEER64_BUILD")) {
        // The build the benchmark reports: whether the loaded libyuv has its SIMD rows.
        const bool simd = dlsym(RTLD_DEFAULT, "YUY2ToARGBRow_AVX2") || dlsym(RTLD_DEFAULT, "YUY2ToARGBRow_SSSE3");
        std::printf("build libyuv amd64 %s; FFmpeg %s amd64 (libavfilter %u.%u, atadenoise with its x86-64 SIMD)\n",
                    simd ? "with SIMD rows" : "portable C rows only", av_version_info(), avfilter_version() >> 16,
                    (avfilter_version() >> 8) & 0xFF);
    }
    const size_t bytes = static_cast<size_t>(w) * h * 2;
    std::vector<uint8_t> yuy2(bytes);
    FILE* f = std::fopen(input, "rb");
    const bool read = f && std::fread(yuy2.data(), 1, bytes, f) == bytes;
    if (f)
        std::fclose(f);
    if (!read)
        return Fail("the input picture could not be read");
    av_log_set_level(AV_LOG_ERROR);

    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4 + 64), argb(out.size());
    bool saved = true;
    auto row = [&](const char* op, double fps, const uint8_t* result, size_t n) {
        std::printf("%s %.3f\n", op, fps);
        saved = saved && Save(outdir, op, result, n);
    };
    row("rgb32", Measure([&] { libyuv::YUY2ToARGB(yuy2.data(), w * 2, out.data(), w * 4, w, h); }), out.data(),
        static_cast<size_t>(w) * h * 4);
    row("rgb24", Measure([&] {
            libyuv::YUY2ToARGB(yuy2.data(), w * 2, argb.data(), w * 4, w, h);
            libyuv::ARGBToRGB24(argb.data(), w * 4, out.data(), w * 3, w, h);
        }),
        out.data(), static_cast<size_t>(w) * h * 3);
    row("nv12", Measure([&] {
            libyuv::YUY2ToNV12(yuy2.data(), w * 2, out.data(), w, out.data() + static_cast<size_t>(w) * h, w, w, h);
        }),
        out.data(), static_cast<size_t>(w) * h * 3 / 2);
    {
        const std::vector<uint8_t> flat(static_cast<size_t>(w) * h * 4, 0x5A);
        row("yuy2_from_argb", Measure([&] { libyuv::ARGBToYUY2(flat.data(), w * 4, out.data(), w * 2, w, h); }),
            out.data(), bytes);
    }
    row("drop", Measure([&] { libyuv::CopyPlane(yuy2.data(), w * 4, out.data(), w * 2, w * 2, h / 2); }), out.data(),
        static_cast<size_t>(w) * h);
    row("weave", Measure([&] {
            libyuv::CopyPlane(yuy2.data(), w * 2, out.data(), w * 4, w * 2, h / 2);
            libyuv::CopyPlane(yuy2.data(), w * 2, out.data() + w * 2, w * 4, w * 2, h / 2);
        }),
        out.data(), bytes);
    for (const char* chain : {"pp=li", "atadenoise=s=5"}) {
        FilterChain c(w, h, yuy2.data(), chain);
        if (!c.ok())
            return Fail(chain);
        std::printf("%s %.3f\n", chain, Measure([&] { c.Push(); }));
    }
    return saved ? 0 : Fail("an output could not be written");
}
