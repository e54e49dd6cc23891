// The capture source's arithmetic: output sizes, the drop rule, audio pacing and stamps, and the
// rate text.
#include <gtest/gtest.h>

#include "capture_rules.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace scrivo;

TEST(CaptureRules, OutputSizesRoundDownAndRefuseTheUnusable) {
    struct Case {
        LONG w, h;
        bool ok;
        LONG ow, oh;
    } cases[] = {
        {643, 479, true, 640, 478},
        {720, 480, true, 720, 480},
        {1920, 1080, true, 1920, 1080},
        {4, 2, true, 4, 2},
        {7, 3, true, 4, 2},
        {3, 480, false, 0, 0},
        {640, 1, false, 0, 0},
        {0, 0, false, 0, 0},
        {-640, -480, false, 0, 0},
        {16384, 4096, true, 16384, 4096},  // 256 MiB: the largest picture
        {16384, 4098, false, 0, 0},
        {0x7FFFFFFF, 0x7FFFFFFF, false, 0, 0},
    };
    for (const Case& c : cases) {
        LONG ow = 0, oh = 0;
        EXPECT_EQ(c.ok, RoundCaptureSize(c.w, c.h, &ow, &oh)) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(c.ow, ow) << c.w << "x" << c.h;
            EXPECT_EQ(c.oh, oh) << c.w << "x" << c.h;
        }
    }
    EXPECT_EQ(1382400u, FrameBytes(720, 480));
}

TEST(CaptureRules, FramesDropOnlyAboveFiftyNineFramesPerSecond) {
    // 60 s of stream time in 100-ns units.
    const int64_t minute = 600000000;
    EXPECT_EQ(0u, MeasuredRate(0, minute));
    EXPECT_EQ(0u, MeasuredRate(10, 0));
    EXPECT_EQ(2500u, MeasuredRate(1500, minute));
    EXPECT_EQ(2997u, MeasuredRate(2997, 1000000000)) << "29.97 fps over 100 s";
    EXPECT_EQ(2996u, MeasuredRate(1798, minute)) << "hundredths are truncated";
    struct Case {
        uint32_t rate;
        int64_t period;  // every period-th frame goes, 0: none
    } cases[] = {{7500, 120}, {6001, 120}, {6000, 180}, {5951, 180}, {5950, 240}, {5901, 240}, {5900, 0}, {2500, 0}};
    for (const Case& c : cases) {
        std::vector<int64_t> dropped;
        for (int64_t n = 1; n <= 720; ++n)
            if (DropFrame(n, c.rate))
                dropped.push_back(n);
        if (c.period == 0) {
            EXPECT_TRUE(dropped.empty()) << c.rate;
            continue;
        }
        ASSERT_EQ((size_t)(720 / c.period), dropped.size()) << c.rate;
        for (size_t i = 0; i < dropped.size(); ++i)
            EXPECT_EQ((int64_t)(i + 1) * c.period, dropped[i]) << c.rate;
    }
}

TEST(CaptureRules, AudioStampsFollowTheClock) {
    struct Step {
        int64_t now;
        bool disc;
        int64_t start, stop;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        // On time: contiguous, each stop one buffer after the clock.
        {"on time",
         {{1000000, true, 1000000, 1400000}, {1400000, false, 1400000, 1800000}, {1800000, false, 1800000, 2200000}}},
        // Stamps 30 ms ahead: the next sample is 20 ms long; 15 ms ahead: it ends 40 ms after the clock.
        {"30 ms ahead", {{1000000, true, 1000000, 1400000}, {1100000, false, 1400000, 1600000}}},
        {"15 ms ahead", {{1000000, true, 1000000, 1400000}, {1250000, false, 1400000, 1650000}}},
        // Behind the clock: the sample stretches from the last stop to a buffer after the clock.
        {"late", {{1000000, true, 1000000, 1400000}, {1600000, false, 1400000, 2000000}}},
        // A discontinuity after a gap starts at the clock, never before.
        {"gap", {{1000000, true, 1000000, 1400000}, {3000000, true, 3000000, 3400000}}},
        // A discontinuity while ahead keeps the stamps rising.
        {"ahead discontinuity", {{1000000, true, 1000000, 1400000}, {1100000, true, 1400000, 1600000}}},
        // At stream time 0 the first sample still starts at the clock.
        {"time zero", {{0, true, 0, 400000}, {400000, false, 400000, 800000}}},
    };
    for (const Case& c : cases) {
        int64_t last = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            int64_t start = -1, stop = -1;
            StampAudio(s.now, s.disc, &last, &start, &stop);
            EXPECT_EQ(s.start, start) << c.what << " step " << i;
            EXPECT_EQ(s.stop, stop) << c.what << " step " << i;
            EXPECT_EQ(stop, last) << c.what << " step " << i;
        }
    }
    EXPECT_EQ(20000, PaceJitter(0));
    EXPECT_EQ(-20000, PaceJitter(1));
    EXPECT_EQ(20000, PaceJitter(2));
}

TEST(CaptureRules, ADeviceIsNamedByAPrefixOfTheChosenName) {
    const std::string long_name = "Line In (Sim Audio)" + std::string(200, 'x');
    struct Case {
        const char* product;
        const char* wanted;
        bool match;
    } cases[] = {
        {"Line In (Sim Audio)", "Line In (Sim Audio)", true},
        {"Line In (Sim Audio)", "Line In (Sim Audio) #2", true},  // the chosen name goes on
        {"Line In", "Line In (Sim Audio)", true},
        {"Line In (Sim Audio)", "Line In", false},  // a longer product name is not the one
        {"Microphone", "Line In (Sim Audio)", false},
        {"line in", "Line In", false},
        {"Line In (Sim Audio)", long_name.c_str(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, DeviceNameMatches(c.product, c.wanted)) << c.product << " / " << c.wanted;
    // Only the first 128 characters count.
    const std::string a = std::string(128, 'a') + "b", b = std::string(128, 'a') + "c";
    EXPECT_TRUE(DeviceNameMatches(a.c_str(), b.c_str()));
}

TEST(CaptureRules, RateTextHasTwoDecimals) {
    struct Case {
        uint32_t rate;
        const char* text;
    } cases[] = {{2500, " 25.00 fr/sec"},
                 {2505, " 25.05 fr/sec"},
                 {2997, " 29.97 fr/sec"},
                 {0, " 0.00 fr/sec"},
                 {12000, " 120.00 fr/sec"}};
    for (const Case& c : cases) {
        char buf[32];
        FormatRate(c.rate, buf, sizeof buf);
        EXPECT_EQ(std::string(c.text), buf) << c.rate;
    }
}

}  // namespace
