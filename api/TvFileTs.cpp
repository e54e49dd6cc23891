// Transport-stream and program-stream files: the stream source, the demultiplexer and the PSI
// filter, the pass-through, caption and OSD filters on the video side, the decoders of the stream
// types; and the demultiplexer branch's links, which the digital-TV graph shares.
#include <string.h>

#include <initializer_list>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

const DWORD kMsgSourceMissing = 0x8001800;
const DWORD kMsgDemuxMissing = 0x1001800;
const DWORD kMsgH264Undefined = 0x240100;
const DWORD kMsgBranchLink = 0x8002000;
const DWORD kMsgSourceLink = 0x1002000;
const DWORD kMsgDecoderLink = 0x202100;
const DWORD kMsgAudioLink = 0x202200;
const DWORD kMsgPsAudioLink = 0x402200;

// Demultiplexer outputs.
enum { DemuxVideo = 0, DemuxAudio = 1, DemuxPsi = 2 };
// Program-stream ids (ISO/IEC 13818-1 table 2-22): the first video stream, the first MPEG audio
// stream, private stream 1 carrying AC-3.
const int kPsVideoId = 224, kPsMpegAudioId = 192, kPsPrivateId = 189;
// These are compared with m_VideoType and m_AudioType, which PlayTsFileTwoPass takes from the
// settings or from the program tables.
const int kStreamMpeg2 = 2, kStreamH264 = 27, kStreamMpegAudio = 4, kStreamAc3 = 129, kStreamDts = 134;

// The stream option word of a pass-through's outputs that lets its samples through.
const int kPassDeliver = 0x100;

}  // namespace

// Index 0 is the video side and 1 the audio side. A pass-through already in the slot is kept and
// counts as success, so repeated builds may call this freely.
int CTvModule::AddPassThrough(int which) {
    CStreamConverterCtl*& pass = m_TsPass[which];
    if (pass)
        return 1;
    CapFailNote note;
    if (!CStreamConverterCtl::Create(&pass, &note) || !AddNamed(pass, which ? "PassThrough[A]" : "PassThrough[V]")) {
        TakeOut(m_Graph, &pass);
        LogMessage(kMsgSourceMissing, which ? " [ PassThrough(A) ]" : " [ PassThrough(V) ]");
        return 0;
    }
    // The option word is read first and the bit is added to it, so the other options survive: 0x3
    // becomes 0x103.
    for (int output : {0, 1}) {
        int flags = 0;
        pass->GetStreamOption(output, &flags);
        pass->SetStreamOption(output, flags | kPassDeliver);
    }
    return 1;
}

// The rows hold the addresses of the member slots, so creating and taking out act on the members
// themselves. Filters already present are skipped, and the first failure ends the loop with 0.
int CTvModule::AddCaptionFilters() {
    struct Row {
        CNamedFilter** slot;
        const char* name;
        const char* missing;
    } rows[] = {{&m_Caption, "Orla Deft Caption", " [ Orla Deft Caption ]"},
                {&m_Osd, "Orla Deft OSD", " [ Orla Deft OSD ]"}};
    for (const Row& row : rows) {
        if (*row.slot)
            continue;
        if (!CNamedFilter::CreateLegacy(row.slot, row.name) || !AddNamed(*row.slot, row.name)) {
            TakeOut(m_Graph, row.slot);
            LogMessage(kMsgSourceMissing, row.missing);
            return 0;
        }
        // A newly created OSD filter knows nothing of parameters set earlier, so the stored pair
        // is sent again. A first value of 0 counts as nothing stored.
        if (row.slot == &m_Osd && m_OsdParams[0])
            SetOsdParams(m_OsdParams[0], m_OsdParams[1]);
    }
    return 1;
}

namespace {

// The stream source added and loaded when absent; 1 when it exists.
int AddStreamSource(CTvModule* m, CGraphManager* graph, CStreamSourceCtl** source, const char* file) {
    if (*source)
        return 1;
    if (!CStreamSourceCtl::Create(source) || !m->AddNamed(*source, "TS Stream Manager")) {
        TakeOut(graph, source);
        m->LogMessage(kMsgSourceMissing, " [ TsStreamSourcer ]");
        return 0;
    }
    // A source found in the slot is taken as loaded by the test at the top, so one whose load
    // failed must not stay there.
    if (!(*source)->Load(file)) {
        TakeOut(graph, source);
        m->LogMessage(kMsgSourceMissing, " [ TsStreamSourcer ]");
        return 0;
    }
    return 1;
}

// The demultiplexer added, set to play a file (table mode 0).
int AddDemux(CTvModule* m, CGraphManager* graph, CDemuxCtl** demux) {
    if (!CDemuxCtl::Create(demux) || !m->AddNamed(*demux, "Deft Demuxer")) {
        TakeOut(graph, demux);
        m->LogMessage(kMsgDemuxMissing, " [ Deft Demuxer ]");
        return 0;
    }
    (*demux)->SetTableMode(0);
    return 1;
}

}  // namespace

// Adds the filters without linking the chain; ConnectTvGraph does that afterwards and decides its
// route by which slots are filled. Filters already in their slots are reused, so a change of
// stream type takes effect only after the old ones have been removed.
int CTvModule::BuildTsFileGraph(int videoType, int audioType, const char* file) {
    if (!AddStreamSource(this, m_Graph, &m_StreamSource, file))
        return 0;
    if (m_CaptionMode && !AddCaptionFilters())
        return 0;
    if (!m_Demux) {
        if (!AddDemux(this, m_Graph, &m_Demux))
            return 0;
        // Only the types are known at this point, so the stream id is 0. PlayTsFileTwoPass names
        // the pids later through SetDemuxChannel.
        m_Demux->SetAudio(0, audioType);
        m_Demux->SetVideo(0, videoType);
    }
    if (!m_Psi) {
        if (!CPsiCtl::Create(&m_Psi) || !AddNamed(m_Psi, "PSI Filter")) {
            TakeOut(m_Graph, &m_Psi);
            LogMessage(kMsgSourceMissing, " [ PSI Filter ]");
            return 0;
        }
        // These are the two events PlayTsFileTwoPass waits on to learn whether this file's tables
        // have arrived.
        m_Psi->SetTableEvent(m_PsiTableEvent);
        m_Psi->SetVctEvent(m_PsiChannelEvent);
    }
    const bool rendererChosen = ChoiceRecord(CapChoiceVideoRenderer)->selected != kCapNoFilterSelected;
    // Without a chosen video renderer the slot is not filled here, and ConnectTvGraph then starts
    // the video chain directly at the demultiplexer if the slot is empty.
    if (rendererChosen && !AddPassThrough(0))
        return 0;
    if (videoType == kStreamH264) {
        // A missing H.264 decoder does not fail the build. The notification carries 0, and the log
        // line appears only if no filter was selected for decoder 2.
        if (!AddDecoder(2, true)) {
            if (ChoiceRecord(2)->selected == kCapNoFilterSelected)
                LogMessage(kMsgH264Undefined, " H264/AVC1 decoder is not defined ");
            PostNotify(CapNotifyResult, 0);
        }
    } else if (videoType == kStreamMpeg2) {
        AddDecoder(1);
    }
    if (rendererChosen)
        AddSubtitleFilter(file);
    if (audioType == kStreamAc3 || audioType == kStreamDts) {
        // Type 134 selects decoder 6 and type 129 decoder 5; for other audio types no decoder is
        // added here. An old instance is removed first so that the decoder starts fresh.
        const int id = audioType == kStreamDts ? 6 : 5;
        RemoveDecoder(id);
        if (AddDecoder(id))
            SetAudioTail(DecoderWrapper(id), 0, "AC3 Audio Decoder");
    }
    return 1;
}

// Returns 0 only when the demultiplexer is missing or the stream source cannot be linked to it.
// Later link failures are logged and notified, yet the result stays 1 and the rest of the graph is
// still tried.
int CTvModule::ConnectTvGraph() {
    if (!m_Demux)
        return 0;
    CapFailNote note;
    if (m_StreamSource && !m_Graph->ConnectDirect(m_StreamSource, m_Demux, 0, 0, nullptr, &note)) {
        LogMessage(kMsgSourceLink, "  [ TsStreamSourcer ]  --->  [ Stream Demuxer ]");
        return 0;
    }
    // Types other than H.264 and DTS fall back to decoders 1 and 5. Video type 27 with audio type
    // 129 gives 2 and 5.
    const int videoId = m_VideoType == kStreamH264 ? 2 : 1;
    const int audioId = m_AudioType == kStreamDts ? 6 : 5;
    auto link = [&](const CDsFilter* from, int output, const CDsFilter* to, int input, DWORD code, const char* fromName,
                    const char* toName) {
        if (m_Graph->ConnectDirect(from, to, output, input, nullptr, &note))
            return true;
        char text[128];
        // wsprintfA is not told the buffer size. The fixed text takes 18 characters and the
        // terminator one, which leaves 109 for the two names together; keep new names well below
        // that.
        wsprintfA(text, "  [ %s ]  --->  [ %s ]", fromName, toName);
        LogMessage(code, text);
        PostNotify(CapNotifyResult, 0);
        return false;
    };
    if (m_Psi)
        link(m_Demux, DemuxPsi, m_Psi, 0, kMsgBranchLink, "Stream Demuxer", "PSI Filter");

    // Video: demultiplexer -> pass-through -> caption (its second output to the OSD) -> decoder.
    const CDsFilter* last = m_Demux;
    // last, lastPin and lastName describe the open end of the chain. Each optional filter links to
    // that end and then becomes it, so an absent filter simply drops out.
    int lastPin = DemuxVideo;
    const char* lastName = "Stream Demuxer";
    bool video = true;
    if (m_TsPass[0]) {
        video = link(last, lastPin, m_TsPass[0], 0, kMsgBranchLink, lastName, "PassThrough(V)");
        last = m_TsPass[0], lastPin = 0, lastName = "PassThrough(V)";
    }
    if (video && m_Caption) {
        video = link(last, lastPin, m_Caption, 0, kMsgBranchLink, lastName, "Orla Deft Caption");
        // The OSD hangs on a side output, so its failure does not clear the video flag and the
        // decoder is still linked.
        if (video && m_Osd)
            link(m_Caption, 1, m_Osd, 0, kMsgBranchLink, "Orla Deft Caption", "Orla Deft OSD");
        last = m_Caption, lastPin = 0, lastName = "Orla Deft Caption";
    }
    CDsFilter* decoder = DecoderWrapper(videoId);
    // The flag stops the chain after a failed link, because last has already moved on to a filter
    // that receives nothing.
    if (video && decoder && link(last, lastPin, decoder, 0, kMsgDecoderLink, lastName, "Video Decoder")) {
        SetVideoTail(decoder, 0, "Video Decoder");
        if (m_SubtitleFilter) {
            if (link(decoder, 0, m_SubtitleFilter, 0, kMsgDecoderLink, "Video Decoder", "SAMI Decoder"))
                SetVideoTail(m_SubtitleFilter, 0, "SAMI Decoder");
        }
    }

    // Audio: demultiplexer -> pass-through -> decoder; a failure leaves a graph without sound.
    last = m_Demux, lastPin = DemuxAudio, lastName = "Stream Demuxer";
    bool audio = true;
    if (m_TsPass[1]) {
        audio = link(last, lastPin, m_TsPass[1], 0, kMsgDecoderLink, lastName, "PassThrough(A)");
        last = m_TsPass[1], lastPin = 0, lastName = "PassThrough(A)";
    }
    decoder = DecoderWrapper(audioId);
    if (audio && decoder && link(last, lastPin, decoder, 0, kMsgAudioLink, lastName, "Audio Decoder"))
        SetAudioTail(decoder, 0, "AC3 Audio Decoder");
    return 1;
}

int CTvModule::PlayTsFileTwoPass(const char* file) {
    const CapCaptureConfig& c = m_Config;
    // This bit skips the table scan altogether: the types are stored first because ConnectTvGraph
    // picks its decoders from them.
    if (c.streamFlags & 2) {
        // The stream words of the settings name the program's streams: one pass.
        m_VideoType = c.stream[0];
        m_AudioType = c.stream[2];
        if (!BuildTsFileGraph(int(m_VideoType), int(m_AudioType), file) || !ConnectTvGraph())
            return 0;
        // The argument order is program, PCR pid, video pid, video type, audio pid, audio type,
        // whereas the settings hold each type before its pid. Hence words 4, 1, 0, 3, 2 after a
        // program number of 0.
        SetDemuxChannel(0, int(c.stream[4]), int(c.stream[1]), int(c.stream[0]), int(c.stream[3]), int(c.stream[2]));
        return 1;
    }
    // First pass: the file's program tables and the formats of its first program.
    if (!BuildTsFileGraph(int(m_VideoType), int(m_AudioType), file) || !ConnectTvGraph())
        return 0;
    if ((c.streamFlags & 1) && m_StreamSource) {
        DWORD value = 0;
        // The value is read by its byte offset in the settings, so a change to the layout of
        // CapCaptureConfig before byte 148 would silently pick up a different field.
        memcpy(&value, reinterpret_cast<const BYTE*>(&c) + 148, sizeof(value));
        SetStreamSourceValue(int(value));
    }
    RunWithNotify();
    // Either event is enough. The wait below then returns 0 or 1, while a timeout (258) or a
    // failure (0xFFFFFFFF) falls outside the range and leaves the types as they were.
    HANDLE events[2] = {m_PsiChannelEvent, m_PsiTableEvent};
    // Only tables this file's PSI gave are tuned: without an event the table of an earlier
    // graph would name another program's streams.
    const bool tables = events[0] && events[1] && WaitForMultipleObjects(2, events, FALSE, 600) < WAIT_OBJECT_0 + 2;
    if (tables) {
        memset(&m_ChannelTable, 0, sizeof(m_ChannelTable));
        RebuildChannelTable(&m_ChannelTable, 99, 0);
    }
    if (tables && m_ChannelTable.count > 0) {
        const CapChannelInfo& first = m_ChannelTable.channel[0];
        // Stands in for a stream the program lacks. For a program without video, pid 0 and type 0
        // go to the demultiplexer, while m_VideoType keeps its former value because a type of 0
        // never replaces it.
        const CapStreamEntry none = {0, 0, 0, {0}};
        const CapStreamEntry& video = first.videoCount ? first.video : none;
        const CapStreamEntry& audio = first.audioCount ? first.audio[0] : none;
        m_VideoType = video.streamType ? video.streamType : m_VideoType;
        m_AudioType = audio.streamType ? audio.streamType : m_AudioType;
        SetDemuxChannel(int(first.programNumber), int(first.pcrPid), int(video.pid), int(video.streamType),
                        int(audio.pid), int(audio.streamType));
    }
    // From the start again for the program's formats. A running graph is not seeked: its
    // pass-through holds its lock while it waits for the renderer, and the pause of the seek
    // would wait for that lock for good.
    StopGraphNow();
    SetPlayPosition(0);
    RunGraphNow();
    // Nothing sets this event, so waiting on it is just a pause of 100 ms. Ten rounds give the
    // demultiplexer about one second to report both video and audio formats. Running out of rounds
    // is no error; the second pass follows anyway.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 10 && m_Demux && never; ++i) {
        int width = 0, height = 0, interlaced = 0, period = 0, type = 0, channels = 0, rate = 0;
        if (m_Demux->GetVideoInfo(&width, &height, &interlaced, &period) &&
            m_Demux->GetAudioInfo(&type, &channels, &rate))
            break;
        WaitForSingleObject(never, 100);
    }
    if (never)
        CloseHandle(never);
    // Second pass: the decoders and renderers of the program's streams, now that the
    // demultiplexer offers their formats.
    StopWithNotify();
    // BuildTsFileGraph fills only empty slots, so filters chosen for the first pass have to go
    // before those for the new types can be created. The graph must be stopped by then.
    RemoveFilters(CapGroupBranch | CapGroupRenderers | CapGroupVideo | CapGroupAudio);
    return BuildTsFileGraph(int(m_VideoType), int(m_AudioType), file) && ConnectTvGraph();
}

// ---- program streams -----------------------------------------------------------------------

int CTvModule::BuildPsFileGraph(const char* file) {
    if (!AddStreamSource(this, m_Graph, &m_StreamSource, file))
        return 0;
    // Both start at 0, which reads as no video and, further down, as AC-3 audio in the private
    // stream.
    DWORD audioKind = 0, hasVideo = 0;
    m_StreamSource->GetProgramStreamKinds(&audioKind, &hasVideo);
    // A zero here is the mark for a file without video: ConnectPsFileGraph skips the video chain
    // and BuildFileBranch skips the video renderer.
    m_PsVideoId = hasVideo ? kPsVideoId : 0;
    if (!m_Demux) {
        if (!AddDemux(this, m_Graph, &m_Demux))
            return 0;
        // Kinds 1 to 3 select stream 192 with type 4; every other value, 0 included, selects
        // stream 189 with type 129. The pair is kept in m_PsAudio because ConnectPsFileGraph has
        // to send it again.
        const bool mpegAudio = audioKind >= 1 && audioKind <= 3;
        m_PsAudio[0] = mpegAudio ? kPsMpegAudioId : kPsPrivateId;
        m_PsAudio[1] = mpegAudio ? kStreamMpegAudio : kStreamAc3;
        m_Demux->SetAudio(int(m_PsAudio[0]), int(m_PsAudio[1]));
    }
    if (m_PsVideoId) {
        const bool rendererChosen = ChoiceRecord(CapChoiceVideoRenderer)->selected != kCapNoFilterSelected;
        m_Demux->SetVideo(kPsVideoId, kStreamMpeg2);
        if (rendererChosen && !AddPassThrough(0))
            return 0;
        if (m_CaptionMode && !AddCaptionFilters())
            return 0;
        AddDecoder(1);
        if (rendererChosen)
            AddSubtitleFilter(file);
    }
    // Decoder 5 serves both audio choices here. Its result is not checked: without it the audio
    // link fails later and the file plays without sound.
    RemoveDecoder(5);
    AddDecoder(5);
    return 1;
}

// Stricter on video than ConnectTvGraph: a failed link anywhere in the video chain, the OSD and
// subtitle filter included, returns 0. A failed audio link is only reported.
int CTvModule::ConnectPsFileGraph() {
    CapFailNote note;
    if (!m_StreamSource || !m_Demux || !m_Graph->ConnectDirect(m_StreamSource, m_Demux, 0, 0, nullptr, &note)) {
        LogMessage(kMsgSourceLink, "  [ TsStreamSourcer ]  --->  [ MPEG2 Demuxer ]");
        return 0;
    }
    // The demultiplexer starts over with no streams when its input connects: the stream ids go
    // to it again.
    m_Demux->SetAudio(int(m_PsAudio[0]), int(m_PsAudio[1]));
    if (m_PsVideoId)
        m_Demux->SetVideo(int(m_PsVideoId), kStreamMpeg2);
    // A null filter counts as a failed link, so a decoder that could not be loaded is logged and
    // notified in the same way as one that refused the connection.
    auto link = [&](const CDsFilter* from, int output, const CDsFilter* to, DWORD code, const char* text) {
        if (from && to && m_Graph->ConnectDirect(from, to, output, 0, nullptr, &note))
            return true;
        LogMessage(code, text);
        PostNotify(CapNotifyResult, 0);
        return false;
    };
    if (m_PsVideoId) {
        const CDsFilter* last = m_Demux;
        if (m_TsPass[0]) {
            if (!link(last, DemuxVideo, m_TsPass[0], kMsgBranchLink,
                      "  [ Stream Demuxer ]  --->  [ VideoPassThrough ]"))
                return 0;
            last = m_TsPass[0];
        }
        if (m_Caption) {
            // The chain may still begin at the demultiplexer when there is no pass-through, so the
            // output is chosen by where it stands; the logged text names the pass-through in
            // either case.
            if (!link(last, last == m_Demux ? DemuxVideo : 0, m_Caption, kMsgBranchLink,
                      "  [ VideoPassThrough ]  --->  [ Orla Deft Caption ]"))
                return 0;
            if (m_Osd && !link(m_Caption, 1, m_Osd, kMsgBranchLink, "  [ Orla Deft Caption ]  --->  [ Orla Deft OSD ]"))
                return 0;
            last = m_Caption;
        }
        CDsFilter* decoder = DecoderWrapper(1);
        if (!link(last, last == m_Demux ? DemuxVideo : 0, decoder, kMsgDecoderLink,
                  "  [ VideoPassThrough ]  --->  [ Video Decoder ]"))
            return 0;
        SetVideoTail(decoder, 0, "Video Decoder");
        if (m_SubtitleFilter) {
            if (!link(decoder, 0, m_SubtitleFilter, kMsgDecoderLink, "  [ Video Decoder ]  --->  [ SAMI Decoder ]"))
                return 0;
            SetVideoTail(m_SubtitleFilter, 0, "SAMI Decoder");
        }
    }
    CDsFilter* audio = DecoderWrapper(5);
    if (link(m_Demux, DemuxAudio, audio, kMsgPsAudioLink, "  [ MPEG2 Demuxer ]  --->  [ Audio Decoder ]"))
        SetAudioTail(audio, 0, "AC3 Audio Decoder");
    return 1;
}

// ---- decoders loaded again --------------------------------------------------------------------

void CTvModule::ReloadDecoder(int id) {
    // The mode and the file kind decide how much is rebuilt. Decoders 1 to 3 are reloaded only for
    // digital TV, decoder 5 for digital TV and stream files goes through the branch links, and the
    // remaining accepted cases go through the S/PDIF path.
    const DWORD mode = m_Config.graphMode, kind = m_Config.fileKind;
    const bool digital = mode == CapGraphDigitalTv;
    const bool streamFile = mode == CapGraphPlayback && (kind == 2 || kind == 3);
    const bool card = mode == CapGraphCard || mode == CapGraphHostedCard;
    if (id >= 1 && id <= 3) {
        if (!digital)
            return;
        RemoveDecoder(id);
        // The decoder must be in place before ConnectTvGraph looks it up and makes it the video
        // tail; the renderer comes last.
        AddDecoder(id);
        ConnectTvGraph();
        Splice3DStreamManager();
        BuildVideoRenderer();
    } else if (id == 5 && (digital || streamFile)) {
        RemoveDecoder(5);
        AddDecoder(5);
        // Kind 3 is a program stream with its own connect routine; transport streams and digital
        // TV share the other one.
        if (mode == CapGraphPlayback && kind == 3)
            ConnectPsFileGraph();
        else
            ConnectTvGraph();
        BuildAudioRenderer();
    } else if (id == 5 || (id >= 6 && id <= 8 && card)) {
        // Decoder 5 gets here in playback only for kinds other than 2 and 3, such as AVI and MP4.
        if (id == 5 && mode == CapGraphPlayback)
            return;  // the other files keep their audio decoder
        // Left for this path are decoder 5 outside digital TV and playback, and decoders 6 to 8 in
        // the two card modes.
        RemoveDecoder(id);
        AddDecoder(id);
        RebuildSpdifAudioPath();
    }
}
