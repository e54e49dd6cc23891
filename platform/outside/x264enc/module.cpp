// Module table of the H.264 record encoder: NV12 in, H.264 out.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <video_encoder.h>

#include "x264_engine.h"

namespace {

const EncoderOutput kOutputs[] = {kOutputAvc1, kOutputH264, kOutputH264Vih};
// The count comes from the array, so a new entry in kOutputs needs no second edit.
const EncoderKind kKind = {&CLSID_DeftEncoderDefault1, "x264 H.264/AVC", kOutputs,
                           sizeof(kOutputs) / sizeof(kOutputs[0]), NewX264Engine};

// The class factory passes just these two arguments, so this adapter supplies kKind.
CUnknown* CALLBACK CreateEncoder(LPUNKNOWN outer, HRESULT* phr) { return CDeftVideoEncoder::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kInType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12};
const AMOVIESETUP_MEDIATYPE kOutType = {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1};
// Writable arrays, because the pin setup structure takes non-const name pointers.
WCHAR kInput[] = u"Input";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kInput, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kInType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kOutType},
};
// This merit keeps automatic graph building from choosing the filter; the 2 must match the entries
// in kPins.
const AMOVIESETUP_FILTER kSetup = {&CLSID_DeftEncoderDefault1, u"Orla Deft H264 Encoder", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// The DirectShow base classes look up both globals by name, so they stay outside the unnamed
// namespace.
CFactoryTemplate g_Templates[] = {
    {u"Orla Deft H264 Encoder", &CLSID_DeftEncoderDefault1, CreateEncoder, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
