// The capture-region windows on the machine's window manager: the frame's client area is the
// region, moves reach the grabber, the sizes the user settles are posted, picking a window that
// covers the monitor maximises over it, and the status panel shows the rate.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <sim/input.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../region_window.h"
#include "../scrivo_res.h"

namespace {

class Recorder : public CCaptureRegionWindow {
public:
    void OnRegion(const RECT& r) override { regions.push_back(r); }
    std::vector<RECT> regions;
};

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

const UINT kNotify = WM_APP + 5;

// The notifications that reach a message-only window of the test, in order.
struct Notified {
    static std::vector<std::pair<WPARAM, LPARAM>>& Seen() {
        static std::vector<std::pair<WPARAM, LPARAM>> seen;
        return seen;
    }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == kNotify) {
            Seen().emplace_back(wParam, lParam);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    HWND hwnd = nullptr;
    Notified() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "Notify Recorder";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        Seen().clear();
    }
    ~Notified() {
        DestroyWindow(hwnd);
        UnregisterClassA("Notify Recorder", nullptr);
    }
    // What arrived with this code since the last call.
    std::vector<LPARAM> Take(UINT, WPARAM code) {
        Pump();
        std::vector<LPARAM> got;
        for (const auto& m : Seen())
            if (m.first == code)
                got.push_back(m.second);
        Seen().clear();
        return got;
    }
};

TEST(CaptureRegionWindow, TheClientAreaIsTheRegionAndMovesReachTheGrabber) {
    Recorder w;
    const RECT region{200, 150, 840, 510};
    ASSERT_TRUE(w.Open(region));
    Pump();
    HWND f = w.Frame();
    ASSERT_NE(nullptr, f);
    RECT c;
    GetClientRect(f, &c);
    MapWindowPoints(f, nullptr, (POINT*)&c, 2);
    EXPECT_TRUE(Same(region, c));
    EXPECT_TRUE(Same(region, w.GetRect()));
    ASSERT_FALSE(w.regions.empty());
    EXPECT_TRUE(Same(region, w.regions.back()));
    EXPECT_TRUE(GetWindowLongA(f, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // The shape leaves the client area out: only the caption and border are the frame's.
    RECT wr;
    GetWindowRect(f, &wr);
    POINT inside{region.left + 10 - wr.left, region.top + 10 - wr.top};
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(ERROR, GetWindowRgn(f, rgn));
    EXPECT_FALSE(PtInRegion(rgn, inside.x, inside.y)) << "the client area is a hole";
    EXPECT_TRUE(PtInRegion(rgn, 1, 1)) << "the border is drawn";
    DeleteObject(rgn);

    // Moved so the client area is 801 x 601: the saved rectangle keeps it, the grabber is told it.
    RECT moved{100, 100, 901, 701};
    RECT mw = moved;
    AdjustWindowRectEx(&mw, GetWindowLongA(f, GWL_STYLE), FALSE, GetWindowLongA(f, GWL_EXSTYLE));
    SetWindowPos(f, nullptr, mw.left, mw.top, mw.right - mw.left, mw.bottom - mw.top, SWP_NOZORDER);
    Pump();
    EXPECT_TRUE(Same(moved, w.GetRect()));
    EXPECT_TRUE(Same(moved, w.regions.back()));
    w.Close();
    EXPECT_EQ(nullptr, w.Frame());
    w.Close();  // nothing when no frame exists
}

TEST(CaptureRegionWindow, SettledSizesArePostedToTheNotifyWindow) {
    Recorder w;
    Notified n;
    w.SetNotify(n.hwnd, kNotify, 9);
    ASSERT_TRUE(w.Open(RECT{300, 200, 940, 560}));
    Pump();
    struct Case {
        UINT command;
        LPARAM posted;
    } cases[] = {
        {IDM_640X360, 0x02800168},
        {IDM_320X240, (320 << 16) | 240},
        {IDM_720X480, (720 << 16) | 480},
        {IDM_SCREEN, (640 << 16) | 360},  // the client size
    };
    for (const Case& c : cases) {
        SendMessageA(w.Frame(), WM_COMMAND, c.command, 0);
        std::vector<LPARAM> got = n.Take(kNotify, 9);
        ASSERT_EQ(1u, got.size()) << c.command;
        EXPECT_EQ(c.posted, got[0]) << c.command;
    }
    SendMessageA(w.Frame(), WM_EXITSIZEMOVE, 0, 0);
    std::vector<LPARAM> end = n.Take(kNotify, 9);
    ASSERT_EQ(1u, end.size()) << "the end of sizing posts the client size";
    EXPECT_EQ((640 << 16) | 360, end[0]);
    w.SetNotify(nullptr, kNotify, 9);
    SendMessageA(w.Frame(), WM_COMMAND, IDM_640X360, 0);
    EXPECT_TRUE(n.Take(kNotify, 9).empty()) << "no notify window, no notification";
}

// A point of the frame that answers the hit test `code`, searched along the line from `from`
// towards `to` (screen coordinates).
bool HitPoint(HWND f, LRESULT code, POINT from, POINT to, POINT* out) {
    for (int i = 0; i <= 64; ++i) {
        POINT p{from.x + (to.x - from.x) * i / 64, from.y + (to.y - from.y) * i / 64};
        if (SendMessageA(f, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) == code) {
            *out = p;
            return true;
        }
    }
    return false;
}

// The tooltip a frame owns, among its thread's windows.
struct TipOf {
    HWND frame, found;
};
BOOL CALLBACK FindTip(HWND h, LPARAM l) {
    auto* t = reinterpret_cast<TipOf*>(l);
    char cls[64] = {};
    GetClassNameA(h, cls, sizeof cls);
    if (lstrcmpiA(cls, TOOLTIPS_CLASSA) == 0 && GetWindow(h, GW_OWNER) == t->frame)
        t->found = h;
    return t->found == nullptr;
}

// A person's drag from `from` by (dx, dy), on a thread of its own: the press, then (once the
// pressed window holds the mouse) the moves and the release. The window's thread pumps meanwhile.
struct Drag {
    POINT from;
    int dx, dy;
    std::function<void()> beforeRelease;  // on the drag's thread, the button still down
    HWND over = nullptr;                  // the window the press is for
    bool held = false;                    // the press started the window's loop
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static DWORD WINAPI Run(LPVOID p) {
        auto* d = static_cast<Drag*>(p);
        WpSimMouseMove(d->from.x, d->from.y);
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        // However loaded the machine, the press starts the frame's loop once its thread gets to it.
        for (int i = 0; i < 24000 && !GetCapture(); ++i)
            Sleep(5);
        d->held = GetCapture() != nullptr;
        for (int i = 1; i <= 10; ++i)
            WpSimMouseMove(d->from.x + d->dx * i / 10, d->from.y + d->dy * i / 10);
        if (d->beforeRelease)
            d->beforeRelease();
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        SetEvent(d->done);
        return 0;
    }
    // Runs the drag while this thread keeps its windows' messages going, until the drag's thread
    // is done with this object (on a loaded machine that can take longer than any one wait).
    void operator()() {
        // A window another test left is gone once its thread has run: the press waits for its
        // window to be the one under the point.
        for (int i = 0; i < 24000 && WindowFromPoint(from) != over; ++i) {
            Pump();
            Sleep(5);
        }
        EXPECT_EQ(over, WindowFromPoint(from)) << "another window lies over the point";
        HANDLE t = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT) != WAIT_OBJECT_0)
            Pump();
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        Pump();
        EXPECT_TRUE(held) << "the press at " << from.x << "," << from.y << " started no loop of the window";
    }
    ~Drag() { CloseHandle(done); }
};

// The frame under the simulated mouse: dragging its caption moves what is captured (the
// grabber is told, GetCaptureRect follows); dragging its corner sizes it, and the size it
// settles at is posted (9, (w << 16) | h) when the sizing ends.
TEST(CaptureRegionWindow, DraggingTheCaptionMovesAndTheCornerSizesTheRegion) {
    Recorder w;
    Notified n;
    w.SetNotify(n.hwnd, kNotify, 9);
    const RECT region{300, 200, 940, 560};
    ASSERT_TRUE(w.Open(region));
    Pump();
    HWND f = w.Frame();
    RECT wr;
    GetWindowRect(f, &wr);
    POINT caption;
    ASSERT_TRUE(HitPoint(f, HTCAPTION, POINT{(wr.left + wr.right) / 2, wr.top},
                         POINT{(wr.left + wr.right) / 2, region.top}, &caption));
    n.Take(kNotify, 9);
    Drag{caption, 100, 50, nullptr, f}();
    const RECT moved{400, 250, 1040, 610};
    EXPECT_TRUE(Same(moved, w.GetRect()));
    ASSERT_FALSE(w.regions.empty());
    EXPECT_TRUE(Same(moved, w.regions.back())) << "the grabber takes the moved region";
    std::vector<LPARAM> posted = n.Take(kNotify, 9);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ((640 << 16) | 360, posted[0]);

    GetWindowRect(f, &wr);
    POINT corner;
    ASSERT_TRUE(
        HitPoint(f, HTBOTTOMRIGHT, POINT{wr.right - 1, wr.bottom - 1}, POINT{moved.right, moved.bottom}, &corner));
    // What the tracking tooltip says while the corner is held, asked from the drag's thread (the
    // frame's thread is in its sizing loop and answers).
    std::string tip;
    const DWORD frameThread = GetCurrentThreadId();
    Drag{corner, 40, 20,
         [&] {
             // The moves are queued input: the loop has taken the last when the frame has its size.
             RECT now{};
             for (int i = 0; i < 24000 && (GetClientRect(f, &now), now.right != 680 || now.bottom != 380); ++i)
                 Sleep(5);
             TipOf find{f, nullptr};
             EnumThreadWindows(frameThread, FindTip, (LPARAM)&find);
             if (!find.found)
                 return;
             char text[80] = {};
             TTTOOLINFOA ti{};
             ti.cbSize = sizeof ti;
             ti.hwnd = f;
             ti.uId = (UINT_PTR)f;
             ti.lpszText = text;
             SendMessageA(find.found, TTM_GETTEXTA, sizeof text, (LPARAM)&ti);
             tip = text;
         },
         f}();
    EXPECT_EQ(" 680 x 380 ", tip) << "the tracking tooltip shows the client size";
    RECT c;
    GetClientRect(f, &c);
    EXPECT_EQ(680, c.right);
    EXPECT_EQ(380, c.bottom);
    EXPECT_EQ(680, w.GetRect().right - w.GetRect().left);
    posted = n.Take(kNotify, 9);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ((680 << 16) | 380, posted.back()) << "the settled size, at the end of sizing";
    w.Close();
}

// Picking a window that covers the whole monitor: the frame maximises over it without caption and
// posts its size twice; Restore gives back the saved rectangle.
TEST(CaptureRegionWindow, PickingAFullScreenWindowMaximisesAndRestoreGivesBack) {
    MONITORINFO mi{sizeof mi};
    GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT m = mi.rcMonitor;
    // A window of its own class: a static control lets the mouse through to what lies below.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Full Screen Test Class";
    RegisterClassA(&wc);
    HWND full = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, m.left, m.top, m.right - m.left,
                                m.bottom - m.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, full);
    Recorder w;
    Notified n;
    w.SetNotify(n.hwnd, kNotify, 9);
    const RECT region{300, 200, 940, 560};
    ASSERT_TRUE(w.Open(region));
    Pump();
    w.StartFindWindow();
    EXPECT_EQ(w.Frame(), GetCapture());
    ASSERT_TRUE(WpSimClick(50, 50, VK_LBUTTON));
    Pump();
    EXPECT_TRUE(w.Maximized());
    EXPECT_FALSE(GetWindowLongA(w.Frame(), GWL_STYLE) & WS_CAPTION);
    RECT c;
    GetClientRect(w.Frame(), &c);
    MapWindowPoints(w.Frame(), nullptr, (POINT*)&c, 2);
    EXPECT_TRUE(Same(m, c));
    EXPECT_TRUE(Same(m, w.regions.back())) << "the grabber takes the monitor";
    const LPARAM whole = ((m.right - m.left) << 16) | (m.bottom - m.top);
    EXPECT_EQ((std::vector<LPARAM>{whole, whole}), n.Take(kNotify, 9));
    EXPECT_TRUE(Same(region, w.GetRect()));

    SendMessageA(w.Frame(), WM_COMMAND, IDC_RESTORE, 0);
    Pump();
    EXPECT_FALSE(w.Maximized());
    EXPECT_TRUE(GetWindowLongA(w.Frame(), GWL_STYLE) & WS_CAPTION);
    GetClientRect(w.Frame(), &c);
    MapWindowPoints(w.Frame(), nullptr, (POINT*)&c, 2);
    EXPECT_TRUE(Same(region, c));
    EXPECT_EQ((std::vector<LPARAM>{(640 << 16) | 360}), n.Take(kNotify, 9));
    DestroyWindow(full);
    UnregisterClassA(wc.lpszClassName, nullptr);
}

TEST(CaptureRegionWindow, TheStatusPanelShowsRateAndSizes) {
    Recorder w;
    ASSERT_TRUE(w.Open(RECT{300, 200, 940, 560}));
    w.ShowCaptureSize(640, 360);
    w.ShowRate(2505);
    SendMessageA(w.Frame(), WM_COMMAND, IDC_STATUS, 0);
    HWND panel = w.StatusPanel();
    ASSERT_NE(nullptr, panel);
    char text[64] = {};
    GetDlgItemTextA(panel, IDC_RATE_VALUE, text, sizeof text);
    EXPECT_STREQ(" 25.05 fr/sec", text);
    GetDlgItemTextA(panel, IDC_WIN_VALUE, text, sizeof text);
    EXPECT_STREQ(" 640 x 360 ", text);
    GetDlgItemTextA(panel, IDC_CAP_VALUE, text, sizeof text);
    EXPECT_STREQ(" 640 x 360 ", text);
    w.ShowRate(2500);
    // The polling thread writes the rate every 100 ms.
    for (int i = 0; i < 100; ++i) {
        GetDlgItemTextA(panel, IDC_RATE_VALUE, text, sizeof text);
        if (!strcmp(text, " 25.00 fr/sec"))
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        Pump();
    }
    EXPECT_STREQ(" 25.00 fr/sec", text);
    SendMessageA(w.Frame(), WM_COMMAND, IDC_STATUS, 0);
    EXPECT_EQ(nullptr, w.StatusPanel());
}

// The polling thread sets the status text with a call that waits for the windows' thread. When
// that thread goes away while one is pending, without pumping again (the panel closed, then the
// object destroyed), the object's end lets the pending call in instead of waiting for the polling
// thread for good. The windows live on a thread of their own, so a hang fails the case.
TEST(CaptureRegionWindow, DestroyedWhileThePollingThreadWaitsOnItsWindowsItEnds) {
    struct Run {
        HANDLE pending = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        bool saw_send = false;
        static DWORD WINAPI Proc(LPVOID p) {
            auto* run = static_cast<Run*>(p);
            auto* w = new Recorder;
            if (w->Open(RECT{300, 200, 940, 560})) {
                w->ShowRate(2505);
                SendMessageA(w->Frame(), WM_COMMAND, IDC_STATUS, 0);
                // Not pumping: the next poll's status text stays pending here.
                run->saw_send = MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_SENDMESSAGE) == WAIT_OBJECT_0;
                SetEvent(run->pending);
                SendMessageA(w->Frame(), WM_COMMAND, IDC_STATUS, 0);
            }
            delete w;
            return 0;
        }
    } run;
    HANDLE t = CreateThread(nullptr, 0, Run::Proc, &run, 0, nullptr);
    ASSERT_TRUE(t);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(run.pending, 30000));
    EXPECT_TRUE(run.saw_send);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 20000)) << "the object's end waits for its polling thread for good";
    CloseHandle(t);
    CloseHandle(run.pending);
}

}  // namespace
