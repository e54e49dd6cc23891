// IGraphBuilder::RenderFile: the source chosen by the file's bytes, the parsers registered for
// WAVE and AVI, and the codes for files that render in part or not at all. The files are built
// here byte by byte, independently of the multiplexer.
#include "quartz_test.h"
#include <filter_harness.h>
#include <sim/machine.h>
#include <sim/quartz.h>
#include <stdio.h>

namespace {

void P32(std::vector<BYTE>& v, DWORD x) {
    for (int i = 0; i < 4; i++)
        v.push_back((BYTE)(x >> (8 * i)));
}
void P16(std::vector<BYTE>& v, WORD x) {
    v.push_back((BYTE)x);
    v.push_back((BYTE)(x >> 8));
}
void PF(std::vector<BYTE>& v, const char* f) { v.insert(v.end(), f, f + 4); }
void Chunk(std::vector<BYTE>& v, const char* id, const std::vector<BYTE>& body) {
    PF(v, id);
    P32(v, (DWORD)body.size());
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1)
        v.push_back(0);
}
std::vector<BYTE> List(const char* kind, const std::vector<BYTE>& body) {
    std::vector<BYTE> v;
    PF(v, kind);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<BYTE> WaveFormat(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits) {
    std::vector<BYTE> f;
    P16(f, tag);
    P16(f, channels);
    P32(f, rate);
    P32(f, avgBytes);
    P16(f, blockAlign);
    P16(f, bits);
    return f;
}
std::vector<BYTE> WaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits) {
    return WaveFormat(tag, channels, rate, rate * channels * bits / 8, (WORD)(channels * bits / 8), bits);
}

// The same as WAVE_FORMAT_EXTENSIBLE, its sub-format the family GUID of `tag`.
std::vector<BYTE> Extensible(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits) {
    std::vector<BYTE> f = WaveFormat(WAVE_FORMAT_EXTENSIBLE, channels, rate, avgBytes, blockAlign, bits);
    P16(f, 22);
    P16(f, bits);
    P32(f, 0);
    GUID sub = MEDIASUBTYPE_PCM;
    sub.Data1 = tag;
    const BYTE* g = (const BYTE*)&sub;
    f.insert(f.end(), g, g + sizeof sub);
    return f;
}

std::vector<BYTE> WaveFile(const std::vector<BYTE>& fmt, const std::vector<BYTE>& data) {
    std::vector<BYTE> body;
    PF(body, "WAVE");
    if (!fmt.empty())
        Chunk(body, "fmt ", fmt);
    Chunk(body, "data", data);
    std::vector<BYTE> file;
    Chunk(file, "RIFF", body);
    return file;
}

// 16-bit stereo PCM at 8000 Hz, `ms` long, every sample `level`.
std::vector<BYTE> Wave(int ms, short level, WORD tag = WAVE_FORMAT_PCM, bool withFmt = true) {
    std::vector<BYTE> data;
    for (int i = 0; i < 8 * ms * 2; i++)
        P16(data, (WORD)level);
    return WaveFile(withFmt ? WaveFormat(tag, 2, 8000, 16) : std::vector<BYTE>(), data);
}

DWORD Fourcc(const char* f) {
    return (DWORD)(BYTE)f[0] | (DWORD)(BYTE)f[1] << 8 | (DWORD)(BYTE)f[2] << 16 | (DWORD)(BYTE)f[3] << 24;
}

struct AviSpec {
    DWORD videoFourcc;  // 0: RGB (biBitCount 24)
    int frames;         // 40 ms each
    bool audio;         // plus 8000 Hz stereo PCM, 40 ms per chunk
    bool index = true;
    DWORD scale = 1, rate = 25;  // of the video stream
};

std::vector<BYTE> Avi(const AviSpec& s) {
    const LONG w = 8, h = 8;
    DWORD frameBytes = s.videoFourcc ? w * h * 2 : w * h * 3;
    std::vector<BYTE> hdrl, avih;
    P32(avih, 40000);
    for (int i = 0; i < 3; i++)
        P32(avih, 0);
    P32(avih, (DWORD)s.frames);
    P32(avih, 0);
    P32(avih, s.audio ? 2 : 1);
    P32(avih, 0);
    P32(avih, w);
    P32(avih, h);
    for (int i = 0; i < 4; i++)
        P32(avih, 0);
    Chunk(hdrl, "avih", avih);
    auto strl = [&](bool video) {
        std::vector<BYTE> strh, strf, l;
        PF(strh, video ? "vids" : "auds");
        P32(strh, video ? s.videoFourcc : 0);
        P32(strh, 0);
        P32(strh, 0);
        P32(strh, 0);
        P32(strh, video ? s.scale : 4);     // scale
        P32(strh, video ? s.rate : 32000);  // rate
        P32(strh, 0);
        P32(strh, video ? s.frames : s.frames * 320);
        for (int i = 0; i < 5; i++)
            P32(strh, 0);
        if (video) {
            P32(strf, 40);
            P32(strf, w);
            P32(strf, h);
            P16(strf, 1);
            P16(strf, s.videoFourcc ? 16 : 24);
            P32(strf, s.videoFourcc);
            P32(strf, frameBytes);
            for (int i = 0; i < 4; i++)
                P32(strf, 0);
        } else {
            strf = WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16);
        }
        Chunk(l, "strh", strh);
        Chunk(l, "strf", strf);
        std::vector<BYTE> out;
        Chunk(out, "LIST", List("strl", l));
        return out;
    };
    std::vector<BYTE> v = strl(true);
    hdrl.insert(hdrl.end(), v.begin(), v.end());
    if (s.audio) {
        v = strl(false);
        hdrl.insert(hdrl.end(), v.begin(), v.end());
    }
    std::vector<BYTE> movi, idx;
    auto add = [&](const char* id, DWORD size, BYTE fill) {
        P32(idx, (DWORD)(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24));
        P32(idx, 0x10);
        P32(idx, (DWORD)movi.size() + 4);  // from the 'movi' code
        P32(idx, size);
        Chunk(movi, id, std::vector<BYTE>(size, fill));
    };
    for (int i = 0; i < s.frames; i++) {
        add(s.videoFourcc ? "00dc" : "00db", frameBytes, (BYTE)i);
        if (s.audio)
            add("01wb", 1280, 0x11);
    }
    std::vector<BYTE> body = List("AVI ", {});
    Chunk(body, "LIST", List("hdrl", hdrl));
    Chunk(body, "LIST", List("movi", movi));
    if (s.index)
        Chunk(body, "idx1", idx);
    std::vector<BYTE> file;
    Chunk(file, "RIFF", body);
    return file;
}

class RenderFileTest : public QuartzTest {
protected:
    void SetUp() override {
        graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        CreateDirectoryA("C:\\media", NULL);
    }
    void TearDown() override { graph->Release(); }
    std::string Host(const char* path) {
        char buf[1024];
        WpMachineMapPath(path, buf, sizeof buf);
        return buf;
    }
    void Write(const char* path, const std::vector<BYTE>& bytes) {
        FILE* f = fopen(Host(path).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    bool Has(const std::u16string& name) {
        std::vector<std::u16string> names = GraphNames(graph);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    IGraphBuilder* graph = NULL;
};

TEST_F(RenderFileTest, WaveThroughTheAsyncSourcePlaysToTheEnd) {
    Write("C:\\media\\tone.wav", Wave(300, 1234));
    std::string played = std::string(getenv("WP_MACHINE")) + "/rendered.wav";
    setenv(WP_AUDIO_RECORD_ENV, played.c_str(), 1);
    ASSERT_EQ(S_OK, graph->RenderFile(u"C:\\media\\tone.wav", NULL));
    EXPECT_TRUE(Has(u"C:\\media\\tone.wav")) << "the source is named after the file";
    EXPECT_TRUE(Has(u"Wave Parser"));
    EXPECT_TRUE(Has(u"Default DirectSound Device"));
    EXPECT_EQ(EC_COMPLETE, RunGraphToEnd(graph));
    unsetenv(WP_AUDIO_RECORD_ENV);
    FILE* f = fopen(played.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    fseek(f, 0, SEEK_END);
    EXPECT_EQ(44 + 300 * 32, ftell(f)) << "every byte of the data chunk was played";
    short first = 0;
    fseek(f, 44, SEEK_SET);
    fread(&first, 2, 1, f);
    fclose(f);
    EXPECT_EQ(1234, first);
}

TEST_F(RenderFileTest, AviVideoAndAudioThroughTheSplitter) {
    Write("C:\\media\\clip.avi", Avi({Fourcc("YUY2"), 5, true}));
    ASSERT_EQ(S_OK, graph->RenderFile(u"C:\\media\\clip.avi", NULL));
    EXPECT_TRUE(Has(u"AVI Splitter"));
    EXPECT_TRUE(Has(QT_PREFERRED_NAME)) << "YUY2 video goes through the registered converter";
    EXPECT_TRUE(Has(QT_RENDERER_NAME));
    EXPECT_TRUE(Has(u"Default DirectSound Device"));
    EXPECT_EQ(EC_COMPLETE, RunGraphToEnd(graph));
}

TEST_F(RenderFileTest, AviOfFramesShorterThanTheClockUnitPlays) {
    AviSpec spec{Fourcc("YUY2"), 3, false};
    spec.rate = 20000000;
    Write("C:\\media\\fast.avi", Avi(spec));
    ASSERT_EQ(S_OK, graph->RenderFile(u"C:\\media\\fast.avi", NULL));
    EXPECT_EQ(EC_COMPLETE, RunGraphToEnd(graph));
}

TEST_F(RenderFileTest, AddSourceFilterTypesTheStreamByItsBytes) {
    Write("C:\\media\\named.bin", Wave(40, 1));  // the extension says nothing
    IBaseFilter* src = NULL;
    ASSERT_EQ(S_OK, graph->AddSourceFilter(u"C:\\media\\named.bin", u"Source", &src));
    IPin* out = PinOf(src, PINDIR_OUTPUT);
    ASSERT_NE(nullptr, out);
    IEnumMediaTypes* e = NULL;
    out->EnumMediaTypes(&e);
    AM_MEDIA_TYPE* mt = NULL;
    ASSERT_EQ(S_OK, e->Next(1, &mt, NULL));
    EXPECT_EQ(MEDIATYPE_Stream, mt->majortype);
    EXPECT_EQ(MEDIASUBTYPE_WAVE, mt->subtype);
    DeleteMediaType(mt);
    e->Release();
    out->Release();
    src->Release();
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->AddSourceFilter(u"C:\\media\\none.wav", u"Missing", &src));
    EXPECT_EQ(nullptr, src);
}

// Torn down while running: the parser's stream threads, the audio renderer's clock and its
// end-of-stream timer all go with the graph.
TEST_F(RenderFileTest, GraphReleasedWhileRunningLeavesNoThread) {
    Write("C:\\media\\long.avi", Avi({Fourcc("YUY2"), 100, true}));
    int before = fh::ThreadCount();
    ASSERT_EQ(S_OK, graph->RenderFile(u"C:\\media\\long.avi", NULL));
    IMediaControl* mc = NULL;
    graph->QueryInterface(IID_IMediaControl, (void**)&mc);
    ASSERT_TRUE(SUCCEEDED(mc->Run()));
    OAFilterState fs;
    mc->GetState(5000, &fs);
    EXPECT_EQ(State_Running, fs);
    mc->Release();
    graph->Release();
    graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);  // for TearDown
    EXPECT_TRUE(fh::WaitForThreadCount(before)) << fh::ThreadCount() << " threads, " << before << " before";
}

struct RefusedCase {
    const char* name;
    std::vector<BYTE> bytes;  // empty: no file
    HRESULT expected;
    bool graphLeftEmpty;
};

class RenderFileRefusalTest : public RenderFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RenderFileRefusalTest, CodeAndWhatStaysInTheGraph) {
    const RefusedCase& c = GetParam();
    if (!c.bytes.empty())
        Write("C:\\media\\case.dat", c.bytes);
    else
        DeleteFileA("C:\\media\\case.dat");
    EXPECT_EQ(c.expected, graph->RenderFile(u"C:\\media\\case.dat", NULL));
    EXPECT_EQ(c.graphLeftEmpty, GraphNames(graph).empty());
}

std::vector<BYTE> Truncated(std::vector<BYTE> v, size_t keep) {
    v.resize(keep);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RenderFileRefusalTest,
    ::testing::Values(RefusedCase{"Missing", {}, VFW_E_NOT_FOUND, true},
                      RefusedCase{"UnknownBytes", std::vector<BYTE>(300, 0x5A), VFW_E_UNKNOWN_FILE_TYPE, true},
                      RefusedCase{"WaveWithoutFormat", Wave(40, 1, WAVE_FORMAT_PCM, false), VFW_E_CANNOT_RENDER, true},
                      RefusedCase{"WaveNobodyDecodes", Wave(40, 1, 0x55), VFW_E_CANNOT_RENDER, true},
                      RefusedCase{"AviHeaderOnly", Truncated(Avi({0, 2, false}), 40), VFW_E_CANNOT_RENDER, true},
                      // Video nothing decodes: the audio still plays.
                      RefusedCase{"AviVideoNotRendered", Avi({Fourcc("ZZZZ"), 3, true}), VFW_S_PARTIAL_RENDER, false},
                      RefusedCase{"AviCutShortWithoutIndex", Truncated(Avi({Fourcc("YUY2"), 6, false, false}), 700),
                                  S_OK, false}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// A parser's outputs, each recorded by a harness sink: the file's source, the parser, the sinks.
class ParserOutputTest : public RenderFileTest {
protected:
    void TearDown() override {
        for (fh::RecordingSink* s : sinks)
            s->Release();
        if (parser)
            parser->Release();
        RenderFileTest::TearDown();
    }
    // The parser's answer to the connection of the file; a sink on each of its outputs.
    HRESULT Open(const std::vector<BYTE>& bytes, REFCLSID clsid) {
        Write("C:\\media\\parsed.dat", bytes);
        IBaseFilter* src = NULL;
        HRESULT hr = graph->AddSourceFilter(u"C:\\media\\parsed.dat", u"Source", &src);
        if (FAILED(hr))
            return hr;
        parser = Create<IBaseFilter>(clsid, IID_IBaseFilter);
        graph->AddFilter(parser, u"Parser");
        IPin* out = PinOf(src, PINDIR_OUTPUT);
        IPin* in = PinOf(parser, PINDIR_INPUT);
        hr = graph->ConnectDirect(out, in, NULL);
        out->Release();
        in->Release();
        src->Release();
        for (int n = 0; SUCCEEDED(hr); n++) {
            IPin* stream = PinOf(parser, PINDIR_OUTPUT, n);
            if (!stream)
                break;
            fh::RecordingSink* sink = new fh::RecordingSink();
            sink->AddRef();
            sinks.push_back(sink);
            graph->AddFilter(sink, (u"Sink " + std::u16string(1, (char16_t)(u'0' + n))).c_str());
            hr = graph->ConnectDirect(stream, sink->GetPin(0), NULL);
            stream->Release();
        }
        return hr;
    }
    // Runs until every sink has its end of stream.
    bool RunToEnd() {
        IMediaControl* mc = NULL;
        graph->QueryInterface(IID_IMediaControl, (void**)&mc);
        bool ended = SUCCEEDED(mc->Run());
        for (fh::RecordingSink* s : sinks)
            ended = s->WaitForMark(fh::Mark::EndOfStream, 10000) && ended;
        mc->Stop();
        mc->Release();
        return ended;
    }
    IBaseFilter* parser = NULL;
    std::vector<fh::RecordingSink*> sinks;
};

// The frame time is scale / rate seconds in 100 ns units, to the nearest, at least one unit: frames shorter
// than the clock's unit keep their order and the file plays to its end.
struct FrameTimeCase {
    const char* name;
    DWORD scale, rate;
    REFERENCE_TIME frameTime;
};

void PrintTo(const FrameTimeCase& c, std::ostream* os) { *os << c.name; }

class AviFrameTimeTest : public ParserOutputTest, public ::testing::WithParamInterface<FrameTimeCase> {};

TEST_P(AviFrameTimeTest, FramesFollowEachOther) {
    const FrameTimeCase& c = GetParam();
    AviSpec spec{Fourcc("YUY2"), 3, false};
    spec.scale = c.scale;
    spec.rate = c.rate;
    ASSERT_EQ(S_OK, Open(Avi(spec), CLSID_AviSplitter));
    ASSERT_EQ(1u, sinks.size());
    CMediaType mt = sinks[0]->connectionType();
    ASSERT_EQ(FORMAT_VideoInfo, *mt.FormatType());
    EXPECT_EQ(c.frameTime, ((const VIDEOINFOHEADER*)mt.Format())->AvgTimePerFrame);
    ASSERT_TRUE(RunToEnd());
    std::vector<fh::Recorded> got = sinks[0]->Samples();
    ASSERT_EQ(3u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(S_OK, got[i].timeResult);
        EXPECT_EQ((REFERENCE_TIME)i * c.frameTime, got[i].start) << "frame " << i;
        EXPECT_EQ((REFERENCE_TIME)(i + 1) * c.frameTime, got[i].stop) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AviFrameTimeTest,
                         ::testing::Values(FrameTimeCase{"Pal", 1, 25, 400000},
                                           FrameTimeCase{"Ntsc", 1001, 30000, 333667},
                                           FrameTimeCase{"Ntsc60", 1001, 60000, 166833},
                                           FrameTimeCase{"OneUnit", 1, 10000000, 1},
                                           FrameTimeCase{"BelowOneUnit", 1, 20000000, 1},
                                           FrameTimeCase{"FarBelowOneUnit", 1, 0xFFFFFFFF, 1}),
                         [](const ::testing::TestParamInfo<FrameTimeCase>& i) { return std::string(i.param.name); });

// A stream's times fit REFERENCE_TIME: the longest frames, 0xFFFFFFFF seconds each, fill it
// after 214 frames; one more and the file is refused.
TEST_F(ParserOutputTest, AviWhoseTimesPassTheClockRangeIsRefused) {
    AviSpec spec{Fourcc("YUY2"), 215, false};
    spec.scale = 0xFFFFFFFF;
    spec.rate = 1;
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, Open(Avi(spec), CLSID_AviSplitter));
    EXPECT_TRUE(sinks.empty());
}

TEST_F(ParserOutputTest, AviOfTheLongestFramesUpToTheClockRangePlays) {
    AviSpec spec{Fourcc("YUY2"), 214, false};
    spec.scale = 0xFFFFFFFF;
    spec.rate = 1;
    ASSERT_EQ(S_OK, Open(Avi(spec), CLSID_AviSplitter));
    ASSERT_TRUE(RunToEnd());
    std::vector<fh::Recorded> got = sinks[0]->Samples();
    ASSERT_EQ(214u, got.size());
    EXPECT_EQ(214 * (REFERENCE_TIME)0xFFFFFFFF * UNITS, got.back().stop);
}

// The WAVE data goes out in chunks of whole blocks, at least 100 ms of audio and a few hundred
// bytes each, timed by byte position; a fixed-size sample format whose byte rate is not its
// sample rate times its block is refused.
struct WaveChunkCase {
    const char* name;
    std::vector<BYTE> fmt;
    DWORD dataBytes;
    bool accepted;
    size_t samples;  // delivered, when accepted
};

void PrintTo(const WaveChunkCase& c, std::ostream* os) { *os << c.name; }

class WaveChunkTest : public ParserOutputTest, public ::testing::WithParamInterface<WaveChunkCase> {};

TEST_P(WaveChunkTest, ChunksAndTimes) {
    const WaveChunkCase& c = GetParam();
    HRESULT hr = Open(WaveFile(c.fmt, std::vector<BYTE>(c.dataBytes, 0x80)), CLSID_WAVEParser);
    if (!c.accepted) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_TRUE(sinks.empty());
        return;
    }
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(1u, sinks.size());
    ASSERT_TRUE(RunToEnd());
    std::vector<fh::Recorded> got = sinks[0]->Samples();
    EXPECT_EQ(c.samples, got.size());
    DWORD avgBytes = c.fmt[8] | c.fmt[9] << 8 | c.fmt[10] << 16 | (DWORD)c.fmt[11] << 24;
    LONGLONG bytes = 0;
    for (const fh::Recorded& r : got) {
        EXPECT_EQ(bytes * UNITS / avgBytes, r.start);
        bytes += (LONGLONG)r.bytes.size();
        EXPECT_EQ(bytes * UNITS / avgBytes, r.stop);
    }
    EXPECT_EQ((LONGLONG)c.dataBytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveChunkTest,
    ::testing::Values(
        WaveChunkCase{"Pcm16Stereo", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16), 32000, true, 10},
        WaveChunkCase{"OneByteFramesAtOneHertz", WaveFormat(WAVE_FORMAT_PCM, 1, 1, 1, 1, 8), 4096, true, 8},
        // Compressed: the byte rate is the codec's own.
        WaveChunkCase{"Mp3", WaveFormat(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0), 16000, true, 10},
        WaveChunkCase{"Mp3OneBytePerSecond", WaveFormat(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 1, 1, 0), 2048, true, 4},
        WaveChunkCase{"PcmByteRateNotRateTimesBlock", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 1, 4, 16), 32000, false, 0},
        WaveChunkCase{"ExtensiblePcm", Extensible(WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16), 32000, true, 10},
        WaveChunkCase{"ExtensiblePcmByteRateNotRateTimesBlock", Extensible(WAVE_FORMAT_PCM, 2, 8000, 1, 4, 16), 4096,
                      false, 0},
        WaveChunkCase{"FloatByteRateNotRateTimesBlock", WaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 1, 4, 32), 4096,
                      false, 0}),
    [](const ::testing::TestParamInfo<WaveChunkCase>& i) { return std::string(i.param.name); });

}  // namespace
