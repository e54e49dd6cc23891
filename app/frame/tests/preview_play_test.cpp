// The preview over its own instance of the capture library on a file made at test time by
// ffmpeg: two seconds of red, then two of blue (H.264, a key picture every fifth). Pointing at a
// moment shows that moment's picture in the paused preview, as the screen composes it.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/machine.h>

#include "PreviewWnd.h"

#include <CCapApi.h>

#include <string>

namespace {

const int kOwnerWidth = 1040, kOwnerHeight = 585;  // the preview: 160 x 90

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

class PreviewPlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "Plexon.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax",
                                   "hevcdec.dll", "Corvel.dll", "Vidlore.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
        std::string out;
        ASSERT_EQ(
            0, wp::test::RunInDrive(
                   "ffmpeg -v error -y -f lavfi -i "
                   "\"color=c=red:s=160x120:r=25:d=2[a];color=c=blue:s=160x120:r=25:d=2[b];"
                   "[a][b]concat=n=2:v=1:a=0\" -c:v libx264 -preset ultrafast -bf 0 -g 5 -pix_fmt yuv420p halves.mkv",
                   &out))
            << out;
    }
    void SetUp() override {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "preview_play_owner";
        RegisterClassA(&wc);
        owner = CreateWindowExA(0, "preview_play_owner", "", WS_POPUP | WS_VISIBLE, 40, 40, kOwnerWidth, kOwnerHeight,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(owner);
    }
    void TearDown() override {
        DestroyWindow(owner);
        UnregisterClassA("preview_play_owner", nullptr);
    }
    // What the screen shows in the middle of the window.
    static COLORREF Centre(HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        HDC dc = GetDC(nullptr);
        COLORREF c = GetPixel(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ReleaseDC(nullptr, dc);
        return c;
    }
    // The colour in the middle of the preview, once it is `colour` (20 s of platform time at most).
    static bool Shows(HWND w, COLORREF colour) {
        ULONGLONG end = GetTickCount64() + 20000;
        while (GetTickCount64() < end) {
            Pump();
            COLORREF c = Centre(w);
            if (abs(GetRValue(c) - GetRValue(colour)) < 24 && abs(GetGValue(c) - GetGValue(colour)) < 24 &&
                abs(GetBValue(c) - GetBValue(colour)) < 24)
                return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return false;
    }

    HWND owner = nullptr;
};

// For each renderer the preview takes (VMR-9 before system version 6, EVR from it).
TEST_F(PreviewPlayTest, PointingShowsThePictureOfThatMoment) {
    for (DWORD major : {5u, 10u}) {
        SCOPED_TRACE(major);
        WpMachineSetVersion(major, 0, 1000);
        CPreviewWnd preview(GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(preview.HasApi());
        preview.StartWorker();
        HWND w = preview.Create(owner, 100, 100, 142, 80);
        ASSERT_TRUE(w);
        preview.OpenFile("C:\\halves.mkv", 0);
        preview.MoveNear(400, 500);
        EXPECT_TRUE(IsWindowVisible(w));
        const struct {
            int position;
            COLORREF colour;
        } points[] = {{3000, RGB(0, 0, 255)}, {500, RGB(255, 0, 0)}, {3500, RGB(0, 0, 255)}};
        for (const auto& p : points) {
            preview.PreviewAt(p.position);
            EXPECT_TRUE(Shows(w, p.colour)) << p.position;
        }
        EXPECT_TRUE(preview.IsPaused());
        preview.StopAndWait();
        preview.StopWorker();
        preview.DestroyGraph();
    }
    WpMachineSetVersion(10, 0, 19045);
}

}  // namespace
