// The stock filters: the file writer writing a real file, the audio renderers consuming in real
// time and recording what they played, the null renderer.
#include "quartz_test.h"
#include <sim/machine.h>
#include <sim/quartz.h>
#include <stdio.h>

namespace {

// 16-bit stereo PCM at 8000 Hz: `count` buffers of 100 ms, every sample value `level`, after
// `preroll` buffers of preroll (before time 0, every sample value -`level`).
class CPcmStream : public CSourceStream {
public:
    CPcmStream(HRESULT* phr, CSource* s, int count, short level, int preroll)
        : CSourceStream(NAME("PCM stream"), phr, s, u"Out"), m_count(count), m_level(level), m_preroll(preroll) {}
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX* wf = (WAVEFORMATEX*)mt->AllocFormatBuffer(sizeof(WAVEFORMATEX));
        memset(wf, 0, sizeof *wf);
        wf->wFormatTag = WAVE_FORMAT_PCM;
        wf->nChannels = 2;
        wf->nSamplesPerSec = 8000;
        wf->wBitsPerSample = 16;
        wf->nBlockAlign = 4;
        wf->nAvgBytesPerSec = 32000;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES want = *p, got;
        want.cBuffers = 2;
        want.cbBuffer = kBytes;
        return a->SetProperties(&want, &got);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        if (m_sent >= m_count + m_preroll)
            return S_FALSE;
        const bool preroll = m_sent < m_preroll;
        short* p = NULL;
        s->GetPointer((BYTE**)&p);
        for (int i = 0; i < kBytes / 2; i++)
            p[i] = preroll ? short(-m_level) : m_level;
        s->SetActualDataLength(kBytes);
        REFERENCE_TIME a = (m_sent - m_preroll) * 1000000LL, b = a + 1000000;
        s->SetTime(&a, &b);
        s->SetPreroll(preroll);
        m_sent++;
        return S_OK;
    }
    static const int kBytes = 3200;
    int m_count, m_sent = 0;
    short m_level;
    int m_preroll;
};

class CPcmSource : public CSource {
public:
    CPcmSource(int count, short level, int preroll = 0) : CSource(NAME("PCM source"), NULL, GUID_NULL) {
        HRESULT hr = S_OK;
        new CPcmStream(&hr, this, count, level, preroll);
    }
};

class StockTest : public QuartzTest {
protected:
    void SetUp() override {
        graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        graph->QueryInterface(IID_IMediaEvent, (void**)&events);
    }
    void TearDown() override {
        control->Stop();
        events->Release();
        control->Release();
        graph->Release();
    }
    long RunToEnd() {
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        long code = 0;
        EXPECT_EQ(S_OK, events->WaitForCompletion(10000, &code));
        control->Stop();
        return code;
    }
    std::string HostPath(const char* windowsPath) {
        char buf[1024];
        WpMachineMapPath(windowsPath, buf, sizeof buf);
        return buf;
    }
    IGraphBuilder* graph = NULL;
    IMediaControl* control = NULL;
    IMediaEvent* events = NULL;
};

TEST_F(StockTest, FileWriterWritesTheStreamToARealFile) {
    CTestSource* src = new CTestSource(3);
    src->AddRef();
    IBaseFilter* writer = Create<IBaseFilter>(CLSID_FileWriter, IID_IBaseFilter);
    IFileSinkFilter2* sink = NULL;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IFileSinkFilter2, (void**)&sink));
    CreateDirectoryA("C:\\out", NULL);
    // A longer file there before: overwriting truncates it.
    HANDLE h = CreateFileA("C:\\out\\video.bin", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    std::vector<BYTE> junk(4000, 0x55);
    DWORD n;
    WriteFile(h, junk.data(), (DWORD)junk.size(), &n, NULL);
    CloseHandle(h);

    ASSERT_EQ(S_OK, sink->SetFileName(u"C:\\out\\video.bin", NULL));
    ASSERT_EQ(S_OK, sink->SetMode(AM_FILE_OVERWRITE));
    EXPECT_EQ(E_INVALIDARG, sink->SetMode(0x10));
    LPOLESTR name = NULL;
    ASSERT_EQ(S_OK, sink->GetCurFile(&name, NULL));
    EXPECT_EQ(std::u16string(u"C:\\out\\video.bin"), (const char16_t*)name);
    CoTaskMemFree(name);

    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer, u"File writer"));
    IPin* o = PinOf(src, PINDIR_OUTPUT);
    IPin* i = PinOf(writer, PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(o, i, NULL));
    EXPECT_EQ(EC_COMPLETE, RunToEnd());

    std::vector<BYTE> data = ReadHostFile(HostPath("C:\\out\\video.bin"));
    ASSERT_EQ(768u, data.size());
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(k, data[k * 256 + 17]);
    o->Release();
    i->Release();
    sink->Release();
    writer->Release();
    src->Release();
}

TEST_F(StockTest, FileWriterWithoutAFileFailsToPause) {
    IBaseFilter* writer = Create<IBaseFilter>(CLSID_FileWriter, IID_IBaseFilter);
    ASSERT_EQ(S_OK, graph->AddFilter(writer, u"File writer"));
    EXPECT_TRUE(FAILED(control->Pause()));
    OAFilterState fs;
    control->GetState(0, &fs);
    EXPECT_EQ(State_Stopped, fs);
    writer->Release();
}

// An upstream filter that took IStream finishes the file after the stop and commits to close it;
// one that never commits leaves it open, until it is disconnected.
TEST_F(StockTest, FileWriterKeptOpenForAStreamUserClosesWhenTheUpstreamGoes) {
    CTestSource* src = new CTestSource(2);
    src->AddRef();
    IBaseFilter* writer = Create<IBaseFilter>(CLSID_FileWriter, IID_IBaseFilter);
    IFileSinkFilter2* sink = NULL;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IFileSinkFilter2, (void**)&sink));
    CreateDirectoryA("C:\\out", NULL);
    DeleteFileA("C:\\out\\kept.bin");  // one of an earlier run of this test
    ASSERT_EQ(S_OK, sink->SetFileName(u"C:\\out\\kept.bin", NULL));
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer, u"File writer"));
    IPin* o = PinOf(src, PINDIR_OUTPUT);
    IPin* i = PinOf(writer, PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(o, i, NULL));
    IStream* stream = NULL;
    ASSERT_EQ(S_OK, i->QueryInterface(IID_IStream, (void**)&stream));  // as the upstream filter would
    EXPECT_EQ(EC_COMPLETE, RunToEnd());

    auto OpenAlone = [] {
        HANDLE h = CreateFileA("C:\\out\\kept.bin", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return error;
    };
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, OpenAlone()) << "open for the stream user";
    stream->Release();
    ASSERT_EQ(S_OK, graph->Disconnect(o));
    ASSERT_EQ(S_OK, graph->Disconnect(i));
    EXPECT_EQ((DWORD)NO_ERROR, OpenAlone()) << "closed once nobody upstream can commit";
    EXPECT_EQ(512u, ReadHostFile(HostPath("C:\\out\\kept.bin")).size());
    o->Release();
    i->Release();
    sink->Release();
    writer->Release();
    src->Release();
}

TEST_F(StockTest, AudioRendererPlaysInRealTimeAndRecordsWhatItPlayed) {
    std::string wav = std::string(getenv("WP_MACHINE")) + "/played.wav";
    setenv(WP_AUDIO_RECORD_ENV, wav.c_str(), 1);
    CPcmSource* src = new CPcmSource(4, 1000);
    src->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
    IPin* o = PinOf(src, PINDIR_OUTPUT);
    // Rendering audio picks the DirectSound renderer by merit.
    ASSERT_EQ(S_OK, graph->Render(o));
    IBaseFilter* r = NULL;
    ASSERT_EQ(S_OK, graph->FindFilterByName(u"Default DirectSound Device", &r));
    IBasicAudio* audio = NULL;
    ASSERT_EQ(S_OK, r->QueryInterface(IID_IBasicAudio, (void**)&audio));
    // Set through the graph, which passes the settings to its audio renderer.
    IBasicAudio* graphAudio = NULL;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IBasicAudio, (void**)&graphAudio));
    EXPECT_EQ(E_INVALIDARG, graphAudio->put_Volume(1));
    EXPECT_EQ(E_INVALIDARG, graphAudio->put_Volume(-10001));
    EXPECT_EQ(E_INVALIDARG, graphAudio->put_Balance(-10001));
    EXPECT_EQ(E_INVALIDARG, audio->put_Balance(10001));
    ASSERT_EQ(S_OK, graphAudio->put_Volume(-2000));  // -20 dB: a tenth of the amplitude
    ASSERT_EQ(S_OK, graphAudio->put_Balance(2000));  // left side 20 dB further down
    long v = 0, b = 0;
    audio->get_Volume(&v);
    EXPECT_EQ(-2000, v);
    ASSERT_EQ(S_OK, graphAudio->get_Balance(&b));
    EXPECT_EQ(2000, b);
    graphAudio->Release();

    IMediaFilter* mf = NULL;
    graph->QueryInterface(IID_IMediaFilter, (void**)&mf);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    IReferenceClock* clock = NULL;
    mf->GetSyncSource(&clock);
    ASSERT_NE(nullptr, clock);
    // The graph runs on the audio renderer's own clock.
    IUnknown *clockId = NULL, *rendererId = NULL;
    clock->QueryInterface(IID_IUnknown, (void**)&clockId);
    r->QueryInterface(IID_IUnknown, (void**)&rendererId);
    EXPECT_EQ(rendererId, clockId);
    clockId->Release();
    rendererId->Release();
    REFERENCE_TIME t0 = 0, t1 = 0;
    clock->GetTime(&t0);
    long code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    clock->GetTime(&t1);
    // 400 ms of sound takes (about) 400 ms on the clock to play, however fast it is delivered.
    EXPECT_GE(t1 - t0, 3000000);
    control->Stop();
    unsetenv(WP_AUDIO_RECORD_ENV);

    std::vector<BYTE> file = ReadHostFile(wav);
    ASSERT_EQ(44u + 4 * 3200, file.size());
    EXPECT_EQ(0, memcmp(file.data(), "RIFF", 4));
    EXPECT_EQ(0, memcmp(file.data() + 8, "WAVEfmt ", 8));
    DWORD dataSize;
    memcpy(&dataSize, file.data() + 40, 4);
    EXPECT_EQ(4u * 3200, dataSize);
    short left, right;
    memcpy(&left, file.data() + 44, 2);
    memcpy(&right, file.data() + 46, 2);
    EXPECT_EQ(10, left);
    EXPECT_EQ(100, right);

    clock->Release();
    mf->Release();
    audio->Release();
    r->Release();
    o->Release();
    src->Release();
}

// Preroll samples are not rendered: the record holds what follows them, nothing of theirs.
TEST_F(StockTest, AudioRendererDoesNotPlayPrerollSamples) {
    std::string wav = std::string(getenv("WP_MACHINE")) + "/preroll.wav";
    setenv(WP_AUDIO_RECORD_ENV, wav.c_str(), 1);
    CPcmSource* src = new CPcmSource(2, 1000, 3);
    src->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
    IPin* o = PinOf(src, PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, graph->Render(o));
    EXPECT_EQ(EC_COMPLETE, RunToEnd());
    unsetenv(WP_AUDIO_RECORD_ENV);
    std::vector<BYTE> file = ReadHostFile(wav);
    ASSERT_EQ(44u + 2 * 3200, file.size());
    for (size_t at = 44; at < file.size(); at += 2) {
        short v;
        memcpy(&v, file.data() + at, 2);
        ASSERT_EQ(1000, v) << "byte " << at;
    }
    o->Release();
    src->Release();
}

TEST_F(StockTest, AudioRendererRefusesWhatItCannotPlayAndNullRendererTakesAnything) {
    IBaseFilter* ar = Create<IBaseFilter>(CLSID_AudioRender, IID_IBaseFilter);
    IBaseFilter* nr = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    CTestSource* video = new CTestSource(2);
    video->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(video, u"Video"));
    ASSERT_EQ(S_OK, graph->AddFilter(ar, u"Audio"));
    ASSERT_EQ(S_OK, graph->AddFilter(nr, u"Null"));
    IPin* o = PinOf(video, PINDIR_OUTPUT);
    IPin* ai = PinOf(ar, PINDIR_INPUT);
    IPin* ni = PinOf(nr, PINDIR_INPUT);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(o, ai, NULL)));
    ASSERT_EQ(S_OK, graph->ConnectDirect(o, ni, NULL));
    EXPECT_EQ(EC_COMPLETE, RunToEnd());
    o->Release();
    ai->Release();
    ni->Release();
    video->Release();
    nr->Release();
    ar->Release();
}

TEST_F(StockTest, GraphVolumeWithoutAnAudioRendererIsNotImplemented) {
    IBasicAudio* graphAudio = NULL;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IBasicAudio, (void**)&graphAudio));
    long v = 0;
    EXPECT_EQ(E_NOTIMPL, graphAudio->put_Volume(-100));
    EXPECT_EQ(E_NOTIMPL, graphAudio->get_Volume(&v));
    EXPECT_EQ(E_POINTER, graphAudio->get_Balance(NULL));
    // Two renderers: both take the setting.
    IBaseFilter* ds = Create<IBaseFilter>(CLSID_DSoundRender, IID_IBaseFilter);
    IBaseFilter* wo = Create<IBaseFilter>(CLSID_AudioRender, IID_IBaseFilter);
    ASSERT_EQ(S_OK, graph->AddFilter(ds, u"DS"));
    ASSERT_EQ(S_OK, graph->AddFilter(wo, u"WO"));
    ASSERT_EQ(S_OK, graphAudio->put_Volume(-600));
    for (IBaseFilter* f : {ds, wo}) {
        IBasicAudio* a = NULL;
        ASSERT_EQ(S_OK, f->QueryInterface(IID_IBasicAudio, (void**)&a));
        a->get_Volume(&v);
        EXPECT_EQ(-600, v);
        a->Release();
    }
    graphAudio->Release();
    wo->Release();
    ds->Release();
}

TEST_F(StockTest, AudioRendererClockAdvancesWhileItPlays) {
    IBaseFilter* ds = Create<IBaseFilter>(CLSID_DSoundRender, IID_IBaseFilter);
    IReferenceClock* clock = NULL;
    ASSERT_EQ(S_OK, ds->QueryInterface(IID_IReferenceClock, (void**)&clock));
    REFERENCE_TIME t0 = 0, t1 = 0;
    ASSERT_TRUE(SUCCEEDED(clock->GetTime(&t0)));
    HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(S_OK, clock->AdviseTime(t0, 500000, (HEVENT)ev, &cookie));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
    clock->GetTime(&t1);
    EXPECT_GE(t1 - t0, 500000);
    CloseHandle(ev);
    clock->Release();
    ds->Release();
}

TEST_F(StockTest, AudioRenderersAreListedInTheirCategory) {
    ICreateDevEnum* de = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    IEnumMoniker* em = NULL;
    ASSERT_EQ(S_OK, de->CreateClassEnumerator(CLSID_AudioRendererCategory, &em, 0));
    IMoniker* m[3] = {};
    ULONG got = 0;
    EXPECT_EQ(S_FALSE, em->Next(3, m, &got));
    EXPECT_EQ(2u, got);
    for (ULONG k = 0; k < got; k++)
        m[k]->Release();
    em->Release();
    de->Release();
}

}  // namespace
