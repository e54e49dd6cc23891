// BSTR lengths and VARIANT ownership.
#include <oleauto.h>

#include <gtest/gtest.h>

namespace {

struct Probe : public IUnknown {
    long refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; }
};

TEST(Bstr, LengthsCountCharactersAndKeepEmbeddedNuls) {
    BSTR s = SysAllocString(u"Hello");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5u, SysStringLen(s));
    EXPECT_EQ(10u, SysStringByteLen(s));
    EXPECT_EQ(0, s[5]);
    BSTR z = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(3u, SysStringLen(z));
    EXPECT_EQ(u'b', z[2]);
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(4u, SysStringLen(blank));
    EXPECT_EQ(0, blank[0]);
    EXPECT_TRUE(SysReAllocString(&s, s + 1));  // from inside itself
    EXPECT_EQ(std::u16string(u"ello"), std::u16string(s));
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);
    SysFreeString(s);
    SysFreeString(z);
    SysFreeString(blank);
}

TEST(Variant, ClearAndCopyOwnWhatTheyHold) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    EXPECT_EQ(VT_EMPTY, a.vt);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"FriendlyName");
    ASSERT_EQ(S_OK, VariantCopy(&b, &a));
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(std::u16string(u"FriendlyName"), std::u16string(b.bstrVal));
    EXPECT_EQ(S_OK, VariantClear(&a));
    EXPECT_EQ(VT_EMPTY, a.vt);
    EXPECT_EQ(S_OK, VariantClear(&b));

    Probe p;
    a.vt = VT_UNKNOWN;
    a.punkVal = &p;
    ASSERT_EQ(S_OK, VariantCopy(&b, &a));
    EXPECT_EQ(2, p.refs);
    VariantClear(&b);
    VariantClear(&a);
    EXPECT_EQ(0, p.refs);

    a.vt = 0x7F;  // no such type: refused, left as it is
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&a));
    EXPECT_EQ(0x7F, a.vt);
    EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

}  // namespace
