// Module table of the record audio encoder "MP3 Audio Encoder": MP3 over lame.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <audio_encoder.h>

namespace {

const CLSID kClsid = {0xBCF21CE5, 0x542D, 0x4102, {0x8D, 0x84, 0xAD, 0x07, 0x84, 0x05, 0x9B, 0x6E}};
const int kRates[] = {16000, 22050, 24000, 32000, 44100, 48000, 0};
// 0x0055 is the wave tag of MP3 and equals Data1 of MEDIASUBTYPE_MP3. kRates has no length beside
// it, so its 0 closes the list.
const AudioEncoderKind kKind = {&kClsid, "libmp3lame", &MEDIASUBTYPE_MP3, 0x0055, 192000, kRates};

CUnknown* CALLBACK CreateEncoder(LPUNKNOWN outer, HRESULT* phr) { return CDeftAudioEncoder::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kInType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_MEDIATYPE kOutType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3};
WCHAR kInput[] = u"Input";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kInput, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kInType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kOutType},
};
// MERIT_DO_NOT_USE keeps the graph builder from inserting the encoder by itself; an application
// has to add it by name or class.
const AMOVIESETUP_FILTER kSetup = {&kClsid, u"MP3 Audio Encoder", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// The setup data lets the base classes register the filter and its pins along with the class.
CFactoryTemplate g_Templates[] = {
    {u"MP3 Audio Encoder", &kClsid, CreateEncoder, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
