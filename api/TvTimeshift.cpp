// Timeshift of live digital TV: the stream source writes the incoming stream to its files and
// plays back from them; pause and resume hold the playback filters one by one while the graph,
// and so the source's writing, keeps running.
#include <limits.h>
#include <strmif.h>

#include <initializer_list>
#include <vector>

#include "DeviceFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

enum TimeshiftCommand {
    TimeshiftStart = 30,
    TimeshiftStop = 31,
    TimeshiftRunFrom = 32,
    TimeshiftPause = 33,
    TimeshiftSeek = 34,
    TimeshiftStartTime = 35,
    TimeshiftPosition = 36,
    TimeshiftSegment = 41,
};

// The stream source counts whole seconds.
DWORD SecondsOf(int ms) { return ms > 0 ? DWORD(ms / 1000) : 0; }

}  // namespace

std::vector<IBaseFilter*> CTvModule::TimeshiftFilters() {
    std::vector<IBaseFilter*> list;
    auto add = [&](IBaseFilter* f) {
        if (f)
            list.push_back(f);
    };
    IBaseFilter* f = nullptr;
    if (GetAudioRenderer(&f))
        add(f);
    if (GetVideoRenderer(&f))
        add(f);
    if (m_VideoSM)
        add(m_VideoSM->GetFilter());
    for (int id : {5, 6, 7, 8})
        add(GetDecoder(id));
    IBaseFilter* video = GetDecoder(1);
    add(video ? video : GetDecoder(2));
    add(m_TsPass[1] ? m_TsPass[1]->GetFilter() : nullptr);
    add(m_TsPass[0] ? m_TsPass[0]->GetFilter() : nullptr);
    if (m_Psi)
        add(m_Psi->GetFilter());
    add(m_Demux ? m_Demux->GetFilter() : nullptr);
    return list;
}

int CTvModule::StartTimeshift(const char* folder, int value, const char* extension) {
    if (!m_StreamSource)
        return 0;
    ULONG_PTR block[3] = {ULONG_PTR(folder), ULONG_PTR(value), ULONG_PTR(extension)};
    // A source that refused keeps its state: the application must not think it can pause.
    if (!m_StreamSource->Command(TimeshiftStart, block))
        return 0;
    SeekTimeshift(0);
    m_TimeshiftState = 2;
    return 1;
}

int CTvModule::GetTimeshiftState(int* state) {
    if (state)
        *state = m_TimeshiftState;
    return m_TimeshiftState;
}

int CTvModule::ResumeTimeshift() {
    if (!m_StreamSource)
        return 0;
    // Both blocks are the 64-bit start time itself.
    LONGLONG start_100ns = 0;
    if (!m_StreamSource->Command(TimeshiftStartTime, &start_100ns))
        return 0;
    for (IBaseFilter* f : TimeshiftFilters())
        f->Run(start_100ns);
    if (!m_StreamSource->Command(TimeshiftRunFrom, &start_100ns))
        return 0;
    m_TimeshiftState = 2;
    return 1;
}

int CTvModule::PauseTimeshift() {
    if (!m_StreamSource)
        return 0;
    for (IBaseFilter* f : TimeshiftFilters())
        f->Pause();
    if (!m_StreamSource->Command(TimeshiftPause, nullptr))
        return 0;
    m_TimeshiftState = 1;
    return 1;
}

int CTvModule::StopTimeshift() {
    if (!m_StreamSource)
        return 0;
    int state = CapGraphStopped;
    GetGraphState(&state);
    const bool ran = state != CapGraphStopped;
    if (ran) {
        StopWithStateThread();
        m_LastRunState = CapGraphStopped;
    }
    const int stopped = m_StreamSource->Command(TimeshiftStop, nullptr);
    ClearProgramFilter();
    if (ran && RunWithRetries())
        m_LastRunState = CapGraphRunning;
    if (!stopped)
        return 0;
    m_TimeshiftState = 0;
    return 1;
}

int CTvModule::SeekTimeshift(int ms) {
    if (!m_StreamSource)
        return 0;
    DWORD block[1] = {SecondsOf(ms)};
    return m_StreamSource->Command(TimeshiftSeek, block) ? 1 : 0;
}

int CTvModule::GetTimeshiftPosition(int* pos, int* dur) {
    if (!m_StreamSource || !pos || !dur)
        return 0;
    int s[2] = {0, 0};
    ULONG_PTR block[2] = {ULONG_PTR(&s[0]), ULONG_PTR(&s[1])};
    if (!m_StreamSource->Command(TimeshiftPosition, block))
        return 0;
    // Seconds from the filter, kept within the interface's milliseconds.
    auto ms = [](int seconds) {
        LONGLONG v = LONGLONG(seconds) * 1000;
        return int(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
    };
    *pos = ms(s[0]);
    *dur = ms(s[1]);
    return 1;
}

int CTvModule::GetTimeshiftSegment(int ms, char* name, int* offset) {
    if (!m_StreamSource || !name || !offset)
        return 0;
    ULONG_PTR block[3] = {SecondsOf(ms), ULONG_PTR(name), ULONG_PTR(offset)};
    return m_StreamSource->Command(TimeshiftSegment, block) ? 1 : 0;
}
