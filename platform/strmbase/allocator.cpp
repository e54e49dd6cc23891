// CMediaSample, CBaseAllocator and CMemAllocator.
#include <amfilter.h>
#include <stdlib.h>

// ---- CMediaSample --------------------------------------------------------------------------------

CMediaSample::CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(NULL),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(NULL),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_cRef(0) {
    (void)pName;
    if (length < 0 && phr != NULL)
        *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
    if (m_pMediaType != NULL)
        DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown)
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    LONG lRef;
    if (m_cRef == 1) {
        lRef = 0;
        m_cRef = 0;
    } else {
        lRef = InterlockedDecrement(&m_cRef);
    }
    if (lRef == 0) {
        // Back to the allocator, with the per-use state cleared.
        if (m_dwFlags & Sample_TypeChanged)
            SetMediaType(NULL);
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        m_pAllocator->ReleaseBuffer(this);
    }
    return (ULONG)lRef;
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_StopValid)) {
        if (!(m_dwFlags & Sample_TimeValid))
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *pTimeStart = m_Start;
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeStart = m_Start;
    *pTimeEnd = m_End;
    return NOERROR;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == NULL) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    } else if (pTimeEnd == NULL) {
        m_Start = *pTimeStart;
        m_dwFlags |= Sample_TimeValid;
        m_dwFlags &= ~Sample_StopValid;
    } else {
        m_Start = *pTimeStart;
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_TimeValid | Sample_StopValid;
    }
    return NOERROR;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaStart + m_MediaEnd;
    return NOERROR;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == NULL) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return NOERROR;
    }
    CheckPointer(pTimeEnd, E_POINTER);
    if (*pTimeEnd < *pTimeStart)
        return E_INVALIDARG;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = (LONG)(*pTimeEnd - *pTimeStart);
    m_dwFlags |= Sample_MediaTimeValid;
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    if (bIsSyncPoint)
        m_dwFlags |= Sample_SyncPoint;
    else
        m_dwFlags &= ~Sample_SyncPoint;
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscont) {
    if (bDiscont)
        m_dwFlags |= Sample_Discontinuity;
    else
        m_dwFlags &= ~Sample_Discontinuity;
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    if (bIsPreroll)
        m_dwFlags |= Sample_Preroll;
    else
        m_dwFlags &= ~Sample_Preroll;
    return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
    if (lActual > m_cbBuffer || lActual < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lActual;
    return NOERROR;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    CheckPointer(ppMediaType, E_POINTER);
    if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == NULL) {
        *ppMediaType = NULL;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    if (*ppMediaType == NULL)
        return E_OUTOFMEMORY;
    return NOERROR;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (m_pMediaType != NULL) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = NULL;
    }
    if (pMediaType == NULL) {
        m_dwFlags &= ~Sample_TypeChanged;
        return NOERROR;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == NULL) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return NOERROR;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES Props;
    Props.cbData = cbProperties < sizeof(Props) ? cbProperties : (DWORD)sizeof(Props);
    Props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    Props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    Props.pbBuffer = m_pBuffer;
    Props.cbBuffer = m_cbBuffer;
    Props.lActual = m_lActual;
    Props.tStart = m_Start;
    Props.tStop = m_End;
    Props.dwStreamId = m_dwStreamId;
    Props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : NULL;
    memcpy(pbProperties, &Props, Props.cbData);
    return S_OK;
}

#define CONTAINS_FIELD(type, field, offset) ((FIELD_OFFSET(type, field) + sizeof(((type*)0)->field)) <= (offset))

// Sets the fields the record covers (cbData tells how far it reaches). The buffer itself can
// not be changed this way.
STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES Props;
    memset(&Props, 0, sizeof(Props));
    if (cbProperties < sizeof(DWORD) || cbProperties > sizeof(Props))
        return E_INVALIDARG;
    memcpy(&Props, pbProperties, cbProperties);
    if (Props.cbData != cbProperties)
        return E_INVALIDARG;
    const DWORD cb = Props.cbData;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, dwSampleFlags, cb) && (Props.dwSampleFlags & ~Sample_ValidFlags))
        return E_INVALIDARG;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, lActual, cb) && (Props.lActual < 0 || Props.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, pbBuffer, cb) && Props.pbBuffer != NULL && Props.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, cbBuffer, cb) && Props.cbBuffer != 0 && Props.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, pMediaType, cb) && (Props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        HRESULT hr = SetMediaType(Props.pMediaType);
        if (FAILED(hr))
            return hr;
    }
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags, cb))
        m_dwTypeSpecificFlags = Props.dwTypeSpecificFlags;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, dwSampleFlags, cb)) {
        // Media times and the type flag are only changed through their own fields.
        DWORD keep = m_dwFlags & (Sample_MediaTimeValid | Sample_TypeChanged);
        m_dwFlags = (Props.dwSampleFlags & ~(Sample_MediaTimeValid | Sample_TypeChanged)) | keep;
        if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, pMediaType, cb) && !(Props.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
            SetMediaType(NULL);
    }
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, lActual, cb))
        m_lActual = Props.lActual;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, tStart, cb))
        m_Start = Props.tStart;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, tStop, cb))
        m_End = Props.tStop;
    if (CONTAINS_FIELD(AM_SAMPLE2_PROPERTIES, dwStreamId, cb))
        m_dwStreamId = Props.dwStreamId;
    return S_OK;
}

// ---- CBaseAllocator ------------------------------------------------------------------------------

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
    CMediaSample** pSearch = &m_List;
    while (*pSearch != NULL) {
        if (*pSearch == pSample) {
            *pSearch = pSample->m_pNext;
            m_nOnList--;
            return;
        }
        pSearch = &(*pSearch)->m_pNext;
    }
}

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent, BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk),
      m_hSem(NULL),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE),
      m_pNotify(NULL),
      m_fEnableReleaseCallback(fEnableReleaseCallback) {
    if (bEvent) {
        m_hSem = CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, NULL);
        if (m_hSem == NULL && phr != NULL)
            *phr = E_OUTOFMEMORY;
    }
}

CBaseAllocator::~CBaseAllocator() {
    if (m_hSem != NULL)
        CloseHandle(m_hSem);
    if (m_pNotify != NULL)
        m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator || (riid == IID_IMemAllocatorCallbackTemp && m_fEnableReleaseCallback))
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock cObjectLock(this);
    memset(pActual, 0, sizeof(ALLOCATOR_PROPERTIES));
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    pActual->cbBuffer = m_lSize = pRequest->cbBuffer;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pActual, E_POINTER);
    CAutoLock cObjectLock(this);
    pActual->cbBuffer = m_lSize;
    pActual->cBuffers = m_lCount;
    pActual->cbAlign = m_lAlignment;
    pActual->cbPrefix = m_lPrefix;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                       DWORD dwFlags) {
    (void)pStartTime;
    (void)pEndTime;
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = NULL;
    CMediaSample* pSample;
    for (;;) {
        {
            CAutoLock cObjectLock(this);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            pSample = m_lFree.RemoveHead();
            if (pSample == NULL) {
                // Count ourselves as a waiter only when we are going to wait for the semaphore.
                if (dwFlags & AM_GBF_NOWAIT)
                    return VFW_E_TIMEOUT;
                if (m_hSem == NULL)
                    return VFW_E_TIMEOUT;
                SetWaiting();
            }
        }
        if (pSample != NULL)
            break;
        WaitForSingleObject(m_hSem, INFINITE);
    }
    pSample->m_cRef = 1;
    *ppBuffer = pSample;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
    CheckPointer(pSample, E_POINTER);
    BOOL bRelease = FALSE;
    // The callback is called outside the lock; the reference taken under it keeps a SetNotify on
    // another thread from freeing it meanwhile.
    IMemAllocatorNotifyCallbackTemp* pNotify = NULL;
    {
        CAutoLock cal(this);
        m_lFree.Add(static_cast<CMediaSample*>(pSample));
        pNotify = m_pNotify;
        if (pNotify != NULL)
            pNotify->AddRef();
        if (m_lWaiting != 0)
            NotifySample();
        // The last sample back completes a pending decommit.
        LONG l1 = m_lFree.GetCount();
        if (m_bDecommitInProgress && l1 == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
            bRelease = TRUE;
        }
    }
    if (pNotify != NULL) {
        pNotify->NotifyRelease();
        pNotify->Release();
    }
    // The reference taken by Commit for the samples in use; may delete the allocator.
    if (bRelease)
        Release();
    return NOERROR;
}

void CBaseAllocator::NotifySample() {
    if (m_lWaiting != 0) {
        ReleaseSemaphore(m_hSem, m_lWaiting, NULL);
        m_lWaiting = 0;
    }
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock cObjectLock(this);
    if (m_bCommitted)
        return NOERROR;
    m_bCommitted = TRUE;
    if (m_bDecommitInProgress) {
        // Samples are still out, so the buffers stay as they are.
        m_bDecommitInProgress = FALSE;
        return NOERROR;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
        m_bCommitted = FALSE;
        return hr;
    }
    AddRef();
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    BOOL bRelease = FALSE;
    {
        CAutoLock cObjectLock(this);
        if (!m_bCommitted) {
            if (!m_bDecommitInProgress)
                return NOERROR;
        }
        m_bCommitted = FALSE;
        if (m_lFree.GetCount() < m_lAllocated) {
            m_bDecommitInProgress = TRUE;
        } else {
            m_bDecommitInProgress = FALSE;
            Free();
            bRelease = TRUE;
        }
        // Waiters wake and see VFW_E_NOT_COMMITTED.
        NotifySample();
    }
    if (bRelease)
        Release();
    return NOERROR;
}

HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    if (!m_bChanged)
        return S_FALSE;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
    CAutoLock lck(this);
    if (pNotify != NULL)
        pNotify->AddRef();
    if (m_pNotify != NULL)
        m_pNotify->Release();
    m_pNotify = pNotify;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
    CheckPointer(plBuffersFree, E_POINTER);
    CAutoLock cObjectLock(this);
    *plBuffersFree = m_lCount - m_lAllocated + m_lFree.GetCount();
    return NOERROR;
}

// ---- CMemAllocator -------------------------------------------------------------------------------

// Windows' allocation granularity; alignments must divide it.
static const long kAllocationGranularity = 65536;

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CUnknown* pUnkRet = new CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
    return pUnkRet;
}

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE), m_pBuffer(NULL) {}

CMemAllocator::~CMemAllocator() {
    Decommit();
    ReallyFree();
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pActual, E_POINTER);
    CheckPointer(pRequest, E_POINTER);
    // Alignment: a power of two that divides the allocation granularity.
    if ((-pRequest->cbAlign & pRequest->cbAlign) != pRequest->cbAlign)
        return VFW_E_BADALIGN;
    if (pRequest->cbAlign <= 0 || (kAllocationGranularity & (pRequest->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cBuffers < 0)
        return E_INVALIDARG;
    CAutoLock cObjectLock(this);
    memset(pActual, 0, sizeof(ALLOCATOR_PROPERTIES));
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    // Round prefix plus buffer up to the alignment.
    LONGLONG lSize = (LONGLONG)pRequest->cbBuffer + pRequest->cbPrefix;
    LONGLONG lRemainder = lSize % pRequest->cbAlign;
    if (lRemainder != 0)
        lSize = lSize - lRemainder + pRequest->cbAlign;
    if (lSize > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    pActual->cbBuffer = m_lSize = (long)(lSize - pRequest->cbPrefix);
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return NOERROR;
}

HRESULT CMemAllocator::Alloc() {
    CAutoLock lck(this);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return NOERROR;  // same properties: keep the buffers we have
    if (m_pBuffer != NULL)
        ReallyFree();
    LONGLONG lAlignedSize = (LONGLONG)m_lSize + m_lPrefix;
    if (m_lAlignment > 1) {
        LONGLONG lRemainder = lAlignedSize % m_lAlignment;
        if (lRemainder != 0)
            lAlignedSize += m_lAlignment - lRemainder;
    }
    // Refuse totals that do not fit a 32-bit address space instead of wrapping.
    LONGLONG total = lAlignedSize * m_lCount;
    if (total <= 0 || total > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    // The block starts on a page, as a VirtualAlloc'd one does: with sizes that are whole cache lines
    // every buffer then starts on a line, which streamed stores into it need to run at full speed.
    void* block = NULL;
    const size_t kPage = 4096;
    size_t align = m_lAlignment > (long)kPage ? (size_t)m_lAlignment : kPage;
    if (posix_memalign(&block, align, (size_t)total) != 0)
        return E_OUTOFMEMORY;
    m_pBuffer = (LPBYTE)block;
    LPBYTE pNext = m_pBuffer;
    for (; m_lAllocated < m_lCount; m_lAllocated++, pNext += lAlignedSize) {
        CMediaSample* pSample =
            new CMediaSample(NAME("Default memory media sample"), this, &hr, pNext + m_lPrefix, m_lSize);
        m_lFree.Add(pSample);
    }
    m_bChanged = FALSE;
    return NOERROR;
}

// Decommit keeps the memory for the next Commit; ReallyFree gives it back.
void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
    for (;;) {
        CMediaSample* pSample = m_lFree.RemoveHead();
        if (pSample == NULL)
            break;
        delete pSample;
    }
    m_lAllocated = 0;
    if (m_pBuffer != NULL) {
        free(m_pBuffer);
        m_pBuffer = NULL;
    }
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    HRESULT hr = S_OK;
    CMemAllocator* pAlloc = new CMemAllocator(NAME("CMemAllocator"), NULL, &hr);
    if (FAILED(hr)) {
        delete pAlloc;
        *ppAllocator = NULL;
        return hr;
    }
    return pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)ppAllocator);
}
