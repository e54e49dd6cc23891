// The screen capture source in the shared harness: its media types and refusals, the video copy
// into the connected layout, the frame drops at measured rates above 59 per second (driven with
// a manual clock while paused, so the grabber stays out of it), and the audio pin on the
// machine's simulated wave-in devices.
#include <filter_harness.h>

#include <mmreg.h>
#include <sim/debugout.h>
#include <sim/gdi.h>
#include <sim/winmm.h>
#include <uuids.h>

#include <cstring>
#include <vector>

#include "../audio_capture_stream.h"
#include "../screen_grabber.h"
#include "../screencap_filter.h"

namespace {

fh::FilterContract ScreenCaptureSpec() {
    fh::FilterContract spec =
        fh::FilterContract::ByFactory(CScreenCaptureFilter::CreateInstance, CLSID_ScreenCaptureFilter);
    spec.exposes = {IID_IScreenCaptureControl, IID_ISpecifyPropertyPages, IID_IAMFilterMiscFlags};
    spec.refuses = {IID_IFileSinkFilter, IID_IAudioSpeed};
    spec.inputPins = 0;
    spec.outputPins = 2;
    return spec;
}

WP_FILTER_CONTRACT_TESTS(ScreenCaptureContract, ScreenCaptureSpec());

// A filter held by the test, reachable as its class and through its interfaces.
struct Made {
    CScreenCaptureFilter* filter = nullptr;
    IBaseFilter* base = nullptr;
    IScreenCaptureControl* control = nullptr;
    Made() {
        HRESULT hr = S_OK;
        CUnknown* u = CScreenCaptureFilter::CreateInstance(nullptr, &hr);
        if (!u)
            return;
        u->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&base);
        base->QueryInterface(IID_IScreenCaptureControl, (void**)&control);
        filter = static_cast<CScreenCaptureFilter*>(base);
    }
    ~Made() {
        if (control)
            control->Release();
        if (base)
            base->Release();
    }
    CBasePin* pin(int n) { return filter->GetPin(n); }
};

CMediaType Rgb32(LONG width, LONG height, const GUID& subtype = MEDIASUBTYPE_RGB32, WORD bits = 32) {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biSizeImage = (DWORD)(width * (height < 0 ? -height : height) * bits / 8);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat((BYTE*)&vih, sizeof vih);
    return mt;
}

CMediaType Pcm(WORD channels, DWORD rate) {
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, channels, rate, rate * channels * 2, (WORD)(channels * 2), 16, 0};
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat((BYTE*)&wf, sizeof wf);
    return mt;
}

TEST(ScreenCaptureTypes, OffersOneTypePerPinAtTheCaptureSize) {
    Made m;
    ASSERT_NE(nullptr, m.filter);
    CMediaType mt;
    EXPECT_EQ(E_INVALIDARG, m.pin(0)->GetMediaType(-1, &mt));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, m.pin(0)->GetMediaType(1, &mt));
    EXPECT_EQ(E_INVALIDARG, m.pin(1)->GetMediaType(-1, &mt));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, m.pin(1)->GetMediaType(1, &mt));
    EXPECT_EQ(nullptr, m.filter->GetPin(2));
    EXPECT_EQ(nullptr, m.filter->GetPin(-1));

    ASSERT_EQ(S_OK, m.pin(0)->GetMediaType(0, &mt));
    const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt.Format();
    EXPECT_EQ(MEDIASUBTYPE_RGB32, *mt.Subtype());
    EXPECT_EQ(720, vih->bmiHeader.biWidth);
    EXPECT_EQ(480, vih->bmiHeader.biHeight);
    EXPECT_EQ(1382400u, vih->bmiHeader.biSizeImage);
    EXPECT_EQ(276480000u, vih->dwBitRate);
    EXPECT_EQ(400000, vih->AvgTimePerFrame);
    EXPECT_TRUE(mt.IsFixedSize());

    ASSERT_EQ(S_OK, m.pin(1)->GetMediaType(0, &mt));
    const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt.Format();
    EXPECT_EQ(2, wf->nChannels);
    EXPECT_EQ(48000u, wf->nSamplesPerSec);
    EXPECT_EQ(192000u, wf->nAvgBytesPerSec);
    EXPECT_EQ(4, wf->nBlockAlign);
    EXPECT_EQ(16, wf->wBitsPerSample);

    IAMPushSource* push = nullptr;
    ASSERT_EQ(S_OK, m.pin(1)->QueryInterface(IID_IAMPushSource, (void**)&push));
    REFERENCE_TIME t = -1;
    ULONG flags = 0;
    EXPECT_EQ(S_OK, push->GetLatency(&t));
    EXPECT_EQ(333667, t);
    EXPECT_EQ(S_OK, push->GetPushSourceFlags(&flags));
    EXPECT_EQ((ULONG)AM_PUSHSOURCECAPS_INTERNAL_RM, flags);
    EXPECT_EQ(S_OK, push->GetMaxStreamOffset(&t));
    EXPECT_EQ(800000, t);
    EXPECT_EQ(S_OK, push->SetStreamOffset(5));
    EXPECT_EQ(S_OK, push->GetStreamOffset(&t));
    EXPECT_EQ(0, t);
    push->Release();

    IAMFilterMiscFlags* misc = nullptr;
    ASSERT_EQ(S_OK, m.base->QueryInterface(IID_IAMFilterMiscFlags, (void**)&misc));
    EXPECT_EQ((ULONG)AM_FILTER_MISC_FLAGS_IS_SOURCE, misc->GetMiscFlags());
    misc->Release();
}

// Only types whose bytes are what the pins write are accepted.
TEST(ScreenCaptureTypes, AcceptsOnlyTheLayoutsItWrites) {
    Made m;
    ASSERT_EQ(S_OK, m.control->SetCaptureSize(8, 4));
    struct Case {
        const char* what;
        int pin;
        CMediaType type;
        HRESULT result;
    } cases[] = {
        {"RGB32 bottom-up", 0, Rgb32(8, 4), S_OK},
        {"RGB32 top-down", 0, Rgb32(8, -4), S_OK},
        {"RGB32 wider rows", 0, Rgb32(16, 4), S_OK},
        {"RGB32 narrower rows", 0, Rgb32(4, 4), E_FAIL},
        {"RGB32 other height", 0, Rgb32(8, 6), E_FAIL},
        {"YUY2", 0, Rgb32(8, 4, MEDIASUBTYPE_YUY2, 16), E_FAIL},
        {"RGB24", 0, Rgb32(8, 4, MEDIASUBTYPE_RGB24, 24), E_FAIL},
        {"PCM on video", 0, Pcm(2, 48000), E_FAIL},
        {"PCM 48 kHz stereo", 1, Pcm(2, 48000), S_OK},
        {"PCM 44.1 kHz", 1, Pcm(2, 44100), E_FAIL},
        {"PCM mono", 1, Pcm(1, 48000), E_FAIL},
        {"RGB32 on audio", 1, Rgb32(8, 4), E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, m.pin(c.pin)->CheckMediaType(&c.type)) << c.what;
    CMediaType bare;
    bare.SetType(&MEDIATYPE_Video);
    bare.SetSubtype(&MEDIASUBTYPE_RGB32);
    bare.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_EQ(E_FAIL, m.pin(0)->CheckMediaType(&bare)) << "no format block";
}

TEST(ScreenCaptureControl, RefusesBadArgumentsAndKeepsWhatItHad) {
    ASSERT_TRUE(WpWaveInSetDevices("name=First Input\n\nname=Second Input\n\nname=Third Input\n"));
    Made m;
    IScreenCaptureControl* c = m.control;
    const RECT empty{100, 100, 100, 200}, inverted{300, 300, 100, 100}, offscreen{50000, 50000, 50640, 50480},
        tiny{0, 0, 3, 1}, huge{0, 0, 30000, 30000};
    for (const RECT* r : {&empty, &inverted, &offscreen, &tiny, &huge})
        EXPECT_EQ(E_INVALIDARG, c->SetCaptureRect(r))
            << r->left << "," << r->top << "," << r->right << "," << r->bottom;
    EXPECT_EQ(E_POINTER, c->SetCaptureRect(nullptr));
    EXPECT_EQ(nullptr, m.filter->Grabber()->Windows()->Frame()) << "nothing opened";
    for (SIZE s : {SIZE{3, 2}, SIZE{4, 1}, SIZE{-640, 480}, SIZE{65536, 65536}})
        EXPECT_EQ(E_INVALIDARG, c->SetCaptureSize(s.cx, s.cy)) << s.cx << " x " << s.cy;
    EXPECT_EQ(720, m.filter->Grabber()->CaptureSize().cx) << "a refused size changes nothing";
    DWORD flags = 0;
    EXPECT_EQ(E_INVALIDARG, c->GetPinOptions(2, &flags));
    EXPECT_EQ(E_INVALIDARG, c->SetPinOptions(-1, 0x100));
    EXPECT_EQ(E_POINTER, c->GetPinOptions(0, nullptr));
    EXPECT_EQ(E_POINTER, c->GetOption(nullptr));
    EXPECT_EQ(E_POINTER, c->GetCaptureRect(nullptr));
    EXPECT_EQ(E_POINTER, c->SelectAudioInput(nullptr));
    LONG count = 2;
    const char* names[3] = {};
    EXPECT_EQ(E_POINTER, c->EnumAudioInputs(nullptr, &count));
    EXPECT_EQ(E_POINTER, c->EnumAudioInputs(names, nullptr));

    ASSERT_EQ(S_OK, c->EnumAudioInputs(names, &count));
    EXPECT_EQ(2, count) << "capacity 2 of 3 inputs";
    EXPECT_STREQ("First Input", names[0]);
    EXPECT_STREQ("Second Input", names[1]);
    EXPECT_EQ(nullptr, names[2]);
    count = 8;
    const char* all[8] = {};
    ASSERT_EQ(S_OK, c->EnumAudioInputs(all, &count));
    EXPECT_EQ(3, count);

    EXPECT_EQ(S_OK, c->SetPinOptions(1, 0x301));
    EXPECT_EQ(S_OK, c->GetPinOptions(1, &flags));
    EXPECT_EQ(0x301u, flags);
    EXPECT_EQ(S_OK, c->GetPinOptions(0, &flags));
    EXPECT_EQ(1u, flags);
    LONG option = -1;
    EXPECT_EQ(S_OK, c->SetOption(7));
    EXPECT_EQ(S_OK, c->GetOption(&option));
    EXPECT_EQ(7, option);
    ASSERT_TRUE(WpWaveInSetDevices(nullptr));
}

// A frame class of this module whose windows refuse to be made: the region windows cannot open,
// and SetCaptureRect says so instead of answering S_OK.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
        return FALSE;
    return DefWindowProcA(hwnd, msg, wp, lp);
}

TEST(ScreenCaptureControl, SetCaptureRectFailsWhenTheWindowsCannotOpen) {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)&RefusingProc, &self);
    WNDCLASSA wc{};
    wc.lpfnWndProc = RefusingProc;
    wc.hInstance = (HINSTANCE)self;
    wc.lpszClassName = "ScreenInput Class";
    ASSERT_NE(0, RegisterClassA(&wc));
    Made m;
    const RECT region{100, 100, 740, 580};
    EXPECT_EQ(E_FAIL, m.control->SetCaptureRect(&region));
    EXPECT_EQ(nullptr, m.filter->Grabber()->Windows()->Frame());
    UnregisterClassA("ScreenInput Class", (HINSTANCE)self);
    EXPECT_EQ(S_OK, m.control->SetCaptureRect(&region)) << "the module's own class again";
    EXPECT_NE(nullptr, m.filter->Grabber()->Windows()->Frame());
    m.control->CloseScreenWindow();
}

// The capture size follows the region rounded down to whole 4 x 2 blocks.
TEST(ScreenCaptureControl, CaptureSizeFromTheRegion) {
    Made m;
    const RECT region{100, 100, 743, 579};  // 643 x 479
    ASSERT_EQ(S_OK, m.control->SetCaptureRect(&region));
    CScreenGrabber* g = m.filter->Grabber();
    EXPECT_EQ(640, g->CaptureSize().cx);
    EXPECT_EQ(478, g->CaptureSize().cy);
    RECT r{};
    ASSERT_EQ(S_OK, m.control->GetCaptureRect(&r));
    EXPECT_EQ(743, r.right) << "the window's own rectangle";
    EXPECT_EQ(740, g->Region().right) << "the grabbed region";
    EXPECT_EQ(578, g->Region().bottom);
    ASSERT_EQ(S_OK, m.control->SetCaptureSize(321, 241));
    EXPECT_EQ(320, g->CaptureSize().cx);
    EXPECT_EQ(240, g->CaptureSize().cy);
    ASSERT_EQ(S_OK, m.control->SetCaptureSize(0, 0));
    EXPECT_EQ(640, g->CaptureSize().cx);
    EXPECT_EQ(478, g->CaptureSize().cy);
    EXPECT_EQ(S_OK, m.control->CloseScreenWindow());
    EXPECT_EQ(nullptr, g->Windows()->Frame());
}

// A picture of 8 x 4 pixels whose row r holds bytes r*16 + column.
std::vector<BYTE> Picture() {
    std::vector<BYTE> p(8 * 4 * 4);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 32; ++x)
            p[r * 32 + x] = (BYTE)(r * 40 + x);
    return p;
}

class SampleSource {
public:
    SampleSource() {
        HRESULT hr = S_OK;
        auto* a = new CMemAllocator(NAME("test"), nullptr, &hr);
        a->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)&alloc_);
        ALLOCATOR_PROPERTIES want{2, 8 * 4 * 4, 1, 0}, got;
        alloc_->SetProperties(&want, &got);
        alloc_->Commit();
    }
    ~SampleSource() {
        alloc_->Decommit();
        alloc_->Release();
    }
    IMediaSample* Make(const std::vector<BYTE>& bytes) {
        IMediaSample* s = nullptr;
        alloc_->GetBuffer(&s, nullptr, nullptr, 0);
        BYTE* p;
        s->GetPointer(&p);
        if (!bytes.empty())
            memcpy(p, bytes.data(), bytes.size());
        s->SetActualDataLength((long)bytes.size());
        REFERENCE_TIME a = 0, b = 400000;
        s->SetTime(&a, &b);
        return s;
    }

private:
    IMemAllocator* alloc_ = nullptr;
};

// Row order, row stride and row count follow the type connected, not the last one checked.
TEST(ScreenCaptureVideo, CopiesIntoTheConnectedLayout) {
    struct Case {
        const char* what;
        LONG width, height;  // of the connected type
        LONG checked_after;  // biWidth of a type checked after connecting (0: none)
        bool bottom_up;
    } cases[] = {
        {"positive height: bottom-up", 8, 4, 0, true},
        {"negative height: top-down", 8, -4, 0, false},
        {"wider stride", 12, -4, 0, false},
        {"stride of the connection, not of a later check", 8, -4, 16, false},
    };
    const std::vector<BYTE> pic = Picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Made m;
        ASSERT_EQ(S_OK, m.control->SetCaptureSize(8, 4));
        fh::FilterHarness h(m.base);
        CMediaType type = Rgb32(c.width, c.height);
        h.sink().AcceptTypes({type});
        ASSERT_EQ(S_OK, h.ConnectOutput(&type, 0));
        if (c.checked_after) {
            CMediaType later = Rgb32(c.checked_after, c.height);
            EXPECT_EQ(S_OK, m.pin(0)->CheckMediaType(&later));
        }
        ASSERT_EQ(S_OK, h.Pause());
        SampleSource src;
        IMediaSample* s = src.Make(pic);
        EXPECT_EQ(S_OK, m.filter->DeliverVideo(s));
        s->Release();
        ASSERT_TRUE(h.sink().WaitForSamples(1));
        fh::Recorded got = h.sink().Samples()[0];
        const size_t stride = 4 * (size_t)c.width;
        ASSERT_EQ(stride * 4, got.bytes.size());
        for (int r = 0; r < 4; ++r) {
            const int out_row = c.bottom_up ? 3 - r : r;
            EXPECT_EQ(0, memcmp(&got.bytes[out_row * stride], &pic[r * 32], 32)) << "picture row " << r;
        }
        h.Stop();
        h.DisconnectAll();
    }
}

// Frames are dropped at measured rates above 59 per second: the frame numbers dropped out of 250
// at each rate (the stream clock advanced by one frame period per frame).
TEST(ScreenCaptureVideo, DropsFramesAboveFiftyNineAFrameSecond) {
    struct Case {
        double fps;
        std::vector<int> dropped;
    } cases[] = {
        {60.5, {120, 240}}, {59.6, {180, 240}},  // after the 180th the rate counts one frame fewer: 59.35
        {59.2, {240}},      {59.0, {}},         {25.0, {}},
    };
    std::vector<BYTE> pic = Picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        Made m;
        ASSERT_EQ(S_OK, m.control->SetCaptureSize(8, 4));
        fh::FilterHarness h(m.base);
        CMediaType type = Rgb32(8, -4);
        h.sink().AcceptTypes({type});
        ASSERT_EQ(S_OK, h.ConnectOutput(&type, 0));
        h.clock().SetManual(1000000000000);
        ASSERT_EQ(S_OK, m.base->SetSyncSource(&h.clock()));
        ASSERT_EQ(S_OK, h.Pause());
        SampleSource src;
        const REFERENCE_TIME period = (REFERENCE_TIME)(10000000 / c.fps);
        for (int i = 0; i < 250; ++i) {
            pic[0] = (BYTE)i;
            pic[1] = (BYTE)(i >> 8);
            IMediaSample* s = src.Make(pic);
            ASSERT_EQ(S_OK, m.filter->DeliverVideo(s));
            s->Release();
            h.clock().Advance(period);
        }
        ASSERT_TRUE(h.sink().WaitForSamples(250 - c.dropped.size()));
        std::vector<int> missing;
        int next = 0;
        for (const fh::Recorded& r : h.sink().Samples()) {
            const int n = r.bytes[0] | r.bytes[1] << 8;
            while (next < n)
                missing.push_back(next++);
            next = n + 1;
        }
        EXPECT_EQ(c.dropped, missing);
        EXPECT_EQ(250, m.filter->Statistics().allFrames);
        h.Stop();
        h.DisconnectAll();
    }
}

// The video pin connected at a 64 x 32 capture size, top-down.
HRESULT ConnectSmallVideo(Made& m, fh::FilterHarness& h) {
    HRESULT hr = m.control->SetCaptureSize(64, 32);
    if (FAILED(hr))
        return hr;
    CMediaType type = Rgb32(64, -32);
    h.sink().AcceptTypes({type});
    return h.ConnectOutput(&type, 0);
}

// Lets `ms` of the platform clock pass.
void LetTimePass(DWORD ms) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, ms);
    CloseHandle(never);
}

// A sample of length 0 (a grab that did not come) is neither delivered nor counted.
TEST(ScreenCaptureVideo, EmptyGrabsAreNotDelivered) {
    Made m;
    ASSERT_EQ(S_OK, m.control->SetCaptureSize(8, 4));
    fh::FilterHarness h(m.base);
    CMediaType type = Rgb32(8, 4);
    h.sink().AcceptTypes({type});
    ASSERT_EQ(S_OK, h.ConnectOutput(&type, 0));
    ASSERT_EQ(S_OK, h.Pause());
    SampleSource src;
    IMediaSample* s = src.Make({});
    EXPECT_EQ(S_OK, m.filter->DeliverVideo(s));
    s->Release();
    EXPECT_EQ(0, m.filter->Statistics().allFrames);
    EXPECT_EQ(0u, h.sink().SampleCount());
    h.Stop();
}

// Running, the grabber's pictures arrive stamped back to back; only the first after Run is
// marked as a discontinuity and a sync point.
TEST(ScreenCaptureVideo, GrabbedPicturesAreStampedInOrderAndTheFirstIsMarked) {
    Made m;
    fh::FilterHarness h(m.base);
    ASSERT_EQ(S_OK, ConnectSmallVideo(m, h));
    for (int round = 0; round < 2; ++round) {
        h.sink().Clear();
        REFERENCE_TIME now = 0;
        h.clock().GetTime(&now);
        ASSERT_EQ(S_OK, h.Run(now));
        ASSERT_TRUE(h.sink().WaitForSamples(4, 10000));
        ASSERT_EQ(S_OK, h.Pause());
        std::vector<fh::Recorded> got = h.sink().Samples();
        EXPECT_TRUE(got[0].discontinuity && got[0].sync) << "round " << round;
        // The first tick after Run already finds a primed sample: no half second is lost.
        EXPECT_LT(got[0].start, 5000000) << "round " << round;
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_FALSE(got[i].discontinuity) << i;
            EXPECT_GE(got[i].start, got[i - 1].stop) << "samples never overlap";
            EXPECT_EQ(400000, got[i].stop - got[i].start);
            EXPECT_EQ(64u * 32 * 4, got[i].bytes.size());
        }
    }
    h.Stop();
}

// Downstream holds the delivery thread for forty frame periods. The pictures grabbed meanwhile
// carry the time the screen was read: the first one delivered after the hold starts long before
// the hold ended, and the stamps still never overlap.
TEST(ScreenCaptureVideo, PicturesHeldBackAreStampedWhenTheyWereTaken) {
    Made m;
    fh::FilterHarness h(m.base);
    ASSERT_EQ(S_OK, ConnectSmallVideo(m, h));
    REFERENCE_TIME base = 0;
    h.clock().GetTime(&base);
    ASSERT_EQ(S_OK, h.Run(base));
    ASSERT_TRUE(h.sink().WaitForSamples(3, 10000));
    h.sink().Block(true);
    LetTimePass(40 * 40);
    REFERENCE_TIME unblocked = 0;
    h.clock().GetTime(&unblocked);
    const size_t held = h.sink().SampleCount();  // the one whose delivery was held is among them
    h.sink().Unblock();
    ASSERT_TRUE(h.sink().WaitForSamples(held + 3, 10000));
    ASSERT_EQ(S_OK, h.Pause());
    std::vector<fh::Recorded> got = h.sink().Samples();
    ASSERT_GT(got.size(), held);
    EXPECT_LT(got[held].start, unblocked - base - 20 * 400000)
        << "the next picture was taken soon after the hold began, " << (unblocked - base) / 10000 << " ms in";
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_GE(got[i].start, got[i - 1].stop) << "samples never overlap";
    h.Stop();
}

// The screen shrinks under a running capture: grabs of a region now partly off the screen go on,
// and Stop returns.
TEST(ScreenCaptureVideo, AScreenThatShrinksMidCaptureStopsNothing) {
    Made m;
    fh::FilterHarness h(m.base);
    ASSERT_EQ(S_OK, ConnectSmallVideo(m, h));
    ASSERT_EQ(S_OK, h.Run());
    ASSERT_TRUE(h.sink().WaitForSamples(2, 10000));
    ASSERT_TRUE(WpSetScreenSize(400, 300));  // the region (320, 240)-(640, 480) now hangs off it
    const size_t before = h.sink().SampleCount();
    EXPECT_TRUE(h.sink().WaitForSamples(before + 3, 10000));
    EXPECT_EQ(S_OK, h.Stop());
    WpSetScreenSize(1920, 1080);
}

// ---- audio ---------------------------------------------------------------------------------------

std::vector<uint16_t> LeftChannel(const std::vector<BYTE>& bytes) {
    std::vector<uint16_t> v(bytes.size() / 4);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (uint16_t)(bytes[4 * i] | bytes[4 * i + 1] << 8);
    return v;
}

// The audio pin connected and running, its first samples delivered.
bool RunningAudio(fh::FilterHarness& h) {
    return h.ConnectOutput(nullptr, 1) == S_OK && h.Run() == S_OK && h.sink().WaitForSamples(3, 20000);
}

// With no device chosen the stream records mixer 0 with its MUX on the analog source; the ramp
// that source carries shows that no buffer is lost or doubled between marked gaps, and the first
// buffer after Run comes at once.
TEST(ScreenCaptureAudio, RecordsTheAnalogSourceOfMixerZeroWithoutGaps) {
    ASSERT_TRUE(WpWaveInSetDevices("name=Sim Ramp\nline=silence\nanalog=ramp\n"));
    {
        Made m;
        fh::FilterHarness h(m.base);
        ASSERT_EQ(S_OK, h.ConnectOutput(nullptr, 1));
        REFERENCE_TIME now = 0;
        h.clock().GetTime(&now);
        ASSERT_EQ(S_OK, h.Run(now));
        ASSERT_TRUE(h.sink().WaitForSamples(12, 20000));
        h.Stop();
        std::vector<fh::Recorded> got = h.sink().Samples();
        ASSERT_GE(got.size(), 12u);
        EXPECT_TRUE(got[0].discontinuity) << "the first sample after Run";
        EXPECT_LT(got[0].start, 10000000) << "the first buffer is not held back for seconds";
        int gaps = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(7680u, got[i].bytes.size()) << i;
            std::vector<uint16_t> v = LeftChannel(got[i].bytes);
            for (size_t k = 1; k < v.size(); ++k)
                ASSERT_EQ((uint16_t)(v[k - 1] + 1), v[k]) << "sample " << i << " frame " << k;
            if (i == 0)
                continue;
            EXPECT_GE(got[i].start, got[i - 1].stop - 0) << i;
            if (got[i].discontinuity) {
                ++gaps;
                continue;
            }
            EXPECT_EQ((uint16_t)(LeftChannel(got[i - 1].bytes).back() + 1), v[0]) << "buffer " << i << " follows on";
        }
        EXPECT_LE(gaps, 2);
    }
    ASSERT_TRUE(WpWaveInSetDevices(nullptr));
}

// Downstream holds the delivery thread for longer than the pool lasts, so buffers come back from
// the device with no free sample: their sound is lost, and as much marked silence takes its place.
// The ramp the analog source carries counts the device's frames, so across every gap it
// resumes as many frames on as the silence lasts, and further on only by what the device itself
// lost (its own buffer ran over while a loaded machine kept its headers from it).
TEST(ScreenCaptureAudio, SoundLostWhileDeliveryIsHeldIsBridgedWithAsMuchSilence) {
    ASSERT_TRUE(WpWaveInSetDevices("name=Sim Ramp\nanalog=ramp\n"));
    {
        Made m;
        fh::FilterHarness h(m.base);
        ASSERT_TRUE(RunningAudio(h));
        h.sink().Block(true);
        // Twenty buffer periods of the platform clock: more than the queued descriptors take.
        LetTimePass(20 * 40);
        h.sink().Unblock();
        const size_t before = h.sink().SampleCount();
        ASSERT_TRUE(h.sink().WaitForSamples(before + 30, 20000));
        EXPECT_EQ(S_OK, h.Stop());
        std::vector<fh::Recorded> got = h.sink().Samples();
        int bridged = 0;
        size_t silence = 0;      // frames of silence since the last sound
        bool have_last = false;  // a sample with sound came before
        ULONGLONG unbridged = 0;
        uint16_t last_frame = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            std::vector<uint16_t> v = LeftChannel(got[i].bytes);
            if (got[i].bytes == std::vector<BYTE>(got[i].bytes.size(), 0)) {
                EXPECT_TRUE(got[i].discontinuity || silence > 0) << "silence begins marked, sample " << i;
                silence += v.size();
                continue;
            }
            for (size_t k = 1; k < v.size(); ++k)
                ASSERT_EQ((uint16_t)(v[k - 1] + 1), v[k]) << "sample " << i << " frame " << k;
            if (have_last) {
                const int16_t beyond = (int16_t)(uint16_t)(v[0] - (uint16_t)(last_frame + 1 + silence));
                EXPECT_GE(beyond, 0) << "sample " << i << " after " << silence << " frames of silence";
                unbridged += beyond;
                bridged += silence > 0;
            }
            if (i > 0) {
                EXPECT_GE(got[i].start, got[i - 1].stop) << i;
            }
            have_last = true;
            last_frame = v.back();
            silence = 0;
        }
        EXPECT_GE(bridged, 1) << "the held delivery lost sound";
        ULONGLONG overrun = 0;
        ASSERT_TRUE(WpWaveInOverrunFrames(0, &overrun));
        // The device may also have lost frames around samples not delivered before Stop.
        EXPECT_LE(unbridged, overrun) << "frames missing beyond the silence are the device's own";
        h.DisconnectAll();
    }
    ASSERT_TRUE(WpWaveInSetDevices(nullptr));
}

// A name no device has: the pin still connects and runs, and carries marked silence rather than
// whatever its buffers held before.
TEST(ScreenCaptureAudio, AnUnknownDeviceGivesMarkedSilenceAndALogLine) {
    Made m;
    ASSERT_EQ(S_OK, m.control->SelectAudioInput("No Such Device"));
    WpDebugOutClear();
    fh::FilterHarness h(m.base);
    ASSERT_EQ(S_OK, h.ConnectOutput(nullptr, 1));
    EXPECT_NE(std::string::npos, sim::DebugOutput().find("No Such Device")) << sim::DebugOutput();
    ASSERT_EQ(S_OK, h.Run());
    ASSERT_TRUE(h.sink().WaitForSamples(10, 20000));
    h.Stop();
    for (const fh::Recorded& r : h.sink().Samples()) {
        ASSERT_EQ(7680u, r.bytes.size());
        EXPECT_TRUE(r.discontinuity);
        EXPECT_EQ(std::vector<BYTE>(7680, 0), r.bytes);
    }
}

// Device faults while recording: a stall that clears and an unplug. The gap is marked silence,
// recording goes on after a stall, every sample is either silence or an unbroken ramp, and Stop
// returns.
TEST(ScreenCaptureAudio, DeviceFaultsAreBridgedWithMarkedSilence) {
    struct Case {
        const char* what;
        DWORD fault;
        bool recovers;  // the fault is cleared while running and the ramp comes back
    } cases[] = {
        {"stall", WP_WAVEIN_FAULT_STALL, true},
        {"unplug", WP_WAVEIN_FAULT_UNPLUG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WpWaveInSetDevices("name=Sim Ramp\nanalog=ramp\n"));
        {
            Made m;
            fh::FilterHarness h(m.base);
            ASSERT_TRUE(RunningAudio(h));
            ASSERT_TRUE(WpWaveInSetFault(0, c.fault));
            const size_t before = h.sink().SampleCount();
            ASSERT_TRUE(h.sink().WaitForSamples(before + 4, 20000));
            if (c.recovers) {
                ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_NONE));
                const size_t after = h.sink().SampleCount();
                ASSERT_TRUE(h.sink().WaitForSamples(after + 6, 20000));
            }
            EXPECT_EQ(S_OK, h.Stop());
            int silent = 0;
            std::vector<fh::Recorded> got = h.sink().Samples();
            for (const fh::Recorded& r : got) {
                std::vector<uint16_t> v = LeftChannel(r.bytes);
                if (r.bytes == std::vector<BYTE>(7680, 0)) {
                    EXPECT_TRUE(r.discontinuity);
                    ++silent;
                    continue;
                }
                for (size_t k = 1; k < v.size(); ++k)
                    ASSERT_EQ((uint16_t)(v[k - 1] + 1), v[k]) << "frame " << k;
            }
            EXPECT_GE(silent, 1);
            if (!c.recovers) {
                EXPECT_EQ(std::vector<BYTE>(7680, 0), got.back().bytes) << "silence after the device went";
            }
            h.DisconnectAll();
            ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_NONE));
        }
    }
    ASSERT_TRUE(WpWaveInSetDevices(nullptr));
}

}  // namespace
