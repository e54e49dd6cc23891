// A second process of the machine for the tests that message across processes: it makes one
// top-level window with the title given on its command line and answers the test.
#include <windows.h>

#include "user_test_util.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

LRESULT CALLBACK PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_COPYDATA: {
        auto* cds = (const COPYDATASTRUCT*)l;
        const BYTE* p = (const BYTE*)cds->lpData;
        DWORD sum = 0;
        for (DWORD i = 0; i < cds->cbData; ++i)
            sum += p[i];
        // Answer with the block reversed, sent back while the sender still waits for us.
        std::vector<BYTE> rev(p, p + cds->cbData);
        std::vector<BYTE>(rev.rbegin(), rev.rend()).swap(rev);
        COPYDATASTRUCT back{cds->dwData + 1, (DWORD)rev.size(), rev.data()};
        LRESULT nested = SendMessageA((HWND)w, WM_COPYDATA, (WPARAM)h, (LPARAM)&back);
        return (LRESULT)(sum * 10 + nested);
    }
    case WM_USER + 1:
        PostMessageA((HWND)w, WM_USER + 2, RegisterWindowMessageA("WpSharedMessage"), (LPARAM)GetCurrentProcessId());
        return 1;
    case WM_POWERBROADCAST:
        if (w == PBT_POWERSETTINGCHANGE)  // reads the setting the pointer names
            return (LRESULT)((const POWERBROADCAST_SETTING*)l)->DataLength;
        return 0x77;
    case WM_USER + 4:  // a slow answer, for senders with a time-out
        usleep(300 * 1000);
        return 4;
    case WM_QUERYENDSESSION: {
        char title[64] = "";
        GetWindowTextA(h, title, sizeof(title));
        return strstr(title, "refuses") ? FALSE : TRUE;
    }
    case WM_USER + 5: {  // shows itself at 200 x 100 filled with the colour wParam, at lParam (x, y)
        SetWindowPos(h, nullptr, (short)LOWORD(l), (short)HIWORD(l), 200, 100,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        HDC dc = GetDC(h);
        RECT all{0, 0, 200, 100};
        HBRUSH b = CreateSolidBrush((COLORREF)w);
        FillRect(dc, &all, b);
        DeleteObject(b);
        ReleaseDC(h, dc);
        return 5;
    }
    case WM_USER + 6: return BringWindowToTop(h);
    case WM_USER + 7: {  // a hole of 60 x 40 at its top left corner
        HRGN all = CreateRectRgn(0, 0, 200, 100), hole = CreateRectRgn(0, 0, 60, 40);
        CombineRgn(all, all, hole, RGN_DIFF);
        DeleteObject(hole);
        return SetWindowRgn(h, all, FALSE);
    }
    case WM_USER + 8: {  // shows itself at 800 x 600 at lParam (x, y), then fills it wParam times in
                         // turn black and white, each fill one call
        SetWindowPos(h, nullptr, (short)LOWORD(l), (short)HIWORD(l), 800, 600,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        RECT all{0, 0, 800, 600};
        HDC dc = GetDC(h);
        for (WPARAM i = 0; i < w; ++i)
            FillRect(dc, &all, (HBRUSH)GetStockObject(i & 1 ? WHITE_BRUSH : BLACK_BRUSH));
        ReleaseDC(h, dc);
        return 8;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: user32_peer <title>\n");
        return 2;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = PeerProc;
    wc.lpszClassName = "WpPeerClass";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "WpPeerClass", argv[1], WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!h)
        return 3;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
