// The memory allocator and its samples: properties, commit rules, blocking and waking.
#include <base_test_filters.h>

namespace {

struct AllocFixture : ::testing::Test {
    IMemAllocator* alloc = NULL;
    void SetUp() override { ASSERT_EQ(S_OK, CreateMemoryAllocator(&alloc)); }
    void TearDown() override {
        if (alloc != NULL) {
            alloc->Decommit();
            alloc->Release();
        }
    }
    HRESULT Set(long count, long size, long align, long prefix = 0) {
        ALLOCATOR_PROPERTIES req{count, size, align, prefix}, act;
        return alloc->SetProperties(&req, &act);
    }
};

TEST_F(AllocFixture, AlignmentMustBePowerOfTwoDividingGranularity) {
    struct {
        long align;
        HRESULT want;
    } cases[] = {{1, S_OK},
                 {2, S_OK},
                 {16, S_OK},
                 {4096, S_OK},
                 {65536, S_OK},
                 {0, VFW_E_BADALIGN},
                 {3, VFW_E_BADALIGN},
                 {24, VFW_E_BADALIGN},
                 {131072, VFW_E_BADALIGN}};
    for (auto& c : cases)
        EXPECT_EQ(c.want, Set(2, 100, c.align)) << "align " << c.align;
}

TEST_F(AllocFixture, SizeRoundedToAlignmentIncludingPrefix) {
    ALLOCATOR_PROPERTIES req{2, 100, 16, 4}, act;
    ASSERT_EQ(S_OK, alloc->SetProperties(&req, &act));
    EXPECT_EQ(108, act.cbBuffer);  // 100 + 4 rounded to 112, minus the prefix
    EXPECT_EQ(2, act.cBuffers);
}

TEST_F(AllocFixture, BuffersOfWholeLinesStartOnLinesWhateverTheAlignmentAsked) {
    // A 1920x1080 RGB24 picture asked with alignment 1, and a prefix that makes the spacing whole lines.
    struct {
        long size, align, prefix;
    } cases[] = {{1920 * 1080 * 3, 1, 0}, {6400, 4, 0}, {6400 - 16, 16, 16}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(S_OK, Set(3, c.size, c.align, c.prefix));
        ASSERT_EQ(S_OK, alloc->Commit());
        IMediaSample* s[3] = {};
        for (auto*& x : s) {
            ASSERT_EQ(S_OK, alloc->GetBuffer(&x, NULL, NULL, 0));
            BYTE* p = NULL;
            ASSERT_EQ(S_OK, x->GetPointer(&p));
            EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) - c.prefix) % 64) << "buffer at " << (void*)p;
        }
        for (auto* x : s)
            x->Release();
        ASSERT_EQ(S_OK, alloc->Decommit());
    }
}

TEST_F(AllocFixture, CommitRules) {
    IMediaSample* s = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&s, NULL, NULL, 0));
    EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());
    ASSERT_EQ(S_OK, Set(2, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, Set(2, 64, 1));
    ASSERT_EQ(S_OK, alloc->GetBuffer(&s, NULL, NULL, 0));
    ASSERT_EQ(S_OK, alloc->Decommit());
    // Decommitted with a sample out: properties are still locked until it comes back.
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, Set(2, 64, 1));
    s->Release();
    EXPECT_EQ(S_OK, Set(3, 64, 1));
}

TEST_F(AllocFixture, OversizedTotalsAndNegativeSizesAreRefused) {
    EXPECT_EQ(E_INVALIDARG, Set(2, -1, 1));
    EXPECT_EQ(E_INVALIDARG, Set(-2, 64, 1));
    // 65536 buffers of 64 KiB do not fit a 32-bit address space: refused, not wrapped.
    ASSERT_EQ(S_OK, Set(65536, 65536, 1));
    EXPECT_EQ(E_OUTOFMEMORY, alloc->Commit());
    IMediaSample* s = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&s, NULL, NULL, AM_GBF_NOWAIT));
}

TEST_F(AllocFixture, NoWaitAnswersTimeoutAndLeavesNoPhantomWaiter) {
    ASSERT_EQ(S_OK, Set(1, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMediaSample *a = NULL, *b = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, 0));
    EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&b, NULL, NULL, AM_GBF_NOWAIT));
    EXPECT_EQ(nullptr, b);
    a->Release();
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, AM_GBF_NOWAIT));
    a->Release();
}

struct Waiter {
    IMemAllocator* alloc;
    HRESULT hr = E_PENDING;
    IMediaSample* sample = NULL;
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE thread = NULL;
    explicit Waiter(IMemAllocator* a) : alloc(a) {
        DWORD id;
        thread = CreateThread(NULL, 0, Proc, this, 0, &id);
    }
    ~Waiter() {
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(done);
        if (sample != NULL)
            sample->Release();
    }
    static DWORD WINAPI Proc(LPVOID pv) {
        Waiter* w = (Waiter*)pv;
        w->hr = w->alloc->GetBuffer(&w->sample, NULL, NULL, 0);
        SetEvent(w->done);
        return 0;
    }
};

TEST_F(AllocFixture, BlockedGetBufferWakesOnRelease) {
    ASSERT_EQ(S_OK, Set(1, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMediaSample* a = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, 0));
    Waiter w(alloc);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(w.done, 50)) << "must wait while every buffer is out";
    a->Release();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.done, 5000));
    EXPECT_EQ(S_OK, w.hr);
}

TEST_F(AllocFixture, DecommitReleasesWaiterWithNotCommitted) {
    ASSERT_EQ(S_OK, Set(1, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMediaSample* a = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, 0));
    Waiter w(alloc);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(w.done, 50));
    ASSERT_EQ(S_OK, alloc->Decommit());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.done, 5000));
    EXPECT_EQ(VFW_E_NOT_COMMITTED, w.hr);
    a->Release();
}

TEST_F(AllocFixture, FreeCountAndReleaseCallbackInterface) {
    ASSERT_EQ(S_OK, Set(3, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMemAllocatorCallbackTemp* cb = NULL;
    ASSERT_EQ(S_OK, alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, (void**)&cb));
    IMediaSample* a = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, 0));
    LONG freeCount = 0;
    EXPECT_EQ(S_OK, cb->GetFreeCount(&freeCount));
    EXPECT_EQ(2, freeCount);
    a->Release();
    EXPECT_EQ(S_OK, cb->GetFreeCount(&freeCount));
    EXPECT_EQ(3, freeCount);
    cb->Release();
}

// A release callback that counts its calls and frees itself with its last reference.
struct CountingNotify final : IMemAllocatorNotifyCallbackTemp {
    LONG ref = 1;
    LONG calls = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMemAllocatorNotifyCallbackTemp) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&ref);
        if (r == 0)
            delete this;
        return (ULONG)r;
    }
    STDMETHODIMP NotifyRelease() override {
        InterlockedIncrement(&calls);
        return S_OK;
    }
};

// Each sample back on the free list calls the callback once; the allocator holds the callback
// until it is replaced or cleared.
TEST_F(AllocFixture, SetNotifyCallsBackOncePerReturnedSample) {
    ASSERT_EQ(S_OK, Set(2, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMemAllocatorCallbackTemp* cb = NULL;
    ASSERT_EQ(S_OK, alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, (void**)&cb));
    CountingNotify* n = new CountingNotify;
    ASSERT_EQ(S_OK, cb->SetNotify(n));
    EXPECT_EQ(2, n->ref);
    IMediaSample* a = NULL;
    IMediaSample* b = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&a, NULL, NULL, 0));
    ASSERT_EQ(S_OK, alloc->GetBuffer(&b, NULL, NULL, 0));
    EXPECT_EQ(0, n->calls);
    a->AddRef();
    a->Release();
    EXPECT_EQ(0, n->calls) << "not back until its last reference goes";
    a->Release();
    EXPECT_EQ(1, n->calls);
    ASSERT_EQ(S_OK, cb->SetNotify(NULL));
    EXPECT_EQ(1, n->ref);
    b->Release();
    EXPECT_EQ(1, n->calls);
    n->Release();
    cb->Release();
}

// A callback cleared on one thread while samples come back on another is never called after the
// allocator let it go (the sanitizer tree sees a call into a freed callback).
TEST_F(AllocFixture, SetNotifyRacingReturnsNeverCallsAFreedCallback) {
    constexpr int kReturners = 3;
    ASSERT_EQ(S_OK, Set(kReturners, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMemAllocatorCallbackTemp* cb = NULL;
    ASSERT_EQ(S_OK, alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, (void**)&cb));
    struct Returner {
        IMemAllocator* alloc;
        volatile LONG stop = 0;
        static DWORD WINAPI Run(LPVOID p) {
            auto* r = static_cast<Returner*>(p);
            while (!r->stop) {
                IMediaSample* s = NULL;
                if (SUCCEEDED(r->alloc->GetBuffer(&s, NULL, NULL, 0)))
                    s->Release();
            }
            return 0;
        }
    } returner{alloc};
    HANDLE threads[kReturners];
    for (HANDLE& t : threads) {
        t = CreateThread(NULL, 0, Returner::Run, &returner, 0, NULL);
        ASSERT_NE(nullptr, t);
    }
    for (int i = 0; i < 200000; i++) {
        CountingNotify* n = new CountingNotify;
        cb->SetNotify(n);
        n->Release();
        cb->SetNotify(NULL);  // frees n unless a return still holds it
    }
    InterlockedExchange(&returner.stop, 1);
    for (HANDLE t : threads) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 30000));
        CloseHandle(t);
    }
    cb->Release();
}

TEST_F(AllocFixture, SampleTimesFlagsAndLength) {
    ASSERT_EQ(S_OK, Set(1, 64, 1));
    ASSERT_EQ(S_OK, alloc->Commit());
    IMediaSample* s = NULL;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&s, NULL, NULL, 0));
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&a, &b));
    REFERENCE_TIME start = 100;
    s->SetTime(&start, NULL);
    EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&a, &b));
    EXPECT_EQ(100, a);
    EXPECT_EQ(101, b);
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(65));
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(-1));
    EXPECT_EQ(S_OK, s->SetActualDataLength(64));
    LONGLONG m1 = 0, m2 = 0;
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m1, &m2));
    s->SetSyncPoint(TRUE);
    CMediaType mt = VideoType(MEDIASUBTYPE_YUY2);
    EXPECT_EQ(S_OK, s->SetMediaType(&mt));
    s->Release();
    // Back from the allocator, the per-use state is gone.
    ASSERT_EQ(S_OK, alloc->GetBuffer(&s, NULL, NULL, 0));
    EXPECT_EQ(S_FALSE, s->IsSyncPoint());
    AM_MEDIA_TYPE* pmt = NULL;
    EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
    s->Release();
}

// A derived allocator reaches the free list, waiter count and semaphore, and a sample made
// without a buffer gets one later.
class CVarAllocator : public CMemAllocator {
public:
    CVarAllocator(HRESULT* phr) : CMemAllocator(NAME("var"), NULL, phr) {}
    int FreeListCount() { return m_lFree.GetCount(); }
    long Waiting() { return m_lWaiting; }
    HANDLE Semaphore() { return m_hSem; }
    BOOL Committed() { return m_bCommitted; }
};

TEST(DerivedAllocator, ReachesInternals) {
    HRESULT hr = S_OK;
    CVarAllocator* a = new CVarAllocator(&hr);
    a->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES req{4, 32, 1, 0}, act;
    ASSERT_EQ(S_OK, a->SetProperties(&req, &act));
    ASSERT_EQ(S_OK, a->Commit());
    EXPECT_EQ(4, a->FreeListCount());
    EXPECT_EQ(0, a->Waiting());
    EXPECT_NE(nullptr, a->Semaphore());
    EXPECT_TRUE(a->Committed());
    CMediaSample bare(NAME("bare"), a, &hr);
    BYTE buf[10];
    EXPECT_EQ(S_OK, bare.SetPointer(buf, 10));
    EXPECT_EQ(10, bare.GetSize());
    a->Decommit();
    a->NonDelegatingRelease();
}

}  // namespace
