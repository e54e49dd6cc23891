// The system device enumerator over the registered filters of a category.
#include "quartz_test.h"
#include <filterdata.h>
#include <oleauto.h>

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

}  // namespace
