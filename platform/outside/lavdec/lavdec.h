// The playback decoders' class ids and names, as a machine that has them registers them.
#pragma once

#include <streams.h>

#include <new>

// {212690FB-83E5-4526-8FD7-74478B7939CD}
DEFINE_GUID(CLSID_LavVideoDecoder, 0x212690FB, 0x83E5, 0x4526, 0x8F, 0xD7, 0x74, 0x47, 0x8B, 0x79, 0x39, 0xCD);
// {A753A1EC-973E-4718-AF8E-A3F554D45C44}
DEFINE_GUID(CLSID_LavAudioDecoder, 0xA753A1EC, 0x973E, 0x4718, 0xAF, 0x8E, 0xA3, 0xF5, 0x54, 0xD4, 0x5C, 0x44);

#define LAV_VIDEO_DECODER_NAME u"LAV Video Decoder"
#define LAV_AUDIO_DECODER_NAME u"LAV Audio Decoder"

// The module's one filter: its registration (inputs of `inTypes`, one output of `outType`,
// above the system's own decoders) and its class factory table.
template <class T>
CUnknown* CALLBACK CreateLavDecoder(LPUNKNOWN outer, HRESULT* phr) {
    T* f = new (std::nothrow) T(outer);
    if (!f && phr)
        *phr = E_OUTOFMEMORY;
    return f;
}

#define LAVDEC_MODULE(Class, clsid, name, inTypes, outType)                                                           \
    namespace {                                                                                                       \
    WCHAR kInputName[] = u"Input";                                                                                    \
    WCHAR kOutputName[] = u"Output";                                                                                  \
    const AMOVIESETUP_PIN kPins[] = {                                                                                 \
        {kInputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, sizeof(inTypes) / sizeof(inTypes[0]), inTypes}, \
        {kOutputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &outType},                                   \
    };                                                                                                                \
    const AMOVIESETUP_FILTER kSetup = {&clsid, name, MERIT_PREFERRED + 2, 2, kPins};                                  \
    }                                                                                                                 \
    CFactoryTemplate g_Templates[] = {{name, &clsid, CreateLavDecoder<Class>, nullptr, &kSetup}};                     \
    int g_cTemplates = 1;
