// The digital-TV slots of the interface that point the stream source and the demultiplexer at a
// program, and the input selection.
#include <string.h>

#include "DeviceFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

// Room of the program filter's PID list; the stream source takes fewer (kMaxProgramPids).
const int kProgramFilterRoom = 300;

bool HasPid(const CapStreamEntry* entries, DWORD count, DWORD pid) {
    for (DWORD i = 0; i < count; ++i)
        if (entries[i].pid == pid)
            return true;
    return false;
}

DWORD Clamp(DWORD count, DWORD room) { return count < room ? count : room; }

}  // namespace

int CTvModule::SetProgramFilter(int program) {
    if (!m_StreamSource || m_ProgramFilterSet)
        return 0;
    m_ProgramFilterSet = 1;
    const DWORD count = Clamp(m_ChannelTable.count, kCapChannelTableSize);
    if (!count)
        return m_StreamSource->SetProgramFilter(DWORD(program), 0, nullptr);
    const CapChannelInfo* wanted = nullptr;
    for (DWORD i = 0; i < count && !wanted; ++i)
        if (m_ChannelTable.channel[i].programNumber == DWORD(program))
            wanted = &m_ChannelTable.channel[i];
    const DWORD wantedAudio = wanted ? Clamp(wanted->audioCount, 8) : 0;

    // The PIDs of the other programs, in table order; the stream source takes the first
    // kMaxProgramPids of them, and the other programs' remaining PIDs pass.
    DWORD pids[kProgramFilterRoom];
    int n = 0;
    auto append = [&](DWORD pid) {
        if (n < CStreamSourceCtl::kMaxProgramPids)
            pids[n++] = pid;
    };
    for (DWORD i = 0; i < count; ++i) {
        const CapChannelInfo& r = m_ChannelTable.channel[i];
        if (r.programNumber == DWORD(program))
            continue;
        if (r.videoCount && !(wanted && wanted->videoCount && wanted->video.pid == r.video.pid))
            append(r.video.pid);
        for (DWORD a = 0; a < Clamp(r.audioCount, 8); ++a)
            if (!(wanted && HasPid(wanted->audio, wantedAudio, r.audio[a].pid)))
                append(r.audio[a].pid);
        for (DWORD o = 0; o < Clamp(r.otherCount, 16); ++o)
            append(r.other[o].pid);
    }
    return m_StreamSource->SetProgramFilter(DWORD(program), n, pids);
}

int CTvModule::ClearProgramFilter() {
    m_ProgramFilterSet = 0;
    return m_StreamSource ? m_StreamSource->SetProgramFilter(0, 0, nullptr) : 0;
}

int CTvModule::SetStreamSourceText(const char* text) {
    const size_t length = text ? strnlen(text, sizeof(m_FinalName) - 1) : 0;
    memcpy(m_FinalName, text ? text : "", length);
    m_FinalName[length] = 0;
    if (m_StreamSource) {
        ULONG_PTR block[1] = {ULONG_PTR(m_FinalName)};
        m_StreamSource->Command(22, block);
    }
    return 1;
}

int CTvModule::SetStreamSourceProgram(int pcrPid, int videoPid, int audioPid) {
    return m_StreamSource ? m_StreamSource->SetPids(DWORD(pcrPid), DWORD(videoPid), DWORD(audioPid)) : 0;
}

int CTvModule::SetStreamSourceValue(int value) {
    return m_StreamSource ? m_StreamSource->SetValue(9, DWORD(value)) : 0;
}

int CTvModule::IsOtherStreamType(int videoType, int audioType) {
    return DWORD(videoType) != m_VideoType || DWORD(audioType) != m_AudioType ? 1 : 0;
}

int CTvModule::SetDemuxChannel(int program, int pcrPid, int videoPid, int videoType, int audioPid, int audioType) {
    DWORD* channel = m_DemuxChannel;  // program, PCR, video type, video PID, audio type, audio PID
    // -1 leaves a PID as it is, for the stream source too: it is sent the PID it already has.
    if (videoPid != -1)
        SetStreamSourceProgram(pcrPid != -1 ? pcrPid : int(channel[1]), videoPid,
                               audioPid != -1 ? audioPid : int(channel[5]));
    channel[0] = DWORD(program);
    m_CurrentProgram = DWORD(program);
    if (!m_Demux)
        return 0;
    if (m_Config.graphMode == CapGraphPlayback && m_Config.fileKind == 2 && program && videoPid != -1)
        SetProgramFilter(program);
    if (audioPid != -1) {
        m_Demux->SetAudio(audioPid, audioType);
        channel[5] = DWORD(audioPid);
        if (audioPid)
            channel[4] = DWORD(audioType);
    }
    if (videoPid != -1) {
        m_Demux->SetVideo(videoPid, videoType);
        channel[3] = DWORD(videoPid);
        if (videoPid)
            channel[2] = DWORD(videoType);
    }
    if (pcrPid != -1) {
        m_Demux->SetPcrPid(pcrPid);
        channel[1] = DWORD(pcrPid);
    }
    return 1;
}

int CTvModule::SetInputSelection(int videoInput, int audioInput) {
    m_Config.drv.videoInput = DWORD(videoInput);
    m_Config.drv.audioInput = DWORD(audioInput);
    if (m_Config.graphMode != CapGraphCard && m_Config.graphMode != CapGraphHostedCard)
        return 1;
    int state = CapGraphStopped;
    const bool running = GetGraphState(&state) && state == CapGraphRunning;
    if (running)
        StopWithStateThread();
    RemoveFilters(CapGroupStreams | CapGroupDemux | CapGroupBranch | CapGroupRenderers | CapGroupVideo);
    const int result = BuildGraph(0);
    if (running) {
        RunWithRetries();
        if (RecordBranchKept()) {
            SetRecordBranchState(CapGraphPaused);
            SetRecordBranchState(CapGraphStopped);
        }
    }
    return result;
}
