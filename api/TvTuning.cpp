// The instance's tuning state and the tuner's range and signal, through CTunerDevice.
#include <string.h>

#include "DeviceFilters.h"
#include "TvModule.h"
#include "Tuner.h"
#include "TvRecipes.h"

int CTvModule::SetCountryCode(int code) {
    m_CountryCode = code;
    return m_Tuner ? m_Tuner->PutCountryCode(code) : 0;
}

int CTvModule::GetCountryCode(int* code) {
    if (code)
        *code = m_CountryCode;
    return m_CountryCode;
}

int CTvModule::GetTunerChannelRange(int, int* low, int* high) {
    long a = 0, b = 0;
    if (!m_Tuner || !low || !high || !m_Tuner->ChannelMinMax(&a, &b))
        return 0;
    *low = int(a);
    *high = int(b);
    return 1;
}

int CTvModule::GetSignalStatus(int* strength, int* locked) {
    if (!m_Tuner)
        return 0;
    // While a channel is being locked the status reads as a strong, locked signal.
    if (m_Tuning) {
        if (strength)
            *strength = 2000;
        if (locked)
            *locked = 1;
        return 1;
    }
    return m_Tuner->GetStatus(strength, locked);
}

int CTvModule::GetValueRange(double* low, double* high) {
    if (low)
        *low = 0.0;
    if (high)
        *high = 36.0;
    return 1;
}

// ---- tuning ------------------------------------------------------------------------------------

int CTvModule::TuneRf(int band, int modulation, int rfChannel) {
    m_ProgramFilterSet = 0;
    m_DemuxChannel[0] = 0;
    m_CurrentProgram = 0;
    const DWORD mode = m_Config.graphMode;
    const bool newBand = band != -1 && band != m_Band;
    if (mode == CapGraphDigitalTv) {
        if (!m_Tuner)
            return 1;
        if (newBand && !m_Tuner->PutInputType(0, band))
            return 0;
        // Band -1 keeps the current band, and with it the current band's plan.
        const int plan = band != -1 ? band : m_Band;
        if (!m_Tuner->SetInput(modulation - 1) || !m_Tuner->SetFrequency(rfChannel, m_CountryCode, plan != 0))
            return 0;
        if (band != -1)
            m_Band = band;
        m_Modulation = DWORD(modulation);
        m_RfChannel = DWORD(rfChannel);
        return 1;
    }
    if (mode == CapGraphCard || mode == CapGraphHostedCard) {
        if (!m_Tuner || (newBand && !m_Tuner->PutInputType(0, band)))
            return 0;
        int exact = 0;
        if (!m_Tuner->PutChannel(rfChannel, &exact))
            return 0;
        if (band != -1)
            m_Band = band;
        m_RfChannel = DWORD(rfChannel);
        return 1;
    }
    return 0;
}

int CTvModule::TuneChannel(int band, int modulation, int rfChannel, int program, int pcrPid,
                           const CapStreamEntry* video, const CapStreamEntry* audio, int defer) {
    const int videoPid = video ? int(video->pid) : 0;
    const int videoType = videoPid ? int(video->streamType) : 2;
    const int audioPid = audio ? int(audio->pid) : 0;
    const int audioType = audio ? int(audio->streamType) : 0;
    if (defer) {
        const CapTuneRequest request = {0,
                                        band,
                                        DWORD(modulation),
                                        DWORD(rfChannel),
                                        DWORD(program),
                                        DWORD(pcrPid),
                                        DWORD(videoType),
                                        DWORD(videoPid),
                                        DWORD(audioType),
                                        DWORD(audioPid)};
        PushTuneRequest(&request);
        return 1;
    }
    ClearProgramFilter();
    const bool digital = m_Config.graphMode == CapGraphDigitalTv;
    if (digital) {
        StopWithNotify();
        if (DWORD(videoType) != m_VideoType || (audioPid && DWORD(audioType) != m_AudioType)) {
            m_VideoType = DWORD(videoType);
            if (audioPid)
                m_AudioType = DWORD(audioType);
            RemoveFilters(CapGroupDemux | CapGroupBranch | CapGroupRenderers | CapGroupVideo | CapGroupAudio);
            BuildTvGraph(int(m_VideoType), int(m_AudioType), 5);
            ConnectTvGraph();
            Splice3DStreamManager();
            BuildVideoRenderer();
            BuildAudioRenderer();
        }
    }
    const int tuned = TuneRf(band, modulation, rfChannel);
    ResetPsiState();
    if (digital) {
        SetDemuxChannel(program, pcrPid, videoPid, videoType, audioPid, audioType);
        RunWithNotify();
    }
    return tuned;
}

int CTvModule::LockDigitalChannel(int rfChannel) {
    for (int modulation = 1; modulation <= 3; ++modulation) {
        if (!m_Tuner || !m_Tuner->SetInput(modulation - 1) ||
            !m_Tuner->SetFrequency(rfChannel, m_CountryCode, m_Band != 0))
            continue;
        WaitMilliseconds(300);
        int strength = 0, locked = 0;
        m_Tuner->GetStatus(&strength, &locked);
        if (locked)
            return modulation;
    }
    return 0;
}

int CTvModule::AskLockedModulation(int modulation) {
    DWORD index = DWORD(modulation);
    if (m_Tuner)
        m_Tuner->TunerProperty(false, PROPSETID_TUNER_MODULATION, 0, &index, sizeof(index), &index, sizeof(index));
    return int(index);
}

void CTvModule::TuneRfChannel(int band, int rfChannel) {
    SetStateThreadState(TvStateThreadRemoteKeys);
    const DWORD mode = m_Config.graphMode;
    const bool bandGiven = band == 0 || band == 1;
    if (mode == CapGraphCard || mode == CapGraphHostedCard) {
        if (m_Tuner) {
            if (bandGiven)
                m_Tuner->PutInputType(0, band);
            int exact = 0;
            m_Tuner->PutChannel(rfChannel, &exact);
        }
        if (bandGiven)
            m_Band = band;
        Sleep(300);
        SetStateThreadState(TvStateThreadScan);
        return;
    }
    if (mode != CapGraphDigitalTv) {
        SetStateThreadState(TvStateThreadScan);
        return;
    }
    ClearProgramFilter();
    if (bandGiven) {
        if (m_Tuner)
            m_Tuner->PutInputType(0, band);
        m_Band = band;
    }
    InterlockedExchange(&m_Tuning, 1);
    StopWithNotify();
    int modulation = LockDigitalChannel(rfChannel);
    ResetPsiState();
    RunWithNotify();
    InterlockedExchange(&m_Tuning, 0);
    if (modulation) {
        modulation = AskLockedModulation(modulation);
        WaitForSingleObject(m_PsiTableEvent, 3000);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(CapScanResult));
        if (block && BuildScanResult(rfChannel, modulation, block)) {
            auto* result = static_cast<CapScanResult*>(GlobalLock(block));
            const auto* r = static_cast<const CapChannelInfo*>(GlobalLock(result->channel[0]));
            if (r) {
                const CapTuneRequest request = {-1,
                                                m_Band,
                                                r->modulation,
                                                r->rfChannel,
                                                r->programNumber,
                                                r->pcrPid,
                                                r->video.streamType,
                                                r->video.pid,
                                                r->audio[0].streamType,
                                                r->audio[0].pid};
                PushTuneRequest(&request);
                GlobalUnlock(result->channel[0]);
            }
            for (DWORD i = 0; i < result->count; ++i)
                GlobalFree(result->channel[i]);
            GlobalUnlock(block);
        }
        if (block)
            GlobalFree(block);
    }
    ResetPsiState();
    SetStateThreadState(TvStateThreadScan);
}

void CTvModule::ConsumeTuneRequest() {
    CapTuneRequest request;
    if (!PeekTuneRequest(&request))
        return;
    if (!m_StreamChangeInProgress) {
        while (m_TuneCount > 1)
            PopTuneRequest(&request);
        PeekTuneRequest(&request);
    }
    m_PsiWaitState = TvPsiIdle;
    // The graph stops only for the channel change and runs again after it: the run state stays,
    // so that a recording started after the tune finds the graph running.
    auto stopForTune = [this]() {
        if (RecordBranchKept() && m_RecordBranchState == CapGraphStopped)
            RunKeptBranchOnScratch(200);
        StopWithNotify();
    };
    const bool digital = m_Config.graphMode == CapGraphDigitalTv;
    if (digital && ((request.videoPid && request.videoType != m_VideoType) ||
                    (request.audioPid && request.audioType != m_AudioType))) {
        // The decoders are rebuilt for the new types first; a later pass applies the request.
        m_StreamChangeInProgress = 1;
        RefreshOsd();
        stopForTune();
        if (m_ScanRequested) {
            PopTuneRequest(&request);
            m_StreamChangeInProgress = 0;
        } else {
            ChangeStreamTypes(int(request.videoType), int(request.audioType));
        }
        return;
    }
    PopTuneRequest(&request);
    if (digital) {
        if (!m_StreamChangeInProgress) {
            Sleep(100);
            RefreshOsd();
            stopForTune();
        }
        ClearProgramFilter();
        if (m_StreamSource) {
            m_StreamSource->SetValue(2, 0);
            m_StreamSource->SetValue(2, 1);
        }
    }
    m_TuneInProgress = 1;
    const int tuned = TuneRf(request.band, int(request.modulation), int(request.rfChannel));
    if (digital) {
        ResetPsiState();
        SetDemuxChannel(int(request.programNumber), int(request.pcrPid), int(request.videoPid), int(request.videoType),
                        int(request.audioPid), int(request.audioType));
        memset(m_VideoFormat, 0, sizeof(m_VideoFormat));
        RunWithNotify();
        if (RecordBranchKept() && !m_Recording) {
            SetRecordBranchState(CapGraphPaused);
            SetRecordBranchState(CapGraphStopped);
        }
    }
    m_TuneInProgress = m_StreamChangeInProgress = 0;
    // The channel change is reported only when the tuner took it.
    if (tuned)
        PostNotify(CapNotifyChannelChanged, LPARAM(request.serial));
}

// The overlay drops what it shows of the channel being left.
void CTvModule::RefreshOsd() {
    if (IOsdControl* osd = FindOsdControl(m_Graph)) {
        osd->Refresh();
        osd->Release();
    }
}

void CTvModule::WaitMilliseconds(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms)
        Sleep(1);
}
