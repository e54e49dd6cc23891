// General media files: the suite's splitter with its track table, the LAV splitter behind the
// asynchronous file source, the graph's own file rendering; the subtitle filter, the track
// selection and the survey that describes what a recipe left undescribed.
#include <string.h>

#include <initializer_list>
#include <new>
#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "GraphSurvey.h"
#include "PinFormats.h"
#include "Renderers.h"
#include "TvModule.h"
#include "TrackEntries.h"
#include "TvRecipes.h"

namespace {

const DWORD kMsgSplitterMissing = 0x40001800;
const DWORD kMsgLavMissing = 0x20001400;
const DWORD kMsgLavConnect = 0x1002000;
const DWORD kMsgSplitterConnect = 0x202100;
const DWORD kMsgRenderFile = 0x10000;

const char kSplitterName[] = "Orla Deft Splitter";
const char kSubtitleName[] = "SAMI decoder";

bool Is(const char fourcc[4], const char* text) { return memcmp(fourcc, text, 4) == 0; }

// The companion file: the media file's name with "smi", else "sami", in place of its extension.
bool CompanionName(const char* file, const char* extension, char* out, size_t capacity) {
    const char* dot = strrchr(file, '.');
    const char* slash = strrchr(file, '\\');
    size_t stem = (dot && (!slash || dot > slash)) ? size_t(dot - file) : strlen(file);
    if (stem + 1 + strlen(extension) + 1 > capacity)
        return false;
    memcpy(out, file, stem);
    out[stem] = '.';
    strcpy(out + stem + 1, extension);
    return true;
}

bool CanRead(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

void FreeMediaTypeFormat(AM_MEDIA_TYPE* type) {
    if (type->cbFormat && type->pbFormat)
        CoTaskMemFree(type->pbFormat);
    if (type->pUnk)
        type->pUnk->Release();
    memset(type, 0, sizeof(*type));
}

}  // namespace

bool PinOffersMajorType(IPin* pin, REFGUID major) {
    IEnumMediaTypes* types = nullptr;
    if (!pin || FAILED(pin->EnumMediaTypes(&types)) || !types)
        return false;
    bool found = false;
    AM_MEDIA_TYPE* type = nullptr;
    while (!found && types->Next(1, &type, nullptr) == S_OK && type) {
        found = IsEqualGUID(type->majortype, major);
        FreeMediaTypeFormat(type);
        CoTaskMemFree(type);
        type = nullptr;
    }
    types->Release();
    return found;
}

namespace {

// A subtype on the base GUID {XXXXXXXX-0000-0010-8000-00AA00389B71} carries its code in Data1.
bool FourCcSubtype(REFGUID subtype) {
    static const BYTE kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return subtype.Data2 == 0 && subtype.Data3 == 0x10 && memcmp(subtype.Data4, kTail, 8) == 0;
}

// {8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}: H.264 as broadcast decoders take it.
const GUID kH264Subtype = {0x8D2D71CB, 0x243F, 0x45E3, {0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B}};
const GUID kDtsSubtypes[] = {{0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}},
                             {0xA2E58EB7, 0x0FA9, 0x48BB, {0xA4, 0x0C, 0xFA, 0x0E, 0x15, 0x6D, 0x06, 0x45}}};
const GUID kFlacSubtype = {0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}};
const GUID kVorbisSubtype = {0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};

}  // namespace

void VideoTrackFromMediaType(const AM_MEDIA_TYPE& type, CapVideoTrack* track) {
    if (IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG2_VIDEO))
        memcpy(track->fourcc, "MPG2", 4);
    else if (IsEqualGUID(type.subtype, kH264Subtype))
        memcpy(track->fourcc, "H264", 4);
    else if (FourCcSubtype(type.subtype))
        memcpy(track->fourcc, &type.subtype.Data1, 4);
    const BITMAPINFOHEADER* header = nullptr;
    // An MPEG-2 video block starts with the VIDEOINFOHEADER2 it extends.
    const bool header2 =
        IsEqualGUID(type.formattype, FORMAT_VideoInfo2) || IsEqualGUID(type.formattype, FORMAT_MPEG2Video);
    if (header2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2) && type.pbFormat) {
        const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
        header = &vih2->bmiHeader;
        track->interlaced = vih2->dwInterlaceFlags ? 1 : 0;
        track->frameTime_100ns = DWORD(vih2->AvgTimePerFrame);
    } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER) &&
               type.pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        header = &vih->bmiHeader;
        track->interlaced = 0;
        track->frameTime_100ns = DWORD(vih->AvgTimePerFrame);
    }
    if (header) {
        track->width = DWORD(header->biWidth);
        track->height = DWORD(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    }
}

void AudioTrackFromMediaType(const AM_MEDIA_TYPE& type, CapAudioTrack* track) {
    const GUID& s = type.subtype;
    const DWORD tag = FourCcSubtype(s) ? s.Data1 : 0xFFFFFFFF;
    const char* code = nullptr;
    if (IsEqualGUID(s, MEDIASUBTYPE_MPEG2_AUDIO) || tag == WAVE_FORMAT_MPEG)
        code = "MPL2";
    else if (tag == WAVE_FORMAT_MPEGLAYER3)
        code = "MPL3";
    else if (IsEqualGUID(s, MEDIASUBTYPE_DOLBY_AC3))
        code = "AC3 ";
    else if (IsEqualGUID(s, kDtsSubtypes[0]) || IsEqualGUID(s, kDtsSubtypes[1]) || tag == 0x2001)
        code = "DTS ";
    else if (IsEqualGUID(s, kFlacSubtype))
        code = "FLAC";
    else if (IsEqualGUID(s, kVorbisSubtype))
        code = "VORB";
    else if (tag == 0xFF)
        code = "AAC ";
    else if (tag == 0x161 || tag == 0x162)
        code = "WMA ";
    if (code)
        memcpy(track->fourcc, code, 4);
    if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.cbFormat >= sizeof(WAVEFORMATEX) && type.pbFormat) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        track->channels = wave->nChannels;
        track->sampleRate = wave->nSamplesPerSec;
    }
}

int CTvModule::HasSamiFile(const char* file) {
    char name[MAX_PATH + 8];
    if (!file || !file[0])
        return 0;
    for (const char* extension : {"smi", "sami"})
        if (CompanionName(file, extension, name, sizeof(name)) && CanRead(name))
            return 1;
    return 0;
}

CDsFilter* CTvModule::DecoderWrapper(int id) {
    IBaseFilter* filter = GetDecoder(id);
    for (auto& kind : m_Decoders)
        for (CDsFilter* member : kind)
            if (member && filter && member->GetFilter() == filter)
                return member;
    return nullptr;
}

const CDsFilter* CTvModule::VideoRendererWrapper() const {
    return m_Evr    ? static_cast<const CDsFilter*>(m_Evr)
           : m_Vmr9 ? static_cast<const CDsFilter*>(m_Vmr9)
           : m_Vmr7 ? static_cast<const CDsFilter*>(m_Vmr7)
                    : static_cast<const CDsFilter*>(m_UserRenderer);
}

CDsFilter* CTvModule::UpstreamOf(const CDsFilter* renderer, const CDsFilter* except, int* output) {
    IBaseFilter* peer = nullptr;
    int index = -1;
    if (!renderer || !m_Graph || !m_Graph->GetPeer(renderer, PINDIR_INPUT, 0, &peer, &index) || !peer)
        return nullptr;
    if (except && peer == except->GetFilter()) {
        peer->Release();
        return nullptr;
    }
    CDsFilter* wrapper = new (std::nothrow) CDsFilter(peer);
    if (!wrapper) {
        peer->Release();
        return nullptr;
    }
    *output = index < 0 ? 0 : index;
    return wrapper;
}

// ---- the splitter recipe ---------------------------------------------------------------------

void CTvModule::InsertSamiTrack() {
    CapTrackInfo& t = m_StreamTable.tracks;
    const DWORD kept = t.subtitleCount >= 32 ? 31 : t.subtitleCount;
    memmove(&t.subtitle[1], &t.subtitle[0], kept * sizeof(t.subtitle[0]));
    memset(&t.subtitle[0], 0, sizeof(t.subtitle[0]));
    memcpy(t.subtitle[0].fourcc, "SAMI", 4);
    memcpy(t.subtitle[0].language, "kor", 4);
    t.subtitleCount = kept + 1;
    t.subtitleSelected = 0;
}

int CTvModule::AddSubtitleFilter(const char* file) {
    CapTrackInfo& t = m_StreamTable.tracks;
    const bool samiFirst = t.subtitleCount > 0 && m_SubtitleRequest == 0 && Is(t.subtitle[0].fourcc, "SAMI");
    const DWORD own = samiFirst ? t.subtitleCount - 1 : t.subtitleCount;
    if (m_SubtitleRequest == -3)
        return 0;
    auto add = [&](const char* name) {
        if (!CNamedFilter::CreateLegacy(&m_SubtitleFilter, name)) {
            LogMessage(kMsgSplitterMissing, " [ SAMI decoder ]");
            return;
        }
        if (!AddNamed(m_SubtitleFilter, kSubtitleName))
            TakeOut(m_Graph, &m_SubtitleFilter);
    };
    if (!m_SubtitleFilter && HasSamiFile(file) && samiFirst) {
        add("DirectVobSub (auto-loading version)");
        m_ExternalSubtitle = m_SubtitleFilter != nullptr;
    }
    if (!m_SubtitleFilter) {
        m_ExternalSubtitle = false;
        if (own > 0)
            add("DirectVobSub");
    }
    return m_SubtitleFilter ? 1 : 0;
}

int CTvModule::BuildSplitterGraph(const char* file) {
    CapTrackInfo& t = m_StreamTable.tracks;
    bool sami = false;
    if (!m_Splitter) {
        m_SubtitleRequest = 0;
        if (!CNamedFilter::CreateLegacy(&m_Splitter, kSplitterName)) {
            LogMessage(kMsgSplitterMissing, " [ Orla Deft Splitter ]");
            return 0;
        }
        if (!AddNamed(m_Splitter, kSplitterName) || !m_Splitter->LoadFile(file)) {
            TakeOut(m_Graph, &m_Splitter);
            return 0;
        }
        memset(&m_StreamTable, 0, sizeof(m_StreamTable));
        ISplitterStreamInfo* info = nullptr;
        if (m_Splitter->Query(&info)) {
            info->GetStreamInfo(&m_StreamTable);
            info->Release();
        }
        // A table read from the filter is bounded before any entry is used.
        t.videoCount = t.videoCount > 4 ? 4 : t.videoCount;
        t.audioCount = t.audioCount > 16 ? 16 : t.audioCount;
        t.subtitleCount = t.subtitleCount > 32 ? 32 : t.subtitleCount;
        if (HasSamiFile(file)) {
            sami = true;
            InsertSamiTrack();
        }
    } else {
        sami = t.subtitleCount > 0 && Is(t.subtitle[0].fourcc, "SAMI");
    }
    const CapFilterChoice* audioChoice = ChoiceRecord(CapChoiceAudioRenderer);
    const bool audioChosen = audioChoice->selected != kCapNoFilterSelected;
    CapFailNote note;

    if (t.videoCount > 0) {
        const CapVideoTrack& v = t.video[t.videoSelected < t.videoCount ? t.videoSelected : 0];
        // The suite's splitter lists H.265 tracks (V_MPEGH/ISO/HEVC) under "HVC1".
        int id = Is(v.fourcc, "AVC1") || Is(v.fourcc, "H264")                           ? 2
                 : Is(v.fourcc, "H265") || Is(v.fourcc, "HEVC") || Is(v.fourcc, "HVC1") ? 3
                                                                                        : 0;
        CDsFilter* decoder = id && AddDecoder(id, true) ? DecoderWrapper(id) : nullptr;
        bool rendered = false;
        if (decoder) {
            if (m_Graph->Connect(m_Splitter, decoder, 0, 0, &note)) {
                SetVideoTail(decoder, 0, "Video Decoder");
                if (audioChosen && AddSubtitleFilter(file)) {
                    if (m_Graph->Connect(decoder, m_SubtitleFilter, 0, 0, &note))
                        SetVideoTail(m_SubtitleFilter, 0, "SAMI Decoder");
                    else
                        TakeOut(m_Graph, &m_SubtitleFilter);
                }
                BuildVideoRenderer();
                rendered = true;
            } else {
                // The decoder refused the track: the graph may still find one that takes it.
                LogMessage(kMsgSplitterConnect, "  [ Deft Splitter ]  --->  [ Video Decoder ]");
                RemoveDecoder(id);
            }
        }
        if (!rendered) {
            RenderVideoPin(m_Splitter, 0);
            BuildVideoRenderer();
        }
    }

    if (t.subtitleCount > 0) {
        const CapSubtitleTrack& s = t.subtitle[t.subtitleSelected < t.subtitleCount ? t.subtitleSelected : 0];
        static const char* const kText[] = {"UTF8", "ASS ", "SSA ", "USF ", "SUB ", "SUBZ", "PGS ", "ASCI"};
        bool text = false;
        for (const char* k : kText)
            text = text || Is(s.fourcc, k);
        if (m_SubtitleFilter && Is(s.fourcc, "SAMI")) {
            // the subtitle filter reads the companion file itself
        } else if (m_SubtitleFilter && text) {
            if (!m_Graph->Connect(m_Splitter, m_SubtitleFilter, 2, 1, &note))
                LogMessage(kMsgSplitterConnect, "  [ Deft Splitter ]  --->  [ SAMI decoder ]");
        } else {
            CPinHolder* pin = nullptr;
            if (m_Splitter->GetPin(0, 2, &pin, &note)) {
                m_Graph->Render(pin->GetPin());
                DeletePinHolder(pin);
            }
        }
    }

    if (t.audioCount > 0 && audioChosen) {
        const CapAudioTrack& a = t.audio[t.audioSelected < t.audioCount ? t.audioSelected : 0];
        static const struct {
            const char* fourcc;
            DWORD kind;
            int decoder;
        } kAudio[] = {{"AC3 ", CapAudioAc3, 5},         {"DTS ", CapAudioDts, 6},   {"MPL1", CapAudioMpeg1Layer1, 0},
                      {"MPL2", CapAudioMpeg1Layer2, 0}, {"MPL3", CapAudioMp3, 8},   {"AAC ", CapAudioAac, 7},
                      {"FLAC", CapAudioFlac, 0},        {"VORB", CapAudioVorbis, 0}};
        int id = 0;
        for (const auto& row : kAudio)
            if (Is(a.fourcc, row.fourcc)) {
                m_AudioKind = row.kind;
                id = row.decoder;
            }
        CDsFilter* decoder = id && AddDecoder(id, true) ? DecoderWrapper(id) : nullptr;
        bool rendered = false;
        if (decoder) {
            if (m_Graph->Connect(m_Splitter, decoder, 1, 0, &note)) {
                SetAudioTail(decoder, 0, id == 5 ? "AC3 Decoder" : "DTS Decoder");
                BuildAudioRenderer();
                rendered = true;
            } else {
                LogMessage(kMsgSplitterConnect, "  [ Deft Splitter ]  --->  [ Audio Decoder ]");
                RemoveDecoder(id);
            }
        }
        if (!rendered) {
            RenderAudioPin(m_Splitter, 1);
            BuildAudioRenderer();
        }
    }
    return t.videoCount || t.audioCount || t.subtitleCount || sami ? 1 : 0;
}

// ---- the LAV recipe and the graph's own rendering ------------------------------------------

// The graph renders the filter's output into the renderer created for it; the filter it put in
// front of that renderer, when not `filter` itself, becomes the general decoder and the tail.
int CTvModule::RenderPinTo(const CDsFilter* filter, int output, bool video) {
    if (video)
        CreateVideoRenderer();
    else
        CreateAudioRenderer();
    CPinHolder* pin = nullptr;
    CapFailNote note;
    int ok = 0;
    if (filter && filter->GetPin(0, output, &pin, &note)) {
        ok = m_Graph->Render(pin->GetPin());
        DeletePinHolder(pin);
    }
    if (!ok)
        return 0;
    CDsFilter*& decoder = video ? m_AnyVideoDecoder : m_AnyAudioDecoder;
    int& decoderPin = video ? m_AnyVideoPin : m_AnyAudioPin;
    TakeOut(m_Graph, &decoder);
    decoder = UpstreamOf(video ? VideoRendererWrapper() : AudioRenderer(), filter, &decoderPin);
    if (decoder && video)
        SetVideoTail(decoder, decoderPin, "Any Video Decoder");
    else if (decoder)
        SetAudioTail(decoder, decoderPin, "Any Audio Decoder");
    return ok;
}

int CTvModule::RenderVideoPin(const CDsFilter* filter, int output) { return RenderPinTo(filter, output, true); }
int CTvModule::RenderAudioPin(const CDsFilter* filter, int output) { return RenderPinTo(filter, output, false); }

int CTvModule::BuildLavGraph(const char* file) {
    bool loaded = m_FileSource != nullptr;
    if (!m_FileSource) {
        if (!CNamedFilter::CreateLegacy(&m_FileSource, "File Source (Async.)")) {
            LogMessage(kMsgLavMissing, " [ ASyncReader ]");
        } else if (AddNamed(m_FileSource, "ASyncReader")) {
            loaded = m_FileSource->LoadFile(file) != 0;
        }
    }
    if (!m_LavSplitter) {
        if (!CNamedFilter::CreateLegacy(&m_LavSplitter, "LAV Splitter"))
            LogMessage(kMsgLavMissing, " [ LAV Splitter ]");
        else
            AddNamed(m_LavSplitter, "LAV Splitter");
    }
    CapFailNote note;
    bool ok = loaded && m_FileSource && m_LavSplitter;
    if (ok && !m_Graph->ConnectDirect(m_FileSource, m_LavSplitter, 0, 0, nullptr, &note)) {
        LogMessage(kMsgLavConnect, "  [ ASyncReader ]  --->  [ LAV Splitter ]");
        ok = false;
    }
    if (!ok) {
        RemoveVideoRenderer();
        RemoveAudioRenderer();
        TakeOut(m_Graph, &m_LavSplitter);
        TakeOut(m_Graph, &m_FileSource);
        if (m_Graph)
            m_Graph->RemoveAllFilters(nullptr);
        return 0;
    }
    int outputs = 0, videoPin = -1, audioPin = -1;
    m_LavSplitter->CountPins(0, &outputs, &note);
    for (int i = 0; i < outputs; ++i) {
        CPinHolder* pin = nullptr;
        if (!m_LavSplitter->GetPin(0, i, &pin, &note))
            continue;
        if (videoPin < 0 && PinOffersMajorType(pin->GetPin(), MEDIATYPE_Video))
            videoPin = i;
        else if (audioPin < 0 && PinOffersMajorType(pin->GetPin(), MEDIATYPE_Audio))
            audioPin = i;
        DeletePinHolder(pin);
    }
    if (videoPin >= 0 && RenderVideoPin(m_LavSplitter, videoPin))
        BuildVideoRenderer();
    if (audioPin >= 0 && ChoiceRecord(CapChoiceAudioRenderer)->selected != kCapNoFilterSelected &&
        RenderAudioPin(m_LavSplitter, audioPin))
        BuildAudioRenderer();
    return 1;
}

int CTvModule::BuildRenderFileGraph(const char* file) {
    CapTrackInfo& t = m_StreamTable.tracks;
    t.videoCount = t.audioCount = t.subtitleCount = 0;
    CreateVideoRenderer();
    CreateAudioRenderer();
    if (!m_Graph || !m_Graph->RenderFile(file))
        LogMessage(kMsgRenderFile, " Graph RenderFile() : The codec for playing this file is not installed !");
    int result = 0;
    if (VideoRendererWrapper()) {
        TakeOut(m_Graph, &m_AnyVideoDecoder);
        m_AnyVideoDecoder = UpstreamOf(VideoRendererWrapper(), nullptr, &m_AnyVideoPin);
        SetVideoTail(m_AnyVideoDecoder, m_AnyVideoPin, m_AnyVideoDecoder ? "Video Decoder" : nullptr);
        result = BuildVideoRenderer();
    }
    if (AudioRenderer()) {
        TakeOut(m_Graph, &m_AnyAudioDecoder);
        m_AnyAudioDecoder = UpstreamOf(AudioRenderer(), nullptr, &m_AnyAudioPin);
        SetAudioTail(m_AnyAudioDecoder, m_AnyAudioPin, m_AnyAudioDecoder ? "Audio Decoder" : nullptr);
        result = BuildAudioRenderer();
    } else {
        SetAudioTail(nullptr, 0, nullptr);
    }
    return result;
}

int CTvModule::BuildGeneralFileGraph(const char* file) {
    int result = BuildSplitterGraph(file);
    if (!result) {
        CapTrackInfo& t = m_StreamTable.tracks;
        t.videoCount = t.audioCount = t.subtitleCount = 0;
        result = BuildLavGraph(file);
    }
    if (!result)
        result = BuildRenderFileGraph(file);
    SurveyTracks();
    SetPlayPosition(0);
    return result;
}

void CTvModule::SurveyTracks() {
    if (!m_Survey)
        m_Survey = new (std::nothrow) CGraphSurvey(m_Graph);
    if (!m_Survey || !m_Survey->Scan())
        return;
    CapTrackInfo& t = m_StreamTable.tracks;
    if (ChoiceRecord(CapChoiceAudioRenderer)->selected == kCapNoFilterSelected) {
        m_Survey->RemoveChain(CapClassAudio);
        return;
    }
    AM_MEDIA_TYPE type;
    if (t.videoCount == 0 && m_Survey->GetPinMediaType(m_Survey->VideoSource(), 0, CapClassVideo, &type)) {
        memset(&t.video[0], 0, sizeof(t.video[0]));
        memcpy(t.video[0].fourcc, "    ", 4);
        VideoTrackFromMediaType(type, &t.video[0]);
        t.videoCount = 1;
        t.videoSelected = 0;
        FreeMediaTypeFormat(&type);
    }
    if (t.audioCount == 0 && m_Survey->GetPinMediaType(m_Survey->AudioSource(), 0, CapClassAudio, &type)) {
        memset(&t.audio[0], 0, sizeof(t.audio[0]));
        memcpy(t.audio[0].fourcc, "    ", 4);
        AudioTrackFromMediaType(type, &t.audio[0]);
        t.audioCount = 1;
        t.audioSelected = 0;
        FreeMediaTypeFormat(&type);
    }
}

// ---- tracks --------------------------------------------------------------------------------

int CTvModule::GetTrackInfo(CapTrackInfo* info) {
    if (info)
        memcpy(info, &m_StreamTable.tracks, sizeof(*info));
    return 1;
}

int CTvModule::SelectTracks(int video, int audio, int subtitle) {
    CapTrackInfo& t = m_StreamTable.tracks;
    if (video >= 0)
        t.videoSelected = DWORD(video);
    if (audio >= 0)
        t.audioSelected = DWORD(audio);
    if (subtitle == kSelectKeep) {
        m_SubtitleRequest = int(t.subtitleSelected);
    } else {
        m_SubtitleRequest = subtitle;
        if (subtitle >= 0)
            t.subtitleSelected = DWORD(subtitle);
    }
    if (m_Config.graphMode != CapGraphPlayback || !m_Splitter)
        return 1;
    OAFilterState state = State_Stopped;
    const bool running = m_Graph && m_Graph->GetState(&state) && state == State_Running;
    if (running)
        StopGraph();
    RemoveFilters(CapGroupStreams | CapGroupDemux | CapGroupBranch | CapGroupRenderers | CapGroupVideo | CapGroupAudio |
                  CapGroupSubtitle);
    const bool samiFirst = t.subtitleCount > 0 && Is(t.subtitle[0].fourcc, "SAMI");
    const int own = subtitle >= 1 && samiFirst ? subtitle - 1 : subtitle;
    ISplitterStreamInfo* info = nullptr;
    if (m_Splitter->Query(&info)) {
        info->SelectStreams(video, audio, own);
        info->Release();
    }
    BuildGraph(0);
    if (running)
        RunGraph();
    return 1;
}
