// Module table of the record multiplexer "MPEG-2 PS Multiplexer": an MPEG-2 program stream over libavformat.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <av_muxer.h>

namespace {

const CLSID kClsid = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
const MuxerKind kKind = {&kClsid, "vob", nullptr, &MEDIASUBTYPE_MPEG2_PROGRAM};

CUnknown* CALLBACK CreateMuxer(LPUNKNOWN outer, HRESULT* phr) { return CAvMuxer::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM};
WCHAR kVideo[] = u"Video";
WCHAR kAudio[] = u"Audio";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kVideo, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoType},
    {kAudio, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStreamType},
};
const AMOVIESETUP_FILTER kSetup = {&kClsid, u"MPEG-2 PS Multiplexer", MERIT_DO_NOT_USE, 3, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG-2 PS Multiplexer", &kClsid, CreateMuxer, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
