// Mouse and keyboard input from the simulated person, SendInput and hot keys.
#include <windows.h>

#include <sim/input.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

struct Seen {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    HWND hwnd;
};
std::vector<Seen>* g_seen = nullptr;

LRESULT CALLBACK Recorder(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_seen && ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
                   (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMBUTTONDBLCLK) || msg == WM_HOTKEY || msg == WM_PARENTNOTIFY ||
                   msg == WM_SYSCOMMAND))
        g_seen->push_back(Seen{msg, wp, lp, h});
    return DefWindowProcA(h, msg, wp, lp);
}

// Answers WM_NCHITTEST with the code in its user data (0: the default answer).
LRESULT CALLBACK Answering(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST)
        if (LONG code = GetWindowLongA(h, GWL_USERDATA))
            return code;
    return Recorder(h, msg, wp, lp);
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

struct InputTest : ::testing::Test {
    std::vector<Seen> seen;
    HWND back = nullptr, front = nullptr;
    void SetUp() override {
        g_seen = &seen;
        WNDCLASSA wc{};
        wc.lpfnWndProc = Recorder;
        wc.lpszClassName = "input_recorder";
        RegisterClassA(&wc);
        wc.lpfnWndProc = Answering;
        wc.lpszClassName = "input_answering";
        RegisterClassA(&wc);
        back = CreateWindowExA(0, "input_recorder", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
        front = CreateWindowExA(0, "input_recorder", "", WS_POPUP | WS_VISIBLE, 250, 250, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_TRUE(back && front);
        Pump();
        seen.clear();
    }
    void TearDown() override {
        DestroyWindow(front);
        DestroyWindow(back);
        g_seen = nullptr;
        for (const char* name : classes)
            UnregisterClassA(name, nullptr);
    }
    // A case's own class, gone again when the case ends (its windows first), so a case may run
    // again in the same process.
    std::vector<const char*> classes;
    bool RegisterCaseClass(const WNDCLASSA& wc) {
        if (!RegisterClassA(&wc))
            return false;
        classes.push_back(wc.lpszClassName);
        return true;
    }
    std::vector<Seen> Only(UINT msg) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.msg == msg)
                out.push_back(s);
        return out;
    }
};

TEST_F(InputTest, ClickGoesToTheWindowUnderThePointInClientCoordinates) {
    ASSERT_TRUE(WpSimClick(120, 130, VK_LBUTTON));
    Pump();
    auto downs = Only(WM_LBUTTONDOWN), ups = Only(WM_LBUTTONUP);
    ASSERT_EQ(1u, downs.size());
    ASSERT_EQ(1u, ups.size());
    EXPECT_EQ(back, downs[0].hwnd);
    EXPECT_EQ(20, GET_X_LPARAM(downs[0].lp));
    EXPECT_EQ(30, GET_Y_LPARAM(downs[0].lp));
    EXPECT_EQ(WPARAM(MK_LBUTTON), downs[0].wp);
    EXPECT_EQ(WPARAM(0), ups[0].wp);
    EXPECT_EQ(back, GetForegroundWindow());  // the click brought it forward
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(120, p.x);
    EXPECT_EQ(130, p.y);

    // Where the two overlap, the front one takes it.
    seen.clear();
    WpSimClick(260, 260, VK_RBUTTON);
    Pump();
    ASSERT_EQ(1u, Only(WM_RBUTTONDOWN).size());
    EXPECT_EQ(front, Only(WM_RBUTTONDOWN)[0].hwnd);
    EXPECT_EQ(10, GET_X_LPARAM(Only(WM_RBUTTONDOWN)[0].lp));
}

// A window region with a hole: points in the hole belong to the window below, for
// WindowFromPoint and for clicks; the ring around it stays the front window's.
TEST_F(InputTest, AHoleInAWindowRegionLetsThePointThrough) {
    // front covers (250,250)-(350,350); its region keeps a 10-pixel ring.
    HRGN ring = CreateRectRgn(0, 0, 100, 100);
    HRGN hole = CreateRectRgn(10, 10, 90, 90);
    CombineRgn(ring, ring, hole, RGN_DIFF);
    DeleteObject(hole);
    ASSERT_TRUE(SetWindowRgn(front, ring, TRUE));
    Pump();
    struct Case {
        POINT at;
        HWND* owner;
    } cases[] = {
        {{255, 255}, &front},                         // on the ring
        {{340, 300}, &front}, {{270, 270}, &back},    // in the hole, over back
        {{290, 290}, &back},  {{330, 330}, nullptr},  // in the hole, over nothing of the test
    };
    for (const Case& c : cases) {
        HWND got = WindowFromPoint(c.at);
        if (c.owner)
            EXPECT_EQ(*c.owner, got) << c.at.x << "," << c.at.y;
        else
            EXPECT_NE(front, got) << c.at.x << "," << c.at.y;
    }
    WpSimClick(270, 270, VK_LBUTTON);
    Pump();
    ASSERT_EQ(1u, Only(WM_LBUTTONDOWN).size());
    EXPECT_EQ(back, Only(WM_LBUTTONDOWN)[0].hwnd) << "the click in the hole reaches the window below";
    EXPECT_EQ(170, GET_X_LPARAM(Only(WM_LBUTTONDOWN)[0].lp));
    seen.clear();
    WpSimClick(255, 255, VK_LBUTTON);
    Pump();
    ASSERT_EQ(1u, Only(WM_LBUTTONDOWN).size());
    EXPECT_EQ(front, Only(WM_LBUTTONDOWN)[0].hwnd);
}

TEST_F(InputTest, CaptureTakesTheMouseEverywhere) {
    SetCapture(front);
    WpSimMouseMove(110, 110);
    Pump();
    ReleaseCapture();
    auto moves = Only(WM_MOUSEMOVE);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(front, moves.back().hwnd);
    EXPECT_EQ(-140, GET_X_LPARAM(moves.back().lp));  // left of the window: negative
}

TEST_F(InputTest, TypedTextArrivesAsCharacters) {
    SetForegroundWindow(back);
    SetFocus(back);
    const std::string typed = "Ab1!:;[{\\|]}'\"`~,<.>/?-_=+ )@#$%^&*(";
    ASSERT_TRUE(WpSimType(typed.c_str()));
    ASSERT_TRUE(WpSimKey('A', FALSE, TRUE, FALSE));  // Ctrl+A is the control character 0x01
    Pump();
    std::string chars;
    for (const Seen& s : Only(WM_CHAR))
        chars += char(s.wp);
    EXPECT_EQ(typed + "\x01", chars);
    auto downs = Only(WM_KEYDOWN);
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(1, LOWORD(downs[0].lp));  // repeat count
    auto ups = Only(WM_KEYUP);
    ASSERT_FALSE(ups.empty());
    EXPECT_NE(0, ups[0].lp & (1 << 31));           // transition state
    EXPECT_EQ(0, GetKeyState(VK_SHIFT) & 0x8000);  // shift released again
    EXPECT_FALSE(WpSimType("\x01"));
    EXPECT_FALSE(WpSimType(nullptr));
}

// The wheel turns for the window with the keyboard focus, whatever is under the cursor, with the
// screen point and the notches in the high word.
TEST_F(InputTest, TheWheelTurnsForTheFocusWindowWithTheScreenPoint) {
    SetForegroundWindow(back);
    SetFocus(back);
    ASSERT_TRUE(WpSimWheel(300, 290, WHEEL_DELTA));  // over the front window
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = DWORD(-2 * WHEEL_DELTA);
    ASSERT_EQ(SendInput(1, &in, sizeof(in)), 1u);
    Pump();
    auto wheels = Only(WM_MOUSEWHEEL);
    ASSERT_EQ(wheels.size(), 2u);
    const int deltas[] = {WHEEL_DELTA, -2 * WHEEL_DELTA};
    for (size_t i = 0; i < wheels.size(); ++i) {
        EXPECT_EQ(wheels[i].hwnd, back);
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[i].wp), deltas[i]);
        EXPECT_EQ(LOWORD(wheels[i].wp), 0) << "no button held";
        EXPECT_EQ(GET_X_LPARAM(wheels[i].lp), 300);
        EXPECT_EQ(GET_Y_LPARAM(wheels[i].lp), 290);
    }
}

// A second press soon after and near the first is a double click for classes that ask for them.
TEST_F(InputTest, DoubleClicksAndParentNotification) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = "input_dblclk";
    ASSERT_TRUE(RegisterCaseClass(wc));
    HWND child =
        CreateWindowExA(0, "input_dblclk", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, back, nullptr, nullptr, nullptr);
    HWND quiet = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "input_dblclk", "", WS_CHILD | WS_VISIBLE, 70, 10, 50, 50, back,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(child && quiet);
    Pump();
    struct Case {
        const char* what;
        HWND target;
        int x2;                     // screen x of the second press (the first is at 120)
        std::vector<UINT> presses;  // what the three presses give
    } cases[] = {
        {"double click, then a third press that starts over",
         child,
         120,
         {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}},
        {"second press too far: it is the first of the next pair",
         child,
         130,
         {WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
        {"class without CS_DBLCLKS", front, 0, {WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDOWN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int x1 = c.target == front ? 260 : 120, x2 = c.target == front ? 260 : c.x2;
        int y = c.target == front ? 260 : 120;
        ASSERT_TRUE(WpSimClick(x1, y, VK_RBUTTON));  // another button: whatever came before is no first press
        Pump();
        seen.clear();
        ASSERT_TRUE(WpSimClick(x1, y, VK_LBUTTON));
        ASSERT_TRUE(WpSimClick(x2, y, VK_LBUTTON));
        ASSERT_TRUE(WpSimClick(x2, y, VK_LBUTTON));
        Pump();
        std::vector<UINT> presses;
        for (const Seen& s : seen)
            if (s.hwnd == c.target && (s.msg == WM_LBUTTONDOWN || s.msg == WM_LBUTTONDBLCLK))
                presses.push_back(s.msg);
        EXPECT_EQ(c.presses, presses);
    }
    // The parent hears of each press on its child, in its own client coordinates, before the child.
    seen.clear();
    ASSERT_TRUE(WpSimClick(125, 130, VK_RBUTTON));
    ASSERT_TRUE(WpSimClick(175, 130, VK_RBUTTON));  // on the child that asked not to tell
    Pump();
    std::vector<Seen> notes = Only(WM_PARENTNOTIFY);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(back, notes[0].hwnd);
    EXPECT_EQ((WPARAM)WM_RBUTTONDOWN, notes[0].wp);
    EXPECT_EQ(25, GET_X_LPARAM(notes[0].lp));
    EXPECT_EQ(30, GET_Y_LPARAM(notes[0].lp));
    DestroyWindow(quiet);
    DestroyWindow(child);
}

// A frame with two overlapping children (the upper one holding a grandchild), each answering
// WM_NCHITTEST as told, away from the fixture's windows.
struct Nest {
    HWND frame, lower, upper, inner;
    Nest(LONG frameCode, LONG lowerCode, LONG upperCode, LONG innerCode) {
        frame = Make(WS_POPUP | WS_VISIBLE, 400, 100, 200, 200, nullptr, frameCode);
        // Siblings lie in the order of their creation (the tab order), the first in front.
        upper = Make(WS_CHILD | WS_VISIBLE, 40, 40, 100, 100, frame, upperCode);
        lower = Make(WS_CHILD | WS_VISIBLE, 60, 60, 100, 100, frame, lowerCode);
        inner = Make(WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, upper, innerCode);
    }
    ~Nest() { DestroyWindow(frame); }
    static HWND Make(DWORD style, int x, int y, int w, int h, HWND parent, LONG code) {
        HWND hwnd = CreateWindowExA(0, "input_answering", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
        SetWindowLongA(hwnd, GWL_USERDATA, code);
        return hwnd;
    }
    HWND Named(char which) const { return which == 'F' ? frame : which == 'L' ? lower : which == 'U' ? upper : inner; }
};

// The deepest window under the point is asked first; HTTRANSPARENT passes the question to the
// window beneath (a lower sibling, else the parent); the window that answered takes the press,
// as non-client input unless it answered HTCLIENT.
TEST_F(InputTest, ChildrenAreHitTestedDeepestFirst) {
    struct Case {
        const char* what;
        LONG frame, lower, upper, inner;  // answers (0: the default)
        int x, y;                         // frame coordinates
        char takes;                       // F, L, U or I
        UINT msg;
        WPARAM code;  // of a non-client press
    } cases[] = {
        {"a child answering HTCAPTION", 0, 0, HTCAPTION, 0, 45, 45, 'U', WM_NCLBUTTONDOWN, HTCAPTION},
        {"a child's client area", 0, 0, 0, 0, 45, 45, 'U', WM_LBUTTONDOWN, 0},
        {"a transparent child over a caption frame", HTCAPTION, 0, HTTRANSPARENT, 0, 45, 45, 'F', WM_NCLBUTTONDOWN,
         HTCAPTION},
        {"a transparent child over a lower sibling", HTCAPTION, 0, HTTRANSPARENT, 0, 120, 120, 'L', WM_LBUTTONDOWN, 0},
        {"the grandchild is asked before its parent", 0, 0, HTCAPTION, 0, 55, 55, 'I', WM_LBUTTONDOWN, 0},
        {"a transparent grandchild", 0, 0, HTBOTTOMRIGHT, HTTRANSPARENT, 55, 55, 'U', WM_NCLBUTTONDOWN, HTBOTTOMRIGHT},
        {"all transparent: the first asked keeps it", HTTRANSPARENT, HTTRANSPARENT, HTTRANSPARENT, HTTRANSPARENT, 55,
         55, 'I', WM_LBUTTONDOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nest n(c.frame, c.lower, c.upper, c.inner);
        ASSERT_TRUE(n.inner);
        Pump();
        seen.clear();
        ASSERT_TRUE(WpSimClick(400 + c.x, 100 + c.y, VK_LBUTTON));
        // Taken off the queue without dispatching: a non-client press would start its action.
        MSG m;
        std::vector<MSG> presses, releases;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN)
                presses.push_back(m);
            else if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP)
                releases.push_back(m);
        }
        ASSERT_EQ(1u, presses.size());
        EXPECT_EQ(n.Named(c.takes), presses[0].hwnd);
        EXPECT_EQ(c.msg, presses[0].message);
        if (c.msg == WM_NCLBUTTONDOWN) {
            EXPECT_EQ(c.code, presses[0].wParam);
            EXPECT_EQ(400 + c.x, GET_X_LPARAM(presses[0].lParam)) << "screen coordinates";
        } else {
            POINT o{0, 0};
            ClientToScreen(presses[0].hwnd, &o);
            EXPECT_EQ(400 + c.x - o.x, GET_X_LPARAM(presses[0].lParam)) << "client coordinates";
        }
        // The release reaches the same window, as client input.
        ASSERT_EQ(1u, releases.size());
        EXPECT_EQ(presses[0].hwnd, releases[0].hwnd);
        EXPECT_EQ(UINT(WM_LBUTTONUP), releases[0].message);
    }
}

// A caption drag moves the window that answered HTCAPTION: a child within its frame, or the
// frame itself when the child lets the question through.
TEST_F(InputTest, CaptionDragStartsFromTheWindowThatAnswered) {
    struct Case {
        const char* what;
        LONG frame, upper;
        char moves;
    } cases[] = {
        {"a child answering HTCAPTION moves within its frame", 0, HTCAPTION, 'U'},
        {"a frame dragged by its transparent child", HTCAPTION, HTTRANSPARENT, 'F'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nest n(c.frame, 0, c.upper, 0);
        Pump();
        seen.clear();
        auto place = [](HWND h) {
            RECT r;
            GetWindowRect(h, &r);
            return r;
        };
        const RECT frame0 = place(n.frame), upper0 = place(n.upper);
        ASSERT_TRUE(WpSimMouseMove(400 + 100, 100 + 45));  // over the upper child alone
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        ASSERT_EQ(1u, SendInput(1, &in, sizeof in));
        ASSERT_TRUE(WpSimMouseMove(400 + 130, 100 + 65));
        in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        ASSERT_EQ(1u, SendInput(1, &in, sizeof in));
        Pump();
        const RECT frame1 = place(n.frame), upper1 = place(n.upper);
        const HWND mover = n.Named(c.moves);
        std::vector<WPARAM> commands;
        for (const Seen& s : Only(WM_SYSCOMMAND))
            if (s.hwnd == mover)
                commands.push_back(s.wp);
        EXPECT_EQ(std::vector<WPARAM>{SC_MOVE + HTCAPTION}, commands);
        const int fdx = frame1.left - frame0.left, fdy = frame1.top - frame0.top;
        EXPECT_EQ(c.moves == 'F' ? 30 : 0, fdx);
        EXPECT_EQ(c.moves == 'F' ? 20 : 0, fdy);
        EXPECT_EQ(30, upper1.left - upper0.left) << "the child goes with the frame or on its own";
        EXPECT_EQ(20, upper1.top - upper0.top);
        EXPECT_EQ(nullptr, GetCapture());
    }
}

// A window of class `cls` on a thread of its own, pumping its messages until it is let go;
// with `busy_ms`, that thread first works that long without looking at its queue, from when
// `busy` is set.
struct ThreadWindow {
    const char* cls;
    RECT at;
    DWORD busy_ms;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr), busy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    DWORD tid = 0;
    HANDLE thread = nullptr;
    ThreadWindow(const char* c, RECT r, DWORD ms = 0) : cls(c), at(r), busy_ms(ms) {
        thread = CreateThread(nullptr, 0, Main, this, 0, &tid);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));
    }
    ~ThreadWindow() {
        SetEvent(busy);
        PostThreadMessageA(tid, WM_QUIT, 0, 0);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
        for (HANDLE h : {thread, ready, busy})
            CloseHandle(h);
    }
    static DWORD WINAPI Main(LPVOID p) {
        auto* t = static_cast<ThreadWindow*>(p);
        t->hwnd = CreateWindowExA(0, t->cls, "", WS_POPUP | WS_VISIBLE, t->at.left, t->at.top, t->at.right - t->at.left,
                                  t->at.bottom - t->at.top, nullptr, nullptr, nullptr, nullptr);
        SetEvent(t->ready);
        if (t->busy_ms) {
            WaitForSingleObject(t->busy, 30000);
            Sleep(t->busy_ms);  // work that keeps this thread from its queue
        }
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0)
            DispatchMessageA(&m);
        DestroyWindow(t->hwnd);
        return 0;
    }
};

// What the other thread's window is asked and what it takes.
std::atomic<int> g_otherAsked{0}, g_otherPresses{0};

LRESULT CALLBACK OtherThreadProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST)
        ++g_otherAsked;
    if (msg == WM_LBUTTONDOWN || msg == WM_NCLBUTTONDOWN)
        ++g_otherPresses;
    return DefWindowProcA(h, msg, wp, lp);
}

// HTTRANSPARENT passes the question only to windows of the same thread: over another thread's
// window the transparent one keeps the press.
TEST_F(InputTest, HitTransparentStaysWithinTheThread) {
    g_otherAsked = 0;
    g_otherPresses = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = OtherThreadProc;
    wc.lpszClassName = "input_other_thread";
    ASSERT_TRUE(RegisterCaseClass(wc));
    {
        ThreadWindow other("input_other_thread", RECT{400, 100, 600, 300});
        ASSERT_TRUE(other.hwnd);
        HWND veil = Nest::Make(WS_POPUP | WS_VISIBLE, 400, 100, 200, 200, nullptr, HTTRANSPARENT);  // in front
        ASSERT_TRUE(veil);
        Pump();
        seen.clear();
        ASSERT_TRUE(WpSimClick(450, 150, VK_LBUTTON));
        Pump();
        auto downs = Only(WM_LBUTTONDOWN);
        ASSERT_EQ(1u, downs.size());
        EXPECT_EQ(veil, downs[0].hwnd);
        EXPECT_EQ(50, GET_X_LPARAM(downs[0].lp));
        DestroyWindow(veil);
    }
    EXPECT_EQ(0, g_otherAsked.load());
    EXPECT_EQ(0, g_otherPresses.load());
}

// The first press a window of a busy thread takes, and its hit-test code.
struct FirstPress {
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    UINT msg = 0;
    WPARAM code = 0;
    ~FirstPress() { CloseHandle(taken); }
};
FirstPress* g_firstPress = nullptr;

LRESULT CALLBACK BusyThreadProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST)
        return HTCAPTION;
    if ((msg == WM_LBUTTONDOWN || msg == WM_NCLBUTTONDOWN) && g_firstPress && !g_firstPress->msg) {
        g_firstPress->msg = msg;
        g_firstPress->code = wp;
        SetEvent(g_firstPress->taken);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// A window whose thread is busy for longer than a hit test used to be given: the press still
// lands where the window says once its thread gets to it, as a press on its caption.
TEST_F(InputTest, APressWaitsForABusyWindowToSayWhereItLands) {
    FirstPress first;
    g_firstPress = &first;
    WNDCLASSA wc{};
    wc.lpfnWndProc = BusyThreadProc;
    wc.lpszClassName = "input_busy_thread";
    ASSERT_TRUE(RegisterCaseClass(wc));
    {
        ThreadWindow busy("input_busy_thread", RECT{700, 300, 900, 400}, 3000);
        SetEvent(busy.busy);
        ASSERT_TRUE(WpSimMouseMove(800, 350));
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first.taken, 60000));
        EXPECT_EQ((UINT)WM_NCLBUTTONDOWN, first.msg);
        EXPECT_EQ((WPARAM)HTCAPTION, first.code);
    }
    g_firstPress = nullptr;
}

TEST_F(InputTest, HotKeyReplacesTheKeyStroke) {
    SetForegroundWindow(back);
    ASSERT_TRUE(RegisterHotKey(front, 7, MOD_CONTROL, 'K'));
    EXPECT_FALSE(RegisterHotKey(back, 8, MOD_CONTROL, 'K'));  // taken
    WpSimKey('K', FALSE, TRUE, FALSE);
    WpSimKey('K', FALSE, FALSE, FALSE);  // without the modifier: an ordinary key
    Pump();
    auto hot = Only(WM_HOTKEY);
    ASSERT_EQ(1u, hot.size());
    EXPECT_EQ(front, hot[0].hwnd);
    EXPECT_EQ(WPARAM(7), hot[0].wp);
    EXPECT_EQ(LPARAM(MAKELPARAM(MOD_CONTROL, 'K')), hot[0].lp);
    int plainK = 0;
    for (const Seen& s : Only(WM_KEYDOWN))
        plainK += s.wp == 'K';
    EXPECT_EQ(1, plainK);
    EXPECT_TRUE(UnregisterHotKey(front, 7));
    EXPECT_FALSE(UnregisterHotKey(front, 7));
}

// The four translations of MapVirtualKey over the US layout, with the scan codes of set 1 (0xE0
// in the high byte for an extended key).
TEST(Keyboard, MapVirtualKeyTranslatesTheUsLayout) {
    struct Case {
        UINT code, mode, want;
        const char* what;
    } cases[] = {
        {'A', MAPVK_VK_TO_VSC, 0x1E, "a letter"},
        {'1', MAPVK_VK_TO_VSC, 0x02, "a digit"},
        {VK_OEM_2, MAPVK_VK_TO_VSC, 0x35, "the slash key"},
        {VK_F12, MAPVK_VK_TO_VSC, 0x58, "F12"},
        {VK_SHIFT, MAPVK_VK_TO_VSC, 0x2A, "a pair names its left key"},
        {VK_CONTROL, MAPVK_VK_TO_VSC, 0x1D, "the control pair"},
        {VK_RSHIFT, MAPVK_VK_TO_VSC, 0x36, "the right shift has its own code"},
        {VK_RCONTROL, MAPVK_VK_TO_VSC, 0x1D, "without its extended prefix"},
        {VK_HOME, MAPVK_VK_TO_VSC, 0x47, "a cursor key"},
        {VK_NUMPAD7, MAPVK_VK_TO_VSC, 0x47, "the keypad digit on the same code"},
        {VK_LBUTTON, MAPVK_VK_TO_VSC, 0, "a mouse button has no key"},
        {0x141, MAPVK_VK_TO_VSC, 0, "no virtual key"},
        {VK_RCONTROL, MAPVK_VK_TO_VSC_EX, 0xE01D, "the right control key is extended"},
        {VK_RMENU, MAPVK_VK_TO_VSC_EX, 0xE038, "the right alt key is extended"},
        {VK_HOME, MAPVK_VK_TO_VSC_EX, 0xE047, "the cursor keys are extended"},
        {VK_DELETE, MAPVK_VK_TO_VSC_EX, 0xE053, "delete"},
        {VK_NUMPAD7, MAPVK_VK_TO_VSC_EX, 0x47, "the keypad digits are not"},
        {VK_DIVIDE, MAPVK_VK_TO_VSC_EX, 0xE035, "the keypad slash is"},
        {VK_RETURN, MAPVK_VK_TO_VSC_EX, 0x1C, "the main Enter key"},
        {VK_LWIN, MAPVK_VK_TO_VSC_EX, 0xE05B, "the Windows key"},
        {VK_NUMLOCK, MAPVK_VK_TO_VSC_EX, 0xE045, "NumLock carries the extended flag"},
        {VK_VOLUME_UP, MAPVK_VK_TO_VSC_EX, 0xE030, "a media key"},
        {'A', MAPVK_VK_TO_VSC_EX, 0x1E, "a letter is not extended"},
        {0x1E, MAPVK_VSC_TO_VK, 'A', "a letter's code"},
        {0x2A, MAPVK_VSC_TO_VK, VK_SHIFT, "either shift is the pair"},
        {0x36, MAPVK_VSC_TO_VK, VK_SHIFT, "the right shift"},
        {0xE01D, MAPVK_VSC_TO_VK, VK_CONTROL, "the right control key"},
        {0x47, MAPVK_VSC_TO_VK, VK_HOME, "the keypad's 7 is Home without NumLock"},
        {0xE047, MAPVK_VSC_TO_VK, VK_HOME, "the Home key"},
        {0x35, MAPVK_VSC_TO_VK, VK_OEM_2, "the slash key"},
        {0xE035, MAPVK_VSC_TO_VK, VK_DIVIDE, "the keypad slash"},
        {0xE05D, MAPVK_VSC_TO_VK, VK_APPS, "the menu key"},
        {0x7F, MAPVK_VSC_TO_VK, 0, "no key"},
        {0xE01E, MAPVK_VSC_TO_VK, 0, "no extended key of that code"},
        {0x1234, MAPVK_VSC_TO_VK, 0, "no such prefix"},
        {0x2A, MAPVK_VSC_TO_VK_EX, VK_LSHIFT, "the left shift"},
        {0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT, "the right shift"},
        {0x1D, MAPVK_VSC_TO_VK_EX, VK_LCONTROL, "the left control key"},
        {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL, "the right control key"},
        {0x38, MAPVK_VSC_TO_VK_EX, VK_LMENU, "the left alt key"},
        {0xE038, MAPVK_VSC_TO_VK_EX, VK_RMENU, "the right alt key"},
        {0x1E, MAPVK_VSC_TO_VK_EX, 'A', "a key outside the pairs"},
        {'A', MAPVK_VK_TO_CHAR, 'A', "letters answer in upper case"},
        {'7', MAPVK_VK_TO_CHAR, '7', "a digit"},
        {VK_OEM_1, MAPVK_VK_TO_CHAR, ';', "the semicolon key"},
        {VK_OEM_7, MAPVK_VK_TO_CHAR, '\'', "the quote key"},
        {VK_SPACE, MAPVK_VK_TO_CHAR, ' ', "space"},
        {VK_RETURN, MAPVK_VK_TO_CHAR, '\r', "Enter"},
        {VK_NUMPAD5, MAPVK_VK_TO_CHAR, '5', "a keypad digit"},
        {VK_MULTIPLY, MAPVK_VK_TO_CHAR, '*', "the keypad star"},
        {VK_F1, MAPVK_VK_TO_CHAR, 0, "a function key types nothing"},
        {VK_SHIFT, MAPVK_VK_TO_CHAR, 0, "nor does shift"},
        {'A', 7, 0, "no such translation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, MapVirtualKeyA(c.code, c.mode))
            << c.what << " (code " << std::hex << c.code << ", mode " << c.mode << ")";
}

// lParam bits 16-23: the scan code; bit 24: the extended flag; bit 30: the key was down;
// bit 31: released.
UINT ScanOf(LPARAM lp) { return (UINT)((lp >> 16) & 0xFF); }
bool ExtendedOf(LPARAM lp) { return (lp & (1 << 24)) != 0; }

// The simulated person presses keys as the keyboard sends them: each key message carries the
// key's scan code and extended flag, and a modifier key is named by its pair.
TEST_F(InputTest, SimulatedKeysCarryTheirScanCodes) {
    struct Case {
        UINT vk;
        UINT msg;      // of the press
        WPARAM named;  // the key message's virtual key
        UINT scan;
        bool extended;
        UINT back;  // the key the layout names for the message's scan code (left and right apart)
    } cases[] = {
        {'A', WM_KEYDOWN, 'A', 0x1E, false, 'A'},
        {VK_RETURN, WM_KEYDOWN, VK_RETURN, 0x1C, false, VK_RETURN},
        {VK_ESCAPE, WM_KEYDOWN, VK_ESCAPE, 0x01, false, VK_ESCAPE},
        {VK_F5, WM_KEYDOWN, VK_F5, 0x3F, false, VK_F5},
        {VK_HOME, WM_KEYDOWN, VK_HOME, 0x47, true, VK_HOME},
        {VK_LEFT, WM_KEYDOWN, VK_LEFT, 0x4B, true, VK_LEFT},
        {VK_DELETE, WM_KEYDOWN, VK_DELETE, 0x53, true, VK_DELETE},
        {VK_NUMPAD7, WM_KEYDOWN, VK_NUMPAD7, 0x47, false, VK_HOME},
        {VK_DIVIDE, WM_KEYDOWN, VK_DIVIDE, 0x35, true, VK_DIVIDE},
        {VK_VOLUME_UP, WM_KEYDOWN, VK_VOLUME_UP, 0x30, true, VK_VOLUME_UP},
        {VK_PAUSE, WM_KEYDOWN, VK_PAUSE, 0x45, false, VK_PAUSE},
        {VK_SHIFT, WM_KEYDOWN, VK_SHIFT, 0x2A, false, VK_LSHIFT},
        {VK_RSHIFT, WM_KEYDOWN, VK_SHIFT, 0x36, false, VK_RSHIFT},
        {VK_RCONTROL, WM_KEYDOWN, VK_CONTROL, 0x1D, true, VK_RCONTROL},
        {VK_LCONTROL, WM_KEYDOWN, VK_CONTROL, 0x1D, false, VK_LCONTROL},
        {VK_RMENU, WM_SYSKEYDOWN, VK_MENU, 0x38, true, VK_RMENU},
    };
    SetForegroundWindow(back);
    SetFocus(back);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "virtual key " << std::hex << c.vk);
        seen.clear();
        ASSERT_TRUE(WpSimKey(c.vk, FALSE, FALSE, FALSE));
        Pump();
        std::vector<Seen> keys;
        for (const Seen& s : seen)
            if (s.msg == WM_KEYDOWN || s.msg == WM_SYSKEYDOWN || s.msg == WM_KEYUP || s.msg == WM_SYSKEYUP)
                keys.push_back(s);
        ASSERT_EQ(2u, keys.size());
        EXPECT_EQ(c.msg, keys[0].msg);
        EXPECT_EQ(c.msg + 1, keys[1].msg) << "the release";
        for (const Seen& k : keys) {
            EXPECT_EQ(c.named, k.wp);
            EXPECT_EQ(c.scan, ScanOf(k.lp));
            EXPECT_EQ(c.extended, ExtendedOf(k.lp));
        }
        EXPECT_EQ(0, keys[0].lp & (3 << 30)) << "a fresh press";
        EXPECT_EQ(LPARAM(3u << 30), keys[1].lp & LPARAM(3u << 30)) << "a release";
        // What a program matching keys by scan code gets back from the layout.
        UINT full = ScanOf(keys[0].lp) | (ExtendedOf(keys[0].lp) ? 0xE000 : 0);
        EXPECT_EQ(c.back, MapVirtualKeyA(full, MAPVK_VSC_TO_VK_EX));
    }
    // Shift+A: the shift goes down first, with its own scan code.
    seen.clear();
    ASSERT_TRUE(WpSimKey('A', TRUE, FALSE, FALSE));
    Pump();
    auto downs = Only(WM_KEYDOWN);
    ASSERT_EQ(2u, downs.size());
    EXPECT_EQ(WPARAM(VK_SHIFT), downs[0].wp);
    EXPECT_EQ(0x2Au, ScanOf(downs[0].lp));
    EXPECT_EQ(0x1Eu, ScanOf(downs[1].lp));
}

// keybd_event and SendInput carry the scan code and extended flag they are given; the key states
// hold the left or right key and its pair.
TEST_F(InputTest, KeyEventsKeepLeftAndRightKeys) {
    SetForegroundWindow(back);
    SetFocus(back);
    auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
    keybd_event(VK_RCONTROL, 0x1D, KEYEVENTF_EXTENDEDKEY, 0);
    Pump();
    EXPECT_TRUE(down(VK_RCONTROL));
    EXPECT_TRUE(down(VK_CONTROL));
    EXPECT_FALSE(down(VK_LCONTROL));
    EXPECT_NE(0, GetAsyncKeyState(VK_RCONTROL) & 0x8000);
    keybd_event(VK_CONTROL, 0x1D, 0, 0);  // the pair's virtual key with the left key's code
    keybd_event(VK_RCONTROL, 0x1D, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    Pump();
    EXPECT_TRUE(down(VK_LCONTROL));
    EXPECT_FALSE(down(VK_RCONTROL));
    EXPECT_TRUE(down(VK_CONTROL)) << "the left key still holds the pair";
    keybd_event(VK_LCONTROL, 0x1D, KEYEVENTF_KEYUP, 0);
    Pump();
    EXPECT_FALSE(down(VK_CONTROL));
    EXPECT_EQ(0, GetAsyncKeyState(VK_CONTROL) & 0x8000);
    std::vector<WPARAM> named;
    for (const Seen& s : seen)
        if (s.msg == WM_KEYDOWN || s.msg == WM_KEYUP)
            named.push_back(s.wp);
    EXPECT_EQ(std::vector<WPARAM>(4, VK_CONTROL), named) << "the messages name the pair";

    // The right shift by its scan code.
    keybd_event(VK_SHIFT, 0x36, 0, 0);
    Pump();
    EXPECT_TRUE(down(VK_RSHIFT));
    EXPECT_FALSE(down(VK_LSHIFT));
    keybd_event(VK_SHIFT, 0x36, KEYEVENTF_KEYUP, 0);
    Pump();
    EXPECT_FALSE(down(VK_SHIFT));

    // A second press without a release is a repeat; a key given no scan code carries none.
    seen.clear();
    keybd_event('B', 0, 0, 0);
    keybd_event('B', 0, 0, 0);
    keybd_event('B', 0, KEYEVENTF_KEYUP, 0);
    Pump();
    auto downs = Only(WM_KEYDOWN);
    ASSERT_EQ(2u, downs.size());
    EXPECT_EQ(0, downs[0].lp & (1 << 30));
    EXPECT_NE(0, downs[1].lp & (1 << 30)) << "the key was down";
    EXPECT_EQ(0u, ScanOf(downs[0].lp));

    // SendInput by scan code: the layout names the key.
    seen.clear();
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = 0x1D;
    in[0].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY;
    in[1] = in[0];
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    ASSERT_EQ(1u, SendInput(1, &in[0], sizeof(INPUT)));
    Pump();
    EXPECT_TRUE(down(VK_RCONTROL));
    ASSERT_EQ(1u, SendInput(1, &in[1], sizeof(INPUT)));
    Pump();
    EXPECT_FALSE(down(VK_RCONTROL));
    downs = Only(WM_KEYDOWN);
    ASSERT_EQ(1u, downs.size());
    EXPECT_EQ(WPARAM(VK_CONTROL), downs[0].wp);
    EXPECT_EQ(0x1Du, ScanOf(downs[0].lp));
    EXPECT_TRUE(ExtendedOf(downs[0].lp));
    // Characters without a key are refused, not sent as key 0.
    INPUT uni{};
    uni.type = INPUT_KEYBOARD;
    uni.ki.wScan = 'x';
    uni.ki.dwFlags = KEYEVENTF_UNICODE;
    SetLastError(0);
    EXPECT_EQ(0u, SendInput(1, &uni, sizeof(INPUT)));
    EXPECT_EQ(DWORD(ERROR_CALL_NOT_IMPLEMENTED), GetLastError());
}

TEST_F(InputTest, SendInputCountsWhatItDid) {
    INPUT in[2]{};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[0].mi.dx = 0;
    in[0].mi.dy = 0;
    in[1].type = 99;  // not an input type
    EXPECT_EQ(1u, SendInput(2, in, sizeof(INPUT)));
    EXPECT_EQ(0u, SendInput(1, in, 3));
    EXPECT_EQ(0u, SendInput(1, nullptr, sizeof(INPUT)));
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(0, p.x);
}

}  // namespace
