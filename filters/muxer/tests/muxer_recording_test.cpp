// Recordings through the filter: its input pins connected to a scripted upstream pin, samples
// pushed while running, the file read back by ffprobe and mkvinfo.
#include <gtest/gtest.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <sim/clock.h>
#include <uuids.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "../muxer_filter.h"
#include <mkv_test_support.h>
#include <mkv_test_sample.h>

namespace {

// The upstream side of a connection: an output pin that only says what it is.
class UpstreamPin : public IPin {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    ULONG refs = 1;
};

struct Recording : ::testing::Test {
    void SetUp() override {
        HRESULT hr = S_OK;
        CUnknown* u = CMuxerFilter::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&filter), S_OK);
        muxer = static_cast<CMuxerFilter*>(u);
        ASSERT_EQ(filter->QueryInterface(IID_IFileSinkFilter, (void**)&sink), S_OK);
    }
    void TearDown() override {
        filter->Stop();
        for (int i = 0; i < 3; ++i)
            muxer->GetPin(i)->Disconnect();
        sink->Release();
        filter->Release();
    }
    // Connects as an upstream output pin does: the connection, then the allocator.
    HRESULT Connect(int pin, const AM_MEDIA_TYPE& mt) {
        HRESULT hr = muxer->GetPin(pin)->ReceiveConnection(&upstream[pin], &mt);
        if (FAILED(hr))
            return hr;
        IMemAllocator* alloc = nullptr;
        hr = Input(pin)->GetAllocator(&alloc);
        if (FAILED(hr))
            return hr;
        hr = Input(pin)->NotifyAllocator(alloc, FALSE);
        alloc->Release();
        return hr;
    }
    IMemInputPin* Input(int pin) {
        IMemInputPin* in = nullptr;
        muxer->GetPin(pin)->QueryInterface(IID_IMemInputPin, (void**)&in);
        if (in)
            in->Release();  // the filter keeps it alive
        return in;
    }
    std::string Path(const char* name) {
        const char* m = getenv("WP_MACHINE");
        return std::string(m ? m : "/tmp") + "/drive_c/" + name;
    }
    // Names the output C:\<name> and runs the filter.
    void Begin(const std::string& name) {
        std::u16string wide = u"C:\\";
        for (char c : name)
            wide += char16_t(c);
        ASSERT_EQ(sink->SetFileName((LPCOLESTR)wide.c_str(), nullptr), S_OK);
        ASSERT_EQ(filter->Pause(), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
    }
    std::vector<BYTE> ReadBack(const std::string& name) {
        std::vector<BYTE> b;
        FILE* f = fopen(Path(name.c_str()).c_str(), "rb");
        EXPECT_NE(f, nullptr) << name;
        BYTE buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
            b.insert(b.end(), buf, buf + n);
        if (f)
            fclose(f);
        return b;
    }
    IBaseFilter* filter = nullptr;
    IFileSinkFilter* sink = nullptr;
    CMuxerFilter* muxer = nullptr;
    UpstreamPin upstream[3];
};

AM_MEDIA_TYPE MjpegType(std::vector<BYTE>& format) {
    format.assign(sizeof(VIDEOINFOHEADER), 0);
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)format.data();
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = 320;
    vih->bmiHeader.biHeight = 240;
    vih->bmiHeader.biCompression = 0x47504A4D;
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_MJPG;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = (ULONG)format.size();
    mt.pbFormat = format.data();
    return mt;
}

AM_MEDIA_TYPE Ac3Type(std::vector<BYTE>& format) {
    format.assign(18, 0);
    WAVEFORMATEX* wf = (WAVEFORMATEX*)format.data();
    wf->nChannels = 2;
    wf->nSamplesPerSec = 48000;
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_DOLBY_AC3;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = 18;
    mt.pbFormat = format.data();
    return mt;
}

TEST_F(Recording, VideoAndAudioThroughThePins) {
    std::vector<BYTE> vf, af;
    AM_MEDIA_TYPE vt = MjpegType(vf), at = Ac3Type(af);
    ASSERT_EQ(Connect(0, vt), S_OK);
    ASSERT_EQ(Connect(1, at), S_OK);
    ASSERT_EQ(sink->SetFileName((LPCOLESTR)u"C:\\pins.mkv", nullptr), S_OK);
    // Upstream hands each buffer over once; the muxer holds video buffers until written.
    std::vector<std::unique_ptr<TestSample>> frames;
    TestSample frame(4000), audio(768);
    std::vector<BYTE> payload(4000, 0x42);
    // Samples before the filter runs are ignored.
    frame.Fill(payload.data(), 4000, true, true, 0);
    ASSERT_EQ(Input(0)->Receive(&frame), VFW_E_WRONG_STATE);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(Input(0)->Receive(&frame), S_OK);  // paused: accepted, not recorded
    ASSERT_EQ(filter->Run(0), S_OK);
    for (int i = 0; i < 50; ++i) {
        frames.emplace_back(new TestSample(4000));
        frames.back()->Fill(payload.data(), 4000, i % 25 == 0, true, i * 400000LL);
        ASSERT_EQ(Input(0)->Receive(frames.back().get()), S_OK);
        audio.Fill(payload.data(), 768, true, true, i * 400000LL);
        ASSERT_EQ(Input(1)->Receive(&audio), S_OK);
    }
    ASSERT_EQ(filter->Stop(), S_OK);
    std::string path = Path("pins.mkv");
    std::string info = RunCommand("mkvinfo -a \"" + path + "\"");
    EXPECT_NE(info.find("Codec ID: V_MJPEG"), std::string::npos) << info;
    EXPECT_NE(info.find("Codec ID: A_AC3"), std::string::npos) << info;
    EXPECT_NE(info.find("Pixel height: 240"), std::string::npos) << info;
    EXPECT_EQ(CountOf(info, "+ Simple block:"), 100u) << info;
    for (auto& f : frames)
        EXPECT_EQ(f->Refs(), 1u);
}

// Video-only MPEG-2 whose upstream marks no sync points: key frames come from I-pictures.
TEST_F(Recording, Mpeg2KeyFramesFromPictureTypes) {
    std::vector<BYTE> format(FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader), 0);
    MPEG2VIDEOINFO* m = (MPEG2VIDEOINFO*)format.data();
    m->hdr.AvgTimePerFrame = 400000;
    m->hdr.bmiHeader.biWidth = 720;
    m->hdr.bmiHeader.biHeight = 576;
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mt.formattype = FORMAT_MPEG2Video;
    mt.cbFormat = (ULONG)format.size();
    mt.pbFormat = format.data();
    ASSERT_EQ(Connect(0, mt), S_OK);
    ASSERT_EQ(sink->SetFileName((LPCOLESTR)u"C:\\mpeg2.mkv", nullptr), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    std::vector<std::unique_ptr<TestSample>> pics;
    for (int i = 0; i < 6; ++i) {
        pics.emplace_back(new TestSample(64));
        TestSample& pic = *pics.back();
        // picture start code, temporal reference, picture_coding_type I for every third
        BYTE type = i % 3 == 0 ? 1 : 2;
        BYTE es[16] = {0, 0, 1, 0, 0, (BYTE)(type << 3), 0xFF, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0};
        pic.Fill(es, sizeof(es), false, true, i * 400000LL);
        ASSERT_EQ(Input(0)->Receive(&pic), S_OK);
    }
    ASSERT_EQ(filter->Stop(), S_OK);
    const std::vector<BYTE> b = ReadBack("mpeg2.mkv");
    std::vector<EbmlElement> all = WalkEbml(b, 0, b.size());
    std::vector<int> keys;
    for (const EbmlElement& e : all)
        if (e.id == MkvId::SimpleBlock)
            keys.push_back(b[e.dataOffset + 3] == 0x80);
    EXPECT_EQ(keys, (std::vector<int>{1, 0, 0, 1, 0, 0}));
}

// A type the layout cannot hold is refused at connection; a disconnected pin leaves no track.
TEST_F(Recording, RefusedTypesAndDisconnectedPins) {
    std::vector<BYTE> af;
    AM_MEDIA_TYPE pcm = Ac3Type(af);
    pcm.subtype = MEDIASUBTYPE_PCM;
    EXPECT_EQ(Connect(1, pcm), VFW_E_TYPE_NOT_ACCEPTED);
    std::vector<BYTE> big(18 + 6000, 0);
    ((WAVEFORMATEX*)big.data())->cbSize = 6000;
    AM_MEDIA_TYPE huge = Ac3Type(af);
    huge.cbFormat = (ULONG)big.size();
    huge.pbFormat = big.data();
    EXPECT_TRUE(FAILED(Connect(1, huge)));  // CodecPrivate past the audio entry's room
    AM_MEDIA_TYPE at = Ac3Type(af);
    ASSERT_EQ(Connect(1, at), S_OK);
    ASSERT_EQ(muxer->GetPin(1)->Disconnect(), S_OK);
    std::vector<BYTE> vf;
    AM_MEDIA_TYPE vt = MjpegType(vf);
    ASSERT_EQ(Connect(0, vt), S_OK);
    ASSERT_EQ(sink->SetFileName((LPCOLESTR)u"C:\\onetrack.mkv", nullptr), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    std::string info = RunCommand("mkvinfo -a \"" + Path("onetrack.mkv") + "\"");
    EXPECT_EQ(CountOf(info, "+ Track\n"), 1u) << info;
}

// Recordings stopped at chosen points, one after another on one filter: before anything came,
// after one or two pictures, with sound before the first picture, before the first key frame, and
// inside the second Cluster. Each file reads in ffprobe without a complaint, packet for packet,
// and in mkvinfo block for block. The payloads are real JPEG and AC-3 frames from ffmpeg, so that
// ffprobe's probing decodes them.
TEST_F(Recording, EveryEarlyStopLeavesAFileTheReadersOpen) {
    int rc = 0;
    std::string jpeg =
        RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v mjpeg -f image2pipe -", &rc);
    std::string ac3 = RunCommand(
        "ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 -c:a ac3 -b:a 192k -f ac3 -",
        &rc);
    if (jpeg.size() < 1000 || ac3.size() < 768 * 50)
        GTEST_SKIP() << "ffmpeg missing (tools/setup.sh installs it)";
    const long kAc3Frame = 768;  // 1536 samples at 48 kHz and 192 kbit/s: 32 ms
    std::vector<BYTE> vf, af;
    AM_MEDIA_TYPE vt = MjpegType(vf), at = Ac3Type(af);
    ASSERT_EQ(Connect(0, vt), S_OK);
    ASSERT_EQ(Connect(1, at), S_OK);
    struct Row {
        const char* name;
        int pictures;
        bool keys;  // every picture a key frame; else none is
        int sounds;
    };
    const Row rows[] = {
        {"nothing", 0, true, 0},
        {"one picture", 1, true, 0},
        {"two pictures", 2, true, 0},
        {"sound before the first picture", 0, true, 5},
        {"before the first key frame", 3, false, 2},
        {"inside the second Cluster", 40, true, 50},
    };
    std::vector<std::unique_ptr<TestSample>> held;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string("stop_") + std::to_string(&row - rows) + ".mkv";
        ASSERT_NO_FATAL_FAILURE(Begin(name));
        TestSample sound(kAc3Frame);
        for (int i = 0; i < std::max(row.pictures, row.sounds); ++i) {
            if (i < row.sounds) {
                sound.Fill(ac3.data() + i * kAc3Frame, kAc3Frame, true, true, i * 320000LL);
                ASSERT_EQ(Input(1)->Receive(&sound), S_OK);
            }
            if (i < row.pictures) {
                held.emplace_back(new TestSample((ULONG)jpeg.size()));
                held.back()->Fill(jpeg.data(), (ULONG)jpeg.size(), row.keys && i % 25 == 0, true, i * 400000LL);
                ASSERT_EQ(Input(0)->Receive(held.back().get()), S_OK);
            }
        }
        ASSERT_EQ(filter->Stop(), S_OK);
        const std::string path = Path(name.c_str());
        std::string packets =
            RunCommand("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 \"" + path + "\"", &rc);
        EXPECT_EQ(rc, 0) << packets;
        EXPECT_EQ(packets.find_first_not_of("01\n"), std::string::npos) << packets;
        EXPECT_EQ(CountOf(packets, "0\n"), size_t(row.pictures)) << packets;
        EXPECT_EQ(CountOf(packets, "1\n"), size_t(row.sounds)) << packets;
        std::string info = RunCommand("mkvinfo -a \"" + path + "\"", &rc);
        EXPECT_EQ(rc, 0) << info;
        EXPECT_EQ(CountOf(info, "+ Simple block:"), size_t(row.pictures + row.sounds)) << info;
    }
}

// A producer handing over pictures as fast as it can while recordings start and stop under it,
// each picture numbered: a picture that came while the stop ran goes into the recording it came
// in or is ignored, never into the next one, and the stopped filter holds none of them. (A
// picture that passed the running check just before the stop was left in the queue about once in
// a hundred stops: a thousand stops find it.)
TEST_F(Recording, APictureThatCameDuringTheStopStaysOutOfTheNextRecording) {
    std::vector<BYTE> vf;
    AM_MEDIA_TYPE vt = MjpegType(vf);
    ASSERT_EQ(Connect(0, vt), S_OK);
    std::vector<std::unique_ptr<TestSample>> pool;
    for (int i = 0; i < 64; ++i)
        pool.emplace_back(new TestSample(8));
    std::atomic<int> phase{0};  // 0 waits, 1 hands over, 2 ends
    std::atomic<ULONG> next{1}, accepted{0};
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr), waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread producer([&] {
        for (size_t i = 0; phase != 2; ++i) {
            if (phase == 0) {
                SetEvent(waiting);
                WaitForSingleObject(wake, INFINITE);
                continue;
            }
            TestSample& s = *pool[i % pool.size()];
            if (s.Refs() != 1)
                continue;  // still queued in the filter
            const ULONG n = next++;
            BYTE number[8] = {BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
            s.Fill(number, sizeof number, true, true, LONGLONG(n) * 400000);
            if (Input(0)->Receive(&s) == S_OK)
                ++accepted;
        }
    });
    auto pause = [&] {
        ResetEvent(waiting);
        phase = 0;
        return WaitForSingleObject(waiting, 60000) == WAIT_OBJECT_0;
    };
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race_" + std::to_string(round % 2) + ".mkv";
        ASSERT_NO_FATAL_FAILURE(Begin(name));
        const ULONG first = next;
        const ULONG enough = accepted + 20;
        phase = 1;
        SetEvent(wake);
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (const ULONGLONG limit = WpClockNowMs() + 60000; accepted < enough && WpClockNowMs() < limit;)
            WaitForSingleObject(never, 1);
        CloseHandle(never);
        ASSERT_EQ(filter->Stop(), S_OK);  // while the producer goes on
        ASSERT_TRUE(pause());
        for (size_t i = 0; i < pool.size(); ++i)
            EXPECT_EQ(pool[i]->Refs(), 1u) << "picture buffer " << i << " is still held by the stopped filter";
        const std::vector<BYTE> b = ReadBack(name);
        size_t blocks = 0;
        for (const EbmlElement& e : WalkEbml(b, 0, b.size())) {
            if (e.id != MkvId::SimpleBlock || e.size < 8)
                continue;
            const BYTE* p = &b[e.dataOffset + 4];
            const ULONG number = ULONG(p[0]) << 24 | ULONG(p[1]) << 16 | ULONG(p[2]) << 8 | p[3];
            EXPECT_GE(number, first) << "a picture handed over before this recording began";
            ++blocks;
        }
        EXPECT_GE(blocks, 20u);
    }
    phase = 2;
    SetEvent(wake);
    producer.join();
    CloseHandle(wake);
    CloseHandle(waiting);
}

}  // namespace
