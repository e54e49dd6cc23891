// Module table of the record audio encoder "MPEG Layer-2 Audio Encoder": MPEG-1 Layer II over twolame.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>
#include <winreg.h>

#include <string.h>

#include <string>

#include <audio_encoder.h>

namespace {

const CLSID kClsid = {0x15BEBB32, 0x5BB5, 0x42B6, {0xB4, 0x5A, 0xBA, 0x49, 0xF7, 0x8B, 0xA1, 0x9F}};
// {00000050-0000-0010-8000-00AA00389B71}: MPEG-1 audio frames.
const GUID kSubtypeMpegAudio = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The table is passed on without a length; the 0 closes it.
const int kRates[] = {16000, 22050, 24000, 32000, 44100, 48000, 0};
// 0x0050 is the wave tag of MPEG audio and equals Data1 of the subtype; the two have to agree.
const AudioEncoderKind kKind = {&kClsid, "libtwolame", &kSubtypeMpegAudio, 0x0050, 256000, kRates};

// The factory calls with these two parameters only, so the encoder's description is bound here.
CUnknown* CALLBACK CreateEncoder(LPUNKNOWN outer, HRESULT* phr) { return CDeftAudioEncoder::Create(kKind, outer, phr); }

}  // namespace

// With no setup data the base classes register just the COM class; DllRegisterServer adds the
// category entry.
CFactoryTemplate g_Templates[] = {
    {u"MPEG Layer-2 Audio Encoder", &kClsid, CreateEncoder, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Listed among the audio compressors, where the codec list looks it up, not among the legacy
// filters.
namespace {

// Gives CLSID\{category}\Instance\{class}. Registering and unregistering both use it, so they
// address the same key. A GUID string takes 39 characters with its end, so 64 are enough.
std::string InstanceKey() {
    char category[64], clsid[64];
    WCHAR wide[64];
    StringFromGUID2(CLSID_AudioCompressorCategory, wide, 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, category, 64, nullptr, nullptr);
    StringFromGUID2(kClsid, wide, 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, clsid, 64, nullptr, nullptr);
    return std::string("CLSID\\") + category + "\\Instance\\" + clsid;
}

}  // namespace

// The class is registered first; if that fails, no category entry is written that would point to
// it.
extern "C" DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    std::string key = InstanceKey();
    WCHAR wide[64];
    char clsid[64];
    StringFromGUID2(kClsid, wide, 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, clsid, 64, nullptr, nullptr);
    HKEY h = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    if (r != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(r);
    const char friendly[] = "MPEG Layer-2 Audio Encoder";
    // sizeof counts the closing null, which REG_SZ data must include; the strlen below adds 1 for
    // it.
    r = RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)friendly, sizeof(friendly));
    if (r == ERROR_SUCCESS)
        r = RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)clsid, DWORD(strlen(clsid) + 1));
    RegCloseKey(h);
    return HRESULT_FROM_WIN32(r);
}

// Both removals are tried even if the first fails. A key already gone counts as success, so
// unregistering twice works.
extern "C" DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, InstanceKey().c_str());
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    return FAILED(hr) ? hr : r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}
