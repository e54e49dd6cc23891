#include "golden.h"

#include <sim/screenshot.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace wp::test {

bool ReadPng(const std::string& path, Image* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    out->width = int(img.width);
    out->height = int(img.height);
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

Image Capture(HANDLE object) {
    std::string tmp = std::string(getenv("WP_MACHINE") ? getenv("WP_MACHINE") : "/tmp") + "/capture.png";
    Image img;
    if (WpSaveSurfacePng(object, tmp.c_str())) ReadPng(tmp, &img);
    return img;
}

::testing::AssertionResult MatchesGolden(HANDLE object, const std::string& name, int tolerance) {
    const char* src = getenv("WP_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/platform/gdi32/tests/golden/" + name + ".png";
    const char* update = getenv("WP_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        if (!WpSaveSurfacePng(object, path.c_str())) return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    Image ref, got = Capture(object);
    if (!ReadPng(path, &ref)) return ::testing::AssertionFailure() << "no reference image " << path;
    if (ref.width != got.width || ref.height != got.height)
        return ::testing::AssertionFailure() << name << ": size " << got.width << "x" << got.height
                                             << ", reference " << ref.width << "x" << ref.height;
    int worst = 0, bad = 0, first_x = -1, first_y = -1;
    for (size_t i = 0; i < ref.rgb.size(); ++i) {
        int d = std::abs(int(ref.rgb[i]) - int(got.rgb[i]));
        if (d > tolerance) {
            if (!bad++) {
                first_x = int(i / 3) % ref.width;
                first_y = int(i / 3) / ref.width;
            }
        }
        worst = std::max(worst, d);
    }
    if (bad) {
        std::string keep = path + ".actual.png";
        WpSaveSurfacePng(object, keep.c_str());
        return ::testing::AssertionFailure() << name << ": " << bad << " channel values differ by more than "
                                             << tolerance << " (worst " << worst << ", first at " << first_x << ","
                                             << first_y << "); actual image written to " << keep;
    }
    return ::testing::AssertionSuccess();
}

Canvas::Canvas(int w, int h, COLORREF fill) : width(w), height(h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
}

Canvas::~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // namespace wp::test
