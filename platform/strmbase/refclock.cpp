// CBaseReferenceClock (behaviour in refclock.h).
#include <refclock.h>
#include <reftime.h>

CBaseReferenceClock::CBaseReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk), m_rtLastGotTime(0), m_rtPrivateTime(0), m_nextCookie(1), m_bAbort(FALSE), m_hThread(NULL) {
    m_hWake = CreateEventA(NULL, FALSE, FALSE, NULL);
    DWORD id = 0;
    if (m_hWake != NULL)
        m_hThread = CreateThread(NULL, 0, AdviseThreadFunction, this, 0, &id);
    if ((m_hWake == NULL || m_hThread == NULL) && phr != NULL)
        *phr = E_OUTOFMEMORY;
}

CBaseReferenceClock::~CBaseReferenceClock() {
    StopAdviseThread();
    if (m_hWake != NULL)
        CloseHandle(m_hWake);
}

void CBaseReferenceClock::StopAdviseThread() {
    if (m_hThread == NULL)
        return;
    {
        CAutoLock l(this);
        m_bAbort = TRUE;
    }
    SetEvent(m_hWake);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = NULL;
}

STDMETHODIMP CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock)
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
    LARGE_INTEGER count, freq;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    if (freq.QuadPart <= 0)
        return (REFERENCE_TIME)timeGetTime() * (UNITS / MILLISECONDS);
    // Whole seconds and remainder apart, so the product stays in range.
    LONGLONG secs = count.QuadPart / freq.QuadPart, rem = count.QuadPart % freq.QuadPart;
    return secs * UNITS + rem * UNITS / freq.QuadPart;
}

STDMETHODIMP CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
    CheckPointer(pTime, E_POINTER);
    CAutoLock l(this);
    REFERENCE_TIME now = GetPrivateTime() + m_rtPrivateTime;
    HRESULT hr = S_OK;
    if (now > m_rtLastGotTime) {
        m_rtLastGotTime = now;
    } else {
        hr = S_FALSE;
    }
    *pTime = m_rtLastGotTime;
    return hr;
}

HRESULT CBaseReferenceClock::SetTimeDelta(const REFERENCE_TIME& TimeDelta) {
    {
        CAutoLock l(this);
        m_rtPrivateTime += TimeDelta;
        if (TimeDelta < 0 && m_rtLastGotTime > GetPrivateTime() + m_rtPrivateTime)
            m_rtLastGotTime = GetPrivateTime() + m_rtPrivateTime;
    }
    TriggerThread();
    return NOERROR;
}

STDMETHODIMP CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                             DWORD_PTR* pdwAdviseCookie) {
    CheckPointer(pdwAdviseCookie, E_POINTER);
    *pdwAdviseCookie = 0;
    if (hEvent == 0 || baseTime + streamTime <= 0)
        return E_INVALIDARG;
    CAutoLock l(this);
    *pdwAdviseCookie = m_nextCookie++;
    m_advises.push_back(Advise{*pdwAdviseCookie, baseTime + streamTime, 0, (HANDLE)hEvent});
    TriggerThread();
    return NOERROR;
}

STDMETHODIMP CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime,
                                                 HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
    CheckPointer(pdwAdviseCookie, E_POINTER);
    *pdwAdviseCookie = 0;
    if (StartTime <= 0 || PeriodTime <= 0 || hSemaphore == 0)
        return E_INVALIDARG;
    CAutoLock l(this);
    *pdwAdviseCookie = m_nextCookie++;
    m_advises.push_back(Advise{*pdwAdviseCookie, StartTime, PeriodTime, (HANDLE)hSemaphore});
    TriggerThread();
    return NOERROR;
}

STDMETHODIMP CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    CAutoLock l(this);
    for (size_t i = 0; i < m_advises.size(); i++) {
        if (m_advises[i].cookie == dwAdviseCookie) {
            m_advises.erase(m_advises.begin() + (long)i);
            return S_OK;
        }
    }
    return S_FALSE;
}

size_t CBaseReferenceClock::PendingAdvises() {
    CAutoLock l(this);
    return m_advises.size();
}

DWORD WINAPI CBaseReferenceClock::AdviseThreadFunction(LPVOID p) {
    static_cast<CBaseReferenceClock*>(p)->AdviseThread();
    return 0;
}

void CBaseReferenceClock::AdviseThread() {
    for (;;) {
        DWORD wait = INFINITE;
        {
            CAutoLock l(this);
            if (m_bAbort)
                return;
            // The time is read only for pending advises: the thread starts inside the base
            // constructor, before a derived clock's members exist.
            REFERENCE_TIME now = m_advises.empty() ? 0 : GetPrivateTime() + m_rtPrivateTime;
            for (size_t i = 0; i < m_advises.size();) {
                Advise& a = m_advises[i];
                if (a.due <= now) {
                    if (a.period == 0) {
                        SetEvent(a.handle);
                        m_advises.erase(m_advises.begin() + (long)i);
                        continue;
                    }
                    ReleaseSemaphore(a.handle, 1, NULL);
                    a.due += a.period;
                    continue;  // more periods may be due already
                }
                // Wait no longer than the earliest advise; a private time that does not move
                // with the wall clock is woken by TriggerThread.
                REFERENCE_TIME ms = (a.due - now + 9999) / 10000;
                if (ms < (REFERENCE_TIME)wait)
                    wait = (DWORD)(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
                i++;
            }
        }
        WaitForSingleObject(m_hWake, wait);
    }
}
