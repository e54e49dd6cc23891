// The system device enumerator over the registered filters of a category.
#include "quartz_test.h"
#include <filterdata.h>
#include <oleauto.h>

#include <map>

namespace {

class DevEnumTest : public QuartzTest {};

std::vector<std::u16string> Names(ICreateDevEnum* de, REFCLSID cat) {
    std::vector<std::u16string> v;
    IEnumMoniker* em = NULL;
    if (de->CreateClassEnumerator(cat, &em, 0) != S_OK)
        return v;
    IMoniker* m = NULL;
    while (em->Next(1, &m, NULL) == S_OK) {
        IPropertyBag* bag = NULL;
        if (SUCCEEDED(m->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&bag))) {
            VARIANT var;
            var.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(u"FriendlyName", &var, NULL))) {
                v.push_back((const char16_t*)var.bstrVal);
                VariantClear(&var);
            }
            bag->Release();
        }
        m->Release();
    }
    em->Release();
    return v;
}

TEST_F(DevEnumTest, ListsRegisteredFiltersInAStableOrderAndBindsThem) {
    ICreateDevEnum* de = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    ASSERT_NE(nullptr, de);
    std::vector<std::u16string> names = Names(de, CLSID_LegacyAmFilterCategory);
    for (const char16_t* n : {QT_PREFERRED_NAME, QT_FALLBACK_NAME, QT_UNWANTED_NAME, QT_RENDERER_NAME})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), std::u16string(n))) << Narrow(n);
    EXPECT_EQ(names, Names(de, CLSID_LegacyAmFilterCategory));

    IEnumMoniker* em = NULL;
    ASSERT_EQ(S_OK, de->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &em, 0));
    IMoniker* m = NULL;
    bool bound = false;
    while (!bound && em->Next(1, &m, NULL) == S_OK) {
        IPropertyBag* bag = NULL;
        m->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&bag);
        VARIANT var;
        var.vt = VT_EMPTY;
        ASSERT_EQ(S_OK, bag->Read(u"CLSID", &var, NULL));
        CLSID clsid;
        CLSIDFromString(var.bstrVal, &clsid);
        VariantClear(&var);
        var.vt = VT_EMPTY;
        EXPECT_EQ(E_INVALIDARG, bag->Read(u"NoSuchValue", &var, NULL));
        if (clsid == CLSID_QtUyvyRenderer) {
            // The registration comes as a byte array that decodes to what was registered.
            var.vt = VT_EMPTY;
            ASSERT_EQ(S_OK, bag->Read(u"FilterData", &var, NULL));
            ASSERT_EQ(VT_ARRAY | VT_UI1, var.vt);
            LONG hi = -1;
            ASSERT_EQ(S_OK, SafeArrayGetUBound(var.parray, 1, &hi));
            BYTE* p = NULL;
            ASSERT_EQ(S_OK, SafeArrayAccessData(var.parray, (void**)&p));
            WpFilterData fd;
            EXPECT_EQ(S_OK, WpDecodeFilterData(p, (size_t)hi + 1, &fd));
            SafeArrayUnaccessData(var.parray);
            EXPECT_EQ((DWORD)MERIT_NORMAL, fd.merit);
            ASSERT_EQ(1u, fd.pins.size());
            ASSERT_EQ(1u, fd.pins[0].minors.size());
            EXPECT_EQ(MEDIASUBTYPE_UYVY, fd.pins[0].minors[0]);
            EXPECT_EQ(S_OK, VariantClear(&var));
            var.vt = VT_BSTR;
            EXPECT_TRUE(FAILED(bag->Read(u"FilterData", &var, NULL))) << "not a string";
        }
        bag->Release();
        if (clsid == CLSID_QtUyvyRenderer) {
            IBaseFilter* f = NULL;
            ASSERT_EQ(S_OK, m->BindToObject(NULL, NULL, IID_IBaseFilter, (void**)&f));
            CLSID got;
            f->GetClassID(&got);
            EXPECT_EQ(CLSID_QtUyvyRenderer, got);
            f->Release();
            LPOLESTR dn = NULL;
            ASSERT_EQ(S_OK, m->GetDisplayName(NULL, NULL, &dn));
            EXPECT_EQ(0, std::u16string((const char16_t*)dn).compare(0, 11, u"@device:sw:"));
            CoTaskMemFree(dn);
            bound = true;
        }
        m->Release();
    }
    em->Release();
    EXPECT_TRUE(bound);

    // An empty category: S_FALSE and no enumerator.
    em = (IEnumMoniker*)1;
    EXPECT_EQ(S_FALSE, de->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &em, 0));
    EXPECT_EQ(nullptr, em);
    de->Release();
}

// The category of categories lists each category once, by its friendly name and with its own
// GUID as CLSID, so a browser of the registered filters can walk from it into every category.
TEST_F(DevEnumTest, TheCategoryOfCategoriesNamesEveryCategoryByItsGuid) {
    ICreateDevEnum* de = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    ASSERT_NE(nullptr, de);
    IEnumMoniker* em = NULL;
    ASSERT_EQ(S_OK, de->CreateClassEnumerator(CLSID_ActiveMovieCategories, &em, 0));
    std::map<std::string, std::u16string> seen;
    IMoniker* m = NULL;
    while (em->Next(1, &m, NULL) == S_OK) {
        IPropertyBag* bag = NULL;
        ASSERT_EQ(S_OK, m->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&bag));
        VARIANT name, clsid;
        name.vt = clsid.vt = VT_BSTR;
        ASSERT_EQ(S_OK, bag->Read(u"FriendlyName", &name, NULL));
        ASSERT_EQ(S_OK, bag->Read(u"CLSID", &clsid, NULL));
        std::string key = Narrow((const char16_t*)clsid.bstrVal);
        EXPECT_EQ(0u, seen.count(key)) << key;
        seen[key] = (const char16_t*)name.bstrVal;
        VariantClear(&name);
        VariantClear(&clsid);
        bag->Release();
        m->Release();
    }
    em->Release();
    const struct {
        const char* clsid;
        const char16_t* name;
    } expected[] = {
        {"{083863F1-70DE-11D0-BD40-00A0C911CE86}", u"DirectShow Filters"},
        {"{860BB310-5D01-11D0-BD3B-00A0C911CE86}", u"Video Capture Sources"},
        {"{33D9A762-90C8-11D0-BD43-00A0C911CE86}", u"Audio Capture Sources"},
        {"{33D9A760-90C8-11D0-BD43-00A0C911CE86}", u"Video Compressors"},
        {"{33D9A761-90C8-11D0-BD43-00A0C911CE86}", u"Audio Compressors"},
        {"{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}", u"Audio Renderers"},
    };
    for (const auto& e : expected) {
        ASSERT_EQ(1u, seen.count(e.clsid)) << e.clsid;
        EXPECT_EQ(std::u16string(e.name), seen[e.clsid]) << e.clsid;
    }
    // Every listed category opens an enumerator of its own (S_FALSE when it is empty).
    for (const auto& s : seen) {
        std::u16string w(s.first.begin(), s.first.end());
        CLSID cat;
        ASSERT_EQ(S_OK, CLSIDFromString((LPCOLESTR)w.c_str(), &cat));
        IEnumMoniker* e = NULL;
        HRESULT hr = de->CreateClassEnumerator(cat, &e, 0);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << s.first;
        if (e)
            e->Release();
    }
    de->Release();
}

}  // namespace
