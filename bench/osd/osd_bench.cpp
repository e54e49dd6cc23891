// Frames per second of the caption engine as the OSD filter runs it, beside libass in the same
// run, new text every frame:
//  * pop-on of two 32-character rows, decoded from CEA-608 field-1 constructs, drawn into the
//    1280x720 ARGB32 canvas and copied into a sample;
//  * roll-up of four 32-character rows: each frame a carriage return scrolls the four rows up and
//    a new row is typed at the base, so every pass redraws all four; in each canvas format
//    (ARGB32, AYUV, ARGB4444), with the copy into a sample of that format;
// against libass rendering the same lines (one event a row, DejaVu Sans Mono 31 at ScaleX 80,
// opaque box) at 1280x720 and blending its images into a 1280x720 ARGB32 buffer.
//   osd_bench [--frames N] [--rounds N (5)]   (default: each side about half a second a round)
//
// The samples are the filter's 16 output buffers in turn, each taking the canvas rows that changed
// since it was last filled (the rows where neither differs stay as they are).
//
// Last measured (medians of 5 interleaved rounds, one thread, RelWithDebInfo, libass 0.17.1 i386)
// on "Intel(R) Xeon(R) Processor" (15-core KVM) shared with other builds (load 15-32):
//   pop-on, engine ARGB32: decode, draw, copy      11531 fps  0.087 ms/frame  0.31x libass's time
//   pop-on, libass: render and blend                3589 fps  0.279 ms/frame
//   roll-up 4 rows, engine ARGB32: draw, copy       6202 fps  0.161 ms/frame  0.32x libass's time
//   roll-up 4 rows, engine AYUV: draw, copy         4846 fps  0.206 ms/frame  0.41x
//   roll-up 4 rows, engine ARGB4444: draw, copy     5526 fps  0.181 ms/frame  0.36x
//   roll-up 4 rows, engine ARGB32: draw             7804 fps  0.128 ms/frame  0.25x
//   roll-up 4 rows, libass: render and blend        1971 fps  0.507 ms/frame
// The goal (at most 0.5x) is met in every format. Each character typed redraws the window's
// dirty cells only (rows without one are passed over), cells a scroll empties are made
// transparent in the canvas at once, and gdi32 finds the font's instance and its Latin glyphs
// without lookups; what is left is the strip's fill, gdi32's glyph blend and the canvas blend of
// each cell, and the copy of the changed band (about 124 rows) into each buffer.
#include <bench_support.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <ass/ass.h>
}

#include "caption_engine.h"
#include "caption_test_util.h"

using wp::bench::Median;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kColumns = 32;

int g_frames = 0;  // 0: each side runs about half a second a round
int g_rounds = 5;

// The two rows of frame n: distinct text every frame, so neither side can reuse a finished row.
void RowsOf(long n, char (&row1)[kColumns + 1], char (&row2)[kColumns + 1]) {
    const unsigned long a = (unsigned long)n % 100000000UL, b = (unsigned long)(n * 7 + 3) % 100000000UL;
    std::snprintf(row1, sizeof(row1), "FRAME %08lu QUICK BROWN FOXES", a);
    std::snprintf(row2, sizeof(row2), "JUMPS OVER THE LAZY DOG %08lu", b);
}

// The row typed at frame n of roll-up.
void RollRowOf(long n, char (&row)[kColumns + 1]) {
    std::snprintf(row, sizeof(row), "ROLL %08lu OVER THE LAZY DOG ", (unsigned long)n % 100000000UL);
}

enum class Mode { PopOn, RollUp };

struct Constructs {
    std::vector<BYTE>& out;
    void Pair(uint8_t a, uint8_t b) {
        using ostrel_test::P;
        out.insert(out.end(), {0xFC, P(a), P(b)});
    }
    void Text(const char* s) {
        for (int i = 0; i < kColumns; i += 2)
            Pair(uint8_t(s[i]), uint8_t(s[i + 1]));
    }
};

// One frame of roll-up with four rows: a carriage return scrolls them up, then the base row
// (row 15, column 0) gets the new text.
void RollUpConstructs(long n, std::vector<BYTE>& out) {
    char row[kColumns + 1];
    RollRowOf(n, row);
    out.clear();
    Constructs c{out};
    c.Pair(0x14, 0x27);  // roll-up, four rows
    c.Pair(0x14, 0x2D);  // carriage return
    c.Pair(0x14, 0x70);  // row 15, column 0
    c.Text(row);
}

// One frame of pop-on: load the hidden buffer (resume, erase it, two rows), then swap it on.
void PopOnConstructs(long n, std::vector<BYTE>& out) {
    char row1[kColumns + 1], row2[kColumns + 1];
    RowsOf(n, row1, row2);
    out.clear();
    Constructs c{out};
    auto pair = [&](uint8_t a, uint8_t b) { c.Pair(a, b); };
    auto text = [&](const char* s) { c.Text(s); };
    pair(0x14, 0x20);  // resume caption loading
    pair(0x14, 0x2E);  // erase the hidden buffer
    pair(0x14, 0x50);  // row 14, column 0
    text(row1);
    pair(0x14, 0x70);  // row 15, column 0
    text(row2);
    pair(0x14, 0x2F);  // end of caption: the hidden buffer is shown
}

struct EngineSide {
    CCaptionEngine engine;
    Mode mode = Mode::PopOn;
    int bytesPerPixel = 4;
    std::vector<BYTE> constructs;
    // The filter's 16 output buffers, each delivered in turn.
    std::vector<std::vector<BYTE>> samples =
        std::vector<std::vector<BYTE>>(16, std::vector<BYTE>(size_t(kWidth) * 4 * kHeight));
    size_t next = 0;
    const std::vector<BYTE>& sample() const { return samples[(next + samples.size() - 1) % samples.size()]; }

    bool Open(Mode m = Mode::PopOn, ostrel::CanvasFormat format = ostrel::CanvasFormat::Argb32) {
        mode = m;
        bytesPerPixel = format == ostrel::CanvasFormat::Argb4444 ? 2 : 4;
        return engine.EnterCanvasMode(kWidth, kHeight, bytesPerPixel * 8, format) == S_OK;
    }
    // False when the frame drew nothing: the figures would not be of a drawing pass.
    // `copy`: the canvas also goes into a sample, as the filter delivers it each frame.
    bool Frame(long n, bool copy) {
        if (mode == Mode::RollUp)
            RollUpConstructs(n, constructs);
        else
            PopOnConstructs(n, constructs);
        engine.Feed(constructs.data(), ULONG(constructs.size()));
        const bool drawn = engine.TakeRendered();
        const LONG row = kWidth * bytesPerPixel;
        if (!drawn || !copy)
            return drawn;
        BYTE* dst = samples[next++ % samples.size()].data();
        return engine.CopyCanvasToSample(dst, row, kHeight, row) == kHeight;
    }
};

struct AssSide {
    ASS_Library* library = nullptr;
    ASS_Renderer* renderer = nullptr;
    ASS_Track* track = nullptr;
    std::vector<uint32_t> canvas = std::vector<uint32_t>(size_t(kWidth) * kHeight);
    int dirtyTop = kHeight, dirtyBottom = 0;  // rows blended last frame, cleared before the next

    ~AssSide() {
        if (track)
            ass_free_track(track);
        if (renderer)
            ass_renderer_done(renderer);
        if (library)
            ass_library_done(library);
    }

    bool Open() {
        library = ass_library_init();
        if (!library)
            return false;
        ass_set_message_cb(
            library, [](int, const char*, va_list, void*) {}, nullptr);
        renderer = ass_renderer_init(library);
        track = ass_new_track(library);
        if (!renderer || !track)
            return false;
        ass_set_frame_size(renderer, kWidth, kHeight);
        ass_set_storage_size(renderer, kWidth, kHeight);
        ass_set_fonts(renderer, nullptr, "DejaVu Sans Mono", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
        // The engine's cell: 31 rows high, 13 columns wide (DejaVu Sans Mono at ScaleX 80); the
        // box (border style 3) stands for the engine's opaque cell background.
        static const char header[] =
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\nWrapStyle: 2\n\n"
            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
            "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
            "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: Cap,DejaVu Sans Mono,31,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,80,100,0,0,3,1,0,"
            "1,228,0,60,1\n\n"
            "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
        ass_process_codec_private(track, const_cast<char*>(header), int(sizeof(header) - 1));
        return true;
    }

    // Straight-alpha "over" of one image: its colour at the bitmap's coverage times its opacity.
    void Blend(const ASS_Image* img) {
        const uint32_t opacity = 255 - (img->color & 0xFF);
        const uint32_t r = img->color >> 24, g = (img->color >> 16) & 0xFF, b = (img->color >> 8) & 0xFF;
        for (int y = 0; y < img->h; ++y) {
            const int dy = img->dst_y + y;
            if (dy < 0 || dy >= kHeight)
                continue;
            const unsigned char* src = img->bitmap + y * img->stride;
            uint32_t* dst = canvas.data() + size_t(dy) * kWidth;
            for (int x = 0; x < img->w; ++x) {
                const int dx = img->dst_x + x;
                const uint32_t k = src[x] * opacity / 255;
                if (k == 0 || dx < 0 || dx >= kWidth)
                    continue;
                const uint32_t d = dst[dx];
                const uint32_t da = d >> 24, dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                const uint32_t a = da + (255 - da) * k / 255;
                const uint32_t nr = (r * k + dr * (255 - k)) / 255, ng = (g * k + dg * (255 - k)) / 255,
                               nb = (b * k + db * (255 - k)) / 255;
                dst[dx] = a << 24 | nr << 16 | ng << 8 | nb;
            }
        }
    }

    Mode mode = Mode::PopOn;

    // False when libass drew nothing.
    bool Frame(long n, bool blend) {
        ass_flush_events(track);
        char chunk[128];
        auto line = [&](long order, int y, const char* text) {
            const int l = std::snprintf(chunk, sizeof(chunk), "%ld,0,Cap,,0,0,0,,{\\pos(228,%d)}%s", order, y, text);
            ass_process_chunk(track, chunk, l, 0, 10000);
        };
        if (mode == Mode::RollUp) {
            // The four rows on screen after frame n's carriage return: the newest at the base.
            for (int k = 0; k < 4; ++k) {
                char row[kColumns + 1];
                RollRowOf(n - 3 + k, row);
                line(n * 4 + k, 562 + 32 * k, row);
            }
        } else {
            char row1[kColumns + 1], row2[kColumns + 1];
            RowsOf(n, row1, row2);
            line(n * 2, 626, row1);
            line(n * 2 + 1, 658, row2);
        }
        const ASS_Image* images = ass_render_frame(renderer, track, 1000, nullptr);
        if (!images)
            return false;
        if (!blend)
            return true;
        for (int y = dirtyTop; y < dirtyBottom; ++y)
            std::memset(canvas.data() + size_t(y) * kWidth, 0, kWidth * 4);
        dirtyTop = kHeight;
        dirtyBottom = 0;
        for (const ASS_Image* img = images; img; img = img->next) {
            Blend(img);
            dirtyTop = std::max(0, std::min(dirtyTop, img->dst_y));
            dirtyBottom = std::min(kHeight, std::max(dirtyBottom, img->dst_y + img->h));
        }
        return true;
    }
};

// Pixels of a 32-bit picture with non-zero alpha: both sides should cover about the same area.
long Covered(const BYTE* bits, size_t pixels) {
    long covered = 0;
    for (size_t i = 0; i < pixels; ++i)
        covered += bits[i * 4 + 3] != 0;
    return covered;
}

// Frames per second of frame(n) over g_frames frames, or over about half a second; 0 when a frame
// failed.
template <typename F>
double Measure(long& n, F frame) {
    using clock = std::chrono::steady_clock;
    if (!frame(n++))  // warm caches and lazy set-up
        return 0;
    const auto start = clock::now();
    long done = 0;
    double seconds = 0;
    do {
        if (!frame(n++))
            return 0;
        ++done;
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    } while (g_frames ? done < g_frames : seconds < 0.5);
    return done / seconds;
}

void PrintMachine() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    char line[256];
    std::string cpu = "unknown CPU";
    while (f && std::fgets(line, sizeof(line), f))
        if (!std::strncmp(line, "model name", 10)) {
            cpu = std::strchr(line, ':') + 2;
            cpu.erase(cpu.find_last_not_of('\n') + 1);
            break;
        }
    if (f)
        std::fclose(f);
    double load[1] = {0};
    if (getloadavg(load, 1) != 1)
        load[0] = -1;
    const int v = ass_library_version();
    std::printf("machine: %s, %u cores, load %.1f; %s build; libass %x.%x.%x; one thread\n", cpu.c_str(),
                std::thread::hardware_concurrency(), load[0], sizeof(void*) == 4 ? "i386" : "amd64", v >> 28,
                (v >> 20) & 0xFF, (v >> 12) & 0xFF);
}

struct Row {
    const char* name;
    std::vector<double> fps;
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            g_frames = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            g_rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: osd_bench [--frames N] [--rounds N]\n");
            return 2;
        }
    }
    char machine[] = "/tmp/osd_bench.XXXXXX";  // a machine folder of this run's own
    const bool ownMachine = !getenv("WP_MACHINE") && mkdtemp(machine);
    if (ownMachine)
        setenv("WP_MACHINE", machine, 1);

    int rc = 0;
    {
        EngineSide engine;
        AssSide ass;
        if (!engine.Open()) {
            std::fprintf(stderr, "osd_bench: the caption engine refused a 1280x720 ARGB32 canvas\n");
            return 1;
        }
        if (!ass.Open()) {
            std::fprintf(stderr, "osd_bench: libass could not be set up\n");
            return 1;
        }
        PrintMachine();
        EngineSide rollArgb, rollAyuv, rollArgb4444;
        AssSide assRoll;
        if (!rollArgb.Open(Mode::RollUp, ostrel::CanvasFormat::Argb32) ||
            !rollAyuv.Open(Mode::RollUp, ostrel::CanvasFormat::Ayuv) ||
            !rollArgb4444.Open(Mode::RollUp, ostrel::CanvasFormat::Argb4444) || !assRoll.Open()) {
            std::fprintf(stderr, "osd_bench: a roll-up side could not be set up\n");
            return 1;
        }
        assRoll.mode = Mode::RollUp;
        std::printf("new text every frame at 1280x720; pop-on: two 32-character rows; roll-up: four rows redrawn "
                    "every frame\n");

        Row rows[] = {{"pop-on, engine ARGB32: decode, draw, copy", {}},
                      {"pop-on, engine ARGB32: decode, draw", {}},
                      {"pop-on, libass: render and blend", {}},
                      {"pop-on, libass: render alone", {}},
                      {"roll-up 4 rows, engine ARGB32: draw, copy", {}},
                      {"roll-up 4 rows, engine AYUV: draw, copy", {}},
                      {"roll-up 4 rows, engine ARGB4444: draw, copy", {}},
                      {"roll-up 4 rows, engine ARGB32: draw", {}},
                      {"roll-up 4 rows, libass: render and blend", {}}};
        long n = 0, m = 0;
        for (int r = 0; r < g_rounds && rc == 0; ++r) {
            rows[0].fps.push_back(Measure(n, [&](long k) { return engine.Frame(k, true); }));
            rows[1].fps.push_back(Measure(n, [&](long k) { return engine.Frame(k, false); }));
            rows[2].fps.push_back(Measure(n, [&](long k) { return ass.Frame(k, true); }));
            rows[3].fps.push_back(Measure(n, [&](long k) { return ass.Frame(k, false); }));
            // Each roll-up side types the same rows: every side's n runs on from the same count.
            const long start = m;
            long k0 = start;
            rows[4].fps.push_back(Measure(k0, [&](long k) { return rollArgb.Frame(k, true); }));
            long k1 = start;
            rows[5].fps.push_back(Measure(k1, [&](long k) { return rollAyuv.Frame(k, true); }));
            long k2 = start;
            rows[6].fps.push_back(Measure(k2, [&](long k) { return rollArgb4444.Frame(k, true); }));
            long k3 = start;
            rows[7].fps.push_back(Measure(k3, [&](long k) { return rollArgb.Frame(k, false); }));
            long k4 = start;
            rows[8].fps.push_back(Measure(k4, [&](long k) { return assRoll.Frame(k, true); }));
            m = std::max({k0, k1, k2, k3, k4});
            for (const Row& row : rows)
                if (row.fps.back() == 0) {
                    std::fprintf(stderr, "osd_bench: %s drew nothing\n", row.name);
                    rc = 1;
                }
        }
        if (rc == 0) {
            for (const Row& row : rows) {
                const double med = Median(row.fps);
                std::printf("%-46s %8.0f fps  %6.3f ms/frame  rounds:", row.name, med, 1000 / med);
                for (double f : row.fps)
                    std::printf(" %.0f", f);
                std::printf("\n");
            }
            const double ours = Median(rows[0].fps), drawOnly = Median(rows[1].fps), assBlend = Median(rows[2].fps);
            std::printf("pop-on: engine with copy / libass render and blend: %.2fx the frame rate (%.2fx the time)\n",
                        ours / assBlend, assBlend / ours);
            std::printf("pop-on: engine draw / libass render and blend: %.2fx the frame rate\n", drawOnly / assBlend);
            const double assRollFps = Median(rows[8].fps);
            for (int i = 4; i <= 7; ++i)
                std::printf("%s: %.2fx libass's time a frame [goal: at most 0.5x]\n", rows[i].name,
                            assRollFps / Median(rows[i].fps));
            std::printf("pixels covered: engine %ld, libass %ld (pop-on); engine %ld, libass %ld (roll-up)\n",
                        Covered(engine.sample().data(), size_t(kWidth) * kHeight),
                        Covered(reinterpret_cast<const BYTE*>(ass.canvas.data()), size_t(kWidth) * kHeight),
                        Covered(rollArgb.sample().data(), size_t(kWidth) * kHeight),
                        Covered(reinterpret_cast<const BYTE*>(assRoll.canvas.data()), size_t(kWidth) * kHeight));
            std::printf("(medians of %d interleaved rounds%s)\n", g_rounds,
                        g_frames ? ", fixed frame count" : ", about 0.5 s a side a round");
        }
    }
    if (ownMachine) {
        const std::string cmd = std::string("rm -rf '") + machine + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", machine);
    }
    return rc;
}
