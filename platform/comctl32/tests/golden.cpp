/*
 * Compares a window's pixels with a stored reference PNG and returns the outcome as a gtest
 * assertion. The window is saved to a PNG file, that file and the reference are decoded to the
 * same RGB layout, and the sizes must agree before the channels are compared one by one within a
 * tolerance. With WP_UPDATE_GOLDEN set to 1 the reference is written instead and nothing is
 * compared. The message pump is independent of this: it lets a caller finish pending painting
 * first.
 */
#include "golden.h"

#include <sim/screenshot.h>

#include <png.h>

#include <cstdlib>
#include <vector>

namespace wpcc_test {

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool read_png(const std::string& path, Image* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Choosing the format before the finish call makes libpng convert whatever the file holds to
    // 8-bit RGB, so two images can be compared index by index.
    img.format = PNG_FORMAT_RGB;
    out->width = int(img.width);
    out->height = int(img.height);
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

}  // namespace

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, int tolerance) {
    const char* src = getenv("WP_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/platform/comctl32/tests/golden/" + name + ".png";
    const char* update = getenv("WP_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        if (!WpSaveWindowPng(hwnd, path.c_str()))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    std::string tmp = std::string(getenv("WP_MACHINE") ? getenv("WP_MACHINE") : "/tmp") + "/" + name + ".png";
    Image ref, got;
    if (!WpSaveWindowPng(hwnd, tmp.c_str()) || !read_png(tmp, &got))
        return ::testing::AssertionFailure() << "cannot capture the window";
    if (!read_png(path, &ref))
        return ::testing::AssertionFailure() << "no reference image " << path;
    if (ref.width != got.width || ref.height != got.height)
        return ::testing::AssertionFailure() << name << ": size " << got.width << "x" << got.height << ", reference "
                                             << ref.width << "x" << ref.height;
    int bad = 0, worst = 0, fx = -1, fy = -1;
    for (size_t i = 0; i < ref.rgb.size(); ++i) {
        int d = std::abs(int(ref.rgb[i]) - int(got.rgb[i]));
        // The old value of bad is tested, so only the first differing channel records its place.
        // At width 100, byte 605 belongs to pixel 201, which gives fx 1 and fy 2.
        if (d > tolerance && !bad++) {
            fx = int(i / 3) % ref.width;
            fy = int(i / 3) / ref.width;
        }
        worst = std::max(worst, d);
    }
    if (bad) {
        std::string keep = path + ".actual.png";
        WpSaveWindowPng(hwnd, keep.c_str());
        return ::testing::AssertionFailure() << name << ": " << bad << " channel values differ by more than " << tolerance
                                             << " (worst " << worst << ", first at " << fx << "," << fy
                                             << "); actual image written to " << keep;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace wpcc_test
