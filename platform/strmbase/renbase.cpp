// CBaseRenderer and its input pin (behaviour in renbase.h).
#include <renbase.h>
#include <control.h>
#include <evcode.h>

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass),
      m_pPosition(NULL),
      m_pPositionUnk(NULL),
      m_RenderEvent(FALSE, phr),
      m_ThreadSignal(TRUE, phr),
      m_evComplete(TRUE, phr),
      m_bAbort(FALSE),
      m_bStreaming(FALSE),
      m_dwAdvise(0),
      m_pMediaSample(NULL),
      m_bEOS(FALSE),
      m_bEOSDelivered(FALSE),
      m_pInputPin(NULL),
      m_SignalTime(0),
      m_bHaveEndTime(FALSE),
      m_StreamEndTime(0),
      m_EndOfStreamTimer(FALSE, phr),
      m_EndOfStreamQuit(TRUE, phr),
      m_dwEndOfStreamAdvise(0),
      m_hEndOfStreamThread(NULL) {
    m_evComplete.Set();
}

CBaseRenderer::~CBaseRenderer() {
    StopEndOfStreamThread();
    CancelNotification();
    ClearPendingSample();
    if (m_pPositionUnk != NULL)
        m_pPositionUnk->Release();
    delete m_pInputPin;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    CAutoLock cObjectCreationLock(&m_InterfaceLock);
    if (n != 0)
        return NULL;
    if (m_pInputPin == NULL) {
        HRESULT hr = S_OK;
        m_pInputPin = new CRendererInputPin(this, &hr, u"In");
        if (FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = NULL;
        }
    }
    return m_pInputPin;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    *ppPin = NULL;
    CheckPointer(Id, E_POINTER);
    if (lstrcmpW(Id, u"In") != 0)
        return VFW_E_NOT_FOUND;
    *ppPin = GetPin(0);
    if (*ppPin == NULL)
        return E_OUTOFMEMORY;
    (*ppPin)->AddRef();
    return NOERROR;
}

HRESULT CBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
    CAutoLock cObjectCreationLock(&m_InterfaceLock);
    if (m_pPositionUnk == NULL) {
        HRESULT hr = S_OK;
        m_pPosition = new CRendererPosPassThru(NAME("Renderer position"), GetOwner(), &hr, GetPin(0));
        if (FAILED(hr)) {
            delete m_pPosition;
            m_pPosition = NULL;
            return hr;
        }
        // Aggregated: we hold its non-delegating side.
        m_pPositionUnk = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(m_pPosition));
        m_pPosition->NonDelegatingAddRef();
    }
    return m_pPositionUnk->QueryInterface(riid, ppv);
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking)
        return GetMediaPositionInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CBaseRenderer::HaveCurrentSample() {
    CAutoLock cRendererLock(&m_RendererLock);
    return m_pMediaSample != NULL;
}

IMediaSample* CBaseRenderer::GetCurrentSample() {
    CAutoLock cRendererLock(&m_RendererLock);
    if (m_pMediaSample != NULL)
        m_pMediaSample->AddRef();
    return m_pMediaSample;
}

void CBaseRenderer::CancelNotification() {
    CAutoLock cRendererLock(&m_RendererLock);
    if (m_dwAdvise != 0 && m_pClock != NULL)
        m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
    m_RenderEvent.Reset();
}

void CBaseRenderer::ClearPendingSample() {
    CAutoLock cRendererLock(&m_RendererLock);
    if (m_pMediaSample != NULL) {
        m_pMediaSample->Release();
        m_pMediaSample = NULL;
    }
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) { return S_FALSE; }

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
    HRESULT hr = pMediaSample->GetTime(pStartTime, pEndTime);
    if (FAILED(hr) || m_pClock == NULL)
        return S_OK;  // no time or no clock: now
    hr = ShouldDrawSampleNow(pMediaSample, pStartTime, pEndTime);
    if (hr == S_OK || FAILED(hr))
        return hr;
    return S_FALSE;
}

BOOL CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
    REFERENCE_TIME StartSample = 0, EndSample = 0;
    HRESULT hr = GetSampleTimes(pMediaSample, &StartSample, &EndSample);
    if (FAILED(hr))
        return FALSE;
    if (hr == S_OK) {
        m_RenderEvent.Set();
        return TRUE;
    }
    m_SignalTime = m_tStart + StartSample;
    if (m_SignalTime <= 0) {
        m_RenderEvent.Set();  // due at or before the clock's origin: already due
        return TRUE;
    }
    hr = m_pClock->AdviseTime((REFERENCE_TIME)m_tStart, StartSample, (HEVENT)(HANDLE)m_RenderEvent, &m_dwAdvise);
    if (FAILED(hr)) {
        m_dwAdvise = 0;
        return FALSE;
    }
    return TRUE;
}

HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample) {
    if (pMediaSample == NULL)
        return S_FALSE;
    if (m_bStreaming == FALSE)
        return S_FALSE;
    OnRenderStart(pMediaSample);
    HRESULT hr = DoRenderSample(pMediaSample);
    OnRenderEnd(pMediaSample);
    if (m_pPosition != NULL)
        m_pPosition->RegisterMediaTime(pMediaSample);
    return hr;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
    {
        CAutoLock cRendererLock(&m_RendererLock);
        if (m_bEOS)
            return VFW_E_SAMPLE_REJECTED_EOS;
        // Preroll samples lie before the segment's start: upstream needed them, nobody is to see
        // or hear them. A paused renderer waits for the first sample it will render.
        if (pSample->IsPreroll() == S_OK)
            return NOERROR;
        if (m_pMediaSample != NULL)
            return E_UNEXPECTED;  // one sample at a time
        m_pMediaSample = pSample;
        m_pMediaSample->AddRef();
        m_RenderEvent.Reset();
        REFERENCE_TIME start = 0, end = 0;
        HRESULT hrTime = pSample->GetTime(&start, &end);
        if (SUCCEEDED(hrTime)) {
            // The stream ends when its last sample has played out.
            REFERENCE_TIME last = hrTime == VFW_S_NO_STOP_TIME ? start : end;
            if (!m_bHaveEndTime || last > m_StreamEndTime)
                m_StreamEndTime = last;
            m_bHaveEndTime = TRUE;
        }
        if (m_State == State_Paused)
            OnReceiveFirstSample(pSample);
        if (m_State == State_Running && !ScheduleSample(pSample)) {
            ClearPendingSample();
            return NOERROR;  // dropped by the schedule
        }
        m_evComplete.Set();  // a paused renderer with a sample has completed its transition
    }
    // Run schedules a sample that arrived while paused; stop and flush abandon it.
    OnWaitStart();
    HANDLE handles[2] = {(HANDLE)m_ThreadSignal, (HANDLE)m_RenderEvent};
    DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    OnWaitEnd();
    IMediaSample* pRender = NULL;
    {
        CAutoLock cRendererLock(&m_RendererLock);
        // Woken by Stop or a flush that ran while this sample was being scheduled: its advise
        // is still with the clock and nothing else would take it back.
        if (m_dwAdvise != 0 && wait != WAIT_OBJECT_0 + 1 && m_pClock != NULL)
            m_pClock->Unadvise(m_dwAdvise);
        m_dwAdvise = 0;
        if (wait == WAIT_OBJECT_0 + 1 && m_pMediaSample == pSample)
            pRender = m_pMediaSample;
        else if (m_pMediaSample == pSample)
            ClearPendingSample();
        m_pMediaSample = NULL;
    }
    if (pRender == NULL)
        return NOERROR;
    PrepareRender();
    HRESULT hr = Render(pRender);
    pRender->Release();
    if (m_bEOS)
        SendEndOfStream();
    return FAILED(hr) ? hr : NOERROR;
}

HRESULT CBaseRenderer::SendEndOfStream() {
    CAutoLock cRendererLock(&m_RendererLock);
    if (!m_bEOS || m_bEOSDelivered || m_pMediaSample != NULL || m_State != State_Running)
        return NOERROR;
    if (m_pClock != NULL && m_bHaveEndTime) {
        REFERENCE_TIME now = 0;
        m_pClock->GetTime(&now);
        if (now - m_tStart < m_StreamEndTime) {
            if (m_dwEndOfStreamAdvise == 0)
                ArmEndOfStreamTimer(m_StreamEndTime);
            if (m_dwEndOfStreamAdvise != 0)
                return NOERROR;
            // The clock refused the advise: complete now rather than never.
        }
    }
    CancelEndOfStreamTimer();
    m_bEOSDelivered = TRUE;
    if (m_pPosition != NULL)
        m_pPosition->EOS();
    return NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)(IBaseFilter*)this);
}

HRESULT CBaseRenderer::ResetEndOfStream() {
    CAutoLock cRendererLock(&m_RendererLock);
    CancelEndOfStreamTimer();
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_bHaveEndTime = FALSE;  // after a flush or stop no sample is left to play out
    return NOERROR;
}

void CBaseRenderer::ArmEndOfStreamTimer(REFERENCE_TIME streamEnd) {
    m_EndOfStreamTimer.Reset();
    REFERENCE_TIME base = m_tStart, offset = streamEnd;
    if (offset < 0) {
        base += offset;
        offset = 0;
    }
    if (FAILED(m_pClock->AdviseTime(base, offset, (HEVENT)(HANDLE)m_EndOfStreamTimer, &m_dwEndOfStreamAdvise))) {
        m_dwEndOfStreamAdvise = 0;
        return;
    }
    if (m_hEndOfStreamThread == NULL) {
        m_EndOfStreamQuit.Reset();
        DWORD id = 0;
        m_hEndOfStreamThread = CreateThread(NULL, 0, EndOfStreamThreadProc, this, 0, &id);
        if (m_hEndOfStreamThread == NULL) {
            m_pClock->Unadvise(m_dwEndOfStreamAdvise);
            m_dwEndOfStreamAdvise = 0;
        }
    }
}

void CBaseRenderer::CancelEndOfStreamTimer() {
    if (m_dwEndOfStreamAdvise != 0 && m_pClock != NULL)
        m_pClock->Unadvise(m_dwEndOfStreamAdvise);
    m_dwEndOfStreamAdvise = 0;
}

DWORD WINAPI CBaseRenderer::EndOfStreamThreadProc(LPVOID pv) {
    CBaseRenderer* r = (CBaseRenderer*)pv;
    HANDLE handles[2] = {(HANDLE)r->m_EndOfStreamQuit, (HANDLE)r->m_EndOfStreamTimer};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        CAutoLock cRendererLock(&r->m_RendererLock);
        r->m_dwEndOfStreamAdvise = 0;  // a one-shot advise is gone once it fired
        r->SendEndOfStream();          // checks again: a stop or flush since then cancels it
    }
    return 0;
}

void CBaseRenderer::StopEndOfStreamThread() {
    HANDLE h = NULL;
    {
        CAutoLock cRendererLock(&m_RendererLock);
        CancelEndOfStreamTimer();
        h = m_hEndOfStreamThread;
        m_hEndOfStreamThread = NULL;
    }
    if (h == NULL)
        return;
    m_EndOfStreamQuit.Set();
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

HRESULT CBaseRenderer::EndOfStream() {
    if (m_State == State_Stopped)
        return NOERROR;
    {
        CAutoLock cRendererLock(&m_RendererLock);
        m_bEOS = TRUE;
        m_evComplete.Set();
    }
    return SendEndOfStream();
}

HRESULT CBaseRenderer::BeginFlush() {
    m_ThreadSignal.Set();
    CancelNotification();
    ClearPendingSample();
    ResetEndOfStream();
    if (m_State == State_Paused)
        m_evComplete.Reset();
    return NOERROR;
}

HRESULT CBaseRenderer::EndFlush() {
    if (m_pPosition != NULL)
        m_pPosition->ResetMediaTime();
    m_ThreadSignal.Reset();
    return NOERROR;
}

STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock cRendererLock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return NOERROR;
    m_ThreadSignal.Set();
    CancelNotification();
    ClearPendingSample();
    StopEndOfStreamThread();
    if (m_pInputPin != NULL && m_pInputPin->IsConnected())
        m_pInputPin->Inactive();
    m_State = State_Stopped;
    if (m_bStreaming) {
        m_bStreaming = FALSE;
        OnStopStreaming();
    }
    ResetEndOfStream();
    m_evComplete.Set();
    if (m_pPosition != NULL)
        m_pPosition->ResetMediaTime();
    return NOERROR;
}

STDMETHODIMP CBaseRenderer::Pause() {
    CAutoLock cRendererLock(&m_InterfaceLock);
    FILTER_STATE OldState = m_State;
    if (OldState == State_Paused)
        return NOERROR;
    if (m_pInputPin == NULL || !m_pInputPin->IsConnected()) {
        m_State = State_Paused;
        m_evComplete.Set();
        return NOERROR;
    }
    if (OldState == State_Stopped) {
        m_ThreadSignal.Reset();
        HRESULT hr = m_pInputPin->Active();
        if (FAILED(hr))
            return hr;
        if (!m_bStreaming) {
            m_bStreaming = TRUE;
            OnStartStreaming();
        }
        m_evComplete.Reset();
    }
    if (OldState == State_Running) {
        CancelNotification();  // the held sample waits again until Run
        CAutoLock cSampleLock(&m_RendererLock);
        CancelEndOfStreamTimer();  // and so does a pending end of stream
    }
    m_State = State_Paused;
    if (OldState == State_Stopped)
        return S_FALSE;  // complete once a sample or end of stream arrives
    return NOERROR;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
    CAutoLock cRendererLock(&m_InterfaceLock);
    FILTER_STATE OldState = m_State;
    if (OldState == State_Running)
        return NOERROR;
    if (OldState == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    m_tStart = StartTime;
    m_State = State_Running;
    if (m_pInputPin == NULL || !m_pInputPin->IsConnected())
        return NOERROR;
    {
        CAutoLock cSampleLock(&m_RendererLock);
        // A sample that cannot be scheduled is shown now rather than held for ever.
        if (m_pMediaSample != NULL && !ScheduleSample(m_pMediaSample))
            m_RenderEvent.Set();
    }
    m_evComplete.Set();
    SendEndOfStream();
    return NOERROR;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    CheckPointer(State, E_POINTER);
    if (m_State == State_Paused && m_pInputPin != NULL && m_pInputPin->IsConnected() &&
        WaitForSingleObject(m_evComplete, dwMSecs) != WAIT_OBJECT_0) {
        *State = m_State;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *State = m_State;
    return NOERROR;
}

// ---- input pin -----------------------------------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(NAME("Renderer pin"), pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::EndOfStream() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    HRESULT hr = CheckStreaming();
    if (hr != NOERROR)
        return hr;
    return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    HRESULT hr = m_pRenderer->EndFlush();
    if (SUCCEEDED(hr))
        hr = CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(pSample);
}

HRESULT CRendererInputPin::BreakConnect() {
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }

HRESULT CRendererInputPin::Inactive() {
    m_pRenderer->Inactive();
    return CBaseInputPin::Inactive();
}
