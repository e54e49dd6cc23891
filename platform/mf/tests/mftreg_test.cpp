// Transform registration, enumeration by category, flags and types, activation objects and
// MFTGetInfo, over probe classes served by a built-in module.
#include <mfapi.h>
#include <mfidl.h>
#include <sim/com.h>

#include <com_object.h>
#include <gtest/gtest.h>
#include <atomic>
#include <string>

namespace {

DEFINE_GUID(kProbeA, 0xA0A0A0A0, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(kProbeB, 0xA0A0A0A0, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(kProbeHw, 0xA0A0A0A0, 0x0003, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(kUnserved, 0xA0A0A0A0, 0x0004, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

std::atomic<int> g_live{0}, g_shutdowns{0};

// An object that only knows IMFShutdown: enough to watch activation and shutdown.
class Probe final : public wp::test::ComObject<Probe, IMFShutdown> {
public:
    Probe() { ++g_live; }
    ~Probe() { --g_live; }
    STDMETHODIMP Shutdown() override {
        ++g_shutdowns;
        return S_OK;
    }
    STDMETHODIMP GetShutdownStatus(MFSHUTDOWN_STATUS* s) override {
        *s = MFSHUTDOWN_COMPLETED;
        return S_OK;
    }
};

class Factory final : public wp::test::ClassFactory<wp::test::StaticComObject<IClassFactory>> {
    IUnknown* Make() override { return new Probe; }
} g_factory;

HRESULT WINAPI ProbeGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!IsEqualGUID(clsid, kProbeA) && !IsEqualGUID(clsid, kProbeB) && !IsEqualGUID(clsid, kProbeHw))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}
HRESULT WINAPI ProbeCanUnloadNow() { return S_FALSE; }

std::string GuidText(REFGUID g) {
    WCHAR w[40];
    StringFromGUID2(g, w, 40);
    std::string s;
    for (WCHAR* p = w; *p; ++p)
        s += static_cast<char>(*p);
    return s;
}

void ServeClass(REFCLSID clsid) {
    HKEY key;
    std::string path = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const char dll[] = "mftprobe.dll";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll), sizeof dll);
    RegCloseKey(key);
}

class MftRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        WpComRegisterBuiltinModule("mftprobe.dll", ProbeGetClassObject, ProbeCanUnloadNow);
        // One machine per process: each case starts with no transform registered.
        for (const GUID* g : {&kProbeA, &kProbeB, &kProbeHw, &kUnserved}) {
            ServeClass(*g);
            MFTUnregister(*g);
        }
    }
    void TearDown() override { CoUninitialize(); }

    static void Register(REFCLSID clsid, LPCWSTR name, UINT32 flags, const GUID& in, const GUID& out) {
        MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, in}, output = {MFMediaType_Video, out};
        ASSERT_EQ(S_OK, MFTRegister(clsid, MFT_CATEGORY_VIDEO_DECODER, const_cast<LPWSTR>(name), flags, 1, &input, 1,
                                    &output, nullptr));
    }
    // The friendly names of what MFTEnumEx hands out, in order; every activation released.
    static std::u16string Names(UINT32 flags, const GUID* in, const GUID* out = nullptr) {
        MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, in ? *in : GUID_NULL};
        MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, out ? *out : GUID_NULL};
        IMFActivate** list = nullptr;
        UINT32 n = 99;
        EXPECT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, flags, in ? &input : nullptr, out ? &output : nullptr,
                                  &list, &n));
        std::u16string names;
        for (UINT32 i = 0; i < n; ++i) {
            LPWSTR s = nullptr;
            UINT32 len = 0;
            if (SUCCEEDED(list[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &s, &len))) {
                names += s;
                names += u";";
                CoTaskMemFree(s);
            }
            list[i]->Release();
        }
        CoTaskMemFree(list);
        return names;
    }
};

TEST_F(MftRegistry, EnumeratesByCategoryFlagsAndTypesHardwareFirst) {
    EXPECT_EQ(u"", Names(MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC));
    Register(kProbeA, u"Probe A", 0, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    Register(kProbeB, u"Probe B", MFT_ENUM_FLAG_TRANSCODE_ONLY, MFVideoFormat_HEVC, MFVideoFormat_P010);
    Register(kProbeHw, u"Probe HW", MFT_ENUM_FLAG_HARDWARE, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    struct Case {
        UINT32 flags;
        const GUID *in, *out;
        const char16_t* names;
    } cases[] = {
        {0, &MFVideoFormat_HEVC, nullptr, u"Probe A;"},  // synchronous, not transcode-only
        {MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC, nullptr, u"Probe HW;Probe A;Probe B;"},
        {MFT_ENUM_FLAG_ALL, nullptr, nullptr, u"Probe HW;Probe A;Probe B;"},
        {MFT_ENUM_FLAG_HARDWARE, &MFVideoFormat_HEVC, nullptr, u"Probe HW;"},
        {MFT_ENUM_FLAG_ALL, &MFVideoFormat_H264, nullptr, u""},
        {MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC, &MFVideoFormat_P010, u"Probe B;"},
        {MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_TRANSCODE_ONLY, &MFVideoFormat_HEVC, nullptr, u"Probe A;Probe B;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(c.names), Names(c.flags, c.in, c.out)) << "flags " << c.flags;

    ASSERT_EQ(S_OK, MFTUnregister(kProbeHw));
    EXPECT_EQ(u"Probe A;Probe B;", Names(MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), MFTUnregister(kProbeHw));
    HKEY key;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT,
                                           ("MediaFoundation\\Transforms\\Categories\\" +
                                            GuidText(MFT_CATEGORY_VIDEO_DECODER) + "\\" + GuidText(kProbeHw))
                                               .c_str(),
                                           0, KEY_READ, &key));
}

TEST_F(MftRegistry, ActivationCarriesIdentityAndOwnsOneObject) {
    Register(kProbeA, u"Probe A", 0, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0, nullptr, nullptr, &list, &n));
    ASSERT_EQ(1u, n);
    IMFActivate* a = list[0];
    CoTaskMemFree(list);
    GUID clsid;
    UINT32 flags = 99;
    ASSERT_EQ(S_OK, a->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid));
    EXPECT_TRUE(IsEqualGUID(kProbeA, clsid));
    ASSERT_EQ(S_OK, a->GetUINT32(MF_TRANSFORM_FLAGS_Attribute, &flags));
    EXPECT_EQ(0u, flags);
    UINT32 bytes = 0;
    EXPECT_EQ(S_OK, a->GetBlobSize(MFT_INPUT_TYPES_Attributes, &bytes));
    EXPECT_EQ(sizeof(MFT_REGISTER_TYPE_INFO), bytes);

    IUnknown* transform = nullptr;
    EXPECT_EQ(E_NOINTERFACE, a->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&transform)));
    IMFShutdown *first = nullptr, *second = nullptr;
    ASSERT_EQ(S_OK, a->ActivateObject(IID_IMFShutdown, reinterpret_cast<void**>(&first)));
    ASSERT_EQ(S_OK, a->ActivateObject(IID_IMFShutdown, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, g_live.load());
    first->Release();
    second->Release();
    int before = g_shutdowns.load();
    EXPECT_EQ(S_OK, a->ShutdownObject());
    EXPECT_EQ(before + 1, g_shutdowns.load());
    EXPECT_EQ(0, g_live.load());

    ASSERT_EQ(S_OK, a->ActivateObject(IID_IMFShutdown, reinterpret_cast<void**>(&first)));
    EXPECT_EQ(S_OK, a->DetachObject());  // no shutdown, the caller keeps the object
    EXPECT_EQ(before + 1, g_shutdowns.load());
    EXPECT_EQ(1, g_live.load());
    EXPECT_EQ(S_OK, MFShutdownObject(first));
    EXPECT_EQ(before + 2, g_shutdowns.load());
    first->Release();
    EXPECT_EQ(0, g_live.load());
    a->Release();
}

TEST_F(MftRegistry, ActivatingAnUnservedClassFails) {
    Register(kUnserved, u"Nobody", 0, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0, nullptr, nullptr, &list, &n));
    ASSERT_EQ(1u, n);
    IUnknown* obj = reinterpret_cast<IUnknown*>(1);
    EXPECT_TRUE(FAILED(list[0]->ActivateObject(IID_IUnknown, reinterpret_cast<void**>(&obj))));
    EXPECT_EQ(nullptr, obj);
    list[0]->Release();
    CoTaskMemFree(list);
}

TEST_F(MftRegistry, GetInfoGivesNameAndTypes) {
    Register(kProbeA, u"Probe A", 0, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    LPWSTR name = nullptr;
    MFT_REGISTER_TYPE_INFO *in = nullptr, *out = nullptr;
    UINT32 nin = 0, nout = 0;
    ASSERT_EQ(S_OK, MFTGetInfo(kProbeA, &name, &in, &nin, &out, &nout, nullptr));
    EXPECT_EQ(std::u16string(u"Probe A"), std::u16string(name));
    ASSERT_EQ(1u, nin);
    ASSERT_EQ(1u, nout);
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_HEVC, in[0].guidSubtype));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_NV12, out[0].guidSubtype));
    CoTaskMemFree(name);
    CoTaskMemFree(in);
    CoTaskMemFree(out);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              MFTGetInfo(kProbeB, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
    IMFAttributes* none = reinterpret_cast<IMFAttributes*>(1);
    ASSERT_EQ(S_OK, MFTGetInfo(kProbeA, nullptr, nullptr, nullptr, nullptr, nullptr, &none));
    EXPECT_EQ(nullptr, none);  // registered without attributes
}

DEFINE_GUID(kKeyU32, 0xB0B0B0B0, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(kKeyU64, 0xB0B0B0B0, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(kKeyDouble, 0xB0B0B0B0, 0x0003, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(kKeyGuid, 0xB0B0B0B0, 0x0004, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
DEFINE_GUID(kKeyString, 0xB0B0B0B0, 0x0005, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05);
DEFINE_GUID(kKeyBlob, 0xB0B0B0B0, 0x0006, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06);

// Every item the store had, of every storable type.
void ExpectRegisteredItems(IMFAttributes* a) {
    ASSERT_TRUE(a != nullptr);
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g = GUID_NULL;
    EXPECT_EQ(S_OK, a->GetUINT32(kKeyU32, &u32));
    EXPECT_EQ(7u, u32);
    EXPECT_EQ(S_OK, a->GetUINT64(kKeyU64, &u64));
    EXPECT_EQ(0x123456789ABCull, u64);
    EXPECT_EQ(S_OK, a->GetDouble(kKeyDouble, &d));
    EXPECT_EQ(2.5, d);
    EXPECT_EQ(S_OK, a->GetGUID(kKeyGuid, &g));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_NV12, g));
    LPWSTR text = nullptr;
    UINT32 len = 0;
    ASSERT_EQ(S_OK, a->GetAllocatedString(kKeyString, &text, &len));
    EXPECT_EQ(std::u16string(u"merit text"), std::u16string(text));
    CoTaskMemFree(text);
    UINT8 blob[8] = {};
    UINT32 size = 0;
    ASSERT_EQ(S_OK, a->GetBlob(kKeyBlob, blob, sizeof blob, &size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(0xCC, blob[2]);
}

TEST_F(MftRegistry, AttributesGivenAtRegistrationTravelWithTheTransform) {
    IMFAttributes* attrs = nullptr;
    ASSERT_EQ(S_OK, MFCreateAttributes(&attrs, 6));
    attrs->SetUINT32(kKeyU32, 7);
    attrs->SetUINT64(kKeyU64, 0x123456789ABCull);
    attrs->SetDouble(kKeyDouble, 2.5);
    attrs->SetGUID(kKeyGuid, MFVideoFormat_NV12);
    attrs->SetString(kKeyString, u"merit text");
    const UINT8 bytes[] = {0xAA, 0xBB, 0xCC};
    attrs->SetBlob(kKeyBlob, bytes, sizeof bytes);
    MFT_REGISTER_TYPE_INFO t = {MFMediaType_Video, MFVideoFormat_HEVC};
    ASSERT_EQ(S_OK,
              MFTRegister(kProbeB, MFT_CATEGORY_VIDEO_DECODER, const_cast<LPWSTR>(u"B"), 0, 1, &t, 0, nullptr, attrs));
    IMFAttributes* got = nullptr;
    ASSERT_EQ(S_OK, MFTGetInfo(kProbeB, nullptr, nullptr, nullptr, nullptr, nullptr, &got));
    ExpectRegisteredItems(got);
    got->Release();
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0, &t, nullptr, &list, &n));
    ASSERT_EQ(1u, n);
    ExpectRegisteredItems(list[0]);
    GUID clsid = GUID_NULL;
    list[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_TRUE(IsEqualGUID(kProbeB, clsid));
    list[0]->Release();
    CoTaskMemFree(list);

    // An object cannot be stored: nothing is registered.
    attrs->SetUnknown(kKeyU32, attrs);
    EXPECT_EQ(E_INVALIDARG,
              MFTRegister(kProbeA, MFT_CATEGORY_VIDEO_DECODER, const_cast<LPWSTR>(u"A"), 0, 1, &t, 0, nullptr, attrs));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              MFTGetInfo(kProbeA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    attrs->DeleteItem(kKeyU32);
    attrs->Release();
    // Registering again without attributes drops them.
    ASSERT_EQ(S_OK, MFTRegister(kProbeB, MFT_CATEGORY_VIDEO_DECODER, const_cast<LPWSTR>(u"B"), 0, 1, &t, 0, nullptr,
                                nullptr));
    got = reinterpret_cast<IMFAttributes*>(1);
    ASSERT_EQ(S_OK, MFTGetInfo(kProbeB, nullptr, nullptr, nullptr, nullptr, nullptr, &got));
    EXPECT_EQ(nullptr, got);
}

TEST_F(MftRegistry, LocalTransformsComeFirstAndOnlyWhenAskedFor) {
    Register(kProbeA, u"Probe A", 0, MFVideoFormat_HEVC, MFVideoFormat_NV12);
    MFT_REGISTER_TYPE_INFO in = {MFMediaType_Video, MFVideoFormat_HEVC};
    MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_NV12};
    ASSERT_EQ(S_OK, MFTRegisterLocal(&g_factory, MFT_CATEGORY_VIDEO_DECODER, u"Local", 0, 1, &in, 1, &out));
    ASSERT_EQ(S_OK, MFTRegisterLocalByCLSID(kProbeB, MFT_CATEGORY_VIDEO_DECODER, u"Local B", 0, 1, &in, 1, &out));
    ASSERT_EQ(S_OK, MFTRegisterLocal(&g_factory, MFT_CATEGORY_VIDEO_ENCODER, u"Encoder", 0, 1, &in, 1, &out));
    struct Case {
        UINT32 flags;
        const GUID* in;
        const char16_t* names;
    } cases[] = {
        {MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC, u"Local;Local B;Probe A;"},
        {MFT_ENUM_FLAG_SYNCMFT, &MFVideoFormat_HEVC, u"Probe A;"},
        {MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, nullptr, u"Local;Local B;Probe A;"},
        {MFT_ENUM_FLAG_ALL, &MFVideoFormat_H264, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.names), Names(c.flags, c.in)) << "flags " << c.flags;

    // The factory makes the local transform.
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL, &in, nullptr, &list, &n));
    ASSERT_EQ(3u, n);
    IMFShutdown* made = nullptr;
    ASSERT_EQ(S_OK, list[0]->ActivateObject(IID_IMFShutdown, reinterpret_cast<void**>(&made)));
    EXPECT_EQ(1, g_live.load());
    made->Release();
    for (UINT32 i = 0; i < n; ++i)
        list[i]->Release();
    CoTaskMemFree(list);
    EXPECT_EQ(0, g_live.load());

    EXPECT_EQ(S_OK, MFTUnregisterLocalByCLSID(kProbeB));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), MFTUnregisterLocalByCLSID(kProbeB));
    EXPECT_EQ(S_OK, MFTUnregisterLocal(nullptr));  // both factory registrations
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), MFTUnregisterLocal(&g_factory));
    EXPECT_EQ(u"Probe A;", Names(MFT_ENUM_FLAG_ALL, &MFVideoFormat_HEVC));
    EXPECT_EQ(E_POINTER, MFTRegisterLocal(nullptr, MFT_CATEGORY_VIDEO_DECODER, u"x", 0, 0, nullptr, 0, nullptr));
}

}  // namespace
