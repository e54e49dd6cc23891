// Register access reaching a device at once, interrupts on their thread at DIRQL and DPCs at
// DISPATCH_LEVEL: those an interrupt routine queues on the interrupt's thread after it, one DPC at
// a time in queue order.
#include <gtest/gtest.h>
// The time base's header first: the user-mode headers own the names both sides define.
#include <sim/clock.h>
#include <sim/kernel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A device with a status register that raises its line while a bit is set and clears bits
// written as ones.
class Device : public wpk::IoDevice {
public:
    explicit Device(ULONG vector) : vector_(vector) {}
    ULONG Read(ULONG offset, int width) override {
        std::lock_guard<std::mutex> lk(m_);
        log_.push_back({false, offset, 0, width});
        return offset == 0 ? status_ : 0x1000 + offset;
    }
    void Write(ULONG offset, ULONG value, int width) override {
        std::lock_guard<std::mutex> lk(m_);
        log_.push_back({true, offset, value, width});
        if (offset == 0) {
            status_ &= ~value;
            ++acks_;
            acked_.notify_all();
            wpk::SetInterruptLine(vector_, status_ != 0);
        }
    }
    // Waits (host time, generously) until the status register has been written `n` times.
    bool WaitAcks(int n) {
        std::unique_lock<std::mutex> lk(m_);
        return acked_.wait_for(lk, std::chrono::seconds(30), [&] { return acks_ >= n; });
    }
    void Raise(ULONG bits) {
        std::lock_guard<std::mutex> lk(m_);
        status_ |= bits;
        wpk::SetInterruptLine(vector_, true);
    }
    // Raises under the lock and tells of the line once the lock is left, on this thread.
    void RaiseAndTell(ULONG bits) {
        {
            std::lock_guard<std::mutex> lk(m_);
            status_ |= bits;
            wpk::SetInterruptLine(vector_, true, false);
        }
        wpk::NotifyInterruptLines();
    }
    struct Access {
        bool write;
        ULONG offset, value;
        int width;
    };
    std::vector<Access> Log() {
        std::lock_guard<std::mutex> lk(m_);
        return log_;
    }

private:
    std::mutex m_;
    ULONG vector_;
    ULONG status_ = 0;
    int acks_ = 0;
    std::condition_variable acked_;
    std::vector<Access> log_;
};

// The device's registers at `base`, mapped as a driver maps them.
volatile ULONG* Attach(Device* dev, ULONGLONG base) {
    wpk::AddIoRange(base, 0x100, dev);
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = (LONGLONG)base;
    return static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x100, MmNonCached));
}
void Detach(volatile ULONG* regs, ULONGLONG base) {
    MmUnmapIoSpace((PVOID)regs, 0x100);
    wpk::RemoveIoRange(base);
}

struct Driver {
    volatile ULONG* regs;
    KDPC dpc;
    KEVENT done;
    std::atomic<int> isr_irql{-1};
    std::atomic<int> dpc_irql{-1};
    std::atomic<ULONG> dpc_status{0};
    std::atomic<int> isr_calls{0};
    std::atomic<ULONGLONG> isr_time{0}, dpc_time{0};
};

BOOLEAN NTAPI Isr(PKINTERRUPT, PVOID ctx) {
    auto* d = static_cast<Driver*>(ctx);
    ++d->isr_calls;
    d->isr_irql = KeGetCurrentIrql();
    d->isr_time = KeQueryInterruptTime();
    ULONG status = READ_REGISTER_ULONG(d->regs);
    if (!status)
        return FALSE;
    WRITE_REGISTER_ULONG(d->regs, status);  // acknowledge
    KeInsertQueueDpc(&d->dpc, (PVOID)(ULONG_PTR)status, nullptr);
    return TRUE;
}

void NTAPI Dpc(PKDPC, PVOID ctx, PVOID a1, PVOID) {
    auto* d = static_cast<Driver*>(ctx);
    d->dpc_irql = KeGetCurrentIrql();
    d->dpc_status = (ULONG)(ULONG_PTR)a1;
    d->dpc_time = KeQueryInterruptTime();
    KeSetEvent(&d->done, 0, FALSE);
}

TEST(KernelIo, RegisterAccessesReachTheDeviceInOrder) {
    Device dev(7);
    wpk::AddIoRange(0xF0000000ull, 0x1000, &dev);
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xF0000100ll;
    auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x100, MmNonCached));
    ASSERT_NE(nullptr, regs);
    EXPECT_EQ(0x1000u + 0x108, READ_REGISTER_ULONG(regs + 2));
    WRITE_REGISTER_USHORT((volatile USHORT*)(regs + 3), 0xBEEF);
    auto log = dev.Log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(0x108u, log[0].offset);
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(0x10Cu, log[1].offset);
    EXPECT_EQ(0xBEEFu, log[1].value);
    EXPECT_EQ(2, log[1].width);
    MmUnmapIoSpace((PVOID)regs, 0x100);

    // Nothing answers outside the device's window: reads give all ones.
    pa.QuadPart = 0xF0002000ll;
    auto* none = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x10, MmNonCached));
    EXPECT_EQ(0xFFFFFFFFu, READ_REGISTER_ULONG(none));
    MmUnmapIoSpace((PVOID)none, 0x10);
    wpk::RemoveIoRange(0xF0000000ull);
    EXPECT_EQ(0u, wpk::OpenMappings());
}

TEST(KernelIo, InterruptRunsTheIsrAtDirqlAndItsDpcAtDispatch) {
    Device dev(9);
    Driver d;
    d.regs = Attach(&dev, 0xE0000000ull);
    KeInitializeDpc(&d.dpc, Dpc, &d);
    KeInitializeEvent(&d.done, SynchronizationEvent, FALSE);
    PKINTERRUPT intr = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&intr, Isr, &d, nullptr, 9, 6, 6, LevelSensitive, TRUE, 1, FALSE));
    EXPECT_EQ(1u, wpk::ConnectedInterrupts());

    dev.Raise(0x5);
    LARGE_INTEGER t;
    t.QuadPart = -100000000;  // 10 s
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&d.done, Executive, KernelMode, FALSE, &t));
    EXPECT_EQ(6, d.isr_irql.load());
    EXPECT_EQ(DISPATCH_LEVEL, d.dpc_irql.load());
    EXPECT_EQ(0x5u, d.dpc_status.load());
    EXPECT_FALSE(wpk::InterruptLine(9));  // acknowledged

    dev.Raise(0x2);
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&d.done, Executive, KernelMode, FALSE, &t));
    EXPECT_EQ(0x2u, d.dpc_status.load());

    // From the assertion until the DPC has run the clock stands, so a driver's short wait for
    // what its DPC signals never times out on a busy host, even on a fast clock.
    double speed = WpClockGetSpeed();
    WpClockSetSpeed(10.0);
    LARGE_INTEGER ms;
    ms.QuadPart = -10000;
    for (int i = 0; i < 20; ++i) {
        ULONGLONG before = KeQueryInterruptTime();
        dev.Raise(0x1);
        ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&d.done, Executive, KernelMode, FALSE, &ms)) << i;
        EXPECT_GE(d.isr_time.load(), before);
        EXPECT_EQ(d.isr_time.load(), d.dpc_time.load()) << i;
    }
    WpClockSetSpeed(speed);

    // A line nobody claims does not spin the service routine.
    int calls = d.isr_calls;
    wpk::SetInterruptLine(9, true);
    LARGE_INTEGER shortly;
    shortly.QuadPart = -200000;
    KeDelayExecutionThread(KernelMode, FALSE, &shortly);
    EXPECT_LE(d.isr_calls - calls, 1);
    wpk::SetInterruptLine(9, false);

    IoDisconnectInterrupt(intr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(0u, wpk::ConnectedInterrupts());
    Detach(d.regs, 0xE0000000ull);
}

struct DpcCtx {
    KEVENT gate, done;
    std::atomic<int> runs{0};
};
void NTAPI HoldDpcThread(PKDPC, PVOID p, PVOID, PVOID) {
    auto* c = static_cast<DpcCtx*>(p);
    while (!KeReadStateEvent(&c->gate))
        KeStallExecutionProcessor(100);
}
void NTAPI CountRun(PKDPC, PVOID p, PVOID, PVOID) {
    auto* c = static_cast<DpcCtx*>(p);
    ++c->runs;
    KeSetEvent(&c->done, 0, FALSE);
}

TEST(KernelDpc, SecondInsertWhileQueuedIsRefused) {
    DpcCtx c;
    KeInitializeEvent(&c.gate, NotificationEvent, FALSE);
    KeInitializeEvent(&c.done, NotificationEvent, FALSE);
    // A first DPC holds the DPC thread so that the second stays queued.
    KDPC blocker, d;
    KeInitializeDpc(&blocker, HoldDpcThread, &c);
    KeInitializeDpc(&d, CountRun, &c);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&d, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&d, nullptr, nullptr));
    KeSetEvent(&c.gate, 0, FALSE);
    KeWaitForSingleObject(&c.done, Executive, KernelMode, FALSE, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(1, c.runs.load());
}

// An interrupt whose routine queues two DPCs, each recording where it ran.
struct Queuer {
    volatile ULONG* regs;
    KDPC first, second;
    KEVENT done;
    std::atomic<PVOID> isr_thread{nullptr};
    std::atomic<bool>* other_running = nullptr;  // a DPC of another thread's
    std::mutex m;
    std::condition_variable ran;
    struct Run {
        int which;
        PVOID thread;
        int irql;
        bool other_running;
    };
    std::vector<Run> runs;
};

BOOLEAN NTAPI QueueTwo(PKINTERRUPT, PVOID ctx) {
    auto* q = static_cast<Queuer*>(ctx);
    ULONG status = READ_REGISTER_ULONG(q->regs);
    if (!status)
        return FALSE;
    q->isr_thread = PsGetCurrentThreadId();
    KeInsertQueueDpc(&q->first, (PVOID)1, nullptr);
    KeInsertQueueDpc(&q->second, (PVOID)2, nullptr);
    WRITE_REGISTER_ULONG(q->regs, status);
    return TRUE;
}

void NTAPI RecordRun(PKDPC, PVOID ctx, PVOID a1, PVOID) {
    auto* q = static_cast<Queuer*>(ctx);
    {
        std::lock_guard<std::mutex> lk(q->m);
        q->runs.push_back({(int)(ULONG_PTR)a1, PsGetCurrentThreadId(), KeGetCurrentIrql(),
                           q->other_running && q->other_running->load()});
    }
    q->ran.notify_all();
    if (a1 == (PVOID)2)
        KeSetEvent(&q->done, 0, FALSE);
}

// QueueTwo connected on `vector` for `dev`, its registers at `base`.
NTSTATUS ConnectQueuer(Queuer* q, Device* dev, ULONG vector, ULONGLONG base, PKINTERRUPT* intr) {
    q->regs = Attach(dev, base);
    KeInitializeDpc(&q->first, RecordRun, q);
    KeInitializeDpc(&q->second, RecordRun, q);
    KeInitializeEvent(&q->done, SynchronizationEvent, FALSE);
    return IoConnectInterrupt(intr, QueueTwo, q, nullptr, vector, 6, 6, LevelSensitive, TRUE, 1, FALSE);
}

struct Blocker {
    KEVENT started, gate;
    std::atomic<bool> running{false};
    std::atomic<PVOID> thread{nullptr};
    // The gate opens however the test leaves, so the DPC thread is not held past it.
    ~Blocker() {
        KeSetEvent(&gate, 0, FALSE);
        KeFlushQueuedDpcs();
    }
};
void NTAPI BlockUntilGate(PKDPC, PVOID p, PVOID, PVOID) {
    auto* b = static_cast<Blocker*>(p);
    b->thread = PsGetCurrentThreadId();
    b->running = true;
    KeSetEvent(&b->started, 0, FALSE);
    while (!KeReadStateEvent(&b->gate))
        KeStallExecutionProcessor(100);
    b->running = false;
}

TEST(KernelDpc, AnInterruptsDpcsRunOnItsThreadAfterItsRoutineOneAtATime) {
    Device dev(11);
    Queuer q;
    PKINTERRUPT intr = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ConnectQueuer(&q, &dev, 11, 0xD0000000ull, &intr));
    LARGE_INTEGER t;
    t.QuadPart = -300000000;  // 30 s

    // Both on the interrupt's thread, in the order queued, at DISPATCH_LEVEL (the routine's DIRQL
    // has been left).
    dev.Raise(0x1);
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&q.done, Executive, KernelMode, FALSE, &t));
    {
        std::lock_guard<std::mutex> lk(q.m);
        ASSERT_EQ(2u, q.runs.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((int)i + 1, q.runs[i].which);
            EXPECT_EQ(q.isr_thread.load(), q.runs[i].thread) << i;
            EXPECT_NE(PsGetCurrentThreadId(), q.runs[i].thread) << i;
            EXPECT_EQ(DISPATCH_LEVEL, q.runs[i].irql) << i;
        }
        q.runs.clear();
    }

    // A DPC queued from a thread at PASSIVE_LEVEL runs on the DPC thread, never on an interrupt's
    // (which would keep the interrupt from its routine); while it runs, the interrupt's routine
    // still runs and its DPCs wait for it, then run in order.
    Blocker b;
    KeInitializeEvent(&b.started, NotificationEvent, FALSE);
    KeInitializeEvent(&b.gate, NotificationEvent, FALSE);
    q.other_running = &b.running;
    KDPC blocker;
    KeInitializeDpc(&blocker, BlockUntilGate, &b);
    ASSERT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&b.started, Executive, KernelMode, FALSE, &t));
    EXPECT_NE(q.isr_thread.load(), b.thread.load());
    dev.Raise(0x1);
    ASSERT_TRUE(dev.WaitAcks(2));
    {
        // The clock stands while a DPC runs: a DPC that ran beside the first would show within
        // 100 ms of host time.
        std::unique_lock<std::mutex> lk(q.m);
        EXPECT_FALSE(q.ran.wait_for(lk, std::chrono::milliseconds(100), [&] { return !q.runs.empty(); }));
    }
    KeSetEvent(&b.gate, 0, FALSE);
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&q.done, Executive, KernelMode, FALSE, &t));
    KeFlushQueuedDpcs();
    {
        std::lock_guard<std::mutex> lk(q.m);
        ASSERT_EQ(2u, q.runs.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((int)i + 1, q.runs[i].which);
            EXPECT_FALSE(q.runs[i].other_running) << i;
            EXPECT_EQ(DISPATCH_LEVEL, q.runs[i].irql) << i;
        }
    }

    IoDisconnectInterrupt(intr);
    Detach(q.regs, 0xD0000000ull);
}

// A device that tells of its line once it has left its lock has the interrupt taken on its own
// thread while that thread runs below DISPATCH_LEVEL: the routine and its DPCs run there, at
// their levels, before the call returns, and the thread's level is given back. A thread raised
// to DISPATCH_LEVEL could not run the DPCs at the routine's end: the interrupt's thread takes it.
TEST(KernelIo, ADeviceThreadTakesTheInterruptItTellsOfWhenItsLevelAllows) {
    Device dev(12);
    Queuer q;
    PKINTERRUPT intr = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ConnectQueuer(&q, &dev, 12, 0xC0000000ull, &intr));

    dev.RaiseAndTell(0x1);
    LARGE_INTEGER now;
    now.QuadPart = 0;
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&q.done, Executive, KernelMode, FALSE, &now));
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_FALSE(wpk::InterruptLine(12));  // acknowledged before the call returned
    EXPECT_EQ(PsGetCurrentThreadId(), q.isr_thread.load());
    {
        std::lock_guard<std::mutex> lk(q.m);
        ASSERT_EQ(2u, q.runs.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((int)i + 1, q.runs[i].which);
            EXPECT_EQ(PsGetCurrentThreadId(), q.runs[i].thread) << i;
            EXPECT_EQ(DISPATCH_LEVEL, q.runs[i].irql) << i;
        }
        q.runs.clear();
    }

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    dev.RaiseAndTell(0x1);
    KeLowerIrql(old);
    LARGE_INTEGER t;
    t.QuadPart = -300000000;  // 30 s
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&q.done, Executive, KernelMode, FALSE, &t));
    EXPECT_NE(PsGetCurrentThreadId(), q.isr_thread.load());
    {
        std::lock_guard<std::mutex> lk(q.m);
        ASSERT_EQ(2u, q.runs.size());
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(q.isr_thread.load(), q.runs[i].thread) << i;
    }

    IoDisconnectInterrupt(intr);
    Detach(q.regs, 0xC0000000ull);
}

}  // namespace
