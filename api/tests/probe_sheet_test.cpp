// The property window of the Matroska multiplexer choice as the user sees it: a real sheet on the
// library's template, its screenshot read back by ffmpeg. The multiplexer's page is an empty
// dialog; what the sheet shows around it (its tab and buttons) is drawn, the page's area is plain.
#include <gtest/gtest.h>
#include <commctrl.h>
#include <graph_testing.h>
#include <prsht.h>
#include <sim/screenshot.h>

#include <set>
#include <string>
#include <vector>

#include "TvModule.h"
#include "notify_window.h"

namespace {

class CSheetApi : public CTvModule {
public:
    CSheetApi() : CTvModule(m_Error) {}
    DWORD m_Error[2] = {0, 0};
};

// A screenshot read back by ffmpeg and ffprobe: top-down BGRA of `width` × `height`.
struct Picture {
    int width = 0, height = 0;
    std::vector<BYTE> bgra;
    // The distinct colours inside `r` (picture coordinates, clipped).
    size_t Colours(const RECT& r) const {
        std::set<DWORD> seen;
        for (int y = r.top < 0 ? 0 : r.top; y < r.bottom && y < height; ++y)
            for (int x = r.left < 0 ? 0 : r.left; x < r.right && x < width; ++x) {
                const BYTE* p = &bgra[(size_t(y) * width + x) * 4];
                seen.insert(DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16);
            }
        return seen.size();
    }
};

Picture ReadPng(const std::string& name) {
    Picture pic;
    std::string out;
    EXPECT_EQ(0,
              wp::test::RunInDrive("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x " + name, &out))
        << out;
    if (sscanf(out.c_str(), "%dx%d", &pic.width, &pic.height) != 2)
        return pic;
    out.clear();
    EXPECT_EQ(
        0, wp::test::RunInDrive("ffmpeg -v error -y -i " + name + " -f rawvideo -pix_fmt bgra " + name + ".bgra", &out))
        << out;
    pic.bgra = wp::test::ReadHostFile(wp::test::DrivePath(name + ".bgra"));
    if (pic.bgra.size() != size_t(pic.width) * pic.height * 4)
        pic.bgra.clear();
    return pic;
}

// A window's rectangle in the coordinates of the top-level window's screenshot.
RECT InShot(HWND window, HWND top) {
    RECT r, t;
    GetWindowRect(window, &r);
    GetWindowRect(top, &t);
    OffsetRect(&r, -t.left, -t.top);
    return r;
}

TEST(ProbeSheet, MatroskaMuxerPageOnTheLibrarysTemplate) {
    CoInitialize(nullptr);
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Ferrow.dll"));
    HWND owner =
        CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    NotifyWindow notify;
    CSheetApi m;
    NotifyWindow::api = &m;
    m.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
    CapFilterChoice c;
    memset(&c, 0, sizeof(c));
    ASSERT_EQ(1, m.GetFilterChoiceDefaults(410, &c));
    ASSERT_EQ(1, m.SetFilterChoice(410, &c));

    CapProbeRecord record;
    HWND sheet = nullptr;
    ASSERT_NE(0, m.ProbeFilter(owner, 410, &sheet, &record));
    ASSERT_TRUE(IsWindow(sheet));
    UpdateWindow(sheet);
    NotifyWindow::Pump();
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_TRUE(IsWindow(page));
    HWND tab = PropSheet_GetTabControl(sheet);
    ASSERT_TRUE(IsWindow(tab));
    char title[64] = "";
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = sizeof title;
    ASSERT_EQ(1, TabCtrl_GetItemCount(tab));
    ASSERT_TRUE(TabCtrl_GetItem(tab, 0, &item));
    EXPECT_STREQ("Deft Muxer", title);

    const std::string png = "muxer_sheet.png";
    ASSERT_EQ(0, wp::test::RunInDrive("rm -f " + png));  // the drive's folder made
    ASSERT_TRUE(WpSaveWindowPng(sheet, wp::test::DrivePath(png).c_str())) << GetLastError();
    const Picture shot = ReadPng(png);
    ASSERT_FALSE(shot.bgra.empty());
    RECT whole;
    GetWindowRect(sheet, &whole);
    EXPECT_EQ(whole.right - whole.left, shot.width);
    EXPECT_EQ(whole.bottom - whole.top, shot.height);

    // Every labelled control of the sheet shows its text: more than its background colour.
    int labelled = 0;
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char text[64] = "";
        if (child == page || !IsWindowVisible(child) || !GetWindowTextA(child, text, sizeof text))
            continue;
        ++labelled;
        EXPECT_GT(shot.Colours(InShot(child, sheet)), 1u) << text;
    }
    EXPECT_GE(labelled, 2) << "OK and Cancel at least";
    EXPECT_GT(shot.Colours(InShot(tab, sheet)), 1u) << "the tab and its title";
    // The page lies inside the sheet and shows its empty dialog: one colour, within a border.
    RECT area = InShot(page, sheet);
    ASSERT_GT(area.right - area.left, 2);
    ASSERT_GT(area.bottom - area.top, 2);
    EXPECT_TRUE(area.left >= 0 && area.top >= 0 && area.right <= shot.width && area.bottom <= shot.height);
    InflateRect(&area, -1, -1);
    EXPECT_EQ(1u, shot.Colours(area));

    DestroyWindow(sheet);
    NotifyWindow::Pump();
    EXPECT_EQ(1, m.ReleaseProbedFilter(&record));
    NotifyWindow::api = nullptr;
    DestroyWindow(owner);
}

}  // namespace
