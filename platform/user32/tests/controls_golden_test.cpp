// What the standard controls look like: one window of edits, a list box, a combo box and scroll
// bars, compared with a reference PNG (WP_UPDATE_GOLDEN=1 rewrites it from what was drawn).
#include "controls_test_util.h"

#include <sim/screenshot.h>

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ctltest::ControlTest;
using ctltest::Pump;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool ReadPng(const std::string& path, Image* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    out->width = int(img.width);
    out->height = int(img.height);
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// Anti-aliased text may differ a little between font builds; everything else compares closely.
::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, int tolerance) {
    const char* src = getenv("WP_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/platform/user32/tests/golden/" + name + ".png";
    const char* update = getenv("WP_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        if (!WpSaveWindowPng(hwnd, path.c_str()))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    std::string tmp = std::string(getenv("WP_MACHINE") ? getenv("WP_MACHINE") : "/tmp") + "/controls_actual.png";
    Image ref, got;
    if (!WpSaveWindowPng(hwnd, tmp.c_str()) || !ReadPng(tmp, &got))
        return ::testing::AssertionFailure() << "cannot capture the window";
    if (!ReadPng(path, &ref))
        return ::testing::AssertionFailure() << "no reference image " << path;
    if (ref.width != got.width || ref.height != got.height)
        return ::testing::AssertionFailure() << name << ": size " << got.width << "x" << got.height << ", reference "
                                             << ref.width << "x" << ref.height;
    int bad = 0, worst = 0, first = -1;
    for (size_t i = 0; i < ref.rgb.size(); ++i) {
        int d = std::abs(int(ref.rgb[i]) - int(got.rgb[i]));
        worst = std::max(worst, d);
        if (d > tolerance && bad++ == 0)
            first = int(i / 3);
    }
    if (bad) {
        std::string keep = path + ".actual.png";
        WpSaveWindowPng(hwnd, keep.c_str());
        return ::testing::AssertionFailure() << name << ": " << bad << " channel values differ by more than "
                                             << tolerance << " (worst " << worst << ", first at " << first % ref.width
                                             << "," << first / ref.width << "); actual image written to " << keep;
    }
    return ::testing::AssertionSuccess();
}

using GoldenTest = ControlTest;

TEST_F(GoldenTest, Controls) {
    MoveWindow(parent, ctltest::kX, ctltest::kY, 300, 170, TRUE);
    HWND edit = Child("Edit", "Record 12:34", ES_AUTOHSCROLL, 10, 10, 130, 20, 1);
    HWND ro = Child("Edit", "read-only", ES_READONLY | ES_AUTOHSCROLL, 10, 36, 130, 20, 2);
    HWND sel = Child("Edit", "selected text", ES_AUTOHSCROLL | ES_NOHIDESEL, 10, 62, 130, 20, 3);
    SendMessageA(sel, EM_SETSEL, 0, 8);
    HWND multi = Child("Edit", "two lines\r\nof text", ES_MULTILINE, 10, 88, 130, 34, 4);
    HWND list = Child("ListBox", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 150, 10, 100, 60, 5);
    for (const char* s : {"HDMI", "Component", "S-Video"})
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)s);
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    HWND combo = Child("ComboBox", "", CBS_DROPDOWNLIST, 150, 80, 120, 100, 6);
    for (const char* s : {"720p", "1080i"})
        SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)s);
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    HWND hbar = Child("ScrollBar", "", SBS_HORZ, 10, 140, 240, 17, 7);
    SetScrollRange(hbar, SB_CTL, 0, 100, FALSE);
    SetScrollPos(hbar, SB_CTL, 30, FALSE);
    HWND vbar = Child("ScrollBar", "", SBS_VERT, 270, 10, 17, 60, 8);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 9, 5, 5, 0};
    SetScrollInfo(vbar, SB_CTL, &si, FALSE);
    ASSERT_TRUE(edit && ro && multi && list && combo && hbar && vbar);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 6, 6);  // the caret after "Record"
    InvalidateRect(parent, nullptr, TRUE);
    for (HWND c : {edit, ro, sel, multi, list, combo, hbar, vbar})
        InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(parent);
    Pump();
    EXPECT_TRUE(WindowMatchesGolden(parent, "controls", 8));
}

}  // namespace
