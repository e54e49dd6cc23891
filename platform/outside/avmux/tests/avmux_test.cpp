// The record multiplexers as registered modules in record graphs of quartz: NV12 pictures and a
// PCM tone through the outside encoders (or MPEG-2 pictures ffmpeg encodes at test time) into the
// multiplexer and "Orla Deft Writer"; ffprobe reads the streams, codecs and frame counts of the
// file, a fragmented MP4 cut short still reads; the filter contract.
#include <dvdmedia.h>
#include <math.h>
#include <mmreg.h>
#include <oleauto.h>
#include <uuids.h>

#include <filter_harness.h>
#include <graph_testing.h>
#include <outside_testing.h>
#include <pcm_type.h>
#include <push_source.h>

#include <OutsideFilters.h>
#include <deft_writer.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using outside::test::HostPath;
using outside::test::Output;
using wp::test::PcmType;
using wp::test::ReadHostFile;
using wp::test::RegisterModule;

typedef std::vector<BYTE> Bytes;

const CLSID kTsMux = {0xCFD28198, 0x115C, 0x4606, {0xBD, 0x64, 0x27, 0xA7, 0xE0, 0x05, 0x1D, 0x2A}};
const CLSID kMp4Mux = {0xEBA0A777, 0x129A, 0x44BE, {0xBB, 0x5F, 0x2B, 0x0C, 0x51, 0xA1, 0x0D, 0x99}};
const CLSID kPsMux = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
const CLSID kMp2 = {0x15BEBB32, 0x5BB5, 0x42B6, {0xB4, 0x5A, 0xBA, 0x49, 0xF7, 0x8B, 0xA1, 0x9F}};
const CLSID kAc3 = {0xB8D27088, 0xFF5F, 0x4B7C, {0x98, 0xDC, 0x0E, 0x91, 0xA1, 0x69, 0x62, 0x86}};
const CLSID kAac = {0x8BC7AC4E, 0x45B5, 0x4774, {0x82, 0x40, 0x94, 0xE4, 0x82, 0x12, 0x12, 0xB3}};
const CLSID kMpeg2Pictures = GUID_NULL;  // pictures from ffmpeg, no encoder filter
const CLSID kMpeg2Encoder = {0x3677BF2F, 0xE86A, 0x49A5, {0xAE, 0x34, 0x3C, 0x94, 0xD3, 0x07, 0x20, 0x19}};

const int kWidth = 320, kHeight = 240, kFrames = 30;

CMediaType Nv12Type() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_NV12);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* v = (VIDEOINFOHEADER*)mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    memset(v, 0, sizeof *v);
    v->AvgTimePerFrame = 400000;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = kWidth;
    v->bmiHeader.biHeight = kHeight;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 12;
    v->bmiHeader.biCompression = MEDIASUBTYPE_NV12.Data1;
    v->bmiHeader.biSizeImage = kWidth * kHeight * 3 / 2;
    return mt;
}

CMediaType Mpeg2Type() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    MPEG2VIDEOINFO* m = (MPEG2VIDEOINFO*)mt.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO));
    memset(m, 0, sizeof(*m));
    m->hdr.AvgTimePerFrame = 400000;
    m->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m->hdr.bmiHeader.biWidth = kWidth;
    m->hdr.bmiHeader.biHeight = kHeight;
    return mt;
}

// ffmpeg's MPEG-2 pictures of a test pattern, one sample each (headers with the picture after).
std::vector<Bytes> Mpeg2Pictures() {
    std::string host = HostPath("C:\\pictures.m2v");
    EXPECT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -bf 0 -c:v "
                     "mpeg2video -f mpeg2video '" +
                     host + "' 2>&1"),
              "");
    Bytes es = ReadHostFile(host);
    std::vector<Bytes> pictures;
    size_t begin = 0;
    bool seenPicture = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1)
            continue;
        BYTE code = es[i + 3];
        // A picture ends where the next sequence header, GOP or picture begins.
        if ((code == 0x00 || code == 0xB3 || code == 0xB8) && seenPicture) {
            pictures.emplace_back(es.begin() + long(begin), es.begin() + long(i));
            begin = i;
            seenPicture = false;
        }
        if (code == 0x00)
            seenPicture = true;
    }
    pictures.emplace_back(es.begin() + long(begin), es.end());
    return pictures;
}

std::vector<Bytes> NvPictures() {
    std::vector<Bytes> frames;
    for (int n = 0; n < 4; ++n) {
        Bytes f(size_t(kWidth) * kHeight * 3 / 2, 128);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                f[size_t(y) * kWidth + x] = BYTE(128 + 90 * sin((x + 8 * n) / 19.0));
        frames.push_back(f);
    }
    return frames;
}

std::vector<Bytes> Tone() {
    std::vector<Bytes> chunks;
    for (int c = 0; c < 60; ++c) {  // 1.2 s in 20 ms chunks
        Bytes b(3840);
        short* s = (short*)b.data();
        for (int i = 0; i < 960; ++i)
            s[2 * i] = s[2 * i + 1] = short(8000 * sin(2 * M_PI * 440 * (c * 960 + i) / 48000.0));
        chunks.push_back(b);
    }
    return chunks;
}

struct Row {
    const char* name;
    CLSID muxer;
    const char* muxModule;
    CLSID video;  // an encoder, or kMpeg2Pictures
    const char* videoModule;
    CLSID audio;
    const char* audioModule;
    const char* file;
    const char* videoCodec;
    const char* audioCodec;
};

const Row kRows[] = {
    {"TsH264Mp2", kTsMux, "DeftTsMux.ax", CLSID_DeftEncoderDefault1, "DeftX264.ax", kMp2, "DeftMp2.ax", "C:\\rec.ts",
     "h264", "mp2"},
    {"Mp4H264Aac", kMp4Mux, "DeftMp4Mux.ax", CLSID_DeftEncoderDefault1, "DeftX264.ax", kAac, "DeftAac.ax",
     "C:\\rec.mp4", "h264", "aac"},
    {"Mp4H265Aac", kMp4Mux, "DeftMp4Mux.ax", CLSID_DeftEncoderDefault2, "DeftX265.ax", kAac, "DeftAac.ax",
     "C:\\rec265.mp4", "hevc", "aac"},
    {"PsMpeg2Mp2", kPsMux, "DeftPsMux.ax", kMpeg2Pictures, nullptr, kMp2, "DeftMp2.ax", "C:\\rec.mpg", "mpeg2video",
     "mp2"},
    {"PsDeftMpeg2Mp2", kPsMux, "DeftPsMux.ax", kMpeg2Encoder, "DeftMpeg2.ax", kMp2, "DeftMp2.ax", "C:\\rec2.mpg",
     "mpeg2video", "mp2"},
    {"TsH264Ac3", kTsMux, "DeftTsMux.ax", CLSID_DeftEncoderDefault1, "DeftX264.ax", kAc3, "DeftAc3.ax",
     "C:\\rec_ac3.ts", "h264", "ac3"},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

IBaseFilter* Create(REFCLSID clsid) {
    IBaseFilter* f = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
    return f;
}

class RecordGraph : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& r = GetParam();
        for (const char* m : {"quartz.dll", "DeftWriter.ax", r.muxModule, r.audioModule, r.videoModule}) {
            if (!m)
                continue;
            ASSERT_EQ(S_OK, RegisterModule(m)) << m;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(RecordGraph, FileReadsWithBothStreams) {
    const Row& r = GetParam();
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    std::vector<IBaseFilter*> filters;
    auto add = [&](IBaseFilter* f, const char16_t* name) {
        EXPECT_EQ(S_OK, graph->AddFilter(f, (LPCWSTR)name));
        filters.push_back(f);
        return f;
    };
    const bool mpeg2 = r.video == kMpeg2Pictures;
    wp::test::PushSource* video = mpeg2 ? wp::test::NewFramePushSource(Mpeg2Type(), Mpeg2Pictures(), kFrames, 400000)
                                        : wp::test::NewFramePushSource(Nv12Type(), NvPictures(), kFrames, 400000);
    wp::test::PushSource* audio = wp::test::NewFramePushSource(PcmType(), Tone(), 60, 200000);
    video->AddRef();
    audio->AddRef();
    add(video, u"Video");
    add(audio, u"Audio");
    IBaseFilter* muxer = add(Create(r.muxer), u"Muxer");
    IBaseFilter* writer = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_DeftWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer));
    add(writer, u"" ORLA_NAME_WRITER);
    IDeftWriter* deft = nullptr;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IDeftWriter, (void**)&deft));
    ASSERT_EQ(S_OK, deft->SetFileName(r.file));
    deft->Release();
    IPin* videoIn = wp::test::PinOf(muxer, PINDIR_INPUT, 0);
    IPin* audioIn = wp::test::PinOf(muxer, PINDIR_INPUT, 1);
    auto link = [&](IBaseFilter* from, IPin* to) {
        IPin* out = wp::test::PinOf(from, PINDIR_OUTPUT);
        EXPECT_EQ(S_OK, graph->ConnectDirect(out, to, nullptr));
        out->Release();
    };
    if (mpeg2) {
        link(video, videoIn);
    } else {
        IBaseFilter* enc = add(Create(r.video), u"Video encoder");
        ASSERT_EQ(S_OK, outside::test::Link(graph, video, enc));
        link(enc, videoIn);
    }
    IBaseFilter* aenc = add(Create(r.audio), u"Audio encoder");
    ASSERT_EQ(S_OK, outside::test::Link(graph, audio, aenc));
    link(aenc, audioIn);
    videoIn->Release();
    audioIn->Release();
    ASSERT_EQ(S_OK, outside::test::Link(graph, muxer, writer));
    ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    for (IBaseFilter* f : filters)
        f->Release();
    graph->Release();

    std::string file = HostPath(r.file);
    std::string probe =
        Output("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames "
               "-of csv=p=0 '" +
               file + "' 2>&1");
    EXPECT_NE(probe.find(std::string(r.videoCodec) + ",video," + std::to_string(kFrames)), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string(r.audioCodec) + ",audio,"), std::string::npos) << probe;
    std::string duration = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' 2>&1");
    EXPECT_NEAR(atof(duration.c_str()), 1.2, 0.15) << duration;

    if (r.muxer == kMp4Mux) {
        // Fragmented: the first part of the file alone still reads.
        Bytes bytes = ReadHostFile(file);
        std::string cut = file + ".cut.mp4";
        FILE* f = fopen(cut.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size() * 2 / 3, f);
        fclose(f);
        std::string part = Output("ffprobe -v error -count_frames -select_streams v -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" +
                                  cut + "' 2>/dev/null");
        EXPECT_GT(atoi(part.c_str()), 0) << "a cut-off file reads up to its last fragment: " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordGraph, ::testing::ValuesIn(kRows), RowName);

// A recording stopped while its sources still deliver: the multiplexer's trailer reaches the
// stopped writer through its stream, so the fragmented MP4 ends with its fragment index and
// ffprobe reads every fragment.
// An MP4 recording of H.264 and AAC from pushed pictures and tone into `file`, stopped after 80
// pictures; `fullAtStop` leaves the disk of C: no room from then on. The graph's events after
// the stop come back.
std::vector<std::pair<long, LONG_PTR>> StopAnMp4Recording(const char* file, bool fullAtStop) {
    std::vector<std::pair<long, LONG_PTR>> events;
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftMp4Mux.ax", "DeftX264.ax", "DeftAac.ax"})
        EXPECT_EQ(S_OK, RegisterModule(m)) << m;
    EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    HANDLE enough = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Bytes> pictures = NvPictures();
    auto sent = std::make_shared<int>(0);
    wp::test::PushSource* video = new wp::test::PushSource(
        Nv12Type(), ULONG(kWidth * kHeight * 3 / 2), [sent, pictures, enough](IMediaSample* s) -> HRESULT {
            int n = (*sent)++;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            memcpy(p, pictures[size_t(n) % pictures.size()].data(), pictures[0].size());
            s->SetActualDataLength(long(pictures[0].size()));
            REFERENCE_TIME a = n * 400000LL, b = a + 400000;
            s->SetTime(&a, &b);
            if (n == 80)
                SetEvent(enough);
            return S_OK;
        });
    std::vector<Bytes> tone = Tone();
    auto chunks = std::make_shared<int>(0);
    wp::test::PushSource* audio =
        new wp::test::PushSource(PcmType(), 3840, [chunks, tone, sent](IMediaSample* s) -> HRESULT {
            // Audio keeps pace with the pictures, 20 ms a chunk.
            while (*chunks * 200000LL > (*sent + 2) * 400000LL)
                Sleep(1);
            int n = (*chunks)++;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            memcpy(p, tone[size_t(n) % tone.size()].data(), 3840);
            s->SetActualDataLength(3840);
            REFERENCE_TIME a = n * 200000LL, b = a + 200000;
            s->SetTime(&a, &b);
            return S_OK;
        });
    IBaseFilter* muxer = Create(kMp4Mux);
    IBaseFilter* venc = Create(CLSID_DeftEncoderDefault1);
    IBaseFilter* aenc = Create(kAac);
    IBaseFilter* writer = Create(CLSID_DeftWriter);
    video->AddRef();
    audio->AddRef();
    int i = 0;
    for (IBaseFilter* f : {(IBaseFilter*)video, (IBaseFilter*)audio, muxer, venc, aenc, writer}) {
        std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i++));
        EXPECT_EQ(S_OK, graph->AddFilter(f, (LPCWSTR)name.c_str()));
    }
    IDeftWriter* deft = nullptr;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IDeftWriter, (void**)&deft));
    EXPECT_EQ(S_OK, deft->SetFileName(file));
    deft->Release();
    EXPECT_EQ(S_OK, outside::test::Link(graph, video, venc));
    EXPECT_EQ(S_OK, outside::test::Link(graph, audio, aenc));
    for (int k = 0; k < 2; ++k) {
        IPin* out = wp::test::PinOf(k ? aenc : venc, PINDIR_OUTPUT);
        IPin* in = wp::test::PinOf(muxer, PINDIR_INPUT, k);
        EXPECT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
        out->Release();
        in->Release();
    }
    EXPECT_EQ(S_OK, outside::test::Link(graph, muxer, writer));
    IMediaFilter* mf = nullptr;
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
    mf->SetSyncSource(nullptr);
    mf->Release();
    IMediaControl* control = nullptr;
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(enough, 60000));
    if (fullAtStop)
        WpMachineSetDiskLimit("C:\\", 0);
    EXPECT_EQ(S_OK, control->Stop());
    WpMachineSetDiskLimit("C:\\", ~0ull);
    control->Release();
    IMediaEvent* queue = nullptr;
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&queue));
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (queue && queue->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events.push_back({code, p1});
        queue->FreeEventParams(code, p1, p2);
    }
    if (queue)
        queue->Release();
    for (IUnknown* u : {(IUnknown*)muxer, (IUnknown*)venc, (IUnknown*)aenc, (IUnknown*)writer})
        u->Release();
    video->Release();
    audio->Release();
    graph->Release();
    CloseHandle(enough);
    CoUninitialize();

    return events;
}

TEST(Multiplexers, StoppedRecordingGetsItsTrailer) {
    for (const auto& e : StopAnMp4Recording("C:\\stopped.mp4", false))
        EXPECT_NE(EC_ERRORABORT, e.first);
    Bytes file = ReadHostFile(HostPath("C:\\stopped.mp4"));
    ASSERT_GT(file.size(), 1000u);
    std::string tail(file.end() - 64, file.end());
    EXPECT_NE(tail.find("mfro"), std::string::npos) << "the fragment index closes the file";
    std::string probe = Output("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                               "-of csv=p=0 '" +
                               HostPath("C:\\stopped.mp4") + "' 2>&1");
    EXPECT_GE(atoi(probe.c_str()), 80) << probe;
}

// The disk full when the stop writes the one fragment and the fragment index: the stop says the
// recording failed, with the write's own error, once.
TEST(Multiplexers, ATrailerThatDoesNotLandIsReported) {
    size_t aborts = 0, others = 0;
    for (const auto& e : StopAnMp4Recording("C:\\full_at_stop.mp4", true)) {
        aborts += e.first == EC_ERRORABORT && HRESULT(e.second) == HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        others += e.first == EC_ERRORABORT && HRESULT(e.second) != HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
    EXPECT_EQ(1u, aborts);
    EXPECT_EQ(0u, others);
}

TEST(Multiplexers, RefuseStreamsTheyCannotCarry) {
    ASSERT_EQ(S_OK, RegisterModule("DeftTsMux.ax"));
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IBaseFilter* muxer = Create(kTsMux);
    IPin* videoIn = wp::test::PinOf(muxer, PINDIR_INPUT, 0);
    IPin* audioIn = wp::test::PinOf(muxer, PINDIR_INPUT, 1);
    CMediaType nv12 = Nv12Type(), pcm = PcmType(), avc1 = Mpeg2Type();
    avc1.SetSubtype(&MEDIASUBTYPE_AVC1);  // without parameter sets
    EXPECT_EQ(S_FALSE, videoIn->QueryAccept(&nv12));
    EXPECT_EQ(S_FALSE, videoIn->QueryAccept(&avc1));
    EXPECT_EQ(S_FALSE, audioIn->QueryAccept(&pcm));
    CMediaType mpeg2 = Mpeg2Type();
    EXPECT_EQ(S_OK, videoIn->QueryAccept(&mpeg2));
    EXPECT_EQ(S_FALSE, audioIn->QueryAccept(&mpeg2));
    videoIn->Release();
    audioIn->Release();
    muxer->Release();
    CoUninitialize();
}

// One video stream through `muxer` into "Orla Deft Writer": ffmpeg's MPEG-2 pictures, or NV12
// pictures through the H.264 encoder with a key frame only at the start, or the MPEG-2 pictures
// of a given `source`; `configure` sets the multiplexer up before the run. The file's host path.
std::string RecordVideo(REFCLSID clsid, const char* file, const std::function<void(IBaseFilter*)>& configure,
                        wp::test::PushSource* source = nullptr) {
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    const bool mpeg2 = source || clsid == kPsMux;
    wp::test::PushSource* video = source  ? source
                                  : mpeg2 ? wp::test::NewFramePushSource(Mpeg2Type(), Mpeg2Pictures(), kFrames, 400000)
                                          : wp::test::NewFramePushSource(Nv12Type(), NvPictures(), kFrames, 400000);
    video->AddRef();
    EXPECT_EQ(S_OK, graph->AddFilter(video, u"Video"));
    IBaseFilter* muxer = Create(clsid);
    EXPECT_EQ(S_OK, graph->AddFilter(muxer, u"Muxer"));
    configure(muxer);
    IBaseFilter* writer = Create(CLSID_DeftWriter);
    EXPECT_EQ(S_OK, graph->AddFilter(writer, u"" ORLA_NAME_WRITER));
    IDeftWriter* deft = nullptr;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IDeftWriter, (void**)&deft));
    EXPECT_EQ(S_OK, deft->SetFileName(file));
    deft->Release();
    IBaseFilter* encoder = nullptr;
    IBaseFilter* upstream = video;
    if (!mpeg2) {
        encoder = Create(CLSID_DeftEncoderDefault1);
        EXPECT_EQ(S_OK, graph->AddFilter(encoder, u"Video encoder"));
        IDeftEncoder* settings = nullptr;
        EncParams* params = nullptr;
        EXPECT_EQ(S_OK, encoder->QueryInterface(IID_IDeftEncoder, (void**)&settings));
        EXPECT_EQ(S_OK, settings->GetParams(&params));
        params->value[6] = 10000;  // key interval in ms: one key frame in the 1.2 s
        settings->Release();
        EXPECT_EQ(S_OK, outside::test::Link(graph, video, encoder));
        upstream = encoder;
    }
    IPin* out = wp::test::PinOf(upstream, PINDIR_OUTPUT);
    IPin* in = wp::test::PinOf(muxer, PINDIR_INPUT, 0);
    EXPECT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
    out->Release();
    in->Release();
    EXPECT_EQ(S_OK, outside::test::Link(graph, muxer, writer));
    EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(video), muxer, writer, encoder})
        if (f)
            f->Release();
    graph->Release();
    return HostPath(file);
}

// Pictures a burst of completions stamped closer than one 90 kHz tick apart, or at one time: the
// containers take no two packets of a stream at one time, so each still reaches the file, none
// aborts the recording, and the pictures keep their order.
TEST(Multiplexers, PicturesStampedWithinOneTickAllReachTheFile) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftPsMux.ax", "DeftTsMux.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const std::vector<Bytes> pictures = Mpeg2Pictures();
    ASSERT_EQ(size_t(kFrames), pictures.size());
    const struct {
        CLSID muxer;
        const char* file;
    } rows[] = {{kPsMux, "C:\\burst.mpg"}, {kTsMux, "C:\\burst.ts"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        auto sent = std::make_shared<int>(0);
        wp::test::PushSource* video = new wp::test::PushSource(
            Mpeg2Type(), 1 << 16,
            [sent, &pictures](IMediaSample* s) -> HRESULT {
                const int n = *sent;
                if (n >= kFrames)
                    return S_FALSE;
                ++*sent;
                BYTE* p = nullptr;
                s->GetPointer(&p);
                memcpy(p, pictures[size_t(n)].data(), pictures[size_t(n)].size());
                s->SetActualDataLength(long(pictures[size_t(n)].size()));
                // 10 and 11 five microseconds apart (one tick), 12 at 11's time.
                REFERENCE_TIME a = n == 11 || n == 12 ? 10 * 400000LL + 50 : n * 400000LL, b = a + 400000;
                s->SetTime(&a, &b);
                s->SetSyncPoint(TRUE);
                return S_OK;
            },
            [sent]() -> HRESULT {
                *sent = 0;
                return S_OK;
            });
        const std::string file = RecordVideo(
            r.muxer, r.file, [](IBaseFilter*) {}, video);

        std::string probe = Output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                   file + "' 2>&1");
        EXPECT_EQ(atoi(probe.c_str()), kFrames) << probe;
        // The pictures in their order: ffmpeg's decode of the file against its decode of the
        // elementary stream, frame by frame.
        std::string frames = Output("ffmpeg -v error -i '" + file +
                                    "' -fps_mode passthrough -f framemd5 - 2>&1 | grep -v '^#' | cut -d, -f6");
        std::string reference = Output("ffmpeg -v error -i '" + HostPath("C:\\pictures.m2v") +
                                       "' -fps_mode passthrough -f framemd5 - 2>&1 | grep -v '^#' | cut -d, -f6");
        EXPECT_EQ(reference, frames);
    }
    CoUninitialize();
}

// The two sources into the multiplexer's inputs, the multiplexer into the writer on `file`.
void AddRecording(IGraphBuilder* graph, IBaseFilter* video, IBaseFilter* audio, IBaseFilter* muxer, IBaseFilter* writer,
                  const char* file) {
    EXPECT_EQ(S_OK, graph->AddFilter(video, u"Video"));
    EXPECT_EQ(S_OK, graph->AddFilter(audio, u"Audio"));
    EXPECT_EQ(S_OK, graph->AddFilter(muxer, u"Muxer"));
    EXPECT_EQ(S_OK, graph->AddFilter(writer, u"" ORLA_NAME_WRITER));
    IDeftWriter* deft = nullptr;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IDeftWriter, (void**)&deft));
    EXPECT_EQ(S_OK, deft->SetFileName(file));
    deft->Release();
    for (int k = 0; k < 2; ++k) {
        IPin* out = wp::test::PinOf(k ? audio : video, PINDIR_OUTPUT);
        IPin* in = wp::test::PinOf(muxer, PINDIR_INPUT, k);
        EXPECT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
        out->Release();
        in->Release();
    }
    EXPECT_EQ(S_OK, outside::test::Link(graph, muxer, writer));
}

// ffmpeg's AC-3 frames of a tone, 48 kHz at 192 kbit/s: 768 bytes each, 32 ms apart.
std::vector<Bytes> Ac3Frames() {
    const std::string host = HostPath("C:\\tone.ac3");
    EXPECT_EQ(Output("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:a ac3 -b:a 192k "
                     "-f ac3 '" +
                     host + "' 2>&1"),
              "");
    const Bytes es = ReadHostFile(host);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 768 <= es.size(); at += 768)
        frames.emplace_back(es.begin() + long(at), es.begin() + long(at + 768));
    return frames;
}

// ffmpeg's AAC frames of a stereo tone at 48 kHz, out of their ADTS headers (7 bytes, no CRC).
std::vector<Bytes> AacFrames() {
    const std::string host = HostPath("C:\\tone.aac");
    EXPECT_EQ(Output("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a aac "
                     "-f adts '" +
                     host + "' 2>&1"),
              "");
    const Bytes adts = ReadHostFile(host);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const size_t length = (size_t(adts[at + 3] & 3) << 11) | (size_t(adts[at + 4]) << 3) | (adts[at + 5] >> 5);
        if (length < 7 || at + length > adts.size())
            break;
        frames.emplace_back(adts.begin() + long(at + 7), adts.begin() + long(at + length));
        at += length;
    }
    return frames;
}

// AAC's type for a multiplexer that takes no frame before its header: 48 kHz stereo, its
// AudioSpecificConfig (LC, rate index 3, two channels) after the WAVEFORMATEX.
CMediaType AacType() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX* wf = (WAVEFORMATEX*)mt.AllocFormatBuffer(sizeof(WAVEFORMATEX) + 2);
    memset(wf, 0, sizeof(*wf));
    wf->wFormatTag = 0x00FF;
    wf->nChannels = 2;
    wf->nSamplesPerSec = 48000;
    wf->nBlockAlign = 1;
    wf->nAvgBytesPerSec = 16000;
    wf->cbSize = 2;
    BYTE* config = (BYTE*)(wf + 1);
    config[0] = 0x11, config[1] = 0x90;
    return mt;
}

CMediaType Ac3Type() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX* wf = (WAVEFORMATEX*)mt.AllocFormatBuffer(sizeof(WAVEFORMATEX));
    memset(wf, 0, sizeof(*wf));
    wf->wFormatTag = 0x2000;
    wf->nChannels = 1;
    wf->nSamplesPerSec = 48000;
    wf->nBlockAlign = 768;
    wf->nAvgBytesPerSec = 24000;
    return mt;
}

// The graph stops the writer before the multiplexer, and the record sources may still deliver in
// between: the pictures and sound that arrive then still reach the file and the trailer follows,
// both when the inputs end before the multiplexer stops and when the stop comes first. Each
// source holds at half its stream until the writer alone has stopped. Before, the first refused
// delivery ended the file there: the program stream lost its trailer (and with it the sound it
// still held), the transport stream the rest of its pictures.
TEST(Multiplexers, WhatArrivesAfterTheWriterStoppedStillReachesTheFile) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftPsMux.ax", "DeftTsMux.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const std::vector<Bytes> pictures = Mpeg2Pictures(), sound = Ac3Frames();
    ASSERT_EQ(size_t(kFrames), pictures.size());
    ASSERT_GE(sound.size(), 30u);
    const struct {
        CLSID muxer;
        const char* file;
        bool endFirst;  // the inputs end before the graph stops
    } rows[] = {{kPsMux, "C:\\late_ended.mpg", true},
                {kPsMux, "C:\\late_stopped.mpg", false},
                {kTsMux, "C:\\late_ended.ts", true},
                {kTsMux, "C:\\late_stopped.ts", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        HANDLE writerStopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE stopping = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE halves[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        HANDLE ends[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        // Frames of `frames` stamped `period` apart; at half the stream the source says so and
        // waits for the writer's stop; after the last frame it says so, and without `endFirst`
        // sends nothing more instead of ending.
        auto source = [&](const CMediaType& type, const std::vector<Bytes>* frames, REFERENCE_TIME period, int which) {
            auto sent = std::make_shared<int>(0);
            const bool endFirst = r.endFirst;
            HANDLE half = halves[which], end = ends[which];
            return new wp::test::PushSource(
                type, 1 << 16,
                [=](IMediaSample* s) -> HRESULT {
                    const int n = *sent;
                    if (n == int(frames->size()) / 2) {
                        SetEvent(half);
                        WaitForSingleObject(writerStopped, 60000);
                    }
                    if (n >= int(frames->size())) {
                        SetEvent(end);
                        if (endFirst)
                            return S_FALSE;
                        // Nothing more until the graph stops.
                        WaitForSingleObject(stopping, 60000);
                        REFERENCE_TIME a = n * period;
                        s->SetTime(&a, &a);
                        s->SetActualDataLength(0);
                        return S_OK;
                    }
                    ++*sent;
                    const Bytes& f = (*frames)[size_t(n)];
                    BYTE* p = nullptr;
                    s->GetPointer(&p);
                    memcpy(p, f.data(), f.size());
                    s->SetActualDataLength(long(f.size()));
                    REFERENCE_TIME a = n * period, b = a + period;
                    s->SetTime(&a, &b);
                    s->SetSyncPoint(TRUE);
                    return S_OK;
                },
                [sent]() -> HRESULT {
                    *sent = 0;
                    return S_OK;
                });
        };
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        wp::test::PushSource* video = source(Mpeg2Type(), &pictures, 400000, 0);
        wp::test::PushSource* audio = source(Ac3Type(), &sound, 320000, 1);
        video->AddRef();
        audio->AddRef();
        IBaseFilter* muxer = Create(r.muxer);
        IBaseFilter* writer = Create(CLSID_DeftWriter);
        AddRecording(graph, video, audio, muxer, writer, r.file);
        IMediaFilter* mf = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
        mf->SetSyncSource(nullptr);
        mf->Release();
        IMediaControl* control = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, halves, TRUE, 60000));
        EXPECT_EQ(S_OK, writer->Stop());
        SetEvent(writerStopped);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, ends, TRUE, 60000));
        SetEvent(stopping);
        EXPECT_EQ(S_OK, control->Stop());
        control->Release();
        IMediaEvent* queue = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&queue));
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (queue && queue->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            EXPECT_NE(EC_ERRORABORT, code) << std::hex << p1;
            queue->FreeEventParams(code, p1, p2);
        }
        if (queue)
            queue->Release();
        for (IBaseFilter* f : {static_cast<IBaseFilter*>(video), static_cast<IBaseFilter*>(audio), muxer, writer})
            f->Release();
        graph->Release();
        for (HANDLE h : {writerStopped, stopping, halves[0], halves[1], ends[0], ends[1]})
            CloseHandle(h);

        // Every picture and every AC-3 frame, as ffprobe counts them.
        const std::string probe =
            Output("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                   HostPath(r.file) + "' 2>&1");
        EXPECT_NE(std::string::npos, probe.find("mpeg2video," + std::to_string(kFrames))) << probe;
        EXPECT_NE(std::string::npos, probe.find("ac3," + std::to_string(sound.size()))) << probe;
    }
    CoUninitialize();
}

// A recording whose sound goes silent: a few audio frames (or none), then nothing while twelve
// seconds of pictures come in. The pictures still reach the file as they come, but for the last second, so
// that a recording cut off there (a killed process) keeps them: the file read while the
// recording runs holds them. libavformat held ten seconds back, and its program stream wrote
// nothing at all until the stop, holding every picture in memory.
TEST(Multiplexers, PicturesReachTheFileWhileTheSoundIsSilent) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftTsMux.ax", "DeftMp4Mux.ax", "DeftPsMux.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::vector<Bytes> pictures;
    const std::vector<Bytes> gop = Mpeg2Pictures();
    for (int k = 0; k < 10; ++k)
        pictures.insert(pictures.end(), gop.begin(), gop.end());
    const std::vector<Bytes> ac3 = Ac3Frames(), aac = AacFrames();
    ASSERT_GE(ac3.size(), 5u);
    ASSERT_GE(aac.size(), 10u);
    const struct {
        CLSID muxer;
        const char* file;
        CMediaType audioType;
        std::vector<Bytes> sound;  // before the silence
        REFERENCE_TIME frame;
        REFERENCE_TIME first = 0;  // the first sound's start: an encoder's priming comes before zero
    } rows[] = {{kTsMux, "C:\\silent.ts", Ac3Type(), {ac3.begin(), ac3.begin() + 5}, 320000},
                {kMp4Mux, "C:\\silent.mp4", AacType(), {aac.begin(), aac.begin() + 10}, 213333},
                // No sound at all before the silence: the header waits for no stream.
                {kMp4Mux, "C:\\soundless.mp4", AacType(), {}, 213333},
                {kPsMux, "C:\\silent.mpg", Ac3Type(), {ac3.begin(), ac3.begin() + 5}, 320000},
                {kPsMux, "C:\\soundless.mpg", Ac3Type(), {}, 320000},
                {kPsMux, "C:\\primed.mpg", Ac3Type(), {ac3.begin(), ac3.begin() + 5}, 320000, -100000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        HANDLE stopping = CreateEventA(nullptr, TRUE, FALSE, nullptr),
               sent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE sounded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        auto next = std::make_shared<int>(0);
        // The pictures, 25 a second, once the sound before the silence went out, then nothing
        // until the graph stops.
        wp::test::PushSource* video = new wp::test::PushSource(
            Mpeg2Type(), 1 << 16,
            [&, next](IMediaSample* s) -> HRESULT {
                const int n = *next;
                if (n == 0)
                    WaitForSingleObject(sounded, 60000);
                REFERENCE_TIME a = n * 400000LL, b = a + 400000;
                if (n >= int(pictures.size())) {
                    SetEvent(sent);
                    WaitForSingleObject(stopping, 60000);
                    s->SetTime(&a, &a);
                    s->SetActualDataLength(0);
                    return S_OK;
                }
                ++*next;
                BYTE* p = nullptr;
                s->GetPointer(&p);
                memcpy(p, pictures[size_t(n)].data(), pictures[size_t(n)].size());
                s->SetActualDataLength(long(pictures[size_t(n)].size()));
                s->SetTime(&a, &b);
                s->SetSyncPoint(n % int(gop.size()) == 0);
                return S_OK;
            },
            [next]() -> HRESULT {
                *next = 0;
                return S_OK;
            });
        auto frames = std::make_shared<size_t>(0);
        wp::test::PushSource* audio =
            new wp::test::PushSource(r.audioType, 1 << 16, [&, frames](IMediaSample* s) -> HRESULT {
                const size_t n = (*frames)++;
                if (n >= r.sound.size()) {
                    SetEvent(sounded);
                    WaitForSingleObject(stopping, 60000);
                    return S_FALSE;
                }
                BYTE* p = nullptr;
                s->GetPointer(&p);
                memcpy(p, r.sound[n].data(), r.sound[n].size());
                s->SetActualDataLength(long(r.sound[n].size()));
                REFERENCE_TIME a = r.first + REFERENCE_TIME(n) * r.frame, b = a + r.frame;
                s->SetTime(&a, &b);
                return S_OK;
            });
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        video->AddRef();
        audio->AddRef();
        IBaseFilter* muxer = Create(r.muxer);
        IBaseFilter* writer = Create(CLSID_DeftWriter);
        AddRecording(graph, video, audio, muxer, writer, r.file);
        IMediaFilter* mf = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
        mf->SetSyncSource(nullptr);
        mf->Release();
        IMediaControl* control = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sent, 60000));
        // Delivery is synchronous down to the writer: what the multiplexer let go is on disk.
        const std::string partial = HostPath(r.file) + ".running";
        const Bytes running = ReadHostFile(HostPath(r.file));
        FILE* f = fopen(partial.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(running.data(), 1, running.size(), f);
        fclose(f);
        SetEvent(stopping);
        EXPECT_EQ(S_OK, control->Stop());
        control->Release();
        for (IBaseFilter* x : {static_cast<IBaseFilter*>(video), static_cast<IBaseFilter*>(audio), muxer, writer})
            x->Release();
        graph->Release();
        for (HANDLE h : {stopping, sent, sounded})
            CloseHandle(h);

        const std::string probe = Output("ffprobe -v error -count_frames -select_streams v -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 '" +
                                         partial + "' 2>/dev/null");
        EXPECT_GE(atoi(probe.c_str()), int(pictures.size()) - 25 - int(gop.size()))
            << "pictures of the running recording's file, of " << pictures.size() << " (" << running.size()
            << " bytes): " << probe;
        const std::string whole = Output("ffprobe -v error -count_frames -select_streams v -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 '" +
                                         HostPath(r.file) + "' 2>&1");
        EXPECT_EQ(int(pictures.size()), atoi(whole.c_str())) << whole;
        // The pictures' times lie on one 40 ms grid from the first to the last (a program
        // stream leaves out the time of a picture that shares its packet with the one before).
        std::vector<double> times;
        size_t untimed = 0;
        const std::string pts = Output("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" +
                                       HostPath(r.file) + "' 2>&1");
        for (const char* at = pts.c_str() + strspn(pts.c_str(), ",\r\n "); *at; at += strspn(at, ",\r\n ")) {
            char* end = nullptr;
            const double t = strtod(at, &end);
            if (end == at && strncmp(at, "N/A", 3) == 0)
                ++untimed, end = const_cast<char*>(at) + 3;
            else if (end == at)
                break;
            else
                times.push_back(t);
            at = end;
        }
        std::sort(times.begin(), times.end());
        ASSERT_EQ(pictures.size(), times.size() + untimed) << pts.substr(0, 200);
        ASSERT_GE(times.size(), pictures.size() / 2);
        for (size_t k = 1; k < times.size(); ++k) {
            const double steps = (times[k] - times[k - 1]) / 0.04;
            ASSERT_GE(steps, 0.95) << "picture " << k;
            ASSERT_NEAR(steps, floor(steps + 0.5), 0.05) << "picture " << k;
        }
        EXPECT_LE(times.back() - times.front(), 0.04 * double(pictures.size() - 1) + 0.002);
        if (!r.sound.empty()) {
            const std::string sound = Output("ffprobe -v error -count_frames -select_streams a -show_entries "
                                             "stream=nb_read_frames -of csv=p=0 '" +
                                             HostPath(r.file) + "' 2>&1");
            EXPECT_EQ(int(r.sound.size()), atoi(sound.c_str())) << sound;
        }
    }
    CoUninitialize();
}

// Sound that begins late, while the pictures have run more than the interleaving limit ahead,
// with its first frame stamped before zero (an encoder's priming: libavcodec's MP2 starts 481
// samples early): libavformat has written the pictures by then and taken their start as the
// file's, so that frame would go out with a negative time, which a transport stream wraps to
// 26.5 hours. The sound still lands at the file's start, and the file lasts as long as its streams.
TEST(Multiplexers, LateSoundStampedBeforeZeroKeepsTheFilesTimes) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftTsMux.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::vector<Bytes> pictures;
    const std::vector<Bytes> gop = Mpeg2Pictures();
    for (int k = 0; k < 2; ++k)
        pictures.insert(pictures.end(), gop.begin(), gop.end());
    const std::vector<Bytes> sound = Ac3Frames();
    ASSERT_GE(sound.size(), 30u);
    const REFERENCE_TIME kPriming = -100000;  // 10 ms
    HANDLE sent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto next = std::make_shared<int>(0);
    wp::test::PushSource* video = new wp::test::PushSource(Mpeg2Type(), 1 << 16, [&, next](IMediaSample* s) -> HRESULT {
        const int n = (*next)++;
        if (n >= int(pictures.size())) {
            SetEvent(sent);
            return S_FALSE;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        memcpy(p, pictures[size_t(n)].data(), pictures[size_t(n)].size());
        s->SetActualDataLength(long(pictures[size_t(n)].size()));
        REFERENCE_TIME a = n * 400000LL, b = a + 400000;
        s->SetTime(&a, &b);
        s->SetSyncPoint(n % int(gop.size()) == 0);
        return S_OK;
    });
    auto frames = std::make_shared<size_t>(0);
    wp::test::PushSource* audio = new wp::test::PushSource(Ac3Type(), 1 << 16, [&, frames](IMediaSample* s) -> HRESULT {
        const size_t n = (*frames)++;
        if (n == 0)
            WaitForSingleObject(sent, 60000);
        if (n >= sound.size())
            return S_FALSE;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        memcpy(p, sound[n].data(), sound[n].size());
        s->SetActualDataLength(long(sound[n].size()));
        REFERENCE_TIME a = kPriming + REFERENCE_TIME(n) * 320000, b = a + 320000;
        s->SetTime(&a, &b);
        return S_OK;
    });
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    IBaseFilter* muxer = Create(kTsMux);
    IBaseFilter* writer = Create(CLSID_DeftWriter);
    AddRecording(graph, video, audio, muxer, writer, "C:\\late.ts");
    EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    for (IBaseFilter* x : {muxer, writer})
        x->Release();
    graph->Release();
    CloseHandle(sent);

    const std::string file = HostPath("C:\\late.ts");
    const std::string probe =
        Output("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames,start_time -of "
               "csv=p=0 '" +
               file + "' 2>&1");
    // Each stream's line: codec, start time, frames.
    EXPECT_NE(std::string::npos, probe.find("mpeg2video,0.000000," + std::to_string(pictures.size()))) << probe;
    const size_t sound_at = probe.find("ac3,");
    ASSERT_NE(std::string::npos, sound_at) << probe;
    EXPECT_LT(atof(probe.c_str() + sound_at + 4), 0.1) << "the sound's start: " << probe;
    EXPECT_EQ(int(sound.size()), atoi(strchr(probe.c_str() + sound_at + 4, ',') + 1)) << probe;
    const std::string duration = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
    EXPECT_NEAR(2.4, atof(duration.c_str()), 0.2) << duration << probe;
    CoUninitialize();
}

// The settings interface of the program-stream multiplexer: stream kind, mux rate, preload and
// end code reach the file, as ffprobe reads its start and frames. ffprobe does not report the
// packs' mux rate or system kind: those are read from the first pack header (ISO/IEC 13818-1
// 2.5.3.3, ISO/IEC 11172-1 2.4.3.2); the end code is the file's last four bytes.
TEST(Multiplexers, ProgramStreamSettingsReachTheFile) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftPsMux.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    struct Row {
        const char* file;
        LONG kind, rate, preload_us, endCode;  // -1: not set
        int packKind;                          // 1 MPEG-1, 2 MPEG-2
        DWORD muxRate;                         // 0: not checked
        double start_s;                        // the first picture's time: the preload
        bool endsWithCode;
    } rows[] = {
        {"C:\\ps_default.mpg", -1, -1, -1, -1, 2, 0, 0.5, false},
        {"C:\\ps_record.mpg", -1, 40000000, 768000, 1, 2, 100000, 0.768, true},
        {"C:\\ps_mpeg1.mpg", 1, 0x1300000, 384000, 0, 1, 49808, 0.384, false},
        {"C:\\ps_mpeg2.mpg", 2, 0x1300000, 0, 1, 2, 49808, 0.0, true},
    };
    for (const Row& r : rows) {
        const std::string file = RecordVideo(kPsMux, r.file, [&](IBaseFilter* muxer) {
            IMpeg2MuxerSettings* s = nullptr;
            ASSERT_EQ(S_OK, muxer->QueryInterface(IID_IMpeg2MuxerSettings, (void**)&s));
            // Values it cannot apply are refused and leave the settings as they were.
            EXPECT_EQ(E_INVALIDARG, s->SetStreamKind(3));
            EXPECT_EQ(E_INVALIDARG, s->SetMuxRate(((1u << 22) - 1) * 400 + 1));
            EXPECT_EQ(E_INVALIDARG, s->SetPreload(10000001));
            EXPECT_EQ(E_INVALIDARG, s->SetEndCode(2));
            EXPECT_EQ(E_NOTIMPL, s->Reserved11());
            if (r.kind >= 0) {
                EXPECT_EQ(S_OK, s->SetStreamKind(DWORD(r.kind)));
            }
            if (r.rate >= 0) {
                EXPECT_EQ(S_OK, s->SetMuxRate(DWORD(r.rate)));
            }
            if (r.preload_us >= 0) {
                EXPECT_EQ(S_OK, s->SetPreload(DWORD(r.preload_us)));
            }
            if (r.endCode >= 0) {
                EXPECT_EQ(S_OK, s->SetEndCode(DWORD(r.endCode)));
            }
            s->Release();
        });
        const std::string probe = Output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames:format="
                                         "start_time -of default=nw=1 '" +
                                         file + "' 2>&1");
        EXPECT_NE(std::string::npos, probe.find("nb_read_frames=" + std::to_string(kFrames))) << r.file << probe;
        const size_t at = probe.find("start_time=");
        ASSERT_NE(std::string::npos, at) << probe;
        EXPECT_NEAR(r.start_s, atof(probe.c_str() + at + 11), 0.002) << r.file;
        const Bytes bytes = ReadHostFile(file);
        ASSERT_GT(bytes.size(), 16u);
        ASSERT_EQ(0, memcmp(bytes.data(), "\x00\x00\x01\xBA", 4)) << r.file;
        const int packKind = (bytes[4] & 0xC0) == 0x40 ? 2 : (bytes[4] & 0xF0) == 0x20 ? 1 : 0;
        EXPECT_EQ(r.packKind, packKind) << r.file;
        const DWORD muxRate = packKind == 2
                                  ? (DWORD(bytes[10]) << 14) | (DWORD(bytes[11]) << 6) | (bytes[12] >> 2)
                                  : (DWORD(bytes[9] & 0x7F) << 15) | (DWORD(bytes[10]) << 7) | (bytes[11] >> 1);
        if (r.muxRate) {
            EXPECT_EQ(r.muxRate, muxRate) << r.file;  // 50 bytes/s units, rounded up
        }
        EXPECT_EQ(r.endsWithCode, memcmp(&bytes[bytes.size() - 4], "\x00\x00\x01\xB9", 4) == 0) << r.file;
    }
    CoUninitialize();
}

// The MP4 multiplexer's parameters by GUID, as ffprobe's box trace shows them: fragments from
// each key frame (one key frame here) with the fragment index at the end by default; a longest
// fragment of one second cuts the 1.2 s once; no index; no fragments at all. Values wait for
// Apply(1); Apply(0) drops them.
TEST(Multiplexers, Mp4ParametersShapeTheFile) {
    for (const char* m : {"quartz.dll", "DeftWriter.ax", "DeftMp4Mux.ax", "DeftX264.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    struct Param {
        const GUID* param;
        int value;
    };
    struct Row {
        const char* file;
        std::vector<Param> values;
        int apply;  // -1: no Apply
        int moof, mfra, moov;
    } rows[] = {
        {"C:\\m_default.mp4", {}, -1, 1, 1, 1},
        {"C:\\m_library.mp4",
         {{&MP4PARAM_Fragmented, 1}, {&MP4PARAM_FragmentIndex, 1}, {&MP4PARAM_FragmentSeconds, 6}},
         1,
         1,
         1,
         1},
        {"C:\\m_second.mp4", {{&MP4PARAM_FragmentSeconds, 1}}, 1, 2, 1, 1},
        {"C:\\m_noindex.mp4", {{&MP4PARAM_FragmentIndex, 0}}, 1, 1, 0, 1},
        {"C:\\m_plain.mp4", {{&MP4PARAM_Fragmented, 0}}, 1, 0, 0, 1},
        {"C:\\m_dropped.mp4", {{&MP4PARAM_Fragmented, 0}}, 0, 1, 1, 1},
        {"C:\\m_pending.mp4", {{&MP4PARAM_Fragmented, 0}}, -1, 1, 1, 1},
    };
    const GUID kOther = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    for (const Row& r : rows) {
        const std::string file = RecordVideo(kMp4Mux, r.file, [&](IBaseFilter* muxer) {
            IMp4MuxerParams* p = nullptr;
            ASSERT_EQ(S_OK, muxer->QueryInterface(IID_IMp4MuxerParams, (void**)&p));
            for (const GUID* g : {&MP4PARAM_Fragmented, &MP4PARAM_FragmentIndex, &MP4PARAM_FragmentSeconds})
                EXPECT_EQ(S_OK, p->IsSupported(g));
            EXPECT_EQ(S_FALSE, p->IsSupported(&kOther));
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_INT;
            v.intVal = 1;
            EXPECT_EQ(E_INVALIDARG, p->SetValue(&kOther, &v));
            v.intVal = 2;
            EXPECT_EQ(E_INVALIDARG, p->SetValue(&MP4PARAM_Fragmented, &v));
            v.intVal = 3601;
            EXPECT_EQ(E_INVALIDARG, p->SetValue(&MP4PARAM_FragmentSeconds, &v));
            EXPECT_EQ(E_INVALIDARG, p->Apply(&v));
            v.vt = VT_R8;
            EXPECT_EQ(DISP_E_TYPEMISMATCH, p->SetValue(&MP4PARAM_Fragmented, &v));
            EXPECT_EQ(E_POINTER, p->SetValue(&MP4PARAM_Fragmented, nullptr));
            for (const Param& q : r.values) {
                v.vt = VT_INT;
                v.intVal = q.value;
                EXPECT_EQ(S_OK, p->SetValue(q.param, &v));
            }
            if (r.apply >= 0) {
                v.vt = VT_INT;
                v.intVal = r.apply;
                EXPECT_EQ(S_OK, p->Apply(&v));
            }
            p->Release();
        });
        const std::string probe = Output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                                         "default=nw=1 '" +
                                         file + "' 2>&1");
        EXPECT_NE(std::string::npos, probe.find("nb_read_frames=" + std::to_string(kFrames))) << r.file << probe;
        const std::string trace = Output("ffprobe -v trace '" + file + "' 2>&1");
        auto boxes = [&](const std::string& type) {
            int n = 0;
            for (size_t at = trace.find("type:'" + type + "'"); at != std::string::npos;
                 at = trace.find("type:'" + type + "'", at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(r.moof, boxes("moof")) << r.file;
        EXPECT_EQ(r.mfra, boxes("mfra")) << r.file;
        EXPECT_EQ(r.moov, boxes("moov")) << r.file;
    }
    CoUninitialize();
}

std::vector<fh::FilterContract> ContractRows() {
    std::vector<fh::FilterContract> rows;
    const struct {
        const char* name;
        const char* module;
        CLSID clsid;
    } muxers[] = {{"Ts", "DeftTsMux.ax", kTsMux}, {"Mp4", "DeftMp4Mux.ax", kMp4Mux}, {"Ps", "DeftPsMux.ax", kPsMux}};
    for (const auto& m : muxers) {
        fh::FilterContract c = fh::FilterContract::ByClsid(m.clsid, m.module);
        c.name = m.name;
        c.inputPins = 2;
        c.outputPins = 1;
        rows.push_back(c);
    }
    return rows;
}

WP_FILTER_CONTRACT_TABLE(MuxerContract, ContractRows());

}  // namespace
