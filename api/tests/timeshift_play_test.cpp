// Timeshift on the TS playback graph of the real modules, into a window: what the window shows
// while the timeshift holds, while the stream source goes on writing, and after the resume.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <uuids.h>

#include <functional>
#include <string>
#include <vector>

#include "GraphManager.h"
#include "OrlaFilters.h"
#include "TvModule.h"
#include "notify_window.h"
#include "play_testing.h"

namespace {

using namespace playtest;

// The picture the renderer holds, as bytes; empty when it holds none.
std::vector<BYTE> Screenshot(CPlayModule* m) {
    BYTE* dib = nullptr;
    std::vector<BYTE> bytes;
    if (m->GetCurrentImage(&dib) && dib) {
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
        size_t size = h->biSize + size_t((h->biWidth * (h->biBitCount / 8) + 3) & ~3) *
                                      size_t(h->biHeight < 0 ? -h->biHeight : h->biHeight);
        bytes.assign(dib, dib + size);
    }
    CoTaskMemFree(dib);
    return bytes;
}

// Waits, polling on the platform clock, until `done` holds or a minute passes.
bool WaitUntil(const std::function<bool()>& done) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD start = GetTickCount();
    bool ok = true;
    while (!done()) {
        if (GetTickCount() - start > 60000) {
            ok = false;
            break;
        }
        WaitForSingleObject(never, 20);
    }
    CloseHandle(never);
    return ok;
}

class TimeshiftPlayTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module :
             {"quartz.dll", "LavVideo.ax", "LavAudio.ax", "TsSource.ax", "Tolvar.dll", "Pellin.dll", "Calyx.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
};

// A moving picture: two screenshots 2 s apart while the timeshift holds are the same, though the
// stream source's store grows meanwhile; after the resume the picture moves on; a stop of the
// timeshift on the running graph runs it again.
TEST_F(TimeshiftPlayTest, AHeldTimeshiftShowsOnePictureWhileTheSourceWritesOn) {
    Make("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
         "-t 10 -pix_fmt yuv420p -c:v mpeg2video -c:a ac3 moving.ts");
    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(2, 0);
    m->ChooseDecoder(5, 1);
    // ffmpeg's program 1: PCR on the video PID 0x100, audio 0x101.
    CapCaptureConfig& c = m->Config();
    c.graphMode = CapGraphPlayback;
    c.fileKind = 2;
    snprintf(c.filePath, sizeof(c.filePath), "C:\\moving.ts");
    c.streamFlags = 2;
    c.stream[0] = 2;
    c.stream[1] = 0x100;
    c.stream[2] = 129;
    c.stream[3] = 0x101;
    c.stream[4] = 0x100;
    m->BuildGraph(0);
    IBaseFilter* demux = nullptr;
    ASSERT_EQ(S_OK, Graph()->FindFilterByName((LPCWSTR)u"Deft Demuxer", &demux));
    ITsDemuxControl* control = nullptr;
    ASSERT_EQ(S_OK, demux->QueryInterface(IID_ITsDemuxControl, (void**)&control));
    control->SetPcrPid(0x100);
    control->SetVideoPid(0x100, 2);
    control->SetAudioPid(0x101, 129);
    control->Release();
    demux->Release();
    // Started before the run, the file reaches the store at its own pace from its first packet.
    ASSERT_EQ(1, m->StartTimeshift("C:\\PlayShift", 5, "dat"));
    ASSERT_EQ(1, m->RunGraph());
    auto duration = [&]() {
        int pos = 0, dur = 0;
        m->GetTimeshiftPosition(&pos, &dur);
        return dur;
    };
    ASSERT_TRUE(WaitUntil([&]() { return duration() >= 2000 && !Screenshot(m).empty(); }));

    ASSERT_EQ(1, m->PauseTimeshift());
    int dur = duration();
    ASSERT_TRUE(WaitUntil([&]() { return duration() >= dur + 1000; }));
    const std::vector<BYTE> first = Screenshot(m);
    dur = duration();
    ASSERT_TRUE(WaitUntil([&]() { return duration() >= dur + 2000; })) << "the source writes on";
    const std::vector<BYTE> second = Screenshot(m);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "two screenshots 2 s apart while held";

    ASSERT_EQ(1, m->ResumeTimeshift());
    EXPECT_TRUE(WaitUntil([&]() {
        std::vector<BYTE> now = Screenshot(m);
        return !now.empty() && now != second;
    })) << "the picture moves on after the resume";

    ASSERT_EQ(1, m->StopTimeshift());
    int state = -1;
    ASSERT_EQ(1, m->GetGraphState(&state));
    EXPECT_EQ(int(CapGraphRunning), state);
    m->StopGraph();
    m->DestroyGraph();
    c.streamFlags = 0;
}

}  // namespace
