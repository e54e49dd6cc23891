#include "jub_queue.h"
#include "jub_pointer_queue.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "trace_print.h"
#include "sim/debugout.h"

namespace {

int PutValue(CJubQueue& q, DWORD v) { return q.Put(sizeof(v), &v); }

DWORD GetValue(CJubQueue& q) {
    ULONG len = 0;
    DWORD v = 0;
    if (!q.GetRecord(&len, &v, sizeof(v)) || len != 4)
        return 0xFFFFFFFF;
    return v;
}

TEST(JubQueue, CapacityThreeWrapsIntoTheFreedSlot) {
    CJubQueue q(3, 12);
    EXPECT_EQ(PutValue(q, 1), 1);
    EXPECT_EQ(PutValue(q, 2), 1);
    EXPECT_EQ(PutValue(q, 3), 1);
    EXPECT_EQ(PutValue(q, 4), 0);  // full: nothing stored
    ULONG len = 0;
    void* first = nullptr;
    ASSERT_EQ(q.Peek(&len, &first), 1);
    EXPECT_EQ(GetValue(q), 1u);
    EXPECT_EQ(PutValue(q, 4), 1);
    ULONG count = 99;
    EXPECT_EQ(q.GetCount(&count), 1);
    EXPECT_EQ(count, 3u);
    // The fourth record landed in the slot the get freed.
    DWORD again;
    memcpy(&again, first, 4);
    EXPECT_EQ(again, 4u);
    // Order holds across the wrap.
    for (DWORD want = 2; want <= 20; ++want) {
        EXPECT_EQ(GetValue(q), want);
        EXPECT_EQ(PutValue(q, want + 3), 1);
    }
}

TEST(JubQueue, EmptyQueueAndPeekWithoutPointer) {
    CJubQueue q(4, 12);
    ULONG count = 7, len = 55;
    void* p = &count;
    BYTE out[12] = {0xEE};
    EXPECT_EQ(q.GetCount(&count), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(q.GetRecord(&len, out, sizeof(out)), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(q.Peek(&len, nullptr), 0);
    EXPECT_EQ(len, 55u);  // outputs untouched
    EXPECT_EQ(p, (void*)&count);
    const BYTE rec[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(q.Put(12, rec), 1);
    EXPECT_EQ(q.Peek(&len, nullptr), 1);
    EXPECT_EQ(len, 55u);
    ASSERT_EQ(q.Peek(&len, &p), 1);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(0, memcmp(p, rec, 12));
    q.GetCount(&count);
    EXPECT_EQ(count, 1u);  // Peek leaves it queued
}

TEST(JubQueue, RecordsLongerThanTheSlotAreRefused) {
    CJubQueue q(2, 12);
    BYTE big[13] = {};
    EXPECT_EQ(q.Put(13, big), 0);
    EXPECT_EQ(q.Put(0, nullptr), 1);  // an empty record is a record
    ULONG len = 9;
    EXPECT_EQ(q.GetRecord(&len, nullptr, 0), 1);
    EXPECT_EQ(len, 0u);
    // A room smaller than the record bounds the copy; the length tells what was there.
    const BYTE rec[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(q.Put(12, rec), 1);
    BYTE out[6] = {};
    EXPECT_EQ(q.GetRecord(&len, out, 5), 1);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(0, memcmp(out, rec, 5));
    EXPECT_EQ(out[5], 0);
}

// GetRecord copies under the lock: the producer may wrap round to the slot at once.
TEST(JubQueue, OneProducerOneConsumerKeepOrder) {
    CJubQueue q(8, 12);
    const DWORD kCount = 20000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (DWORD i = 1; i <= kCount && !stop;)
            if (PutValue(q, i))
                ++i;
            else
                std::this_thread::yield();
    });
    DWORD next = 1;
    while (next <= kCount) {
        ULONG len = 0;
        DWORD v = 0;
        if (!q.GetRecord(&len, &v, sizeof(v))) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(len, 4u);
        if (v != next) {
            ADD_FAILURE() << "got " << v << " for " << next;
            break;
        }
        ++next;
    }
    stop = true;
    producer.join();
}

// Fixed-size records of descriptor pointers: Get answers the records left, so the last one
// taken and an empty ring both answer 0, and Peek tells them apart.
TEST(JubQueue, RecordOnlyCallsCountWhatIsLeft) {
    CJubQueue q(5, 4);
    DWORD v = 0;
    EXPECT_EQ(0u, q.Peek(&v));
    EXPECT_EQ(0u, q.Get(&v));
    v = 7;
    ASSERT_EQ(1, q.Put(&v));
    DWORD seen = 0;
    EXPECT_EQ(1u, q.Peek(&seen));
    EXPECT_EQ(7u, seen);
    EXPECT_EQ(1u, q.Peek(nullptr));
    seen = 0;
    EXPECT_EQ(0u, q.Get(&seen)) << "one record held: none left after it";
    EXPECT_EQ(7u, seen);
    struct Step {
        DWORD put;     // records put before the Get
        ULONG left;    // Get's answer
        DWORD oldest;  // the record Get copies out
    } steps[] = {{5, 4, 100}, {0, 3, 101}, {1, 3, 102}, {0, 2, 103}};
    DWORD next = 100;
    for (const Step& s : steps) {
        for (DWORD i = 0; i < s.put; ++i, ++next)
            EXPECT_EQ(1, q.Put(&next));
        DWORD got = 0;
        EXPECT_EQ(s.left, q.Get(&got));
        EXPECT_EQ(s.oldest, got);
    }
    DWORD full = 0;
    while (q.Peek(nullptr) < 5)
        ASSERT_EQ(1, q.Put(&full));
    EXPECT_EQ(0, q.Put(&full)) << "full";
    EXPECT_EQ(0, q.Put(nullptr));
    q.Reset();
    EXPECT_EQ(0u, q.Peek(nullptr));
    EXPECT_EQ(5u, q.GetFreeCount());
    ASSERT_EQ(1, q.Put(&next));
    EXPECT_EQ(0u, q.Get(&v));
    EXPECT_EQ(next, v) << "after Reset the ring starts over";
}

// The pointer form: in order around the ring, refused when full, empty gives null; entries taken
// out by a test keep the others' order, also across the wrap; a producer and a consumer thread
// hand every entry over once.
TEST(JubPointerQueue, RingOrderFullEmptyAndRemoval) {
    CJubPointerQueue<int, 4> q;
    int v[10];
    EXPECT_EQ(nullptr, q.Get());
    for (int round = 0; round < 3; ++round) {  // the indices wrap
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(q.Put(&v[i]));
        EXPECT_FALSE(q.Put(&v[4])) << "full";
        EXPECT_EQ(4u, q.Count());
        EXPECT_EQ(&v[0], q.Get());
        ASSERT_TRUE(q.Put(&v[5]));
        std::vector<int*> dropped;
        q.RemoveIf([&](int* e) { return e == &v[2] || e == &v[5]; }, [&](int* e) { dropped.push_back(e); });
        EXPECT_EQ((std::vector<int*>{&v[2], &v[5]}), dropped);
        EXPECT_EQ(2u, q.Count());
        ASSERT_TRUE(q.Put(&v[6]));
        EXPECT_EQ(&v[1], q.Get());
        EXPECT_EQ(&v[3], q.Get());
        EXPECT_EQ(&v[6], q.Get());
        EXPECT_EQ(nullptr, q.Get());
    }
    static int items[20000];
    CJubPointerQueue<int, 64> shared;
    std::thread producer([&] {
        for (int& i : items)
            while (!shared.Put(&i))
                std::this_thread::yield();
    });
    size_t got = 0;
    bool inOrder = true;
    while (got < sizeof(items) / sizeof(items[0]))
        if (int* e = shared.Get())
            inOrder = inOrder && e == &items[got++];
        else
            std::this_thread::yield();
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(0u, shared.Count());
}

TEST(TracePrint, FormatsToTheDebuggerOutput) {
    WpDebugOutClear();
    TracePrint("%s: Video %d x %d, rate %lu\n", "Muxer", 1920, 1080, 48000ul);
    EXPECT_NE(sim::DebugOutput().find("Muxer: Video 1920 x 1080, rate 48000\n"), std::string::npos);
    // Longer texts are cut at 259 characters instead of running past the buffer.
    std::string longText(600, 'x');
    WpDebugOutClear();
    TracePrint("%s", longText.c_str());
    EXPECT_EQ(sim::DebugOutput(), std::string(259, 'x'));
}

}  // namespace
