// The dormant analog tuner object over a fake front end: every country row and its standards,
// and the frequency set's notices for analog, digital and ATSC front ends, with the digital
// channel-change thread; waited on in platform time.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "card_rig.h"
#include "tuner.h"

namespace {

class Tuner : public DriverTest {};

struct FakeNim : INimModule {
    explicit FakeNim(std::vector<std::string>* events) : events(events) {}
    BOOLEAN SetInput(ULONG) override { return TRUE; }
    void TuneAnalog(PULONG f, ULONG, ULONG) override { Note("tune analog " + std::to_string(*f)); }
    void TuneDigital(ULONG f, ULONG) override { Note("tune digital " + std::to_string(f)); }
    LONG PllStatus() override { return 0; }
    ULONG SupportedModes() override { return kTunerModeTv | kTunerModeAtsc; }
    ULONG SupportedStandards(ULONG) override { return standards; }
    ULONG MinFrequency() override { return 44000000; }
    ULONG MaxFrequency() override { return 958000000; }
    ULONG Inputs() override { return 1; }
    ULONG TunerId() override { return 7; }
    void DemodMode(ULONG) override {}
    ULONG DemodSnr() override { return 0; }
    void DemodReset() override {}
    void QamInversion(ULONG) override {}
    void Note(const std::string& e);
    std::vector<std::string>* events;
    ULONG standards = 0xFFFFFFFF;
};

struct FakeHost : ITunerHost {
    ULONG VideoStandard() override { return 0x10; }
    void PreChannelChange() override { Note("pre"); }
    void PostChannelChange() override {
        Note("post");
        posted_at = KeQueryInterruptTime();
    }
    void SetAudioStandard(ULONG s) override { audio = s; }
    void StoreCountryCode(ULONG c) override { stored = c; }
    void Note(const std::string& e) {
        std::lock_guard<std::mutex> lk(m);
        events.push_back(e);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lk(m);
        return events;
    }
    std::mutex m;
    std::vector<std::string> events;
    ULONG audio = 0, stored = 0;
    ULONGLONG posted_at = 0;
};

FakeHost* g_host = nullptr;
void FakeNim::Note(const std::string& e) { g_host->Note(e); }

TEST_F(Tuner, EveryCountryRow) {
    size_t rows = 0;
    for (const TunerCountry& c : kTunerCountries) {
        SCOPED_TRACE(c.Code);
        ASSERT_NE(0u, c.Code) << "a row left empty";
        ++rows;
        FakeHost host;
        g_host = &host;
        FakeNim nim(nullptr);
        CTuner tuner(&nim, &host, FALSE);
        tuner.setCountry(c.Code);
        ULONG expectAudio = 0;
        for (const TunerAudioStandard& a : kTunerAudioStandards)
            if (a.VideoStandard == c.VideoStandard)
                expectAudio = a.AudioStandard;
        if (c.Code == 82)
            expectAudio = 7;
        EXPECT_NE(0u, expectAudio);
        EXPECT_EQ(expectAudio, host.audio);
        EXPECT_EQ(c.Code, host.stored);
        EXPECT_EQ(c.Code, tuner.Country);
        ULONG video = 0, audio = 0;
        ASSERT_TRUE(StandardsForCountry(c.Code, &video, &audio));
        EXPECT_EQ(c.VideoStandard, video) << "a code that stands twice has one standard";
    }
    EXPECT_EQ(103u, rows);
    // Not in the table, or not supported by the front end: nothing changes.
    FakeHost host;
    g_host = &host;
    FakeNim nim(nullptr);
    CTuner tuner(&nim, &host, FALSE);
    tuner.setCountry(999);
    EXPECT_EQ((ULONG)-1, tuner.Country);
    nim.standards = 0x1;  // NTSC_M only
    tuner.setCountry(49);
    EXPECT_EQ((ULONG)-1, tuner.Country);
    EXPECT_EQ(0u, host.stored);
    tuner.setCountry(1);
    EXPECT_EQ(1u, tuner.Country);
}

TEST_F(Tuner, FrequencyNotices) {
    // Analog: the notices around the tune.
    {
        FakeHost host;
        g_host = &host;
        FakeNim nim(nullptr);
        CTuner tuner(&nim, &host, FALSE);
        EXPECT_EQ(STATUS_SUCCESS, tuner.setFrequency(55250000, 1, 3));
        EXPECT_EQ((std::vector<std::string>{"pre", "tune analog 55250000", "post"}), host.Events());
        EXPECT_EQ(1u, tuner.Country);
        EXPECT_EQ(3u, tuner.TuningFlags);
        EXPECT_EQ(STATUS_SUCCESS, tuner.setFrequency((ULONG)-1, (ULONG)-1, 0)) << "-1: nothing to tune";
        EXPECT_EQ(3u, host.Events().size());
    }
    // Digital: one pre notice, and the post notice once, 200 ms after the last tune.
    {
        FakeHost host;
        g_host = &host;
        FakeNim nim(nullptr);
        CTuner tuner(&nim, &host, TRUE);
        ULONGLONG start = KeQueryInterruptTime();
        EXPECT_EQ(STATUS_SUCCESS, tuner.setFrequency(474000000, (ULONG)-1, 0));
        EXPECT_EQ(STATUS_SUCCESS, tuner.setFrequency(482000000, (ULONG)-1, 0));
        ULONGLONG end = KeQueryInterruptTime() + 300000ull * 10000;
        auto last = [&] { return host.Events().empty() ? std::string() : host.Events().back(); };
        while (last() != "post" && KeQueryInterruptTime() < end)
            DelayMs(10);
        DelayMs(500);
        auto e = host.Events();
        // Back to back, the second tune finds the thread waiting; on a host that ran the two
        // calls further apart than the settle time, each gets its own pair of notices.
        std::vector<std::string> together = {"pre", "tune digital 474000000", "tune digital 482000000", "post"};
        std::vector<std::string> apart = {"pre", "tune digital 474000000", "post",
                                          "pre", "tune digital 482000000", "post"};
        EXPECT_TRUE(e == together || e == apart) << e.size();
        EXPECT_GE(host.posted_at - start, (ULONGLONG)CTuner::kChannelSettleMs * 10000);
    }
    // ATSC mode: no notices.
    {
        FakeHost host;
        g_host = &host;
        FakeNim nim(nullptr);
        CTuner tuner(&nim, &host, TRUE);
        tuner.Mode = kTunerModeAtsc;
        EXPECT_EQ(STATUS_SUCCESS, tuner.setFrequency(575000000, (ULONG)-1, 0));
        EXPECT_EQ((std::vector<std::string>{"tune digital 575000000"}), host.Events());
    }
    // No front end for the mode.
    FakeHost host;
    g_host = &host;
    CTuner none(nullptr, &host, FALSE);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, none.setFrequency(55250000, (ULONG)-1, 0));
}

// A tuner destroyed while its channel-change thread still waits: the thread is joined first, so
// its notice comes before the tuner is gone and no thread is left.
TEST_F(Tuner, TheChannelThreadDoesNotOutliveItsTuner) {
    FakeHost host;
    g_host = &host;
    FakeNim nim(nullptr);
    size_t threads = wpk::LiveSystemThreads();
    {
        CTuner tuner(&nim, &host, TRUE);
        tuner.setFrequency(474000000, (ULONG)-1, 0);
    }
    EXPECT_EQ(threads, wpk::LiveSystemThreads());
    auto e = host.Events();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ("post", e.back());
}

}  // namespace
