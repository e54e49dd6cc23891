// Module table of the H.265 record encoder: NV12 in, H.265 out.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <video_encoder.h>

#include "x265_engine.h"

namespace {

const EncoderOutput kOutputs[] = {kOutputHevc};
// Ties the class id, display name, output list and engine factory together; CreateEncoder passes
// it to the shared encoder filter, which makes the engine through it.
const EncoderKind kKind = {&CLSID_DeftEncoderDefault2, "x265 H.265/HEVC", kOutputs,
                           sizeof(kOutputs) / sizeof(kOutputs[0]), NewX265Engine};

CUnknown* CALLBACK CreateEncoder(LPUNKNOWN outer, HRESULT* phr) { return CDeftVideoEncoder::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kInType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12};
const AMOVIESETUP_MEDIATYPE kOutType = {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC};
// Writable arrays, because the pin's name field takes a non-const string pointer.
WCHAR kInput[] = u"Input";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kInput, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kInType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kOutType},
};
// This merit keeps the graph builder from choosing the encoder by itself; an application has to
// add it.
const AMOVIESETUP_FILTER kSetup = {&CLSID_DeftEncoderDefault2, u"Orla Deft H265 Encoder", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// The DirectShow base classes find the table and its count by these exact names.
CFactoryTemplate g_Templates[] = {
    {u"Orla Deft H265 Encoder", &CLSID_DeftEncoderDefault2, CreateEncoder, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
