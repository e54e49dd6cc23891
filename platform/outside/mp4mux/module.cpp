// Module table of the record multiplexer "MP4 Multiplexer": fragmented MP4 over libavformat, so that a file cut off at
// any point reads up to its last fragment.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include <av_muxer.h>

namespace {

const CLSID kClsid = {0xEBA0A777, 0x129A, 0x44BE, {0xBB, 0x5F, 0x2B, 0x0C, 0x51, 0xA1, 0x0D, 0x99}};
const MuxerKind kKind = {&kClsid, "mp4", "movflags=frag_keyframe+empty_moov+default_base_moof", &GUID_NULL};

CUnknown* CALLBACK CreateMuxer(LPUNKNOWN outer, HRESULT* phr) { return CAvMuxer::Create(kKind, outer, phr); }

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &GUID_NULL};
WCHAR kVideo[] = u"Video";
WCHAR kAudio[] = u"Audio";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kVideo, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoType},
    {kAudio, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioType},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStreamType},
};
const AMOVIESETUP_FILTER kSetup = {&kClsid, u"MP4 Multiplexer", MERIT_DO_NOT_USE, 3, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MP4 Multiplexer", &kClsid, CreateMuxer, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
