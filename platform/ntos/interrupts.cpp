// The interrupt controller: lines driven by simulated devices, and per connected interrupt a
// thread that runs the service routine at its DIRQL under the interrupt's spin lock, then the
// DPCs it queued at DISPATCH_LEVEL. A device that tells of its line once it has left its own
// locks (NotifyInterruptLines) has the interrupt taken on its own thread when that thread runs
// below DISPATCH_LEVEL, as the processor it runs on would take it: no other thread is woken just
// to run a routine whose DPC then wakes the thread that waits for it. From an assertion until the routine
// has run for it the clock is held, so that the interrupt reaches its routine at the instant the
// device raised it, however late the host runs the thread.
#include "ntos_internal.h"

#include <sim/clock.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct _KINTERRUPT {
    ULONG vector;
    KIRQL irql;
    KIRQL sync_irql;
    PKSERVICE_ROUTINE isr;
    PVOID context;
    KSPIN_LOCK own_lock;
    PKSPIN_LOCK lock;
    bool stop;
    std::thread thread;
    unsigned long long unclaimed;  // generation the routine last declined
    unsigned long long served;     // generation the routine last ran for
    bool delivering;               // the routine runs for a generation it had not served
    bool running;                  // a thread (its own or one that took it) runs the routine
    ULONGLONG hold;                // clock hold while an assertion waits for the routine
};

namespace wpk {
namespace {

struct Line {
    bool asserted = false;
    unsigned long long generation = 0;  // counts assertions
};

std::mutex g_irq_lock;
std::condition_variable g_irq_cv;
std::map<ULONG, Line>& Lines() {
    static auto* m = new std::map<ULONG, Line>;
    return *m;
}
std::vector<PKINTERRUPT>& Connected() {
    static auto* v = new std::vector<PKINTERRUPT>;
    return *v;
}

// The routine is due: its line is asserted and it has not declined this assertion (a routine
// that claims a line its device keeps asserted runs again). g_irq_lock is held.
bool DueLocked(PKINTERRUPT in) {
    const Line& l = Lines()[in->vector];
    return !in->stop && l.asserted && l.generation != in->unclaimed;
}

// The clock stands while an assertion waits for the routine or the routine serves it for the
// first time. A routine that claims a line its device keeps asserted runs again without holding
// the clock, as the processor's clock goes on under an interrupt storm. g_irq_lock is held.
void UpdateHoldLocked(PKINTERRUPT in) {
    const Line& l = Lines()[in->vector];
    bool due =
        !in->stop && (in->delivering || (l.asserted && l.generation != in->served && l.generation != in->unclaimed));
    if (due && !in->hold) {
        in->hold = WpClockHold(0);  // due now
    } else if (!due && in->hold) {
        WpClockReleaseHold(in->hold);
        in->hold = 0;
    }
}

// CPU the routines and their DPCs took on threads that took an interrupt themselves, by host
// thread, while counted (a benchmark sets it to their driver's account).
std::atomic<bool> g_count_taken{false};
std::map<long, ULONGLONG>& TakenCpu() {
    static auto* m = new std::map<long, ULONGLONG>;
    return *m;
}
ULONGLONG ThreadCpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (ULONGLONG)ts.tv_sec * 1000000000ull + (ULONGLONG)ts.tv_nsec;
}

// One run of the routine for the line's current generation, then the DPCs it queued, at their
// levels; the caller's level is given back. Called with lk held and in->running set; returns
// with lk held and in->running clear.
void ServeLocked(PKINTERRUPT in, std::unique_lock<std::mutex>& lk) {
    unsigned long long gen = Lines()[in->vector].generation;
    in->delivering = gen != in->served;
    UpdateHoldLocked(in);
    lk.unlock();
    const KIRQL caller = CurrentIrql();
    CurrentIrql() = in->sync_irql;
    BeginInterruptDpcs();
    KeAcquireSpinLockAtDpcLevel(in->lock);
    BOOLEAN claimed = in->isr(in, in->context);
    KeReleaseSpinLockFromDpcLevel(in->lock);
    CurrentIrql() = DISPATCH_LEVEL;
    RunInterruptDpcs();
    CurrentIrql() = caller;
    lk.lock();
    if (!claimed)
        in->unclaimed = gen;
    in->served = gen;
    in->delivering = false;
    in->running = false;
    UpdateHoldLocked(in);
}

void InterruptThread(PKINTERRUPT in) {
    std::unique_lock<std::mutex> lk(g_irq_lock);
    for (;;) {
        g_irq_cv.wait(lk, [&] { return in->stop || (DueLocked(in) && !in->running); });
        if (in->stop)
            return;
        in->running = true;
        ServeLocked(in, lk);
        g_irq_cv.notify_all();  // a disconnect waits for the routine's end
    }
}

// Takes, on the calling thread, each due interrupt that no thread serves yet, when the thread
// runs below DISPATCH_LEVEL (so the DPCs its routine queues may run at its end, as they would
// once the processor's level drops); leaves the others (and what is due again after a run) to
// their threads, which are told only when there is something for them.
void TakeOrTell() {
    bool tell = false;
    {
        std::unique_lock<std::mutex> lk(g_irq_lock);
        for (size_t i = 0; i < Connected().size(); ++i) {
            PKINTERRUPT in = Connected()[i];
            if (!DueLocked(in) || in->running)
                continue;
            if (CurrentIrql() >= DISPATCH_LEVEL) {
                tell = true;
                continue;
            }
            in->running = true;
            const bool count = g_count_taken.load(std::memory_order_relaxed);
            const ULONGLONG before = count ? ThreadCpu_ns() : 0;
            ServeLocked(in, lk);  // lets the lock go meanwhile: the list may change
            if (count)
                TakenCpu()[(long)syscall(SYS_gettid)] += ThreadCpu_ns() - before;
            // Due again (a line its device keeps asserted), a disconnect waits for the end, or the
            // list changed meanwhile and the scan may pass over an interrupt its thread must take.
            tell = tell || DueLocked(in) || in->stop || i >= Connected().size() || Connected()[i] != in;
        }
    }
    if (tell)
        g_irq_cv.notify_all();
}

}  // namespace

void SetInterruptLine(ULONG vector, bool asserted, bool notify) {
    {
        std::lock_guard<std::mutex> lk(g_irq_lock);
        Line& l = Lines()[vector];
        if (asserted && !l.asserted)
            ++l.generation;
        l.asserted = asserted;
        for (PKINTERRUPT in : Connected())
            if (in->vector == vector)
                UpdateHoldLocked(in);
    }
    // Told after the lock is left, so that a woken interrupt thread does not sleep again on it.
    if (notify)
        g_irq_cv.notify_all();
}

void NotifyInterruptLines() { TakeOrTell(); }

void CountTakenInterruptCpu(bool on) { g_count_taken = on; }

ULONGLONG TakenInterruptCpu_ns(long host_tid) {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    auto it = TakenCpu().find(host_tid);
    return it == TakenCpu().end() ? 0 : it->second;
}

bool InterruptLine(ULONG vector) {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    return Lines()[vector].asserted;
}

size_t ConnectedInterrupts() {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    return Connected().size();
}

}  // namespace wpk

using namespace wpk;

extern "C" NTSTATUS NTAPI IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                                             PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                                             KIRQL SynchronizeIrql, KINTERRUPT_MODE, BOOLEAN, KAFFINITY, BOOLEAN) {
    if (!InterruptObject || !ServiceRoutine)
        return STATUS_INVALID_PARAMETER;
    *InterruptObject = nullptr;
    if (CurrentIrql() > PASSIVE_LEVEL)
        return STATUS_INVALID_LEVEL;
    if (SynchronizeIrql < Irql || Irql <= DISPATCH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    auto* in = new KINTERRUPT{};
    in->vector = Vector;
    in->irql = Irql;
    in->sync_irql = SynchronizeIrql;
    in->isr = ServiceRoutine;
    in->context = ServiceContext;
    in->lock = SpinLock ? SpinLock : &in->own_lock;
    in->unclaimed = in->served = ~0ULL;
    {
        std::lock_guard<std::mutex> lk(g_irq_lock);
        Connected().push_back(in);
        UpdateHoldLocked(in);  // a line asserted already waits for this routine too
    }
    in->thread = std::thread(InterruptThread, in);
    *InterruptObject = in;
    return STATUS_SUCCESS;
}

extern "C" void NTAPI IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
    if (!InterruptObject)
        return;
    {
        std::lock_guard<std::mutex> lk(g_irq_lock);
        InterruptObject->stop = true;
        auto& v = Connected();
        v.erase(std::remove(v.begin(), v.end(), InterruptObject), v.end());
        UpdateHoldLocked(InterruptObject);
        g_irq_cv.notify_all();
    }
    InterruptObject->thread.join();  // a running service routine finishes first
    {
        // So does one that a device's thread took.
        std::unique_lock<std::mutex> lk(g_irq_lock);
        g_irq_cv.wait(lk, [&] { return !InterruptObject->running; });
    }
    delete InterruptObject;
}

extern "C" KIRQL NTAPI KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt) {
    KIRQL old = CurrentIrql();
    if (Interrupt->sync_irql > old)
        CurrentIrql() = Interrupt->sync_irql;
    KeAcquireSpinLockAtDpcLevel(Interrupt->lock);
    return old;
}

extern "C" void NTAPI KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql) {
    KeReleaseSpinLockFromDpcLevel(Interrupt->lock);
    CurrentIrql() = OldIrql;
}

extern "C" BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                                PVOID SynchronizeContext) {
    KIRQL old = KeAcquireInterruptSpinLock(Interrupt);
    BOOLEAN r = SynchronizeRoutine(SynchronizeContext);
    KeReleaseInterruptSpinLock(Interrupt, old);
    return r;
}
