// "LAV Splitter" behind "File Source (Async.)" in a real graph, one recording renderer per output
// pin, on MP4 and AVI files ffmpeg makes at test time. The oracle is ffprobe's packet list (bytes,
// times, key flags) and its duration of the file.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <mkv_reader_testing.h>
#include <recording_renderer.h>
#include <streams.h>

#include <string>
#include <vector>

using namespace mkvtest;
using wp::test::RecordingRenderer;
using wp::test::RenderedSample;

namespace {

// {171252A0-8820-4AFE-9DF8-5C92B2D66B04}
DEFINE_GUID(CLSID_LavSplitter, 0x171252A0, 0x8820, 0x4AFE, 0x9D, 0xF8, 0x5C, 0x92, 0xB2, 0xD6, 0x6B, 0x04);

void Make(const std::string& commands) {
    std::string out;
    ASSERT_EQ(0, wp::test::RunInDrive(commands, &out)) << out;
}

struct Graph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *source = nullptr, *splitter = nullptr;
    std::vector<RecordingRenderer*> renderers;

    void Build(const std::string& name) {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_LavSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&splitter));
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(splitter, u"splitter"));
        IFileSourceFilter* fs = nullptr;
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, (void**)&fs));
        const std::string path = "C:\\" + name;
        const std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(S_OK, fs->Load((LPCOLESTR)wide.c_str(), nullptr));
        fs->Release();
        IPin* out = wp::test::PinOf(source, PINDIR_OUTPUT);
        IPin* in = wp::test::PinOf(splitter, PINDIR_INPUT);
        ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
        out->Release();
        in->Release();
        for (int i = 0;; ++i) {
            IPin* pin = wp::test::PinOf(splitter, PINDIR_OUTPUT, i);
            if (!pin)
                break;
            RecordingRenderer* r = new RecordingRenderer();
            r->AddRef();
            renderers.push_back(r);
            const std::u16string label = u"sink " + std::u16string(1, char16_t(u'0' + i));
            ASSERT_EQ(S_OK, graph->AddFilter(r, (LPCWSTR)label.c_str()));
            IPin* sink = wp::test::PinOf(r, PINDIR_INPUT);
            EXPECT_EQ(S_OK, graph->ConnectDirect(pin, sink, nullptr));
            sink->Release();
            pin->Release();
        }
        IMediaFilter* mf = nullptr;
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
        mf->SetSyncSource(nullptr);  // render as fast as the samples come
        mf->Release();
    }
    template <class T>
    T* Get(REFIID iid) {
        T* p = nullptr;
        graph->QueryInterface(iid, (void**)&p);
        return p;
    }
    ~Graph() {
        if (graph) {
            IMediaControl* mc = Get<IMediaControl>(IID_IMediaControl);
            mc->Stop();
            mc->Release();
            graph->Release();
        }
        for (RecordingRenderer* r : renderers)
            r->Release();
        if (splitter)
            splitter->Release();
        if (source)
            source->Release();
    }
};

// ffprobe's packets with their decoding time where they carry no presentation time (AVI video).
std::vector<ProbePacket> Probe(const std::string& path) {
    std::vector<ProbePacket> packets;
    for (const std::string& line :
         Lines(RunCommand("ffprobe -v error -show_data_hash MD5 -show_entries packet=stream_index,pts,dts,flags,"
                          "data_hash -of csv=p=0 \"" +
                          path + "\""))) {
        ProbePacket p = {};
        char pts[32] = {}, flags[16] = {}, hash[64] = {};
        long long dts = 0;
        if (sscanf(line.c_str(), "%d,%31[^,],%lld,%15[^,],MD5:%63s", &p.stream, pts, &dts, flags, hash) != 5)
            continue;
        p.pts = strcmp(pts, "N/A") ? atoll(pts) : dts;
        p.key = flags[0] == 'K';
        p.md5 = hash;
        packets.push_back(p);
    }
    return packets;
}

// Rounded to the nearest 100 ns, as the splitter's times are.
LONGLONG Time_100ns(const ProbePacket& p, const ProbeStream& s) {
    return (p.pts * s.tbNum * 10000000 + s.tbDen / 2) / s.tbDen;
}

// ffprobe's packets of `stream` in file order, from the last key frame at or before `from` (video)
// or the first packet at or after `from` (audio), up to the first packet at or after `to`.
std::vector<ProbePacket> Between(const std::vector<ProbePacket>& all, const ProbeStream& s, bool video, LONGLONG from,
                                 LONGLONG to) {
    std::vector<ProbePacket> v;
    for (const ProbePacket& p : all)
        if (p.stream == s.index)
            v.push_back(p);
    size_t first = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (video ? v[i].key && Time_100ns(v[i], s) <= from : Time_100ns(v[i], s) < from)
            first = video ? i : i + 1;
    size_t end = first;
    while (end < v.size() && Time_100ns(v[end], s) < to)
        ++end;
    return std::vector<ProbePacket>(v.begin() + first, v.begin() + end);
}

class LavSplitterGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavSplitter.ax"));
    }
};

// A seek to 1 s with a stop at 1.6 s, taken stopped or paused, then a run: the segment is
// [1 s, 1.6 s] on both pins, the video starts at ffprobe's last key frame at or before 1 s,
// every packet after it comes as ffprobe lists it up to the last starting before the stop; the
// paused seek reaches each renderer as one flush. The duration is ffprobe's.
TEST_F(LavSplitterGraph, SeeksToTheKeyFrameBeforeTheTargetAndEndsAtTheStop) {
    const LONGLONG kTarget = 10000000, kStop = 16000000;
    for (const char* name : {"seek.mp4", "seek.avi"}) {
        Make("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 "
             "-g 12 -c:a aac " +
             std::string(name));
        const std::string host = wp::test::DrivePath(name);
        const std::vector<ProbeStream> streams = ProbeStreams(host);
        const std::vector<ProbePacket> packets = Probe(host);
        ASSERT_EQ(2u, streams.size());
        ASSERT_EQ("video", streams[0].codecType);
        const double probed_s =
            atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 \"" + host + "\"").c_str());
        for (bool paused : {false, true}) {
            SCOPED_TRACE(std::string(name) + (paused ? " paused" : " stopped"));
            Graph g;
            g.Build(name);
            ASSERT_EQ(2u, g.renderers.size());
            IMediaControl* mc = g.Get<IMediaControl>(IID_IMediaControl);
            IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking);
            LONGLONG duration = 0;
            EXPECT_EQ(S_OK, ms->GetDuration(&duration));
            EXPECT_NEAR(probed_s * 1e7, double(duration), 10);
            if (paused) {
                ASSERT_TRUE(SUCCEEDED(mc->Pause()));
            }
            std::vector<int> flushes;
            for (RecordingRenderer* r : g.renderers)
                flushes.push_back(r->Flushes());
            LONGLONG cur = kTarget, stop = kStop;
            ASSERT_EQ(S_OK,
                      ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
            for (size_t i = 0; i < g.renderers.size(); ++i)
                EXPECT_EQ(flushes[i] + (paused ? 1 : 0), g.renderers[i]->Flushes());
            LONGLONG reported = 0;
            EXPECT_EQ(S_OK, ms->GetStopPosition(&reported));
            EXPECT_EQ(kStop, reported);
            for (RecordingRenderer* r : g.renderers)
                r->Clear();
            EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));

            for (size_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                CBasePin* in = g.renderers[i]->GetPin(0);
                EXPECT_EQ(kTarget, in->CurrentStartTime());
                EXPECT_EQ(kStop, in->CurrentStopTime());
                const ProbeStream& s = streams[i];
                const bool video = s.codecType == "video";
                std::vector<RenderedSample> got = g.renderers[i]->Samples();
                ASSERT_FALSE(got.empty());
                // Audio from the first packet the reader met, near the video's key frame.
                const LONGLONG from = video ? kTarget : kTarget + got[0].start;
                const std::vector<ProbePacket> want = Between(packets, s, video, from, kStop);
                if (!video) {
                    const LONGLONG key = Time_100ns(Between(packets, streams[0], true, kTarget, kStop)[0], streams[0]);
                    EXPECT_LE(llabs(from - key), 1000000) << from << " " << key;
                }
                ASSERT_EQ(want.size(), got.size());
                for (size_t k = 0; k < got.size(); ++k) {
                    SCOPED_TRACE(k);
                    EXPECT_EQ(want[k].md5, Md5(got[k].bytes));
                    // Packets without a presentation time (AVI video) go out untimed.
                    if (got[k].timed) {
                        EXPECT_LE(llabs(Time_100ns(want[k], s) - kTarget - got[k].start), 1);
                        EXPECT_EQ(got[k].start < 0, got[k].preroll);
                    }
                    if (video) {
                        EXPECT_EQ(want[k].key, got[k].sync);
                    }
                }
            }
            ms->Release();
            mc->Release();
        }
    }
}

}  // namespace
