// The system reference clock and the classes quartz.dll serves.
#include "quartz_test.h"

namespace {

class ClockTest : public QuartzTest {};

TEST_F(ClockTest, RunsForwardAndFiresAdvises) {
    IReferenceClock* c = Create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    ASSERT_NE(nullptr, c);
    REFERENCE_TIME a = 0, b = 0;
    c->GetTime(&a);
    Sleep(20);
    c->GetTime(&b);
    EXPECT_GE(b - a, 150000);  // 20 ms on the platform's time base, in 100 ns units

    HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL);
    DWORD_PTR cookie = 0;
    c->GetTime(&a);
    ASSERT_EQ(S_OK, c->AdviseTime(a, 200000, (HEVENT)ev, &cookie));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
    c->GetTime(&b);
    EXPECT_GE(b, a + 200000);

    HANDLE sem = CreateSemaphoreA(NULL, 0, 100, NULL);
    c->GetTime(&a);
    ASSERT_EQ(S_OK, c->AdvisePeriodic(a + 100000, 100000, (HSEMAPHORE)sem, &cookie));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 5000));
    EXPECT_EQ(S_OK, c->Unadvise(cookie));
    EXPECT_EQ(S_FALSE, c->Unadvise(cookie));

    // A one-shot advise cancelled before it falls due never fires.
    c->GetTime(&a);
    ASSERT_EQ(S_OK, c->AdviseTime(a, 2000000, (HEVENT)ev, &cookie));
    EXPECT_EQ(S_OK, c->Unadvise(cookie));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 300));

    EXPECT_EQ(E_INVALIDARG, c->AdviseTime(a, -1, (HEVENT)ev, &cookie));
    EXPECT_EQ(E_INVALIDARG, c->AdvisePeriodic(a, 0, (HSEMAPHORE)sem, &cookie));
    CloseHandle(ev);
    CloseHandle(sem);
    c->Release();  // with the advise thread running: joined, not leaked
}

TEST_F(ClockTest, ServedClassesAreCreatable) {
    struct {
        const CLSID* clsid;
        const IID* iid;
    } classes[] = {{&CLSID_FilterGraph, &IID_IFilterGraph2},
                   {&CLSID_FilterGraphNoThread, &IID_IGraphBuilder},
                   {&CLSID_CaptureGraphBuilder2, &IID_ICaptureGraphBuilder2},
                   {&CLSID_SystemDeviceEnum, &IID_ICreateDevEnum},
                   {&CLSID_MemoryAllocator, &IID_IMemAllocator},
                   {&CLSID_SystemClock, &IID_IReferenceClock}};
    for (auto& c : classes) {
        IUnknown* p = NULL;
        EXPECT_EQ(S_OK, CoCreateInstance(*c.clsid, NULL, CLSCTX_INPROC_SERVER, *c.iid, (void**)&p));
        if (p)
            p->Release();
    }
    IMemAllocator* a = Create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
    ALLOCATOR_PROPERTIES want = {2, 1000, 1, 0}, got;
    ASSERT_EQ(S_OK, a->SetProperties(&want, &got));
    EXPECT_EQ(2, got.cBuffers);
    ASSERT_EQ(S_OK, a->Commit());
    IMediaSample* s = NULL;
    ASSERT_EQ(S_OK, a->GetBuffer(&s, NULL, NULL, 0));
    EXPECT_EQ(1000, s->GetSize());
    s->Release();
    a->Decommit();
    a->Release();
}

}  // namespace
