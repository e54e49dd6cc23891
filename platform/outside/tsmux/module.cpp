// Module table of the record multiplexer "MPEG-2 TS Multiplexer": a transport stream over libavformat.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <av_muxer.h>

namespace {

const CLSID kClsid = {0xCFD28198, 0x115C, 0x4606, {0xBD, 0x64, 0x27, 0xA7, 0xE0, 0x05, 0x1D, 0x2A}};
const MuxerKind kKind = {&kClsid, "mpegts", nullptr, &MEDIASUBTYPE_MPEG2_TRANSPORT};

CUnknown* CALLBACK CreateMuxer(LPUNKNOWN outer, HRESULT* phr) { return CAvMuxer::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
WCHAR kVideo[] = u"Video";
WCHAR kAudio[] = u"Audio";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kVideo, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoType},
    {kAudio, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStreamType},
};
const AMOVIESETUP_FILTER kSetup = {&kClsid, u"MPEG-2 TS Multiplexer", MERIT_DO_NOT_USE, 3, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG-2 TS Multiplexer", &kClsid, CreateMuxer, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
