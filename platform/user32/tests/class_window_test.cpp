// Window classes and windows: registration, extra bytes, creation messages, the tree, geometry,
// z-order and the refusals for bad handles.
#include <gtest/gtest.h>
#include <windows.h>
#include <sim/user32.h>

#include "user_test_util.h"
#include "window.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<UINT> g_log;
LPVOID g_createParam = nullptr;
LRESULT g_nccreateAnswer = TRUE;
LRESULT g_createAnswer = 0;

LRESULT CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_log.push_back(m);
    if (m == WM_NCCREATE) {
        g_createParam = ((CREATESTRUCTA*)l)->lpCreateParams;
        if (!g_nccreateAnswer)
            return FALSE;
    }
    if (m == WM_CREATE) {
        EXPECT_EQ(g_createParam, ((CREATESTRUCTA*)l)->lpCreateParams);
        return g_createAnswer;
    }
    return DefWindowProcA(h, m, w, l);
}

ATOM Register(const char* name, WNDPROC proc, HINSTANCE inst = nullptr, int clsExtra = 0, int wndExtra = 0) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = name;
    wc.cbClsExtra = clsExtra;
    wc.cbWndExtra = wndExtra;
    return RegisterClassA(&wc);
}

HWND Popup(const char* cls, int x = 10, int y = 20, int w = 200, int h = 100, DWORD style = WS_POPUP,
           HWND parent = nullptr) {
    return CreateWindowExA(0, cls, "t", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

TEST(UserRecords, SizesMatchThe32BitLayouts) {
    EXPECT_EQ(28u, sizeof(MSG));
    EXPECT_EQ(12u, sizeof(COPYDATASTRUCT));
    EXPECT_EQ(48u, sizeof(WNDCLASSEXA));
    EXPECT_EQ(40u, sizeof(WNDCLASSA));
    EXPECT_EQ(48u, sizeof(CREATESTRUCTA));
    EXPECT_EQ(28u, sizeof(WINDOWPOS));
    EXPECT_EQ(8u, DWLP_USER);
}

TEST(WindowClass, ModuleFieldHoldsAnyValueAndExtraBytesAreZeroed) {
    int object = 0;
    HINSTANCE asModule = (HINSTANCE)&object;  // an object pointer, as the overlay classes store
    ASSERT_NE(0, Register("ObjClass(1)", DefWindowProcA, asModule, 8, 12));
    HWND h = CreateWindowExA(0, "ObjClass(1)", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, asModule, nullptr);
    ASSERT_TRUE(h);
    EXPECT_EQ((DWORD)(uintptr_t)asModule, GetClassLongA(h, GCL_HMODULE));
    EXPECT_EQ(0u, GetClassLongA(h, 4));
    EXPECT_EQ(0u, SetClassLongA(h, 4, 0x1234));
    EXPECT_EQ(0x1234u, GetClassLongA(h, 4));
    EXPECT_EQ(0, GetWindowLongA(h, 8));
    SetWindowLongA(h, 8, 77);
    EXPECT_EQ(77, GetWindowLongA(h, 8));
    SetLastError(0);
    EXPECT_EQ(0, GetWindowLongA(h, 9));  // past the 12 extra bytes
    EXPECT_EQ((DWORD)ERROR_INVALID_INDEX, GetLastError());
    char name[32];
    EXPECT_EQ(11, GetClassNameA(h, name, sizeof name));
    EXPECT_STREQ("ObjClass(1)", name);

    EXPECT_EQ(0, Register("objclass(1)", DefWindowProcA, asModule));
    EXPECT_EQ((DWORD)ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    EXPECT_FALSE(UnregisterClassA("ObjClass(1)", asModule));
    EXPECT_EQ((DWORD)ERROR_CLASS_HAS_WINDOWS, GetLastError());
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(UnregisterClassA("ObjClass(1)", asModule));
    EXPECT_FALSE(CreateWindowExA(0, "ObjClass(1)", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, asModule, nullptr));
    EXPECT_EQ((DWORD)ERROR_CANNOT_FIND_WND_CLASS, GetLastError());
}

TEST(WindowCreate, MessagesInOrderAndCreateParamsReachTheProcedure) {
    Register("LogClass", LoggingProc);
    g_log.clear();
    int cookie;
    HWND h = CreateWindowExA(0, "LogClass", "Title", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             &cookie);
    ASSERT_TRUE(h);
    EXPECT_EQ(&cookie, g_createParam);
    std::vector<UINT> head(g_log.begin(), g_log.begin() + 5);
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}), head);
    EXPECT_NE(g_log.end(), std::find(g_log.begin(), g_log.end(), (UINT)WM_SHOWWINDOW));
    char text[16];
    EXPECT_EQ(5, GetWindowTextA(h, text, sizeof text));
    EXPECT_STREQ("Title", text);
    EXPECT_EQ(2, GetWindowTextA(h, text, 3));  // cut to the buffer, always terminated
    EXPECT_STREQ("Ti", text);
    EXPECT_TRUE(IsWindowVisible(h));

    g_log.clear();
    DestroyWindow(h);
    EXPECT_EQ(WM_NCDESTROY, g_log.back());
    EXPECT_NE(g_log.end(), std::find(g_log.begin(), g_log.end(), (UINT)WM_DESTROY));
    EXPECT_FALSE(IsWindow(h));
}

TEST(WindowCreate, RefusalInNcCreateOrCreateGivesNoWindow) {
    Register("RefuseClass", LoggingProc);
    g_nccreateAnswer = FALSE;
    EXPECT_FALSE(Popup("RefuseClass"));
    g_nccreateAnswer = TRUE;
    g_createAnswer = -1;
    g_log.clear();
    EXPECT_FALSE(Popup("RefuseClass"));
    g_createAnswer = 0;
    EXPECT_NE(g_log.end(), std::find(g_log.begin(), g_log.end(), (UINT)WM_DESTROY));
}

TEST(WindowTree, ParentsOwnersAndChildrenOrder) {
    Register("TreeClass", DefWindowProcA);
    HWND top = Popup("TreeClass", 0, 0, 300, 300, WS_OVERLAPPEDWINDOW);
    HWND a = CreateWindowExA(0, "TreeClass", "a", WS_CHILD, 0, 0, 10, 10, top, (HMENU)101, nullptr, nullptr);
    HWND b = CreateWindowExA(0, "TreeClass", "b", WS_CHILD, 0, 0, 10, 10, top, (HMENU)102, nullptr, nullptr);
    HWND owned = Popup("TreeClass", 0, 0, 10, 10, WS_POPUP, a);  // the owner is the child's top-level window
    ASSERT_TRUE(top && a && b && owned);
    EXPECT_EQ(top, GetParent(a));
    EXPECT_EQ(top, GetParent(owned));
    EXPECT_EQ(top, GetWindow(owned, GW_OWNER));
    EXPECT_EQ(top, GetAncestor(b, GA_ROOT));
    EXPECT_EQ(GetDesktopWindow(), GetAncestor(top, GA_PARENT));
    EXPECT_TRUE(IsChild(top, a));
    EXPECT_FALSE(IsChild(a, top));
    EXPECT_EQ(a, GetWindow(top, GW_CHILD));  // children are added at the bottom: creation order
    EXPECT_EQ(b, GetWindow(a, GW_HWNDNEXT));
    EXPECT_EQ(102, GetWindowLongA(b, GWL_ID));
    EXPECT_EQ(b, FindWindowExA(top, nullptr, nullptr, "B"));

    std::vector<HWND> seen;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            ((std::vector<HWND>*)p)->push_back(h);
            return TRUE;
        },
        (LPARAM)&seen);
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), top));
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), a));  // top-level windows only

    DestroyWindow(top);  // takes the children and the owned popup along
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(owned));
}

TEST(WindowGeometry, RectanglesInScreenAndClientCoordinates) {
    Register("GeoClass", DefWindowProcA);
    DWORD style = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
    RECT want{0, 0, 320, 240};
    ASSERT_TRUE(AdjustWindowRectEx(&want, style, FALSE, 0));
    HWND top = CreateWindowExA(0, "GeoClass", "", style, 100, 50, want.right - want.left, want.bottom - want.top,
                               nullptr, nullptr, nullptr, nullptr);
    RECT c;
    GetClientRect(top, &c);
    EXPECT_EQ(320, c.right);
    EXPECT_EQ(240, c.bottom);
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    EXPECT_EQ(100 - want.left, origin.x);
    EXPECT_EQ(50 - want.top, origin.y);

    HWND child = CreateWindowExA(0, "GeoClass", "", WS_CHILD, 5, 7, 40, 30, top, nullptr, nullptr, nullptr);
    RECT r;
    GetWindowRect(child, &r);
    EXPECT_EQ(origin.x + 5, r.left);
    EXPECT_EQ(origin.y + 7, r.top);
    EXPECT_EQ(40, r.right - r.left);
    POINT p{0, 0};
    MapWindowPoints(child, top, &p, 1);
    EXPECT_EQ(5, p.x);
    EXPECT_EQ(7, p.y);
    POINT s{origin.x + 6, origin.y + 8};
    ScreenToClient(child, &s);
    EXPECT_EQ(1, s.x);
    EXPECT_EQ(1, s.y);

    // Moving the top-level window moves the child's screen rectangle with it.
    MoveWindow(top, 300, 200, want.right - want.left, want.bottom - want.top, TRUE);
    GetWindowRect(child, &r);
    EXPECT_EQ(300 - want.left + 5, r.left);
    DestroyWindow(top);
}

struct SizeLog {
    std::vector<std::pair<UINT, LPARAM>> seen;
};
SizeLog* g_sizes;

LRESULT CALLBACK SizeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_sizes && (m == WM_SIZE || m == WM_MOVE || m == WM_WINDOWPOSCHANGED))
        g_sizes->seen.push_back({m, l});
    return DefWindowProcA(h, m, w, l);
}

TEST(WindowGeometry, SetWindowPosReportsMoveAndSizeOnlyWhenTheyChange) {
    Register("SizeClass", SizeProc);
    HWND h = Popup("SizeClass", 0, 0, 100, 100);
    SizeLog log;
    g_sizes = &log;
    SetWindowPos(h, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_EQ(2u, log.seen.size());
    EXPECT_EQ((UINT)WM_WINDOWPOSCHANGED, log.seen[0].first);
    EXPECT_EQ((UINT)WM_MOVE, log.seen[1].first);
    EXPECT_EQ(MAKELPARAM(10, 10), log.seen[1].second);
    log.seen.clear();
    SetWindowPos(h, nullptr, 0, 0, 64, 32, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(2u, log.seen.size());
    EXPECT_EQ((UINT)WM_SIZE, log.seen[1].first);
    EXPECT_EQ(MAKELPARAM(64, 32), log.seen[1].second);
    g_sizes = nullptr;
    DestroyWindow(h);
}

TEST(WindowGeometry, DeferredPositionsApplyTogetherAndBadHandlesAreRefused) {
    Register("DeferClass", DefWindowProcA);
    HWND a = Popup("DeferClass"), b = Popup("DeferClass");
    HDWP d = BeginDeferWindowPos(2);
    d = DeferWindowPos(d, a, nullptr, 1, 2, 30, 40, SWP_NOZORDER);
    d = DeferWindowPos(d, b, nullptr, 5, 6, 70, 80, SWP_NOZORDER);
    ASSERT_TRUE(d);
    RECT r;
    GetWindowRect(a, &r);
    EXPECT_EQ(10, r.left);  // nothing moves before the end
    EXPECT_TRUE(EndDeferWindowPos(d));
    GetWindowRect(a, &r);
    EXPECT_EQ(1, r.left);
    GetWindowRect(b, &r);
    EXPECT_EQ(70, r.right - r.left);
    EXPECT_FALSE(EndDeferWindowPos(d));  // already ended
    EXPECT_EQ(nullptr, DeferWindowPos((HDWP)0x1234, a, nullptr, 0, 0, 1, 1, 0));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(WindowZOrder, TopmostBandStaysInFront) {
    Register("ZClass", DefWindowProcA);
    HWND a = Popup("ZClass"), b = Popup("ZClass"), c = Popup("ZClass");
    // Newest top-level window first.
    EXPECT_EQ(b, GetWindow(c, GW_HWNDNEXT));
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(a, GetTopWindow(nullptr));
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(a, GetTopWindow(nullptr));  // a non-topmost window stays below the band
    EXPECT_EQ(b, GetWindow(a, GW_HWNDNEXT));
    SetWindowPos(b, c, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(b, GetWindow(c, GW_HWNDNEXT));
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DestroyWindow(a);
    DestroyWindow(b);
    DestroyWindow(c);
}

TEST(WindowState, ShowEnableAndSubclass) {
    Register("StateClass", DefWindowProcA);
    HWND h = Popup("StateClass");
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(h));
    ShowWindow(h, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(h));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(h));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(10, r.left);
    EXPECT_EQ(200, r.right - r.left);

    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, TRUE));  // it was disabled

    static WNDPROC previous;
    static int subclassed;
    subclassed = 0;
    previous = (WNDPROC)(uintptr_t)SetWindowLongA(
        h, GWL_WNDPROC, (LONG)(uintptr_t)(WNDPROC)[](HWND w, UINT m, WPARAM a, LPARAM b) CALLBACK->LRESULT {
            if (m == WM_USER + 5)
                ++subclassed;
            return CallWindowProcA(previous, w, m, a, b);
        });
    EXPECT_EQ((WNDPROC)DefWindowProcA, previous);
    SendMessageA(h, WM_USER + 5, 0, 0);
    EXPECT_EQ(1, subclassed);
    SetWindowTextA(h, "renamed");
    EXPECT_EQ(h, FindWindowA("StateClass", "RENAMED"));
    DestroyWindow(h);
    EXPECT_FALSE(FindWindowA("StateClass", "renamed"));
}

TEST(WindowState, LayeredAttributesNeedTheLayeredStyle) {
    Register("LayerClass", DefWindowProcA);
    HWND plain = Popup("LayerClass");
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, RGB(0, 0, 255), 0, LWA_COLORKEY));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    HWND layered = CreateWindowExA(WS_EX_LAYERED | WS_EX_NOACTIVATE, "LayerClass", "", WS_POPUP, 0, 0, 8, 8, nullptr,
                                   nullptr, nullptr, nullptr);
    EXPECT_TRUE(SetLayeredWindowAttributes(layered, RGB(0, 0, 255), 160, LWA_COLORKEY | LWA_ALPHA));
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    EXPECT_TRUE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));
    EXPECT_EQ(RGB(0, 0, 255), key);
    EXPECT_EQ(160, alpha);
    EXPECT_EQ((DWORD)(LWA_COLORKEY | LWA_ALPHA), flags);
    DestroyWindow(plain);
    DestroyWindow(layered);
}

TEST(WindowFocus, FocusAndActivationFollowTheCalls) {
    Register("FocusClass", DefWindowProcA);
    HWND top = Popup("FocusClass", 0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND edit =
        CreateWindowExA(0, "FocusClass", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    EXPECT_EQ(top, GetActiveWindow());
    EXPECT_EQ(top, GetForegroundWindow());
    SetFocus(edit);
    EXPECT_EQ(edit, GetFocus());
    DestroyWindow(edit);
    EXPECT_EQ(nullptr, GetFocus());
    DestroyWindow(top);
    EXPECT_EQ(nullptr, GetActiveWindow());
}

// Activating another window takes the focus from the window that had it: the newly active one
// takes it in its WM_ACTIVATE (DefWindowProc), or no window has it and keys go to the active one.
LRESULT CALLBACK NoActivateFocusProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_ACTIVATE)
        return 0;
    return DefWindowProcA(h, m, w, l);
}
int g_killFocus = 0;
LRESULT CALLBACK KillFocusCountProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_KILLFOCUS)
        ++g_killFocus;
    return DefWindowProcA(h, m, w, l);
}

TEST(WindowFocus, ActivatingAnotherWindowTakesTheFocusAlong) {
    Register("FocusFirstClass", KillFocusCountProc);
    Register("FocusPlainClass", DefWindowProcA);
    Register("FocusOwnActivateClass", NoActivateFocusProc);
    struct Case {
        const char* what;
        const char* secondClass;
        bool secondTakesFocus;
    } cases[] = {
        {"DefWindowProc activation", "FocusPlainClass", true},
        {"activation handled without DefWindowProc", "FocusOwnActivateClass", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_killFocus = 0;
        HWND first = Popup("FocusFirstClass", 0, 0, 100, 100, WS_POPUP);
        SetFocus(first);
        ASSERT_EQ(first, GetFocus());
        HWND second = Popup(c.secondClass, 0, 0, 100, 100, WS_POPUP);
        ShowWindow(second, SW_SHOW);
        SetActiveWindow(second);
        EXPECT_EQ(second, GetActiveWindow());
        EXPECT_EQ(c.secondTakesFocus ? second : nullptr, GetFocus());
        EXPECT_EQ(1, g_killFocus);
        MSG m;
        while (PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        keybd_event('R', 19, 0, 0);
        keybd_event('R', 19, KEYEVENTF_KEYUP, 0);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
        EXPECT_EQ(second, m.hwnd) << "the key reaches the active window, not the one that had the focus";
        while (PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        DestroyWindow(second);
        DestroyWindow(first);
    }
}

TEST(BadHandles, AreRefusedWithInvalidWindowHandle) {
    Register("GoneClass", DefWindowProcA);
    HWND gone = Popup("GoneClass");
    DestroyWindow(gone);
    RECT r;
    POINT p{0, 0};
    MSG m;
    char buf[8];
    std::vector<HWND> bad = {gone, (HWND)0x12345, (HWND)0xDEADBEEF, (HWND)0x3FFFFFFF, (HWND)1};
    for (HWND h : bad) {
        struct Case {
            const char* what;
            std::function<bool()> call;
        };
        std::vector<Case> cases = {
            {"IsWindow", [&] { return IsWindow(h); }},
            {"DestroyWindow", [&] { return DestroyWindow(h); }},
            {"GetWindowRect", [&] { return GetWindowRect(h, &r); }},
            {"GetClientRect", [&] { return GetClientRect(h, &r); }},
            {"ClientToScreen", [&] { return ClientToScreen(h, &p); }},
            {"SetWindowPos", [&] { return SetWindowPos(h, nullptr, 0, 0, 1, 1, SWP_NOZORDER); }},
            {"ShowWindow", [&] { return ShowWindow(h, SW_SHOW); }},
            {"PostMessageA", [&] { return PostMessageA(h, WM_USER, 0, 0); }},
            {"SendMessageA", [&] { return SendMessageA(h, WM_USER, 0, 0) != 0; }},
            {"SetTimer", [&] { return SetTimer(h, 1, 10, nullptr) != 0; }},
            {"GetWindowLongA", [&] { return GetWindowLongA(h, GWL_STYLE) != 0; }},
            {"SetWindowTextA", [&] { return SetWindowTextA(h, "x"); }},
            {"GetWindowTextA", [&] { return GetWindowTextA(h, buf, sizeof buf) != 0; }},
            {"GetParent", [&] { return GetParent(h) != nullptr; }},
            {"GetClassLongA", [&] { return GetClassLongA(h, GCL_HMODULE) != 0; }},
            {"EnableWindow", [&] { return IsWindowEnabled(h); }},
            {"GetMessageA filter", [&] { return GetMessageA(&m, h, 0, 0) != -1; }},
        };
        for (auto& c : cases) {
            SetLastError(0);
            EXPECT_FALSE(c.call()) << c.what << " on " << h;
            if (c.what != std::string("IsWindow")) {
                EXPECT_EQ((DWORD)ERROR_INVALID_WINDOW_HANDLE, GetLastError()) << c.what << " on " << h;
            }
        }
    }
}

TEST(Destroying, OnlyTheOwningThreadMayDestroy) {
    Register("OwnerClass", DefWindowProcA);
    HWND h = Popup("OwnerClass");
    BOOL r = TRUE;
    DWORD err = 0;
    std::thread([&] {
        r = DestroyWindow(h);
        err = GetLastError();
    }).join();
    EXPECT_FALSE(r);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, err);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(DestroyWindow(h));
}

}  // namespace

namespace {

TEST(WindowTree, SetParentMovesBetweenTopLevelAndChild) {
    Register("ReparentClass", DefWindowProcA);
    HWND host = Popup("ReparentClass", 100, 100, 300, 300);
    HWND w = Popup("ReparentClass", 10, 10, 50, 50);
    EXPECT_EQ(GetDesktopWindow(), SetParent(w, host));
    EXPECT_EQ(host, GetAncestor(w, GA_PARENT));
    EXPECT_EQ(w, GetWindow(host, GW_CHILD));
    RECT r;
    GetWindowRect(w, &r);  // the position now counts from the new parent's client area
    POINT o{0, 0};
    ClientToScreen(host, &o);
    EXPECT_EQ(o.x + 10, r.left);
    SetLastError(0);
    EXPECT_EQ(nullptr, SetParent(host, w));  // a window cannot go below its own child
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(host, SetParent(w, nullptr));
    EXPECT_EQ(GetDesktopWindow(), GetAncestor(w, GA_PARENT));
    DestroyWindow(host);
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
}

GUID g_setting = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
DWORD g_powerValue = 0;

LRESULT CALLBACK PowerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_POWERBROADCAST && w == PBT_POWERSETTINGCHANGE) {
        auto* s = (POWERBROADCAST_SETTING*)l;
        if (IsEqualGUID(s->PowerSetting, g_setting) && s->DataLength == 4)
            memcpy(&g_powerValue, s->Data, 4);
        return TRUE;
    }
    return DefWindowProcA(h, m, w, l);
}

TEST(SessionCalls, AreRecordedAndNothingPretendsToShutDown) {
    BOOL active = FALSE;
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
    EXPECT_TRUE(active);
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
    EXPECT_FALSE(active);
    UINT value = 9;
    EXPECT_TRUE(WpUserSystemParameter(SPI_SETSCREENSAVEACTIVE, &value));
    EXPECT_EQ(0u, value);
    EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF | EWX_FORCE, 0));
    UINT flags = 0;
    EXPECT_TRUE(WpUserLastExitWindows(&flags, nullptr));
    EXPECT_EQ((UINT)(EWX_POWEROFF | EWX_FORCE), flags);
    int before = WpUserMessageBeeps(nullptr);
    MessageBeep(MB_ICONERROR);
    UINT type = 0;
    EXPECT_EQ(before + 1, WpUserMessageBeeps(&type));
    EXPECT_EQ((UINT)MB_ICONERROR, type);
}

TEST(PowerSettings, RegisteredWindowsHearChanges) {
    Register("PowerClass", PowerProc);
    HWND h = Popup("PowerClass");
    // Found by name at run time, as the application does.
    HMODULE user32 = GetModuleHandleA("User32.dll");
    ASSERT_TRUE(user32);
    using RegisterFn = HPOWERNOTIFY(WINAPI*)(HANDLE, LPCGUID, DWORD);
    auto reg = (RegisterFn)(void*)GetProcAddress(user32, "RegisterPowerSettingNotification");
    ASSERT_TRUE(reg);
    HPOWERNOTIFY n = reg(h, &g_setting, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_TRUE(n);
    DWORD on = 1;
    EXPECT_EQ(1, WpUserPowerSettingChange(&g_setting, &on, 4));
    EXPECT_EQ(1u, g_powerValue);
    EXPECT_TRUE(UnregisterPowerSettingNotification(n));
    EXPECT_EQ(0, WpUserPowerSettingChange(&g_setting, &on, 4));
    EXPECT_FALSE(UnregisterPowerSettingNotification(n));
    EXPECT_FALSE(RegisterPowerSettingNotification((HWND)0x4321, &g_setting, DEVICE_NOTIFY_WINDOW_HANDLE));
    DestroyWindow(h);
}

}  // namespace

// The drawing layer hangs state on windows and frees it through the destroy hook, which must
// run for every window that goes: destroyed with its parent, or left behind by an ending thread.

namespace {

std::vector<HWND> g_freed;
void RecordFreed(wpuser::Window* w) { g_freed.push_back(w->hwnd); }

TEST(WindowHooks, DestroyHookSeesEveryWindowThatGoes) {
    static bool added = false;
    if (!added) {
        wpuser::add_destroy_hook(RecordFreed);
        added = true;
    }
    g_freed.clear();
    Register("HookClass", DefWindowProcA);
    HWND top = Popup("HookClass");
    HWND child = CreateWindowExA(0, "HookClass", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    DestroyWindow(top);
    EXPECT_NE(g_freed.end(), std::find(g_freed.begin(), g_freed.end(), top));
    EXPECT_NE(g_freed.end(), std::find(g_freed.begin(), g_freed.end(), child));

    HWND left = nullptr;
    std::thread([&] { left = Popup("HookClass"); }).join();
    EXPECT_FALSE(IsWindow(left));
    EXPECT_NE(g_freed.end(), std::find(g_freed.begin(), g_freed.end(), left));
}

}  // namespace
