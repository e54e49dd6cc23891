// The digital-TV graph: tuner, receiver, transport-stream source, demultiplexer, PSI filter and
// the decoders of the current stream types, and its rebuild when a channel brings other types.
#include <string.h>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "SuiteFilters.h"
#include "Tuner.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

const DWORD kMsgDeviceLoad = 0x101000;
const DWORD kMsgOwnFilterLoad = 0x8001800;
const DWORD kMsgDemuxLoad = 0x1001800;
const DWORD kMsgNoH264 = 0x240100;
const DWORD kMsgOwnLink = 0x8002000;

}  // namespace

int CTvModule::BuildTvGraph(int videoType, int audioType, int parts) {
    if (parts & 1) {
        if (!m_Tuner) {
            if (!CTunerDevice::FindByName("", &m_Tuner) || !AddNamed(m_Tuner, "TV Tuner")) {
                DropWrapper(m_Graph, &m_Tuner);
                LogMessage(kMsgDeviceLoad, " [ TV Tuner ]");
                return 0;
            }
        }
        if (!m_Tuner->PutMode(AMTUNER_MODE_DTV) || !m_Tuner->PutCountryCode(m_CountryCode))
            return 0;
        if (!m_Receiver) {
            CapFailNote note;
            if (!CBdaReceiver::FindByName(&m_Receiver, "", &note) || !AddNamed(m_Receiver, "BDA Stream Capture")) {
                DropWrapper(m_Graph, &m_Receiver);
                LogMessage(kMsgDeviceLoad, " [ BDA Stream Capture ]");
                return 0;
            }
        }
        if (!m_StreamSource) {
            if (!CStreamSourceCtl::Create(&m_StreamSource) || !AddNamed(m_StreamSource, "TS Stream Manager")) {
                DropWrapper(m_Graph, &m_StreamSource);
                LogMessage(kMsgOwnFilterLoad, " [ TsStreamSourcer ]");
                return 0;
            }
        }
    }
    if (!(parts & 4))
        return 1;
    if (!m_Demux) {
        if (!CDemuxCtl::Create(&m_Demux) || !AddNamed(m_Demux, "Deft Demuxer")) {
            DropWrapper(m_Graph, &m_Demux);
            LogMessage(kMsgDemuxLoad, " [ Deft Demuxer ]");
            return 0;
        }
    }
    if (m_Config.graphMode == CapGraphPlayback)
        m_Demux->SetTableMode(0);
    m_Demux->SetAudio(0, audioType);
    m_Demux->SetVideo(0, videoType);
    if (m_CaptionMode && !AddCaptionFilters())
        return 0;
    if (!m_Psi) {
        if (!CPsiCtl::Create(&m_Psi) || !AddNamed(m_Psi, "PSI Filter")) {
            DropWrapper(m_Graph, &m_Psi);
            LogMessage(kMsgOwnFilterLoad, " [ PSI Filter ]");
            return 0;
        }
    }
    m_Psi->SetTableEvent(m_PsiTableEvent);
    m_Psi->SetVctEvent(m_PsiChannelEvent);
    if (videoType == 27) {
        if (!AddDecoder(2, true)) {
            if (ChoiceRecord(2)->selected == 7)
                LogMessage(kMsgNoH264, " H264/AVC1 decoder is not defined ");
            PostNotify(CapNotifyResult, 0);
        }
    } else {
        AddDecoder(1);
    }
    if (ChoiceRecord(CapChoiceVideoRenderer)->selected != 7 && (!AddPassThrough(0) || !AddPassThrough(1)))
        return 0;
    RemoveDecoder(5);
    AddDecoder(5);
    return 1;
}

int CTvModule::ConnectReceiver() {
    CapFailNote note;
    if (m_Receiver && m_StreamSource && !m_Graph->IsPinConnected(m_Receiver, PINDIR_OUTPUT, 0) &&
        !m_Graph->Connect(m_Receiver, m_StreamSource, 0, 0, &note)) {
        LogMessage(kMsgOwnLink, "  [ StreamCapture ]  --->  [ TsStreamSourcer ]");
        return 0;
    }
    return 1;
}

int CTvModule::BuildDigitalTvGraph() {
    m_Band = -1;
    if (!BuildTvGraph(int(m_VideoType), int(m_AudioType), 5) || !ConnectReceiver() || !ConnectTvGraph())
        return 0;
    Splice3DStreamManager();
    if (m_Config.recordFlag)
        PrepareKeptRecordBranch();
    const int video = BuildVideoRenderer();
    const int audio = BuildAudioRenderer();
    return video && audio ? 1 : 0;
}

void CTvModule::ChangeStreamTypes(int videoType, int audioType) {
    m_VideoType = DWORD(videoType);
    m_AudioType = DWORD(audioType);
    const DWORD mode = m_Config.graphMode;
    if (mode == CapGraphPlayback) {
        RemoveFilters(CapGroupSources | CapGroupStreams | CapGroupDemux | CapGroupBranch | CapGroupRenderers |
                      CapGroupVideo | CapGroupAudio);
        BuildTsFileGraph(videoType, audioType, m_Config.filePath);
    } else {
        RemoveFilters(CapGroupRecord | CapGroupDemux | CapGroupBranch | CapGroupRenderers | CapGroupVideo |
                      CapGroupAudio);
        BuildTvGraph(videoType, audioType, 4);
    }
    ConnectTvGraph();
    Splice3DStreamManager();
    if (RecordBranchKept())
        PrepareKeptRecordBranch();
    BuildVideoRenderer();
    BuildAudioRenderer();
    const bool streams =
        mode == CapGraphDigitalTv || (mode == CapGraphPlayback && (m_Config.fileKind == 2 || m_Config.fileKind == 3));
    if (!streams) {
        PostNotify(CapNotifyResult, 0);
        return;
    }
    // The stream source is told where the current video type lives.
    SetStreamSourceValue(int(UINT_PTR(&m_VideoType)));
    if (m_CaptionMode == 1 || m_CaptionMode == 2) {
        // The overlay is attached again on the application's thread (user-interface step 6). Its
        // synchronous call runs while the worker waits here, so the worker reads as paused and
        // lets the handlers run; with no window to ask, nobody would answer, and afterwards the
        // worker's state is what it was.
        if (m_NotifyWindow) {
            const LONG previous = InterlockedExchange(&m_RequestedState, TvWorkerPaused);
            PostNotify(CapNotifyUiRequest, CapUiRunUiRequest);
            LeaveCriticalSection(&m_HandlerLock);
            WaitForSingleObject(m_UiStepEvent, 5000);
            EnterCriticalSection(&m_HandlerLock);
            InterlockedCompareExchange(&m_RequestedState, previous, TvWorkerPaused);
        }
    } else if (m_TuneInProgress) {
        SetStateThreadState(TvStateThreadScan);
    }
    PostNotify(CapNotifyResult, 0);
}
