// DIB sections in every depth, blits, stretching, colour keys, alpha and DIB transfers.
#include "canvas.h"

#include <wp/surface.h>

#include <algorithm>
#include <cstring>
#include <vector>

using wp::test::Canvas;

namespace {

struct Dib {
    Dib(int w, int h, int bpp, bool top_down) {
        std::memset(&info, 0, sizeof(info));
        info.h.biSize = sizeof(BITMAPINFOHEADER);
        info.h.biWidth = w;
        info.h.biHeight = top_down ? -h : h;
        info.h.biPlanes = 1;
        info.h.biBitCount = WORD(bpp);
        for (int i = 0; i < 256; ++i)
            info.colors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};  // grey ramp
        if (bpp == 1)
            info.colors[1] = RGBQUAD{255, 255, 255, 0};
        bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        stride = ((w * bpp + 31) / 32) * 4;
    }
    ~Dib() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The caller-visible bytes of row y (0 = top of the picture).
    uint8_t* Row(int y) const {
        int h = info.h.biHeight < 0 ? -info.h.biHeight : info.h.biHeight;
        return static_cast<uint8_t*>(bits) + (info.h.biHeight < 0 ? y : h - 1 - y) * stride;
    }
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } info;
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
    int stride = 0;
};

void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

}  // namespace

TEST(GdiDib, SectionsKeepTheirCallerVisibleLayout) {
    struct Case {
        int bpp;
        bool top_down;
    } cases[] = {{1, false},  {1, true},  {8, false},  {8, true}, {16, false},
                 {24, false}, {24, true}, {32, false}, {32, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bpp << " bits, " << (k.top_down ? "top-down" : "bottom-up"));
        Dib d(9, 4, k.bpp, k.top_down);
        ASSERT_NE(d.bitmap, nullptr);
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectA(d.bitmap, sizeof(ds), &ds), int(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmBits, d.bits);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, d.stride);
        EXPECT_EQ(ds.dsBmih.biSizeImage, DWORD(d.stride * 4));
        // White in the top-left pixel only.
        Fill(d.dc, RECT{0, 0, 9, 4}, RGB(0, 0, 0));
        SetPixel(d.dc, 0, 0, RGB(255, 255, 255));
        const uint8_t* top = d.Row(0);
        const uint8_t* bottom = d.Row(3);
        switch (k.bpp) {
        case 1:
            EXPECT_EQ(top[0], 0x80);
            EXPECT_EQ(bottom[0], 0);
            break;
        case 8:
            EXPECT_EQ(top[0], 255);
            EXPECT_EQ(top[1], 0);
            EXPECT_EQ(bottom[0], 0);
            break;
        case 16:
            EXPECT_EQ(top[0] | (top[1] << 8), 0x7FFF);
            EXPECT_EQ(bottom[0], 0);
            break;
        case 24:
            EXPECT_EQ(top[0] & top[1] & top[2], 255);
            EXPECT_EQ(top[3], 0);
            EXPECT_EQ(bottom[0], 0);
            break;
        case 32:
            EXPECT_EQ(top[0] & top[1] & top[2], 255);
            EXPECT_EQ(bottom[0], 0);
            break;
        }
        // And what the caller writes into the bits is what blits read.
        std::memset(d.Row(3), 0xFF, size_t(d.stride));
        EXPECT_EQ(GetPixel(d.dc, 4, 3), RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(d.dc, 4, 2), RGB(0, 0, 0));
    }
}

TEST(GdiDib, BadHeadersAreRefused) {
    struct Case {
        LONG w, h;
        WORD planes, bpp;
        DWORD compression;
    } cases[] = {{0, 4, 1, 32, BI_RGB},       {4, 0, 1, 32, BI_RGB},      {4, 4, 2, 32, BI_RGB},
                 {4, 4, 1, 7, BI_RGB},        {4, 4, 1, 8, BI_RLE8},      {100000, 4, 1, 32, BI_RGB},
                 {4, -100000, 1, 32, BI_RGB}, {4, 4, 1, 24, BI_BITFIELDS}};
    for (const Case& k : cases) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = k.w;
        bi.bmiHeader.biHeight = k.h;
        bi.bmiHeader.biPlanes = k.planes;
        bi.bmiHeader.biBitCount = k.bpp;
        bi.bmiHeader.biCompression = k.compression;
        void* bits = reinterpret_cast<void*>(1);
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << k.w << "x" << k.h;
        EXPECT_EQ(bits, nullptr);
        EXPECT_NE(GetLastError(), 0u);
    }
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    // A size a 32-bit process cannot hold is refused, not a crash.
    BITMAPINFO big{};
    big.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16384, 16384, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, &big, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    SetLastError(0);
    EXPECT_EQ(CreateBitmap(16384, 16384, 1, 32, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(GdiBlit, MonochromeSourcesTakeTheDestinationColours) {
    WORD rows[2] = {0x80, 0x00};  // row 0: first pixel white (1), the rest black (0)
    HBITMAP mono = CreateBitmap(2, 2, 1, 1, rows);
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, mono);
    Canvas c(2, 2);
    SetTextColor(c.dc, RGB(255, 0, 0));  // 0 bits
    SetBkColor(c.dc, RGB(0, 0, 255));    // 1 bits
    ASSERT_TRUE(BitBlt(c.dc, 0, 0, 2, 2, src, 0, 0, SRCCOPY));
    EXPECT_EQ(c.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(c.At(1, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.At(0, 1), RGB(255, 0, 0));
    // Colour into monochrome: the source background colour becomes white, all else black.
    SetBkColor(c.dc, RGB(0, 0, 255));
    ASSERT_TRUE(BitBlt(src, 0, 0, 2, 2, c.dc, 0, 0, SRCCOPY));
    BYTE got[4] = {};
    GetBitmapBits(mono, sizeof(got), got);
    EXPECT_EQ(got[0] & 0xC0, 0x80);
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(mono);
}

TEST(GdiBlit, StretchMirrorAndOverlap) {
    Canvas src(2, 2);
    SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(src.dc, 1, 0, RGB(0, 255, 0));
    SetPixel(src.dc, 0, 1, RGB(0, 0, 255));
    SetPixel(src.dc, 1, 1, RGB(0, 0, 0));
    Canvas dst(4, 4);
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(dst.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(2, 1), RGB(0, 255, 0));
    EXPECT_EQ(dst.At(1, 2), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(3, 3), RGB(0, 0, 0));
    // A negative destination width mirrors.
    ASSERT_TRUE(StretchBlt(dst.dc, 3, 0, -4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(dst.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(dst.At(3, 0), RGB(255, 0, 0));
    // Scrolling within one surface reads the pixels as they were before the copy.
    Canvas s(4, 1);
    for (int x = 0; x < 4; ++x)
        SetPixel(s.dc, x, 0, RGB(x * 10, 0, 0));
    ASSERT_TRUE(BitBlt(s.dc, 1, 0, 3, 1, s.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(s.At(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(s.At(2, 0), RGB(10, 0, 0));
    EXPECT_EQ(s.At(3, 0), RGB(20, 0, 0));
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 0));
}

TEST(GdiBlit, HalftoneAveragesWhenShrinking) {
    Canvas src(2, 1);
    SetPixel(src.dc, 0, 0, RGB(0, 0, 0));
    SetPixel(src.dc, 1, 0, RGB(200, 100, 50));
    Canvas dst(1, 1);
    SetStretchBltMode(dst.dc, HALFTONE);
    StretchBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(dst.At(0, 0), RGB(100, 50, 25));
}

TEST(GdiBlit, TransparentBltSkipsTheKeyColour) {
    Canvas src(4, 1);
    SetPixel(src.dc, 0, 0, RGB(0, 0, 255));
    SetPixel(src.dc, 1, 0, RGB(10, 20, 30));
    SetPixel(src.dc, 2, 0, RGB(0, 0, 254));
    SetPixel(src.dc, 3, 0, RGB(0, 0, 255));
    Canvas dst(8, 2, RGB(99, 99, 99));
    ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, 4, 1, RGB(0, 0, 255)));
    EXPECT_EQ(dst.At(0, 0), RGB(99, 99, 99));
    EXPECT_EQ(dst.At(1, 1), RGB(99, 99, 99));
    EXPECT_EQ(dst.At(2, 0), RGB(10, 20, 30));
    EXPECT_EQ(dst.At(5, 1), RGB(0, 0, 254));
    EXPECT_EQ(dst.At(7, 0), RGB(99, 99, 99));
    EXPECT_FALSE(TransparentBlt(dst.dc, 0, 0, -1, 1, src.dc, 0, 0, 1, 1, 0));
}

TEST(GdiBlit, AlphaBlendConstantAndPerPixel) {
    Canvas src(2, 1);
    src.bits[0] = 0xFFFF0000;  // opaque red
    src.bits[1] = 0x80008000;  // half-transparent green, premultiplied
    Canvas dst(2, 1, RGB(0, 0, 255));
    BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, half));
    COLORREF c = dst.At(0, 0);
    EXPECT_NEAR(GetRValue(c), 128, 1);
    EXPECT_NEAR(GetBValue(c), 127, 1);
    Canvas dst2(2, 1, RGB(0, 0, 255));
    BLENDFUNCTION per_pixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst2.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, per_pixel));
    EXPECT_EQ(dst2.At(0, 0), RGB(255, 0, 0));
    c = dst2.At(1, 0);
    EXPECT_EQ(GetGValue(c), 128);
    EXPECT_NEAR(GetBValue(c), 127, 1);
    // The source rectangle must lie inside the source.
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 1, 0, 2, 1, half));
}

TEST(GdiDib, StretchDIBitsAndSetDIBitsToDeviceReadBottomUpRows) {
    // A 2x2 24-bit bottom-up DIB: the first row in memory is the bottom of the picture.
    struct {
        BITMAPINFOHEADER h;
    } bi{};
    bi.h.biSize = sizeof(BITMAPINFOHEADER);
    bi.h.biWidth = 2;
    bi.h.biHeight = 2;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 24;
    uint8_t bits[16] = {255, 0, 0,   255, 0,   0, 0, 0,   // bottom row: blue, blue
                        0,   0, 255, 0,   255, 0, 0, 0};  // top row: red, green
    Canvas c(4, 4);
    ASSERT_EQ(
        StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, SRCCOPY),
        2);
    EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.At(3, 0), RGB(0, 255, 0));
    EXPECT_EQ(c.At(0, 3), RGB(0, 0, 255));
    Canvas d(2, 2);
    ASSERT_EQ(SetDIBitsToDevice(d.dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS),
              2);
    EXPECT_EQ(d.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(d.At(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS,
                            SRCCOPY),
              0);
}

BITMAPINFO TopDownHeader(int w, int h, int bpp) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = WORD(bpp);
    return bi;
}

// Video frames reach windows as 32-bit DIBs scaled a little to the client area: their rows are
// copied as runs of whole source pixels. The picture is the one the same frame gives as a 24-bit
// DIB, whose rows go pixel by pixel, whether it shrinks, grows, is mirrored, clipped or cut.
TEST(GdiDib, ScaledThirtyTwoBitRowsGiveTheTwentyFourBitPicture) {
    const int w = 97, h = 5;
    std::vector<uint32_t> argb(size_t(w * h));
    std::vector<uint8_t> rgb(size_t(((w * 3 + 3) & ~3) * h));
    uint32_t seed = 29;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint32_t px = seed >> 4;
            argb[size_t(y * w + x)] = px;
            uint8_t* q = rgb.data() + y * ((w * 3 + 3) & ~3) + x * 3;
            q[0] = uint8_t(px), q[1] = uint8_t(px >> 8), q[2] = uint8_t(px >> 16);
        }
    const BITMAPINFO bi32 = TopDownHeader(w, h, 32), bi24 = TopDownHeader(w, h, 24);
    const struct {
        int xd, wd, xs, ws;
    } cases[] = {
        {0, 97, 0, 97},   {0, 96, 0, 97},   {0, 90, 0, 97}, {0, 40, 0, 97},   {0, 150, 0, 97},
        {-13, 96, 0, 97}, {150, 96, 0, 97}, {5, 80, 7, 60}, {95, -90, 0, 97}, {0, 90, 96, -97},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.xd << " " << k.wd << " from " << k.xs << " " << k.ws);
        Canvas a(200, h), b(200, h);
        ASSERT_EQ(h,
                  StretchDIBits(a.dc, k.xd, 0, k.wd, h, k.xs, 0, k.ws, h, argb.data(), &bi32, DIB_RGB_COLORS, SRCCOPY));
        ASSERT_EQ(h,
                  StretchDIBits(b.dc, k.xd, 0, k.wd, h, k.xs, 0, k.ws, h, rgb.data(), &bi24, DIB_RGB_COLORS, SRCCOPY));
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 200; ++x)
                if (a.At(x, y) != b.At(x, y) && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << a.At(x, y) << " for "
                                  << b.At(x, y);
        EXPECT_EQ(0, wrong);
    }
}

// A picture whose rows are made as they are drawn lands as the whole picture does through
// StretchDIBits, however it is scaled, mirrored, cut or clipped, and only the rows shown are made,
// each pixel of them once for each band of the clip it shows in.
TEST(GdiDib, PictureRowsMadeWhenDrawnGiveTheWholePicturesPixels) {
    const int w = 61, h = 23;
    struct Picture {
        std::vector<uint32_t> px;
        std::vector<int> made;  // how often each pixel was made
        int width;
    } pic{std::vector<uint32_t>(size_t(w * h)), std::vector<int>(size_t(w * h)), w};
    uint32_t seed = 7;
    for (uint32_t& px : pic.px) {
        seed = seed * 1103515245u + 12345u;
        px = seed >> 4;
    }
    auto make = [](void* context, int y, int x, int n, uint32_t* out) {
        Picture* p = static_cast<Picture*>(context);
        ASSERT_TRUE(y >= 0 && x >= 0 && n > 0 && x + n <= p->width) << y << " " << x << " " << n;
        for (int i = x; i < x + n; ++i)
            p->made[size_t(y * p->width + i)]++;
        std::memcpy(out, p->px.data() + size_t(y) * p->width + x, size_t(n) * 4);
    };
    const BITMAPINFO bi = TopDownHeader(w, h, 32);
    const struct {
        int xd, yd, wd, hd, xs, ys, ws, hs;
        bool clip;  // two clip rectangles across the picture
    } cases[] = {
        {0, 0, 61, 23, 0, 0, 61, 23, false},   {0, 0, 58, 20, 0, 0, 61, 23, false},
        {0, 0, 90, 40, 0, 0, 61, 23, false},   {0, 0, 20, 7, 0, 0, 61, 23, false},
        {-9, -5, 61, 23, 0, 0, 61, 23, false}, {10, 6, 61, 23, 0, 0, 61, 23, false},
        {3, 2, 50, 30, 7, 4, 40, 12, false},   {60, 0, -58, 23, 0, 0, 61, 23, false},
        {0, 22, 61, -23, 0, 0, 61, 23, false}, {0, 0, 61, 23, 60, 22, -61, -23, false},
        {0, 0, 61, 23, 0, 0, 61, 23, true},    {0, 0, 90, 40, 0, 0, 61, 23, true},
        {0, 0, 61, 12, 0, 0, 61, 23, false},   {30, 3, 61, 40, 0, 0, 61, 23, false},
        {39, 0, 61, 23, 0, 0, 61, 23, false},  {0, 0, 61, 18, 0, 5, 61, 18, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.xd << "," << k.yd << " " << k.wd << "x" << k.hd << " from " << k.xs << ","
                                        << k.ys << " " << k.ws << "x" << k.hs << (k.clip ? " clipped" : ""));
        Canvas a(100, 50, RGB(1, 2, 3)), b(100, 50, RGB(1, 2, 3));
        if (k.clip)
            for (HDC dc : {a.dc, b.dc}) {
                HRGN left = CreateRectRgn(0, 0, 20, 50), right = CreateRectRgn(30, 5, 100, 45);
                CombineRgn(left, left, right, RGN_OR);
                SelectClipRgn(dc, left);
                DeleteObject(left);
                DeleteObject(right);
            }
        std::fill(pic.made.begin(), pic.made.end(), 0);
        ASSERT_TRUE(wp::StretchPictureRows(a.dc, k.xd, k.yd, k.wd, k.hd, k.xs, k.ys, k.ws, k.hs, w, h, make, &pic));
        ASSERT_EQ(k.hs < 0 ? -k.hs : k.hs, StretchDIBits(b.dc, k.xd, k.yd, k.wd, k.hd, k.xs, k.ys, k.ws, k.hs,
                                                         pic.px.data(), &bi, DIB_RGB_COLORS, SRCCOPY));
        int wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                if (a.At(x, y) != b.At(x, y) && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << a.At(x, y) << " for "
                                  << b.At(x, y);
        EXPECT_EQ(0, wrong);
        // A pixel is made at most once for each band of the clip it shows in.
        const int most = k.clip ? 2 * (1 + (k.hd < 0 ? -k.hd : k.hd) / h) : 1 + (k.hd < 0 ? -k.hd : k.hd) / h;
        for (int y = 0; y < h; ++y)
            EXPECT_LE(*std::max_element(pic.made.begin() + y * w, pic.made.begin() + (y + 1) * w), most) << "row " << y;
    }
    // Refused: no row maker, a size out of range, a DC that halftones, a handle that is no DC.
    Canvas c(8, 8);
    EXPECT_FALSE(wp::StretchPictureRows(c.dc, 0, 0, 8, 8, 0, 0, 8, 8, w, h, nullptr, &pic));
    EXPECT_FALSE(wp::StretchPictureRows(c.dc, 0, 0, 8, 8, 0, 0, 8, 8, 0, h, make, &pic));
    EXPECT_FALSE(wp::StretchPictureRows(nullptr, 0, 0, 8, 8, 0, 0, 8, 8, w, h, make, &pic));
    SetStretchBltMode(c.dc, HALFTONE);
    EXPECT_FALSE(wp::StretchPictureRows(c.dc, 0, 0, 8, 8, 0, 0, 8, 8, w, h, make, &pic));
}

TEST(GdiDib, GetDIBitsOfTheScreenAsA24BitSnapshot) {
    // What the screen grabber and the snapshot writer do: copy the screen into a compatible
    // bitmap and read it back as a bottom-up 24-bit DIB.
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    Fill(screen, RECT{0, 0, 3, 1}, RGB(10, 20, 30));
    Fill(screen, RECT{0, 1, 3, 2}, RGB(200, 100, 0));
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 3, 2);
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(mem, 0, 0, 3, 2, screen, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    ASSERT_EQ(GetDIBits(mem, bm, 0, 2, nullptr, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bi.bmiHeader.biWidth, 3);
    EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    uint8_t out[2 * 12] = {};
    ASSERT_EQ(GetDIBits(mem, bm, 0, 2, out, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bi.bmiHeader.biSizeImage, 24u);
    // Bottom-up: the first row is the bottom one.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 200);
    EXPECT_EQ(out[12], 30);
    EXPECT_EQ(out[14], 10);
    EXPECT_EQ(out[9], 0) << "row padding stays zero";
    EXPECT_EQ(GetDIBits(mem, reinterpret_cast<HBITMAP>(mem), 0, 2, out, &bi, DIB_RGB_COLORS), 0);
    DeleteObject(bm);
    DeleteDC(mem);
    DeleteDC(screen);
}

TEST(GdiBlit, GoldenStretchAndColourKey) {
    // A bar made of a 4x4 tile: stretched, then a colour-keyed glyph drawn over it.
    Canvas tile(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetPixel(tile.dc, x, y, RGB(x * 60, y * 60, 160));
    Canvas glyph(8, 8, RGB(0, 0, 255));
    Fill(glyph.dc, RECT{2, 0, 6, 8}, RGB(255, 255, 255));
    Fill(glyph.dc, RECT{0, 3, 8, 5}, RGB(255, 255, 0));
    Canvas out(200, 60, RGB(32, 32, 32));
    SetStretchBltMode(out.dc, COLORONCOLOR);
    StretchBlt(out.dc, 0, 0, 120, 60, tile.dc, 0, 0, 4, 4, SRCCOPY);
    StretchBlt(out.dc, 199, 0, -80, 30, tile.dc, 0, 0, 4, 4, SRCCOPY);
    TransparentBlt(out.dc, 20, 10, 40, 40, glyph.dc, 0, 0, 8, 8, RGB(0, 0, 255));
    TransparentBlt(out.dc, 130, 32, 24, 24, glyph.dc, 0, 0, 8, 8, RGB(0, 0, 255));
    EXPECT_TRUE(wp::test::MatchesGolden(out.bitmap, "stretch_colourkey", 0));
}
