// A pull splitter ("AVI Splitter", "LAV Splitter") behind "File Source (Async.)" in a real graph,
// one recording renderer per output pin, and its seek held against ffprobe's packet list of the
// file: the key frame the video starts on, every packet's bytes, time and key flag, none missing
// or extra up to the stop position. Include with the base classes (strmbase) linked.
#pragma once

#include <gtest/gtest.h>
#include <graph_testing.h>
#include <mkv_reader_testing.h>
#include <recording_renderer.h>
#include <streams.h>

#include <string>
#include <vector>

namespace mkvtest {

struct PullSplitterGraph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *source = nullptr, *splitter = nullptr;
    std::vector<wp::test::RecordingRenderer*> renderers;

    // `name` of the machine's drive through the splitter, a renderer on each output.
    void Build(REFCLSID splitterClsid, const std::string& name) {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(splitterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&splitter));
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
            wp::test::RecordingRenderer* r = new wp::test::RecordingRenderer();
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
    ~PullSplitterGraph() {
        if (graph) {
            IMediaControl* mc = Get<IMediaControl>(IID_IMediaControl);
            mc->Stop();
            mc->Release();
            graph->Release();
        }
        for (wp::test::RecordingRenderer* r : renderers)
            r->Release();
        if (splitter)
            splitter->Release();
        if (source)
            source->Release();
    }
};

// Rounded to the nearest 100 ns, as the splitters' times are.
inline LONGLONG ProbedTime_100ns(const ProbePacket& p, const ProbeStream& s) {
    return (p.pts * s.tbNum * 10000000 + s.tbDen / 2) / s.tbDen;
}

// ffprobe's packets of `s` in file order, from the last key frame at or before `from` (video)
// or the packet at `from` (audio, within a unit), up to the first packet at or after `to`.
inline std::vector<ProbePacket> ProbedSegment(const std::vector<ProbePacket>& all, const ProbeStream& s, bool video,
                                              LONGLONG from, LONGLONG to) {
    std::vector<ProbePacket> v;
    for (const ProbePacket& p : all)
        if (p.stream == s.index)
            v.push_back(p);
    size_t first = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (video ? v[i].key && ProbedTime_100ns(v[i], s) <= from : ProbedTime_100ns(v[i], s) < from - 1)
            first = video ? i : i + 1;
    size_t end = first;
    while (end < v.size() && ProbedTime_100ns(v[end], s) < to)
        ++end;
    return std::vector<ProbePacket>(v.begin() + first, v.begin() + end);
}

// A seek to 1 s with a stop at 1.6 s, taken stopped or paused, then a run of `name` (video
// first, then audio, a key frame every 12 frames at 25 fps): the segment is [1 s, 1.6 s] on both
// pins; the video starts at ffprobe's last key frame at or before 1 s and every packet after it
// comes up to the last starting before the stop; the audio from near that key frame on; the
// paused seek reaches each renderer as one flush; the duration is ffprobe's within 1 ms.
inline void ExpectSeekToTheKeyFrameAndTheStop(REFCLSID splitterClsid, const std::string& name) {
    const LONGLONG kTarget = 10000000, kStop = 16000000;
    const std::string host = wp::test::DrivePath(name);
    const std::vector<ProbeStream> streams = ProbeStreams(host);
    const std::vector<ProbePacket> packets = ProbePacketsOrDecodeTimes(host);
    ASSERT_EQ(2u, streams.size());
    ASSERT_EQ("video", streams[0].codecType);
    const double probed_s =
        atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 \"" + host + "\"").c_str());
    for (bool paused : {false, true}) {
        SCOPED_TRACE(name + (paused ? " paused" : " stopped"));
        PullSplitterGraph g;
        g.Build(splitterClsid, name);
        ASSERT_EQ(2u, g.renderers.size());
        IMediaControl* mc = g.Get<IMediaControl>(IID_IMediaControl);
        IMediaSeeking* ms = g.Get<IMediaSeeking>(IID_IMediaSeeking);
        LONGLONG duration = 0;
        EXPECT_EQ(S_OK, ms->GetDuration(&duration));
        EXPECT_NEAR(probed_s * 1e7, double(duration), 10000);
        if (paused) {
            ASSERT_TRUE(SUCCEEDED(mc->Pause()));
        }
        std::vector<int> flushes;
        for (wp::test::RecordingRenderer* r : g.renderers)
            flushes.push_back(r->Flushes());
        LONGLONG cur = kTarget, stop = kStop;
        ASSERT_EQ(S_OK, ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
        for (size_t i = 0; i < g.renderers.size(); ++i)
            EXPECT_EQ(flushes[i] + (paused ? 1 : 0), g.renderers[i]->Flushes());
        LONGLONG reported = 0;
        EXPECT_EQ(S_OK, ms->GetStopPosition(&reported));
        EXPECT_EQ(kStop, reported);
        // Each output pin, asked itself, is at the target until the graph runs.
        for (int i = 0; i < 2; ++i) {
            IPin* out = wp::test::PinOf(g.splitter, PINDIR_OUTPUT, i);
            ASSERT_NE(nullptr, out);
            IMediaSeeking* pin = nullptr;
            ASSERT_EQ(S_OK, out->QueryInterface(IID_IMediaSeeking, (void**)&pin));
            LONGLONG current = -1, pinStop = -1;
            EXPECT_EQ(S_OK, pin->GetPositions(&current, &pinStop));
            EXPECT_EQ(kTarget, current);
            EXPECT_EQ(kStop, pinStop);
            pin->Release();
            out->Release();
        }
        for (wp::test::RecordingRenderer* r : g.renderers)
            r->Clear();
        EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(g.graph, 60000));

        const LONGLONG key = ProbedTime_100ns(ProbedSegment(packets, streams[0], true, kTarget, kStop)[0], streams[0]);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            CBasePin* in = g.renderers[i]->GetPin(0);
            EXPECT_EQ(kTarget, in->CurrentStartTime());
            EXPECT_EQ(kStop, in->CurrentStopTime());
            const ProbeStream& s = streams[i];
            const bool video = i == 0;
            std::vector<wp::test::RenderedSample> got = g.renderers[i]->Samples();
            ASSERT_FALSE(got.empty());
            const LONGLONG from = video ? kTarget : kTarget + got[0].start;
            if (!video) {
                EXPECT_LE(llabs(from - key), 1000000) << "the audio starts 0.1 s or less from the key frame";
            }
            const std::vector<ProbePacket> want = ProbedSegment(packets, s, video, from, kStop);
            ASSERT_EQ(want.size(), got.size());
            for (size_t k = 0; k < got.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(want[k].md5, Md5(got[k].bytes));
                // Packets without a presentation time of their own may go out untimed.
                if (got[k].timed) {
                    EXPECT_LE(llabs(ProbedTime_100ns(want[k], s) - kTarget - got[k].start), 1);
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

}  // namespace mkvtest
