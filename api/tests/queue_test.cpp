// The fixed ring of length-prefixed records under the command and seek queues.
#include <gtest/gtest.h>
#include <string.h>

#include "JubThread.h"

namespace {

DWORD GetWord(CJubQueue& q) {
    DWORD len = 0, v = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(1, q.Get(&len, &data));
    EXPECT_EQ(4u, len);
    memcpy(&v, data, 4);
    return v;
}

TEST(JubQueue, FullRingRefusesAndAFreedSlotIsReused) {
    CJubQueue q(64, 4092);
    for (DWORD i = 0; i < 64; ++i) ASSERT_EQ(1, q.Put(4, &i));
    DWORD extra = 99;
    EXPECT_EQ(0, q.Put(4, &extra));
    EXPECT_EQ(0u, q.GetFreeCount());
    DWORD len;
    BYTE* first = nullptr;
    ASSERT_EQ(1, q.Peek(&len, &first));
    EXPECT_EQ(0u, GetWord(q));
    ASSERT_EQ(1, q.Put(4, &extra));
    // The new record lands in the slot the get released, and comes out last.
    DWORD stored;
    memcpy(&stored, first, 4);
    EXPECT_EQ(99u, stored);
    for (DWORD i = 1; i < 64; ++i) EXPECT_EQ(i, GetWord(q));
    EXPECT_EQ(99u, GetWord(q));
    EXPECT_EQ(0, q.Get(&len, &first));
}

TEST(JubQueue, IndicesWrapAndEdgeRecords) {
    CJubQueue q(3, 8);
    BYTE* slot0 = nullptr;
    DWORD len = 0;
    for (DWORD round = 0; round < 3; ++round) {
        ASSERT_EQ(1, q.Put(4, &round));
        BYTE* data;
        ASSERT_EQ(1, q.Get(&len, &data));
        if (round == 0) slot0 = data;
    }
    DWORD v = 7;
    ASSERT_EQ(1, q.Put(0, nullptr));           // a record of length 0
    BYTE* data = nullptr;
    ASSERT_EQ(1, q.Peek(&len, &data));
    EXPECT_EQ(slot0, data);                     // wrapped to slot 0 again
    EXPECT_EQ(0u, len);
    len = 12345;
    EXPECT_EQ(1, q.Peek(&len, nullptr));        // no data output: answers, writes nothing
    EXPECT_EQ(12345u, len);
    DWORD count = 0;
    q.GetCount(&count);
    EXPECT_EQ(1u, count);
    // A record larger than the slot is refused instead of running into the next slot.
    BYTE big[9] = {};
    EXPECT_EQ(0, q.Put(sizeof(big), big));
    EXPECT_EQ(1, q.Put(8, big));
    EXPECT_EQ(1, q.Put(4, &v));
}

TEST(JubThread, HasRoomNeedsMoreThanNFreeSlots) {
    CJubThread t(20, 16, nullptr, nullptr);
    DWORD v = 0;
    for (int i = 0; i < 5; ++i) t.Put(4, &v);   // 15 free
    EXPECT_EQ(0, t.HasRoom(15));
    BYTE* data;
    DWORD len;
    t.Get(&len, &data);                         // 16 free
    EXPECT_EQ(1, t.HasRoom(15));
}

}  // namespace
