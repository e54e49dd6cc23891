#pragma once
// An API instance for the digital-TV tests with its tuning state in reach, and a rig that gives
// it stand-ins of the stream source, the PSI filter and the demultiplexer (the test's wrappers,
// which outlive the instance's use of them).
#include <memory>

#include "DeviceFilters.h"
#include "Tuner.h"
#include "TvModule.h"
#include "dtv_fixtures.h"

class CDtvModule : public CTvModule {
public:
    CDtvModule() : CTvModule(m_Error) {}
    ~CDtvModule() override {
        m_StreamSource = nullptr;
        m_Psi = nullptr;
        m_Demux = nullptr;
    }
    void Hold(CStreamSourceCtl* s, CPsiCtl* p, CDemuxCtl* d) {
        m_StreamSource = s;
        m_Psi = p;
        m_Demux = d;
        if (p)
            p->SetTableEvent(m_PsiTableEvent);
    }
    // The tuner found by its empty name in the TV-tuner category.
    bool FindTuner() { return CTunerDevice::FindByName("", &m_Tuner) == 1; }
    void SetMode(DWORD mode, DWORD fileKind = 0) {
        m_Config.graphMode = mode;
        m_Config.fileKind = fileKind;
    }
    void Tuned(DWORD rf, DWORD modulation) {
        m_RfChannel = rf;
        m_Modulation = modulation;
    }
    CapChannelTable& Table() { return m_ChannelTable; }
    const DWORD* DemuxChannel() const { return m_DemuxChannel; }
    HANDLE TableEvent() const { return m_PsiTableEvent; }
    const char* FinalName() const { return m_FinalName; }
    int Band() const { return m_Band; }
    DWORD Rf() const { return m_RfChannel; }
    DWORD Modulation() const { return m_Modulation; }
    void SetCaptionMode(int mode) { m_CaptionMode = mode; }
    LONG RequestedState() const { return m_RequestedState; }
    DWORD VideoType() const { return m_VideoType; }
    using CTvModule::TuneRf;
    DWORD m_Error[2] = {0, 0};
};

struct DtvRig {
    kit::ScramblingSourceStandIn* source = nullptr;
    kit::PsiStandIn* psi = nullptr;
    kit::DemuxStandIn* demux = nullptr;
    std::unique_ptr<CStreamSourceCtl> sourceCtl;
    std::unique_ptr<CPsiCtl> psiCtl;
    std::unique_ptr<CDemuxCtl> demuxCtl;
    std::unique_ptr<CDtvModule> m;
    bool tuner = false;
    explicit DtvRig(bool withSource = true, bool findTuner = false) {
        if (withSource)
            sourceCtl.reset(new CStreamSourceCtl(kit::NewStandIn(&source)));
        psiCtl.reset(new CPsiCtl(kit::NewStandIn(&psi)));
        demuxCtl.reset(new CDemuxCtl(kit::NewStandIn(&demux)));
        m.reset(new CDtvModule);
        m->Hold(sourceCtl.get(), psiCtl.get(), demuxCtl.get());
        if (findTuner)
            tuner = m->FindTuner();
    }
    ~DtvRig() { m.reset(); }
};
