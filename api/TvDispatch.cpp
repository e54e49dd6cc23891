// The worker's dispatcher: one queued command per call, run through its row of the command table
// with its arguments read back as the posting operation packed them.
#include <string.h>

#include <tuple>
#include <type_traits>

#include "DeviceFilters.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvCommandArgs.h"
#include "TvModule.h"

namespace {

template <typename... A>
struct ArgTypes {};
template <typename C, typename R, typename... A>
ArgTypes<A...> ArgTypesOf(R (C::*)(A...));

// Reads the arguments in order (a braced list is evaluated left to right) and runs the handler.
template <typename... A, typename H>
void ReadAndRun(ArgTypes<A...>, tvargs::CArgReader& reader, CTvModule* module, H handler) {
    std::tuple<A...> args{reader.Take<A>()...};
    std::apply([&](A... a) { (module->*handler)(a...); }, args);
}

// Arguments are read as the row's operation packed them; the handler takes them as they are.
template <auto operation, auto handler>
void RunRow(CTvModule* module, tvargs::CArgReader& reader) {
    using Types = decltype(ArgTypesOf(operation));
    static_assert(std::is_same_v<Types, decltype(ArgTypesOf(handler))>,
                  "a command's handler takes the arguments its posting operation packs");
    ReadAndRun(Types(), reader, module, handler);
}

}  // namespace

int CTvModule::Dispatch() {
    // Copied out under the ring's lock: a post may write the freed slot while the handler runs.
    CapCommand record;
    DWORD length = 0;
    if (!GetRecord(&length, &record, sizeof(record)))
        return 0;
    if (length < sizeof(CapCommandHeader))
        return 1;
    const CapCommandHeader header = record.header;
    if (!RunCommand(header.command, record.args, length - sizeof(header)))
        return 1;  // dropped, never completed
    m_LastCompleted = header.sequence;
    SetEvent(m_DoneEvent);
    return 1;
}

bool CTvModule::RunCommand(DWORD command, const BYTE* args, DWORD argBytes) {
    struct Row {
        DWORD command;
        void (*run)(CTvModule*, tvargs::CArgReader&);
    };
#define TV_POSTED_ROW(name, number, operation, params, args, handler) \
    {CapCmd##name, &RunRow<&CTvModule::operation, &CTvModule::handler>},
#define TV_RECEIVED_ROW(name, number, handler) {CapCmd##name, &RunRow<&CTvModule::handler, &CTvModule::handler>},
    static const Row kRows[] = {TV_COMMANDS(TV_POSTED_ROW, TV_RECEIVED_ROW)};
#undef TV_RECEIVED_ROW
#undef TV_POSTED_ROW
    for (const Row& row : kRows) {
        if (row.command != command)
            continue;
        tvargs::CArgReader reader(args, argBytes);
        row.run(this, reader);
        return true;
    }
    return false;
}

// ---- handlers of the commands that have no operation of the interface behind them -----------------

void CTvModule::BuildDefaultGraph() { BuildGraph(0); }

void CTvModule::SetDeinterlace(int on) {
    SetDeinterlaceOutput(0, on);
    m_Config.deinterlace = DWORD(on);
}

void CTvModule::ReplyPosition(UINT reply, int ok, int pos, int dur) {
    if (ok && m_NotifyWindow)
        PostMessageA(m_NotifyWindow, reply, WPARAM(pos), LPARAM(dur));
}

void CTvModule::ReplyTimeshiftPosition(UINT reply) {
    int pos = 0, dur = 0;
    int ok = GetTimeshiftPosition(&pos, &dur);
    ReplyPosition(reply, ok, pos, dur);
}

void CTvModule::ReplyPlayPosition(UINT reply) {
    int pos = 0, dur = 0;
    int ok = GetPlayPosition(&pos, &dur);
    ReplyPosition(reply, ok, pos, dur);
}

void CTvModule::SetDecoderOption(int value, int) { m_DecoderOption = DWORD(value); }

void CTvModule::HandOverUiRequest(int subCode) {
    if (!m_NotifyWindow)
        return;
    m_WorkerState = TvWorkerPaused;
    InterlockedExchange(&m_RequestedState, TvWorkerPaused);
    PostNotify(CapNotifyUiRequest, LPARAM(subCode));
}

int CTvModule::ApplyPlayState(int state) {
    switch (state) {
    case CapGraphStopped: return PlayStop();
    case CapGraphPaused: return PlayPause();
    case CapGraphRunning: return PlayRun();
    default: return 1;
    }
}

void CTvModule::StorePlayRate(double rate) { SetPlayRate(rate); }

// The stored format's width and height from the filter that knows the picture's size; flags, rate
// and frame time stay. The stream manager also gives its measured rate, kept as the extra word.
// An answer that failed leaves the words as they were.
void CTvModule::RefreshVideoSize() {
    int width = 0, height = 0, rate = 0;
    if (m_VideoSM) {
        if (m_VideoSM->GetVideoInfo(&width, &height, &rate)) {
            m_VideoFormat[1] = DWORD(width);
            m_VideoFormat[2] = DWORD(height);
            m_VideoExtra = DWORD(rate);
        }
        return;
    }
    m_VideoExtra = 0;
    DWORD w = 0, h = 0, unused = 0;
    if (m_StreamSource && m_StreamSource->Query3(5, 1, &w, &h, &unused)) {
        m_VideoFormat[1] = w;
        m_VideoFormat[2] = h;
    }
}

// Refresh one piece of state and tell the application (codes of CapNotify).
void CTvModule::RequestNotify(int code) {
    switch (code) {
    case CapNotifyVideoFormat:
        RefreshVideoSize();
        PostNotify(CapNotifyVideoFormat, 0);
        break;
    case CapNotifyAudioFormat: {
        // The digital-audio source's first current value; nothing to report without one.
        int first = 0, second = 0;
        m_CurrentAudioValue = m_Spdif && m_Spdif->GetAudioFormat(&first, &second) ? DWORD(first) : 0;
        PostNotify(CapNotifyAudioFormat, 0);
        break;
    }
    case CapNotifySignalStatus: {
        int strength = 0, locked = 0;
        if (GetSignalStatus(&strength, &locked))
            PostNotify(CapNotifySignalStatus, LPARAM((DWORD(strength) << 16) | (DWORD(locked) & 0xFFFF)));
        break;
    }
    case CapNotifyProgress: {
        int state = -1;
        DWORD mode = m_Config.graphMode;
        if (m_Config.recordFlag && (mode == CapGraphCard || mode == CapGraphDigitalTv || mode == CapGraphScreen ||
                                    mode == CapGraphHostedCard)) {
            state = m_LastRunState;
        } else if (m_Graph) {
            GetGraphState(&state);
        }
        // Unknown (no graph to ask) and paused post nothing.
        if (state == CapGraphRunning)
            PostNotify(CapNotifyProgress, CapProgressRunDone);
        else if (state == CapGraphStopped)
            PostNotify(CapNotifyProgress, CapProgressStopDone);
        break;
    }
    default: break;
    }
}
