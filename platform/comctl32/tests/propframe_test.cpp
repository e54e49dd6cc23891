// OleCreatePropertyFrame over a test object whose page is a COM property page.
#include <commctrl.h>
#include <objbase.h>
#include <olectl.h>
#include <sim/input.h>

#include <gtest/gtest.h>

#include <com_object.h>

#include "pump.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// {6A1E0C51-3B8F-4C21-9D0A-7E5B2C4D8F10}
const CLSID CLSID_TestPage = {0x6a1e0c51, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x10}};
// No test registers a class object for this one, so a page with this CLSID cannot be created.
const CLSID CLSID_Missing = {0x6a1e0c52, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x10}};

// The page's calls in order, compared as a whole by the first test. This state is global because
// the frame creates the page through the class factory, and the tests never hold a pointer to it.
std::vector<std::string> g_calls;
// Owns one reference while it is not null. The frame has to call SetPageSite(null) for it to be
// given back, so a null value after the frame has closed proves that it did.
IPropertyPageSite* g_site = nullptr;
// g_container is the parent the frame passed to Activate and is never destroyed here. The other
// two are children that the page makes in it and destroys in Deactivate.
HWND g_pageWindow = nullptr, g_container = nullptr, g_edge = nullptr;
bool g_dirty = false;
int g_applied = 0;
// Used only to recognise the test's object by its address in SetObjects; it holds no reference.
IUnknown* g_object = nullptr;

// A property page that logs the calls that matter and exposes its windows through the globals.
// Only one page's windows can be tracked at a time, since Activate overwrites the handles.
class TestPage final : public wp::test::ComObject<TestPage, IPropertyPage> {
public:
    explicit TestPage(SIZE size = SIZE{280, 160}) : size_(size) {}
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        g_calls.push_back(site ? "SetPageSite" : "SetPageSite(null)");
        if (g_site)
            g_site->Release();
        g_site = site;
        if (site)
            site->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rc, BOOL) override {
        g_calls.push_back("Activate");
        g_container = parent;
        // Created without WS_VISIBLE, so the page appears only when the frame calls Show.
        g_pageWindow = CreateWindowExA(0, "Static", "Brightness", WS_CHILD, rc->left, rc->top, rc->right - rc->left,
                                       rc->bottom - rc->top, parent, nullptr, nullptr, nullptr);
        // The page's rightmost, lowest control ends at the page's own size.
        g_edge = CreateWindowExA(0, "Button", "Edge", WS_CHILD | WS_VISIBLE, size_.cx - 40, size_.cy - 20, 40, 20,
                                 parent, nullptr, nullptr, nullptr);
        return g_pageWindow && g_edge ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        g_calls.push_back("Deactivate");
        DestroyWindow(g_pageWindow);
        DestroyWindow(g_edge);
        g_pageWindow = g_edge = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        static const char16_t title[] = u"Video Proc Amp";
        // The caller frees the title with CoTaskMemFree, so it must come from the COM allocator.
        // sizeof counts bytes with the terminator: 15 characters of 2 bytes make 30.
        info->pszTitle = (LPOLESTR)CoTaskMemAlloc(sizeof title);
        memcpy(info->pszTitle, title, sizeof title);
        info->size = size_;
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG n, IUnknown** objs) override {
        // With a count of 0 the array is not touched, because the frame may pass null when it
        // takes the objects back.
        g_calls.push_back(n ? "SetObjects(" + std::to_string(n) + ")" : "SetObjects(0)");
        if (n && objs[0] == g_object)
            g_calls.back() += " ours";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT cmd) override {
        g_calls.push_back("Show");
        ShowWindow(g_pageWindow, cmd);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    // S_FALSE is a success code too, so a caller has to compare with S_OK to tell a dirty page
    // from a clean one.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return g_dirty ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        g_calls.push_back("Apply");
        ++g_applied;
        // Marks the page clean, so that pressing OK later finds nothing left to apply.
        g_dirty = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(struct tagMSG*) override { return S_FALSE; }

private:
    SIZE size_;
};

// Makes pages of one fixed size. Registering two of these under different CLSIDs gives a frame
// pages of different sizes.
class Factory final : public wp::test::ClassFactory<wp::test::StaticComObject<IClassFactory>> {
public:
    explicit Factory(SIZE size = SIZE{280, 160}) : size_(size) {}

private:
    IUnknown* Make() override { return new TestPage(size_); }
    SIZE size_;
};

// Steps that act on the sheet while OleCreatePropertyFrame is still running. That call returns
// only when the sheet closes, so the timer messages its loop dispatches are the test's way in, one
// step per tick.
std::vector<void (*)()>* g_script = nullptr;
size_t g_step = 0;
void CALLBACK ScriptTimer(HWND, UINT, UINT_PTR, DWORD) {
    // The index moves on before the step runs, so a tick that arrives while a step is still busy
    // starts the next one and does not repeat the same one.
    if (g_script && g_step < g_script->size())
        (*g_script)[g_step++]();
}

// The sheet is the direct parent of the window the page was given. It is unknown, and null here,
// until the first Activate.
HWND SheetOfPage() { return g_container ? GetParent(g_container) : nullptr; }

TEST(PropertyFrame, HostsTheObjectsPageAndAppliesWhenDirty) {
    static Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestPage, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    HWND owner =
        CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    IUnknown* object = new TestPage;  // any object will do
    g_object = object;
    // Static because the steps are plain function pointers: a lambda that captures locals would
    // not convert to one.
    static bool applyEnabled = false, applyDisabledAfter = false;
    static std::string caption, tab;
    std::vector<void (*)()> script = {
        [] {
            char buf[64] = {0};
            GetWindowTextA(SheetOfPage(), buf, sizeof buf);
            caption = buf;
            TCITEMA ti{};
            ti.mask = TCIF_TEXT;
            ti.pszText = buf;
            ti.cchTextMax = sizeof buf;
            TabCtrl_GetItem(PropSheet_GetTabControl(SheetOfPage()), 0, &ti);
            tab = buf;
            // The flag is set before the site is told, since the frame may ask IsPageDirty as soon
            // as it hears of the change.
            g_dirty = true;
            g_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
            applyEnabled = IsWindowEnabled(GetDlgItem(SheetOfPage(), 0x3021)) != FALSE;
            RECT r;
            GetWindowRect(GetDlgItem(SheetOfPage(), 0x3021), &r);
            WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
        },
        [] {
            // The click on Apply was made in the previous step; the sheet's own loop had to run in
            // between for it to take effect.
            applyDisabledAfter = !IsWindowEnabled(GetDlgItem(SheetOfPage(), 0x3021));
            RECT r;
            // OK closes the sheet, which ends the modal loop and lets OleCreatePropertyFrame
            // return.
            GetWindowRect(GetDlgItem(SheetOfPage(), IDOK), &r);
            WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
        },
    };
    g_script = &script;
    g_step = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, ScriptTimer);
    // The page that cannot be made comes first, so the frame has to skip it, still succeed, and
    // show the test page as tab 0.
    CLSID pages[] = {CLSID_Missing, CLSID_TestPage};
    HRESULT hr = OleCreatePropertyFrame(owner, 10, 10, u"Capture Filter", 1, &object, 2, pages, 0, 0, nullptr);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("Capture Filter Properties", caption);
    EXPECT_EQ("Video Proc Amp", tab);
    EXPECT_TRUE(applyEnabled);
    EXPECT_TRUE(applyDisabledAfter);
    EXPECT_EQ(1, g_applied);  // OK found the page clean after Apply
    std::vector<std::string> want = {"SetPageSite", "SetObjects(1) ours", "Activate",         "Show", "Show", "Apply",
                                     "Deactivate",  "SetObjects(0)",      "SetPageSite(null)"};
    // An extra, missing or reordered call fails this. GetPageInfo, IsPageDirty and Move are not
    // logged, so the frame may call them as often as it likes.
    EXPECT_EQ(want, g_calls);
    EXPECT_EQ(nullptr, g_site);
    // Without any page that can be made there is no frame.
    CLSID none[] = {CLSID_Missing};
    EXPECT_TRUE(FAILED(OleCreatePropertyFrame(owner, 0, 0, u"x", 1, &object, 1, none, 0, 0, nullptr)));
    // One object is announced but the array is null, which is an error. The test below passes null
    // with a count of 0, and that is accepted.
    EXPECT_EQ(E_INVALIDARG, OleCreatePropertyFrame(owner, 0, 0, u"x", 1, nullptr, 1, pages, 0, 0, nullptr));
    object->Release();
    CoRevokeClassObject(cookie);
    DestroyWindow(owner);
}

// {6A1E0C53-3B8F-4C21-9D0A-7E5B2C4D8F10}
const CLSID CLSID_SizedPage = {0x6a1e0c53, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x10}};

// The page area holds the largest page at its own pixel size: the page's rightmost control is
// inside the area and the area inside the sheet, whichever page comes first.
TEST(PropertyFrame, PageAreaHoldsTheLargestPagesPixelSize) {
    struct Case {
        SIZE first, second;  // second {0, 0}: a single page
        bool wide;           // wider than the sheet's row of buttons, which otherwise sets the width
    };
    // clang-format off
    const Case cases[] = {
        {{417, 308}, {0, 0}, true},      // a page laid out in a larger font than the sheet's
        {{280, 160}, {417, 308}, true},  // the larger page not shown first
        {{417, 308}, {280, 160}, true},
        {{333, 251}, {0, 0}, true},
        {{41, 21}, {0, 0}, false},
        {{120, 400}, {500, 90}, true},
    };
    // clang-format on
    HWND owner =
        CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    static RECT area, sheetClient, edge, areaInSheet;
    static bool measured;
    std::vector<void (*)()> script = {
        [] {
            measured = g_container && g_edge;
            if (!measured)
                return;
            GetClientRect(g_container, &area);
            GetClientRect(SheetOfPage(), &sheetClient);
            GetWindowRect(g_edge, &edge);
            // A rectangle is converted as its two corner points. In the container's coordinates
            // the edges compare directly with area, whose left and top are 0.
            MapWindowPoints(nullptr, g_container, (POINT*)&edge, 2);
            GetWindowRect(g_container, &areaInSheet);
            MapWindowPoints(nullptr, SheetOfPage(), (POINT*)&areaInSheet, 2);
            RECT r;
            GetWindowRect(GetDlgItem(SheetOfPage(), IDCANCEL), &r);
            // Cancel closes the sheet once everything is measured, so each case needs only this
            // one step.
            WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first.cx) + "x" + std::to_string(c.first.cy) + " then " +
                     std::to_string(c.second.cx) + "x" + std::to_string(c.second.cy));
        // The factories live for one case only, so their registrations are revoked before the end
        // of the loop body. The next case then reuses the same two CLSIDs with other sizes.
        Factory first(c.first), second(c.second);
        DWORD cookies[2] = {0, 0};
        ASSERT_EQ(S_OK,
                  CoRegisterClassObject(CLSID_TestPage, &first, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[0]));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_SizedPage, &second, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                              &cookies[1]));
        measured = false;
        g_calls.clear();
        g_script = &script;
        g_step = 0;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, ScriptTimer);
        CLSID pages[] = {CLSID_TestPage, CLSID_SizedPage};
        // A second width of 0 stands for no second page; the array keeps both CLSIDs, but only the
        // first is counted.
        ULONG n = c.second.cx ? 2 : 1;
        HRESULT hr = OleCreatePropertyFrame(owner, 0, 0, u"Sized", 0, nullptr, n, pages, 0, 0, nullptr);
        KillTimer(nullptr, timer);
        g_script = nullptr;
        CoRevokeClassObject(cookies[0]);
        CoRevokeClassObject(cookies[1]);
        EXPECT_EQ(S_OK, hr);
        ASSERT_TRUE(measured);
        // Width and height are taken separately: pages of 120 by 400 and 500 by 90 need an area of
        // 500 by 400, which neither page has by itself.
        LONG wantW = std::max(c.first.cx, c.second.cx), wantH = std::max(c.first.cy, c.second.cy);
        EXPECT_GE(area.right, wantW);
        EXPECT_GE(area.bottom, wantH);
        // No more than the rounding up to the sheet's dialog units.
        if (c.wide) {
            // A wanted width of 417 allows 417 to 420. The 41-pixel page is exempt because the row
            // of buttons makes its sheet wider; the height is checked in every case.
            EXPECT_LT(area.right - wantW, 4);
        }
        EXPECT_LT(area.bottom - wantH, 4);
        EXPECT_GE(edge.left, 0);
        EXPECT_GE(edge.top, 0);
        EXPECT_LE(edge.right, area.right);
        EXPECT_LE(edge.bottom, area.bottom);
        EXPECT_GE(areaInSheet.left, 0);
        EXPECT_GE(areaInSheet.top, 0);
        EXPECT_LE(areaInSheet.right, sheetClient.right);
        EXPECT_LE(areaInSheet.bottom, sheetClient.bottom);
    }
    EXPECT_EQ(nullptr, g_site);
    DestroyWindow(owner);
}

}  // namespace
