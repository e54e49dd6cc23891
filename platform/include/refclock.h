#pragma once
// CBaseReferenceClock: IReferenceClock over a private time (GetPrivateTime, the platform's
// performance counter by default) that never runs backwards, with one-shot and periodic advises
// signalled from a worker thread.
#include <combase.h>
#include <wxutil.h>
#include <strmif.h>
#include <vector>

class CBaseReferenceClock : public CUnknown, public IReferenceClock, public CCritSec {
public:
    CBaseReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    virtual ~CBaseReferenceClock();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // S_FALSE when the private time went back and the last time is repeated.
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

    virtual REFERENCE_TIME GetPrivateTime();
    // Moves the clock by a delta (time jumps forward or back, as a clock slaved to a stream does).
    HRESULT SetTimeDelta(const REFERENCE_TIME& TimeDelta);
    // Wakes the advise thread after the private time moved by other means.
    void TriggerThread() { SetEvent(m_hWake); }
    size_t PendingAdvises();

protected:
    // The advise thread calls GetPrivateTime; a clock that overrides it must stop the thread in
    // its own destructor, before the members that method reads are gone.
    void StopAdviseThread();

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0: one-shot
        HANDLE handle;
    };
    static DWORD WINAPI AdviseThreadFunction(LPVOID p);
    void AdviseThread();

    REFERENCE_TIME m_rtLastGotTime;
    REFERENCE_TIME m_rtPrivateTime;  // offset moved by SetTimeDelta
    std::vector<Advise> m_advises;
    DWORD_PTR m_nextCookie;
    BOOL m_bAbort;
    HANDLE m_hWake;
    HANDLE m_hThread;
};
