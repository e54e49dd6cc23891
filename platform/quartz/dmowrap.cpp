// "DMO Wrapper Filter": a transform filter around a DMO with one input and one output stream,
// chosen by IDMOWrapperFilter::Init. The pins' types are the DMO's; each sample goes through
// ProcessInput and comes back from ProcessOutput into the output sample's buffer.
#include "quartz.h"
#include "stock.h"
#include <dmo.h>
#include <dmodshow.h>

namespace {

// An IMediaBuffer over a media sample's memory, for the length of one call.
class CSampleBuffer final : public IMediaBuffer {
public:
    explicit CSampleBuffer(IMediaSample* s) : m_sample(s) { m_sample->AddRef(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IUnknown || riid == IID_IMediaBuffer) {
            *ppv = static_cast<IMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0) {
            m_sample->Release();
            delete this;
        }
        return r;
    }
    STDMETHODIMP SetLength(DWORD cb) override { return m_sample->SetActualDataLength((long)cb); }
    STDMETHODIMP GetMaxLength(DWORD* p) override {
        CheckPointer(p, E_POINTER);
        *p = (DWORD)m_sample->GetSize();
        return S_OK;
    }
    STDMETHODIMP GetBufferAndLength(BYTE** pp, DWORD* pcb) override {
        if (!pp && !pcb)
            return E_POINTER;
        if (pp)
            m_sample->GetPointer(pp);
        if (pcb)
            *pcb = (DWORD)m_sample->GetActualDataLength();
        return S_OK;
    }

private:
    LONG m_ref = 1;
    IMediaSample* m_sample;
};

class CDmoWrapper : public CTransformFilter, public IDMOWrapperFilter {
public:
    CDmoWrapper(LPUNKNOWN pUnk) : CTransformFilter(NAME("DMO Wrapper Filter"), pUnk, CLSID_DMOWrapperFilter) {}
    ~CDmoWrapper() {
        if (m_dmo)
            m_dmo->Release();
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IDMOWrapperFilter)
            return GetInterface(static_cast<IDMOWrapperFilter*>(this), ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Init(REFCLSID clsidDMO, REFCLSID catDMO) override {
        (void)catDMO;
        CAutoLock l(&m_csFilter);
        if (m_dmo)
            return E_UNEXPECTED;  // one DMO per wrapper
        IMediaObject* dmo = NULL;
        HRESULT hr = CoCreateInstance(clsidDMO, NULL, CLSCTX_INPROC_SERVER, IID_IMediaObject, (void**)&dmo);
        if (FAILED(hr))
            return hr;
        DWORD ins = 0, outs = 0;
        if (FAILED(dmo->GetStreamCount(&ins, &outs)) || ins != 1 || outs != 1) {
            dmo->Release();
            return E_NOTIMPL;  // only one input and one output stream are wrapped
        }
        m_dmo = dmo;
        return S_OK;
    }

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (!m_dmo)
            return VFW_E_WRONG_STATE;
        return SUCCEEDED(m_dmo->SetInputType(0, mt, DMO_SET_TYPEF_TEST_ONLY)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        (void)in;
        if (!m_dmo)
            return VFW_E_WRONG_STATE;
        return SUCCEEDED(m_dmo->SetOutputType(0, out, DMO_SET_TYPEF_TEST_ONLY)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
        HRESULT hr = dir == PINDIR_INPUT ? m_dmo->SetInputType(0, mt, 0) : m_dmo->SetOutputType(0, mt, 0);
        return FAILED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : CTransformFilter::SetMediaType(dir, mt);
    }
    HRESULT BreakConnect(PIN_DIRECTION dir) override {
        if (m_dmo) {
            if (dir == PINDIR_INPUT)
                m_dmo->SetInputType(0, NULL, DMO_SET_TYPEF_CLEAR);
            m_dmo->SetOutputType(0, NULL, DMO_SET_TYPEF_CLEAR);
        }
        return CTransformFilter::BreakConnect(dir);
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (!m_dmo)
            return VFW_E_WRONG_STATE;
        AM_MEDIA_TYPE amt;
        memset(&amt, 0, sizeof amt);
        HRESULT hr = m_dmo->GetOutputType(0, (DWORD)pos, &amt);
        if (hr == DMO_E_NO_MORE_ITEMS)
            return VFW_S_NO_MORE_ITEMS;
        if (FAILED(hr))
            return hr;
        *mt = amt;
        FreeMediaType(amt);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        DWORD size = 0, align = 1;
        HRESULT hr = m_dmo->GetOutputSizeInfo(0, &size, &align);
        if (FAILED(hr))
            return hr;
        ALLOCATOR_PROPERTIES want = *p, got;
        want.cBuffers = want.cBuffers < 1 ? 1 : want.cBuffers;
        want.cbBuffer = (long)size > want.cbBuffer ? (long)size : want.cbBuffer;
        want.cbAlign = align ? (long)align : 1;
        hr = a->SetProperties(&want, &got);
        return FAILED(hr) ? hr : got.cbBuffer >= (long)size ? S_OK : E_FAIL;
    }
    HRESULT StartStreaming() override { return m_dmo->AllocateStreamingResources(); }
    HRESULT StopStreaming() override { return m_dmo->FreeStreamingResources(); }
    HRESULT EndFlush() override {
        m_dmo->Flush();
        return CTransformFilter::EndFlush();
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        REFERENCE_TIME start = 0, stop = 0;
        DWORD flags = 0;
        HRESULT hrTime = in->GetTime(&start, &stop);
        if (SUCCEEDED(hrTime)) {
            flags |= DMO_INPUT_DATA_BUFFERF_TIME;
            if (hrTime != VFW_S_NO_STOP_TIME)
                flags |= DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
        }
        if (in->IsSyncPoint() == S_OK)
            flags |= DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
        CSampleBuffer* inBuf = new CSampleBuffer(in);
        HRESULT hr = m_dmo->ProcessInput(0, inBuf, flags, start, stop - start);
        inBuf->Release();
        if (FAILED(hr))
            return hr;
        CSampleBuffer* outBuf = new CSampleBuffer(out);
        out->SetActualDataLength(0);
        DMO_OUTPUT_DATA_BUFFER odb = {outBuf, 0, 0, 0};
        DWORD status = 0;
        hr = m_dmo->ProcessOutput(0, 1, &odb, &status);
        outBuf->Release();
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            return S_FALSE;  // nothing came out of this sample
        if (odb.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) {
            REFERENCE_TIME a = odb.rtTimestamp, b = a + odb.rtTimelength;
            out->SetTime(&a, (odb.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? &b : NULL);
        }
        out->SetSyncPoint((odb.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) ? TRUE : FALSE);
        return S_OK;
    }

private:
    IMediaObject* m_dmo = NULL;
};

}  // namespace

CUnknown* CALLBACK CreateDmoWrapper(LPUNKNOWN pUnk, HRESULT* phr) {
    (void)phr;
    return new CDmoWrapper(pUnk);
}
