// Bitmaps, icons and cursors from the embedded resources and from files.
#include "resources.h"
#include "test_ids.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// This program's module handle, as resources are registered under it.
HINSTANCE Self() { return wp::res::MainModule(); }

struct MemDC {
    explicit MemDC(HBITMAP bm) : dc(CreateCompatibleDC(nullptr)), old(SelectObject(dc, bm)) {}
    ~MemDC() {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    HDC dc;
    HGDIOBJ old;
};

std::vector<uint8_t> Bmp(int w, int h, int bpp, uint32_t colors = 0) {
    size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    size_t table = (bpp <= 8 ? (colors ? colors : 1u << bpp) : 0) * 4;
    size_t image = stride * size_t(std::abs(h));
    std::vector<uint8_t> f(14 + 40 + table + image, 0);
    BITMAPFILEHEADER fh{0x4D42, DWORD(f.size()), 0, 0, DWORD(14 + 40 + table)};
    BITMAPINFOHEADER ih{40, w, h, 1, WORD(bpp), BI_RGB, DWORD(image), 0, 0, colors, 0};
    memcpy(f.data(), &fh, 14);
    memcpy(f.data() + 14, &ih, 40);
    return f;
}

std::string MachinePath(const char* rel) { return std::string(getenv("WP_MACHINE")) + "/drive_c/" + rel; }

void Write(const std::string& path, const std::vector<uint8_t>& data) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace

TEST(ResourceImages, BitmapResourceKeepsItsPixels) {
    HBITMAP bm = LoadBitmapA(Self(), MAKEINTRESOURCEA(IDB_BARS));
    ASSERT_NE(bm, nullptr);
    BITMAP info{};
    GetObjectA(bm, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_EQ(info.bmBitsPixel, 32);
    MemDC m(bm);
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(m.dc, 2, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(m.dc, 3, 1), RGB(0, 255, 255));
    SetLastError(0);
    EXPECT_EQ(LoadBitmapA(Self(), MAKEINTRESOURCEA(259)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    HANDLE dib = LoadImageA(Self(), MAKEINTRESOURCEA(IDB_BARS), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(dib, nullptr);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(dib, sizeof(ds), &ds), int(sizeof(ds)));
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
    EXPECT_GT(ds.dsBmih.biHeight, 0);
    // Bottom-up: the first bytes are the bottom row's black pixel.
    const uint8_t* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    EXPECT_EQ(bits[0] | bits[1] | bits[2], 0);
    EXPECT_EQ(bits[ds.dsBm.bmWidthBytes + 2], 255);  // top row starts with red
    DeleteObject(dib);
    DeleteObject(bm);
}

TEST(ResourceImages, BmpFilesFromTheMachineFolder) {
    // A 2x2 8-bit palettised file in "C:\Res", as the bar bitmaps are shipped.
    std::vector<uint8_t> f = Bmp(2, 2, 8, 2);
    uint8_t* pal = f.data() + 54;
    pal[2] = 255;  // colour 0 red
    pal[4] = 255;  // colour 1 blue
    uint8_t* px = f.data() + 54 + 8;
    px[0] = 1;      // bottom-left blue
    px[4 + 1] = 1;  // top-right blue
    Write(MachinePath("Res/SeekBar.bmp"), f);
    HANDLE bm = LoadImageA(nullptr, "C:\\Res\\SeekBar.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(bm, nullptr);
    MemDC m(static_cast<HBITMAP>(bm));
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 0, 1), RGB(0, 0, 255));
    // Stretched on load and with the top-left colour made transparent (the window colour).
    HANDLE big = LoadImageA(nullptr, "C:\\Res\\SeekBar.bmp", IMAGE_BITMAP, 4, 4, LR_LOADFROMFILE | LR_LOADTRANSPARENT);
    ASSERT_NE(big, nullptr);
    MemDC b(static_cast<HBITMAP>(big));
    EXPECT_EQ(GetPixel(b.dc, 1, 1), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(GetPixel(b.dc, 3, 0), RGB(0, 0, 255));
    DeleteObject(big);
    // File names are matched without case, and relative ones are taken from the current
    // directory, as CreateFile takes them.
    for (const char* name : {"c:\\RES\\seekbar.BMP", "Res\\SeekBar.bmp"}) {
        if (name[0] == 'R') {
            ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
        }
        HANDLE again = LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
        EXPECT_NE(again, nullptr) << name;
        DeleteObject(again);
    }
    // Top-down 32-bit and 1-bit files too.
    std::vector<uint8_t> td = Bmp(1, -2, 32);
    td[54 + 4 + 1] = 200;  // second row green
    Write(MachinePath("Res/td.bmp"), td);
    HANDLE t = LoadImageA(nullptr, "C:\\Res\\td.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(t, nullptr);
    {
        MemDC m2(static_cast<HBITMAP>(t));
        EXPECT_EQ(GetPixel(m2.dc, 0, 1), RGB(0, 200, 0));
    }
    DeleteObject(t);
}

TEST(ResourceImages, MalformedBmpFilesFailCleanly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        DWORD error;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> good = Bmp(4, 4, 24);
    auto with = [&](const char* what, size_t off, std::vector<uint8_t> bytes, DWORD err) {
        std::vector<uint8_t> d = good;
        memcpy(d.data() + off, bytes.data(), bytes.size());
        cases.push_back({what, d, err});
    };
    cases.push_back({"empty", {}, ERROR_INVALID_DATA});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 30), ERROR_INVALID_DATA});
    cases.push_back({"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), ERROR_INVALID_DATA});
    with("not BM", 0, {'X', 'Y'}, ERROR_INVALID_DATA);
    with("offset past the end", 10, {0xFF, 0xFF, 0, 0}, ERROR_INVALID_DATA);
    with("huge width", 18, {0, 0, 0, 0x40}, ERROR_INVALID_PARAMETER);
    with("zero height", 22, {0, 0, 0, 0}, ERROR_INVALID_PARAMETER);
    with("RLE8", 28, {8, 0, 1, 0, 0, 0}, ERROR_NOT_SUPPORTED);
    with("bad depth", 28, {5, 0}, ERROR_INVALID_PARAMETER);
    with("tiny header size", 14, {12, 0, 0, 0}, ERROR_NOT_SUPPORTED);
    std::vector<uint8_t> pal = Bmp(2, 2, 8, 0);
    memcpy(pal.data() + 46, "\x00\x10\x00\x00", 4);  // 4096 colours for 8 bits
    cases.push_back({"too many colours", pal, ERROR_INVALID_PARAMETER});
    for (const Case& k : cases) {
        Write(MachinePath("bad.bmp"), k.data);
        SetLastError(0);
        EXPECT_EQ(LoadImageA(nullptr, "C:\\bad.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << k.what;
        EXPECT_EQ(GetLastError(), k.error) << k.what;
    }
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, "C:\\Res\\Missing.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(ResourceImages, IconsPickTheirSizeAndDrawThroughTheirMask) {
    HICON icon = LoadIconA(Self(), MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(IDI_APP)), icon) << "LoadIcon shares";
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 40, 40);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all{0, 0, 40, 40};
    HBRUSH grey = CreateSolidBrush(RGB(50, 50, 50));
    FillRect(dc, &all, grey);
    ASSERT_TRUE(DrawIcon(dc, 0, 0, icon));
    // The 32x32 image: blue, with its top-left quadrant masked out.
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(50, 50, 50) ^ RGB(0, 0, 255)) << "masked pixels XOR the image over the screen";
    EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 35, 35), RGB(50, 50, 50));
    // The 16x16 image has alpha: opaque red on the left, clear on the right.
    HANDLE small = LoadImageA(Self(), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0);
    ASSERT_NE(small, nullptr);
    FillRect(dc, &all, grey);
    DrawIconEx(dc, 0, 0, static_cast<HICON>(small), 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 12, 2), RGB(50, 50, 50));
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(small), &ii));
    EXPECT_TRUE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 8u);
    BITMAP cb{};
    GetObjectA(ii.hbmColor, sizeof(cb), &cb);
    EXPECT_EQ(cb.bmWidth, 16);
    GetObjectA(ii.hbmMask, sizeof(cb), &cb);
    EXPECT_EQ(cb.bmBitsPixel, 1);
    EXPECT_TRUE(DeleteObject(ii.hbmColor));
    EXPECT_TRUE(DeleteObject(ii.hbmMask));
    HICON copy = CopyIcon(static_cast<HICON>(small));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(small)));
    EXPECT_TRUE(DrawIcon(dc, 0, 0, copy)) << "a copy outlives its original";
    EXPECT_TRUE(DestroyIcon(copy));
    EXPECT_FALSE(DestroyIcon(static_cast<HICON>(small)));
    EXPECT_FALSE(DeleteObject(icon)) << "icons are destroyed with DestroyIcon";
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteObject(grey);
    DeleteDC(dc);
    DeleteDC(screen);
}

TEST(ResourceImages, CursorsAndTheSystemsOwnImages) {
    HCURSOR drag = LoadCursorA(Self(), MAKEINTRESOURCEA(IDC_DRAG));
    ASSERT_NE(drag, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(drag, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 5u);
    EXPECT_EQ(ii.yHotspot, 7u);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);

    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    EXPECT_NE(LoadCursorA(nullptr, IDC_WAIT), arrow);
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_TRUE(DestroyCursor(arrow));
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow) << "system cursors outlive DestroyCursor";
    SetLastError(0);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(901)), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(LoadIconA(Self(), MAKEINTRESOURCEA(555)), nullptr);
}

TEST(ResourceImages, HeadersTooShortForTheirMasksAreRefused) {
    // A 1x1 16-bit BI_BITFIELDS image whose 44-byte header cannot hold the three masks (nor
    // does the colour table, which only follows a 40-byte header).
    BITMAPINFOHEADER ih{44, 1, 1, 1, 16, BI_BITFIELDS, 4, 0, 0, 0, 0};
    std::vector<uint8_t> bmp(14 + 44 + 4, 0);
    BITMAPFILEHEADER fh{0x4D42, DWORD(bmp.size()), 0, 0, 14 + 44};
    memcpy(bmp.data(), &fh, 14);
    memcpy(bmp.data() + 14, &ih, 40);
    Write(MachinePath("short_masks.bmp"), bmp);
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, "C:\\short_masks.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The same image in an icon file: the height covers the colour rows and the AND mask.
    ih.biHeight = 2;
    std::vector<uint8_t> ico(6 + 16 + 44 + 4 + 4, 0);
    const uint8_t dir[6 + 16] = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 16, 0, 52, 0, 0, 0, 22, 0, 0, 0};
    memcpy(ico.data(), dir, sizeof(dir));
    memcpy(ico.data() + 22, &ih, 40);
    Write(MachinePath("short_masks.ico"), ico);
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, "C:\\short_masks.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(ResourceImages, MutatedIconAndCursorFilesFailCleanly) {
    for (const char* name : {"app.ico", "drag.cur"}) {
        std::string src = std::string(getenv("WP_SOURCE_DIR")) + "/platform/resources/tests/" + name;
        std::ifstream in(src, std::ios::binary);
        std::vector<uint8_t> base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(base.empty()) << src;
        UINT type = strstr(name, ".cur") ? IMAGE_CURSOR : IMAGE_ICON;
        std::string path = MachinePath(name);
        std::string win = std::string("C:\\") + name;
        Write(path, base);
        HANDLE good = LoadImageA(nullptr, win.c_str(), type, 0, 0, LR_LOADFROMFILE);
        ASSERT_NE(good, nullptr) << name;
        DestroyIcon(static_cast<HICON>(good));
        uint32_t lcg = 12345;
        for (int iter = 0; iter < 300; ++iter) {
            std::vector<uint8_t> f = base;
            for (int e = 0; e < 3; ++e) {
                lcg = lcg * 1103515245 + 12345;
                // The directory and the image headers hold every size and offset.
                size_t at = (lcg >> 8) % std::min<size_t>(f.size(), 6 + 32 + 60);
                f[at] = uint8_t(lcg >> 3);
            }
            lcg = lcg * 1103515245 + 12345;
            if (lcg % 4 == 0)
                f.resize((lcg >> 4) % f.size());
            Write(path, f);
            if (HANDLE h = LoadImageA(nullptr, win.c_str(), type, 0, 0, LR_LOADFROMFILE))
                DestroyIcon(static_cast<HICON>(h));
        }
    }
}
