// Dispatcher objects, waits on the platform time base, IRQL rules and system threads.
#include <windows.h>

#include <gtest/gtest.h>
#include <sim/kernel.h>

#include <atomic>

namespace {

LARGE_INTEGER Relative(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

struct ThreadArgs {
    KEVENT* go;
    KEVENT* done;
    std::atomic<int> ran{0};
};

void NTAPI WaitThenSignal(PVOID p) {
    auto* a = static_cast<ThreadArgs*>(p);
    KeWaitForSingleObject(a->go, Executive, KernelMode, FALSE, nullptr);
    a->ran = KeGetCurrentIrql() == PASSIVE_LEVEL ? 1 : -1;
    KeSetEvent(a->done, 0, FALSE);
}

void NTAPI TerminateEarly(PVOID p) {
    static_cast<ThreadArgs*>(p)->ran = 1;
    PsTerminateSystemThread(STATUS_SUCCESS);
    static_cast<ThreadArgs*>(p)->ran = 2;  // never reached
}

TEST(KernelSync, NotificationStaysSetSynchronizationReleasesOne) {
    KEVENT n, s;
    KeInitializeEvent(&n, NotificationEvent, FALSE);
    KeInitializeEvent(&s, SynchronizationEvent, FALSE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(0, KeSetEvent(&n, 0, FALSE));
    EXPECT_EQ(1, KeSetEvent(&n, 0, FALSE));  // previous state
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero));
    KeSetEvent(&s, 0, FALSE);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(1, KeResetEvent(&n));
    EXPECT_EQ(0, KeReadStateEvent(&n));
}

TEST(KernelSync, WaitAnyGivesLowestIndexAndTimeoutsRunOnTheVirtualClock) {
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, NotificationEvent, TRUE);
    PVOID objs[2] = {&a, &b};
    EXPECT_EQ(STATUS_WAIT_1,
              KeWaitForMultipleObjects(2, objs, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr));
    LARGE_INTEGER t = Relative(30);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForMultipleObjects(2, objs, WaitAll, Executive, KernelMode, FALSE, &t, nullptr));

    ULONGLONG start = KeQueryInterruptTime();
    t = Relative(50);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, &t));
    EXPECT_GE(KeQueryInterruptTime() - start, 500000u);
    EXPECT_LE(KeQueryInterruptTime() - start, 50000000u);

    // An absolute time-out is a system time.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER abs;
    abs.QuadPart = now.QuadPart + 300000;  // 30 ms ahead
    start = KeQueryInterruptTime();
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, &abs));
    EXPECT_GE(KeQueryInterruptTime() - start, 250000u);

    LARGE_INTEGER f;
    LARGE_INTEGER c1 = KeQueryPerformanceCounter(&f);
    EXPECT_EQ(10000000, f.QuadPart);
    LARGE_INTEGER d = Relative(20);
    EXPECT_EQ(STATUS_SUCCESS, KeDelayExecutionThread(KernelMode, FALSE, &d));
    EXPECT_GE(KeQueryPerformanceCounter(nullptr).QuadPart - c1.QuadPart, 200000);
}

struct MutexProbe {
    KMUTEX* m;
    std::atomic<NTSTATUS>* result;
};
DWORD WINAPI TryMutex(LPVOID p) {
    auto* mp = static_cast<MutexProbe*>(p);
    LARGE_INTEGER zero{};
    *mp->result = KeWaitForMutexObject(mp->m, Executive, KernelMode, FALSE, &zero);
    return 0;
}

struct LockCtx {
    FAST_MUTEX* fm;
    KSPIN_LOCK* lock;
};
long g_counter;  // under the fast mutex
long g_spun;     // under the spin lock
DWORD WINAPI CountUnderLocks(LPVOID p) {
    auto* c = static_cast<LockCtx*>(p);
    for (int i = 0; i < 2000; ++i) {
        ExAcquireFastMutex(c->fm);
        long v = g_counter;
        g_counter = v + 1;
        ExReleaseFastMutex(c->fm);
        KIRQL old;
        KeAcquireSpinLock(c->lock, &old);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            g_spun = -1000000;
        v = g_spun;
        g_spun = v + 1;
        KeReleaseSpinLock(c->lock, old);
    }
    return 0;
}

TEST(KernelSync, MutexIsReenteredByItsOwnerAndExcludesOthers) {
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForMutexObject(&m, Executive, KernelMode, FALSE, nullptr));
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForMutexObject(&m, Executive, KernelMode, FALSE, nullptr));
    std::atomic<NTSTATUS> other{-1};
    MutexProbe probe{&m, &other};
    HANDLE h = CreateThread(nullptr, 0, TryMutex, &probe, 0, nullptr);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    EXPECT_EQ(STATUS_TIMEOUT, other.load());
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(0, KeReadStateMutex(&m));  // still held once
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(1, KeReadStateMutex(&m));
}

TEST(KernelSync, FastMutexAndSpinLockExcludeAndSetTheIrql) {
    FAST_MUTEX fm;
    ExInitializeFastMutex(&fm);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    g_counter = g_spun = 0;
    LockCtx ctx{&fm, &lock};
    HANDLE t[3];
    for (auto& h : t)
        h = CreateThread(nullptr, 0, CountUnderLocks, &ctx, 0, nullptr);
    WaitForMultipleObjects(3, t, TRUE, 30000);
    for (auto& h : t)
        CloseHandle(h);
    EXPECT_EQ(3 * 2000, g_counter);
    EXPECT_EQ(3 * 2000, g_spun);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_TRUE(ExTryToAcquireFastMutex(&fm));
    EXPECT_EQ(APC_LEVEL, KeGetCurrentIrql());
    ExReleaseFastMutex(&fm);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
}

TEST(KernelSync, BlockingWaitAtDispatchLevelIsRefused) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    size_t before = wpk::BugChecks();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER zero{};
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero));  // allowed
    LARGE_INTEGER t = Relative(10);
    EXPECT_FALSE(NT_SUCCESS(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t)));
    EXPECT_FALSE(NT_SUCCESS(KeDelayExecutionThread(KernelMode, FALSE, &t)));
    KeLowerIrql(old);
    EXPECT_EQ(before + 2, wpk::BugChecks());
    EXPECT_EQ(0x0Au, wpk::LastBugCheckCode());
}

TEST(KernelThreads, SystemThreadRunsAtPassiveAndSignalsItsObjectAtExit) {
    KEVENT go, done;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    ThreadArgs args{&go, &done};
    HANDLE h = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WaitThenSignal, &args));
    PVOID thread = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, PsThreadType, KernelMode, &thread, nullptr));
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(h));
    EXPECT_EQ(1u, wpk::LiveSystemThreads());
    KeSetPriorityThread(static_cast<PKTHREAD>(thread), 15);
    EXPECT_EQ(15, KeQueryPriorityThread(static_cast<PKTHREAD>(thread)));
    LARGE_INTEGER t = Relative(20);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t));
    KeSetEvent(&go, 0, FALSE);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
    EXPECT_EQ(1, args.ran.load());
    EXPECT_EQ(0u, wpk::LiveSystemThreads());
}

TEST(KernelThreads, TerminateEndsTheThreadAtOnce) {
    ThreadArgs args{nullptr, nullptr};
    HANDLE h = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TerminateEarly, &args));
    PVOID thread = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &thread, nullptr));
    ZwClose(h);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
    EXPECT_EQ(1, args.ran.load());
    EXPECT_EQ(0u, wpk::LiveSystemThreads());
}

TEST(KernelThreads, CreationsMadeToFailFailWithoutAThreadThenSucceedAgain) {
    ThreadArgs args{nullptr, nullptr};
    HANDLE h = nullptr;
    wpk::FailSystemThreadCreations(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
                  PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TerminateEarly, &args));
        EXPECT_EQ(nullptr, h);
    }
    EXPECT_EQ(0u, wpk::LiveSystemThreads());
    ASSERT_EQ(STATUS_SUCCESS,
              PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TerminateEarly, &args));
    PVOID thread = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &thread, nullptr));
    ZwClose(h);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
    EXPECT_EQ(1, args.ran.load());
}

}  // namespace

namespace {

TEST(KernelNamedEvents, BaseNamedObjectsIsUserModeGlobal) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\BaseNamedObjects\\OrlaTestEvent");
    HANDLE kh = nullptr;
    PKEVENT ev = IoCreateNotificationEvent(&name, &kh);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(1, KeReadStateEvent(ev));  // created signalled
    KeClearEvent(ev);
    HANDLE uh = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "Global\\OrlaTestEvent");
    ASSERT_NE(nullptr, uh);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(uh, 0));
    KeSetEvent(ev, 0, FALSE);
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(uh, 0));
    ResetEvent(uh);
    EXPECT_EQ(0, KeReadStateEvent(ev));

    // Opened by name and referenced by handle, as a driver does with user-mode events.
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE oh = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ZwOpenEvent(&oh, EVENT_ALL_ACCESS, &oa));
    PVOID obj = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(oh, 0, ExEventObjectType, KernelMode, &obj, nullptr));
    ZwClose(oh);
    SetEvent(uh);
    LARGE_INTEGER zero{};
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(obj, Executive, KernelMode, FALSE, &zero));
    ObDereferenceObject(obj);
    CloseHandle(uh);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(kh));
    RtlInitUnicodeString(&name, u"\\BaseNamedObjects\\OrlaNoSuchEvent");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ZwOpenEvent(&oh, EVENT_ALL_ACCESS, &oa));
}

}  // namespace
