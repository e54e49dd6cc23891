#include "../jub_var_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct AllocatorFixture : ::testing::Test {
    void SetUp() override {
        HRESULT hr = S_OK;
        allocator = new CJubVarAllocator(TEXT("Jub Variable Size Allocator"), nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        allocator->AddRef();
        ALLOCATOR_PROPERTIES want = {100, 8192, 1, 0}, got = {};
        ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(got.cBuffers, 100);
    }
    void TearDown() override { allocator->Release(); }
    CJubVarAllocator* allocator = nullptr;
};

TEST_F(AllocatorFixture, BuffersAreRoundedToWholePages) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(allocator->GetVariableBuffer(&s, 100), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    const ULONG page = CJubVarAllocator::PageSize();
    struct Row {
        ULONG ask, pages;
    };
    const Row rows[] = {{1, 1}, {page, 1}, {page + 1, 2}, {300000, (300000 + page - 1) / page}};
    for (const Row& r : rows) {
        ASSERT_EQ(allocator->GetVariableBuffer(&s, r.ask), S_OK);
        EXPECT_EQ((ULONG)s->GetSize(), r.pages * page) << r.ask;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        ASSERT_NE(p, nullptr);
        memset(p, 0xCD, r.ask);  // the whole asked size is writable
        s->Release();
    }
    // Samples of this allocator come only from GetVariableBuffer.
    EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(s, nullptr);
    allocator->Decommit();
}

// A returned sample's buffer serves its next use when the size fits it without wasting more than
// half; the size reported is always the one asked for, in whole pages.
TEST_F(AllocatorFixture, AReturnedSamplesBufferServesSizesThatFitIt) {
    ASSERT_EQ(allocator->Commit(), S_OK);
    const ULONG page = CJubVarAllocator::PageSize();
    struct Row {
        ULONG ask;
        bool same;  // the buffer of the ask before
    };
    const Row rows[] = {{10 * page, false}, {10 * page, true}, {6 * page, true},      {5 * page, true},
                        {4 * page, false},  {4 * page, true},  {4 * page + 1, false}, {1, false},
                        {1, true},          {300000, false},   {200000, true}};
    BYTE* before = nullptr;
    for (const Row& r : rows) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(allocator->GetVariableBuffer(&s, r.ask), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ((ULONG)s->GetSize(), (r.ask + page - 1) / page * page) << r.ask;
        if (r.same) {
            EXPECT_EQ(p, before) << r.ask;
        }
        memset(p, 0x5A, r.ask);
        before = p;
        s->Release();  // the one free sample's buffer
    }
    allocator->Decommit();
}

TEST_F(AllocatorFixture, WaitsForAReleaseWhenEverySampleIsOut) {
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> out(100);
    for (auto& s : out)
        ASSERT_EQ(allocator->GetVariableBuffer(&s, 64), S_OK);
    std::atomic<bool> got{false};
    IMediaSample* extra = nullptr;
    std::thread waiter([&] {
        EXPECT_EQ(allocator->GetVariableBuffer(&extra, 64), S_OK);
        got = true;
    });
    Sleep(50);
    EXPECT_FALSE(got);
    out[17]->Release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(extra, out[17]);  // the same sample object, with a new buffer
    extra->Release();
    for (size_t i = 0; i < out.size(); ++i)
        if (i != 17)
            out[i]->Release();
    allocator->Decommit();
}

TEST_F(AllocatorFixture, DecommitWakesAWaiterWithNotCommitted) {
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> out(100);
    for (auto& s : out)
        ASSERT_EQ(allocator->GetVariableBuffer(&s, 64), S_OK);
    HRESULT result = S_OK;
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        result = allocator->GetVariableBuffer(&s, 64);
    });
    Sleep(50);
    allocator->Decommit();
    waiter.join();
    EXPECT_EQ(result, VFW_E_NOT_COMMITTED);
    for (auto& s : out)
        s->Release();
    // Samples and heap survive: the next commit serves again.
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetVariableBuffer(&s, 10), S_OK);
    s->Release();
    allocator->Decommit();
}

}  // namespace
