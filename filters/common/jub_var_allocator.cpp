#include "jub_var_allocator.h"

CJubVarAllocator::CJubVarAllocator(LPCTSTR name, LPUNKNOWN owner, HRESULT* phr)
    : CBaseAllocator(name, owner, phr, TRUE, TRUE) {}

CJubVarAllocator::~CJubVarAllocator() {
    while (CMediaSample* s = m_lFree.RemoveHead())
        delete s;
    if (heap_)
        HeapDestroy(heap_);
}

// Asked once: every buffer handed out is rounded to it, and the system does not change it.
ULONG CJubVarAllocator::PageSize() {
    static const ULONG page = [] {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        return si.dwPageSize ? si.dwPageSize : 4096;
    }();
    return page;
}

STDMETHODIMP CJubVarAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The alignment must be a power of two that divides the allocation granularity.
    if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) ||
        (si.dwAllocationGranularity & (pRequest->cbAlign - 1)))
        return VFW_E_BADALIGN;
    return CBaseAllocator::SetProperties(pRequest, pActual);
}

HRESULT CJubVarAllocator::Alloc(void) {
    CAutoLock lock(this);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return NOERROR;  // nothing changed since the last allocation
    if (!heap_) {
        ULONG page = PageSize();
        ULONGLONG total = (ULONGLONG)m_lCount * (ULONGLONG)m_lSize;
        heap_ = HeapCreate(0, (SIZE_T)(page * (total / page)), 0);
        if (!heap_)
            return E_OUTOFMEMORY;
    }
    while (m_lAllocated < m_lCount) {
        HRESULT shr = S_OK;
        CMediaSample* s = new CMediaSample(TEXT("Jub variable sample"), this, &shr, NULL, 0);
        if (!s || FAILED(shr)) {
            delete s;
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(s);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return NOERROR;
}

STDMETHODIMP CJubVarAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (ppBuffer)
        *ppBuffer = nullptr;
    return VFW_E_NOT_COMMITTED;
}

HRESULT CJubVarAllocator::GetVariableBuffer(IMediaSample** sample, ULONG size, DWORD) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* s = nullptr;
    for (;;) {
        {
            CAutoLock lock(this);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            s = m_lFree.RemoveHead();
            if (!s)
                SetWaiting();
        }
        if (s)
            break;
        WaitForSingleObject(m_hSem, INFINITE);
    }
    s->m_cRef = 1;
    ULONG page = PageSize();
    ULONGLONG rounded = ((ULONGLONG)(size ? size : 1) + page - 1) / page * page;
    // A returned sample keeps its buffer: one that holds the size without wasting more than
    // half serves again, so steady streams take no heap call per sample and the heap does not
    // give pages back to the system only to fault them in again.
    BYTE* buffer = nullptr;
    s->GetPointer(&buffer);
    if (buffer) {
        SIZE_T kept = HeapSize(heap_, 0, buffer);
        if (kept == (SIZE_T)-1 || kept < rounded || kept / 2 > rounded) {
            HeapFree(heap_, 0, buffer);
            buffer = nullptr;
        }
    }
    if (!buffer)
        buffer = rounded < 0x7FFFFFFF ? (BYTE*)HeapAlloc(heap_, 0, (SIZE_T)rounded) : nullptr;
    if (!buffer) {
        s->SetPointer(NULL, 0);
        s->Release();  // back to the free list
        return E_OUTOFMEMORY;
    }
    s->SetPointer(buffer, (LONG)rounded);
    *sample = s;
    return S_OK;
}

STDMETHODIMP CJubVarAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer)
        return E_POINTER;
    // The buffer stays with the sample for its next use; the heap frees what is left at the end.
    return CBaseAllocator::ReleaseBuffer(pBuffer);
}
