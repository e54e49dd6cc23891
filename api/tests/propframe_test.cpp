// The property page frame over test pages and over the muxer module's own page: sizes, the
// Apply rule, modeless sheets, and a page that handles its site as COM's rules say.
#include <gtest/gtest.h>
#include <com_object.h>
#include <commctrl.h>
#include <graph_testing.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "OrlaFilters.h"
#include "PropertyFrame.h"

namespace {

// {6A1E0C61-3B8F-4C21-9D0A-7E5B2C4D8F2x}
const CLSID CLSID_PageA = {0x6a1e0c61, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x21}};
const CLSID CLSID_PageB = {0x6a1e0c61, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x22}};
const CLSID CLSID_NoPage = {0x6a1e0c61, 0x3b8f, 0x4c21, {0x9d, 0x0a, 0x7e, 0x5b, 0x2c, 0x4d, 0x8f, 0x23}};

struct PageLog {
    std::vector<std::string> calls;
    std::vector<IPropertyPageSite*> sites;
    bool dirty = false;
    int applied = 0;
    int alive = 0;
};
PageLog g_log;

// A page of a given size; it keeps its site as COM's rules say: asks it for IUnknown, keeps a
// reference while it holds it and releases what it asked for.
class TestPage final : public wp::test::ComObject<TestPage, IPropertyPage> {
public:
    TestPage(SIZE size, const char16_t* title) : size_(size), title_(title) { ++g_log.alive; }
    ~TestPage() { --g_log.alive; }
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        g_log.calls.push_back(site ? "SetPageSite" : "SetPageSite(null)");
        if (site) {
            IUnknown* unknown = nullptr;
            if (SUCCEEDED(site->QueryInterface(IID_IUnknown, (void**)&unknown)))
                unknown->Release();
            site->AddRef();
            g_log.sites.push_back(site);
        }
        if (site_)
            site_->Release();
        site_ = site;
        return S_OK;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rc, BOOL) override {
        g_log.calls.push_back("Activate " + std::to_string(rc->right) + "x" + std::to_string(rc->bottom));
        window_ = CreateWindowExA(0, "Static", "page", WS_CHILD | WS_VISIBLE, 0, 0, rc->right, rc->bottom, parent,
                                  nullptr, nullptr, nullptr);
        return S_OK;
    }
    STDMETHODIMP Deactivate() override {
        g_log.calls.push_back("Deactivate");
        DestroyWindow(window_);
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        size_t bytes = (std::char_traits<char16_t>::length(title_) + 1) * sizeof(char16_t);
        info->pszTitle = (LPOLESTR)CoTaskMemAlloc(bytes);
        memcpy(info->pszTitle, title_, bytes);
        info->size = size_;
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    STDMETHODIMP SetObjects(ULONG n, IUnknown**) override {
        g_log.calls.push_back("SetObjects(" + std::to_string(n) + ")");
        return S_OK;
    }
    STDMETHODIMP Show(UINT) override { return S_OK; }
    STDMETHODIMP Move(LPCRECT) override { return S_OK; }
    STDMETHODIMP IsPageDirty() override { return g_log.dirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override {
        ++g_log.applied;
        g_log.dirty = false;
        return S_OK;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    SIZE size_;
    const char16_t* title_;
    IPropertyPageSite* site_ = nullptr;
    HWND window_ = nullptr;
};

class PageFactory final : public wp::test::ClassFactory<wp::test::StaticComObject<IClassFactory>> {
public:
    PageFactory(SIZE size, const char16_t* title) : size_(size), title_(title) {}

private:
    IUnknown* Make() override { return new TestPage(size_, title_); }
    SIZE size_;
    const char16_t* title_;
};

WORD Word(const BYTE* p, int offset) {
    WORD w;
    memcpy(&w, p + offset, sizeof(w));
    return w;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class PropertyFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        static PageFactory a(SIZE{350, 200}, u"First"), b(SIZE{200, 300}, u"Second");
        DWORD cookie;
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_PageA, &a, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_PageB, &b, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    }
    void SetUp() override {
        g_log = PageLog();
        owner =
            CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(owner);
        Pump();
        EXPECT_EQ(0, g_log.alive);  // every page released with its site
    }
    HWND owner = nullptr;
    IUnknown* object = reinterpret_cast<IUnknown*>(&g_log);  // never called by the test pages
};

TEST_F(PropertyFrameTest, TemplateFromTheLibrarysResources) {
    HINSTANCE module = TavrinInstance();
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(IDD_PROPERTY_FRAME), MAKEINTRESOURCEA(5));
    ASSERT_NE(nullptr, r);
    const BYTE* t = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    DWORD style;
    memcpy(&style, t, sizeof(style));
    EXPECT_EQ(0x46C40040u, style);
    EXPECT_EQ(102, Word(t, 14));
    EXPECT_EQ(88, Word(t, 16));
}

TEST_F(PropertyFrameTest, ModelessSheetSizesPagesByTheLargestSoFar) {
    CLSID pages[] = {CLSID_NoPage, CLSID_PageA, CLSID_PageB};
    INT_PTR result = 0;
    ASSERT_EQ(1, ShowPropertyFrame(owner, TavrinInstance(), IDD_PROPERTY_FRAME, u"Filter", object, 3, pages, FALSE,
                                   &result, 0, 0));
    HWND sheet = HWND(result);
    ASSERT_TRUE(IsWindow(sheet));
    PropSheet_SetCurSel(sheet, nullptr, 1);
    Pump();
    ASSERT_EQ(2u, g_log.sites.size());
    struct Case {
        int page;
        WORD width, height;
    } cases[] = {{0, 200, 133}, {1, 200, 200}};
    for (const Case& c : cases) {
        const BYTE* t = static_cast<CPropertySite*>(g_log.sites[size_t(c.page)])->Template();
        EXPECT_EQ(c.width, Word(t, 14)) << c.page;
        EXPECT_EQ(c.height, Word(t, 16)) << c.page;
    }
    EXPECT_STREQ("Second", static_cast<CPropertySite*>(g_log.sites[1])->Title());
    EXPECT_EQ("Activate 350x200", g_log.calls[2]);

    // A change enables Apply; Apply reaches the page only while it says it is dirty.
    HWND apply = GetDlgItem(sheet, 0x3021);
    EXPECT_FALSE(IsWindowEnabled(apply));
    g_log.sites[1]->OnStatusChange(PROPPAGESTATUS_CLEAN);
    EXPECT_FALSE(IsWindowEnabled(apply));
    g_log.dirty = true;
    g_log.sites[1]->OnStatusChange(PROPPAGESTATUS_DIRTY);
    EXPECT_TRUE(IsWindowEnabled(apply));
    SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    Pump();
    EXPECT_EQ(1, g_log.applied);  // both pages share the dirty flag; the first Apply cleans it
    SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    Pump();
    EXPECT_EQ(1, g_log.applied);

    LCID locale = 0;
    EXPECT_EQ(S_OK, g_log.sites[0]->GetLocaleID(&locale));
    EXPECT_EQ(GetSystemDefaultLCID(), locale);
    IUnknown* container = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOINTERFACE, g_log.sites[0]->GetPageContainer(&container));
    EXPECT_EQ(E_NOINTERFACE, g_log.sites[0]->TranslateAccelerator(nullptr));

    DestroyWindow(sheet);
    Pump();
    EXPECT_EQ("SetPageSite(null)", g_log.calls.back());
}

TEST_F(PropertyFrameTest, NothingToShow) {
    CLSID none[] = {CLSID_NoPage, CLSID_NoPage};
    INT_PTR result = 7;
    EXPECT_EQ(
        0, ShowPropertyFrame(owner, TavrinInstance(), IDD_PROPERTY_FRAME, u"x", object, 2, none, FALSE, &result, 0, 0));
    EXPECT_EQ(0, result);
    CLSID pages[] = {CLSID_PageA};
    EXPECT_EQ(0, ShowPropertyFrame(owner, TavrinInstance(), 999, u"x", object, 1, pages, FALSE, &result, 0, 0));
    EXPECT_EQ(0, ShowPropertyFrame(owner, TavrinInstance(), IDD_PROPERTY_FRAME, u"x", nullptr, 1, pages, FALSE, &result,
                                   0, 0));
    EXPECT_EQ(0, g_log.alive);
}

TEST_F(PropertyFrameTest, SiteCountsItsReferences) {
    CPropertySite* site = new CPropertySite(FALSE, object, nullptr, 0, 0);
    EXPECT_EQ(2u, site->AddRef());
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(IID_IUnknown, (void**)&unknown));
    IUnknown* other = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOINTERFACE, site->QueryInterface(IID_IPropertyPage, (void**)&other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(3u, unknown->Release());  // the count as it was before
    EXPECT_EQ(2u, site->Release());
    EXPECT_EQ(1u, site->Release());  // frees it
}

// The muxer module's own page in a real sheet on the library's template.
TEST_F(PropertyFrameTest, MuxerPageInASheet) {
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Ferrow.dll"));
    IBaseFilter* muxer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DeftMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&muxer));
    CLSID pages[] = {CLSID_DeftMuxerPage};
    INT_PTR result = 0;
    ASSERT_EQ(1, ShowPropertyFrame(owner, TavrinInstance(), IDD_PROPERTY_FRAME, u"Orla Deft Muxer", muxer, 1, pages,
                                   FALSE, &result, 0, 0));
    HWND sheet = HWND(result);
    ASSERT_TRUE(IsWindow(sheet));
    char caption[64] = "";
    GetWindowTextA(sheet, caption, sizeof caption);
    EXPECT_NE(std::string::npos, std::string(caption).find("Orla Deft Muxer"));
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    EXPECT_TRUE(IsWindow(page));
    DestroyWindow(sheet);
    Pump();
    muxer->Release();
}

}  // namespace
