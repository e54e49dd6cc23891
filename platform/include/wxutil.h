#pragma once
// Synchronisation helpers of the class library over the platform's kernel objects: critical
// sections, events and the worker thread with its request/reply handshake.
#include <windows.h>
#include <wxdebug.h>

class CCritSec {
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    CRITICAL_SECTION m_CritSec;

public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }
    // Whether the calling thread holds the lock (for consistency checks).
    BOOL IsOwnedByCurrentThread() const;
};

BOOL WINAPI CritCheckIn(const CCritSec* pcCrit);
BOOL WINAPI CritCheckOut(const CCritSec* pcCrit);

class CAutoLock {
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

protected:
    CCritSec* m_pLock;

public:
    CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
};

class CAMEvent {
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

protected:
    HANDLE m_hEvent;

public:
    CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = NULL);
    CAMEvent(HRESULT* phr);
    ~CAMEvent();
    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Check() { return Wait(0); }
};

// Manual-reset event.
class CAMMsgEvent : public CAMEvent {
public:
    CAMMsgEvent(HRESULT* phr = NULL) : CAMEvent(FALSE, phr) {}
};

// A worker thread driven by requests: CallWorker posts a request and blocks until the worker
// answers it with Reply; the worker takes requests with GetRequest (blocking) or CheckRequest
// (polling). m_AccessLock serialises callers; m_WorkerLock is for the worker's own use.
class CAMThread {
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;
    DWORD m_dwParam;
    DWORD m_dwReturnVal;

protected:
    HANDLE m_hThread;
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

public:
    CAMThread(HRESULT* phr = NULL);
    virtual ~CAMThread();

    CCritSec m_AccessLock;
    CCritSec m_WorkerLock;

    BOOL Create();
    DWORD CallWorker(DWORD dwParam);
    void Close();
    BOOL ThreadExists() const { return m_hThread != NULL; }
    BOOL CheckRequest(DWORD* pParam);
    DWORD GetRequest();
    void Reply(DWORD dw);
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }
    static HRESULT CoInitializeHelper();

    virtual DWORD ThreadProc() = 0;
};

// Wide string helpers of the class library.
#define lstrlenWInternal lstrlenW
#define lstrcpyWInternal lstrcpyW
#define lstrcmpWInternal lstrcmpW

LONGLONG WINAPI llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG rnd);
LONGLONG WINAPI Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG rnd);
