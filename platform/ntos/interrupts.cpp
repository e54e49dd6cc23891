// The interrupt controller: lines driven by simulated devices, and per connected interrupt a
// thread that runs the service routine at its DIRQL under the interrupt's spin lock.
#include "ntos_internal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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
size_t g_connected = 0;

void InterruptThread(PKINTERRUPT in) {
    std::unique_lock<std::mutex> lk(g_irq_lock);
    unsigned long long unclaimed = ~0ULL;  // generation the routine last declined
    for (;;) {
        g_irq_cv.wait(lk, [&] {
            Line& l = Lines()[in->vector];
            return in->stop || (l.asserted && l.generation != unclaimed);
        });
        if (in->stop)
            return;
        unsigned long long gen = Lines()[in->vector].generation;
        lk.unlock();
        CurrentIrql() = in->sync_irql;
        KeAcquireSpinLockAtDpcLevel(in->lock);
        BOOLEAN claimed = in->isr(in, in->context);
        KeReleaseSpinLockFromDpcLevel(in->lock);
        CurrentIrql() = PASSIVE_LEVEL;
        lk.lock();
        if (!claimed)
            unclaimed = gen;
    }
}

}  // namespace

void SetInterruptLine(ULONG vector, bool asserted) {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    Line& l = Lines()[vector];
    if (asserted && !l.asserted)
        ++l.generation;
    l.asserted = asserted;
    g_irq_cv.notify_all();
}

bool InterruptLine(ULONG vector) {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    return Lines()[vector].asserted;
}

size_t ConnectedInterrupts() {
    std::lock_guard<std::mutex> lk(g_irq_lock);
    return g_connected;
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
    {
        std::lock_guard<std::mutex> lk(g_irq_lock);
        ++g_connected;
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
        --g_connected;
        g_irq_cv.notify_all();
    }
    InterruptObject->thread.join();  // a running service routine finishes first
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
