// The system reference clock: 100 ns units on the platform's one time base (the performance
// counter), so that it follows the simulated clock speed like every wait of the process. One
// advise thread fires the one-shot events and periodic semaphores when they fall due.
#include "quartz.h"
#include <map>
#include <thread>

namespace {

class CSystemReferenceClock : public CUnknown, public IReferenceClock {
public:
    explicit CSystemReferenceClock(LPUNKNOWN pUnk) : CUnknown(NAME("System clock"), pUnk) {
        m_wake = CreateEventA(NULL, FALSE, FALSE, NULL);
    }
    ~CSystemReferenceClock() {
        {
            CAutoLock l(&m_lock);
            m_quit = true;
        }
        SetEvent(m_wake);
        if (m_thread.joinable())
            m_thread.join();
        CloseHandle(m_wake);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    static REFERENCE_TIME Now() {
        LARGE_INTEGER c, f;
        QueryPerformanceCounter(&c);
        QueryPerformanceFrequency(&f);
        // Split to keep the product inside 64 bits for long uptimes.
        LONGLONG s = c.QuadPart / f.QuadPart, r = c.QuadPart % f.QuadPart;
        return s * 10000000LL + r * 10000000LL / f.QuadPart;
    }

    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
        CheckPointer(pTime, E_POINTER);
        CAutoLock l(&m_lock);
        REFERENCE_TIME t = Now();
        // Never runs backwards, even across a change of speed.
        if (t <= m_last) {
            *pTime = m_last;
            return S_FALSE;
        }
        m_last = t;
        *pTime = t;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override {
        CheckPointer(pdwAdviseCookie, E_POINTER);
        if (hEvent == 0 || baseTime + streamTime <= 0 || streamTime < 0)
            return E_INVALIDARG;
        return Add(baseTime + streamTime, 0, (HANDLE)hEvent, false, pdwAdviseCookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override {
        CheckPointer(pdwAdviseCookie, E_POINTER);
        if (hSemaphore == 0 || startTime <= 0 || periodTime <= 0)
            return E_INVALIDARG;
        return Add(startTime, periodTime, (HANDLE)hSemaphore, true, pdwAdviseCookie);
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
        CAutoLock l(&m_lock);
        return m_advises.erase(cookie) ? S_OK : S_FALSE;
    }

private:
    struct Advise {
        REFERENCE_TIME due, period;
        HANDLE handle;
        bool semaphore;
    };

    HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE h, bool sem, DWORD_PTR* cookie) {
        CAutoLock l(&m_lock);
        DWORD_PTR id = ++m_nextCookie;
        // A one-shot time already reached is signalled at once: a renderer handed a late sample
        // finds its event set instead of sleeping until the advise thread has woken to set it.
        if (!sem && due <= Now()) {
            SetEvent(h);
            *cookie = id;
            return S_OK;
        }
        m_advises[id] = Advise{due, period, h, sem};
        if (!m_thread.joinable())
            m_thread = std::thread([this] { AdviseLoop(); });
        *cookie = id;
        SetEvent(m_wake);
        return S_OK;
    }

    void AdviseLoop() {
        for (;;) {
            DWORD wait = INFINITE;
            {
                CAutoLock l(&m_lock);
                if (m_quit)
                    return;
                REFERENCE_TIME now = Now();
                for (auto it = m_advises.begin(); it != m_advises.end();) {
                    Advise& a = it->second;
                    if (a.due <= now) {
                        if (a.semaphore) {
                            ReleaseSemaphore(a.handle, 1, NULL);
                            a.due += a.period;
                        } else {
                            SetEvent(a.handle);
                            it = m_advises.erase(it);
                            continue;
                        }
                    }
                    REFERENCE_TIME left = a.due - now;
                    DWORD ms = left <= 0 ? 0 : (DWORD)((left + 9999) / 10000);
                    if (ms < wait)
                        wait = ms;
                    ++it;
                }
            }
            WaitForSingleObject(m_wake, wait);
        }
    }

    CCritSec m_lock;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 0;
    REFERENCE_TIME m_last = 0;
    HANDLE m_wake;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace

CUnknown* CALLBACK CreateSystemClock(LPUNKNOWN pUnk, HRESULT* phr) {
    (void)phr;
    return new CSystemReferenceClock(pUnk);
}
