// A bar control over an owner window of its own, the simulated mouse at its items, and the
// commands the owner receives.
#pragma once

#include <gtest/gtest.h>

#include <sim/clock.h>
#include <sim/input.h>

#include <string>
#include <vector>

#include "FrameFixture.h"
#include "ImageBar.h"

struct OwnerMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Runs the thread's messages until `done` holds or `limit_ms` of platform time have passed.
template <typename Done>
bool PumpUntil(Done done, DWORD limit_ms = 10000) {
    ULONGLONG end = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() > end)
            return false;
        PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Holds the platform clock still while it lives, so that no timer falls due in between.
class ClockStill {
public:
    ClockStill() : m_Hold(WpClockHold(0)) {}
    ~ClockStill() { Release(); }
    void Release() {
        if (m_Hold)
            WpClockReleaseHold(m_Hold);
        m_Hold = 0;
    }

private:
    ULONGLONG m_Hold;
};

class BarTest : public ::testing::Test {
public:
    static BarItemDef Button(DWORD command, DWORD normal, DWORD hot, DWORD flags, const char* tip) {
        BarItemDef d = {};
        d.flags = flags;
        d.command = command;
        d.ids[0] = normal;
        d.ids[1] = hot;
        lstrcpynA(d.tip, tip, sizeof(d.tip));
        return d;
    }

protected:
    static LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COMMAND || m == WM_PARENTNOTIFY)
            s_messages.push_back({m, w, l});
        return DefWindowProcA(h, m, w, l);
    }
    void SetUp() override {
        InstallBarBitmaps();
        s_messages.clear();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "bar_test_owner";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        RegisterClassA(&wc);
        owner = CreateWindowExA(0, "bar_test_owner", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 801, 200,
                                nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        bar.reset();
        DestroyWindow(owner);
        WpClockSetSpeed(1);
    }
    // A bar of this kind at the bottom of the owner, shown.
    CBarCtrl* MakeBar(DWORD kind = kBarImage, DWORD placement = kPlaceBottom, DWORD sizeType = 0,
                      const char* folder = "C:\\") {
        bar.reset(new CBarCtrl(GetModuleHandleA(nullptr), folder, kind));
        HWND w = bar->Create(nullptr, owner, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, placement, sizeType);
        EXPECT_TRUE(w);
        return bar.get();
    }
    // The screen point at the centre of an item.
    POINT ItemCentre(DWORD command) {
        RECT r = {0, 0, 0, 0};
        EXPECT_TRUE(bar->GetItemRect(nullptr, command, &r)) << command;
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    POINT BarPoint(int x, int y) {
        POINT p = {x, y};
        ClientToScreen(bar->Window(), &p);
        return p;
    }
    std::vector<OwnerMessage> Commands() {
        std::vector<OwnerMessage> out;
        for (const OwnerMessage& m : s_messages)
            if (m.msg == WM_COMMAND)
                out.push_back(m);
        return out;
    }

    HWND owner = nullptr;
    std::unique_ptr<CBarCtrl> bar;
    static std::vector<OwnerMessage> s_messages;
};

inline std::vector<OwnerMessage> BarTest::s_messages;
