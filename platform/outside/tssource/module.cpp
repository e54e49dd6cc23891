// Module table of the transport-stream source.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include "ts_source.h"

namespace {

const AMOVIESETUP_MEDIATYPE kStream = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
WCHAR kOut[] = u"Out";
WCHAR kIn[] = u"In";
const AMOVIESETUP_PIN kPins[] = {
    {kOut, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStream},
    {kIn, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStream},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TsStreamSource, u"Orla Deft Stream Source", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orla Deft Stream Source", &CLSID_TsStreamSource, CTsStreamSource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
