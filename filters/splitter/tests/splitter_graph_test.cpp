// The splitter in a real graph: files made at test time by ffmpeg and mkvmerge, "Orla Deft
// Splitter" loading them, one recording renderer per output pin. The oracle is ffprobe's packet
// list: bytes, start times and key flags of every sample, none missing or extra.
#include <gtest/gtest.h>
#include <streams.h>

#include <climits>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <mkv_reader_testing.h>
#include <null_renderer.h>
#include <page_site.h>
#include <recording_renderer.h>
#include <sim/shell.h>

#include "mkv_guids.h"

using namespace mkvtest;
using wp::test::RecordingRenderer;
using wp::test::RenderedSample;

namespace {

std::string Host(const std::string& name) {
    const char* m = getenv("WP_MACHINE");
    return std::string(m ? m : "/tmp") + "/drive_c/" + name;
}

// Runs the commands in the machine's drive folder.
void Make(const std::string& commands) {
    RunCommand("mkdir -p \"" + Host("") + "\"");
    FILE* f = fopen(Host("subs.srt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("1\n00:00:00,500 --> 00:00:01,200\nfirst line\n\n2\n00:00:03,500 --> 00:00:04,000\nsecond\n\n"
          "3\n00:00:06,500 --> 00:00:07,100\nthird one\n\n",
          f);
    fclose(f);
    int status = 0;
    std::string out = RunCommand("cd \"" + Host("") + "\" && (" + commands + ")", &status);
    ASSERT_EQ(status, 0) << out;
}

const std::string kSources =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";

struct Graph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* splitter = nullptr;
    std::vector<RecordingRenderer*> renderers;
    std::vector<IPin*> outs;
    std::vector<int> kinds;  // per pin: its kind when connected, else 0

    HRESULT Load(const char16_t* name) {
        IFileSourceFilter* fs = nullptr;
        splitter->QueryInterface(IID_IFileSourceFilter, (void**)&fs);
        HRESULT hr = fs->Load((LPCOLESTR)name, nullptr);
        fs->Release();
        return hr;
    }
    void Build(const char16_t* name) {
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Plexon.dll"));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_DeftSplitter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&splitter));
        ASSERT_EQ(S_OK, graph->AddFilter(splitter, u"Orla Deft Splitter"));
        ASSERT_EQ(S_OK, Load(name));
        for (int i = 0;; ++i) {
            IPin* out = wp::test::PinOf(splitter, PINDIR_OUTPUT, i);
            if (!out)
                break;
            RecordingRenderer* r = new RecordingRenderer();
            r->AddRef();
            std::u16string n = u"Sink " + std::u16string(1, (char16_t)('0' + i));
            ASSERT_EQ(S_OK, graph->AddFilter(r, (LPCWSTR)n.c_str()));
            IPin* in = wp::test::PinOf(r, PINDIR_INPUT);
            // A pin whose kind the file lacks (the video pin of an audio file) stays unconnected.
            bool connected = graph->ConnectDirect(out, in, NULL) == S_OK;
            in->Release();
            if (!connected)
                graph->RemoveFilter(r);
            renderers.push_back(r);
            outs.push_back(out);
            kinds.push_back(connected ? i + 1 : 0);
        }
        IMediaFilter* mf = nullptr;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
        mf->SetSyncSource(NULL);  // render as fast as the samples come
        mf->Release();
    }
    // Runs the graph with one renderer holding the first sample it gets; the caller releases
    // the control.
    IMediaControl* RunStalled(size_t stalled) {
        renderers[stalled]->Stall(true);
        IMediaControl* mc = Get<IMediaControl>(IID_IMediaControl, graph);
        EXPECT_TRUE(SUCCEEDED(mc->Run()));
        EXPECT_TRUE(renderers[stalled]->WaitRendered(20000));
        return mc;
    }
    template <class T>
    T* Get(REFIID iid, IUnknown* from = nullptr) {
        T* p = nullptr;
        (from ? from : (IUnknown*)splitter)->QueryInterface(iid, (void**)&p);
        return p;
    }
    StreamInfoTable Table() {
        StreamInfoTable t = {};
        ISplitterStreamInfo* info = Get<ISplitterStreamInfo>(IID_ISplitterStreamInfo);
        EXPECT_EQ(S_OK, info->GetStreamInfo(&t));
        info->Release();
        return t;
    }
    ~Graph() {
        if (graph) {
            IMediaControl* mc = Get<IMediaControl>(IID_IMediaControl, graph);
            mc->Stop();
            mc->Release();
        }
        for (IPin* p : outs)
            p->Release();
        if (graph)
            graph->Release();
        for (RecordingRenderer* r : renderers)
            r->Release();
        if (splitter)
            splitter->Release();
    }
};

// The renderer's samples against ffprobe's packets of one stream, from packet `first` on.
void ExpectPackets(const std::vector<RenderedSample>& got, const std::vector<ProbePacket>& all, int stream,
                   const ProbeStream& s, size_t first = 0, LONGLONG base = 0) {
    std::vector<ProbePacket> want;
    for (const ProbePacket& p : all)
        if (p.stream == stream)
            want.push_back(p);
    ASSERT_GE(want.size(), first);
    want.erase(want.begin(), want.begin() + first);
    ASSERT_EQ(got.size(), want.size()) << "stream " << stream;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Md5(got[i].bytes), want[i].md5);
        if (!got[i].timed)
            continue;
        EXPECT_EQ(got[i].sync, want[i].key);
        LONGLONG t = want[i].pts * s.tbNum * 10000000 / s.tbDen - base;
        EXPECT_LE(llabs(got[i].start - t), 1);
    }
}

// ffprobe's video key frame in [from, to] (the first, or with `last` the last): its time and its
// index among the video packets; time -1 when there is none.
std::pair<LONGLONG, size_t> ProbedKeyFrame(const std::vector<ProbePacket>& packets, const ProbeStream& vs,
                                           LONGLONG from, LONGLONG to, bool last) {
    std::pair<LONGLONG, size_t> found(-1, 0);
    size_t index = 0;
    for (const ProbePacket& p : packets) {
        if (p.stream != vs.index)
            continue;
        LONGLONG t = p.pts * vs.tbNum * 10000000 / vs.tbDen;
        if (p.key && t >= from && t <= to && (found.first < 0 || last))
            found = {t, index};
        ++index;
    }
    return found;
}

class SplitterGraph : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(SplitterGraph, PlaysToCompleteWithEverySampleOfFfprobe) {
    struct Case {
        const char* name;
        std::string make;
    };
    const std::string audio = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 ";
    const Case cases[] = {
        {"ffmpeg h264 ac3 srt", kSources + "-i subs.srt -t 8 -map 0 -map 1 -map 2 -c:v libx264 -g 12 -c:a ac3 "
                                           "-c:s srt out.mkv"},
        {"ffmpeg hevc aac ass", kSources + "-i subs.srt -t 4 -map 0 -map 1 -map 2 -c:v libx265 -x265-params "
                                           "log-level=error:keyint=10 -c:a aac -c:s ass out.mkv"},
        {"mkvmerge laced aac, no cues",
         kSources + "-t 5 -c:v mpeg2video -g 9 -c:a aac av.mkv && mkvmerge -q --no-cues -o out.mkv av.mkv"},
        {"ffmpeg pipe", kSources + "-t 4 -c:v mjpeg -c:a flac -f matroska - > out.mkv"},
        {"mkvmerge mp3 fixed lacing", audio + "-c:a libmp3lame a.mp3 && mkvmerge -q -o out.mkv a.mp3"},
        {"mkvmerge vorbis ebml lacing", audio + "-c:a libvorbis a.ogg && mkvmerge -q -o out.mkv a.ogg"},
        {"mkvmerge flac ebml lacing", audio + "-c:a flac a.flac && mkvmerge -q -o out.mkv a.flac"},
        {"mkvmerge zlib audio", kSources + "-t 3 -c:v libx264 -c:a ac3 av.mkv && mkvmerge -q -o out.mkv "
                                           "--compression 1:zlib av.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make("rm -f out.mkv && " + c.make);
        std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
        std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
        Graph g;
        g.Build(u"C:\\out.mkv");
        StreamInfoTable table = g.Table();
        size_t connected = 0;
        for (int k : g.kinds)
            connected += k != 0;
        ASSERT_EQ(connected, streams.size());
        EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));
        for (size_t i = 0; i < g.renderers.size(); ++i) {
            int kind = g.kinds[i];
            if (!kind)
                continue;
            const CapTrackInfo& t = table.tracks;
            int stream = (int)(kind == 1 ? t.video[0].track : kind == 2 ? t.audio[0].track : t.subtitle[0].track) - 1;
            ExpectPackets(g.renderers[i]->Samples(), packets, stream, streams[stream]);
        }
    }
}

class SplitterSeek : public SplitterGraph, public ::testing::WithParamInterface<const char*> {};

// By the file's Cues, and in a file written to a pipe (no Cues, unknown sizes) by Cluster scan.
TEST_P(SplitterSeek, SeeksThroughTheRenderersOnceAndLandOnTheKeyFrame) {
    Make(kSources + "-i subs.srt -t 10 -map 0 -map 1 -map 2 -c:v libx264 -g 12 -c:a ac3 -c:s srt " + GetParam());
    std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    Graph g;
    g.Build(u"C:\\out.mkv");
    IMediaControl* mc = g.Get<IMediaControl>(IID_IMediaControl, g.graph);
    IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking, g.graph);
    ASSERT_TRUE(SUCCEEDED(mc->Pause()));

    for (LONGLONG target : {60000000LL, 20000000LL, 65000000LL}) {
        SCOPED_TRACE(target);
        std::vector<int> flushes;
        for (RecordingRenderer* r : g.renderers)
            flushes.push_back(r->Flushes());
        LONGLONG cur = target;
        ASSERT_EQ(S_OK, ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
        for (size_t i = 0; i < g.renderers.size(); ++i)
            EXPECT_EQ(g.renderers[i]->Flushes(), flushes[i] + 1);  // one seek, not one per renderer

        // The key frame ffprobe names: the last at or before the target within 3.5 s, else the
        // first after it.
        const ProbeStream& vs = streams[0];
        std::pair<LONGLONG, size_t> key = ProbedKeyFrame(packets, vs, target - 35000000, target, true);
        if (key.first < 0)
            key = ProbedKeyFrame(packets, vs, target + 1, LLONG_MAX, false);
        const LONGLONG best = key.first;
        const size_t bestIndex = key.second;
        ASSERT_GE(best, 0);
        for (RecordingRenderer* r : g.renderers)
            r->Clear();
        ASSERT_TRUE(SUCCEEDED(mc->Run()));
        IMediaEvent* ev = g.Get<IMediaEvent>(IID_IMediaEvent, g.graph);
        long code = 0;
        EXPECT_EQ(S_OK, ev->WaitForCompletion(60000, &code));
        ev->Release();
        ASSERT_TRUE(SUCCEEDED(mc->Pause()));
        std::vector<RenderedSample> v = g.renderers[0]->Samples();
        ASSERT_FALSE(v.empty());
        // Stamped relative to the target, where the new segment starts.
        EXPECT_EQ(g.renderers[0]->GetPin(0)->CurrentStartTime(), target);
        EXPECT_EQ(v[0].start, best - target);
        EXPECT_TRUE(v[0].sync);
        // Every later video packet.
        ExpectPackets(v, packets, 0, vs, bestIndex, target);
    }
    ms->Release();
    mc->Release();
}

INSTANTIATE_TEST_SUITE_P(Files, SplitterSeek, ::testing::Values("out.mkv", "-f matroska - > out.mkv"));

// A seek to t while stopped or paused, then a run: the run carries NewSegment(t, the file's
// end) and every sample from the last key frame at or before t to the end, stamped relative to
// t. The oracle is ffprobe's packets (the key frame, every video packet after it) and the end of
// its last audio packet.
TEST_F(SplitterGraph, RunAfterASeekWhileStoppedOrPausedPlaysFromTheKeyFrameBeforeTheTarget) {
    Make(kSources + "-t 2 -c:v libx264 -g 12 -c:a ac3 out.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    ASSERT_EQ(streams.size(), 2u);
    std::string last = RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time "
                                  "-of csv=p=0 \"" +
                                  Host("out.mkv") + "\" | tail -n 1");
    double lastPts = 0, lastDuration = 0;
    ASSERT_EQ(2, sscanf(last.c_str(), "%lf,%lf", &lastPts, &lastDuration)) << last;
    const LONGLONG audioEnd = (LONGLONG)((lastPts + lastDuration) * 1e7 + 0.5);
    const LONGLONG kTarget = 10000000;
    const ProbeStream& vs = streams[0];
    const std::pair<LONGLONG, size_t> found = ProbedKeyFrame(packets, vs, kTarget - 35000000, kTarget, true);
    const LONGLONG key = found.first;
    const size_t keyIndex = found.second;
    ASSERT_GT(key, 0);

    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "stopped");
        Graph g;
        g.Build(u"C:\\out.mkv");
        ASSERT_EQ(g.kinds[0], 1);
        ASSERT_EQ(g.kinds[1], 2);
        IMediaControl* mc = g.Get<IMediaControl>(IID_IMediaControl, g.graph);
        IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking, g.graph);
        if (paused) {
            ASSERT_TRUE(SUCCEEDED(mc->Pause()));
        }
        LONGLONG cur = kTarget;
        ASSERT_EQ(S_OK, ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
        for (RecordingRenderer* r : g.renderers)
            r->Clear();
        EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));
        LONGLONG segment[2];
        for (int i = 0; i < 2; ++i) {
            CBasePin* in = g.renderers[i]->GetPin(0);
            segment[i] = in->CurrentStartTime();
            EXPECT_EQ(segment[i], kTarget);
        }
        std::vector<RenderedSample> v = g.renderers[0]->Samples();
        ASSERT_FALSE(v.empty());
        EXPECT_TRUE(v[0].sync);
        EXPECT_EQ(segment[0] + v[0].start, key);
        ExpectPackets(v, packets, 0, vs, keyIndex, segment[0]);
        std::vector<RenderedSample> a = g.renderers[1]->Samples();
        ASSERT_FALSE(a.empty());
        // From about the key frame (an AC-3 frame is 32 ms) to the end of ffprobe's last packet,
        // with no packet missing on the way.
        const LONGLONG first = segment[1] + a.front().start;
        EXPECT_LE(llabs(first - key), 320000);
        EXPECT_LE(llabs(segment[1] + a.back().start + (LONGLONG)(lastDuration * 1e7 + 0.5) - audioEnd), 1);
        const ProbeStream& as = streams[1];
        size_t after = 0;
        for (const ProbePacket& p : packets)
            after += p.stream == 1 && p.pts * as.tbNum * 10000000 / as.tbDen >= first;
        EXPECT_EQ(a.size(), after);
        ms->Release();
        mc->Release();
    }
}

// A stop position ends every stream after its last sample that starts before it (in file
// order: a later B-frame before the stop would have lost its reference); NewSegment carries it,
// GetStopPosition reports it, and a seek whose stop flags say nothing keeps it. The oracle is
// ffprobe's packet list.
TEST_F(SplitterGraph, AStopPositionEndsEveryStreamAfterItsLastSampleBeforeIt) {
    Make(kSources + "-t 2 -c:v libx264 -g 12 -c:a ac3 out.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    ASSERT_EQ(streams.size(), 2u);
    const LONGLONG kTarget = 5000000, kStop = 13000000;
    const ProbeStream &vs = streams[0], &as = streams[1];
    const std::pair<LONGLONG, size_t> key = ProbedKeyFrame(packets, vs, 0, kTarget, true);
    ASSERT_GE(key.first, 0);
    // ffprobe's video packets from the key frame to the first starting at or after the stop.
    size_t videoEnd = 0, index = 0;
    for (const ProbePacket& p : packets) {
        if (p.stream != vs.index)
            continue;
        if (index >= key.second && p.pts * vs.tbNum * 10000000 / vs.tbDen >= kStop)
            break;
        videoEnd = ++index;
    }
    ASSERT_GT(videoEnd, key.second);
    size_t videoPackets = 0;
    for (const ProbePacket& p : packets)
        videoPackets += p.stream == vs.index;
    ASSERT_LT(videoEnd, videoPackets) << "the stop falls inside the file";

    struct Case {
        const char* name;
        bool stopFirst;  // the stop set alone, then a seek that leaves it
        bool paused;
    } cases[] = {{"with the seek, stopped", false, false},
                 {"alone, then a seek, stopped", true, false},
                 {"with the seek, paused", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g;
        g.Build(u"C:\\out.mkv");
        IMediaControl* mc = g.Get<IMediaControl>(IID_IMediaControl, g.graph);
        IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking, g.graph);
        if (c.paused) {
            ASSERT_TRUE(SUCCEEDED(mc->Pause()));
        }
        LONGLONG cur = kTarget, stop = kStop;
        if (c.stopFirst) {
            ASSERT_EQ(S_OK, ms->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                             AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime));
            EXPECT_EQ(stop, kStop);
            LONGLONG other = 0;
            ASSERT_EQ(S_OK, ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &other, AM_SEEKING_NoPositioning));
        } else {
            ASSERT_EQ(S_OK,
                      ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
        }
        LONGLONG reported = 0;
        EXPECT_EQ(S_OK, ms->GetStopPosition(&reported));
        EXPECT_EQ(reported, kStop);
        for (RecordingRenderer* r : g.renderers)
            r->Clear();
        EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(g.renderers[i]->GetPin(0)->CurrentStartTime(), kTarget);
            EXPECT_EQ(g.renderers[i]->GetPin(0)->CurrentStopTime(), kStop);
        }
        std::vector<RenderedSample> v = g.renderers[0]->Samples();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(kTarget + v[0].start, key.first);
        std::vector<ProbePacket> upToStop;
        index = 0;
        for (const ProbePacket& p : packets)
            if (p.stream != vs.index || index++ < videoEnd)
                upToStop.push_back(p);
        ExpectPackets(v, upToStop, vs.index, vs, key.second, kTarget);
        // Audio: every packet from the first delivered one to the last starting before the stop.
        std::vector<RenderedSample> a = g.renderers[1]->Samples();
        ASSERT_FALSE(a.empty());
        const LONGLONG first = kTarget + a.front().start;
        size_t want = 0;
        for (const ProbePacket& p : packets) {
            const LONGLONG t = p.pts * as.tbNum * 10000000 / as.tbDen;
            want += p.stream == as.index && t >= first && t < kStop;
        }
        EXPECT_EQ(a.size(), want);
        EXPECT_LT(kTarget + a.back().start, kStop);
        ms->Release();
        mc->Release();
    }
}

TEST_F(SplitterGraph, TrackSelectionTableAndRefusedLoads) {
    Make(kSources + "-i subs.srt -t 4 -map 0 -map 1 -map 1 -map 2 -map 2 -map 2 -c:v libx264 -g 12 -c:a:0 aac "
                    "-c:a:1 ac3 -c:s:0 ass -c:s:1 srt -c:s:2 ass -metadata:s:a:0 language=eng -metadata:s:a:1 "
                    "language=kor out.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    Graph g;
    g.Build(u"C:\\out.mkv");
    ASSERT_EQ(g.renderers.size(), 3u);
    ISplitterStreamInfo* info = g.Get<ISplitterStreamInfo>(IID_ISplitterStreamInfo);
    StreamInfoTable table = {};
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    const BYTE* b = (const BYTE*)&table;
    EXPECT_EQ(*(const DWORD*)(b + 172), 2u);
    EXPECT_EQ(*(const DWORD*)(b + 628), 3u);
    EXPECT_EQ(*(const ULONGLONG*)(b + 1152) / 100, 40u);
    EXPECT_EQ(memcmp(table.tracks.audio[1].language, "kor", 4), 0);

    // The second audio track, the SRT subtitle (another FourCC: the subtitle pin reconnects).
    ASSERT_EQ(S_OK, info->SelectStreams(kSelectKeep, 1, 1));
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(*(const DWORD*)(b + 176), 1u);
    EXPECT_EQ(*(const DWORD*)(b + 632), 1u);
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubUTF8);
    // A downstream pin that refuses the new type keeps the old selection.
    g.renderers[2]->Refuse(MEDIASUBTYPE_SubASS);
    EXPECT_EQ(E_FAIL, info->SelectStreams(kSelectKeep, kSelectKeep, 0));
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(*(const DWORD*)(b + 632), 1u);
    EXPECT_EQ(S_OK, info->SelectStreams(kSelectKeep, kSelectKeep, kSelectNone));
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(*(const DWORD*)(b + 632), 1u);  // a negative subtitle value leaves the index
    info->SelectStreams(kSelectKeep, kSelectKeep, 1);

    EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));
    ExpectPackets(g.renderers[1]->Samples(), packets, 2, streams[2]);  // only the kor track
    ExpectPackets(g.renderers[2]->Samples(), packets, 4, streams[4]);

    IAMStreamSelect* sel = g.Get<IAMStreamSelect>(IID_IAMStreamSelect);
    DWORD count = 0;
    ASSERT_EQ(S_OK, sel->Count(&count));
    EXPECT_EQ(count, 1u + 2u + 3u + 1u);
    WCHAR* name = nullptr;
    DWORD flags = 0, group = 0;
    ASSERT_EQ(S_OK, sel->Info(6, nullptr, &flags, nullptr, &group, &name, nullptr, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)name), u" S No SubTitle");
    EXPECT_EQ(group, 2u);
    CoTaskMemFree(name);
    ASSERT_EQ(S_OK, sel->Info(2, nullptr, &flags, nullptr, &group, &name, nullptr, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)name), u" A ( kor )");
    EXPECT_EQ(flags, 1u);
    CoTaskMemFree(name);
    // Enable to another FourCC reconnects like SelectStreams, or is refused.
    EXPECT_EQ(E_FAIL, sel->Enable(3, AMSTREAMSELECTENABLE_ENABLE));  // ASS, which the renderer refuses
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(table.tracks.subtitleSelected, 1u);
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubUTF8);
    g.renderers[2]->Refuse(GUID_NULL);
    EXPECT_EQ(S_OK, sel->Enable(3, AMSTREAMSELECTENABLE_ENABLE));
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubASS);
    EXPECT_EQ(S_OK, sel->Enable(6, AMSTREAMSELECTENABLE_ENABLE));  // no subtitle
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(table.tracks.subtitleSelected, 3u);
    sel->Release();

    // Refused and empty names keep the loaded file; rates other than 1 are refused.
    EXPECT_EQ(E_FAIL, g.Load(u"C:\\missing.mkv"));
    EXPECT_EQ(E_FAIL, g.Load(u""));
    IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking);
    LONGLONG duration = 0, cur = -1, stop = -1;
    EXPECT_EQ(S_OK, ms->GetDuration(&duration));
    EXPECT_EQ(duration / 1000000, 40);
    EXPECT_EQ(S_OK, ms->GetPositions(&cur, &stop));
    EXPECT_EQ(stop, duration);
    EXPECT_EQ(E_NOTIMPL, ms->SetRate(2.0));
    EXPECT_EQ(S_OK, ms->SetRate(1.0));
    ms->Release();
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(*(const DWORD*)(b + 172), 2u);
    info->Release();
}

}  // namespace

namespace {

TEST_F(SplitterGraph, PageListsTracksPicksThemAndCancelChangesNothing) {
    Make(kSources +
         "-t 2 -map 0 -map 1 -map 1 -c:v libx264 -c:a:0 aac -c:a:1 ac3 -metadata:s:a:0 language=eng "
         "-metadata:s:a:1 language=kor out.mkv && " +
         kSources + "-t 1 -c:v mpeg2video -c:a ac3 other.mkv");
    Graph g;
    g.Build(u"C:\\out.mkv");
    IPropertyPage* page = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_DeftSplitterPage, NULL, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page));
    wp::test::PageSite site;
    IUnknown* obj = g.splitter;
    ASSERT_EQ(S_OK, page->SetObjects(1, &obj));
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    HWND frame = CreateWindowExA(0, "#32770", "frame", WS_POPUP, 0, 0, 400, 300, NULL, NULL, NULL, NULL);
    RECT rc = {0, 0, 300, 200};
    ASSERT_EQ(S_OK, page->Activate(frame, &rc, FALSE));
    HWND dlg = GetWindow(frame, GW_CHILD);
    ASSERT_TRUE(dlg != NULL);
    HWND audio = GetDlgItem(dlg, 1007);
    EXPECT_EQ(wp::test::ComboItems(audio), (std::vector<std::string>{"Lan( eng ) : AAC ", "Lan( kor ) : AC3 "}));
    EXPECT_EQ(SendMessageA(audio, CB_GETCURSEL, 0, 0), 0);

    ISplitterStreamInfo* info = g.Get<ISplitterStreamInfo>(IID_ISplitterStreamInfo);
    StreamInfoTable table = {};
    SendMessageA(audio, CB_SETCURSEL, 1, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1007, CBN_SELCHANGE), (LPARAM)audio);
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(table.tracks.audioSelected, 1u);

    // Cancel: the loaded file stays.
    WpShellAnswerFileDialog(NULL);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), (LPARAM)GetDlgItem(dlg, 1004));
    IFileSourceFilter* fs = g.Get<IFileSourceFilter>(IID_IFileSourceFilter);
    LPOLESTR cur = nullptr;
    ASSERT_EQ(S_OK, fs->GetCurFile(&cur, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)cur), u"C:\\out.mkv");
    CoTaskMemFree(cur);
    ASSERT_EQ(S_OK, info->GetStreamInfo(&table));
    EXPECT_EQ(table.tracks.audioSelected, 1u);

    // A file picked in the dialog is loaded and listed.
    WpShellAnswerFileDialog("C:\\other.mkv");
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), (LPARAM)GetDlgItem(dlg, 1004));
    ASSERT_EQ(S_OK, fs->GetCurFile(&cur, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)cur), u"C:\\other.mkv");
    CoTaskMemFree(cur);
    EXPECT_EQ(wp::test::ComboItems(audio), (std::vector<std::string>{"Lan( und ) : AC3 "}));
    fs->Release();
    info->Release();

    EXPECT_EQ(S_OK, page->Deactivate());
    DestroyWindow(frame);
    page->SetObjects(0, NULL);
    page->SetPageSite(NULL);
    page->Release();
}

}  // namespace

namespace {

// A stalled audio renderer stops the reading once the audio pin's 100 samples are out; the
// video stops with it. Let go, the graph plays everything to the end.
TEST_F(SplitterGraph, AStalledStreamHoldsTheReadingUntilItMovesAgain) {
    Make(kSources + "-t 10 -c:v mjpeg -q:v 20 -c:a ac3 out.mkv");
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    size_t videoPackets = 0, audioPackets = 0;
    for (const ProbePacket& p : packets)
        (p.stream == 0 ? videoPackets : audioPackets)++;
    Graph g;
    g.Build(u"C:\\out.mkv");
    ASSERT_EQ(g.renderers.size(), 2u);
    IMediaControl* mc = g.RunStalled(1);
    // Until the video count stays put for half a second.
    size_t before = 0, now = g.renderers[0]->Samples().size();
    for (int i = 0; i < 40 && (now != before || now == 0); ++i) {
        before = now;
        g.renderers[0]->WaitRendered(500);
        Sleep(500);
        now = g.renderers[0]->Samples().size();
    }
    EXPECT_LT(now, videoPackets);
    EXPECT_EQ(g.renderers[1]->Samples().size(), 0u);
    g.renderers[1]->Stall(false);
    IMediaEvent* ev = g.Get<IMediaEvent>(IID_IMediaEvent, g.graph);
    long code = 0;
    EXPECT_EQ(S_OK, ev->WaitForCompletion(60000, &code));
    EXPECT_EQ(code, EC_COMPLETE);
    ev->Release();
    mc->Stop();
    mc->Release();
    EXPECT_EQ(g.renderers[0]->Samples().size(), videoPackets);
    EXPECT_EQ(g.renderers[1]->Samples().size(), audioPackets);
}

// A renderer that keeps the last `keep` samples it rendered, as a downstream filter holding
// references does, and lets them go when it stops.
class HoldingRenderer : public wp::test::NullRenderer {
public:
    explicit HoldingRenderer(size_t keep) : keep_(keep) {}
    ~HoldingRenderer() override { Let(); }
    HRESULT DoRenderSample(IMediaSample* s) override {
        {
            CAutoLock l(&heldLock_);
            s->AddRef();
            held_.push_back(s);
            if (held_.size() > keep_) {
                held_.front()->Release();
                held_.erase(held_.begin());
            }
        }
        return NullRenderer::DoRenderSample(s);
    }
    STDMETHODIMP Stop() override {
        HRESULT hr = NullRenderer::Stop();
        Let();
        return hr;
    }

private:
    void Let() {
        CAutoLock l(&heldLock_);
        for (IMediaSample* s : held_)
            s->Release();
        held_.clear();
    }
    size_t keep_;
    CCritSec heldLock_;
    std::vector<IMediaSample*> held_;
};

// Downstream filters holding all but one of a pin's samples: the one left still travels, so
// the reading goes on to the end (a pin's delivery thread is woken before the reader waits for
// a sample, also for fewer samples than it gathers before a wake).
TEST_F(SplitterGraph, SamplesHeldDownstreamLeaveTheRestFlowing) {
    Make(kSources + "-t 10 -c:v mjpeg -q:v 20 -c:a ac3 out.mkv");
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    size_t want[2] = {};
    for (const ProbePacket& p : packets)
        ++want[p.stream == 0 ? 0 : 1];
    IGraphBuilder* graph = nullptr;
    IBaseFilter* splitter = nullptr;
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Plexon.dll"));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_DeftSplitter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&splitter));
    ASSERT_EQ(S_OK, graph->AddFilter(splitter, u"Orla Deft Splitter"));
    IFileSourceFilter* fs = nullptr;
    ASSERT_EQ(S_OK, splitter->QueryInterface(IID_IFileSourceFilter, (void**)&fs));
    ASSERT_EQ(S_OK, fs->Load((LPCOLESTR)u"C:\\out.mkv", nullptr));
    fs->Release();
    // The pins' own allocators have 60 video and 100 audio samples.
    HoldingRenderer* sinks[2] = {new HoldingRenderer(59), new HoldingRenderer(99)};
    for (int i = 0; i < 2; ++i) {
        sinks[i]->AddRef();
        ASSERT_EQ(S_OK, graph->AddFilter(sinks[i], i == 0 ? u"Video sink" : u"Audio sink"));
        IPin* out = wp::test::PinOf(splitter, PINDIR_OUTPUT, i);
        IPin* in = wp::test::PinOf(sinks[i], PINDIR_INPUT);
        EXPECT_EQ(S_OK, graph->ConnectDirect(out, in, NULL));
        out->Release();
        in->Release();
    }
    IMediaFilter* mf = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
    mf->SetSyncSource(NULL);
    mf->Release();
    EXPECT_EQ(EC_COMPLETE, wp::test::RunUntilRenderersComplete(graph, {sinks[0], sinks[1]}, 60000));
    IMediaControl* mc = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&mc));
    mc->Stop();
    mc->Release();
    EXPECT_EQ(sinks[0]->samples, want[0]);
    EXPECT_EQ(sinks[1]->samples, want[1]);
    graph->Release();
    for (HoldingRenderer* r : sinks)
        r->Release();
    splitter->Release();
}

}  // namespace

namespace {

// Another file loaded while the graph runs on its clock: a type the renderer refuses keeps the
// playing file; an accepted one replaces it in flight, its pins going on with the new types, and
// every packet of the new file arrives, its time 0 at the stream time of the load, then EC_COMPLETE.
TEST_F(SplitterGraph, LoadsAnotherFileWhileRunning) {
    Make(kSources + "-t 10 -c:v libx264 -g 12 -c:a ac3 out.mkv && " + kSources +
         "-t 3 -c:v mpeg2video -g 9 -c:a aac other.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(Host("other.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("other.mkv"));
    Graph g;
    g.Build(u"C:\\out.mkv");
    ASSERT_EQ(g.renderers.size(), 2u);
    ASSERT_EQ(S_OK, g.graph->SetDefaultSyncSource());
    // The video renderer holds its first sample, so the first file is mid-way when the other loads.
    IMediaControl* mc = g.RunStalled(0);

    struct Refusal {
        const char16_t* name;
        GUID refused;
        HRESULT result;
    };
    const Refusal refusals[] = {
        {u"C:\\other.mkv", MEDIASUBTYPE_MPEG2_VIDEO, VFW_E_TYPE_NOT_ACCEPTED},
        {u"C:\\missing.mkv", GUID_NULL, E_FAIL},
        {u"C:\\subs.srt", GUID_NULL, E_FAIL},
    };
    IFileSourceFilter* fs = g.Get<IFileSourceFilter>(IID_IFileSourceFilter);
    for (const Refusal& r : refusals) {
        g.renderers[0]->Refuse(r.refused);
        EXPECT_EQ(r.result, g.Load(r.name));
        LPOLESTR cur = nullptr;
        ASSERT_EQ(S_OK, fs->GetCurFile(&cur, nullptr));
        EXPECT_EQ(std::u16string((const char16_t*)cur), u"C:\\out.mkv");
        CoTaskMemFree(cur);
    }
    g.renderers[0]->Refuse(GUID_NULL);
    EXPECT_EQ(*g.renderers[0]->Type().Subtype(), MEDIASUBTYPE_AVC1);

    // Until the stream time is past 0.2 s (the run starts a little ahead of the clock), waiting
    // on the graph clock's advise events.
    IMediaFilter* mf = g.Get<IMediaFilter>(IID_IMediaFilter, g.graph);
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(S_OK, mf->GetSyncSource(&clock));
    mf->Release();
    ASSERT_NE(clock, nullptr);
    IMediaSeeking* seeking = g.Get<IMediaSeeking>(IID_IMediaSeeking);
    HANDLE tick = CreateEventA(NULL, FALSE, FALSE, NULL);
    LONGLONG position = 0;
    for (int i = 0; i < 100 && SUCCEEDED(seeking->GetCurrentPosition(&position)) && position <= 2000000; ++i) {
        REFERENCE_TIME now = 0;
        DWORD_PTR cookie = 0;
        ASSERT_EQ(S_OK, clock->GetTime(&now));
        ASSERT_EQ(S_OK, clock->AdviseTime(now, 500000, (HEVENT)tick, &cookie));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(tick, 10000));
    }
    CloseHandle(tick);
    clock->Release();
    seeking->Release();
    ASSERT_GT(position, 2000000);

    // The load flushes the stalled renderer, so it runs on another thread while the stall ends.
    HRESULT loaded = E_UNEXPECTED;
    std::thread loader([&] { loaded = g.Load(u"C:\\other.mkv"); });
    g.renderers[0]->Stall(false);
    loader.join();
    ASSERT_EQ(S_OK, loaded);
    IMediaEvent* ev = g.Get<IMediaEvent>(IID_IMediaEvent, g.graph);
    long code = 0;
    EXPECT_EQ(S_OK, ev->WaitForCompletion(60000, &code));
    EXPECT_EQ(code, EC_COMPLETE);
    ev->Release();
    mc->Stop();
    mc->Release();
    LPOLESTR cur = nullptr;
    ASSERT_EQ(S_OK, fs->GetCurFile(&cur, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)cur), u"C:\\other.mkv");
    CoTaskMemFree(cur);
    fs->Release();

    GUID aac = MEDIASUBTYPE_PCM;
    aac.Data1 = 0xFF;
    const GUID changedTo[2] = {MEDIASUBTYPE_MPEG2_VIDEO, aac};
    LONGLONG offsets[2] = {};
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream);
        // What the renderer had of the first file, then the whole of the other.
        size_t want = 0;
        for (const ProbePacket& p : packets)
            want += p.stream == stream;
        std::vector<RenderedSample> got = g.renderers[stream]->Samples();
        ASSERT_GE(got.size(), want);
        got.erase(got.begin(), got.end() - (ptrdiff_t)want);
        // The first sample of the other file carries its type; the pins are connected with it.
        EXPECT_EQ(got[0].typeChange, changedTo[stream]);
        EXPECT_TRUE(got[0].discontinuity);
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(got[i].typeChange, GUID_NULL);
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(S_OK, g.outs[stream]->ConnectionMediaType(&mt));
        EXPECT_EQ(mt.subtype, changedTo[stream]);
        FreeMediaType(mt);
        for (const ProbePacket& p : packets) {
            if (p.stream == stream) {
                offsets[stream] = got[0].start - p.pts * streams[stream].tbNum * 10000000 / streams[stream].tbDen;
                break;
            }
        }
        EXPECT_GT(offsets[stream], 0);  // the graph had run for a while
        ExpectPackets(got, packets, stream, streams[stream], 0, -offsets[stream]);
    }
    EXPECT_EQ(offsets[0], offsets[1]);  // both streams moved alike
}

}  // namespace

namespace {

// A presentation graphics stream (.sup) of two display sets: one 1x1 object shown at 1 s, the
// screen cleared at 2 s. Each segment: "PG", PTS and DTS (90 kHz), type, 16-bit size.
std::vector<BYTE> PgsStream() {
    std::vector<BYTE> out;
    auto segment = [&out](ULONG pts, BYTE type, std::vector<BYTE> payload) {
        const BYTE head[] = {
            'P', 'G',  (BYTE)(pts >> 24),           (BYTE)(pts >> 16),   (BYTE)(pts >> 8), (BYTE)pts, 0, 0, 0,
            0,   type, (BYTE)(payload.size() >> 8), (BYTE)payload.size()};
        out.insert(out.end(), head, head + sizeof(head));
        out.insert(out.end(), payload.begin(), payload.end());
    };
    const std::vector<BYTE> window = {1, 0, 0, 0, 0, 0, 0, 1, 0, 1};  // one window: id, x, y, 1x1
    // presentation composition: 1920x1080, 25 Hz, number, state (0x80 epoch start), palette
    // update, palette id, object count, then per object: id, window, not cropped, x, y
    segment(90000, 0x16, {0x07, 0x80, 0x04, 0x38, 0x10, 0, 0, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    segment(90000, 0x17, window);
    segment(90000, 0x14, {0, 0, 1, 0xEB, 0x80, 0x80, 0xFF});  // palette 0: entry 1, white, opaque
    // object 0: version 0, first and last of its sequence, 7 data bytes: 1x1, colour 1, end of line
    segment(90000, 0x15, {0, 0, 0, 0xC0, 0, 0, 7, 0, 1, 0, 1, 1, 0, 0});
    segment(90000, 0x80, {});
    segment(180000, 0x16, {0x07, 0x80, 0x04, 0x38, 0x10, 0, 1, 0, 0, 0, 0});  // no object: cleared
    segment(180000, 0x17, window);
    segment(180000, 0x80, {});
    return out;
}

// mkvmerge muxes an SSA script and a PGS stream; selecting the PGS track reconnects the subtitle
// pin with the PGS type when its renderer takes it, and the PGS packets play to the end.
TEST_F(SplitterGraph, SubtitlePinReconnectsFromSsaToPgs) {
    Make("true");
    FILE* f = fopen(Host("subs.ssa").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
          "SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, "
          "MarginL, MarginR, MarginV, AlphaLevel, Encoding\nStyle: Default,Arial,20,16777215,65535,65535,0,0,0,1,2,"
          "2,2,10,10,10,0,0\n\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
          "Text\nDialogue: Marked=0,0:00:00.50,0:00:01.20,Default,,0000,0000,0000,,first line\nDialogue: "
          "Marked=0,0:00:02.00,0:00:02.50,Default,,0000,0000,0000,,second\n",
          f);
    fclose(f);
    std::vector<BYTE> sup = PgsStream();
    f = fopen(Host("subs.sup").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(sup.data(), 1, sup.size(), f);
    fclose(f);
    Make(kSources + "-t 3 -c:v libx264 -c:a ac3 av.mkv && mkvmerge -q -o out.mkv av.mkv subs.ssa subs.sup");
    std::vector<ProbeStream> streams = ProbeStreams(Host("out.mkv"));
    std::vector<ProbePacket> packets = ProbePackets(Host("out.mkv"));
    ASSERT_EQ(streams.size(), 4u);
    Graph g;
    g.Build(u"C:\\out.mkv");
    ASSERT_EQ(g.renderers.size(), 3u);
    StreamInfoTable table = g.Table();
    ASSERT_EQ(table.tracks.subtitleCount, 2u);
    EXPECT_EQ(std::string(table.tracks.subtitle[0].fourcc, 4), "SSA ");
    EXPECT_EQ(std::string(table.tracks.subtitle[1].fourcc, 4), "PGS ");
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubSSA);

    ISplitterStreamInfo* info = g.Get<ISplitterStreamInfo>(IID_ISplitterStreamInfo);
    g.renderers[2]->Refuse(MEDIASUBTYPE_SubPGS);
    EXPECT_EQ(E_FAIL, info->SelectStreams(-2, -2, 1));
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubSSA);
    EXPECT_EQ(g.Table().tracks.subtitleSelected, 0u);
    g.renderers[2]->Refuse(GUID_NULL);
    EXPECT_EQ(S_OK, info->SelectStreams(-2, -2, 1));
    EXPECT_EQ(*g.renderers[2]->Type().Subtype(), MEDIASUBTYPE_SubPGS);
    EXPECT_EQ(g.Table().tracks.subtitleSelected, 1u);
    info->Release();

    EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));
    int stream = (int)table.tracks.subtitle[1].track - 1;
    std::vector<RenderedSample> got = g.renderers[2]->Samples();
    ASSERT_EQ(got.size(), 2u);
    ExpectPackets(got, packets, stream, streams[stream]);
}

}  // namespace
