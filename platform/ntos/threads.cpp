// System threads (platform threads with a kernel thread record to wait on), object references
// by handle, and the DPC queue with its thread at DISPATCH_LEVEL.
#include "ntos_internal.h"

#include <sim/clock.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace wpk {
namespace {

std::mutex g_thr_lock;
// Thread records by the platform thread object they wrap.
std::map<wp::KObject*, KTHREAD*>& Records() {
    static auto* m = new std::map<wp::KObject*, KTHREAD*>;
    return *m;
}
std::atomic<size_t> g_live_threads{0};

struct StartBlock {
    PKSTART_ROUTINE routine;
    PVOID context;
    KTHREAD* record;
};

KTHREAD*& CurrentRecord() {
    thread_local KTHREAD* r = nullptr;
    return r;
}

void DropRecord(KTHREAD* t) {
    if (InterlockedDecrement(&t->References) != 0)
        return;
    wp::KObject* obj;
    {
        std::lock_guard<std::mutex> lk(g_thr_lock);
        obj = static_cast<wp::KObject*>(t->Header.Object);
        if (obj)
            Records().erase(obj);
    }
    if (obj)
        obj->Release();
    delete t;
}

DWORD WINAPI SystemThreadStart(LPVOID p) {
    StartBlock sb = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    CurrentIrql() = PASSIVE_LEVEL;
    CurrentRecord() = sb.record;
    struct Exit {
        KTHREAD* r;
        ~Exit() {  // also on PsTerminateSystemThread, which unwinds
            --g_live_threads;
            DropRecord(r);
        }
    } exit{sb.record};
    sb.routine(sb.context);
    return 0;
}

}  // namespace

size_t LiveSystemThreads() { return g_live_threads.load(); }

namespace {
std::atomic<int> g_failing_thread_creations{0};
}
void FailSystemThreadCreations(int count) { g_failing_thread_creations = count; }

}  // namespace wpk

using namespace wpk;

static char g_thread_type, g_event_type;
POBJECT_TYPE PsThreadType = &g_thread_type;
POBJECT_TYPE ExEventObjectType = &g_event_type;

extern "C" NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE,
                                               PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    if (!ThreadHandle || !StartRoutine)
        return STATUS_INVALID_PARAMETER;
    for (int n = g_failing_thread_creations.load(); n > 0;)
        if (g_failing_thread_creations.compare_exchange_weak(n, n - 1))
            return STATUS_INSUFFICIENT_RESOURCES;
    auto* rec = new KTHREAD{};
    rec->Header.Type = WP_DISPATCHER_THREAD;
    rec->References = 2;  // the thread's own and the handle's record
    rec->Priority = 8;
    auto* sb = new StartBlock{StartRoutine, StartContext, rec};
    // Created suspended so that the record is complete before the routine can look at it.
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, SystemThreadStart, sb, CREATE_SUSPENDED, &tid);
    if (!h) {
        delete sb;
        delete rec;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    wp::Ref<wp::KObject> obj = wp::ReferenceHandleObject(h, wp::KType::Thread);
    rec->Header.Object = obj.Detach();
    {
        std::lock_guard<std::mutex> lk(g_thr_lock);
        Records()[static_cast<wp::KObject*>(rec->Header.Object)] = rec;
    }
    // One reference is the thread's, the other the creation handle's (dropped by ZwClose).
    rec->Handle = h;
    ++g_live_threads;
    ResumeThread(h);
    *ThreadHandle = h;
    if (ClientId) {
        ClientId->UniqueProcess = (HANDLE)(ULONG_PTR)GetCurrentProcessId();
        ClientId->UniqueThread = (HANDLE)(ULONG_PTR)tid;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS ExitStatus) {
    if (!CurrentRecord())
        return STATUS_INVALID_PARAMETER;  // not a system thread
    ExitThread((DWORD)ExitStatus);
    return STATUS_SUCCESS;
}

extern "C" PKTHREAD NTAPI KeGetCurrentThread(void) {
    if (!CurrentRecord()) {
        // A thread the shim did not start: a record of its own, not waitable, kept for its life.
        thread_local KTHREAD own{};
        own.Header.Type = WP_DISPATCHER_THREAD;
        own.References = 1;
        own.Priority = 8;
        return &own;
    }
    return CurrentRecord();
}

extern "C" HANDLE NTAPI PsGetCurrentThreadId(void) { return (HANDLE)(ULONG_PTR)wp::CurrentThreadId(); }

extern "C" KPRIORITY NTAPI KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    KPRIORITY old = Thread->Priority;
    Thread->Priority = Priority;
    return old;
}
extern "C" KPRIORITY NTAPI KeQueryPriorityThread(PKTHREAD Thread) { return Thread->Priority; }

extern "C" NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType,
                                                    KPROCESSOR_MODE, PVOID* Object, PVOID) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    *Object = nullptr;
    if (ObjectType == ExEventObjectType)
        return ReferenceEventHandle(Handle, Object);
    if (ObjectType != PsThreadType && ObjectType != nullptr)
        return STATUS_OBJECT_TYPE_MISMATCH;
    wp::Ref<wp::KObject> obj = wp::ReferenceHandleObject(Handle, wp::KType::Thread);
    if (!obj)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lk(g_thr_lock);
    auto it = Records().find(obj.get());
    if (it == Records().end())
        return STATUS_OBJECT_TYPE_MISMATCH;  // a user-mode thread
    InterlockedIncrement(&it->second->References);
    *Object = it->second;
    return STATUS_SUCCESS;
}

extern "C" LONG_PTR NTAPI ObfReferenceObject(PVOID Object) {
    if (ReferenceEvent(Object))
        return 1;
    auto* t = static_cast<KTHREAD*>(Object);
    if (t->Header.Type != WP_DISPATCHER_THREAD)
        return 0;
    return InterlockedIncrement(&t->References);
}

extern "C" LONG_PTR NTAPI ObfDereferenceObject(PVOID Object) {
    if (DereferenceEvent(Object))
        return 0;
    auto* t = static_cast<KTHREAD*>(Object);
    if (t->Header.Type != WP_DISPATCHER_THREAD)
        return 0;
    DropRecord(t);
    return 0;
}

extern "C" NTSTATUS NTAPI ZwClose(HANDLE Handle) {
    wp::Ref<wp::KObject> obj = wp::ReferenceHandleObject(Handle, wp::KType::Any);
    if (!obj)
        return STATUS_INVALID_HANDLE;
    KTHREAD* rec = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_thr_lock);
        auto it = Records().find(obj.get());
        if (it != Records().end() && it->second->Handle == Handle) {
            rec = it->second;
            rec->Handle = nullptr;
        }
    }
    wp::RemoveHandle(Handle);
    ForgetEventHandle(Handle);
    if (rec)
        DropRecord(rec);
    return STATUS_SUCCESS;
}

// ---- DPCs --------------------------------------------------------------------------------------
namespace {

// One queue, its routines run one at a time in queue order: by the interrupt thread whose service
// routine queued them, at its end (as on the processor that took the interrupt), and otherwise by
// the DPC thread. An interrupt thread runs no other thread's DPCs, so a long one never keeps an
// interrupt from its service routine.
struct Queued {
    PKDPC dpc;
    const void* owner;  // the interrupt thread that runs it, null for the DPC thread
};
struct DpcQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Queued> q;
    bool running = false;
    std::condition_variable idle;
    ULONGLONG hold = 0;
};

// A DPC its thread's interrupt routine queues waits for the routine's end on that thread.
thread_local bool t_after_interrupt = false;

// Deferred routines run in no modelled time: the clock stands while one is queued or running,
// so that what an interrupt's DPC signals is signalled at the interrupt's instant, however late
// the host runs the DPC thread. q.m is held.
void UpdateDpcHoldLocked(DpcQueue& q) {
    bool due = !q.q.empty() || q.running;
    if (due && !q.hold) {
        q.hold = WpClockHold(0);
    } else if (!due && q.hold) {
        WpClockReleaseHold(q.hold);
        q.hold = 0;
    }
}

// Runs the queued routines at DISPATCH_LEVEL until the queue is empty, or, for an interrupt thread
// (`owner`), up to the first it did not queue; never while another thread runs one. lk holds q.m.
void DrainLocked(DpcQueue& q, std::unique_lock<std::mutex>& lk, const void* owner) {
    while (!q.q.empty() && !q.running && (!owner || q.q.front().owner == owner)) {
        PKDPC d = q.q.front().dpc;
        q.q.pop_front();
        q.running = true;
        // Taken off the queue before it runs, so the routine may queue itself again.
        PVOID a1 = d->SystemArgument1, a2 = d->SystemArgument2;
        __atomic_store_n(&d->Inserted, 0, __ATOMIC_SEQ_CST);
        lk.unlock();
        CurrentIrql() = DISPATCH_LEVEL;
        d->DeferredRoutine(d, d->DeferredContext, a1, a2);
        lk.lock();
        q.running = false;
        UpdateDpcHoldLocked(q);
        q.idle.notify_all();
    }
}

DpcQueue& Dpcs() {
    static DpcQueue* d = [] {
        auto* q = new DpcQueue;
        std::thread([q] {
            CurrentIrql() = DISPATCH_LEVEL;
            std::unique_lock<std::mutex> lk(q->m);
            for (;;) {
                q->cv.wait(lk, [q] { return !q->q.empty() && !q->running; });
                DrainLocked(*q, lk, nullptr);
            }
        }).detach();
        return q;
    }();
    return *d;
}

}  // namespace

void wpk::BeginInterruptDpcs() { t_after_interrupt = true; }

void wpk::RunInterruptDpcs() {
    DpcQueue& q = Dpcs();
    const KIRQL irql = CurrentIrql();
    {
        std::unique_lock<std::mutex> lk(q.m);
        DrainLocked(q, lk, &t_after_interrupt);
        t_after_interrupt = false;
        if (!q.q.empty())
            q.cv.notify_one();  // what is left, in order
    }
    CurrentIrql() = irql;
}

extern "C" void NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    memset(Dpc, 0, sizeof *Dpc);
    Dpc->Type = 19;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

extern "C" BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    DpcQueue& q = Dpcs();
    std::lock_guard<std::mutex> lk(q.m);
    if (Dpc->Inserted)
        return FALSE;  // already queued: the arguments of the first insertion stay
    Dpc->Inserted = 1;
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    q.q.push_back({Dpc, t_after_interrupt ? &t_after_interrupt : nullptr});
    UpdateDpcHoldLocked(q);
    if (!t_after_interrupt)
        q.cv.notify_one();
    return TRUE;
}

extern "C" BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc) {
    DpcQueue& q = Dpcs();
    std::lock_guard<std::mutex> lk(q.m);
    if (!Dpc->Inserted)
        return FALSE;
    for (auto it = q.q.begin(); it != q.q.end(); ++it)
        if (it->dpc == Dpc) {
            q.q.erase(it);
            break;
        }
    Dpc->Inserted = 0;
    UpdateDpcHoldLocked(q);
    return TRUE;
}

extern "C" void NTAPI KeFlushQueuedDpcs(void) {
    DpcQueue& q = Dpcs();
    std::unique_lock<std::mutex> lk(q.m);
    q.idle.wait(lk, [&q] { return q.q.empty() && !q.running; });
}
