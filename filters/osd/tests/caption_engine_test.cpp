#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "caption_engine.h"
#include "caption_test_util.h"

using namespace ostrel;
using ostrel_test::P;

namespace {

using Bytes = std::vector<BYTE>;

// Field-1 constructs of 7-bit pairs, parity added.
const auto Field1 = ostrel_test::Field1Constructs;
const auto Text = ostrel_test::Field1TextConstructs;

struct Pixels {
    int alpha255 = 0, alpha160 = 0, alpha0 = 0, other = 0, brightText = 0;
};

// Counts the canvas pixels inside [x0, x1) x [y0, y1) by alpha; 32-bit canvases.
Pixels Count(const CCaptionEngine& e, int x0, int y0, int x1, int y1) {
    Pixels p;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t px = reinterpret_cast<const uint32_t*>(e.canvasBits() + y * e.canvasStride())[x];
            const uint32_t a = px >> 24;
            (a == 255 ? p.alpha255 : a == 160 ? p.alpha160 : a == 0 ? p.alpha0 : p.other)++;
            if (a == 255 && (px & 0xFFFFFF) == 0xFFFFFF)
                p.brightText++;
        }
    return p;
}

struct CaptionEngineTest : ::testing::Test {
    void Feed(const Bytes& b) { e.Feed(b.data(), ULONG(b.size())); }
    // The cell rectangle of window w, row r, columns [c0, c1).
    CaptionRect Cells(int w, int r, int c0, int c1) {
        int x, y;
        CaptionRect clip;
        EXPECT_TRUE(PlaceWindow(e.layout(), e.decoder().grid().Window(w), 0, 0, &x, &y, &clip));
        // Rows of 31 pixels, one more whenever the carried remainder (11 a row) passes 14.
        const int rowY = y + r * 31 + (r * 11) / 15;
        const int rowH = 31 + (((r + 1) * 11) / 15 - (r * 11) / 15);
        return {x + c0 * 13, rowY, x + c1 * 13, rowY + rowH};
    }
    CCaptionEngine e;
};

TEST_F(CaptionEngineTest, RefusesOtherCanvases) {
    EXPECT_EQ(e.EnterCanvasMode(1280, 720, 24, CanvasFormat::Argb32), E_INVALIDARG);
    EXPECT_EQ(e.EnterCanvasMode(1280, 720, 16, CanvasFormat::Argb32), E_INVALIDARG);
    EXPECT_EQ(e.EnterCanvasMode(0, 720, 32, CanvasFormat::Argb32), E_INVALIDARG);
    EXPECT_EQ(e.mode(), 0);
    const Bytes rcl = Field1({{0x14, 0x20}});
    Feed(rcl);  // mode 0 ignores captions
    EXPECT_EQ(e.decoder().owner(), CaptionOwner::None);
}

TEST_F(CaptionEngineTest, PopOnDrawsTextOverASolidBoxAndErases) {
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 32, CanvasFormat::Argb32), S_OK);
    ASSERT_NE(e.font(0, 0), nullptr);
    EXPECT_TRUE(e.TakeRendered());
    Feed(Field1({{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x70}}));
    Feed(Text("HELLO"));
    EXPECT_FALSE(e.TakeRendered());  // loading draws nothing
    Feed(Field1({{0x14, 0x2F}}));
    EXPECT_TRUE(e.TakeRendered());

    const CaptionRect text = Cells(1, 14, 0, 5);
    const Pixels in = Count(e, text.left, text.top, text.right, text.bottom);
    EXPECT_EQ(in.alpha0, 0);
    EXPECT_EQ(in.other, 0);
    EXPECT_GT(in.brightText, 40);                               // white strokes of HELLO
    EXPECT_EQ(in.alpha255, 5 * 13 * (text.bottom - text.top));  // every pixel: box or text
    const Pixels all = Count(e, 0, 0, 1280, 720);
    EXPECT_EQ(all.alpha255, in.alpha255 + Count(e, text.right, text.top, text.right + 13, text.bottom).alpha255);
    EXPECT_EQ(all.other, 0);

    Feed(Field1({{0x14, 0x2C}}));  // erase displayed memory
    EXPECT_EQ(Count(e, 0, 0, 1280, 720).alpha0, 1280 * 720);
}

TEST_F(CaptionEngineTest, TranslucentBoxAndAyuvWhite) {
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 32, CanvasFormat::Ayuv), S_OK);
    // Korean field 2: roll-up, translucent background, one double-byte character and a Latin one.
    const Bytes k{0xFD, P(0x1D), P(0x25), 0xFD, P(0x1B), P(0x21), 0xFD, P(0x30), P(0x21), 0xFD, P(0x23), P(0x41)};
    Feed(k);
    const CaptionRect cells = Cells(0, 14, 0, 3);
    int alpha160 = 0, white = 0, bad = 0;
    for (int y = cells.top; y < cells.bottom; ++y)
        for (int x = cells.left; x < cells.right; ++x) {
            const uint32_t px = reinterpret_cast<const uint32_t*>(e.canvasBits() + y * e.canvasStride())[x];
            if (px >> 24 == 160)
                alpha160 += (px & 0xFFFFFF) == 0x108080;  // black in AYUV: V 128, U 128, Y 16
            else if (px >> 24 == 255)
                white += (px & 0xFFFFFF) == 0xEB8080;
            else
                ++bad;
        }
    EXPECT_GT(alpha160, 13 * 31);
    EXPECT_GT(white, 10);
    // An anti-aliased edge pixel of exactly (1, 1, 1) is the key colour and so transparent.
    EXPECT_LE(bad, 3);
}

TEST_F(CaptionEngineTest, Argb4444Canvas) {
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 16, CanvasFormat::Argb4444), S_OK);
    Feed(Field1({{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}}));
    Feed(Text("AB"));
    const CaptionRect cells = Cells(0, 14, 0, 2);
    int solid = 0, text = 0;
    for (int y = cells.top; y < cells.bottom; ++y)
        for (int x = cells.left; x < cells.right; ++x) {
            const uint16_t px = reinterpret_cast<const uint16_t*>(e.canvasBits() + y * e.canvasStride())[x];
            solid += px >> 12 == 0xF;
            text += px == 0xFFFF;
        }
    const int box = 2 * 13 * (cells.bottom - cells.top);
    EXPECT_GE(solid, box - 3);  // less any edge pixel of the key colour, as above
    EXPECT_LE(solid, box);
    EXPECT_GT(text, 10);
}

// Roll-up empties the cells its carriage returns leave behind: in every format they hold the key
// colour at alpha 0 (ARGB32 0x00010101, AYUV black 0x00108080, ARGB4444 0), across the window's
// width and no further, while the text that moved up stays drawn.
TEST_F(CaptionEngineTest, RollUpLeavesEmptiedCellsTransparentInEveryFormat) {
    struct Case {
        int bits;
        CanvasFormat format;
        uint32_t key;
    } cases[] = {{32, CanvasFormat::Argb32, 0x00010101},
                 {32, CanvasFormat::Ayuv, 0x00108080},
                 {16, CanvasFormat::Argb4444, 0x0000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.format));
        ASSERT_EQ(e.EnterCanvasMode(1280, 720, k.bits, k.format), S_OK);
        auto at = [&](int x, int y) -> uint32_t {
            const BYTE* row = e.canvasBits() + y * e.canvasStride();
            return k.bits == 16 ? reinterpret_cast<const uint16_t*>(row)[x] : reinterpret_cast<const uint32_t*>(row)[x];
        };
        Feed(Field1({{0x14, 0x25}, {0x14, 0x70}}));  // roll-up, two rows, base row 15
        Feed(Text("A LONGER FIRST ROW"));
        Feed(Field1({{0x14, 0x2D}}));
        Feed(Text("AB"));
        Feed(Field1({{0x14, 0x2D}}));  // "AB" moves up over the longer row; the base row empties
        int x0, y0;
        CaptionRect clip;
        ASSERT_TRUE(PlaceWindow(e.layout(), e.decoder().grid().Window(0), 0, 0, &x0, &y0, &clip));
        ASSERT_GT(clip.right, x0 + 19 * 13);
        ASSERT_LT(clip.right, 1280);
        const CaptionRect moved = Cells(0, 13, 0, 3), emptied = Cells(0, 14, 0, 0);
        int keyed = 0, text = 0, outside = 0, total = 0;
        for (int y = moved.top; y < emptied.bottom; ++y)
            for (int x = x0; x < clip.right + 13; ++x) {
                const uint32_t px = at(x, y);
                if (x >= clip.right)
                    outside += px != 0;  // beyond the window: never drawn
                else if (y < moved.bottom && x < moved.right)
                    text += k.bits == 16 ? px >> 12 == 0xF : px >> 24 == 255;  // "AB" and its space
                else
                    keyed += px == k.key, ++total;
            }
        EXPECT_EQ(keyed, total);
        EXPECT_EQ(outside, 0);
        EXPECT_GE(text, 3 * 13 * (moved.bottom - moved.top) - 3);  // less an edge pixel of the key colour
        e.LeaveCanvasMode();
    }
}

// A sample wider or taller than the canvas takes the canvas rows only; the rest stays as it was.
TEST_F(CaptionEngineTest, CanvasCopyIsBoundedBySampleAndCanvasRow) {
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 32, CanvasFormat::Argb32), S_OK);
    Feed(Field1({{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}}));
    Feed(Text("AB"));
    const LONG stride = 1920 * 4;
    std::vector<BYTE> sample(size_t(stride) * 1080, 0xCD);
    EXPECT_EQ(e.CopyCanvas(sample.data(), stride, 1080, ULONG(stride)), 720);
    for (int y : {0, 700, 719})
        EXPECT_TRUE(std::all_of(sample.begin() + y * stride + 1280 * 4, sample.begin() + (y + 1) * stride,
                                [](BYTE b) { return b == 0xCD; }));
    EXPECT_TRUE(std::all_of(sample.begin() + 720 * stride, sample.end(), [](BYTE b) { return b == 0xCD; }));
    EXPECT_EQ(std::memcmp(sample.data() + 700 * stride, e.canvasBits() + 700 * e.canvasStride(), 1280 * 4), 0);
    // A narrower one takes its own row bytes.
    std::vector<BYTE> narrow(size_t(640 * 4) * 10, 0xCD);
    EXPECT_EQ(e.CopyCanvas(narrow.data(), 640 * 4, 10, 640 * 4), 10);
}

// Buffers delivered in turn take only the rows that changed since each was filled: after every
// step of a caption's life (pop-on, roll-up scrolling, a move, a clear) every buffer handed out
// holds exactly what a whole copy gives, in each layout and row order. A buffer written by someone
// else is whole again only after the copies are forgotten, as the filter does at each commit.
TEST_F(CaptionEngineTest, SampleBuffersTakeTheChangedRowsAndEndEqualToAWholeCopy) {
    struct Layout {
        int bits;
        CanvasFormat format;
        bool bottomUp;
    } layouts[] = {
        {32, CanvasFormat::Argb32, true}, {32, CanvasFormat::Ayuv, false}, {16, CanvasFormat::Argb4444, true}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.bits * 10 + int(l.format));
        ASSERT_EQ(e.EnterCanvasMode(1280, 720, l.bits, l.format), S_OK);
        const LONG stride = 1280 * l.bits / 8;
        std::vector<Bytes> buffers(5, Bytes(size_t(stride) * 720, 0xCD));
        Bytes whole(size_t(stride) * 720);
        size_t next = 0;
        auto deliver = [&](const char* step) {
            SCOPED_TRACE(step);
            // Each step is delivered several times, so buffers of several ages meet it.
            for (int k = 0; k < 3; ++k) {
                Bytes& b = buffers[next++ % buffers.size()];
                ASSERT_EQ(e.CopyCanvasToSample(b.data(), stride, 720, ULONG(stride), l.bottomUp), 720);
                ASSERT_EQ(e.CopyCanvas(whole.data(), stride, 720, ULONG(stride), l.bottomUp), 720);
                ASSERT_TRUE(b == whole) << "buffer " << (next - 1) % buffers.size();
            }
        };
        deliver("empty canvas");
        Feed(Field1({{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x50}}));
        Feed(Text("POP ON ROW"));
        Feed(Field1({{0x14, 0x2F}}));
        deliver("pop-on shown");
        Feed(Field1({{0x14, 0x26}, {0x14, 0x2D}, {0x14, 0x70}}));  // roll-up, three rows
        for (const char* line : {"FIRST LINE", "SECOND", "THIRD ROW", "FOURTH"}) {
            Feed(Text(line));
            Feed(Field1({{0x14, 0x2D}}));  // carriage return: the rows scroll up
            deliver(line);
        }
        e.SetPosition(2, 3);
        deliver("moved");
        e.ClearAllNow();
        deliver("cleared");
        // Someone else's bytes in a buffer: unseen until the copies are forgotten.
        Feed(Field1({{0x14, 0x29}, {0x14, 0x70}}));
        Feed(Text("AB"));
        deliver("paint-on");
        for (Bytes& b : buffers)
            std::fill(b.begin(), b.end(), 0x5A);
        e.ForgetSampleCopies();
        deliver("after forgetting");
        e.LeaveCanvasMode();
    }
}

TEST_F(CaptionEngineTest, ResetPendingClearsBeforeTheNextPayload) {
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 32, CanvasFormat::Argb32), S_OK);
    Feed(Field1({{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}}));
    Feed(Text("AB"));
    e.RequestReset();
    EXPECT_EQ(e.decoder().owner(), CaptionOwner::Field1);
    Feed(Bytes{0xFA, 0, 0});
    EXPECT_EQ(e.decoder().owner(), CaptionOwner::None);
    EXPECT_EQ(Count(e, 0, 0, 1280, 720).alpha0, 1280 * 720);
}

// Window mode: the streaming thread only queues; the window's thread drains a share of the
// waiting records per call.
TEST_F(CaptionEngineTest, WindowModeQueuesAndDrainsByShare) {
    e.EnterWindowMode(nullptr);
    EXPECT_EQ(e.mode(), 2);
    const Bytes rcl = Field1({{0x14, 0x20}});
    for (int i = 0; i < 26; ++i)
        EXPECT_TRUE(e.Feed(rcl.data(), ULONG(rcl.size())));
    EXPECT_EQ(e.decoder().owner(), CaptionOwner::None);  // nothing decoded on the feeding thread
    const int expected[] = {2, 1, 1, 1};                 // (26 + 24) / 25, then (24 + 24) / 25 ...
    for (int n : expected)
        EXPECT_EQ(e.Drain(), n);
    EXPECT_EQ(e.decoder().owner(), CaptionOwner::Field1);
    ULONG left = 0;
    e.GetCount(&left);
    EXPECT_EQ(left, 21u);
    while (e.Drain() > 0) {
    }
    e.GetCount(&left);
    EXPECT_EQ(left, 0u);
}

// A payload over 90 bytes is queued as several records of whole constructs: nothing is lost.
TEST_F(CaptionEngineTest, WindowModeCutsLongPayloadsIntoWholeConstructs) {
    e.EnterWindowMode(nullptr);
    Bytes payload = Field1({{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}});
    const std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 abcdefghijklmnopqrstuvwxyz";
    const Bytes t = Text(text);
    payload.insert(payload.end(), t.begin(), t.end());
    payload.push_back(0xFC);  // a partial construct at the end is not queued
    ASSERT_GT(payload.size(), 90u);
    EXPECT_TRUE(e.Feed(payload.data(), ULONG(payload.size())));
    ULONG records = 0;
    e.GetCount(&records);
    EXPECT_EQ(records, (payload.size() / 3 * 3 + 89) / 90);
    while (e.Drain() > 0) {
    }
    // Writing past the last column overwrites the last cell.
    EXPECT_EQ(ostrel_test::RowText(e.decoder().grid(), 0, 14), text.substr(0, 51) + text.back());
}

TEST_F(CaptionEngineTest, WindowModeFloodIsRefusedWhole) {
    e.EnterWindowMode(nullptr);
    const Bytes rcl = Field1({{0x14, 0x20}});
    int taken = 0;
    while (e.Feed(rcl.data(), ULONG(rcl.size())))
        ++taken;
    EXPECT_EQ(taken, 100);
    const Bytes five(3 * 150, 0xFA), four(3 * 120, 0xFA);  // five and four records
    EXPECT_FALSE(e.Feed(five.data(), ULONG(five.size())));
    EXPECT_EQ(e.Drain(), 4);  // four free records: five are refused, not partly queued
    EXPECT_FALSE(e.Feed(five.data(), ULONG(five.size())));
    ULONG count = 0;
    e.GetCount(&count);
    EXPECT_EQ(count, 96u);
    EXPECT_TRUE(e.Feed(four.data(), ULONG(four.size())));
    e.GetCount(&count);
    EXPECT_EQ(count, 100u);
}

// SetWindowSize acts only with a parent; a size without usable area keeps no fonts, so nothing
// is drawn (and nothing divides by zero) until a usable size comes.
TEST_F(CaptionEngineTest, WindowSizeNeedsAParentAndAUsableArea) {
    e.SetWindowSize(640, 480);
    EXPECT_EQ(e.font(0, 0), nullptr);
    EXPECT_EQ(e.layout().width, 0);
    e.EnterWindowMode(reinterpret_cast<HWND>(0x1234));
    e.SetWindowSize(640, 480);
    EXPECT_NE(e.font(0, 0), nullptr);
    EXPECT_EQ(e.layout().cellWidth, 16 * 400 / 702);
    for (const auto& size : {std::pair<int, int>{0, 480}, {640, 0}, {0, 0}, {-1, -1}, {1 << 30, 480}}) {
        e.SetWindowSize(size.first, size.second);
        EXPECT_EQ(e.font(0, 0), nullptr);
        EXPECT_EQ(e.font(1, 3), nullptr);
        EXPECT_FALSE(e.layout().usable());
    }
    e.SetWindowSize(1280, 720);
    EXPECT_NE(e.font(1, 3), nullptr);
    EXPECT_EQ(e.layout().rowHeight, 31);
}

// A parent set before the canvas came keeps SetWindowSize working, but the canvas keeps its own
// size: drawing, clearing and copying never leave it, whatever area the grid is laid out for.
TEST_F(CaptionEngineTest, CanvasStaysWithinItselfWhenLaidOutForALargerWindow) {
    e.EnterWindowMode(reinterpret_cast<HWND>(0x1234));
    ASSERT_EQ(e.EnterCanvasMode(1280, 720, 32, CanvasFormat::Argb32), S_OK);
    e.SetWindowSize(1920, 1080);
    ASSERT_EQ(e.mode(), 1);
    Feed(Field1({{0x14, 0x20}, {0x14, 0x2E}, {0x13, 0x70}}));  // a low row
    Feed(Text("BOTTOM ROW TEXT AT THE FAR RIGHT OF A WIDE AREA"));
    Feed(Field1({{0x14, 0x2F}}));
    std::vector<BYTE> sample(size_t(1280) * 4 * 720);
    EXPECT_EQ(e.CopyCanvas(sample.data(), 1280 * 4, 720, 1920 * 4), 720);
    e.ClearAllNow();
    EXPECT_EQ(Count(e, 0, 0, 1280, 720).alpha0, 1280 * 720);
}

// Window mode over a real parent: each caption row is a child window of it, shown over the
// row's cells with the strip's pixels, hidden when its row is empty.
void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
}

struct Shade {
    int white = 0, black = 0, red = 0, total = 0;
};

// What a window's DC shows inside `r` (client coordinates), read back through BitBlt.
Shade Look(HWND hwnd, const RECT& r) {
    Shade s;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC dc = GetDC(hwnd);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    EXPECT_TRUE(BitBlt(mem, 0, 0, w, h, dc, r.left, r.top, SRCCOPY));
    for (int i = 0; i < w * h; ++i) {
        const uint32_t px = static_cast<const uint32_t*>(bits)[i] & 0xFFFFFF;
        const int red = px >> 16, green = (px >> 8) & 0xFF, blue = px & 0xFF;
        s.white += red > 200 && green > 200 && blue > 200;
        s.black += red < 8 && green < 8 && blue < 8;
        s.red += px == 0xFF0000;
        ++s.total;
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(hwnd, dc);
    return s;
}

RECT InParent(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct WindowModeTest : CaptionEngineTest {
    void SetUp() override {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "CaptionVideoWindow";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
        parent = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 720, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(parent);
        Pump();
        e.EnterWindowMode(parent);
        e.SetWindowSize(1280, 720);
    }
    void TearDown() override {
        e.ClearAllNow();
        DestroyWindow(parent);
        UnregisterClassA("CaptionVideoWindow", nullptr);
    }
    void FeedAndDrain(const Bytes& b) {
        Feed(b);
        while (e.Drain() > 0) {
        }
    }
    HWND parent = nullptr;
};

TEST_F(WindowModeTest, RowsAreChildWindowsShownOverTheirText) {
    FeedAndDrain(Field1({{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x70}}));
    // Both line-21 windows have their fifteen rows, hidden until something is drawn.
    for (int w = 0; w < 2; ++w)
        for (int r = 0; r < kCaptionRows; ++r) {
            SCOPED_TRACE(w * kCaptionRows + r);
            const HWND row = e.rowWindow(w, r);
            ASSERT_TRUE(row);
            EXPECT_EQ(GetParent(row), parent);
            char name[64] = {};
            GetClassNameA(row, name, sizeof(name));
            EXPECT_EQ(std::string(name), "CcOsdWinClass(" + std::to_string(w * kCaptionRows + r) + ")");
            EXPECT_EQ(GetDlgCtrlID(row), w * kCaptionRows + r);
            EXPECT_EQ(DWORD(GetWindowLongA(row, GWL_STYLE)) & (WS_CHILD | WS_POPUP), DWORD(WS_CHILD));
            EXPECT_EQ(DWORD(GetWindowLongA(row, GWL_EXSTYLE)) & (WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY),
                      DWORD(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY));
            EXPECT_FALSE(IsWindowVisible(row));
        }
    EXPECT_EQ(e.rowWindow(2, 0), nullptr);

    FeedAndDrain(Text("HELLO"));
    FeedAndDrain(Field1({{0x14, 0x2F}}));  // end of caption: window 1 shows
    const HWND shown = e.rowWindow(1, 14);
    for (int w = 0; w < 2; ++w)
        for (int r = 0; r < kCaptionRows; ++r)
            EXPECT_EQ(IsWindowVisible(e.rowWindow(w, r)) != FALSE, e.rowWindow(w, r) == shown) << w << " " << r;
    // HELLO and the space after it: the black box with white strokes.
    const CaptionRect c = Cells(1, 14, 0, 6);
    const RECT want = {c.left, c.top, c.right, c.bottom};
    const RECT at = InParent(shown);
    EXPECT_TRUE(EqualRect(&at, &want)) << at.left << "," << at.top << " " << at.right << "," << at.bottom;
    const RECT client = {0, 0, at.right - at.left, at.bottom - at.top};
    Shade look = Look(shown, client);
    EXPECT_GT(look.white, 40);
    EXPECT_GT(look.black, look.total / 2);

    // Its paint draws the row again.
    HDC dc = GetDC(shown);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &client, red);
    DeleteObject(red);
    ReleaseDC(shown, dc);
    EXPECT_EQ(Look(shown, client).red, look.total);
    InvalidateRect(shown, nullptr, FALSE);
    UpdateWindow(shown);
    const Shade painted = Look(shown, client);
    EXPECT_EQ(painted.red, 0);
    EXPECT_EQ(painted.white, look.white);
    EXPECT_EQ(painted.black, look.black);

    // A new size lays the rows out again.
    e.SetWindowSize(640, 360);
    EXPECT_TRUE(IsWindowVisible(shown));
    const RECT small = InParent(shown);
    EXPECT_LE(small.right, 640);
    EXPECT_LE(small.bottom, 360);
    EXPECT_LT(small.right - small.left, want.right - want.left);
    e.SetWindowSize(1280, 720);
    // A shift by one row and two columns: 2 x 16 x 600 / 702 = 27 pixels across (the cells'
    // exact width, not twice the rounded one), 600 / 19 = 31 down.
    e.SetPosition(1, 2);
    const RECT shifted = InParent(shown);
    EXPECT_EQ(shifted.left, want.left + 27);
    EXPECT_EQ(shifted.top, want.top + 31);
    e.SetPosition(0, 0);
    const RECT back = InParent(shown);
    EXPECT_TRUE(EqualRect(&back, &want));

    // Erasing the shown caption hides the row, and the parent paints over its place again.
    FeedAndDrain(Field1({{0x14, 0x2C}}));
    EXPECT_FALSE(IsWindowVisible(shown));
    Pump();
    EXPECT_EQ(Look(parent, want).white, look.total);

    // Another parent: the rows move there and show what they showed.
    FeedAndDrain(Text("AGAIN"));
    FeedAndDrain(Field1({{0x14, 0x2F}}));
    HWND second = CreateWindowExA(0, "CaptionVideoWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 720, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(second);
    const int before = [&] {
        for (int w = 0; w < 2; ++w)
            if (e.rowWindow(w, 14) && IsWindowVisible(e.rowWindow(w, 14)))
                return w;
        return -1;
    }();
    ASSERT_GE(before, 0);
    const RECT there = InParent(e.rowWindow(before, 14));
    e.EnterWindowMode(second);
    EXPECT_FALSE(IsWindow(shown));
    const HWND moved = e.rowWindow(before, 14);
    ASSERT_TRUE(moved);
    EXPECT_EQ(GetParent(moved), second);
    EXPECT_TRUE(IsWindowVisible(moved));
    const RECT movedAt = InParent(moved);
    EXPECT_TRUE(EqualRect(&movedAt, &there));
    EXPECT_GT(Look(moved, RECT{0, 0, there.right - there.left, there.bottom - there.top}).white, 40);
    Pump();
    EXPECT_EQ(Look(parent, there).white, (there.right - there.left) * (there.bottom - there.top));
    e.EnterWindowMode(parent);
    DestroyWindow(second);

    // Clearing all captions destroys the rows.
    const HWND last = e.rowWindow(before, 14);
    e.ClearAllNow();
    EXPECT_FALSE(IsWindow(last));
    EXPECT_EQ(e.rowWindow(before, 14), nullptr);
}

// An engine released on another thread than the one owning its rows: the rows stay until their
// parent goes, and painting them no longer reaches the engine.
TEST_F(WindowModeTest, RowsOfAnotherThreadOutliveTheirEngineHarmlessly) {
    auto* other = new CCaptionEngine;
    other->EnterWindowMode(parent);
    other->SetWindowSize(1280, 720);
    const Bytes rcl = Field1({{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}});
    const Bytes text = Text("ROLL");
    other->Feed(rcl.data(), ULONG(rcl.size()));
    other->Feed(text.data(), ULONG(text.size()));
    while (other->Drain() > 0) {
    }
    const HWND row = other->rowWindow(0, 14);
    ASSERT_TRUE(row);
    ASSERT_TRUE(IsWindowVisible(row));
    std::thread([other] { delete other; }).join();
    ASSERT_TRUE(IsWindow(row));
    InvalidateRect(row, nullptr, FALSE);
    EXPECT_TRUE(UpdateWindow(row));
    Pump();
}

}  // namespace
