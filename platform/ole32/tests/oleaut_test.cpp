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

namespace {

TEST(SafeArray, BytesWithBoundsLocksAndVariantOwnership) {
    SAFEARRAYBOUND b = {5, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 1, &b);
    ASSERT_NE(nullptr, psa);
    EXPECT_EQ(1u, SafeArrayGetDim(psa));
    EXPECT_EQ(1u, SafeArrayGetElemsize(psa));
    LONG lo = -1, hi = -1;
    EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lo));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &hi));
    EXPECT_EQ(0, lo);
    EXPECT_EQ(4, hi);
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(psa, 2, &hi));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(psa, 0, &hi));
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(psa, &vt));
    EXPECT_EQ(VT_UI1, vt);

    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(psa, (void**)&data));
    for (int i = 0; i < 5; i++)
        data[i] = (BYTE)(0xA0 + i);
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa)) << "data still accessed";
    EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
    EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(psa)) << "one unaccess per access";

    // A variant owns its array: a copy is deep, clearing frees it.
    VARIANT v, w;
    VariantInit(&v);
    VariantInit(&w);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    ASSERT_EQ(S_OK, VariantCopy(&w, &v));
    ASSERT_NE(psa, w.parray);
    ASSERT_EQ(S_OK, SafeArrayAccessData(w.parray, (void**)&data));
    EXPECT_EQ(0xA4, data[4]);
    SafeArrayUnaccessData(w.parray);
    EXPECT_EQ(S_OK, VariantClear(&v));
    EXPECT_EQ(VT_EMPTY, v.vt);
    EXPECT_EQ(S_OK, VariantClear(&w));
}

TEST(SafeArray, RefusesWhatItCannotHold) {
    SAFEARRAYBOUND b = {4, 1};
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_BSTR, 1, &b));
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_UI1, 0, &b));
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_UI1, 1, nullptr));
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 2, huge)) << "larger than memory can hold";
    // Two dimensions: bounds are asked leftmost first.
    SAFEARRAYBOUND two[2] = {{3, 1}, {7, -2}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, two);
    ASSERT_NE(nullptr, psa);
    LONG hi = 0;
    SafeArrayGetUBound(psa, 1, &hi);
    EXPECT_EQ(3, hi);
    SafeArrayGetUBound(psa, 2, &hi);
    EXPECT_EQ(4, hi);
    EXPECT_EQ(S_OK, SafeArrayDestroy(psa));
    EXPECT_EQ(S_OK, SafeArrayDestroy(nullptr));
}

}  // namespace
