// Threads, handles in general, the last error, thread-local slots, APCs and the process.
#include "kinternal.h"

#include <process.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>
#include <unordered_map>

namespace wp {

namespace {

// Implements Windows threads on detached pthreads, along with pseudo handles, child-process
// objects, thread-local slots and process-wide queries. CreateThread and the _beginthread
// functions go through StartThread, which hands a ThreadObject to ThreadMain; that runs the body
// and ends in ThreadState::Finish, where exit callbacks run, mutexes are abandoned and waiters are
// woken. Functions taking a thread handle resolve it through ThreadOf, so the pseudo handle and
// real handles lead to the same object. Signal state, suspend counts, queued APCs and mutex
// ownership are shared under WaitLock, and functions named ...Locked expect the caller to hold it.
thread_local DWORD t_lastError = 0;
// Initial-exec: the library is loaded with the program, and every lock asks for the id, so the
// access must not go through __tls_get_addr.
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_tid = 0;
thread_local bool t_startedHere = false;  // the thread runs a start routine given to CreateThread

// Once the thread is running, the plain fields are read and written under WaitLock. References
// come from handles and from the thread itself, so the exit code stays readable after the thread
// has ended, for as long as a handle is open.
class ThreadObject : public Waitable {
public:
    ThreadObject() : Waitable(KType::Thread) {}
    bool IsSignaled(DWORD) override { return exited; }

    // Zero until ThreadMain stores the kernel's id; StartThread waits on exactly that change.
    DWORD tid = 0;
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD suspendCount = 0;
    // Serves two waits: the creator waiting for tid, and the new thread waiting for suspendCount
    // to reach 0. Both use predicates, so a wake-up meant for the other one does no harm.
    std::condition_variable resumed;
    std::function<DWORD()> body;
};

struct ThreadRegistry {
    std::unordered_map<DWORD, ThreadObject*> byTid;  // weak; under WaitLock
    // Mutexes held by each thread id. Each pointer carries a reference, taken in
    // NoteMutexOwnedLocked and dropped on release or abandonment.
    std::unordered_map<DWORD, std::vector<Mutex*>> owned;
    // APCs waiting for each thread id, oldest first. RunApcs can leave an empty deque behind, so
    // finding an entry does not mean that work is pending.
    std::unordered_map<DWORD, std::deque<std::pair<PAPCFUNC, ULONG_PTR>>> apcs;
};

ThreadRegistry& Reg() {
    // Allocated once and never destroyed, so threads that end during process shutdown can still
    // use it.
    static ThreadRegistry* r = new ThreadRegistry;
    return *r;
}

// Per-thread state whose destructor runs when the thread ends, however it ends.
struct ThreadState {
    ThreadObject* self = nullptr;  // holds a reference
    std::vector<std::function<void()>> atExit;
    std::vector<void*> tls;
    // Set on the first Finish. It makes the later destructor call a no-op and stops SelfLocked
    // from making a new object for a thread that is ending.
    bool finished = false;

    void Finish(DWORD code);
    ~ThreadState() { Finish(self ? self->exitCode : 0); }
};

thread_local ThreadState t_state;

// Runs on the ending thread itself, reached from ThreadMain, from ExitThread or from the
// thread_local destructor, whichever comes first.
void ThreadState::Finish(DWORD code) {
    if (finished)
        return;
    finished = true;
    // The callbacks run with no lock held and before exited is set, so a waiter released by this
    // thread's end can rely on them having completed.
    auto fns = std::move(atExit);
    for (auto& f : fns)
        f();
    DWORD tid = CurrentThreadId();
    // Takes WaitLock itself, so it has to come before the holder below; WaitLock is a plain
    // std::mutex and cannot be taken twice by one thread.
    AbandonMutexesOf(tid);
    WaitLockHolder lk;
    // Dropped in the same locked section that sets exited. QueueUserAPC checks exited under this
    // lock, so no entry can appear afterwards and be picked up by a later thread with the same id.
    Reg().apcs.erase(tid);
    if (self) {
        auto it = Reg().byTid.find(tid);
        if (it != Reg().byTid.end() && it->second == self)
            Reg().byTid.erase(it);
        // Replaces the code only while it still reads STILL_ACTIVE, so one that was already
        // recorded wins.
        if (self->exitCode == STILL_ACTIVE)
            self->exitCode = code;
        self->exited = true;
        self->WakeWaitersLocked();
        // The member is cleared first because this Release may drop the last reference and destroy
        // the object.
        ThreadObject* s = self;
        self = nullptr;
        s->Release();
    }
}

// The thread object of the calling thread, made on first need for threads the platform did not
// start (the main thread, std::thread).
ThreadObject* SelfLocked() {
    // The caller holds WaitLock. The new object's first reference belongs to t_state and is
    // dropped in Finish; byTid gets only a bare pointer, which Finish removes before that.
    if (!t_state.self && !t_state.finished) {
        auto* t = new ThreadObject;
        t->tid = CurrentThreadId();
        t_state.self = t;
        Reg().byTid[t->tid] = t;
    }
    return t_state.self;
}

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Resolves a thread handle to a counted reference. The pseudo handle means whichever thread is
// calling, so it is handled before the handle table is asked.
Ref<ThreadObject> ThreadOf(HANDLE h) {
    if (h == kCurrentThread) {
        std::lock_guard<std::mutex> lk(WaitLock());
        return Ref<ThreadObject>::Share(SelfLocked());
    }
    return ReferenceHandle<ThreadObject>(h, KType::Thread);
}

// Thrown by ExitThread and caught in ThreadMain, carrying the exit code past the frames in
// between.
struct ExitThreadNow {
    DWORD code;
};

void* ThreadMain(void* arg) {
    auto* t = static_cast<ThreadObject*>(arg);  // the thread's own reference
    t_tid = static_cast<DWORD>(syscall(SYS_gettid));
    t_startedHere = true;
    {
        // The id, t_state.self and the registry entry are published in one locked section, so the
        // thread can be found by its id before its body runs, even while it is still suspended.
        std::unique_lock<std::mutex> lk(WaitLock());
        t->tid = t_tid;
        t_state.self = t;
        Reg().byTid[t->tid] = t;
        t->resumed.notify_all();  // the creator waits for the id
        // A thread created suspended parks here, before any of its body has run. The count cannot
        // rise again after reaching 0, because SuspendThread refuses then, so one wait is enough.
        t->resumed.wait(lk, [&] { return t->suspendCount == 0; });
    }
    std::function<DWORD()> body = std::move(t->body);
    DWORD code;
    try {
        code = body();
    } catch (const ExitThreadNow& e) {  // ExitThread on this thread
        code = e.code;
    }
    // Gives up the thread's own reference, so t must not be touched after this call.
    t_state.Finish(code);
    return nullptr;
}

// Returns a handle, or null with the last error set. It returns only once the new thread has
// published its id, which also holds for a suspended thread.
HANDLE StartThread(std::function<DWORD()> body, SIZE_T stack, DWORD flags, DWORD* tid_out) {
    auto* t = new ThreadObject;
    t->body = std::move(body);
    t->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = InsertHandle(t);  // the handle's reference; `t`'s own goes to the thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Windows reserves 1 MB by default; glibc's 8 MB would exhaust a 32-bit address space early.
    size_t size = stack ? std::max<size_t>(stack, 256 * 1024) : 2 * 1024 * 1024;
    // Rounds up to a multiple of 64 KiB. A request of 300000 becomes 327680, one of 100000 is
    // first raised to 262144, and 0 gives 2 MiB.
    size = (size + 65535) & ~size_t(65535);
    pthread_attr_setstacksize(&attr, size);
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, ThreadMain, t);
    pthread_attr_destroy(&attr);
    // No thread took over the second reference, so both are dropped here: the handle's by
    // RemoveHandle and the object's own by Release.
    if (rc != 0) {
        RemoveHandle(h);
        t->Release();
        return Fail(ERROR_NOT_ENOUGH_MEMORY, (HANDLE) nullptr);
    }
    // The new thread may finish before this wait starts. The object is still valid then, because
    // the handle that has not yet been given to the caller keeps it alive.
    std::unique_lock<std::mutex> lk(WaitLock());
    t->resumed.wait(lk, [&] { return t->tid != 0; });
    if (tid_out)
        *tid_out = t->tid;
    return h;
}

}  // namespace

WP_WAIT_PATH DWORD CurrentThreadId() {
    // Zero means the id has not been asked for yet; afterwards the cached value saves a system
    // call.
    if (!t_tid)
        t_tid = static_cast<DWORD>(syscall(SYS_gettid));
    return t_tid;
}

// Registers a callback for the calling thread only. Callbacks run in the order they were
// registered.
void AtThreadExit(std::function<void()> fn) { t_state.atExit.push_back(std::move(fn)); }

// The process as a wait object: signalled only when it has ended, which a waiter never sees.
class ProcessObject : public Waitable {
public:
    ProcessObject() : Waitable(KType::Process) {}
    bool IsSignaled(DWORD) override { return false; }
};

// Turns a handle into a counted object that can be waited on. An empty result means failure.
WP_WAIT_PATH Ref<Waitable> ReferenceWaitable(HANDLE h) {
    if (h == kCurrentThread)
        return Ref<Waitable>(ThreadOf(h));
    if (h == kCurrentProcess) {
        // INVALID_HANDLE_VALUE is the current-process pseudo handle, as on Windows.
        static ProcessObject* self = new ProcessObject;
        return Ref<Waitable>::Share(self);
    }
    Ref<KObject> o = ReferenceHandleObject(h, KType::Any);
    if (!o)
        return {};
    Waitable* w;
    // For these types the tag alone proves the object is a Waitable, which spares the wait path a
    // dynamic_cast. Other types are checked at run time, and one that cannot be waited on gives
    // ERROR_INVALID_HANDLE.
    switch (o->Type()) {
    case KType::Event:
    case KType::Mutex:
    case KType::Semaphore:
    case KType::Timer:
    case KType::Thread:
        w = static_cast<Waitable*>(o.get());  // the built-in waitables
        break;
    default: w = dynamic_cast<Waitable*>(o.get()); break;
    }
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    // Passes the reference held by o on to the result, so the count does not change.
    o.Detach();
    return Ref<Waitable>::Adopt(w);
}

// The reference keeps a held mutex alive even if its last handle is closed before it is released.
void NoteMutexOwnedLocked(DWORD tid, Mutex* m) {
    m->AddRef();
    Reg().owned[tid].push_back(m);
}

void NoteMutexReleasedLocked(DWORD tid, Mutex* m) {
    auto it = Reg().owned.find(tid);
    if (it == Reg().owned.end())
        return;
    auto& v = it->second;
    auto pos = std::find(v.begin(), v.end(), m);
    // A mutex that is not listed for this thread is ignored without a Release, since no reference
    // was taken for it here.
    if (pos == v.end())
        return;
    v.erase(pos);
    // Empty lists are removed, so the map has entries only for threads that hold something.
    if (v.empty())
        Reg().owned.erase(it);
    m->Release();
}

void AbandonMutexesOf(DWORD tid) {
    std::vector<Mutex*> list;
    {
        WaitLockHolder lk;
        auto it = Reg().owned.find(tid);
        if (it == Reg().owned.end())
            return;
        // Taking the whole list out of the map moves its references to this function, which drops
        // them after the lock is released.
        list = std::move(it->second);
        Reg().owned.erase(it);
        for (Mutex* m : list)
            if (m->Owner() == tid)
                m->Abandon();
    }
    for (Mutex* m : list)
        m->Release();
}

bool ApcPendingLocked(DWORD tid) {
    auto it = Reg().apcs.find(tid);
    return it != Reg().apcs.end() && !it->second.empty();
}

// Runs the calling thread's APCs, oldest first, until none is left. Each is taken off the queue
// under the lock but called without it, so it may queue more or wait itself. With A and B queued
// and A queueing C to the same thread, one call runs A, B and C.
void RunApcs() {
    DWORD tid = CurrentThreadId();
    for (;;) {
        std::pair<PAPCFUNC, ULONG_PTR> apc;
        {
            std::lock_guard<std::mutex> lk(WaitLock());
            auto it = Reg().apcs.find(tid);
            if (it == Reg().apcs.end() || it->second.empty())
                return;
            apc = it->second.front();
            it->second.pop_front();
        }
        apc.first(apc.second);
    }
}

}  // namespace wp

using namespace wp;

extern "C" {

DWORD WINAPI GetLastError(void) { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (hObject == kCurrentProcess || hObject == kCurrentThread)
        return TRUE;  // pseudo handles need no closing
    if (!RemoveHandle(hObject))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

// Works only within this process; the access, inheritance and process-crossing parts of the
// Windows call have no effect here. Passing the current-thread pseudo handle yields a real handle
// that other threads can use to refer to the caller.
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
    if (hSourceProcessHandle != kCurrentProcess || hTargetProcessHandle != kCurrentProcess)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpTargetHandle)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Ref<KObject> o = hSourceHandle == kCurrentThread ? Ref<KObject>(ThreadOf(hSourceHandle))
                                                     : ReferenceHandleObject(hSourceHandle, KType::Any);
    if (!o)
        return FALSE;
    *lpTargetHandle = InsertHandle(o.get());
    // Done after the new handle exists; for the pseudo handle it closes nothing.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(hSourceHandle);
    return TRUE;
}

// In effect a validity test: a live handle reports no flags, and a bad one fails.
BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags) {
    Ref<KObject> o = ReferenceHandleObject(hObject, KType::Any);
    if (!o)
        return FALSE;
    if (lpdwFlags)
        *lpdwFlags = 0;
    return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress)
        return Fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
    DWORD tid = 0;
    // The id goes into a local first, so the caller's variable is left untouched when creation
    // fails.
    HANDLE h = StartThread([lpStartAddress, lpParameter] { return lpStartAddress(lpParameter); }, dwStackSize,
                           dwCreationFlags, &tid);
    if (h && lpThreadId)
        *lpThreadId = tid;
    return h;
}

// Reports failure as 0. The init flag is passed on as creation flags, so CREATE_SUSPENDED works
// here too.
uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                                 unsigned initflag, unsigned* thrdaddr) {
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    DWORD tid = 0;
    HANDLE h =
        StartThread([start_address, arglist]() -> DWORD { return start_address(arglist); }, stack_size, initflag, &tid);
    if (h && thrdaddr)
        *thrdaddr = tid;
    return reinterpret_cast<uintptr_t>(h);
}

// Reports failure as -1, unlike _beginthreadex. The start routine returns nothing, so the exit
// code is 0.
uintptr_t __cdecl _beginthread(void(__cdecl* start_address)(void*), unsigned stack_size, void* arglist) {
    if (!start_address) {
        errno = EINVAL;
        return static_cast<uintptr_t>(-1);
    }
    HANDLE h = StartThread(
        [start_address, arglist]() -> DWORD {
            start_address(arglist);
            return 0;
        },
        stack_size, 0, nullptr);
    if (!h)
        return static_cast<uintptr_t>(-1);
    // _beginthread's handle closes itself when the thread ends; the caller may only use it while
    // the thread runs. Keeping it open until then is the closest safe equivalent.
    return reinterpret_cast<uintptr_t>(h);
}

// Unwinds the thread's stack back to its start routine, as Windows ends the thread there.
void WINAPI ExitThread(DWORD dwExitCode) {
    // The throw unwinds to ThreadMain and so runs the destructors of the stack frames in between.
    // It needs that catch, which exists only on threads started by StartThread.
    if (t_startedHere)
        throw ExitThreadNow{dwExitCode};
    // Other threads have no such catch. Finish comes first so that the given code is recorded; the
    // thread_local destructor would pass only the object's existing code, and afterwards it finds
    // the work done.
    t_state.Finish(dwExitCode);
    pthread_exit(nullptr);
}

void __cdecl _endthreadex(unsigned retval) { ExitThread(retval); }
void __cdecl _endthread(void) { ExitThread(0); }
int __cdecl _getpid(void) { return getpid(); }

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD) {
    // Killing a thread at an arbitrary point is not possible here without corrupting the process.
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return FALSE;
    return Fail(ERROR_NOT_SUPPORTED, FALSE);
}

// Reads STILL_ACTIVE until Finish has stored the real code.
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return FALSE;
    if (!lpExitCode)
        return Fail(ERROR_NOACCESS, FALSE);
    std::lock_guard<std::mutex> lk(WaitLock());
    *lpExitCode = t->exitCode;
    return TRUE;
}

// Returns the count from before the call. From 2 it returns 2 and the thread stays parked at 1;
// the next call returns 1 and lets it run. At 0 nothing changes.
DWORD WINAPI ResumeThread(HANDLE hThread) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lk(WaitLock());
    DWORD prev = t->suspendCount;
    if (prev > 0 && --t->suspendCount == 0)
        t->resumed.notify_all();
    return prev;
}

DWORD WINAPI SuspendThread(HANDLE hThread) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lk(WaitLock());
    // A non-zero count means the thread is still held before its body, so raising the count is
    // enough to keep it there.
    if (t->suspendCount == 0)  // a running thread cannot be stopped from outside here
        return Fail(ERROR_NOT_SUPPORTED, static_cast<DWORD>(-1));
    return t->suspendCount++;
}

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }
DWORD WINAPI GetCurrentThreadId(void) { return CurrentThreadId(); }

DWORD WINAPI GetThreadId(HANDLE Thread) {
    Ref<ThreadObject> t = ThreadOf(Thread);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> lk(WaitLock());
    return t->tid;
}

HANDLE WINAPI OpenThread(DWORD, BOOL, DWORD dwThreadId) {
    std::lock_guard<std::mutex> lk(WaitLock());
    // Finds threads started by StartThread, and others only after SelfLocked has made an object
    // for them.
    auto it = Reg().byTid.find(dwThreadId);
    // The registry holds no reference, so one must be gained before the pointer is used; TryAddRef
    // can refuse.
    if (it == Reg().byTid.end() || !it->second->TryAddRef())
        return Fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
    Ref<ThreadObject> t = Ref<ThreadObject>::Adopt(it->second);
    return InsertHandle(t.get());
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return FALSE;
    // Accepts -2 to 2 plus the two extremes, -15 and 15; values in the gaps, such as 5, are
    // rejected.
    bool valid = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
                 nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
    if (!valid)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Recorded only: the host's scheduler is left alone.
    std::lock_guard<std::mutex> lk(WaitLock());
    t->priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lk(WaitLock());
    return t->priority;
}

// The mask is checked for zero but not applied to the thread.
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR mask) {
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return 0;
    if (mask == 0)
        return Fail(ERROR_INVALID_PARAMETER, (DWORD_PTR)0);
    return 1;  // the previous mask: one processor, as GetSystemInfo reports the mask
}

BOOL WINAPI SwitchToThread(void) { return sched_yield() == 0 ? TRUE : FALSE; }

DWORD WINAPI QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
    if (!pfnAPC)
        return Fail(ERROR_INVALID_PARAMETER, (DWORD)0);
    Ref<ThreadObject> t = ThreadOf(hThread);
    if (!t)
        return 0;
    // The exited check, the queueing and the wake-up share one locked section, so the thread
    // cannot finish between them.
    WaitLockHolder lk;
    if (t->exited)
        return Fail(ERROR_GEN_FAILURE, (DWORD)0);
    Reg().apcs[t->tid].emplace_back(pfnAPC, dwData);
    WakeThreadForApcLocked(t->tid);
    return 1;
}

// ---- thread-local slots ----------------------------------------------------------------------

namespace {
constexpr DWORD kTlsSlots = 1088;
std::mutex g_tlsLock;
// Marks which slot numbers are taken, for the whole process and under g_tlsLock. The values are
// kept per thread in ThreadState::tls and need no lock.
bool g_tlsUsed[kTlsSlots];
}  // namespace

DWORD WINAPI TlsAlloc(void) {
    std::lock_guard<std::mutex> lk(g_tlsLock);
    // Hands out the lowest free index, so with 0 and 2 taken the next one is 1.
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        if (!g_tlsUsed[i]) {
            g_tlsUsed[i] = true;
            return i;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS, TLS_OUT_OF_INDEXES);
}

BOOL WINAPI TlsFree(DWORD i) {
    std::lock_guard<std::mutex> lk(g_tlsLock);
    if (i >= kTlsSlots || !g_tlsUsed[i])
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    g_tlsUsed[i] = false;
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD i) {
    if (i >= kTlsSlots)
        return Fail(ERROR_INVALID_PARAMETER, (LPVOID) nullptr);
    // A stored null and a failure both return null, so the last error is cleared to let callers
    // tell them apart.
    SetLastError(ERROR_SUCCESS);
    // The vector grows only when this thread sets a slot; an index beyond its end has not been set
    // here and reads as null.
    return i < t_state.tls.size() ? t_state.tls[i] : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD i, LPVOID v) {
    if (i >= kTlsSlots)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Grows just far enough: setting slot 5 on a fresh thread makes six entries, with 0 to 4 null.
    if (t_state.tls.size() <= i)
        t_state.tls.resize(i + 1);
    t_state.tls[i] = v;
    return TRUE;
}

// ---- the process -----------------------------------------------------------------------------

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }
DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

}  // extern "C"

namespace {

// A process this one started (ShellExecuteExA): signalled once its reaper saw it exit.
class ChildProcess : public Waitable {
public:
    explicit ChildProcess(DWORD pid) : Waitable(KType::Process), pid(pid) {}
    bool IsSignaled(DWORD) override { return exited; }
    const DWORD pid;
    bool exited = false;  // WaitLock
    DWORD exitCode = STILL_ACTIVE;
};

// Children that still run, each holding a reference (WaitLock).
std::unordered_map<DWORD, ChildProcess*>& Children() {
    // Never destroyed, so a child's end can still be recorded while the process shuts down.
    static auto* children = new std::unordered_map<DWORD, ChildProcess*>;
    return *children;
}

}  // namespace

// For shell32: a new handle to a child it started, and the child's end.
HANDLE WpNewChildProcessHandle(DWORD pid) {
    ChildProcess* child;
    {
        std::lock_guard<std::mutex> lk(WaitLock());
        auto it = Children().find(pid);
        // The first request for a pid creates the object, whose initial reference belongs to the
        // map. That request has to precede WpNoteChildProcessExited for the pid, which ignores
        // pids it does not find.
        if (it == Children().end())
            it = Children().emplace(pid, new ChildProcess(pid)).first;
        child = it->second;
        // Keeps the child alive once the lock is dropped; its end could be noted before
        // InsertHandle runs, and that releases the map's reference.
        child->AddRef();
    }
    HANDLE h = InsertHandle(child);
    child->Release();
    return h;
}

void WpNoteChildProcessExited(DWORD pid, DWORD exitCode) {
    ChildProcess* child = nullptr;
    {
        WaitLockHolder lk;
        auto it = Children().find(pid);
        if (it == Children().end())
            return;
        child = it->second;
        // Removing the entry lets a reused pid start with a fresh object. Handles already open
        // keep the old object and can still read its exit code.
        Children().erase(it);
        child->exited = true;
        child->exitCode = exitCode;
        child->WakeWaitersLocked();
    }
    // Drops the reference the map held.
    child->Release();
}

extern "C" {

DWORD WINAPI GetProcessId(HANDLE Process) {
    if (Process == kCurrentProcess)
        return GetCurrentProcessId();
    Ref<ChildProcess> child = ReferenceHandle<ChildProcess>(Process, KType::Process);
    if (!child || !dynamic_cast<ChildProcess*>(child.get()))
        return Fail(ERROR_INVALID_HANDLE, DWORD(0));
    return child->pid;
}

// For the current process child stays empty, and the answer is STILL_ACTIVE.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    Ref<ChildProcess> child;
    if (hProcess != kCurrentProcess) {
        child = ReferenceHandle<ChildProcess>(hProcess, KType::Process);
        if (!child || !dynamic_cast<ChildProcess*>(child.get()))
            return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (!lpExitCode)
        return Fail(ERROR_NOACCESS, FALSE);
    std::lock_guard<std::mutex> lk(WaitLock());
    *lpExitCode = child ? child->exitCode : STILL_ACTIVE;
    return TRUE;
}

namespace {
DWORD g_priorityClass = NORMAL_PRIORITY_CLASS;
}

BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
    if (hProcess != kCurrentProcess)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    g_priorityClass = dwPriorityClass;  // recorded; the host is left alone
    return TRUE;
}

DWORD WINAPI GetPriorityClass(HANDLE hProcess) {
    if (hProcess != kCurrentProcess)
        return Fail(ERROR_INVALID_HANDLE, (DWORD)0);
    return g_priorityClass;
}

LPSTR WINAPI GetCommandLineA(void) {
    // The arguments joined as one line that Windows' argument rules split back into them: an
    // argument with blanks or quotes (or none at all) is quoted, its quotes and the backslashes
    // before them escaped.
    static std::string* line = [] {
        // Built on the first call and never freed, so every call returns the same writable buffer.
        // If the arguments cannot be read, the line is empty.
        auto* s = new std::string;
        std::vector<std::string> args;
        FILE* f = std::fopen("/proc/self/cmdline", "rb");
        if (f) {
            std::string arg;
            int c;
            // Linux ends each argument with a zero byte, so two in a row mean an empty argument,
            // which is kept.
            while ((c = std::fgetc(f)) != EOF) {
                if (c == 0) {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg.push_back(static_cast<char>(c));
                }
            }
            std::fclose(f);
        }
        for (const std::string& a : args) {
            if (!s->empty())
                s->push_back(' ');
            if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
                *s += a;
                continue;
            }
            s->push_back('"');
            // Counts the backslashes directly before the current character. They matter only in
            // front of a quote; elsewhere they are copied as they are.
            size_t slashes = 0;
            for (char ch : a) {
                if (ch == '\\') {
                    ++slashes;
                } else {
                    if (ch == '"')
                        s->append(slashes + 1, '\\');
                    slashes = 0;
                }
                s->push_back(ch);
            }
            s->append(slashes, '\\');
            s->push_back('"');
        }
        return s;
    }();
    return &(*line)[0];
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    const char* v = lpName ? std::getenv(lpName) : nullptr;
    if (!v)
        return Fail(ERROR_ENVVAR_NOT_FOUND, (DWORD)0);
    DWORD n = static_cast<DWORD>(std::strlen(v));
    // With the value abc, a buffer of 3 is left untouched and the result is 4, the size needed
    // with the terminator. A buffer of 4 is filled and the result is 3, the length without it.
    if (!lpBuffer || nSize <= n)
        return n + 1;
    std::memcpy(lpBuffer, v, n + 1);
    return n;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!lpName || !*lpName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A null value removes the variable, while an empty string sets it to empty. An existing value
    // is overwritten.
    int rc = lpValue ? setenv(lpName, lpValue, 1) : unsetenv(lpName);
    return rc == 0 ? TRUE : Fail(ERROR_INVALID_PARAMETER, FALSE);
}

}  // extern "C"
