// The stream manager's 3D mode and the tail's 3D height, the caption overlay's user-interface
// step, the OSD and Line 21 inputs of the video tail, the decoder's picture and the per-input
// format, on quartz graphs with kit stand-ins.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <memory>
#include <vector>

#include "GraphManager.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "fake_filters.h"
#include "notify_window.h"
#include "standin_filters.h"
#include "test_module.h"

namespace {

// The OSD filter's control interface, each call recorded as (method, a, b).
class OsdStandIn : public kit::KitFilter, public IOsdControl {
public:
    OsdStandIn() : KitFilter("o") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IOsdControl)
            return GetInterface(static_cast<IOsdControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Show(HWND w) override { return Keep(3, int(ULONG_PTR(w)), 0); }
    STDMETHODIMP SetWindowSize(int w, int h) override { return Keep(4, w, h); }
    STDMETHODIMP Reserved(int v) override { return Keep(5, v, 0); }
    STDMETHODIMP SetPosition(int r, int c) override { return Keep(6, r, c); }
    STDMETHODIMP Refresh() override { return Keep(7, 0, 0); }
    STDMETHODIMP SetParams(HWND, UINT) override { return Keep(8, 0, 0); }
    HRESULT Keep(int method, int a, int b) {
        calls.push_back({method, a, b});
        return S_OK;
    }
    std::vector<std::vector<int>> calls;
};

// The first MPEG-2 decoder's still picture: a null-size call writes the picture's size through
// the pointer, a sized call copies the picture.
class StillStandIn : public kit::KitFilter, public IDecoderStill {
public:
    StillStandIn() : KitFilter("io") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IDecoderStill)
            return GetInterface(static_cast<IDecoderStill*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
#define STILL_SLOT(n) \
    STDMETHODIMP Slot##n() override { return E_NOTIMPL; }
    STILL_SLOT(3)
    STILL_SLOT(4)
    STILL_SLOT(6)
    STILL_SLOT(7)
    STILL_SLOT(8)
    STILL_SLOT(9)
    STILL_SLOT(10)
    STILL_SLOT(11)
    STILL_SLOT(12)
    STILL_SLOT(13)
    STILL_SLOT(14)
    STILL_SLOT(15)
    STILL_SLOT(16)
#undef STILL_SLOT
    STDMETHODIMP GetSetting(DWORD* v) override {
        *v = 0;
        return S_OK;
    }
    STDMETHODIMP GrabPicture(void* bufferOrSize, long size) override {
        if (!bufferOrSize)
            return E_POINTER;
        if (size == 0) {
            *static_cast<long*>(bufferOrSize) = long(picture.size());
            return S_OK;
        }
        if (size < long(picture.size()))
            return E_INVALIDARG;
        memcpy(bufferOrSize, picture.data(), picture.size());
        ++reads;
        return S_OK;
    }
    std::vector<BYTE> picture;
    int reads = 0;
};

class CUiModule : public CTvModule {
public:
    CUiModule() : CTvModule(m_Error) {}
    CGraphManager* Graph() { return m_Graph; }
    CStreamConverterCtl*& StreamManager() { return m_VideoSM; }
    CapCaptureConfig& Config() { return m_Config; }
    void ChooseRenderer(const CapFilterChoice& c) { StoreRendererChoice(CapChoiceVideoRenderer, &c); }
    void SetCaptions(int mode, int a, int b) {
        m_CaptionMode = mode;
        m_CaptionLayout[0] = a;
        m_CaptionLayout[1] = b;
    }
    void HoldFirstMpeg2Decoder(IBaseFilter* f) { m_Decoders[0][0] = new CDecoderCtlA(f); }
    // A decoder the graph chose for a stream type of neither the MPEG-2 nor the H.264 decoder.
    void HoldGeneralVideoDecoder(CDsFilter* f) {
        m_AnyVideoDecoder = f;
        m_AnyVideoPin = 0;
        m_VideoType = 36;
    }
    HANDLE UiStepEvent() const { return m_UiStepEvent; }
    const int* Params3d() const { return m_3dParams; }
    const CDsFilter* Tail() const { return m_VideoTail; }
    DWORD m_Error[2] = {0, 0};
};

class ScreenUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
    void SetUp() override {
        window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        m.reset(new CUiModule);
        NotifyWindow::api = m.get();
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        m->Config().graphMode = CapGraphCard;
    }
    void TearDown() override {
        NotifyWindow::api = nullptr;
        m.reset();
        DestroyWindow(window);
    }
    CapFilterChoice Choice(DWORD selected) { return RendererChoice(m.get(), CapChoiceVideoRenderer, selected, window); }
    // A stand-in stream manager in the graph as the tail's source, reporting a picture of w x h.
    kit::StreamManagerStandIn* AddStreamManager(int w, int h) {
        kit::StreamManagerStandIn* sm = nullptr;
        m->StreamManager() = new CStreamConverterCtl(kit::NewStandIn(&sm));
        sm->size[0] = w;
        sm->size[1] = h;
        CapFailNote note;
        EXPECT_EQ(1, m->Graph()->AddFilter(m->StreamManager(), u"Stream Manager(V)", &note));
        m->SetVideoTail(m->StreamManager(), 0, "StreamManager(V)");
        return sm;
    }
    template <class T>
    T* AddNamed(const char16_t* name) {
        T* object = nullptr;
        CDsFilter holder(kit::NewStandIn(&object));
        CapFailNote note;
        EXPECT_EQ(1, m->Graph()->AddFilter(&holder, name, &note));
        return object;
    }
    HWND window = nullptr;
    NotifyWindow notify;
    std::unique_ptr<CUiModule> m;
};

// Apply3DMode: mode 1 does not follow the window (bits 3 and 6, no monitor height); any other
// mode follows it (bit 3 only, the bottom of the monitor that shows the window), and the other
// option bits are kept.
TEST_F(ScreenUiTest, ThreeDOptionsByMode) {
    m->ChooseRenderer(Choice(7));
    kit::StreamManagerStandIn* sm = AddStreamManager(640, 480);
    const int screenBottom = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        int mode, field, invert, before, options, height;
    } cases[] = {
        {1, 5, 0, 0x101, 0x149, 0},
        {2, 7, 1, 0x1C1, 0x109, screenBottom},
        {1, 0, 1, 0x008, 0x048, 0},
        {3, 2, 0, 0x048, 0x008, screenBottom},
    };
    for (const Case& c : cases) {
        sm->streamOptions[0] = c.before;
        EXPECT_EQ(0, m->Apply3DMode(c.mode, c.field, c.invert));  // reports 0 whatever happened
        EXPECT_EQ(c.options, sm->streamOptions[0]) << c.mode;
        EXPECT_EQ((std::vector<int>{c.height, c.mode, c.field, c.invert}), sm->fieldOptions) << c.mode;
    }
    EXPECT_GT(screenBottom, 0);
}

// EnableStreamManager in a card graph: on applies the options and the tail keeps the stream
// manager's height while the window is followed; a second call with the same state and field
// value only applies the options; off clears the 3D bits and the field options; mode 9 leaves the
// state.
TEST_F(ScreenUiTest, ThreeDModeOnAndOffInACardGraph) {
    m->ChooseRenderer(Choice(2));
    kit::StreamManagerStandIn* sm = AddStreamManager(16, 8);
    ASSERT_EQ(1, m->EnableStreamManager(1, 2, 4, 0));
    EXPECT_EQ(0x8, sm->streamOptions[0]);
    RECT client;
    GetClientRect(window, &client);
    RECT r = {10, 20, 200, 220}, back = {};
    EXPECT_EQ(1, m->SetVideoWindow(&r));
    EXPECT_EQ(220, r.bottom);  // the caller's rectangle is left as it was
    ASSERT_EQ(1, m->GetVideoWindow(&back));
    EXPECT_EQ(220, back.bottom);  // the display rectangle, not the renderer's
    int w = 0, h = 0;
    EXPECT_EQ(0, m->GetNativeVideoSize(&w, &h));  // the stream manager's picture answers
    EXPECT_EQ(16, w);
    EXPECT_EQ(8, h);
    ASSERT_EQ(1, m->SetVideoSurfaceRect(2, 3, 10, 20));
    int l = -1, t = -1, sw = -1, sh = -1;
    ASSERT_EQ(1, m->GetVideoSurfaceRect(&l, &t, &sw, &sh));
    EXPECT_EQ(2, l);
    EXPECT_EQ(3, t);
    EXPECT_EQ(10, sw);
    EXPECT_EQ(8, sh);  // limited to the picture's height

    const int calls = sm->fieldCalls;
    ASSERT_EQ(1, m->EnableStreamManager(1, 1, 4, 1));  // same state, same field: options only
    EXPECT_EQ(calls + 1, sm->fieldCalls);
    EXPECT_EQ(0x48, sm->streamOptions[0]);
    ASSERT_EQ(1, m->EnableStreamManager(1, 2, 9, 0));  // another field value: nothing
    EXPECT_EQ(calls + 1, sm->fieldCalls);

    sm->streamOptions[0] = 0x149;
    ASSERT_EQ(1, m->EnableStreamManager(0, 0, 0, 0));
    EXPECT_EQ(0x101, sm->streamOptions[0]);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), sm->fieldOptions);
    EXPECT_EQ(1, m->GetVideoWindow(&back));
    EXPECT_NE(220, back.bottom);  // the renderer answers again

    m->Config().graphMode = 9;
    EXPECT_EQ(0, m->EnableStreamManager(1, 2, 4, 0));
    EXPECT_EQ(1, m->EnableStreamManager(0, 2, 4, 0));  // still off
}

// In file playback the stream manager is spliced in front of the renderer and made the tail;
// switching off removes it, and the next tail connects the renderer straight to the decoder.
TEST_F(ScreenUiTest, ThreeDModeInPlaybackSplicesAndRemovesTheStreamManager) {
    m->Config().graphMode = CapGraphPlayback;
    m->ChooseRenderer(Choice(2));
    CDsFilter* decoder = new CDsFilter(kit::NewFilter("o"));
    m->HoldGeneralVideoDecoder(decoder);
    CapFailNote note;
    ASSERT_EQ(1, m->Graph()->AddFilter(decoder, u"Video Decoder", &note));
    ASSERT_EQ(1, m->BuildVideoRenderer());  // no source from a recipe: the decoder
    auto rendererPeer = [&]() -> IBaseFilter* {
        IBaseFilter* renderer = nullptr;
        if (!m->GetVideoRenderer(&renderer))
            return nullptr;
        renderer->AddRef();
        CDsFilter holder(renderer);
        IBaseFilter* peer = nullptr;
        int index = -1;
        if (!m->Graph()->GetPeer(&holder, PINDIR_INPUT, 0, &peer, &index))
            return nullptr;
        peer->Release();  // still held by the graph
        return peer;
    };
    EXPECT_EQ(decoder->GetFilter(), rendererPeer());
    kit::StreamManagerStandIn* sm = nullptr;
    m->StreamManager() = new CStreamConverterCtl(kit::NewStandIn(&sm));
    sm->size[0] = 16;
    sm->size[1] = 8;
    ASSERT_EQ(1, m->Graph()->AddFilter(m->StreamManager(), u"Stream Manager(V)", &note));

    ASSERT_EQ(1, m->EnableStreamManager(1, 2, 0, 0));
    EXPECT_EQ(m->StreamManager(), m->Tail());
    EXPECT_EQ(m->StreamManager()->GetFilter(), rendererPeer());
    EXPECT_EQ(1, m->Graph()->IsPinConnected(decoder, PINDIR_OUTPUT, 0));  // decoder -> stream manager

    ASSERT_EQ(1, m->EnableStreamManager(0, 0, 0, 0));
    EXPECT_EQ(nullptr, m->StreamManager());
    EXPECT_EQ(decoder, m->Tail());  // the filter that fed the stream manager
    EXPECT_EQ(decoder->GetFilter(), rendererPeer());
}

// The user-interface step 6: only that sub-code acts, and it always signals the waiting worker;
// the OSD filter in the graph gets the window, refresh and size in popup mode, and the layout in
// every mode.
TEST_F(ScreenUiTest, CaptionStepAttachesTheOverlay) {
    m->ChooseRenderer(Choice(7));
    for (int sub : {1, 4, 5, 7}) {
        EXPECT_EQ(0, m->RunUiRequest(sub)) << sub;
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m->UiStepEvent(), 0)) << sub;
    }
    EXPECT_EQ(1, m->RunUiRequest(6));  // no OSD filter: signalled all the same
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m->UiStepEvent(), 0));

    OsdStandIn* osd = AddNamed<OsdStandIn>(u"Orla Deft OSD");
    RECT r;
    GetWindowRect(window, &r);
    const int wid = int(ULONG_PTR(window));
    struct Case {
        int mode;
        std::vector<std::vector<int>> calls;
    } cases[] = {
        {1, {{3, wid, 0}, {7, 0, 0}, {4, int(r.right - r.left), int(r.bottom - r.top)}, {6, 3, 5}}},
        {2, {{6, 3, 5}}},
        {0, {{6, 3, 5}}},
    };
    for (const Case& c : cases) {
        osd->calls.clear();
        m->SetCaptions(c.mode, 3, 5);
        EXPECT_EQ(1, m->RunUiRequest(6));
        EXPECT_EQ(c.calls, osd->calls) << c.mode;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m->UiStepEvent(), 0)) << c.mode;
    }
    // Popup mode: the window size goes to the OSD only when it changed.
    m->SetCaptions(1, 3, 5);
    m->RunUiRequest(6);
    osd->calls.clear();
    m->ChooseRenderer(Choice(2));
    ASSERT_EQ(1, m->BuildVideoRenderer());
    RECT same = {0, 0, int(r.right - r.left), int(r.bottom - r.top)}, other = {0, 0, 100, 50};
    m->SetVideoWindow(&same);
    m->SetVideoWindow(&other);
    m->SetVideoWindow(&other);
    EXPECT_EQ((std::vector<std::vector<int>>{{4, 100, 50}}), osd->calls);
}

// Caption mode 2 sends the OSD filter's picture to the renderer's second input, and the Line 21
// decoder's output goes there too (the VMR-7 takes a second stream for it when a card's tuner
// input feeds it through the stream manager); a renderer without that input logs the link.
TEST_F(ScreenUiTest, OsdAndLine21ReachTheRenderersSecondInput) {
    struct Case {
        DWORD choice;
        bool osd, line21;
        int secondInput;  // 1 connected, 0 not
        const char* logged;
    } cases[] = {
        {0, true, false, 1, nullptr},
        {2, true, false, 1, nullptr},
        {1, true, false, 0, "  [ Orla Deft OSD ]  --->  [ VMR9 ]"},
        {0, false, true, 1, nullptr},
        {2, false, true, 0, "  [ Line21 Decoder ]  --->  [ EVR ]"},
        {2, false, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        m.reset(new CUiModule);
        NotifyWindow::api = m.get();
        NotifyWindow::drained.clear();
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        m->Config().graphMode = CapGraphCard;
        m->Config().drv.videoInput = 0;
        m->ChooseRenderer(Choice(c.choice));
        AddStreamManager(16, 8);
        if (c.osd)
            AddNamed<OsdStandIn>(u"Orla Deft OSD");
        if (c.line21) {
            CDsFilter line21(kit::NewFilter("o"));
            CapFailNote note;
            ASSERT_EQ(1, m->Graph()->AddFilter(&line21, u"Line21 Decoder", &note));
        }
        m->SetCaptions(c.osd ? 2 : 0, 0, 0);
        ASSERT_EQ(1, m->BuildVideoRenderer()) << c.choice;
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(1, m->GetVideoRenderer(&renderer));
        renderer->AddRef();
        CDsFilter holder(renderer);
        EXPECT_EQ(1, m->Graph()->IsPinConnected(&holder, PINDIR_INPUT, 0)) << c.choice;
        EXPECT_EQ(c.secondInput, m->Graph()->IsPinConnected(&holder, PINDIR_INPUT, 1)) << c.choice;
        NotifyWindow::Pump();
        if (c.logged) {
            ASSERT_EQ(1u, NotifyWindow::drained.size()) << c.choice;
            EXPECT_EQ(c.logged, NotifyWindow::drained[0]);
        } else {
            EXPECT_TRUE(NotifyWindow::drained.empty()) << c.choice;
        }
    }
}

// The decoder's picture: its size, and a read only into a buffer that holds it.
TEST_F(ScreenUiTest, GrabberReadsTheDecodersPictureIntoABufferThatHoldsIt) {
    int size = -1;
    BYTE buffer[64];
    EXPECT_EQ(0, m->QueryGrabber(&size));  // no decoder
    EXPECT_EQ(-1, size);
    EXPECT_EQ(0, m->ReadGrabber(buffer, sizeof buffer));

    StillStandIn* still = nullptr;
    m->HoldFirstMpeg2Decoder(kit::NewStandIn(&still));
    still->picture.assign(40, 0);
    for (size_t i = 0; i < still->picture.size(); ++i)
        still->picture[i] = BYTE(i * 3 + 1);
    ASSERT_EQ(1, m->QueryGrabber(&size));
    EXPECT_EQ(40, size);
    EXPECT_EQ(0, m->QueryGrabber(nullptr));
    struct Case {
        int size, result;
    } cases[] = {{39, 0}, {0, 0}, {-1, 0}, {40, 1}, {64, 1}};
    for (const Case& c : cases) {
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(c.result, m->ReadGrabber(buffer, c.size)) << c.size;
        if (c.result) {
            EXPECT_EQ(0, memcmp(buffer, still->picture.data(), 40)) << c.size;
            EXPECT_EQ(0xEE, buffer[40]);
        } else {
            EXPECT_EQ(0xEE, buffer[0]) << c.size;  // untouched
        }
    }
    EXPECT_EQ(0, m->ReadGrabber(nullptr, 40));
    EXPECT_EQ(2, still->reads);
}

// Without a stream manager, stream frames come from the MPEG-2 decoder: sized by it, refused
// when larger than the size last reported, the header's image size made that of padded 24-bit
// rows, and handed over only by the message to the capture-notify pair. With a stream manager
// the frame is its to deliver, and nothing is posted here.
TEST_F(ScreenUiTest, StreamFramesFromTheDecoder) {
    CUiModule& mod = *m;
    BYTE block[256];
    int size = -1;
    EXPECT_EQ(0, mod.GetFrameSize(&size, 1));  // no frame source
    EXPECT_EQ(0, size);
    int dims[2] = {-1, -1};
    EXPECT_EQ(0, mod.GetCaptureFrameSize(dims));
    StillStandIn* still = nullptr;
    mod.HoldFirstMpeg2Decoder(kit::NewStandIn(&still));
    BITMAPINFOHEADER header = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    still->picture.assign(reinterpret_cast<BYTE*>(&header), reinterpret_cast<BYTE*>(&header) + sizeof(header));
    still->picture.resize(sizeof(header) + 24, 0x7E);
    ASSERT_EQ(1, mod.GetCaptureFrameSize(dims));
    EXPECT_EQ(3, dims[0]);
    EXPECT_EQ(2, dims[1]);
    mod.SetCaptureNotify(notify.hwnd, kNotifyMsg);
    ASSERT_EQ(1, mod.GetFrameSize(&size, 1));
    EXPECT_EQ(int(still->picture.size()), size);
    NotifyWindow::Pump();
    NotifyWindow::notes.clear();
    EXPECT_EQ(0, mod.GetFrame(block, 1));  // reported by the message only
    NotifyWindow::Pump();
    ASSERT_EQ(1, NotifyWindow::Count(0));
    for (const NotifyWindow::Note& n : NotifyWindow::notes)
        if (n.code == 0) {
            EXPECT_EQ(LPARAM(block), n.value);
        }
    EXPECT_EQ(12u * 2, reinterpret_cast<BITMAPINFOHEADER*>(block)->biSizeImage);  // rows of 3 pixels: 12 bytes
    EXPECT_EQ(0x7E, block[sizeof(header)]);

    // The picture grew after the size was reported: refused, the block untouched.
    still->picture.resize(sizeof(header) + 48, 0x11);
    memset(block, 0, sizeof block);
    NotifyWindow::notes.clear();
    EXPECT_EQ(0, mod.GetFrame(block, 1));
    NotifyWindow::Pump();
    EXPECT_EQ(0, NotifyWindow::Count(0));
    EXPECT_EQ(0, block[0]);

    AddStreamManager(16, 8);
    NotifyWindow::notes.clear();
    EXPECT_EQ(0, mod.GetFrame(block, 1));
    NotifyWindow::Pump();
    EXPECT_EQ(0, NotifyWindow::Count(0));
}

// The current input's entry of the format table; an input past the table is refused.
TEST_F(ScreenUiTest, InputVideoFormatOfTheCurrentInput) {
    CapCaptureConfig& c = m->Config();
    c.drv.inputFormat[4] = {1, 2997, 1920, 1080, 333667};
    c.drv.inputFormat[3] = {0, 6000, 1280, 720, 166667};
    struct Case {
        DWORD input;
        int result, width, height, rate, interlaced;
    } cases[] = {{4, 1, 1920, 1080, 2997, 1}, {3, 1, 1280, 720, 6000, 0}, {0, 1, 0, 0, 0, 0}, {7, 0, 0, 0, 0, 0}};
    for (const Case& k : cases) {
        c.drv.videoInput = k.input;
        int w = -1, h = -1, rate = -1, il = -1;
        EXPECT_EQ(k.result, m->GetInputVideoFormat(&w, &h, &rate, &il)) << k.input;
        EXPECT_EQ(k.width, w);
        EXPECT_EQ(k.height, h);
        EXPECT_EQ(k.rate, rate);
        EXPECT_EQ(k.interlaced, il);
    }
    c.drv.videoInput = 4;
    int w;
    EXPECT_EQ(0, m->GetInputVideoFormat(&w, nullptr, &w, &w));
}

}  // namespace
