// Another program of the machine: two windows whose moving content the screen-capture graph
// tests record from their own process. The first covers the region and carries the frame number;
// the second lies over part of it. A new frame every 40 ms until the first window is closed.
#include <windows.h>

#include "moving_content.h"

using namespace moving_content;

namespace {

LRESULT CALLBACK ContentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

// A top-down 32-bit picture to draw a frame in before it goes to its window in one blit.
HDC Picture(int width, int height) {
    HDC mem = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    SelectObject(mem, CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    return mem;
}

void Show(HWND hwnd, HDC picture, int width, int height) {
    HDC dc = GetDC(hwnd);
    BitBlt(dc, 0, 0, width, height, picture, 0, 0, SRCCOPY);
    ReleaseDC(hwnd, dc);
}

}  // namespace

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "content";
    WNDCLASSA wc{};
    wc.lpfnWndProc = ContentProc;
    wc.lpszClassName = "Moving Content";
    RegisterClassA(&wc);
    const int iw = kInset.right - kInset.left, ih = kInset.bottom - kInset.top;
    HWND content = CreateWindowExA(0, wc.lpszClassName, title, WS_POPUP, kRegion.left, kRegion.top, kWidth, kHeight,
                                   nullptr, nullptr, nullptr, nullptr);
    HWND inset = CreateWindowExA(0, wc.lpszClassName, "inset", WS_POPUP, kRegion.left + kInset.left,
                                 kRegion.top + kInset.top, iw, ih, content, nullptr, nullptr, nullptr);
    if (!content || !inset)
        return 3;
    HDC frame = Picture(kWidth, kHeight), small = Picture(iw, ih);
    for (int n = 0;; ++n) {
        DrawFrame(frame, n);
        DrawInset(small, n, POINT{0, 0});
        GdiFlush();
        Show(content, frame, kWidth, kHeight);
        Show(inset, small, iw, ih);
        if (n == 0) {  // shown once there is something to see
            ShowWindow(content, SW_SHOWNOACTIVATE);
            ShowWindow(inset, SW_SHOWNOACTIVATE);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return 0;
            DispatchMessageA(&msg);
        }
    }
}
