// The record branch's state while the live graph keeps its own, and its teardown.
#include <streams.h>

#include <initializer_list>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

// Output 1 of a record source as the base-class pin it is: the sources are built on the same
// base classes, and their record output is moved by the pin's own state calls so that the live
// output 0 keeps running.
CBaseOutputPin* OutputPin(const CDsFilter* source, int index, CPinHolder** holder) {
    *holder = nullptr;
    if (!source || !source->GetPin(0, index, holder, nullptr) || !*holder)
        return nullptr;
    return static_cast<CBaseOutputPin*>((*holder)->GetPin());
}

CBaseOutputPin* RecordOutput(const CDsFilter* source, CPinHolder** holder) { return OutputPin(source, 1, holder); }

void EndOutput(const CDsFilter* source, int index) {
    CPinHolder* holder = nullptr;
    CBaseOutputPin* pin = OutputPin(source, index, &holder);
    if (pin && pin->IsConnected())
        pin->DeliverEndOfStream();
    delete holder;
}

// With `connectedOnly`, an output that feeds nothing stays as it is.
void MoveRecordOutput(const CDsFilter* source, int from, int to, REFERENCE_TIME start_100ns,
                      bool connectedOnly = false) {
    CPinHolder* holder = nullptr;
    CBaseOutputPin* pin = RecordOutput(source, &holder);
    if (pin && (!connectedOnly || pin->IsConnected())) {
        if (to == CapGraphRunning && from != CapGraphRunning) {
            pin->Run(start_100ns);
        } else if (to == CapGraphPaused && from == CapGraphStopped) {
            pin->Active();
        } else if (to == CapGraphStopped && from != CapGraphStopped) {
            pin->Inactive();
        }
    }
    delete holder;
}

}  // namespace

int CTvModule::SetFilterState(const CDsFilter* filter, int state, LONGLONG start_100ns) {
    IMediaFilter* media = nullptr;
    if (!filter || !filter->Query(&media))
        return 1;
    HRESULT hr = S_OK;
    if (state == CapGraphStopped)
        hr = media->Stop();
    else if (state == CapGraphPaused)
        hr = media->Pause();
    else if (state == CapGraphRunning)
        hr = media->Run(start_100ns);
    if (hr == S_FALSE && (state == CapGraphPaused || state == CapGraphRunning)) {
        FILTER_STATE reached;
        media->GetState(500, &reached);
    }
    media->Release();
    return 1;
}

int CTvModule::SetRecordBranchState(int state) {
    ORLA_REFTIME start_100ns = 0;
    if (state == CapGraphRunning) {
        for (CStreamConverterCtl* sm : {m_VideoSM, m_AudioSM, m_TsPass[0], m_TsPass[1]}) {
            if (!sm)
                continue;
            sm->GetStartTime(&start_100ns);
            sm->MarkStreamTime(1);
        }
        if (m_Spdif) {
            LONGLONG t = 0;
            if (m_Spdif->GetStartTime(&t))
                start_100ns = t;
            m_Spdif->MarkStreamTime(1);
        }
    }
    auto first = [&](int role) -> const CDsFilter* {
        for (int family = 0; family < kRecordFamilies; ++family)
            if (m_Record[family][role])
                return m_Record[family][role];
        return nullptr;
    };
    const CDsFilter* digitalMuxer = m_Mpeg2Muxer ? static_cast<const CDsFilter*>(m_Mpeg2Muxer) : m_SuiteMuxer;
    const CDsFilter* order[] = {m_Writer, first(0),        digitalMuxer,     first(2),
                                first(1), m_Nv12Converter, m_ColorConverter, m_RecordTime};
    for (const CDsFilter* f : order)
        SetFilterState(f, state, start_100ns);
    const int from = m_RecordBranchState;
    MoveRecordOutput(m_VideoSM, from, state, start_100ns);
    // Compressed audio passed through goes from the digital-audio source's record output straight
    // to the multiplexer, past the audio stream manager: that output moves too, or it delivers
    // nothing.
    if (m_AudioSM)
        MoveRecordOutput(m_AudioSM, from, state, start_100ns);
    MoveRecordOutput(m_Spdif, from, state, start_100ns, m_AudioSM != nullptr);
    MoveRecordOutput(m_TsPass[0], from, state, start_100ns);
    MoveRecordOutput(m_TsPass[1], from, state, start_100ns);
    m_RecordBranchState = state;
    return 1;
}

// Each record output delivers what it holds and then the end of stream before it returns, and
// takes nothing more until it runs again; the encoders hand out the pictures they hold at the end
// of stream. The audio first: it ends at once, the video a little later. The digital-audio
// source's record output feeds the branch when its compressed audio is passed through or no
// audio stream manager is there; the pass-throughs' feed the digital-TV recording.
void CTvModule::EndRecordStreams() {
    if (m_LastRunState != CapGraphRunning)
        return;
    EndOutput(m_AudioSM, 1);
    EndOutput(m_Spdif, 1);
    EndOutput(m_TsPass[1], 1);
    EndOutput(m_VideoSM, 1);
    EndOutput(m_TsPass[0], 1);
    // In front of the video encoder the converter pair passes that end on into the NV12
    // converter's queue: it is waited for there too.
    EndOutput(m_Nv12Converter, 0);
}

void CTvModule::RemoveRecordBranch() {
    DropWrapper(m_Graph, &m_Writer);
    DropWrapper(m_Graph, &m_ColorConverter);
    DropWrapper(m_Graph, &m_Nv12Converter);
    for (auto& family : m_Record)
        for (CDsFilter*& member : family)
            DropWrapper(m_Graph, &member);
    DropWrapper(m_Graph, &m_RecordTime);
}

int CTvModule::RecordFamily(int format) {
    static const int kFamilies[] = {0, -1, 1, 2, -1, 3, 4};
    return format >= 0 && format < 7 ? kFamilies[format] : -1;
}
