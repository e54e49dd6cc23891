// Media-time positions: SetPositions' positioning flags as IMediaSeeking documents them, and one
// seek arriving through several pins done once.
#include <gtest/gtest.h>
#include <mediaseek.h>

namespace {

const LONGLONG kEnd = 50000000;  // the stream's end, 5 s

TEST(MediaTimePositions, StopPositionFollowsThePositioningFlags) {
    struct Row {
        const char* what;
        LONGLONG before;  // -1: none set
        LONGLONG asked;
        DWORD flags;
        LONGLONG after;     // Stop(kEnd) afterwards
        LONGLONG returned;  // *stop afterwards
    } rows[] = {
        {"absolute", -1, 20000000, AM_SEEKING_AbsolutePositioning, 20000000, 20000000},
        {"absolute, time returned", -1, 20000000, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, 20000000,
         20000000},
        {"relative to the end", -1, -10000000, AM_SEEKING_RelativePositioning, 40000000, -10000000},
        {"relative to the stop set", 30000000, 5000000, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime,
         35000000, 35000000},
        {"before the start", -1, -70000000, AM_SEEKING_RelativePositioning, 0, -70000000},
        {"no positioning keeps it", 30000000, 10000000, AM_SEEKING_NoPositioning, 30000000, 10000000},
        {"no positioning returns it", -1, 10000000, AM_SEEKING_NoPositioning | AM_SEEKING_ReturnTime, kEnd, kEnd},
        {"incremental is not a move", 30000000, 10000000, AM_SEEKING_IncrementalPositioning, 30000000, 10000000},
    };
    for (const Row& r : rows) {
        CMediaTimePositions p;
        if (r.before >= 0) {
            LONGLONG at = r.before;
            p.SetStop(&at, AM_SEEKING_AbsolutePositioning, kEnd);
        }
        LONGLONG stop = r.asked;
        p.SetStop(&stop, r.flags, kEnd);
        EXPECT_EQ(r.after, p.Stop(kEnd)) << r.what;
        EXPECT_EQ(r.returned, stop) << r.what;
        EXPECT_TRUE(p.HasStop() || r.after == kEnd) << r.what;
    }
    CMediaTimePositions p;
    p.SetStop(nullptr, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, kEnd);
    EXPECT_FALSE(p.HasStop()) << "no stop given";
    LONGLONG stop = 1;
    p.SetStop(&stop, AM_SEEKING_AbsolutePositioning, kEnd);
    p.Reset();
    EXPECT_EQ(kEnd, p.Stop(kEnd)) << "a new file plays to its end";
}

TEST(MediaTimePositions, TargetFollowsThePositioningFlags) {
    const LONGLONG now = 20000000;
    struct Row {
        bool given;
        LONGLONG asked;
        DWORD flags;
        bool moves;
        LONGLONG target;
    } rows[] = {
        {true, 10000000, AM_SEEKING_AbsolutePositioning, true, 10000000},
        {true, 10000000, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, true, 10000000},
        {true, -5000000, AM_SEEKING_AbsolutePositioning, true, 0},
        {true, 5000000, AM_SEEKING_RelativePositioning, true, 25000000},
        {true, -30000000, AM_SEEKING_RelativePositioning, true, 0},
        {true, 5000000, AM_SEEKING_NoPositioning, false, 0},
        {true, 5000000, AM_SEEKING_IncrementalPositioning, false, 0},
        {false, 0, AM_SEEKING_AbsolutePositioning, false, 0},
    };
    for (const Row& r : rows) {
        LONGLONG target = 0;
        const bool moves = CMediaTimePositions::Target(r.given ? &r.asked : nullptr, r.flags, now, &target);
        EXPECT_EQ(r.moves, moves) << r.asked << " flags " << r.flags;
        if (moves) {
            EXPECT_EQ(r.target, target) << r.asked << " flags " << r.flags;
        }
    }
}

TEST(MediaTimePositions, OneSeekThroughEveryPinIsDoneOnce) {
    CMediaTimePositions p;
    EXPECT_FALSE(p.Repeats(0, 10000000)) << "the first pin seeks";
    EXPECT_TRUE(p.Repeats(1, 10000000)) << "the second brings the same seek";
    EXPECT_TRUE(p.Repeats(2, 10000000));
    EXPECT_FALSE(p.Repeats(1, 10000000)) << "a pin calling again starts a new round";
    EXPECT_TRUE(p.Repeats(0, 10000000));
    EXPECT_FALSE(p.Repeats(2, 20000000)) << "another position";
    EXPECT_FALSE(p.Repeats(-1, 20000000)) << "a call not through a pin";
    EXPECT_FALSE(p.Repeats(0, 20000000)) << "ended the round";
    p.EndRound();
    EXPECT_FALSE(p.Repeats(1, 20000000));
    EXPECT_FALSE(p.Repeats(64, 20000000)) << "past the pins counted: seeks again";
    EXPECT_FALSE(p.Repeats(64, 20000000));
}

}  // namespace
