// The dormant digital-TV tuner filter's rules over a fake module: pin intersections of 64 and 88
// bytes, the frequency-multiplier rule, idle signal strengths, changes edited and committed, and
// the transport pin's packet size from "DriverData".
#include <gtest/gtest.h>

#include <vector>

#include "bdatuner.h"
#include "card_rig.h"
#include "driverdata.h"

namespace {

class BdaTuner : public DriverTest {};

struct FakeModule : IBdaTunerModule {
    void SetFrequency(ULONG f) override { frequencies.push_back(f); }
    void SetMultiplier(ULONG m) override { multipliers.push_back(m); }
    void SetBandwidth(ULONG b) override { bandwidths.push_back(b); }
    ULONG Strength() override { return 77; }
    BOOLEAN SignalPresent() override { return TRUE; }
    ULONG Quality() override { return 90; }
    std::vector<ULONG> frequencies, multipliers, bandwidths;
};

TEST_F(BdaTuner, Intersections) {
    UCHAR range[128] = {1, 2, 3};
    UCHAR out[128] = {};
    struct {
        ULONG expected, rangeSize, outSize;
        NTSTATUS status;
        ULONG returned;
    } cases[] = {
        {64, 64, 64, STATUS_SUCCESS, 64},         {64, 64, 0, STATUS_BUFFER_OVERFLOW, 64},
        {64, 64, 63, STATUS_BUFFER_OVERFLOW, 64}, {64, 88, 128, STATUS_NO_MATCH, 0},
        {64, 40, 128, STATUS_NO_MATCH, 0},        {88, 88, 88, STATUS_SUCCESS, 88},
        {88, 64, 128, STATUS_NO_MATCH, 0},        {88, 88, 87, STATUS_BUFFER_OVERFLOW, 88},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.expected << " " << k.rangeSize << " " << k.outSize);
        ULONG returned = 99;
        EXPECT_EQ(k.status, CBdaTunerFilter::Intersect(k.expected, range, k.rangeSize, out, k.outSize, &returned));
        EXPECT_EQ(k.returned, returned);
    }
    EXPECT_EQ(3, out[2]);
    // The transport filter's input pin.
    ULONG returned = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, TransportInIntersect(range, out, 0, &returned));
    EXPECT_EQ(88u, returned);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, TransportInIntersect(range, out, 87, &returned));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(STATUS_SUCCESS, TransportInIntersect(range, out, 128, &returned));
    EXPECT_EQ(88u, returned);
}

TEST_F(BdaTuner, MultiplierStrengthAndChanges) {
    FakeModule m;
    CBdaTunerFilter f(kTunerDvbT, &m);
    EXPECT_EQ(1000u, f.Committed.Multiplier);
    for (ULONG v : {0u, 0xFFFFFFFFu, 2u, 9u, 10u, 1u, 1000u})
        f.SetMultiplier(v);
    EXPECT_EQ((std::vector<ULONG>{10, 1, 1000}), m.multipliers) << "0, -1 and 2-9 stay in the record";
    EXPECT_EQ(1000u, f.Edited.Multiplier);
    EXPECT_TRUE(f.ChangePending);
    f.SetFrequency(0);
    f.SetFrequency(0xFFFFFFFF);
    f.SetFrequency(474000);
    EXPECT_EQ((std::vector<ULONG>{474000}), m.frequencies);
    f.SetBandwidth(8);
    EXPECT_EQ((std::vector<ULONG>{8}), m.bandwidths);
    EXPECT_EQ(0xFFFFFFFFu, f.Committed.Frequency) << "not before the commit";
    f.CommitChanges();
    EXPECT_EQ(474000u, f.Committed.Frequency);
    EXPECT_EQ(8u, f.Committed.Bandwidth);
    EXPECT_FALSE(f.ChangePending);
    f.SetFrequency(482000);
    f.StartChanges();
    EXPECT_EQ(474000u, f.Edited.Frequency) << "a new change starts from the committed values";

    EXPECT_EQ(41000u, f.SignalStrength()) << "DVB-T while the pin is idle";
    CBdaTunerFilter atsc(kTunerAtsc, &m);
    EXPECT_EQ(11000u, atsc.SignalStrength());
    f.PinActive = TRUE;
    EXPECT_EQ(77u, f.SignalStrength());
}

TEST_F(BdaTuner, TransportPacketSize) {
    wpk::DeviceNode node;
    DEVICE_OBJECT pdo = {};
    ASSERT_TRUE(wpk::InstallDevice(&pdo, node));
    EXPECT_EQ(188u, TransportPacketSize(&pdo));
    DriverDataKey key(&pdo);
    ASSERT_EQ(STATUS_SUCCESS, key.writeDword("dwTP_PACKET_SIZE", 204));
    EXPECT_EQ(204u, TransportPacketSize(&pdo));
    wpk::RemoveDevice(&pdo);
}

}  // namespace
