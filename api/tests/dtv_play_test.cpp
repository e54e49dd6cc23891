// Graph mode 2 on the real modules behind the tuner and receiver fixtures: the stream source, the
// demultiplexer, the PSI filter and the decoders play the transport stream of the channel the
// tuner locked (made by ffmpeg at test time). A scan finds the channels from their tables, a
// queued tune plays one into the window, and a channel of another video type rebuilds the
// decoders before its picture comes.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <uuids.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "GraphManager.h"
#include "Tuner.h"
#include "TvModule.h"
#include "notify_window.h"
#include "broadcast_fixture.h"
#include "captioned_stream.h"
#include "play_testing.h"
#include "ts_test_support.h"
#include "tv_fixture.h"

namespace {

using namespace playtest;

ULONG Hz(int channel, int air) {
    ULONG hz = 0;
    CTunerDevice::LookupChannelFrequency(channel, 0, air, &hz);
    return hz;
}

struct Found {
    DWORD kind;
    std::string text;
    std::vector<CapChannelInfo> records;
};
static std::vector<Found> g_scan;
static UINT g_scanMessage = 0;

LRESULT CALLBACK ScanProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != g_scanMessage)
        return DefWindowProcA(h, m, w, l);
    Found f = {DWORD(w), "", {}};
    HGLOBAL block = HGLOBAL(l);
    if (block && w == CapScanFound) {
        auto* r = static_cast<CapScanResult*>(GlobalLock(block));
        for (DWORD i = 0; i < r->count; ++i) {
            f.records.push_back(*static_cast<CapChannelInfo*>(GlobalLock(r->channel[i])));
            GlobalUnlock(r->channel[i]);
            GlobalFree(r->channel[i]);
        }
        GlobalUnlock(block);
    } else if (block) {
        f.text = static_cast<const char*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    if (block)
        GlobalFree(block);
    g_scan.push_back(f);
    return 0;
}

std::vector<BYTE> FirstFrame(const std::string& name) {
    Make("ffmpeg -v error -y -i " + name + " -frames:v 1 -vf format=bgra -f rawvideo " + name + ".bgra");
    return wp::test::ReadHostFile(wp::test::DrivePath(name + ".bgra"));
}

class DtvPlayTest : public BroadcastFixture {
protected:
    double Difference(const std::vector<BYTE>& expected) { return ShownDifference(m, expected, 160, 120); }
};

TEST_F(DtvPlayTest, AScanFindsTheChannelsAndTunesPlayThemIntoTheWindow) {
    // Cable 14 on QAM64: MPEG-2 bars, program 3; cable 15 on VSB: an H.264 test card, program 5.
    const char* kAv = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:a ac3 ";
    Make(std::string("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 ") + kAv +
         "-c:v mpeg2video -mpegts_service_id 3 ch14.ts");
    Make(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 ") + kAv +
         "-c:v libx264 -preset ultrafast -bf 0 -mpegts_service_id 5 ch15.ts");
    tvfix::Air& air = tvfix::TheAir();
    air.Reset();
    air.channels = {{Hz(14, 0), 1, wp::test::ReadHostFile(wp::test::DrivePath("ch14.ts"))},
                    {Hz(15, 0), 0, wp::test::ReadHostFile(wp::test::DrivePath("ch15.ts"))}};
    ASSERT_GT(air.channels[0].ts.size(), 10000u);

    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(2, 0);
    m->ChooseDecoder(5, 1);
    m->Config().graphMode = CapGraphDigitalTv;
    ASSERT_EQ(1, m->BuildGraph(0));
    EXPECT_EQ(u"BDA Stream Capture", UpstreamName(Graph(), u"TS Stream Manager"));
    EXPECT_EQ(u"TS Stream Manager", UpstreamName(Graph(), u"Deft Demuxer"));
    EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"PSI Filter"));
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_EQ(1u, Names(Graph()).count(u"TV Tuner"));
    const std::vector<std::string> calls = {"mode 16", "country 0"};
    EXPECT_EQ(calls, std::vector<std::string>(air.calls.begin(), air.calls.begin() + 2));

    // The scan: both channels lock and their tables name their programs.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ScanProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "DtvPlayScan";
    RegisterClassA(&wc);
    HWND scan = CreateWindowExA(0, "DtvPlayScan", "", 0, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    g_scanMessage = RegisterWindowMessageA("QV_ChScanMsg");
    g_scan.clear();
    ASSERT_EQ(1, m->StartChannelScan(scan, g_scanMessage, 0, 14, 15));
    ASSERT_TRUE(NotifyWindow::PumpUntil(
        [] {
            for (const Found& f : g_scan)
                if (f.kind == CapScanEnded)
                    return true;
            return false;
        },
        120000));
    std::vector<std::string> texts;
    std::vector<CapChannelInfo> found;
    for (const Found& f : g_scan) {
        texts.push_back(std::to_string(f.kind) + f.text);
        found.insert(found.end(), f.records.begin(), f.records.end());
    }
    const std::vector<std::string> want = {"1[ START ] DTV (cable)",
                                           "1rfCh( 14 ) locking : ",
                                           "3 OK ( QAM64 i )",
                                           "1   wait PSIP :",
                                           "3 OK ",
                                           "4",
                                           "1rfCh( 15 ) locking : ",
                                           "3 OK ( VSB )",
                                           "1   wait PSIP :",
                                           "3 OK ",
                                           "4",
                                           "1[ END ]=======================",
                                           "0"};
    EXPECT_EQ(want, texts);
    ASSERT_EQ(2u, found.size());
    struct Want {
        DWORD rf, modulation, program, h264, videoType;
    } records[2] = {{14, 2, 3, 0, 2}, {15, 1, 5, 1, 27}};
    for (int i = 0; i < 2; ++i) {
        const CapChannelInfo& r = found[size_t(i)];
        EXPECT_EQ(records[i].rf, r.rfChannel) << i;
        EXPECT_EQ(records[i].modulation, r.modulation) << i;
        EXPECT_EQ(records[i].program, r.programNumber) << i;
        // No virtual channel table: the RF channel and the position in the list.
        EXPECT_EQ(records[i].rf, r.major) << i;
        EXPECT_EQ(1u, r.minor) << i;
        EXPECT_EQ(records[i].h264, r.h264) << i;
        ASSERT_EQ(1u, r.videoCount) << i;
        EXPECT_EQ(records[i].videoType, r.video.streamType) << i;
        EXPECT_EQ(0x100u, r.video.pid) << i;
        ASSERT_EQ(1u, r.audioCount) << i;
        EXPECT_EQ(129u, r.audio[0].streamType) << i;
        EXPECT_EQ(0x101u, r.audio[0].pid) << i;
        EXPECT_EQ(0u, r.scrambled) << i;
    }
    DestroyWindow(scan);

    // A queued tune of the scan's first channel plays its picture.
    ASSERT_EQ(1, m->StartWorker());
    auto tune = [&](LONG serial, const CapChannelInfo& r) {
        const CapTuneRequest request = {serial,
                                        0,
                                        r.modulation,
                                        r.rfChannel,
                                        r.programNumber,
                                        r.pcrPid,
                                        r.video.streamType,
                                        r.video.pid,
                                        r.audio[0].streamType,
                                        r.audio[0].pid};
        ASSERT_NE(0, m->QueueTuneAsync(&request));
        ASSERT_TRUE(NotifyWindow::PumpUntil(
            [&] {
                for (const NotifyWindow::Note& n : NotifyWindow::notes)
                    if (n.code == CapNotifyChannelChanged && n.value == serial)
                        return true;
                return false;
            },
            60000))
            << serial;
    };
    tune(41, found[0]);
    const std::vector<BYTE> bars = FirstFrame("ch14.ts"), card = FirstFrame("ch15.ts");
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Difference(bars) < 6.0; }, 60000)) << Difference(bars);

    // The H.264 channel: the decoders are rebuilt for its types, then its picture comes.
    tune(42, found[1]);
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Difference(card) < 6.0; }, 60000)) << Difference(card);
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    m->StopWorker();

    // Tuned at once, back to the MPEG-2 channel: the stream part is built again for its types.
    EXPECT_EQ(1, m->TuneChannel(0, 2, 14, 3, 0x100, &found[0].video, &found[0].audio[0], 0));
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Difference(bars) < 6.0; }, 60000)) << Difference(bars);
    EXPECT_EQ(u"TS Stream Manager", UpstreamName(Graph(), u"Deft Demuxer"));
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

// A stream-type change while a transport-stream file plays builds the file's branch again: the
// source loads the file anew and the picture comes back through the new decoders.
TEST_F(DtvPlayTest, AStreamTypeChangeRebuildsTheFileBranch) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
         "-pix_fmt yuv420p -c:a ac3 -c:v mpeg2video file.ts");
    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(5, 1);
    CapCaptureConfig& c = m->Config();
    c.graphMode = CapGraphPlayback;
    c.fileKind = 2;
    strcpy(c.filePath, "C:\\file.ts");
    // The program's streams given in the settings: one pass.
    c.streamFlags = 2;
    c.stream[0] = 2, c.stream[1] = 0x100, c.stream[2] = 129, c.stream[3] = 0x101, c.stream[4] = 0x100;
    ASSERT_EQ(1, m->BuildGraph(0));
    auto decoder = [&] {
        IBaseFilter* f = nullptr;
        Graph()->FindFilterByName((LPCWSTR)u"LAV Video Decoder", &f);
        return f;
    };
    IBaseFilter* before = decoder();
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(1, m->StartWorker());
    ASSERT_EQ(1, m->WaitForCommand(m->SetStreamTypesAsync(2, 129)));
    m->StopWorker();
    // Another decoder instance: the branch was taken down and built again.
    IBaseFilter* after = decoder();
    EXPECT_NE(before, after);
    before->Release();
    if (after)
        after->Release();
    EXPECT_EQ(u"TS Stream Manager", UpstreamName(Graph(), u"Deft Demuxer"));
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9"));
    ASSERT_EQ(1, m->SetDemuxChannel(1, 0x100, 0x100, 2, 0x101, 129));
    const std::vector<BYTE> bars = FirstFrame("file.ts");
    ASSERT_EQ(1, m->RunGraph());
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Difference(bars) < 6.0; }, 60000)) << Difference(bars);
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

// Captions of a tuned channel: the channel's MPEG-2 pictures carry a CEA-608 caption; in caption
// mode 2 the digital-TV graph has the caption filter between the video pass-through and the
// decoder, and the text is drawn into the picture; mode 0 takes the caption branch out of the
// running graph and the plain picture comes back through the closed video path.
TEST_F(DtvPlayTest, CaptionsOfATunedChannelAreDrawnIntoThePictureAndOffReconnectsTheVideo) {
    ASSERT_EQ(S_OK, wp::test::RegisterModule("DeftCaption.ax"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Ostrel.dll"));
    Make("ffmpeg -v error -y -f lavfi -i color=c=0x203060:size=640x360:rate=25 -t 20 -c:v mpeg2video -g 12 -bf 0 "
         "-f mpeg2video plain.m2v");
    {
        const std::vector<BYTE> es = WithCaptions(wp::test::ReadHostFile(wp::test::DrivePath("plain.m2v")));
        std::ofstream out(wp::test::DrivePath("cc.m2v"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(es.data()), std::streamsize(es.size()));
    }
    Make("ffmpeg -v error -y -fflags +genpts -f mpegvideo -r 25 -i cc.m2v -f lavfi -i sine=sample_rate=48000 -t 20 "
         "-c:v copy -c:a ac3 -mpegts_service_id 3 ccch.ts");
    const std::vector<BYTE> plain = FirstFrame("ccch.ts");
    tvfix::Air& air = tvfix::TheAir();
    air.Reset();
    air.channels = {{Hz(14, 0), 1, wp::test::ReadHostFile(wp::test::DrivePath("ccch.ts"))}};
    ASSERT_GT(air.channels[0].ts.size(), 10000u);

    m->ChooseRenderers(window, 0, kCapNoFilterSelected);
    m->ChooseDecoder(1, 1);
    m->Config().graphMode = CapGraphDigitalTv;
    EXPECT_EQ(0, m->SetCaption(2, 0, 0, 0));  // no graph yet: only remembered
    ASSERT_EQ(1, m->BuildGraph(0));
    const CapStreamEntry video = {0x100, 2, 0, {0}}, audio = {0x101, 129, 0, {0}};
    ASSERT_EQ(1, m->TuneChannel(0, 2, 14, 3, 0x100, &video, &audio, 0));
    int state = CapGraphStopped;
    if (!m->GetGraphState(&state) || state != CapGraphRunning)
        ASSERT_EQ(1, m->RunGraph());
    auto running = [&] {
        int now = CapGraphStopped;
        return m->GetGraphState(&now) && now == CapGraphRunning;
    };
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"Orla Deft Caption"));
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"Orla Deft OSD"));
    auto shows = [&](const std::function<bool(const BYTE*)>& done) {
        return NotifyWindow::PumpUntil(
            [&] {
                BYTE* dib = nullptr;
                const bool ok = m->GetCurrentImage(&dib) && dib && done(dib);
                CoTaskMemFree(dib);
                return ok;
            },
            60000);
    };
    EXPECT_TRUE(shows([](const BYTE* dib) { return WhitePixels(dib) > 20; })) << "no caption text drawn";

    ASSERT_EQ(1, m->SetCaption(0, 0, 0, 0));
    EXPECT_TRUE(running());
    EXPECT_FALSE(Names(Graph()).count(u"Orla Deft Caption"));
    EXPECT_FALSE(Names(Graph()).count(u"Orla Deft OSD"));
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_TRUE(shows([&](const BYTE* dib) {
        return WhitePixels(dib) == 0 && MeanDifference(dib, plain, 640, 360) < 6.0;
    })) << "the plain picture does not come back";
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

// The broadcast's programme guide reaches the caller: a channel whose stream carries a NIT and a
// DVB event information section (EN 300 468 5.2.4) of its service, tuned and its guide asked for,
// hands out the section's events through the PSI filter into the caller's own event block.
TEST_F(DtvPlayTest, TheBroadcastsGuideReachesTheCallersEventBlock) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
         "-pix_fmt yuv420p -c:a ac3 -c:v mpeg2video -mpegts_service_id 3 guide.ts");
    std::vector<BYTE> ts = wp::test::ReadHostFile(wp::test::DrivePath("guide.ts"));
    ASSERT_GT(ts.size(), 10000u);
    // NIT (network 1, no descriptors, no transport streams): the PSI filter then maps the DVB PIDs.
    const tstest::Bytes nit = tstest::MakeSection(0x40, 1, {0xF0, 0x00, 0xF0, 0x00});
    // Schedule table 0x50 of service 3: two events of an hour each, 2026-07-15 (MJD 0xEF34) 12:30
    // and 13:30 UTC, each with a short event descriptor naming it.
    tstest::Bytes eit = {0x00, 0x01, 0x00, 0x01, 0x00, 0x50};
    const struct {
        WORD id;
        BYTE hour;
        const char* name;
    } events[] = {{0x1234, 0x12, "News"}, {0x1235, 0x13, "Film"}};
    for (const auto& e : events) {
        const BYTE name = BYTE(strlen(e.name));
        const BYTE head[] = {
            BYTE(e.id >> 8),           BYTE(e.id), 0xEF, 0x34, e.hour, 0x30, 0x00, 0x01, 0x00, 0x00, 0x80,
            BYTE(2 + 3 + 1 + name + 1)};
        eit.insert(eit.end(), head, head + sizeof(head));
        const BYTE descriptor[] = {0x4D, BYTE(3 + 1 + name + 1), 'e', 'n', 'g', name};
        eit.insert(eit.end(), descriptor, descriptor + sizeof(descriptor));
        eit.insert(eit.end(), e.name, e.name + name);
        eit.push_back(0);
    }
    eit = tstest::MakeSection(0x50, 3, eit, 4);
    for (const tstest::Bytes& packets :
         {tstest::Join(tstest::Packetise(0x10, {nit})), tstest::Join(tstest::Packetise(0x12, {eit}))})
        ts.insert(ts.end(), packets.begin(), packets.end());
    tvfix::Air& air = tvfix::TheAir();
    air.Reset();
    air.channels = {{Hz(14, 0), 1, ts}};

    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(5, 1);
    m->Config().graphMode = CapGraphDigitalTv;
    ASSERT_EQ(1, m->BuildGraph(0));
    const CapStreamEntry video = {0x100, 2, 0, {}}, audio = {0x101, 129, 0, {}};
    ASSERT_EQ(1, m->TuneChannel(0, 2, 14, 3, 0x100, &video, &audio, 0));
    // The guide of service 3 is collected from now on; its first full cycle comes out as a block.
    ASSERT_EQ(1, m->PsiCall9(3, 3));
    PsiEvent block = {};
    EXPECT_TRUE(NotifyWindow::PumpUntil(
        [&] {
            block = PsiEvent{};
            return m->PsiCall10(int(reinterpret_cast<INT_PTR>(&block))) == 1;
        },
        60000))
        << "no guide block";
    ASSERT_EQ(2u, block.count);
    EXPECT_EQ(4u, block.version);
    for (DWORD i = 0; i < block.count; ++i) {
        const auto* rec = static_cast<const EpgEventRec*>(GlobalLock(block.event[i]));
        ASSERT_NE(nullptr, rec);
        EXPECT_EQ(2u, rec->kind) << i;
        EXPECT_EQ(events[i].id, rec->eventId) << i;
        EXPECT_EQ(3600u, rec->duration_s) << i;
        GlobalUnlock(block.event[i]);
    }
    // Handed back, the block's records are freed.
    const HGLOBAL first = block.event[0];
    ASSERT_EQ(1, m->PsiCall11(int(reinterpret_cast<INT_PTR>(&block))));
    EXPECT_EQ(0u, block.count);
    EXPECT_EQ(GlobalFlags(first), UINT(GMEM_INVALID_HANDLE));
    m->StopGraph();
    m->DestroyGraph();
}

}  // namespace
