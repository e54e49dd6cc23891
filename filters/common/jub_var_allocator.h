// Media-sample allocator whose samples get a buffer of exactly the size asked for (rounded up
// to whole pages) at the moment they are handed out, from a private growable heap. A fixed set
// of sample objects is shared by payloads of very different sizes; a sample's buffer is kept
// for its next use when it fits that closely enough.
#pragma once

#include <amfilter.h>

class CJubVarAllocator : public CBaseAllocator {
public:
    CJubVarAllocator(LPCTSTR name, LPUNKNOWN owner, HRESULT* phr);
    ~CJubVarAllocator() override;

    // Waits while every sample is out. VFW_E_NOT_COMMITTED when not committed (also when a
    // decommit happens during the wait); E_OUTOFMEMORY when the heap cannot give the buffer
    // (the sample goes back, nothing without a buffer is handed out).
    HRESULT GetVariableBuffer(IMediaSample** sample, ULONG size, DWORD flags = 0);

    // Samples come only from GetVariableBuffer.
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

    static ULONG PageSize();

protected:
    // Samples and heap survive a decommit and serve the next commit.
    void Free(void) override {}
    HRESULT Alloc(void) override;

private:
    HANDLE heap_ = nullptr;
};
