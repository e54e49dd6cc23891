// Painting, window DCs and the composed screen.
#include <windows.h>

#include <sim/screenshot.h>
#include <sim/user32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
}

HWND Solid(const char* cls, COLORREF colour, DWORD exStyle, int x, int y, int w, int h, HWND parent = nullptr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = cls;
    wc.hbrBackground = CreateSolidBrush(colour);
    RegisterClassA(&wc);
    DWORD style = (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE;
    return CreateWindowExA(exStyle, cls, "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

// Reads screen pixels the way a screen grabber does: BitBlt from the screen DC into a bitmap.
struct ScreenGrab {
    HDC mem = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    explicit ScreenGrab(int w = 300, int h = 300) {
        HDC screen = GetDC(nullptr);
        mem = CreateCompatibleDC(screen);
        bmp = CreateCompatibleBitmap(screen, w, h);
        old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY) != FALSE;
        ReleaseDC(nullptr, screen);
    }
    ~ScreenGrab() {
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
    }
    COLORREF At(int x, int y) const { return GetPixel(mem, x, y); }
    bool ok = false;
};

void ExpectNear(COLORREF want, COLORREF got, const char* where) {
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), 2) << where << std::hex << " got " << got;
}

const COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

COLORREF Mix(COLORREF top, COLORREF under, int alpha) {
    auto ch = [&](int shift) {
        return (((top >> shift) & 0xFF) * alpha + ((under >> shift) & 0xFF) * (255 - alpha) + 127) / 255;
    };
    return RGB(ch(0), ch(8), ch(16));
}

struct LayerCase {
    const char* name;
    DWORD flags;
    BYTE alpha;
    COLORREF overlap;  // what the overlap of the two windows shows
    COLORREF alone;    // the layered window over the desktop only
};

TEST(ScreenCompose, TwoOverlappingWindowsOneLayered) {
    COLORREF desk = GetSysColor(COLOR_DESKTOP);
    const LayerCase cases[] = {
        {"opaque", LWA_ALPHA, 255, kBlue, kBlue},
        {"half alpha", LWA_ALPHA, 128, Mix(kBlue, kRed, 128), Mix(kBlue, desk, 128)},
        {"colour key", LWA_COLORKEY, 255, kRed, desk},
        {"invisible", LWA_ALPHA, 0, kRed, desk},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND under = Solid("paint_under", kRed, 0, 0, 0, 100, 100);
        HWND over = Solid("paint_over", kBlue, WS_EX_LAYERED, 50, 50, 100, 100);
        ASSERT_TRUE(under && over);
        ASSERT_TRUE(SetLayeredWindowAttributes(over, kBlue, c.alpha, c.flags));
        Pump();
        ScreenGrab g;
        ASSERT_TRUE(g.ok);
        ExpectNear(kRed, g.At(10, 10), "under alone");
        ExpectNear(c.overlap, g.At(75, 75), "overlap");
        ExpectNear(c.alone, g.At(120, 120), "over alone");
        ExpectNear(desk, g.At(200, 200), "desktop");
        DestroyWindow(over);
        DestroyWindow(under);
    }
    // Gone windows leave the screen.
    ScreenGrab g;
    ExpectNear(desk, g.At(10, 10), "after destroy");
}

TEST(ScreenCompose, WindowRegionCutsTheWindow) {
    COLORREF desk = GetSysColor(COLOR_DESKTOP);
    HWND w = Solid("paint_region", kRed, 0, 0, 0, 100, 100);
    ASSERT_EQ(1, SetWindowRgn(w, CreateRectRgn(0, 0, 50, 50), TRUE));
    Pump();
    ScreenGrab g;
    ExpectNear(kRed, g.At(10, 10), "inside");
    ExpectNear(desk, g.At(75, 75), "outside");
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(SIMPLEREGION, GetWindowRgn(w, copy));
    RECT box;
    GetRgnBox(copy, &box);
    EXPECT_EQ(50, box.right);
    DeleteObject(copy);
    DestroyWindow(w);
}

// A read of megabytes, as a screen grabber makes, at offsets that put no row on a 16-byte
// boundary: every pixel is the window's or the desktop's, also beside the window's edges and at
// the ends of each row, with the processor's widest stores and with 16-byte ones.
TEST(ScreenCompose, ALargeReadIsEveryPixelOfTheWindowsAtAnyOffset) {
    const int kW = 1201, kH = 700, kX = 3, kY = 5;
    HWND w = Solid("paint_large", kRed, 0, kX, kY, kW, kH);
    ASSERT_TRUE(w);
    Pump();
    std::vector<DWORD> pattern((size_t)kW * kH);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (DWORD)(i * 2654435761u) & 0xFFFFFF;
    BITMAPINFO pbi{};
    pbi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC wdc = GetDC(w);
    ASSERT_EQ(kH, SetDIBitsToDevice(wdc, 0, 0, kW, kH, 0, 0, 0, kH, pattern.data(), &pbi, DIB_RGB_COLORS));
    ReleaseDC(w, wdc);
    const DWORD desk = GetSysColor(COLOR_DESKTOP);
    const DWORD desk_rgb = ((desk & 0xFF) << 16) | (desk & 0xFF00) | ((desk >> 16) & 0xFF);
    struct Case {
        int stores;            // the widest stores the read may use, bytes (0: the processor's)
        int sx, sy, w, h, dx;  // screen area read, and where it lands in the picture
    } cases[] = {{0, 1, 0, 1210, 710, 1},  {0, 0, 2, 1207, 704, 3},  {0, 2, 0, 1300, 800, 0},
                 {16, 1, 0, 1210, 710, 1}, {16, 0, 2, 1207, 704, 3}, {16, 2, 0, 1300, 800, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stores) + "-byte stores, read at " + std::to_string(c.sx) + "," +
                     std::to_string(c.sy) + " into column " + std::to_string(c.dx));
        WpUserLimitScreenReadStores(c.stores);
        const int pw = c.w + c.dx;
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), pw, -c.h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP pic = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_TRUE(pic);
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, pic);
        ASSERT_TRUE(BitBlt(mem, c.dx, 0, c.w, c.h, screen, c.sx, c.sy, SRCCOPY));
        GdiFlush();
        const DWORD* px = static_cast<const DWORD*>(bits);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int wx = c.sx + x - kX, wy = c.sy + y - kY;
                const bool inside = wx >= 0 && wy >= 0 && wx < kW && wy < kH;
                const DWORD want = inside ? pattern[(size_t)wy * kW + wx] : desk_rgb;
                const DWORD got = px[(size_t)y * pw + c.dx + x] & 0xFFFFFF;
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got << " want " << want;
            }
        EXPECT_EQ(0, wrong);
        SelectObject(mem, old);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        DeleteObject(pic);
    }
    WpUserLimitScreenReadStores(0);
    DestroyWindow(w);
}

struct PaintLog {
    std::vector<RECT> paints;
    int erases = 0;
};
PaintLog* g_log = nullptr;

LRESULT CALLBACK LoggingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND)
        ++g_log->erases;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        g_log->paints.push_back(ps.rcPaint);
        RECT all{0, 0, 40, 40};
        FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));  // clipped to rcPaint
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// GetDC(NULL)'s DC composes what a read takes from it, when the read is made: a window moved
// after the DC was taken shows where it is now, and the screen outside the area read is left as
// it was (a marker drawn on the framebuffer through a plain display DC stays).
TEST(ScreenCompose, AReadComposesTheAreaItTakesWhenItTakesIt) {
    HWND w = Solid("ComposeOnRead", kRed, 0, 100, 100, 50, 50);
    Pump();
    HDC screen = GetDC(nullptr);
    SetWindowPos(w, nullptr, 400, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    SetPixel(display, 700, 700, kBlue);  // outside every read below
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 100, 100);
    HGDIOBJ old = SelectObject(mem, bmp);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 100, 100, screen, 380, 80, SRCCOPY));
    ExpectNear(kRed, GetPixel(mem, 40, 40), "the window where it is at the read");
    ExpectNear(GetSysColor(COLOR_DESKTOP), GetPixel(mem, 5, 5), "the desktop beside it");
    ASSERT_TRUE(BitBlt(mem, 0, 0, 100, 100, screen, 80, 80, SRCCOPY));
    ExpectNear(GetSysColor(COLOR_DESKTOP), GetPixel(mem, 40, 40), "where the window was");
    ExpectNear(kRed, GetPixel(screen, 420, 120), "GetPixel reads the composed screen too");
    // Into a bottom-up DIB section, and scaled (composed first, then stretched).
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 100, 100, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP up = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(mem, up);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 100, 100, screen, 380, 80, SRCCOPY));
    const DWORD* px = static_cast<const DWORD*>(bits);
    EXPECT_EQ(0xFF0000u, px[(99 - 40) * 100 + 40] & 0xFFFFFF) << "picture row 40 is the DIB's row 59";
    EXPECT_EQ(0xFF0000u, px[(99 - 20) * 100 + 20] & 0xFFFFFF);
    ExpectNear(GetSysColor(COLOR_DESKTOP), GetPixel(mem, 5, 5), "bottom-up: the desktop at the top left");
    ASSERT_TRUE(StretchBlt(mem, 0, 0, 50, 50, screen, 380, 80, 100, 100, SRCCOPY));
    ExpectNear(kRed, GetPixel(mem, 20, 20), "half size");
    SelectObject(mem, bmp);
    DeleteObject(up);
    // Two windows on one row with the desktop between them.
    HWND w2 = Solid("ComposeOnReadToo", kBlue, 0, 600, 100, 50, 50);
    Pump();
    HBITMAP wide = CreateCompatibleBitmap(screen, 300, 100);
    SelectObject(mem, wide);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 300, 100, screen, 380, 80, SRCCOPY));
    ExpectNear(kRed, GetPixel(mem, 40, 40), "the first window");
    ExpectNear(GetSysColor(COLOR_DESKTOP), GetPixel(mem, 150, 40), "the desktop between");
    ExpectNear(kBlue, GetPixel(mem, 240, 40), "the second window");
    ExpectNear(GetSysColor(COLOR_DESKTOP), GetPixel(mem, 290, 40), "the desktop after");
    SelectObject(mem, bmp);
    DeleteObject(wide);
    DestroyWindow(w2);
    EXPECT_EQ(kBlue, GetPixel(display, 700, 700)) << "nothing composed outside the reads";
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    DeleteDC(display);
    ReleaseDC(nullptr, screen);
    DestroyWindow(w);
}

TEST(Paint, UpdateRectangleDrivesPaintAndClipsIt) {
    PaintLog log;
    g_log = &log;
    WNDCLASSA wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = "paint_logging";
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 0));
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "paint_logging", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_TRUE(w);
    Pump();
    ASSERT_EQ(1u, log.paints.size());  // first shown: one paint of everything
    EXPECT_EQ(40, log.paints[0].right);
    EXPECT_EQ(1, log.erases);
    Pump();
    EXPECT_EQ(1u, log.paints.size());  // validated: no more paints

    RECT part{10, 10, 20, 20};
    HDC dc = GetDC(w);
    FillRect(dc, &part, (HBRUSH)GetStockObject(BLACK_BRUSH));
    ReleaseDC(w, dc);
    ASSERT_TRUE(InvalidateRect(w, &part, FALSE));
    RECT upd;
    EXPECT_TRUE(GetUpdateRect(w, &upd, FALSE));
    EXPECT_TRUE(EqualRect(&upd, &part));
    ASSERT_TRUE(UpdateWindow(w));  // paints at once, without the queue
    ASSERT_EQ(2u, log.paints.size());
    EXPECT_TRUE(EqualRect(&log.paints[1], &part));
    EXPECT_EQ(1, log.erases);  // no erase asked
    EXPECT_FALSE(GetUpdateRect(w, &upd, FALSE));

    InvalidateRect(w, nullptr, TRUE);
    ValidateRect(w, nullptr);
    Pump();
    EXPECT_EQ(2u, log.paints.size());
    DestroyWindow(w);
    g_log = nullptr;
}

TEST(Paint, ChildDrawsIntoItsParentsPlace) {
    HWND parent = Solid("paint_parent", kRed, 0, 0, 0, 100, 100);
    HWND child = Solid("paint_child", kBlue, 0, 20, 20, 30, 30, parent);
    ASSERT_TRUE(parent && child);
    Pump();
    {
        ScreenGrab g;
        ExpectNear(kRed, g.At(5, 5), "parent");
        ExpectNear(kBlue, g.At(25, 25), "child");
    }
    // The parent's own drawing leaves its child alone.
    HDC dc = GetDC(parent);
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    ReleaseDC(parent, dc);
    // A child DC draws at the child's place, clipped to it.
    dc = GetDC(child);
    RECT big{-10, -10, 5, 5};
    FillRect(dc, &big, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(child, WindowFromDC(dc));
    ReleaseDC(child, dc);
    {
        ScreenGrab g;
        ExpectNear(RGB(255, 255, 255), g.At(5, 5), "parent drew");
        ExpectNear(RGB(255, 255, 255), g.At(15, 15), "outside the child");
        ExpectNear(RGB(0, 0, 0), g.At(22, 22), "child drew");
        ExpectNear(kBlue, g.At(40, 40), "rest of the child");
    }
    std::string png = std::string(getenv("WP_MACHINE") ? getenv("WP_MACHINE") : "/tmp") + "/child.png";
    EXPECT_TRUE(WpSaveWindowPng(child, png.c_str()));
    DestroyWindow(parent);
}

// A child shown in a window that has already painted draws its background and its children's:
// here a visible child created later and a hidden one shown later.
TEST(Paint, AChildShownLaterPaintsItself) {
    HWND parent = Solid("late_parent", kRed, 0, 0, 0, 100, 100);
    ASSERT_TRUE(parent);
    Pump();
    HWND late = Solid("late_child", kBlue, 0, 10, 10, 30, 30, parent);
    HWND inner = Solid("late_inner", RGB(0, 255, 0), 0, 5, 5, 10, 10, late);
    WNDCLASSA wc{};
    ASSERT_TRUE(GetClassInfoA(nullptr, "late_child", &wc));
    HWND hidden = CreateWindowExA(0, "late_child", "", WS_CHILD, 50, 50, 30, 30, parent, nullptr, nullptr, nullptr);
    ASSERT_TRUE(late && inner && hidden);
    Pump();
    ShowWindow(hidden, SW_SHOWNA);
    Pump();
    {
        ScreenGrab g;
        ExpectNear(kRed, g.At(5, 5), "parent");
        ExpectNear(kBlue, g.At(12, 12), "child created visible");
        ExpectNear(RGB(0, 255, 0), g.At(17, 17), "its child");
        ExpectNear(kBlue, g.At(60, 60), "child shown later");
    }
    DestroyWindow(parent);
}

TEST(Paint, InvalidHandlesFail) {
    HWND bogus = (HWND)(uintptr_t)0x7ff0;
    SetLastError(0);
    EXPECT_EQ(nullptr, GetDC(bogus));
    EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    PAINTSTRUCT ps;
    EXPECT_EQ(nullptr, BeginPaint(bogus, &ps));
    EXPECT_FALSE(EndPaint(bogus, nullptr));
    EXPECT_FALSE(InvalidateRect(bogus, nullptr, TRUE));
    EXPECT_FALSE(UpdateWindow(bogus));
    EXPECT_EQ(0, SetWindowRgn(bogus, nullptr, FALSE));
    EXPECT_EQ(0, ReleaseDC(nullptr, (HDC)(uintptr_t)0x1234));
    HWND w = Solid("paint_bad", kRed, 0, 0, 0, 10, 10);
    EXPECT_EQ(nullptr, BeginPaint(w, nullptr));
    HDC mem = CreateCompatibleDC(nullptr);
    EXPECT_EQ(0, ReleaseDC(w, mem));  // not a DC of the window
    DeleteDC(mem);
    DestroyWindow(w);
}

}  // namespace
