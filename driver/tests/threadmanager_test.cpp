// The thread manager's request and state handshake on real system threads.
#include <gtest/gtest.h>
#include <sim/kernel.h>

#include <atomic>

#include "threadmanager.h"

namespace {

struct Owner {
    CThreadManager* tm = nullptr;
    std::atomic<int> calls{0};
    std::atomic<ULONGLONG> first_call{0};
    bool loop = false;  // a callback that only returns when a request is pending
};

void Callback(PVOID p) {
    auto* o = static_cast<Owner*>(p);
    ULONGLONG expected = 0;
    o->first_call.compare_exchange_strong(expected, KeQueryInterruptTime());
    ++o->calls;
    while (o->loop && !o->tm->QueryChangeStatus())
        o->tm->Sleep(10);
}

// The thread sets its state after the acknowledge, so the state is polled.
bool WaitCurState(CThreadManager* tm, ULONG state) {
    LARGE_INTEGER t;
    t.QuadPart = -100000;
    for (int i = 0; i < 1000 && tm->ThreadCurState != state; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    return tm->ThreadCurState == state;
}

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wpk::ClearLog();
        owner.tm = tm = new CThreadManager("InDev");
        ASSERT_NE(nullptr, tm);
    }
    void TearDown() override {
        tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 500, 0);
        tm->ReleaseDrvThread();
        delete tm;
        EXPECT_EQ(0u, wpk::LiveSystemThreads());
        EXPECT_EQ(0u, wpk::PoolAllocations(kDriverPoolTag));
    }
    Owner owner;
    CThreadManager* tm = nullptr;
};

TEST_F(ThreadManagerTest, RequestsBeforeTheThreadExistDoNothing) {
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 0);
    EXPECT_EQ((ULONG)DRV_THREAD_PAUSE, tm->ThreadReqState);
    EXPECT_EQ(std::string::npos, wpk::Log().find("_RET WaitRet"));
}

TEST_F(ThreadManagerTest, RunWithDelayThenUnknownStateThenPause) {
    ASSERT_EQ(STATUS_SUCCESS, tm->CreateDrvThread(&owner, Callback));
    EXPECT_EQ(1u, wpk::LiveSystemThreads());
    ULONGLONG acked = KeQueryInterruptTime();
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 300);
    EXPECT_NE(std::string::npos, wpk::Log().find("InDev::ChangeDrvThreadStatus()_RET WaitRet(0)"));
    LARGE_INTEGER t;
    t.QuadPart = -100000;
    for (int i = 0; i < 500 && owner.calls == 0; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    ASSERT_GT(owner.calls.load(), 0);
    EXPECT_GE(owner.first_call - acked, 2800000u);  // the one-shot delay came first

    tm->ChangeDrvThreadStatus(3, 500, 0);
    EXPECT_EQ((ULONG)DRV_THREAD_RUN, tm->ThreadCurState);
    tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 500, 0);
    ASSERT_TRUE(WaitCurState(tm, DRV_THREAD_PAUSE));
    int calls = owner.calls;
    t.QuadPart = -4000000;  // two idle periods
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_EQ(calls, owner.calls.load());
}

TEST_F(ThreadManagerTest, ExitWhileTheCallbackLoops) {
    owner.loop = true;
    ASSERT_EQ(STATUS_SUCCESS, tm->CreateDrvThread(&owner, Callback));
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 0);
    LARGE_INTEGER t;
    t.QuadPart = -100000;
    for (int i = 0; i < 500 && owner.calls == 0; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    ASSERT_GT(owner.calls.load(), 0);
    tm->ReleaseDrvThread();
    EXPECT_EQ((ULONG)DRV_THREAD_EXIT, tm->ThreadCurState);
    EXPECT_NE(std::string::npos, wpk::Log().find("InDev::ThreadManager_Entry()_Exit"));
    EXPECT_NE(std::string::npos, wpk::Log().find("InDev::QueryChangeStatus() ThreadReqState(0) ThreadCurState(2)"));
}

KEVENT g_release;
void BlockingCallback(PVOID p) {
    ++static_cast<Owner*>(p)->calls;
    KeWaitForSingleObject(&g_release, Executive, KernelMode, FALSE, nullptr);  // ignores requests
}

TEST_F(ThreadManagerTest, AcknowledgeTimesOutWhileACallbackRunsLong) {
    KeInitializeEvent(&g_release, NotificationEvent, FALSE);
    ASSERT_EQ(STATUS_SUCCESS, tm->CreateDrvThread(&owner, BlockingCallback));
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 0);
    LARGE_INTEGER t;
    t.QuadPart = -100000;
    for (int i = 0; i < 500 && owner.calls == 0; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    ASSERT_EQ(1, owner.calls.load());
    tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 50, 0);
    EXPECT_NE(std::string::npos, wpk::Log().find("InDev::ChangeDrvThreadStatus()_RET WaitRet(102)"));
    EXPECT_EQ((ULONG)DRV_THREAD_RUN, tm->ThreadCurState);
    // The request stays and is taken once the callback returns.
    KeSetEvent(&g_release, 0, FALSE);
    EXPECT_TRUE(WaitCurState(tm, DRV_THREAD_PAUSE));
}

// Blocks until released, then loops as a worker does until a request is pending.
void BlockThenLoopCallback(PVOID p) {
    auto* o = static_cast<Owner*>(p);
    ++o->calls;
    KeWaitForSingleObject(&g_release, Executive, KernelMode, FALSE, nullptr);
    while (!o->tm->QueryChangeStatus())
        o->tm->Sleep(10);
}

TEST_F(ThreadManagerTest, PauseThenRunWhileTheCallbackWorksStillRestartsIt) {
    // Both requests arrive before the callback looks: the state it then sees equals its own,
    // yet it must return and run again (a restart of the worker's start-up).
    KeInitializeEvent(&g_release, NotificationEvent, FALSE);
    ASSERT_EQ(STATUS_SUCCESS, tm->CreateDrvThread(&owner, BlockThenLoopCallback));
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 0);
    LARGE_INTEGER t;
    t.QuadPart = -100000;
    for (int i = 0; i < 500 && owner.calls == 0; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    ASSERT_EQ(1, owner.calls.load());
    tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 10, 0);
    tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 10, 0);
    KeSetEvent(&g_release, 0, FALSE);
    for (int i = 0; i < 1000 && owner.calls < 2; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_EQ(2, owner.calls.load());
    EXPECT_EQ((ULONG)DRV_THREAD_RUN, tm->ThreadCurState);
}

// A requester woken by the acknowledge of its pause asks at once for a run with a delay: the
// thread has taken the pause before acknowledging it, so the run and its delay are the next
// request, not read into the pause's; the callback waits out the delay every time.
TEST_F(ThreadManagerTest, ARunAskedAtThePausesAcknowledgeKeepsItsDelay) {
    owner.loop = true;
    ASSERT_EQ(STATUS_SUCCESS, tm->CreateDrvThread(&owner, Callback));
    LARGE_INTEGER t;
    t.QuadPart = -10000;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 0);
        for (int i = 0; i < 5000 && owner.calls == 0; ++i)
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        ASSERT_GT(owner.calls.load(), 0);
        tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 500, 0);
        owner.calls = 0;
        owner.first_call = 0;
        ULONGLONG asked = KeQueryInterruptTime();
        tm->ChangeDrvThreadStatus(DRV_THREAD_RUN, 500, 100);
        for (int i = 0; i < 5000 && owner.calls == 0; ++i)
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        ASSERT_GT(owner.calls.load(), 0);
        EXPECT_GE(owner.first_call - asked, 1000000u) << "the 100 ms delay came first";
        tm->ChangeDrvThreadStatus(DRV_THREAD_PAUSE, 500, 0);
        ASSERT_TRUE(WaitCurState(tm, DRV_THREAD_PAUSE));
        owner.calls = 0;
        owner.first_call = 0;
    }
}

TEST(ThreadManagerName, DefaultAndLongNames) {
    wpk::ClearLog();
    auto* a = new CThreadManager();
    std::string long_name(300, 'n');
    auto* b = new CThreadManager(long_name.c_str());
    std::string log = wpk::Log();
    EXPECT_NE(std::string::npos, log.find("TM::CThreadManager()\r\n"));
    EXPECT_NE(std::string::npos, log.find(std::string(255, 'n') + "::CThreadManager()"));
    EXPECT_EQ(std::string::npos, log.find(std::string(256, 'n')));
    delete a;
    delete b;
    EXPECT_EQ(0u, wpk::PoolAllocations(kDriverPoolTag));
}

}  // namespace
