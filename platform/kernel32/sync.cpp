// Synchronisation objects and waits: events, mutexes, semaphores, waitable timers, the wait
// calls, Sleep, critical sections and the interlocked operations.
#include "kinternal.h"

#include <sim/clock.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <new>
#include <set>

namespace wp {

namespace {

// A waitable timer. Due times are kept on the virtual monotonic clock; an absolute due time is
// placed there by its distance from the wall clock when it is set.
class WaitableTimer : public Waitable {
public:
    explicit WaitableTimer(bool manual) : Waitable(KType::Timer), manual_(manual) {}

    bool IsSignaled(DWORD) override {
        Update(NowTicks100ns());
        return signaled_;
    }
    bool Acquire(DWORD) override {
        if (!manual_)
            signaled_ = false;
        return false;
    }
    int64_t WakeTime() override { return active_ ? due_ : kNever; }

    // The last reference may go while WaitLock() is held: the set has a lock of its own, taken
    // after WaitLock() where both are.
    ~WaitableTimer() override {
        std::lock_guard<std::mutex> lk(ResumeLock());
        ResumeTimers().erase(this);
    }

    // Timers armed with resume: the machine wakes for the earliest.
    static std::set<WaitableTimer*>& ResumeTimers() {
        static auto* timers = new std::set<WaitableTimer*>;
        return *timers;
    }
    static std::mutex& ResumeLock() {
        static auto* lock = new std::mutex;
        return *lock;
    }
    int64_t DueLocked() const { return due_; }

    void Set(int64_t due_virtual, int64_t due_utc, LONG period_ms, bool resume) {
        {
            std::lock_guard<std::mutex> lk(ResumeLock());
            if (resume)
                ResumeTimers().insert(this);
            else
                ResumeTimers().erase(this);
        }
        due_ = due_virtual;
        dueUtc_ = due_utc;
        period_ = static_cast<int64_t>(period_ms) * 10000;
        resume_ = resume;
        active_ = true;
        signaled_ = false;
        Update(NowTicks100ns());
        WakeWaitersLocked();
    }
    void Cancel() {
        active_ = false;
        std::lock_guard<std::mutex> lk(ResumeLock());
        ResumeTimers().erase(this);
    }

    int64_t dueUtc_ = 0;
    LONG PeriodMs() const { return static_cast<LONG>(period_ / 10000); }
    bool resume_ = false;

private:
    void Update(int64_t now) {
        if (!active_ || now < due_)
            return;
        signaled_ = true;
        if (period_ > 0) {
            int64_t missed = (now - due_) / period_ + 1;
            due_ += missed * period_;
            dueUtc_ += missed * period_;
        } else {
            active_ = false;
        }
    }

    const bool manual_;
    bool signaled_ = false;
    bool active_ = false;
    int64_t due_ = 0;
    int64_t period_ = 0;
};

std::string NameA(LPCSTR name) { return name ? NormalizeObjectName(AnsiToUtf8(name)) : std::string(); }
std::string NameW(LPCWSTR name) { return name ? NormalizeObjectName(Utf16ToUtf8(name)) : std::string(); }

// Creates or opens a named object and gives it a handle, with Windows' "already exists" answer.
HANDLE CreateHandleFor(const std::string& name, KType type, const std::function<KObject*()>& make) {
    if (name.size() >= MAX_PATH)
        return Fail(ERROR_FILENAME_EXCED_RANGE, (HANDLE) nullptr);
    bool existed = false;
    Ref<KObject> o = CreateNamed(name, type, make, &existed);
    if (!o)
        return nullptr;  // a different type holds the name: ERROR_INVALID_HANDLE is set
    HANDLE h = InsertHandle(o.get());
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenHandleFor(const std::string& name, KType type) {
    if (name.empty())
        return Fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
    Ref<KObject> o = LookupNamed(name);
    if (!o)
        return Fail(ERROR_FILE_NOT_FOUND, (HANDLE) nullptr);
    if (o->Type() != type)
        return Fail(ERROR_INVALID_HANDLE, (HANDLE) nullptr);
    return InsertHandle(o.get());
}

HANDLE CreateEventCommon(BOOL manual, BOOL initial, const std::string& name) {
    return CreateHandleFor(name, KType::Event, [&] { return new Event(manual != FALSE, initial != FALSE); });
}

HANDLE CreateMutexCommon(BOOL owner, const std::string& name) {
    // The creating thread owns the mutex only when it is new.
    DWORD tid = CurrentThreadId();
    HANDLE h = CreateHandleFor(name, KType::Mutex, [&]() -> KObject* { return new Mutex(owner ? tid : 0); });
    return h;  // opening an existing mutex with bInitialOwner does not take it, as on Windows
}

HANDLE CreateSemaphoreCommon(LONG initial, LONG maximum, const std::string& name) {
    if (maximum <= 0 || initial < 0 || initial > maximum)
        return Fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
    return CreateHandleFor(name, KType::Semaphore, [&] { return new Semaphore(initial, maximum); });
}

HANDLE CreateTimerCommon(BOOL manual, const std::string& name) {
    return CreateHandleFor(name, KType::Timer, [&] { return new WaitableTimer(manual != FALSE); });
}

// The objects of a wait's handles, each referenced for the wait's length; kept on the stack, so
// a wait allocates nothing (and only the slots in use are touched).
struct WaitObjectsHeld {
    Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    ~WaitObjectsHeld() {
        for (DWORD i = 0; i < count; ++i)
            objects[i]->Release();
    }
};

WP_WAIT_PATH DWORD WaitHandles(DWORD count, const HANDLE* handles, BOOL all, DWORD ms, BOOL alertable) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    WaitObjectsHeld held;
    Waitable** objs = held.objects;
    for (DWORD i = 0; i < count; ++i) {
        Waitable* w = ReferenceWaitable(handles[i]).Detach();
        if (!w)
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objs[held.count++] = w;
    }
    if (all) {
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objs[i] == objs[j])
                    return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    return WaitObjects(objs, count, all != FALSE, WaitDeadline(ms), alertable != FALSE);
}

WP_WAIT_PATH BOOL WithEvent(HANDLE h, bool (Event::*op)()) {
    Ref<Event> e = ReferenceHandle<Event>(h, KType::Event);
    if (!e)
        return FALSE;
    ((*e).*op)();
    return TRUE;
}

// The platform's lock behind a CRITICAL_SECTION.
struct CsLock {
    pthread_mutex_t m;
};

CsLock* CsOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<CsLock*>(cs->DebugInfo); }

}  // namespace
}  // namespace wp

using namespace wp;

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return CreateEventCommon(bManualReset, bInitialState, NameA(lpName));
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return CreateEventCommon(bManualReset, bInitialState, NameW(lpName));
}

HANDLE WINAPI CreateEventExA(LPSECURITY_ATTRIBUTES, LPCSTR lpName, DWORD dwFlags, DWORD) {
    return CreateEventCommon((dwFlags & CREATE_EVENT_MANUAL_RESET) != 0, (dwFlags & CREATE_EVENT_INITIAL_SET) != 0,
                             NameA(lpName));
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenHandleFor(NameA(lpName), KType::Event); }

WP_WAIT_PATH BOOL WINAPI SetEvent(HANDLE hEvent) { return WithEvent(hEvent, &Event::Set); }
WP_WAIT_PATH BOOL WINAPI ResetEvent(HANDLE hEvent) { return WithEvent(hEvent, &Event::Reset); }
BOOL WINAPI PulseEvent(HANDLE hEvent) { return WithEvent(hEvent, &Event::Pulse); }

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    return CreateMutexCommon(bInitialOwner, NameA(lpName));
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    return CreateMutexCommon(bInitialOwner, NameW(lpName));
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenHandleFor(NameA(lpName), KType::Mutex); }

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    Ref<Mutex> m = ReferenceHandle<Mutex>(hMutex, KType::Mutex);
    return m && m->Release(CurrentThreadId()) ? TRUE : FALSE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
    return CreateSemaphoreCommon(lInitialCount, lMaximumCount, NameA(lpName));
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
    return CreateSemaphoreCommon(lInitialCount, lMaximumCount, NameW(lpName));
}

HANDLE WINAPI OpenSemaphoreA(DWORD, BOOL, LPCSTR lpName) { return OpenHandleFor(NameA(lpName), KType::Semaphore); }

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    Ref<Semaphore> s = ReferenceHandle<Semaphore>(hSemaphore, KType::Semaphore);
    return s && s->Release(lReleaseCount, lpPreviousCount) ? TRUE : FALSE;
}

HANDLE WINAPI CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCSTR lpTimerName) {
    return CreateTimerCommon(bManualReset, NameA(lpTimerName));
}

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR lpTimerName) {
    return CreateTimerCommon(bManualReset, NameW(lpTimerName));
}

HANDLE WINAPI OpenWaitableTimerA(DWORD, BOOL, LPCSTR lpTimerName) {
    return OpenHandleFor(NameA(lpTimerName), KType::Timer);
}

BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                             PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL fResume) {
    Ref<WaitableTimer> t = ReferenceHandle<WaitableTimer>(hTimer, KType::Timer);
    if (!t)
        return FALSE;
    if (!lpDueTime || lPeriod < 0)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (pfnCompletionRoutine)  // completion routines are not delivered by this platform
        return Fail(ERROR_NOT_SUPPORTED, FALSE);
    WaitLockHolder lk;
    int64_t now = NowTicks100ns();
    int64_t wall = WallClockUtc100ns();
    int64_t due = lpDueTime->QuadPart;
    if (due < 0)
        t->Set(now - due, wall - due, lPeriod, fResume != FALSE);
    else
        t->Set(now + std::max<int64_t>(0, due - wall), due, lPeriod, fResume != FALSE);
    return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE hTimer) {
    Ref<WaitableTimer> t = ReferenceHandle<WaitableTimer>(hTimer, KType::Timer);
    if (!t)
        return FALSE;
    std::lock_guard<std::mutex> lk(WaitLock());
    t->Cancel();
    return TRUE;
}

}  // extern "C" (reopened below)

bool wp::EarliestResumeDue(int64_t* ticks100ns) {
    std::lock_guard<std::mutex> lk(WaitLock());
    std::lock_guard<std::mutex> rl(WaitableTimer::ResumeLock());
    bool found = false;
    for (WaitableTimer* t : WaitableTimer::ResumeTimers()) {
        if (!found || t->DueLocked() < *ticks100ns)
            *ticks100ns = t->DueLocked();
        found = true;
    }
    return found;
}

extern "C" {

BOOL WINAPI WpClockTimerInfo(HANDLE hTimer, LONGLONG* due_utc_100ns, LONG* period_ms, BOOL* resume) {
    Ref<WaitableTimer> t = ReferenceHandle<WaitableTimer>(hTimer, KType::Timer);
    if (!t)
        return FALSE;
    std::lock_guard<std::mutex> lk(WaitLock());
    if (due_utc_100ns)
        *due_utc_100ns = t->dueUtc_;
    if (period_ms)
        *period_ms = t->PeriodMs();
    if (resume)
        *resume = t->resume_ ? TRUE : FALSE;
    return TRUE;
}

WP_WAIT_PATH DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitHandles(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

WP_WAIT_PATH DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitHandles(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

WP_WAIT_PATH DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                                 DWORD dwMilliseconds) {
    return WaitHandles(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

WP_WAIT_PATH DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                                   DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitHandles(nCount, lpHandles, bWaitAll, dwMilliseconds, bAlertable);
}

DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds,
                                 BOOL bAlertable) {
    Ref<KObject> o = ReferenceHandleObject(hObjectToSignal, KType::Any);
    if (!o)
        return WAIT_FAILED;
    BOOL ok;
    switch (o->Type()) {
    case KType::Event: ok = SetEvent(hObjectToSignal); break;
    case KType::Mutex: ok = ReleaseMutex(hObjectToSignal); break;
    case KType::Semaphore: ok = ReleaseSemaphore(hObjectToSignal, 1, nullptr); break;
    default: return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    if (!ok)
        return WAIT_FAILED;
    return WaitHandles(1, &hObjectToWaitOn, FALSE, dwMilliseconds, bAlertable);
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    if (dwMilliseconds == 0 && !bAlertable) {
        sched_yield();
        return 0;
    }
    DWORD r = WaitObjects(nullptr, 0, false, WaitDeadline(dwMilliseconds), bAlertable != FALSE);
    return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

void WINAPI Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

// ---- critical sections ---------------------------------------------------------------------------

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
    auto* l = new (std::nothrow) CsLock;
    if (!l)
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&l->m, &a);
    pthread_mutexattr_destroy(&a);
    cs->DebugInfo = reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(l);
    cs->LockCount = -1;
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
    cs->LockSemaphore = nullptr;
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

WP_WAIT_PATH void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_lock(&CsOf(cs)->m);
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(CurrentThreadId()));
    ++cs->RecursionCount;
    cs->LockCount = 0;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (pthread_mutex_trylock(&CsOf(cs)->m) != 0)
        return FALSE;
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(CurrentThreadId()));
    ++cs->RecursionCount;
    cs->LockCount = 0;
    return TRUE;
}

WP_WAIT_PATH void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs->OwningThread != reinterpret_cast<HANDLE>(static_cast<uintptr_t>(CurrentThreadId())) ||
        cs->RecursionCount <= 0)
        return;  // leaving a section one does not hold would corrupt it; Windows leaves that undefined
    if (--cs->RecursionCount == 0) {
        cs->OwningThread = nullptr;
        cs->LockCount = -1;
    }
    pthread_mutex_unlock(&CsOf(cs)->m);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    CsLock* l = CsOf(cs);
    if (!l)
        return;
    pthread_mutex_destroy(&l->m);
    delete l;
    cs->DebugInfo = nullptr;
}

// ---- interlocked ---------------------------------------------------------------------------------

LONG WINAPI InterlockedIncrement(LONG volatile* a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile* a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchange(LONG volatile* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchangeAdd(LONG volatile* a, LONG v) { return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedOr(LONG volatile* d, LONG v) { return __atomic_fetch_or(d, v, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedAnd(LONG volatile* d, LONG v) { return __atomic_fetch_and(d, v, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedCompareExchange(LONG volatile* d, LONG x, LONG c) {
    __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

LONGLONG WINAPI InterlockedCompareExchange64(LONGLONG volatile* d, LONGLONG x, LONGLONG c) {
    __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

PVOID WINAPI InterlockedExchangePointer(PVOID volatile* t, PVOID v) {
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}

PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* d, PVOID x, PVOID c) {
    __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

}  // extern "C"
