#pragma once
// The moving content the screen-capture graph tests record: what a window shows for frame number
// n, drawn alike by the window's program and by the test that checks the recording.
#include <windows.h>

namespace moving_content {

const int kWidth = 1280, kHeight = 720;
const RECT kRegion{200, 120, 200 + kWidth, 120 + kHeight};
// A second, smaller window over the lower right of the first, in region coordinates.
const RECT kInset{880, 480, 1200, 660};

// A background that changes with n, a bar that moves across, and n in 12 bit cells of 40 x 40
// pixels along the top (white for 1).
inline void DrawFrame(HDC dc, int n) {
    RECT all{0, 0, kWidth, kHeight};
    HBRUSH bg = CreateSolidBrush(RGB((n * 7) & 0xFF, 60, 255 - ((n * 7) & 0xFF)));
    FillRect(dc, &all, bg);
    DeleteObject(bg);
    RECT bar{(n * 16) % kWidth, 100, (n * 16) % kWidth + 120, 600};
    FillRect(dc, &bar, (HBRUSH)GetStockObject(GRAY_BRUSH));
    for (int bit = 0; bit < 12; ++bit) {
        RECT cell{bit * 40, 0, bit * 40 + 40, 40};
        FillRect(dc, &cell, (HBRUSH)GetStockObject(((n >> bit) & 1) ? WHITE_BRUSH : BLACK_BRUSH));
    }
}

// The smaller window's picture at `origin`: a colour of its own and a box going down.
inline void DrawInset(HDC dc, int n, POINT origin) {
    const int w = kInset.right - kInset.left, h = kInset.bottom - kInset.top;
    RECT all{origin.x, origin.y, origin.x + w, origin.y + h};
    HBRUSH bg = CreateSolidBrush(RGB(40, (n * 13) & 0xFF, 200));
    FillRect(dc, &all, bg);
    DeleteObject(bg);
    RECT box{origin.x + 20, origin.y + (n * 5) % (h - 30), origin.x + 70, origin.y + (n * 5) % (h - 30) + 30};
    FillRect(dc, &box, (HBRUSH)GetStockObject(BLACK_BRUSH));
}

// The region as both windows show frame n.
inline void DrawScene(HDC dc, int n) {
    DrawFrame(dc, n);
    DrawInset(dc, n, POINT{kInset.left, kInset.top});
}

}  // namespace moving_content
