#pragma once
// A sink's own allocator for tests of the filters upstream of it: it grants more buffers than
// asked (as a renderer's allocator may) and attaches a media type to the buffers it hands out
// (as a renderer does that asks for a new pitch).
//
//   fh::SinkAllocator* a = fh::SinkAllocator::Create();
//   a->GrantExtra(4);
//   a->GrantBytes(640 * 4 * 480);   // buffers of this size, whatever was asked
//   sink.UseAllocator(a);   // before the connection
#include <streams.h>

#include <new>

namespace fh {

class SinkAllocator : public CMemAllocator {
public:
    // A new allocator with one reference; NULL when out of memory.
    static SinkAllocator* Create() {
        HRESULT hr = S_OK;
        SinkAllocator* a = new (std::nothrow) SinkAllocator(&hr);
        if (a)
            a->AddRef();
        return a;
    }

    void GrantExtra(long buffers) {
        CAutoLock l(&m_typeLock);
        m_extra = buffers;
    }
    // Buffers of `bytes` from the next negotiation on (0: the size asked).
    void GrantBytes(long bytes) {
        CAutoLock l(&m_typeLock);
        m_bytes = bytes;
    }
    // Every buffer handed out from now on carries this type (until ClearType).
    void AttachType(const CMediaType& mt) {
        CAutoLock l(&m_typeLock);
        m_type = mt;
        m_attach = true;
    }
    void ClearType() {
        CAutoLock l(&m_typeLock);
        m_attach = false;
    }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
        CheckPointer(pRequest, E_POINTER);
        ALLOCATOR_PROPERTIES r = *pRequest;
        {
            CAutoLock l(&m_typeLock);
            r.cBuffers += m_extra;
            if (m_bytes)
                r.cbBuffer = m_bytes;
        }
        return CMemAllocator::SetProperties(&r, pActual);
    }
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                           DWORD dwFlags) override {
        HRESULT hr = CMemAllocator::GetBuffer(ppBuffer, pStart, pEnd, dwFlags);
        if (SUCCEEDED(hr)) {
            CAutoLock l(&m_typeLock);
            if (m_attach)
                (*ppBuffer)->SetMediaType(&m_type);
        }
        return hr;
    }

private:
    explicit SinkAllocator(HRESULT* phr) : CMemAllocator(NAME("Harness sink allocator"), NULL, phr) {}

    CCritSec m_typeLock;
    long m_extra = 0;
    long m_bytes = 0;
    bool m_attach = false;
    CMediaType m_type;
};

}  // namespace fh
