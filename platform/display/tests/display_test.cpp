// The screen on an X desktop of the test's own (Xvfb): the display's window read back by the X
// server (xwd, decoded by ffmpeg) against the composed screen, and the input that xdotool gives
// the window against what the simulated person gives for the same actions.
#include <windows.h>
#include <sim/display.h>
#include <sim/input.h>

#include <gtest/gtest.h>
#include <xserver.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const DWORD kLimit_ms = 30000;

using wp::test::Shell;

struct Recorded {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Recorded& o) const { return msg == o.msg && wParam == o.wParam && lParam == o.lParam; }
};
std::vector<Recorded> g_record;
const UINT kSentinel = WM_APP + 7;
bool g_sentinel = false;
COLORREF g_spot = RGB(255, 255, 255);

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: g_record.push_back(Recorded{msg, wParam, lParam}); return 0;
    case kSentinel: g_sentinel = true; return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        // Colour bars, a line of text and a spot the tests repaint.
        const COLORREF bars[] = {RGB(255, 255, 255), RGB(255, 255, 0), RGB(0, 255, 255), RGB(0, 255, 0),
                                 RGB(255, 0, 255),   RGB(255, 0, 0),   RGB(0, 0, 255),   RGB(16, 16, 16)};
        for (int i = 0; i < 8; ++i) {
            RECT b{rc.right * i / 8, 0, rc.right * (i + 1) / 8, rc.bottom};
            HBRUSH br = CreateSolidBrush(bars[i]);
            FillRect(dc, &b, br);
            DeleteObject(br);
        }
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 12, 12, "Screen 0123", 11);
        RECT spot{200, 150, 220, 170};
        HBRUSH br = CreateSolidBrush(g_spot);
        FillRect(dc, &spot, br);
        DeleteObject(br);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// Pumps this thread's messages (the windows answer the hit tests of the input) while another
// thread acts, until the sentinel it posts behind what the action queued comes through.
bool PumpWhile(HWND hwnd, const std::function<void()>& action) {
    g_sentinel = false;
    std::thread actor([&] {
        action();
        PostMessageA(hwnd, kSentinel, 0, 0);
    });
    DWORD start = GetTickCount();
    while (!g_sentinel && GetTickCount() - start < kLimit_ms) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (!g_sentinel)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    actor.join();
    return g_sentinel;
}

// The screen the windows compose now, as 0x00RRGGBB words.
std::vector<uint32_t> ComposedScreen(int* width, int* height) {
    HDC screen = GetDC(nullptr);
    *width = GetDeviceCaps(screen, HORZRES);
    *height = GetDeviceCaps(screen, VERTRES);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = *width;
    bi.bmiHeader.biHeight = -*height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, *width, *height, screen, 0, 0, SRCCOPY);
    std::vector<uint32_t> out(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(*width) * *height);
    for (uint32_t& p : out)
        p &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return out;
}

class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string display = wp::test::StartXServer();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start (tools/setup.sh installs it)";
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_TRUE(WpDisplayStart()) << GetLastError();
        WP_DISPLAY_STATS stats{};
        ASSERT_TRUE(WpDisplayGetStats(&stats));
        ASSERT_NE(stats.window_id, 0u) << "not an X11 window";
        s_xwindow = std::to_string(stats.window_id);
        // The X server names it as the display does.
        std::string name;
        ASSERT_TRUE(Shell("xdotool getwindowname " + s_xwindow, &name));
        ASSERT_EQ(name, "Desktop\n");
        s_folder = std::string(std::getenv("WP_MACHINE")) + "/display";
        mkdir(s_folder.c_str(), 0777);

        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "DisplayTestWindow";
        RegisterClassA(&wc);
        s_window = CreateWindowExA(0, "DisplayTestWindow", "Display test", WS_POPUP | WS_VISIBLE, kLeft, kTop, 400, 300,
                                   nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(s_window, nullptr);
        SetForegroundWindow(s_window);
        SetFocus(s_window);
        UpdateWindow(s_window);
        ASSERT_TRUE(PumpWhile(s_window, [] {}));
    }

    // What the X server holds in the display's window, as 0x00RRGGBB words.
    static std::vector<uint32_t> XWindowPixels(int* width, int* height) {
        std::string xwd = s_folder + "/window.xwd", raw = s_folder + "/window.rgb", size;
        EXPECT_TRUE(Shell("xwd -silent -id " + s_xwindow + " -out '" + xwd + "'"));
        EXPECT_TRUE(Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + xwd + "'", &size));
        EXPECT_EQ(std::sscanf(size.c_str(), "%d,%d", width, height), 2) << size;
        EXPECT_TRUE(Shell("ffmpeg -v error -y -i '" + xwd + "' -f rawvideo -pix_fmt bgr0 '" + raw + "'"));
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        for (uint32_t& p : out)
            p &= 0xFFFFFF;
        return out;
    }

    static void ExpectWindowShowsScreen() {
        ASSERT_TRUE(WpDisplayWaitPresented(kLimit_ms));
        int sw = 0, sh = 0, xw = 0, xh = 0;
        std::vector<uint32_t> screen = ComposedScreen(&sw, &sh);
        std::vector<uint32_t> shown = XWindowPixels(&xw, &xh);
        ASSERT_EQ(xw, sw);
        ASSERT_EQ(xh, sh);
        ASSERT_EQ(shown.size(), screen.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < screen.size(); ++i)
            if (screen[i] != shown[i] && !differ++)
                first = i;
        EXPECT_EQ(differ, 0u) << "first at (" << first % sw << ", " << first / sw << "): screen " << std::hex
                              << screen[first] << ", window " << shown[first];
    }

    // What the window takes from an action, mouse moves left out.
    static std::vector<Recorded> Take(const std::function<void()>& action) {
        EXPECT_TRUE(PumpWhile(s_window, action));
        std::vector<Recorded> r = g_record;
        g_record.clear();
        return r;
    }

    // The display passes on what its window took before it presents the next screen.
    static std::vector<Recorded> TakeFromX(const std::string& xdotool) {
        return Take([&] {
            EXPECT_TRUE(Shell("xdotool " + xdotool)) << xdotool;
            EXPECT_TRUE(WpDisplayWaitPresented(kLimit_ms));
            EXPECT_TRUE(WpDisplayWaitPresented(kLimit_ms));
        });
    }

    static const int kLeft = 100, kTop = 80;
    static std::string s_xwindow, s_folder;
    static HWND s_window;
};

std::string DisplayTest::s_xwindow, DisplayTest::s_folder;
HWND DisplayTest::s_window = nullptr;

TEST_F(DisplayTest, TheWindowShowsTheComposedScreenAndRepaintsOnlyWhatChanged) {
    ExpectWindowShowsScreen();
    WP_DISPLAY_STATS before{};
    ASSERT_TRUE(WpDisplayGetStats(&before));
    ASSERT_TRUE(WpDisplayWaitPresented(kLimit_ms));
    WP_DISPLAY_STATS still{};
    ASSERT_TRUE(WpDisplayGetStats(&still));
    EXPECT_GT(still.frames, before.frames);
    EXPECT_EQ(still.changed_frames, before.changed_frames) << "nothing changed, nothing is sent";

    // A 20 x 20 spot repainted is sent as the few tiles it touches, not as the screen.
    g_spot = RGB(200, 30, 90);
    RECT spot{200, 150, 220, 170};
    InvalidateRect(s_window, &spot, FALSE);
    UpdateWindow(s_window);
    ExpectWindowShowsScreen();
    WP_DISPLAY_STATS after{};
    ASSERT_TRUE(WpDisplayGetStats(&after));
    EXPECT_GT(after.changed_frames, still.changed_frames);
    EXPECT_GT(after.repainted, still.repainted);
    EXPECT_LE(after.repainted - still.repainted, 64u * 16 * 2 * 3 * 2) << "the spot's tiles, at most twice";
}

TEST_F(DisplayTest, TheWindowsMouseAndKeysReachTheMachineAsTheSimulatedOnes) {
    struct Case {
        const char* name;
        int x, y;             // client point
        const char* xdotool;  // after "mousemove --window W x y" for a mouse case
        UINT button;          // the simulated click
        int clicks;
        const char* text;  // typed text
        int notches;       // the wheel turned, away from the user when positive
    };
    const Case cases[] = {
        {"left click", 30, 40, "click 1", VK_LBUTTON, 1, nullptr, 0},
        {"right click", 250, 120, "click 3", VK_RBUTTON, 1, nullptr, 0},
        {"middle click", 60, 200, "click 2", VK_MBUTTON, 1, nullptr, 0},
        {"double click", 150, 60, "click --repeat 2 --delay 60 1", VK_LBUTTON, 2, nullptr, 0},
        {"typed text", 10, 10, nullptr, 0, 0, "Hello, World 42!", 0},
        {"keys", 10, 10, "key Return Escape BackSpace Tab Left Up F5 KP_Add", 0, 0, nullptr, 0},
        {"wheel away", 120, 100, "click 4", 0, 0, nullptr, 1},
        {"wheel back twice", 300, 250, "click --repeat 2 --delay 30 5", 0, 0, nullptr, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Recorded> fromX, simulated;
        if (c.notches) {
            fromX = TakeFromX("mousemove --window " + s_xwindow + " " + std::to_string(kLeft + c.x) + " " +
                              std::to_string(kTop + c.y) + " " + c.xdotool);
            simulated = Take([&] {
                for (int i = 0; i < std::abs(c.notches); ++i)
                    WpSimWheel(kLeft + c.x, kTop + c.y, c.notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA);
            });
        } else if (c.button) {
            // Apart in time, so the double-click clock starts afresh for each.
            fromX = TakeFromX("mousemove --window " + s_xwindow + " " + std::to_string(kLeft + c.x) + " " +
                              std::to_string(kTop + c.y) + " " + c.xdotool);
            Sleep(GetDoubleClickTime() + 100);
            simulated = Take([&] {
                for (int i = 0; i < c.clicks; ++i)
                    WpSimClick(kLeft + c.x, kTop + c.y, c.button);
            });
            Sleep(GetDoubleClickTime() + 100);
        } else if (c.text) {
            Shell("xdotool windowfocus " + s_xwindow);
            fromX = TakeFromX(std::string("type --delay 20 '") + c.text + "'");
            simulated = Take([&] { EXPECT_TRUE(WpSimType(c.text)); });
            std::string chars;
            for (const Recorded& r : fromX)
                if (r.msg == WM_CHAR)
                    chars += char(r.wParam);
            EXPECT_EQ(chars, c.text);
            // xdotool lets go of Shift before the key it shifted: the presses and characters
            // are what must agree.
            auto presses = [](std::vector<Recorded>& v) {
                v.erase(std::remove_if(v.begin(), v.end(), [](const Recorded& r) { return r.msg == WM_KEYUP; }),
                        v.end());
            };
            presses(fromX);
            presses(simulated);
        } else {
            Shell("xdotool windowfocus " + s_xwindow);
            fromX = TakeFromX(c.xdotool);
            const UINT keys[] = {VK_RETURN, VK_ESCAPE, VK_BACK, VK_TAB, VK_LEFT, VK_UP, VK_F5, VK_ADD};
            simulated = Take([&] {
                for (UINT vk : keys)
                    WpSimKey(vk, FALSE, FALSE, FALSE);
            });
        }
        // The simulated person queues its strokes at once, so the characters that translating
        // them posts follow them all; the X server hands them over one at a time. Each kind of
        // message must come in the same order.
        auto byKind = [](std::vector<Recorded>& v) {
            std::stable_sort(v.begin(), v.end(), [](const Recorded& a, const Recorded& b) { return a.msg < b.msg; });
        };
        byKind(fromX);
        byKind(simulated);
        ASSERT_FALSE(fromX.empty());
        ASSERT_EQ(fromX.size(), simulated.size());
        for (size_t i = 0; i < fromX.size(); ++i)
            EXPECT_EQ(fromX[i], simulated[i])
                << "message " << i << ": " << std::hex << fromX[i].msg << " " << fromX[i].wParam << " "
                << fromX[i].lParam << " against " << simulated[i].msg << " " << simulated[i].wParam << " "
                << simulated[i].lParam;
    }
}

// A program asks for its screen at its start: it shows on the desktop there is, and without one
// it says so and runs headless; nobody asking keeps it headless.
TEST_F(DisplayTest, AProgramShowsItsScreenOnlyWhenAskedAndADesktopIsThere) {
    const std::string display = std::getenv("DISPLAY");
    struct Case {
        const char* name;
        std::string env;
        int exitCode;
        const char* says;  // on standard error
    } cases[] = {
        {"asked, on the X desktop", "WP_DISPLAY=1 DISPLAY=" + display, 10, nullptr},
        {"asked, no desktop", "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER WP_DISPLAY=1", 20,
         "display: no desktop session to show the screen on"},
        {"not asked", "-u WP_DISPLAY DISPLAY=" + display, 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err = s_folder + "/probe.err", status;
        Shell("env " + c.env + " " + WP_DISPLAY_PROBE + " 2>'" + err + "'; echo $?", &status);
        EXPECT_EQ(std::atoi(status.c_str()), c.exitCode);
        std::ifstream in(err);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.says)
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("display:"), std::string::npos) << said;
    }
}

}  // namespace
