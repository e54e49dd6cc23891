// The input-format monitor of card capture: the digital-audio source's format event, the poll of
// the driver's input format, the audio-presence debouncer and the rebuilds a settled change asks
// for, keeping a running recording alive.
#include <string.h>

#include <initializer_list>

#include <mmsystem.h>

#include "DriverAccess.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

// Passes of the monitor (about 200 ms each).
const DWORD kSettlePasses = 5;
// Countdown from spotting a change to acting on it. With 2, the next pass lowers it to 1 and the
// one after reaches 0 and rebuilds.
const DWORD kVideoActionPasses = 2;
const DWORD kAudioRateActionPasses = 4;
const DWORD kZeroRatePolls = 6;
// Audio counts as gone after this long without it, and as back after this long with it.
const DWORD kAudioAbsentAfter_ms = 5000;
// Different limits for the two directions keep a flickering signal from flipping the state back
// and forth.
const DWORD kAudioPresentAfter_ms = 3000;
// Drivers that give the frame rate already in hundredths mark the low half of the rate word.
const DWORD kRateWordMarker = 0x1234;
const DWORD kMinFrameRate_x100 = 2000;
// Within these the driver's format counts as the one seen before.
const DWORD kFrameTimeSlack_100ns = 10;
const DWORD kFrameRateSlack_x100 = 1;

// Fields means the driver reports the height of a single field, half that of the frame.
enum ScanKind { Progressive, Fields };
// Sizes an older driver may report, and how each must be scanned to be believed.
const struct {
    LONG width, height;
    ScanKind scan;
} kPlausibleSizes[] = {
    {640, 480, Progressive},  {720, 480, Progressive},  {720, 576, Progressive},
    {1024, 768, Progressive}, {1280, 720, Progressive}, {1920, 1080, Progressive},
    {1920, 540, Fields},      {720, 240, Fields},       {720, 288, Fields},
};

// The digital-audio source's kind as the audio type of the library.
DWORD AudioTypeOfKind(int kind) {
    // Kinds other than 1 and 11 above zero all become 32768, the type for which TakeAudioFormat
    // asks for no rebuild.
    if (kind <= 0)
        return 0;
    if (kind == 1)
        return 1;
    if (kind == 11)
        return 2;
    return 32768;
}

// The operands are unsigned, so the smaller is taken from the larger; a plain difference would
// wrap to a huge value.
DWORD Distance(DWORD a, DWORD b) { return a > b ? a - b : b - a; }

}  // namespace

// Puts the monitor back in its settling phase. Five passes count down, the sixth moves to phase 2,
// and the seventh is the first that can poll.
void CTvModule::RestartMonitor() {
    m_MonitorPhase = 1;
    m_SettleCount = kSettlePasses;
    m_MonitorActions = 0;
    ForgetAudioPresence();
}

// Starts again from "audio present" with a fresh stamp, so silence must last the full absent limit
// before it counts.
void CTvModule::ForgetAudioPresence() {
    m_AudioAbsent = 0;
    m_AudioPresenceChanged = 0;
    m_AudioPresenceStamp_ms = timeGetTime();
}

// Index 0 follows the source, 1 and 2 force a rate whatever is reported, and any other index keeps
// the rate last stored.
int CTvModule::InputAudioRate(int reported) const {
    switch (m_Config.drv.audioFormatIndex) {
    case 0: return reported;
    case 1: return 48000;
    case 2: return 44100;
    default: return int(m_AudioRate);
    }
}

// The flag is compared before and after because TakeAudioFormat clears it only once it has read a
// status. If the read fails, the flag stays raised and the kept branch is left alone.
void CTvModule::OnAudioFormatEvent() {
    const int presenceChanged = m_AudioPresenceChanged;
    TakeAudioFormat();
    if (presenceChanged && !m_AudioPresenceChanged)
        FollowAudioPresence();
}

// Audio gone or back is no format change, but the kept branch was built for the presence it had:
// it is built again, without its audio part or with it, at once or when the recording stops. An
// audio format change pending rebuilds it anyway.
void CTvModule::FollowAudioPresence() {
    // Only a running card graph with a kept branch and no recording in progress is rebuilt here,
    // and only if the branch's audio state differs from the current one.
    if (m_Config.graphMode != CapGraphCard || !m_Config.recordFlag || m_LastRunState != CapGraphRunning ||
        m_Recording || (m_MonitorPending & MonitorAudioFormatChanged) || m_KeptBranchAudioAbsent == m_AudioAbsent)
        return;
    RebuildKeptBranch();
}

// Reads the source's status as kind, rate and channels in v[0] to v[2]. v[3] is not interpreted,
// but it takes part in the comparison, so a change in it alone counts as a new format.
void CTvModule::TakeAudioFormat() {
    int v[4] = {};
    if (!m_Spdif || !m_Spdif->GetAudioStatus(&v[0], &v[1], &v[2], &v[3]))
        return;
    // The presence change the monitor signalled has been taken.
    m_AudioPresenceChanged = 0;
    if (v[0] < 0)
        v[0] = 0;
    // Kind 3 marks a change under way. The flag makes the next usable status count even if it
    // equals the old format, in which case only a restart is requested.
    if (v[0] == 3) {
        m_AudioFormatChanging = 1;
        return;
    }
    // Without a rate or channels there is no format to adopt. The stored one stays, so a signal
    // returning with the same values is no change.
    if (!v[1] || !v[2])
        return;
    // The configured rate replaces the reported one before the comparison. With 48000 forced, a
    // source going from 44100 to 32000 gives 48000 both times and triggers nothing.
    v[1] = InputAudioRate(v[1]);
    if (memcmp(v, m_InputAudio, sizeof(v)) != 0) {
        memcpy(m_InputAudio, v, sizeof(v));
        m_AudioFormatChanging = 0;
        const DWORD type = AudioTypeOfKind(v[0]);
        SetAudioKind(type, DWORD(v[2]));
        // The kind is already set, but channels and rate keep their last values and the path is
        // not rebuilt.
        if (type == 32768)
            return;
        m_InputAudioChannels = DWORD(v[2]);
        m_AudioRate = DWORD(v[1]);
        // In the hosted mode the new values are only recorded; muting and the pending rebuild are
        // for the other mode.
        if (m_Config.graphMode == CapGraphHostedCard)
            return;
        // Silence the digital input until the rebuilt path plays the new format; the user's
        // volume setting stays as it was.
        if (m_Config.drv.audioInput != 0 && m_Config.drv.audioInput != 1) {
            DWORD volume = m_Config.volume;
            SetVolume(0);
            m_Config.volume = volume;
        }
        m_MonitorPending |= MonitorAudioFormatChanged;
        m_MonitorActions = 2;
    } else if (m_AudioFormatChanging) {
        m_MonitorPending |= MonitorRestartOnly;
        m_MonitorActions = 2;
        m_AudioFormatChanging = 0;
    }
}

// Returns the debounced absent state. The stamp moves forward whenever the raw reading agrees with
// that state, so only an unbroken disagreement reaches the limit: a 4-second dropout is ignored,
// one of 5 seconds flips it.
int CTvModule::DebounceAudioPresence(int present) {
    DWORD now = timeGetTime();
    if ((present != 0) == (m_AudioAbsent == 0)) {
        m_AudioPresenceStamp_ms = now;
        return m_AudioAbsent;
    }
    DWORD limit = m_AudioAbsent ? kAudioPresentAfter_ms : kAudioAbsentAfter_ms;
    // Unsigned subtraction keeps the elapsed time right when timeGetTime wraps past zero.
    if (now - m_AudioPresenceStamp_ms >= limit) {
        m_AudioAbsent = !m_AudioAbsent;
        m_AudioPresenceChanged = 1;
        m_AudioPresenceStamp_ms = now;
    }
    return m_AudioAbsent;
}

void CTvModule::RunInputMonitor() { MonitorInputFormat(); }

int CTvModule::MonitorInputFormat() {
    const DWORD mode = m_Config.graphMode;
    if ((mode != CapGraphCard && mode != CapGraphHostedCard) || !m_Access)
        return 1;
    CapDrvParam& drv = m_Config.drv;
    const bool videoInput = drv.videoInput >= 3 && drv.videoInput <= 5;
    const bool audioInput = drv.audioInput >= 2 && drv.audioInput <= 4;
    const bool fixedVideo = drv.videoFormatIndex != 0;
    // With a fixed video format only the audio can change, so an audio input of 2 to 4 is
    // required; otherwise a monitored input of either sort will do.
    if (fixedVideo ? !audioInput : !(videoInput || audioInput))
        return 1;
    if (m_MonitorPhase == 1) {
        if (m_SettleCount)
            --m_SettleCount;
        else
            m_MonitorPhase = 2;
        return 1;
    }
    if (m_MonitorPhase != 2)
        return 1;
    // While the countdown runs nothing is polled, so the change can settle before the graph is
    // touched.
    if (m_MonitorActions) {
        if (--m_MonitorActions == 0)
            ActOnInputChange();
        return 1;
    }
    if (m_MonitorPending)
        return 1;
    // The driver's format is not polled during a recording; audio presence below still is.
    if (!m_Recording)
        PollInputFormat();
    // Debouncing pauses while an earlier presence change waits to be taken, so the event is raised
    // once per change. A failed status read reuses the last m_AudioPresent.
    if (!m_MonitorPending && (m_Recording || m_Config.recordFlag) && !m_AudioPresenceChanged) {
        int v[4] = {};
        if (m_Spdif && m_Spdif->GetAudioStatus(&v[0], &v[1], &v[2], &v[3]))
            m_AudioPresent = v[1] != 0 && v[2] != 0;
        DebounceAudioPresence(m_AudioPresent);
        if (m_AudioPresenceChanged)
            SetEvent(m_AudioFormatEvent);
    }
    return 1;
}

void CTvModule::PollInputFormat() {
    CapDrvParam& drv = m_Config.drv;
    DWORD locked = 0, rateWord = 0, frameTime = 0, interlace = 0;
    RECT size = {};
    if (!m_Access->GetInputVideoInfo(&locked, &rateWord, &frameTime, &interlace, &size) || !locked)
        return;
    CapVideoFormat seen = {interlace ? 1u : 0u, rateWord >> 16, DWORD(size.right), DWORD(size.bottom), frameTime};
    // Without the marker the high half is a whole rate: 60 becomes 5994, 30 becomes 2997, 25
    // becomes 2500. The frame time is zeroed, which makes the later comparison use the rate.
    if ((rateWord & 0xFFFF) != kRateWordMarker) {
        DWORD whole = rateWord >> 16;
        seen.frameRate_x100 = whole == 30 ? 2997 : whole == 60 ? 5994 : whole * 100;
        seen.frameTime_100ns = 0;
        for (const auto& p : kPlausibleSizes) {
            if (p.width != size.right || p.height != size.bottom)
                continue;
            // A listed size with the wrong scan is dropped as a false reading. 1920x540 with
            // interlace set goes on as 1920x1080; sizes not in the table pass unchanged.
            if ((p.scan == Fields) != (interlace != 0))
                return;
            if (p.scan == Fields)
                seen.height *= 2;
            break;
        }
    }
    if (seen.frameRate_x100 < kMinFrameRate_x100)
        return;

    DWORD rate = m_AudioRate;
    // The driver is asked only when the rate is automatic and audio is not external. Otherwise
    // rate equals m_AudioRate, and no rate change can be seen below.
    if (drv.audioFormatIndex == 0 && !m_Config.extAudio && !m_Access->GetAudioSampleRate(&rate))
        rate = m_AudioRate;
    if (!rate) {
        // Five zero readings end the poll early; the sixth resets the count and goes on with the
        // stored rate, so video changes are still noticed.
        if (++m_ZeroRateCount < kZeroRatePolls)
            return;
        m_ZeroRateCount = 0;
        rate = m_AudioRate;
        if (!rate)
            return;
    }

    // The settings record keeps what was last seen per input, for the application to read back.
    CapVideoFormat* entry = drv.videoInput < DWORD(kCapVideoInputCount) ? &drv.inputFormat[drv.videoInput] : nullptr;
    const bool audioSlot = drv.audioInput < DWORD(kCapAudioInputCount);
    const bool rateChanged = rate != m_AudioRate;
    auto storeRate = [&]() {
        m_AudioRate = rate;
        if (audioSlot)
            drv.sampleRate[drv.audioInput] = rate;
    };
    if (drv.videoFormatIndex == 0 && entry) {
        const bool sameShape =
            entry->width == seen.width && entry->height == seen.height && (entry->flags != 0) == (seen.flags != 0);
        if (drv.audioFormatIndex == 0) {
            bool same =
                sameShape &&
                (seen.frameTime_100ns ? Distance(entry->frameTime_100ns, seen.frameTime_100ns) <= kFrameTimeSlack_100ns
                                      : Distance(entry->frameRate_x100, seen.frameRate_x100) <= kFrameRateSlack_x100);
            if (!same) {
                *entry = seen;
                m_MonitorPending |= MonitorVideoChanged;
                m_MonitorActions = kVideoActionPasses;
            }
            // Tested after the video, so when both change, both bits are set and the longer wait
            // of 4 passes applies.
            if (rateChanged) {
                storeRate();
                m_MonitorPending |= MonitorAudioRateChanged;
                m_MonitorActions = kAudioRateActionPasses;
            }
        } else if (!sameShape || entry->frameRate_x100 != seen.frameRate_x100) {
            // With a fixed audio format the frame time is not compared, and the entry keeps its
            // former one.
            DWORD keptTime = entry->frameTime_100ns;
            *entry = seen;
            entry->frameTime_100ns = keptTime;
            m_MonitorPending |= MonitorVideoChanged;
            m_MonitorActions = kAudioRateActionPasses;
        }
    } else if (drv.videoFormatIndex != 0 && drv.audioFormatIndex == 0 && rateChanged) {
        // The video format is fixed here, yet the rate change is filed under the video bit and so
        // takes that rebuild route.
        storeRate();
        m_MonitorPending |= MonitorVideoChanged;
        m_MonitorActions = kAudioRateActionPasses;
    }
}

// Carries out the pending bits: stop the graph if it ran, rebuild the audio path, then the capture
// part, then run again. A restart-only request needs just the stop and run.
void CTvModule::ActOnInputChange() {
    const bool kept = m_Config.recordFlag != 0;
    const bool ran = m_LastRunState == CapGraphRunning;
    if (ran) {
        if (m_Config.graphMode == CapGraphCard && kept && !m_Recording)
            RunKeptBranchOnScratch(100);
        StopWithStateThread();
        m_LastRunState = CapGraphStopped;
    }
    if (m_MonitorPending & MonitorAudioFormatChanged) {
        if (kept)
            RemoveRecordBranch();
        int v[4] = {};
        if (m_Spdif && m_Spdif->GetAudioStatus(&v[0], &v[1], &v[2], &v[3]))
            SetAudioKind(AudioTypeOfKind(v[0]), DWORD(v[2]));
        RebuildSpdifAudioPath();
        m_MonitorPending &= ~DWORD(MonitorAudioFormatChanged);
        // The rebuilt path gets a new settling time before the monitor polls again.
        m_MonitorPhase = 1;
        m_SettleCount = kSettlePasses;
        PostNotify(CapNotifyResult, 0);
    }
    if (m_MonitorPending & (MonitorVideoChanged | MonitorAudioRateChanged)) {
        RemoveRecordBranch();
        RebuildForInputChange(0xF00 | (m_MonitorPending & (MonitorVideoChanged | MonitorAudioRateChanged)));
        m_MonitorPending &= ~DWORD(MonitorVideoChanged | MonitorAudioRateChanged);
    }
    if (ran) {
        // The state was set to stopped above, and returns to running only if the graph really
        // starts.
        if (RunWithRetries())
            m_LastRunState = CapGraphRunning;
        if (kept && !m_Recording) {
            SetRecordBranchState(CapGraphPaused);
            SetRecordBranchState(CapGraphStopped);
        }
    }
    m_MonitorPending &= ~DWORD(MonitorRestartOnly);
}

void CTvModule::RebuildForInputChange(DWORD groups) {
    // The capture part is taken down by groups and built again around the format the driver now
    // reports.
    RemoveFilters(groups);
    BuildGraph(int(m_Config.recordFlag));
}

// Replaces everything behind the digital source: decoder if needed, stream manager, time filter,
// then the recording side and the renderer. A failed step ends the rebuild there, and the result
// is 1 either way.
int CTvModule::RebuildSpdifAudioPath() {
    char text[300];
    CreateAudioRenderer();
    DropWrapper(m_Graph, &m_TimeFilter);
    DropWrapper(m_Graph, &m_AudioSM);
    for (int id : {5, 6, 7})
        RemoveDecoder(id);

    CapFailNote note;
    if (!CStreamConverterCtl::Create(&m_AudioSM, &note)) {
        LogMessage(0x4001900, " [ StreamManager2nd(A) ]");
        return 1;
    }
    if (!AddNamed(m_AudioSM, "Stream Manager2nd(A)"))
        return 1;
    m_AudioSM->SetAcceptMode(0x100);
    if (!CRecTimeCtl::Create(&m_TimeFilter, &note)) {
        LogMessage(0x8001800, " [ Time Filter ]");
        return 1;
    }
    if (!AddNamed(m_TimeFilter, "Time Filter"))
        return 1;

    const CDsFilter* chain = m_Spdif;
    const char* chainName = "SpdifAudio";
    // Connects the chain's current end to next and, on success, makes next the new end. Calls must
    // therefore follow the signal order.
    auto link = [&](const CDsFilter* next, const char* role, const char* nextName) {
        if (!chain || !m_Graph || !m_Graph->ConnectDirect(chain, next, 0, 0, nullptr, &note)) {
            wsprintfA(text, "  [ %s ]  --->  [ %s ]", chainName, role);
            LogMessage(0x202200, text);
            return false;
        }
        chain = next;
        chainName = nextName;
        return true;
    };
    // Kind 1 uses decoder 5 in slot 3, kind 2 decoder 6 in slot 4. For other kinds, or an empty
    // slot, the source links straight to the stream manager.
    if (m_AudioKind == 1 || m_AudioKind == 2) {
        const int id = m_AudioKind == 1 ? 5 : 6;
        AddDecoder(id);
        // The AC3 and DTS kinds have one slot each.
        if (const CDsFilter* decoder = m_Decoders[id == 5 ? 3 : 4][0])
            if (!link(decoder, id == 5 ? "AC3 Audio Decoder" : "DTS Audio Decoder",
                      id == 5 ? "AC3 Decoder" : "DTS Decoder"))
                return 1;
    }
    if (!link(m_AudioSM, "StreamManager2nd(A)", "StreamManager2nd(A)") ||
        !link(m_TimeFilter, "Time Filter", "Time Filter"))
        return 1;

    if (m_Recording) {
        if (m_Config.recordFlag) {
            RemoveRecordBranch();
            PrepareKeptRecordBranch();
        } else {
            // Without a kept branch only the audio encoder is exchanged, and none is added while
            // audio is absent. A negative family means there is no encoder to swap.
            const int family = RecordFamily(int(m_Config.analogRecordFormat));
            if (family >= 0) {
                RemoveChosenAudioEncoder(family);
                if (!m_AudioAbsent)
                    AddChosenAudioEncoder(family);
            }
            if (!ConnectRecordBranch())
                PostNotify(CapNotifyProgress, CapProgressRecordEnded);
        }
        // The recording goes on in its next part, since the branch feeding it has just been
        // rebuilt.
        SetRecordOutputs(1);
        MoveToNextRecordPart();
    } else if (m_Config.recordFlag) {
        RemoveRecordBranch();
        PrepareKeptRecordBranch();
    }
    BuildAudioRenderer();
    return 1;
}
