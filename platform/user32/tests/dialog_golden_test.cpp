// What dialogs look like: buttons in their states, check boxes, radio buttons, a group box,
// statics of each alignment and an etched line, in English (Tahoma) and Korean (Gulim),
// compared with reference PNGs (WP_UPDATE_GOLDEN=1 rewrites them from what was drawn).
#include <windows.h>

#include <sim/screenshot.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_ids.h"

namespace {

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

// Anti-aliased glyph edges may differ a little between FreeType builds.
::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, int tolerance) {
    const char* src = getenv("WP_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/platform/user32/tests/golden/" + name + ".png";
    const char* update = getenv("WP_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        if (!WpSaveWindowPng(hwnd, path.c_str()))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    std::string tmp = std::string(getenv("WP_MACHINE") ? getenv("WP_MACHINE") : "/tmp") + "/" + name + "_actual.png";
    Image ref, got;
    if (!WpSaveWindowPng(hwnd, tmp.c_str()) || !ReadPng(tmp, &got))
        return ::testing::AssertionFailure() << "cannot capture the window";
    if (!ReadPng(path, &ref))
        return ::testing::AssertionFailure() << "no reference image " << path;
    if (ref.width != got.width || ref.height != got.height)
        return ::testing::AssertionFailure() << name << ": size " << got.width << "x" << got.height << ", reference "
                                             << ref.width << "x" << ref.height;
    int bad = 0, worst = 0;
    size_t first = 0;
    for (size_t i = 0; i < ref.rgb.size(); ++i) {
        int d = std::abs(int(ref.rgb[i]) - int(got.rgb[i]));
        worst = std::max(worst, d);
        if (d > tolerance && bad++ == 0)
            first = i / 3;
    }
    if (bad)
        return ::testing::AssertionFailure() << name << ": " << bad << " channel values off by more than " << tolerance
                                             << " (worst " << worst << ", first at " << first % ref.width << ","
                                             << first / ref.width << "); actual image in " << tmp;
    return ::testing::AssertionSuccess();
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

INT_PTR CALLBACK PaintProc(HWND h, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        CheckDlgButton(h, IDC_CHECK, BST_CHECKED);
        CheckDlgButton(h, IDC_STATE3, BST_INDETERMINATE);
        CheckRadioButton(h, IDC_RADIO1, IDC_RADIO2, IDC_RADIO2);
        EnableWindow(GetDlgItem(h, IDC_SECOND), FALSE);
        return FALSE;  // no focus rectangle in the picture
    }
    return FALSE;
}

TEST(DialogGolden, EnglishAndKorean) {
    struct Row {
        int id;
        const char* name;
    } rows[] = {{IDD_PAINT_EN, "dialog_en"}, {IDD_PAINT_KO, "dialog_ko"}};
    for (const Row& r : rows) {
        HWND dlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(r.id), nullptr, PaintProc, 0);
        ASSERT_TRUE(dlg != nullptr) << r.name;
        SetWindowPos(dlg, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        Pump();
        EXPECT_TRUE(WindowMatchesGolden(dlg, r.name, 24)) << r.name;
        DestroyWindow(dlg);
        Pump();
    }
}

}  // namespace
