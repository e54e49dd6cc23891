// The graph of an instance: built by mode, taken down by filter groups, and the stream source's
// file.
#include <string.h>

#include <initializer_list>

#include "DeviceFilters.h"
#include "DriverAccess.h"
#include "FilterLookup.h"
#include "PinFormats.h"
#include "GraphManager.h"
#include "GraphSurvey.h"
#include "Renderers.h"
#include "SuiteFilters.h"
#include "Tuner.h"
#include "TvModule.h"
#include "TvRecipes.h"

// ---- removal by filter groups ----------------------------------------------------------------

void CTvModule::RemoveFilters(DWORD mask) {
    // The survey holds the filters it saw; none of them may outlive its removal here.
    if (m_Survey)
        m_Survey->Reset();
    struct Row {
        DWORD group;
        DWORD qualifiers;  // 0: whatever the qualifiers; else any of these
        void (*remove)(CTvModule*);
    };
    static const Row kRows[] = {
        {CapGroupSources, 0,
         [](CTvModule* m) {
             TakeOut(m->m_Graph, &m->m_Splitter);
             TakeOut(m->m_Graph, &m->m_FileSource);
             TakeOut(m->m_Graph, &m->m_Mp4Splitter);
             TakeOut(m->m_Graph, &m->m_Capture);
             TakeOut(m->m_Graph, &m->m_Crossbar);
             TakeOut(m->m_Graph, &m->m_Tuner);
             TakeOut(m->m_Graph, &m->m_Receiver);
             TakeOut(m->m_Graph, &m->m_ExtAudio);
             if (m->m_ScreenCap)
                 m->m_ScreenCap->CloseScreenWindow();  // its region windows go before the filter
             TakeOut(m->m_Graph, &m->m_ScreenCap);
             TakeOut(m->m_Graph, &m->m_ScreenAudio);
             delete m->m_Access;  // not a graph filter
             m->m_Access = nullptr;
         }},
        {CapGroupRecord, 0,
         [](CTvModule* m) {
             m->RemoveRecordBranch();
             m->RemoveRecordMuxers();
         }},
        {CapGroupCaptions, 0, [](CTvModule* m) { m->RemoveLine21Chain(); }},
        {CapGroupStreams, 0,
         [](CTvModule* m) {
             if (m->m_StreamSource)
                 m->m_StreamSource->GetFilter()->Stop();
             TakeOut(m->m_Graph, &m->m_StreamSource);
         }},
        {CapGroupStreams, CapGroupAudio,
         [](CTvModule* m) {
             if (m->m_Spdif) {
                 TakeOut(m->m_Graph, &m->m_Spdif);
                 m->SetAudioKind(CapAudioPcm, 2);
             }
         }},
        {CapGroupStreams, CapGroupVideo, [](CTvModule* m) { TakeOut(m->m_Graph, &m->m_VideoSM); }},
        {CapGroupDemux, 0,
         [](CTvModule* m) {
             TakeOut(m->m_Graph, &m->m_Demux);
             TakeOut(m->m_Graph, &m->m_LavSplitter);
             TakeOut(m->m_Graph, &m->m_Mp4Splitter);
         }},
        {CapGroupBranch, CapGroupAudio,
         [](CTvModule* m) {
             TakeOut(m->m_Graph, &m->m_AudioSpeed);
             TakeOut(m->m_Graph, &m->m_VolumeFilter);
             TakeOut(m->m_Graph, &m->m_TimeFilter);
             TakeOut(m->m_Graph, &m->m_AudioSM);
             TakeOut(m->m_Graph, &m->m_TsPass[1]);
             for (int id : {5, 6, 7, 8})
                 m->RemoveDecoder(id);
             TakeOut(m->m_Graph, &m->m_AnyAudioDecoder);
             m->SetAudioTail(nullptr, 0, nullptr);
         }},
        {CapGroupBranch, CapGroupVideo | CapGroupSubtitle,
         [](CTvModule* m) {
             TakeOut(m->m_Graph, &m->m_SubtitleFilter);
             m->SetVideoTail(nullptr, 0, nullptr);
         }},
        {CapGroupBranch, CapGroupVideo,
         [](CTvModule* m) {
             for (int id : {1, 2, 3})
                 m->RemoveDecoder(id);
             TakeOut(m->m_Graph, &m->m_AnyVideoDecoder);
             TakeOut(m->m_Graph, &m->m_TsPass[0]);
             m->RemoveCaptionBranch();
             TakeOut(m->m_Graph, &m->m_Psi);
         }},
        {CapGroupRenderers, CapGroupVideo, [](CTvModule* m) { m->RemoveVideoRenderer(); }},
        {CapGroupRenderers, CapGroupAudio, [](CTvModule* m) { m->RemoveAudioRenderer(); }},
    };
    for (const Row& row : kRows)
        if ((mask & row.group) && (!row.qualifiers || (mask & row.qualifiers)))
            row.remove(this);
    if (!m_Graph)
        return;
    const DWORD downstream = CapGroupStreams | CapGroupDemux | CapGroupBranch | CapGroupRenderers;
    if ((mask & downstream) == downstream && m_Splitter) {
        // The splitter keeps its file and its name in the graph: the recipes look for it by it.
        m_Graph->RemoveAllFilters(nullptr);
        AddNamed(m_Splitter, "Orla Deft Splitter");
    }
    if (mask == CapGroupAll)
        m_Graph->RemoveAllFilters(nullptr);
}

void CTvModule::SetAudioKind(DWORD kind, DWORD value) {
    m_AudioKind = kind;
    m_AudioKindValue = value;
}

// ---- building --------------------------------------------------------------------------------

int CTvModule::SetDeinterlaceOutput(int output, int on) {
    if (!m_VideoSM)
        return 0;
    const CapDrvParam& drv = m_Config.drv;
    const DWORD index = drv.videoFormatIndex;
    if (index == 0) {
        const DWORD input = drv.videoInput;
        if (!(input >= 3 && input <= 5 && drv.inputFormat[input].flags))
            on = 0;
    } else if (index != 1 && index != 4 && index != 11 && index != 12) {
        on = 0;
    }
    int flags = 0;
    m_VideoSM->GetStreamOption(output, &flags);
    flags = on ? (flags | 1) : (flags & ~1);
    m_VideoSM->SetStreamOption(output, flags);
    return 1;
}

int CTvModule::BuildGraph(int) {
    PostNotify(CapNotifyProgress, CapProgressBuildBegin);
    for (HANDLE h : {m_PsiChannelEvent, m_PsiTableEvent, m_AudioFormatEvent})
        if (h)
            ResetEvent(h);
    m_TuneIndex = -1;
    m_TuneSerial = -1;
    m_TuneCounter = 0;
    // The build ends with the audio taken as present until the monitor sees otherwise: a kept
    // record branch built here is built for that, not for an absence the build forgets (audio back
    // at another rate rebuilds before it counts as present, and would stay out of the branch).
    ForgetAudioPresence();
    int result = 0;
    switch (m_Config.graphMode) {
    case CapGraphPlayback:
        SetAudioKind(CapAudioUnknown, 0);
        if (m_Config.fileKind >= 1 && m_Config.fileKind <= 4)
            result = BuildFileBranch(m_Config.filePath);
        else
            result = BuildGeneralFileGraph(m_Config.filePath);
        break;
    case CapGraphCard:
    case CapGraphHostedCard: result = BuildCardGraph(); break;
    case CapGraphDigitalTv: result = BuildDigitalTvGraph(); break;
    case CapGraphScreen: result = BuildScreenGraph(); break;
    default: break;
    }
    SetDeinterlaceOutput(0, int(m_Config.deinterlace));
    RestartMonitor();  // the input-format monitor settles on the new graph, then watches it
    PostNotify(CapNotifyProgress, CapProgressBuildDone);
    PostNotify(CapNotifyResult, 0);
    return result;
}

int CTvModule::DestroyGraph() {
    PostNotify(CapNotifyProgress, CapProgressTeardownBegin);
    // A scan in progress uses the tuner and the PSI filter on the state thread: it is told to
    // stop, as a stop request tells it, and ends at its next wait before anything is removed. A
    // scan asked for meanwhile starts only on what is left.
    if (!TryEnterCriticalSection(&m_ScanLock)) {
        InterlockedExchange(&m_ScanRequested, 0);
        SetStateThreadState(DWORD(m_StateThreadState));
        EnterCriticalSection(&m_ScanLock);
    }
    RemoveFilters(CapGroupAll);
    LeaveCriticalSection(&m_ScanLock);
    PostNotify(CapNotifyProgress, CapProgressTeardownDone);
    return 1;
}

void CTvModule::RebuildCaptureGraph() {
    if (m_Config.graphMode != CapGraphCard && m_Config.graphMode != CapGraphHostedCard)
        return;
    RemoveFilters(CapGroupAll);
    BuildGraph(0);
}

int CTvModule::OpenStreamSource(const char* fileName, int value) {
    if (!m_StreamSource)
        return 1;
    if (fileName)
        m_StreamSource->Load(fileName);
    m_StreamSource->SetValue(62, DWORD(value));
    return 1;
}
