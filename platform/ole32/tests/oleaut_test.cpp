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

namespace {

VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

VARIANT R8(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

VARIANT Text(const char16_t* s) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(s);
    return x;
}

TEST(Variant, ChangeTypeConvertsChecksRangesAndRefusesJunk) {
    struct Case {
        const char* what;
        VARIANT src;
        VARTYPE vt;
        HRESULT hr;
        LONGLONG as_int;  // expected value for integer and bool targets
    };
    Case cases[] = {
        {"i4 to ui1", I4(200), VT_UI1, S_OK, 200},
        {"i4 to ui1 overflow", I4(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {"negative to ui4", I4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {"i4 to i2", I4(-32768), VT_I2, S_OK, -32768},
        {"r8 rounds half to even", R8(2.5), VT_I4, S_OK, 2},
        {"r8 rounds half to even up", R8(3.5), VT_I4, S_OK, 4},
        {"r8 too big for i4", R8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
        {"text to i4", Text(u" 1234 "), VT_I4, S_OK, 1234},
        {"text to ui8", Text(u"8000000"), VT_UI8, S_OK, 8000000},
        {"junk text", Text(u"12ab"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"empty text", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"i4 to bool", I4(7), VT_BOOL, S_OK, VARIANT_TRUE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(c.hr, VariantChangeType(&out, &c.src, 0, c.vt));
        if (c.hr == S_OK) {
            EXPECT_EQ(c.vt, out.vt);
            VARIANT back;
            VariantInit(&back);
            ASSERT_EQ(S_OK, VariantChangeType(&back, &out, 0, VT_I8));
            EXPECT_EQ(c.as_int, back.llVal);
        } else {
            EXPECT_EQ(VT_EMPTY, out.vt) << "a failed conversion leaves the destination alone";
        }
        VariantClear(&out);
        VariantClear(&c.src);
    }
    // To text, and in place.
    VARIANT v = I4(-42);
    ASSERT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_BSTR));
    EXPECT_EQ(std::u16string(u"-42"), std::u16string(v.bstrVal));
    ASSERT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_R8));
    EXPECT_EQ(-42.0, v.dblVal);
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    ASSERT_EQ(S_OK, VariantChangeType(&v, &b, VARIANT_ALPHABOOL, VT_BSTR));
    EXPECT_EQ(std::u16string(u"True"), std::u16string(v.bstrVal));
    VariantClear(&v);
}

}  // namespace
