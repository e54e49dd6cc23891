// The file branches of graph mode 4 by sub-kind (1 AVI, 2 transport stream, 3 program stream,
// 4 MP4), and the AVI and MP4 blocks: the asynchronous reader in front of a LAV splitter.
#include <string.h>

#include <uuids.h>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "TvModule.h"
#include "TrackEntries.h"
#include "TvRecipes.h"

namespace {

const DWORD kMsgReaderMissing = 0x20001400;
const DWORD kMsgReaderConnect = 0x1002000;

enum FileKind : DWORD { FileAvi = 1, FileTs = 2, FilePs = 3, FileMp4 = 4 };

// The first output offering video and the first offering audio; -1 for none.
void FindPinsByType(const CDsFilter* splitter, int* video, int* audio) {
    *video = *audio = -1;
    // Pins are tried in index order and each holder is deleted before the next round. Outputs
    // offering audio, video, audio give video 1 and audio 0. A pin that offers both types counts
    // as video while no video pin has been found, and an output that cannot be fetched is passed
    // over without shifting the indices.
    CapFailNote note;
    int outputs = 0;
    splitter->CountPins(0, &outputs, &note);
    for (int i = 0; i < outputs; ++i) {
        CPinHolder* pin = nullptr;
        if (!splitter->GetPin(0, i, &pin, &note))
            continue;
        if (*video < 0 && PinOffersMajorType(pin->GetPin(), MEDIATYPE_Video))
            *video = i;
        else if (*audio < 0 && PinOffersMajorType(pin->GetPin(), MEDIATYPE_Audio))
            *audio = i;
        DeletePinHolder(pin);
    }
}

}  // namespace

int CTvModule::BuildFileBranch(const char* file) {
    CapTrackInfo& t = m_StreamTable.tracks;
    t.videoCount = t.audioCount = t.subtitleCount = 0;
    // This must follow the zeroing above, which would wipe a subtitle count set earlier.
    if (HasSamiFile(file))
        InsertSamiTrack();
    const DWORD kind = m_Config.fileKind;
    int built = 0;
    switch (kind) {
    // The && keeps the connect step from running on a half-built set of filters. The
    // transport-stream case has no second step because PlayTsFileTwoPass builds and connects by
    // itself. A kind outside 1 to 4 leaves built at 0 and ends in the return below.
    case FileAvi: built = BuildAviFileSource(file) && ConnectAviFileSource(); break;
    case FileTs: built = PlayTsFileTwoPass(file); break;
    case FilePs: built = BuildPsFileGraph(file) && ConnectPsFileGraph(); break;
    case FileMp4: built = BuildMp4FileSource(file) && ConnectMp4FileSource(); break;
    default: break;
    }
    if (!built)
        return 0;
    Splice3DStreamManager();
    // A program stream without video has nothing to show.
    if (kind != FilePs || m_PsVideoId != 0)
        BuildVideoRenderer();
    // The audio renderer alone decides the return value; the outcome of the video renderer is not
    // looked at.
    const int result = BuildAudioRenderer();
    SurveyTracks();
    SetPlayPosition(0);
    return result;
}

// ---- AVI and MP4 behind the asynchronous reader ---------------------------------------------

namespace {

// A filled slot is kept as it is, so the file is loaded only when the reader is created here; with
// an existing reader the argument has no effect.
int AddReaderAndSplitter(CTvModule* m, CNamedFilter** reader, CNamedFilter** splitter, const char* file) {
    if (!*reader) {
        if (!CNamedFilter::CreateLegacy(reader, "File Source (Async.)")) {
            m->LogMessage(kMsgReaderMissing, " [ ASyncReader ]");
            return 0;
        }
        if (!m->AddNamed(*reader, "ASyncReader") || !(*reader)->LoadFile(file))
            return 0;
    }
    if (!*splitter) {
        if (!CNamedFilter::CreateLegacy(splitter, "LAV Splitter")) {
            m->LogMessage(kMsgReaderMissing, " [ LAV Splitter ]");
            return 0;
        }
        if (!m->AddNamed(*splitter, "LAV Splitter"))
            return 0;
    }
    return 1;
}

}  // namespace

int CTvModule::BuildAviFileSource(const char* file) {
    return AddReaderAndSplitter(this, &m_FileSource, &m_LavSplitter, file);
}

// Both kinds share the reader slot, but the same LAV splitter sits in a slot of its own for each,
// and the connect steps look only at theirs.
int CTvModule::BuildMp4FileSource(const char* file) {
    return AddReaderAndSplitter(this, &m_FileSource, &m_Mp4Splitter, file);
}

int CTvModule::ConnectAviFileSource() {
    CapFailNote note;
    if (!m_FileSource || !m_LavSplitter || !m_Graph->ConnectDirect(m_FileSource, m_LavSplitter, 0, 0, nullptr, &note)) {
        LogMessage(kMsgReaderConnect, "  [ ASyncReader ]  --->  [ AVI Splitter ]");
        return 0;
    }
    // The splitter has to be linked to the reader first, since it offers outputs only for the
    // streams it has found in the file. A file lacking video or audio still returns 1.
    int video = -1, audio = -1;
    FindPinsByType(m_LavSplitter, &video, &audio);
    if (video >= 0)
        RenderVideoPin(m_LavSplitter, video);
    if (audio >= 0 && ChoiceRecord(CapChoiceAudioRenderer)->selected != kCapNoFilterSelected)
        RenderAudioPin(m_LavSplitter, audio);
    return 1;
}

int CTvModule::ConnectMp4FileSource() {
    CapFailNote note;
    if (!m_FileSource || !m_Mp4Splitter || !m_Graph->ConnectDirect(m_FileSource, m_Mp4Splitter, 0, 0, nullptr, &note)) {
        LogMessage(kMsgReaderConnect, "  [ ASyncReader ]  --->  [ MP4 Splitter ]");
        return 0;
    }
    CapTrackInfo& t = m_StreamTable.tracks;
    // The subtitle count is left out on purpose of keeping the SAMI track that BuildFileBranch
    // entered before this call.
    t.videoCount = t.audioCount = 0;
    int video = -1, audio = -1;
    FindPinsByType(m_Mp4Splitter, &video, &audio);
    const bool rendererChosen = ChoiceRecord(CapChoiceVideoRenderer)->selected != kCapNoFilterSelected;
    if (video >= 0) {
        bool taken = false;
        static const struct {
            int id;
            const char* name;
        } kVideo[] = {{2, "H264 Video Decoder"}, {3, "H265 Video Decoder"}};
        // The first decoder that accepts the pin wins. For an H.265 file, decoder 2 is added,
        // refuses the link and is removed, then decoder 3 is tried; without the removal the
        // refused one would stay in the graph.
        for (const auto& row : kVideo) {
            if (taken)
                break;
            CDsFilter* decoder = AddDecoder(row.id, true) ? DecoderWrapper(row.id) : nullptr;
            if (!decoder)
                continue;
            if (!m_Graph->ConnectDirect(m_Mp4Splitter, decoder, video, 0, nullptr, &note)) {
                RemoveDecoder(row.id);
                continue;
            }
            taken = true;
            SetVideoTail(decoder, 0, row.name);
            // The decoder is already the video tail here, so a subtitle filter that cannot be
            // added or linked costs only the subtitles.
            if (rendererChosen && AddSubtitleFilter(m_Config.filePath)) {
                if (m_Graph->Connect(decoder, m_SubtitleFilter, 0, 0, &note))
                    SetVideoTail(m_SubtitleFilter, 0, "SAMI Decoder");
                else
                    TakeOut(m_Graph, &m_SubtitleFilter);
            }
        }
        // With neither decoder linked, the splitter pin itself is handed on for rendering.
        if (!taken)
            RenderVideoPin(m_Mp4Splitter, video);
    }
    if (audio >= 0 && ChoiceRecord(CapChoiceAudioRenderer)->selected != kCapNoFilterSelected) {
        CDsFilter* decoder = AddDecoder(7, true) ? DecoderWrapper(7) : nullptr;
        if (decoder && m_Graph->ConnectDirect(m_Mp4Splitter, decoder, audio, 0, nullptr, &note)) {
            SetAudioTail(decoder, 0, "AAC Audio Decoder");
        } else {
            // Reached both when decoder 7 could not be added and when it refused the link; the
            // splitter pin is then rendered without it.
            RemoveDecoder(7);
            RenderAudioPin(m_Mp4Splitter, audio);
        }
    }
    return 1;
}
