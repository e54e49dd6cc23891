#pragma once
// An API instance for the digital-TV tests with its tuning state in reach, and a rig that gives
// it stand-ins of the stream source, the PSI filter and the demultiplexer. The instance owns the
// wrappers, as it owns every wrapper it makes; the rig keeps a reference on each stand-in, and
// answers the instance's own creation of a demultiplexer or PSI filter (a stream-type change
// rebuilds them) with the same stand-ins, so what they were told stays in reach.
#include <memory>
#include <vector>

#include "DeviceFilters.h"
#include "GraphManager.h"
#include "Tuner.h"
#include "TvModule.h"
#include "dtv_fixtures.h"

class CDtvModule : public CTvModule {
public:
    CDtvModule() : CTvModule(m_Error) {}
    void Hold(CStreamSourceCtl* s, CPsiCtl* p, CDemuxCtl* d) {
        m_StreamSource = s;
        m_Psi = p;
        m_Demux = d;
        if (p)
            p->SetTableEvent(m_PsiTableEvent);
    }
    void DropDemux() { DropWrapper(m_Graph, &m_Demux); }
    // The tuner found by its empty name in the TV-tuner category.
    bool FindTuner() { return CTunerDevice::FindByName("", &m_Tuner) == 1; }
    bool HasTuner() const { return m_Tuner != nullptr; }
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

// Answers every creation of its class with the one filter it holds.
class StandInClass : public kit::StaticClassObject {
public:
    StandInClass(REFCLSID clsid, IBaseFilter* filter) : filter_(filter) {
        CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~StandInClass() {
        if (cookie_)
            CoRevokeClassObject(cookie_);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return outer ? CLASS_E_NOAGGREGATION : filter_->QueryInterface(iid, out);
    }

private:
    IBaseFilter* filter_;
    DWORD cookie_ = 0;
};

struct DtvRig {
    kit::ScramblingSourceStandIn* source = nullptr;
    kit::PsiStandIn* psi = nullptr;
    kit::DemuxStandIn* demux = nullptr;
    std::unique_ptr<CDtvModule> m;
    bool tuner = false;
    explicit DtvRig(bool withSource = true, bool findTuner = false) {
        IBaseFilter* sourceFilter = withSource ? kit::NewStandIn(&source) : nullptr;
        IBaseFilter* psiFilter = kit::NewStandIn(&psi);
        IBaseFilter* demuxFilter = kit::NewStandIn(&demux);
        for (IBaseFilter* f : {sourceFilter, psiFilter, demuxFilter})
            if (f)
                held_.push_back(Held(f));
        psiClass_.reset(new StandInClass(CLSID_PsiFilter, psiFilter));
        demuxClass_.reset(new StandInClass(CLSID_TsDemuxFilter, demuxFilter));
        m.reset(new CDtvModule);
        m->Hold(sourceFilter ? new CStreamSourceCtl(sourceFilter) : nullptr, new CPsiCtl(psiFilter),
                new CDemuxCtl(demuxFilter));
        if (findTuner)
            tuner = m->FindTuner();
    }
    ~DtvRig() {
        m.reset();
        psiClass_.reset();
        demuxClass_.reset();
        for (IBaseFilter* f : held_)
            f->Release();
    }

private:
    static IBaseFilter* Held(IBaseFilter* f) {
        f->AddRef();
        return f;
    }
    std::vector<IBaseFilter*> held_;
    std::unique_ptr<StandInClass> psiClass_, demuxClass_;
};
