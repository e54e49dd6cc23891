#pragma once
// Golden-image comparison for drawing tests. References are PNG files in tests/golden/;
// WP_UPDATE_GOLDEN=1 rewrites them from what the test drew.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wp::test {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, top-down
};

bool ReadPng(const std::string& path, Image* out);
// What a DC (its selected surface) or a bitmap shows.
Image Capture(HANDLE object);
// Every channel of every pixel within `tolerance` of the reference; anti-aliased text needs a
// small tolerance, everything else compares exactly (tolerance 0).
::testing::AssertionResult MatchesGolden(HANDLE object, const std::string& name, int tolerance);

// A 32-bit top-down DIB section selected into a new memory DC.
struct Canvas {
    Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255));
    ~Canvas();
    // Reads the bits directly: GetPixel answers CLR_INVALID outside the clip region.
    COLORREF At(int x, int y) const {
        uint32_t v = bits[y * width + x];
        return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
    }
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width, height;
};

}  // namespace wp::test
