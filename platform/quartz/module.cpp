// quartz.dll: the classes it serves and registers.
#include "quartz.h"
#include "stock.h"
#include "sourcesel.h"
#include <dmo.h>
#include <dmodshow.h>
#include "vrender.h"
#include <filterdata.h>

CUnknown* CALLBACK CreateMemAllocatorObject(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMemAllocator(NAME("Memory allocator"), pUnk, phr);
}

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kAnyInput[] = {{(LPWSTR)u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kAnyType}};
const AMOVIESETUP_PIN kAudioInput[] = {
    {(LPWSTR)u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kPcm}};

// Sinks that take anything are never picked by intelligent connect, only placed by name.
const AMOVIESETUP_FILTER kFileWriter = {&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE, 1, kAnyInput};
const AMOVIESETUP_MEDIATYPE kAviOut[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_PIN kMuxPins[] = {{(LPWSTR)u"Input 01", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, NULL, 1, kAnyType},
                                    {(LPWSTR)u"AVI Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kAviOut}};
const AMOVIESETUP_FILTER kAviMux = {&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, kMuxPins};
const AMOVIESETUP_MEDIATYPE kVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kVideoInput[] = {
    {(LPWSTR)u"VMR Input0", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kVideo}};
const AMOVIESETUP_PIN kEvrInput[] = {{(LPWSTR)u"EVR Input0", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kVideo}};
// The video renderers are placed by the application, never picked by intelligent connect.
const AMOVIESETUP_FILTER kVmr9 = {&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, 1,
                                  kVideoInput};
const AMOVIESETUP_FILTER kVmr7 = {&CLSID_VideoMixingRenderer, u"Video Mixing Renderer", MERIT_DO_NOT_USE, 1,
                                  kVideoInput};
const AMOVIESETUP_FILTER kDefaultVideo = {&CLSID_VideoRendererDefault, u"Video Renderer", MERIT_DO_NOT_USE, 1,
                                          kVideoInput};
const AMOVIESETUP_FILTER kEvr = {&CLSID_EnhancedVideoRenderer, u"Enhanced Video Renderer", MERIT_DO_NOT_USE, 1,
                                 kEvrInput};
const AMOVIESETUP_MEDIATYPE kStream[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_PIN kAsyncOut[] = {{(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kStream}};
const AMOVIESETUP_FILTER kAsync = {&CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, 1, kAsyncOut};
const AMOVIESETUP_FILTER kNullRenderer = {&CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1, kAnyInput};
const AMOVIESETUP_FILTER kDSound = {&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, 1,
                                    kAudioInput};
const AMOVIESETUP_FILTER kWaveOut = {&CLSID_AudioRender, u"Default WaveOut Device", MERIT_PREFERRED - 1, 1,
                                     kAudioInput};

const AMOVIESETUP_MEDIATYPE kWaveIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE}};
const AMOVIESETUP_MEDIATYPE kAviIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_MEDIATYPE kAudioOut[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kVideoOut[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kWavePins[] = {{(LPWSTR)u"input pin", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kWaveIn},
                                     {(LPWSTR)u"output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kAudioOut}};
const AMOVIESETUP_PIN kAviSplitPins[] = {
    {(LPWSTR)u"input pin", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kAviIn},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, NULL, 1, kVideoOut}};
const AMOVIESETUP_FILTER kWaveParser = {&CLSID_WAVEParser, u"Wave Parser", MERIT_UNLIKELY, 2, kWavePins};
const AMOVIESETUP_FILTER kAviSplitter = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviSplitPins};

const AMOVIESETUP_MEDIATYPE kLine21In[] = {{&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_BytePair}};
const AMOVIESETUP_MEDIATYPE kRgb32Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kLine21Pins[] = {{(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kLine21In},
                                       {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, kRgb32Out}};
const AMOVIESETUP_FILTER kLine21 = {&CLSID_Line21Decoder, u"Line 21 Decoder", MERIT_NORMAL, 2, kLine21Pins};

// File types File Source (Async.) recognises by their first bytes: "RIFF" ... "WAVE" / "AVI ".
HRESULT RegisterByteChecks(BOOL bRegister) {
    HRESULT hr = QuartzRegisterByteCheck(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, "0,4,,52494646,8,4,,57415645", bRegister);
    if (SUCCEEDED(hr))
        hr = QuartzRegisterByteCheck(MEDIATYPE_Stream, MEDIASUBTYPE_Avi, "0,4,,52494646,8,4,,41564920", bRegister);
    return hr;
}

// DMOs are listed in their DMO category (the device enumerator wraps them when bound).
HRESULT RegisterDmoCategory(BOOL bRegister) {
    std::string key = "CLSID\\" + QuartzGuidString(DMOCATEGORY_VIDEO_EFFECT) + "\\Instance\\" +
                      QuartzGuidString(CLSID_CColorConvertDMO);
    if (!bRegister) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
        return S_OK;
    }
    HKEY h = NULL;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    const char name[] = "Color Converter DMO";
    std::string clsid = QuartzGuidString(CLSID_CColorConvertDMO);
    LONG l = RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)name, sizeof name);
    if (l == ERROR_SUCCESS)
        l = RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)clsid.c_str(), (DWORD)clsid.size() + 1);
    RegCloseKey(h);
    return l == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(l);
}

// The audio renderers are also listed in their own category, as device enumeration shows them.
HRESULT RegisterAudioRendererCategory(BOOL bRegister) {
    for (const AMOVIESETUP_FILTER* f : {&kDSound, &kWaveOut}) {
        std::string key =
            "CLSID\\" + QuartzGuidString(CLSID_AudioRendererCategory) + "\\Instance\\" + QuartzGuidString(*f->clsID);
        if (!bRegister) {
            RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
            continue;
        }
        REGFILTER2 rf2;
        rf2.dwVersion = 1;
        rf2.dwMerit = f->dwMerit;
        rf2.cPins = f->nPins;
        rf2.rgPins = f->lpPin;
        std::vector<BYTE> data;
        HRESULT hr = WpEncodeFilterData(&rf2, &data);
        if (FAILED(hr))
            return hr;
        HKEY h = NULL;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL) !=
            ERROR_SUCCESS)
            return E_FAIL;
        char name[256];
        WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)f->strName, -1, name, sizeof name, NULL, NULL);
        std::string clsid = QuartzGuidString(*f->clsID);
        LONG l = RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)name, (DWORD)strlen(name) + 1);
        if (l == ERROR_SUCCESS)
            l = RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)clsid.c_str(), (DWORD)clsid.size() + 1);
        if (l == ERROR_SUCCESS)
            l = RegSetValueExA(h, "FilterData", 0, REG_BINARY, data.data(), (DWORD)data.size());
        RegCloseKey(h);
        if (l != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(l);
    }
    return S_OK;
}

// The categories themselves, listed under the category of categories as the device enumerator's
// registration lists them: friendly name, CLSID and merit per category.
const struct {
    const GUID* category;
    const char* name;
} kCategories[] = {
    {&CLSID_LegacyAmFilterCategory, "DirectShow Filters"},
    {&CLSID_VideoInputDeviceCategory, "Video Capture Sources"},
    {&CLSID_AudioInputDeviceCategory, "Audio Capture Sources"},
    {&CLSID_VideoCompressorCategory, "Video Compressors"},
    {&CLSID_AudioCompressorCategory, "Audio Compressors"},
    {&CLSID_AudioRendererCategory, "Audio Renderers"},
    {&CLSID_MidiRendererCategory, "Midi Renderers"},
    {&CLSID_TransmitCategory, "External Renderers"},
    {&CLSID_DeviceControlCategory, "Device Control Filters"},
    {&AM_KSCATEGORY_CAPTURE, "WDM Streaming Capture Devices"},
    {&AM_KSCATEGORY_CROSSBAR, "WDM Streaming Crossbar Devices"},
    {&AM_KSCATEGORY_TVTUNER, "WDM Streaming TV Tuner Devices"},
    {&AM_KSCATEGORY_TVAUDIO, "WDM Streaming TV Audio Devices"},
    {&AM_KSCATEGORY_VBICODEC, "WDM Streaming VBI Codecs"},
};

HRESULT RegisterCategoryList(BOOL bRegister) {
    for (const auto& c : kCategories) {
        std::string key =
            "CLSID\\" + QuartzGuidString(CLSID_ActiveMovieCategories) + "\\Instance\\" + QuartzGuidString(*c.category);
        if (!bRegister) {
            RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
            continue;
        }
        HKEY h = NULL;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL) !=
            ERROR_SUCCESS)
            return E_FAIL;
        std::string clsid = QuartzGuidString(*c.category);
        DWORD merit = MERIT_NORMAL;
        LONG l = RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)c.name, (DWORD)strlen(c.name) + 1);
        if (l == ERROR_SUCCESS)
            l = RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)clsid.c_str(), (DWORD)clsid.size() + 1);
        if (l == ERROR_SUCCESS)
            l = RegSetValueExA(h, "Merit", 0, REG_DWORD, (const BYTE*)&merit, sizeof merit);
        RegCloseKey(h);
        if (l != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(l);
    }
    return S_OK;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CreateFilterGraph, NULL, NULL},
    {u"Filter Graph no thread", &CLSID_FilterGraphNoThread, CreateFilterGraph, NULL, NULL},
    {u"System Clock", &CLSID_SystemClock, CreateSystemClock, NULL, NULL},
    {u"System Device Enum", &CLSID_SystemDeviceEnum, CreateSystemDeviceEnum, NULL, NULL},
    {u"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder2, NULL, NULL},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CreateMemAllocatorObject, NULL, NULL},
    {u"File writer", &CLSID_FileWriter, CreateFileWriter, NULL, &kFileWriter},
    {u"AVI Mux", &CLSID_AviDest, CreateAviMux, NULL, &kAviMux},
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, CreateVmr9, NULL, &kVmr9},
    {u"Video Mixing Renderer", &CLSID_VideoMixingRenderer, CreateVmr7, NULL, &kVmr7},
    {u"Video Renderer", &CLSID_VideoRendererDefault, CreateVmr7Default, NULL, &kDefaultVideo},
    {u"Enhanced Video Renderer", &CLSID_EnhancedVideoRenderer, CreateEvr, NULL, &kEvr},
    {u"File Source (Async.)", &CLSID_AsyncReader, CreateAsyncSource, NULL, &kAsync},
    {u"Null Renderer", &CLSID_NullRenderer, CreateNullRenderer, NULL, &kNullRenderer},
    {u"Default DirectSound Device", &CLSID_DSoundRender, CreateDSoundRenderer, NULL, &kDSound},
    {u"Default WaveOut Device", &CLSID_AudioRender, CreateWaveOutRenderer, NULL, &kWaveOut},
    {u"Wave Parser", &CLSID_WAVEParser, CreateWaveParser, NULL, &kWaveParser},
    {u"AVI Splitter", &CLSID_AviSplitter, CreateAviSplitter, NULL, &kAviSplitter},
    {u"Color Converter DMO", &CLSID_CColorConvertDMO, CreateColorConvertDMO, NULL, NULL},
    {u"DMO Wrapper Filter", &CLSID_DMOWrapperFilter, CreateDmoWrapper, NULL, NULL},
    {u"Line 21 Decoder", &CLSID_Line21Decoder, CreateLine21Decoder, NULL, &kLine21},
    {u"Audio Capture Filter", &CLSID_AudioRecord, CreateAudioCapture, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterAudioRendererCategory(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterDmoCategory(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterCategoryList(TRUE);
    return SUCCEEDED(hr) ? RegisterByteChecks(TRUE) : hr;
}
STDAPI DllUnregisterServer() {
    RegisterByteChecks(FALSE);
    RegisterCategoryList(FALSE);
    RegisterDmoCategory(FALSE);
    RegisterAudioRendererCategory(FALSE);
    return AMovieDllRegisterServer2(FALSE);
}
