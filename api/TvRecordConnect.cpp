// The record branch wired by record format: the stream manager's record output through the
// chosen encoders into the multiplexer, the digital-audio path beside it, the writer behind it,
// and the one message-log entry a failed link leaves.
#include <string.h>

#include <strmif.h>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

// Output-1 option bits the branch sets (StreamOptionBits of the stream manager).
const int kOptFrameRate = 0x10, kOptBypassRgb32 = 0x40, kOptBypass80 = 0x80, kOptQueue = 0x100, kOptBlocked = 0x200;
// A rerun resets the stream manager to bypass first, then moves to one of the other two
// conversions when the accepted format or a refused encoder link calls for it.
const int kConversionBypass = 0, kConversionRgb24 = 3, kConversionNv12 = 6;

// Compared with the class id of the chosen video encoder. A match decides whether a source that
// reports accept format 1 is converted to NV12 for that encoder.
const GUID kDeftH264 = {0x256D99A5, 0xEE7A, 0x4F7F, {0xA7, 0xC0, 0xC7, 0x8A, 0xAD, 0xB2, 0xC6, 0x09}};
const GUID kDeftH265 = {0xF72C3600, 0x5480, 0x483B, {0xB1, 0x30, 0xDF, 0x9B, 0xCF, 0x21, 0x0A, 0x82}};
// Program-stream multiplexers that take the frame-rate option and the settings below.
const GUID kPsMuxerA = {0x4DF35815, 0x79C5, 0x44C8, {0x87, 0x53, 0x84, 0x7D, 0x5C, 0x9C, 0x3C, 0xF5}};
const GUID kPsMuxerB = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
// The encoding program-stream multiplexer, which takes 720 x 480 only.
const GUID kPsEncodingMuxer = {0x5083B9E8, 0x713F, 0x40AA, {0xB5, 0xF3, 0x2A, 0xD3, 0x5D, 0x3D, 0x74, 0x98}};

// Base choice id of each record family. The base is the multiplexer's choice, base + 1 the video
// encoder's and base + 2 the audio encoder's, so family 2 reads 300, 301 and 302. The index is
// what RecordFamily returns, so the order here must match it.
const int kFamilyIds[CTvModule::kRecordFamilies] = {100, 200, 300, 400, 410};

// Read, change, write back, so bits outside both masks survive. Clearing comes before setting, so
// a bit in both masks ends up set: flags 0x250 with clear 0xD0 and set 0x100 become 0x200, then
// 0x300. A null source or a failed read changes nothing. As a template it serves the stream
// manager and the digital-audio source alike.
template <class W>
void SetOptionBits(W* source, int output, int clear, int set) {
    int flags = 0;
    if (!source || !source->GetStreamOption(output, &flags))
        return;
    source->SetStreamOption(output, (flags & ~clear) | set);
}

}  // namespace

// Null stands for no valid selection, either because there is no choice or because the index is
// outside the five entries. The callers test for it before they read a name or a class id.
const CapFilterEntry* CTvModule::GetSelectedEntry(const CapFilterChoice* choice) {
    return choice && choice->selected < 5 ? &choice->entry[choice->selected] : nullptr;
}

// One entry per failed link: the text with the entries' names when they have them, else the
// roles' text.
int CTvModule::LogLinkFailure(DWORD code, const char* roles, const char* rolesArg, const char* named, const char* a,
                              const char* b) {
    char text[400];
    // The named text needs its first name. A text with a single placeholder ignores b.
    if (named && a)
        wsprintfA(text, named, a, b);
    else
        wsprintfA(text, roles, rolesArg);
    // The result is 0 whatever was logged, so a failing link can log and leave its method in one
    // return statement.
    LogMessage(code, text);
    return 0;
}

// Links the video, then the audio, then the writer, and stops at the first link that fails. Links
// made before the failure stay in the graph; the next run breaks those at the multiplexer before
// it starts again.
int CTvModule::ConnectRecordBranch() {
    const int format = int(m_Config.analogRecordFormat);
    const int family = RecordFamily(format);
    if (family < 0 || !m_Graph)
        return 0;
    int audioType = 0;
    {
        // Only the first status value matters here. A negative one counts as 0, so -1 means not
        // compressed while 2 means compressed; without a digital-audio source the type stays 0.
        int v[4] = {};
        if (m_Spdif && m_Spdif->GetAudioStatus(&v[0], &v[1], &v[2], &v[3]))
            audioType = v[0] < 0 ? 0 : v[0];
    }
    const bool compressed = audioType != 0;
    const CDsFilter* muxer = m_Record[family][0];
    // The encoder may be null, in which case the video goes straight into the multiplexer. The
    // multiplexer itself is required.
    const CDsFilter* encoder = m_Record[family][1];
    if (!muxer)
        return 0;
    // A pin that is already connected refuses a new link, so the multiplexer's old links have to
    // go before the branch is wired again.
    m_Graph->DisconnectFilter(muxer);

    // Indexed by role: 0 the multiplexer, 1 the video encoder, 2 the audio encoder. Family 3 gives
    // the ids 400, 401 and 402.
    const CapFilterChoice* choices[3] = {ChoiceRecord(kFamilyIds[family]), ChoiceRecord(kFamilyIds[family] + 1),
                                         ChoiceRecord(kFamilyIds[family] + 2)};
    // An empty name is returned as null, which makes LogLinkFailure fall back to the roles' text.
    auto nameOf = [&](int role) -> const char* {
        const CapFilterEntry* e = GetSelectedEntry(choices[role]);
        return e && e->name[0] ? e->name : nullptr;
    };
    // Without a valid selection this is false for every class id, so the special cases below do
    // not apply.
    auto clsidIs = [&](int role, const GUID& clsid) {
        const CapFilterEntry* e = GetSelectedEntry(choices[role]);
        return e && IsEqualGUID(e->clsid, clsid);
    };
    CapFailNote note;
    auto fail = [this](DWORD code, const char* roles, const char* rolesArg, const char* named, const char* a,
                       const char* b) { return LogLinkFailure(code, roles, rolesArg, named, a, b); };

    // ---- video ----
    if (m_VideoSM) {
        // Formats 5 and 6 also lift the blocked bit, which makes the mask 0x2D0. For the others it
        // is 0xD0 and a blocked output stays blocked.
        int clear = kOptFrameRate | kOptBypassRgb32 | kOptBypass80 | (format == 5 || format == 6 ? kOptBlocked : 0);
        // The frame-rate bit is in the clear mask as well. Since SetOptionBits sets after it
        // clears, these two multiplexers end up with the bit on and any other choice with it off.
        const bool muxerSettings = format == 2 && (clsidIs(0, kPsMuxerA) || clsidIs(0, kPsMuxerB));
        SetOptionBits(m_VideoSM, 1, clear, kOptQueue | (muxerSettings ? kOptFrameRate : 0));
        // An earlier run may have left NV12 or RGB24 on this output, so each run starts from
        // bypass.
        m_VideoSM->SetConversion(1, kConversionBypass);
        int accept = 0;
        const bool yuy2 = m_VideoSM->GetAcceptFormat(&accept) && accept == 1;
        // Formats 5 and 6 want NV12 whatever the encoder, format 0 with either of the two encoders
        // above, format 3 with the first of them alone. A format 3 branch with the second encoder
        // therefore stays on bypass.
        const bool nv12 = (format == 0 && (clsidIs(1, kDeftH264) || clsidIs(1, kDeftH265))) ||
                          (format == 3 && encoder && clsidIs(1, kDeftH264)) || format == 5 || format == 6;
        if (yuy2 && nv12)
            m_VideoSM->SetConversion(1, kConversionNv12);
        if (!encoder) {
            if (format == 2 && clsidIs(0, kPsEncodingMuxer)) {
                // The encoding multiplexer compresses the video itself, to these settings.
                const struct {
                    int slot;
                    DWORD value;
                } kSettings[] = {{3, 2}, {5, 5000000}, {8, 4}, {12, 6}};
                for (const auto& setting : kSettings)
                    SetEncoderSetting(muxer, setting.slot, setting.value);
                SetEncoderValues(muxer, 63, 32, 32, 16);
                SetEncoderSetting(muxer, 19, 1);
                SetEncoderSetting(muxer, 23, 1);
                int w = 0, h = 0;
                m_VideoSM->GetVideoInfo(&w, &h, nullptr);
                // Both numbers start at 0, so a size that could not be read is refused like a
                // wrong one. 720 x 576 fails on its height.
                if (w != 720 || h != 480)
                    return fail(
                        0x802000, " [ StreamManager(V) ]  --->  [ Muxer ]", nullptr,
                        "  [ StreamManager(V) ]  --->  [ %s ]\r\n    Mp2 muxer can not support this video resolution",
                        nameOf(0), nullptr);
            }
            const int ok = format == 0 ? m_Graph->Connect(m_VideoSM, muxer, 1, 0, &note)
                                       : m_Graph->ConnectDirect(m_VideoSM, muxer, 1, 0, nullptr, &note);
            if (!ok)
                return fail(0x802000, " [ StreamManager(V) ]  --->  [ Muxer ]", nullptr,
                            "  [ StreamManager(V) ]  --->  [ %s ]", nameOf(0), nullptr);
        } else {
            // These three describe the current end of the chain: the filter, its output pin and
            // its name for the log. The stream manager records from pin 1, while an inserted
            // converter delivers from pin 0, so they have to change together.
            const CDsFilter* chain = m_VideoSM;
            int chainPin = 1;
            const char* chainName = "StreamManager(V)";
            // The converter pair, when present, goes in front of the encoder.
            auto insert = [&](const CDsFilter* next, const char* roles, const char* nextName) {
                // The chain moves on only after a successful link. LogLinkFailure returns 0, so
                // the comparison turns a failure into false and the caller leaves with 0.
                if (!m_Graph->ConnectDirect(chain, next, chainPin, 0, nullptr, &note))
                    return fail(0x402100, roles, chainName, nullptr, nullptr, nullptr) != 0;
                chain = next;
                chainPin = 0;
                chainName = nextName;
                return true;
            };
            // Format 2 links the stream manager to the encoder without converters, which is why
            // its failure text below can name the stream manager outright.
            if (format != 2) {
                if (m_ColorConverter &&
                    !insert(m_ColorConverter, " [ %s ]  --->  [ Color Converter ]", "Color Converter"))
                    return 0;
                if (m_Nv12Converter) {
                    // Set before output 0 meets the encoder, because the media type is agreed when
                    // that link is made.
                    m_Nv12Converter->SetConversion(0, kConversionNv12);
                    if (!insert(m_Nv12Converter, " [ %s ]  --->  [ Nv12 Converter ]", "Nv12 Converter"))
                        return 0;
                }
            }
            int ok = m_Graph->ConnectDirect(chain, encoder, chainPin, 0, nullptr, &note);
            if (!ok && (format == 0 || format == 2)) {
                // Formats 0 and 2 get a second try with another conversion, RGB24 and NV12
                // respectively. The remaining formats have a single attempt.
                m_VideoSM->SetConversion(1, format == 0 ? kConversionRgb24 : kConversionNv12);
                ok = m_Graph->ConnectDirect(chain, encoder, chainPin, 0, nullptr, &note);
            }
            if (!ok) {
                if (format == 2)
                    return fail(0x402100, " [ StreamManager(V) ]  --->  [ Encoder(V) ]", nullptr,
                                "  [ StreamManager(V) ]  --->  [ %s ]", nameOf(1), nullptr);
                return fail(0x402100, " [ %s ]  --->  [ Encoder(V) ]", chainName, "  [ %s ]  --->  [ %s ]", chainName,
                            nameOf(1));
            }
            // Video enters the multiplexer at input 0; ConnectRecordAudio uses input 1. The
            // two-name text is passed only when both names exist, otherwise null selects the
            // roles' text.
            if (!m_Graph->ConnectDirect(encoder, muxer, 0, 0, nullptr, &note))
                return fail(0x802000,
                            format == 3 ? " [ V Encoder ]  --->  [ Muxer ]" : " [ Encoder(V) ]  --->  [ Muxer ]",
                            nullptr, nameOf(1) && nameOf(0) ? "  [ %s ]  --->  [ %s ]" : nullptr, nameOf(1), nameOf(0));
        }
    }

    // The program-stream multiplexers that take the frame-rate option also take the mux rate,
    // the preload and the end code; their answers change nothing.
    if (m_VideoSM && format == 2 && (clsidIs(0, kPsMuxerA) || clsidIs(0, kPsMuxerB))) {
        SetPsMuxerValue(muxer, 9, 40000000);
        SetPsMuxerValue(muxer, 10, 768000);
        SetPsMuxerValue(muxer, 15, 1);
    }

    // ---- audio ----
    if (!((format == 0 || format == 2 || format == 3) && m_AudioAbsent) &&
        !ConnectRecordAudio(format, family, compressed))
        return 0;

    // ---- writer ----
    if (format != 6 && m_Writer && !m_Graph->ConnectDirect(muxer, m_Writer, 0, 0, nullptr, &note)) {
        // Format 6 does not come here: its multiplexer is left without a link to the writer, and
        // the branch still succeeds.
        fail(0x40002000, " [ Muxer ]  --->  [ Orla Deft Writer ]", nullptr, "  [ %s ]  --->  [ Orla Deft Writer ]",
             nameOf(0), nullptr);
        // A multiplexer that reaches no writer records nothing, whatever the container.
        return 0;
    }

    // These are settings of the AVI multiplexer. One that lacks either interface is left as it is,
    // and the branch still reports success.
    if (format == 0 && m_Spdif) {
        IConfigInterleaving* interleaving = nullptr;
        if (muxer->Query(&interleaving)) {
            interleaving->put_Mode(INTERLEAVE_NONE);
            // In units of 100 ns, 5000000 is half a second. The same value serves as the
            // interleaving and as the preroll.
            REFERENCE_TIME half_100ns = 5000000;
            interleaving->put_Interleaving(&half_100ns, &half_100ns);
            interleaving->Release();
        }
        IConfigAviMux* avi = nullptr;
        if (muxer->Query(&avi)) {
            // Leaves out the additional AVI 1.0 index that older readers use.
            avi->SetOutputCompatibilityIndex(FALSE);
            // Stream 1 is the audio, because it enters at multiplexer input 1. As master it sets
            // the timing the video is fitted to; without audio the video, stream 0, takes that
            // part.
            avi->SetMasterStream(m_AudioAbsent ? 0 : 1);
            avi->Release();
        }
    }
    return 1;
}

// Picks the audio source and carries it to multiplexer input 1. Without the audio stream manager
// the digital-audio source is used, and having neither counts as success. With it, compressed
// sound may bypass it for some formats; the rest goes through the optional time filter and the
// optional encoder. ConnectRecordBranch skips the call for formats 0, 2 and 3 when audio is
// absent, but not for 5 and 6.
int CTvModule::ConnectRecordAudio(int format, int family, bool compressed) {
    const CDsFilter* muxer = m_Record[family][0];
    const CDsFilter* encoder = m_Record[family][2];
    const CapFilterChoice* muxerChoice = ChoiceRecord(kFamilyIds[family]);
    const CapFilterEntry* muxerEntry = GetSelectedEntry(muxerChoice);
    const char* muxerName = muxerEntry && muxerEntry->name[0] ? muxerEntry->name : nullptr;
    const CapFilterEntry* encoderEntry = GetSelectedEntry(ChoiceRecord(kFamilyIds[family] + 2));
    const char* encoderName = encoderEntry && encoderEntry->name[0] ? encoderEntry->name : nullptr;
    CapFailNote note;
    auto log = [this](DWORD code, const char* roles, const char* rolesArg, const char* named, const char* a,
                      const char* b) { return LogLinkFailure(code, roles, rolesArg, named, a, b); };
    // No encoder: the audio would go into the multiplexer as it comes.
    auto refused = [&](const char* chainName, bool fromSource) {
        // Depends on the multiplexer at entry 0. With format 2 it refuses compressed sound and
        // lets the rest through; with formats 5 and 6 it refuses any sound that has no encoder.
        const bool refuse = (format == 2 && muxerChoice && muxerChoice->selected == 0 && compressed) ||
                            ((format == 5 || format == 6) && muxerChoice && muxerChoice->selected == 0);
        if (!refuse)
            return false;
        const char* kind = format == 2 ? "Mp2" : format == 5 ? "Mp4" : "MKV";
        char named[200];
        // The doubled percent signs survive this first formatting as plain %s, so only the
        // container's name is filled in here. LogLinkFailure puts the two filter names in later.
        wsprintfA(named, "  [ %%s ]  --->  [ %%s ]\r\n    %s muxer can not support this Digital Audio format", kind);
        if (fromSource)
            log(0x802000, " [ SpdifAudio ]  --->  [ Muxer ]", nullptr, muxerName ? named : nullptr, "SpdifAudio",
                muxerName);
        else
            log(0x802000, " [ %s ]  --->  [ Muxer ]", chainName, muxerName ? named : nullptr, chainName, muxerName);
        return true;
    };

    if (!m_AudioSM) {
        if (!m_Spdif)
            return 1;
        SetOptionBits(m_Spdif, 1, 0, kOptQueue);
        if (encoder) {
            // A link left from an earlier run would make the new one fail. The answer is ignored,
            // since there may be nothing to break.
            m_Graph->Disconnect(m_Spdif, encoder, 1, 0, &note);
            if (!m_Graph->ConnectDirect(m_Spdif, encoder, 1, 0, nullptr, &note))
                return log(0x402200, " [ SpdifAudio ]  --->  [ Encoder(A) ]", nullptr, "  [ SpdifAudio ]  --->  [ %s ]",
                           encoderName, nullptr);
            if (!m_Graph->ConnectDirect(encoder, muxer, 0, 1, nullptr, &note))
                return log(0x802000, " [ Encoder(A) ]  --->  [ Muxer ]", nullptr,
                           encoderName && muxerName ? "  [ %s ]  --->  [ %s ]" : nullptr, encoderName, muxerName);
            return 1;
        }
        // Asked before linking, so the log names the unsupported format instead of a plain link
        // failure.
        if (refused("SpdifAudio", true))
            return 0;
        if (!m_Graph->ConnectDirect(m_Spdif, muxer, 1, 1, nullptr, &note))
            return log(0x802000, " [ SpdifAudio ]  --->  [ Muxer ]", nullptr, "  [ SpdifAudio ]  --->  [ %s ]",
                       muxerName, nullptr);
        return 1;
    }

    // The link is the last condition, so it is tried only when the others hold. If it fails
    // nothing is logged, and the audio takes the stream manager's path below.
    if ((format == 0 || format == 3 || format == 6) && compressed && m_Spdif &&
        m_Graph->ConnectDirect(m_Spdif, muxer, 1, 1, nullptr, &note)) {
        SetOptionBits(m_Spdif, 1, 0, kOptQueue);
        // The compressed sound now reaches the multiplexer as it comes, so the chosen audio
        // encoder has no place in this branch.
        RemoveChosenAudioEncoder(family);
        return 1;
    }
    SetOptionBits(m_AudioSM, 1, 0, kOptQueue);
    const CDsFilter* chain = m_AudioSM;
    int chainPin = 1;
    const char* chainName = "StreamManager2nd(A)";
    // The time filter joins the chain for compressed sound only. Once linked, it becomes the
    // source for the encoder or the multiplexer, from its pin 0.
    if (compressed && m_RecordTime) {
        if (!m_Graph->ConnectDirect(chain, m_RecordTime, chainPin, 0, nullptr, &note))
            return log(0x402200, " [ StreamManager2nd(A) ]  --->  [ %s ]", "RecTime Filter", nullptr, nullptr, nullptr);
        chain = m_RecordTime;
        chainPin = 0;
        chainName = "RecTime Filter";
    }
    if (encoder) {
        // The link is broken from the current end of the chain, which is the time filter if one
        // was just inserted.
        m_Graph->Disconnect(chain, encoder, chainPin, 0, &note);
        if (!m_Graph->ConnectDirect(chain, encoder, chainPin, 0, nullptr, &note))
            return log(0x402200, format == 3 ? " [ %s) ]  --->  [ Encoder(A) ]" : " [ %s ]  --->  [ Encoder(A) ]",
                       chainName,
                       encoderName ? (format == 3 ? "  [ %s) ]  --->  [ %s ]" : "  [ %s ]  --->  [ %s ]") : nullptr,
                       chainName, encoderName);
        if (!m_Graph->ConnectDirect(encoder, muxer, 0, 1, nullptr, &note))
            return log(0x802000, " [ Encoder(A) ]  --->  [ Muxer ]", nullptr,
                       encoderName && muxerName ? "  [ %s ]  --->  [ %s ]" : nullptr, encoderName, muxerName);
        return 1;
    }
    if (refused(chainName, false))
        return 0;
    if (!m_Graph->ConnectDirect(chain, muxer, chainPin, 1, nullptr, &note))
        return log(0x802000, " [ %s ]  --->  [ Muxer ]", chainName, muxerName ? "  [ %s ]  --->  [ %s ]" : nullptr,
                   chainName, muxerName);
    return 1;
}
