// The proxy's streaming output pin over the test driver's video capture pin (testdrv/stream_pin.cpp),
// the filter found by the device enumerator: stream caps from the data ranges, SetFormat through
// the kernel's intersection and its refusals, the connection creating the kernel pin with the
// allocator from its framing, and a running graph into a RecordingSink: samples in the
// allocator's own buffers with the driver's bytes, times, durations, discontinuity and field
// flags, drops counted while the renderer holds every buffer, graph states as kernel states, and
// a graph stopped or released with nothing left running, frames a driver keeps past the stop
// cancelled.
#include <gtest/gtest.h>

#include <dshow.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <sim/kernel.h>
#include <string.h>

#include <vector>

#include <filter_harness.h>
#include <graph_testing.h>
#include "ks_enum_testing.h"

namespace {

namespace wt = wp::test;
using kstest::As;

constexpr LONG kWidth = 64, kHeight = 48;
constexpr long kImage = kWidth * 2 * kHeight;
constexpr REFERENCE_TIME kFrameTime = 166833;
constexpr DWORD kWait_ms = 30000;  // platform time; generous for loaded machines
// {3E8A4C21-5B7D-4F19-A6C2-8D1E0F3B5A72}: the test driver's pin set; item 0 keeps clones at stop.
DEFINE_GUID(kTestPinSet, 0x3E8A4C21, 0x5B7D, 0x4F19, 0xA6, 0xC2, 0x8D, 0x1E, 0x0F, 0x3B, 0x5A, 0x72);
// The test driver's vendor set (its item 0 takes a 112-byte request with a command at 24).
const GUID kVendorSet = {0xC49FA6A2, 0x390A, 0x4977, {0xA9, 0x2D, 0x49, 0xBA, 0xAC, 0x2E, 0x7E, 0xC8}};

wpk::BusDevice TestDevice() {
    wpk::BusDevice d;
    d.hardware_ids = {u"PCI\\VEN_1172&DEV_9998&SUBSYS_00011172&REV_01", u"PCI\\VEN_1172&DEV_9998&SUBSYS_00011172"};
    d.instance_id = u"3&11583659&0&28";
    return d;
}

// A YUY2 type of the test pin's picture, VIDEOINFOHEADER or VIDEOINFOHEADER2.
CMediaType VideoType(bool info2, LONG width = kWidth, REFERENCE_TIME frame = kFrameTime, DWORD interlace = 0) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    BITMAPINFOHEADER b = {};
    b.biSize = sizeof b;
    b.biWidth = width;
    b.biHeight = kHeight;
    b.biPlanes = 1;
    b.biBitCount = 16;
    b.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    b.biSizeImage = width * 2 * kHeight;
    if (info2) {
        VIDEOINFOHEADER2 v = {};
        v.AvgTimePerFrame = frame;
        v.dwInterlaceFlags = interlace;
        v.dwPictAspectRatioX = 4;
        v.dwPictAspectRatioY = 3;
        v.bmiHeader = b;
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetFormat((BYTE*)&v, sizeof v);
    } else {
        VIDEOINFOHEADER v = {};
        v.AvgTimePerFrame = frame;
        v.bmiHeader = b;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat((BYTE*)&v, sizeof v);
    }
    mt.SetSampleSize(b.biSizeImage);
    return mt;
}

// A memory allocator that tells whether a release callback is set on it, or that does not offer
// the callback interface at all. It can play a renderer that keeps buffers: the next samples to
// come back stay out of its free list until let go, as if still held downstream.
class WatchedAllocator : public CMemAllocator {
public:
    explicit WatchedAllocator(bool offersCallback)
        : CMemAllocator(NAME("watched allocator"), nullptr, &hr_),
          offersCallback_(offersCallback),
          kept_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WatchedAllocator() override { CloseHandle(kept_event_); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMemAllocatorCallbackTemp && !offersCallback_) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return CMemAllocator::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* notify) override {
        InterlockedExchange(&notified_, notify != nullptr);
        return CMemAllocator::SetNotify(notify);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
        {
            CAutoLock lock(&keep_lock_);
            if ((long)kept_.size() < keep_) {
                kept_.push_back(sample);
                if ((long)kept_.size() == keep_)
                    SetEvent(kept_event_);
                return S_OK;
            }
        }
        return CMemAllocator::ReleaseBuffer(sample);
    }
    // Keeps the next `count` samples that come back; true once they are kept (platform time).
    bool Keep(long count, DWORD timeout_ms) {
        {
            CAutoLock lock(&keep_lock_);
            keep_ = count;
            ResetEvent(kept_event_);
        }
        return WaitForSingleObject(kept_event_, timeout_ms) == WAIT_OBJECT_0;
    }
    // The kept samples come back, each with its release callback.
    void LetGo() {
        std::vector<IMediaSample*> back;
        {
            CAutoLock lock(&keep_lock_);
            back.swap(kept_);
            keep_ = 0;
        }
        for (IMediaSample* s : back)
            CMemAllocator::ReleaseBuffer(s);
    }
    bool Notified() { return InterlockedCompareExchange(&notified_, 0, 0) != 0; }
    LONG FreeCount() {
        CAutoLock lock(this);
        return m_lFree.GetCount();
    }

private:
    HRESULT hr_ = S_OK;
    const bool offersCallback_;
    LONG notified_ = 0;
    CCritSec keep_lock_;
    long keep_ = 0;
    std::vector<IMediaSample*> kept_;
    HANDLE kept_event_;
};

class KsProxyStream : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(wpk::StageDriver(WP_PROXY_TEST_INF, WP_PROXY_TEST_DRIVER, &error)) << error;
        ASSERT_EQ(S_OK, wt::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wt::RegisterModule("ksproxy.ax"));
        wpk::SetMachineBus({});
        NTSTATUS st = -1;
        id_ = wpk::PlugDevice(TestDevice(), &st);
        ASSERT_NE(0u, id_) << wpk::Log();
        capture_ = kstest::FindFilter(CLSID_VideoInputDeviceCategory, u"KS Proxy Test Capture");
        ASSERT_NE(nullptr, capture_);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ICaptureGraphBuilder2, (void**)&builder_));
        ASSERT_EQ(S_OK, builder_->SetFiltergraph(graph_));
        ASSERT_EQ(S_OK, graph_->AddFilter(capture_, u"Capture"));
        // The capture pin as a capture application finds it: by its category.
        ASSERT_EQ(S_OK, builder_->FindPin(capture_, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, &out_));
        config_ = As<IAMStreamConfig>(out_, IID_IAMStreamConfig);
        ASSERT_NE(nullptr, config_);
    }
    void TearDown() override {
        if (control_) {
            control_->Stop();
            control_->Release();
        }
        if (config_)
            config_->Release();
        if (out_)
            out_->Release();
        if (builder_)
            builder_->Release();
        if (graph_)
            graph_->Release();
        if (sink_)
            sink_->Release();
        if (capture_)
            capture_->Release();
        if (id_) {
            EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id_));
        }
    }
    // The capture pin rendered into a RecordingSink (offering `allocator` when given).
    void Render(IMemAllocator* allocator = nullptr) {
        sink_ = new fh::RecordingSink();
        sink_->AddRef();
        sink_->UseAllocator(allocator);
        ASSERT_EQ(S_OK, graph_->AddFilter(sink_, u"Sink"));
        ASSERT_EQ(S_OK, builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture_, nullptr, sink_));
        ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, (void**)&control_));
    }
    // A renderer that keeps all buffers of `offersCallback`'s allocator but one a while, then
    // lets them go.
    void HeldBuffersComeBack(bool offersCallback) {
        auto* allocator = new WatchedAllocator(offersCallback);
        allocator->AddRef();
        struct LetGoAtEnd {
            WatchedAllocator* a;
            ~LetGoAtEnd() {
                a->LetGo();
                a->Release();
            }
        } letGo{allocator};
        Render(allocator);
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        ASSERT_TRUE(sink_->WaitForSamples(3, kWait_ms));
        EXPECT_EQ(offersCallback, allocator->Notified());
        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(S_OK, allocator->GetProperties(&props));
        ASSERT_GT(props.cBuffers, 2);
        ASSERT_TRUE(allocator->Keep(props.cBuffers - 1, kWait_ms));
        // Frames go on in the one buffer left.
        size_t before = sink_->SampleCount();
        EXPECT_TRUE(sink_->WaitForSamples(before + 3, kWait_ms));
        allocator->LetGo();
        // Every buffer back in the kernel's queue at some moment (none left free).
        HANDLE tick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        bool requeued = false;
        for (int tries = 0; tries < 3000 && !requeued; tries++) {
            requeued = allocator->FreeCount() == 0;
            if (!requeued)
                WaitForSingleObject(tick, 10);
        }
        CloseHandle(tick);
        EXPECT_TRUE(requeued);
        before = sink_->SampleCount();
        EXPECT_TRUE(sink_->WaitForSamples(before + 3, kWait_ms));
        ASSERT_EQ(S_OK, control_->Stop());
        EXPECT_FALSE(allocator->Notified());
    }
    wpk::DeviceNodeId id_ = 0;
    IBaseFilter* capture_ = nullptr;
    IGraphBuilder* graph_ = nullptr;
    ICaptureGraphBuilder2* builder_ = nullptr;
    IPin* out_ = nullptr;
    IAMStreamConfig* config_ = nullptr;
    fh::RecordingSink* sink_ = nullptr;
    IMediaControl* control_ = nullptr;
};

}  // namespace

// The stream caps are the pin's data ranges, VIDEOINFOHEADER then VIDEOINFOHEADER2.
TEST_F(KsProxyStream, StreamCapsComeFromTheDataRanges) {
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(2, count);
    EXPECT_EQ((int)sizeof(VIDEO_STREAM_CONFIG_CAPS), size);
    const GUID* formats[] = {&FORMAT_VideoInfo, &FORMAT_VideoInfo2};
    for (int i = 0; i < 2; i++) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        ASSERT_EQ(S_OK, config_->GetStreamCaps(i, &mt, (BYTE*)&caps)) << i;
        EXPECT_EQ(MEDIATYPE_Video, mt->majortype);
        EXPECT_EQ(MEDIASUBTYPE_YUY2, mt->subtype);
        EXPECT_EQ(*formats[i], mt->formattype);
        const BITMAPINFOHEADER* b =
            i == 0 ? &((VIDEOINFOHEADER*)mt->pbFormat)->bmiHeader : &((VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader;
        EXPECT_EQ(kWidth, b->biWidth);
        EXPECT_EQ(kHeight, b->biHeight);
        EXPECT_EQ(kWidth, caps.InputSize.cx);
        EXPECT_EQ(kFrameTime, caps.MinFrameInterval);
        DeleteMediaType(mt);
    }
    AM_MEDIA_TYPE* none = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    EXPECT_EQ(S_FALSE, config_->GetStreamCaps(2, &none, (BYTE*)&caps));
    GUID category = GUID_NULL;
    IKsPropertySet* props = As<IKsPropertySet>(out_, IID_IKsPropertySet);
    ASSERT_NE(nullptr, props);
    DWORD got = 0;
    EXPECT_EQ(S_OK, props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &got));
    EXPECT_EQ(PIN_CATEGORY_CAPTURE, category);
    props->Release();
}

// Stream caps are the ranges as the driver has them now: a range that follows the input (the
// test driver's command 9) gives its new picture at once, and formats of it are taken.
TEST_F(KsProxyStream, StreamCapsFollowARangeThatChanges) {
    IKsPropertySet* props = As<IKsPropertySet>(capture_, IID_IKsPropertySet);
    ASSERT_NE(nullptr, props);
    BYTE instance[88] = {9};  // the command, at 24 of the 112-byte request
    BYTE answer[112] = {};
    DWORD got = 0;
    ASSERT_EQ(S_OK, props->Get(kVendorSet, 0, instance, sizeof instance, answer, sizeof answer, &got));
    props->Release();
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(2, count);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps = {};
    ASSERT_EQ(S_OK, config_->GetStreamCaps(1, &mt, (BYTE*)&caps));
    EXPECT_EQ(32, ((VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader.biWidth);
    EXPECT_EQ(24, ((VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader.biHeight);
    EXPECT_EQ(32, caps.InputSize.cx);
    EXPECT_EQ(S_OK, config_->SetFormat(mt));
    DeleteMediaType(mt);
    CMediaType old = VideoType(true);
    EXPECT_TRUE(FAILED(config_->SetFormat(&old))) << "the range's picture before the change";
}

// SetFormat takes what the kernel filter's intersection answers (VIDEOINFOHEADER2 first, then
// VIDEOINFOHEADER, as a capture library asks) and refuses the rest with the kernel's refusal.
TEST_F(KsProxyStream, SetFormatGoesThroughTheKernelIntersection) {
    CMediaType rgb = VideoType(false);
    rgb.SetSubtype(&MEDIASUBTYPE_RGB24);
    CMediaType bigHeader = VideoType(false);
    ((VIDEOINFOHEADER*)bigHeader.pbFormat)->bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + 4;
    struct Case {
        const char* what;
        CMediaType mt;
        bool ok;
    } cases[] = {
        {"RGB24", rgb, false},
        {"a size no range holds", VideoType(false, 720), false},
        {"a header size other than the bitmap header's", bigHeader, false},
        {"AvgTimePerFrame 0", VideoType(false, kWidth, 0), false},
        {"VIDEOINFOHEADER2", VideoType(true), true},
        {"VIDEOINFOHEADER", VideoType(false), true},
    };
    for (Case& c : cases) {
        HRESULT hr = config_->SetFormat(&c.mt);
        EXPECT_EQ(c.ok, SUCCEEDED(hr)) << c.what << " " << std::hex << hr;
    }
    AM_MEDIA_TYPE* now = nullptr;
    ASSERT_EQ(S_OK, config_->GetFormat(&now));
    EXPECT_EQ(FORMAT_VideoInfo, now->formattype);
    EXPECT_EQ((ULONG)kImage, now->lSampleSize);
    DeleteMediaType(now);
    // What was set is the one type the pin offers.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, out_->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* list[3] = {};
    ULONG n = 0;
    types->Next(3, list, &n);
    EXPECT_EQ(1u, n);
    for (ULONG i = 0; i < n; i++)
        DeleteMediaType(list[i]);
    types->Release();
}

// Connected, the kernel pin exists and the allocator follows its framing (six buffers of one
// image); running, samples arrive in the allocator's buffers with the driver's bytes and times.
TEST_F(KsProxyStream, ARunningGraphDeliversTheDriversFrames) {
    CMediaType mt = VideoType(false);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    IAMBufferNegotiation* negotiation = As<IAMBufferNegotiation>(out_, IID_IAMBufferNegotiation);
    ASSERT_NE(nullptr, negotiation);
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(S_OK, negotiation->GetAllocatorProperties(&props));
    EXPECT_EQ(6, props.cBuffers);
    EXPECT_EQ(kImage, props.cbBuffer);
    negotiation->Release();

    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        sink_->Clear();
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        ASSERT_TRUE(sink_->WaitForSamples(20, kWait_ms));
        // Times are the graph's stream time: no sample is stamped after the moment it is seen.
        CRefTime now;
        ASSERT_EQ(S_OK, sink_->StreamTime(now));
        std::vector<fh::Recorded> seen = sink_->Samples();
        ASSERT_FALSE(seen.empty());
        EXPECT_LE(seen.back().start, now.m_time + 10000) << "1 ms of rounding";
        EXPECT_GT(seen.front().start, -kFrameTime);
        ASSERT_EQ(S_OK, control_->Stop());
        std::vector<fh::Recorded> s = sink_->Samples();
        ASSERT_GE(s.size(), 20u);
        EXPECT_TRUE(s[0].discontinuity) << "the first sample after a run";
        for (size_t i = 0; i < s.size(); i++) {
            const fh::Recorded& r = s[i];
            ASSERT_EQ((size_t)kImage, r.bytes.size()) << i;
            // The driver's pattern: byte k of its frame n is n + k.
            BYTE n = r.bytes[0];
            bool pattern = true;
            for (size_t k = 0; k < r.bytes.size() && pattern; k++)
                pattern = r.bytes[k] == (BYTE)(n + k);
            EXPECT_TRUE(pattern) << i;
            EXPECT_EQ(S_OK, r.timeResult) << i;
            EXPECT_EQ(kFrameTime, r.stop - r.start) << i;
            if (i > 0) {
                EXPECT_FALSE(r.discontinuity) << i;
                EXPECT_GE(r.start, s[i - 1].start) << i;
            }
        }
    }
    IAMDroppedFrames* dropped = As<IAMDroppedFrames>(out_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, dropped);
    long notDropped = 0, avg = 0, drops = -1;
    EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&notDropped));
    EXPECT_EQ(S_OK, dropped->GetNumDropped(&drops));
    EXPECT_EQ(S_OK, dropped->GetAverageFrameSize(&avg));
    EXPECT_GE(notDropped, 20);
    EXPECT_GE(drops, 0);
    EXPECT_EQ(kImage, avg);
    dropped->Release();
}

// A suggestion made before the connection decides what it names; one of a buffer smaller than a
// frame gets a frame's size; once connected, suggestions are refused.
TEST_F(KsProxyStream, SuggestedAllocatorPropertiesBeforeTheConnection) {
    struct Case {
        const char* what;
        long buffers, size;
        long wantBuffers, wantSize;
    } cases[] = {
        {"three buffers", 3, -1, 3, kImage},
        {"a buffer smaller than a frame", -1, 100, 6, kImage},
        {"larger buffers", -1, 2 * kImage, 6, 2 * kImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IAMBufferNegotiation* n = As<IAMBufferNegotiation>(out_, IID_IAMBufferNegotiation);
        ASSERT_NE(nullptr, n);
        ALLOCATOR_PROPERTIES want = {c.buffers, c.size, -1, -1};
        ASSERT_EQ(S_OK, n->SuggestAllocatorProperties(&want));
        Render();
        ALLOCATOR_PROPERTIES got = {};
        ASSERT_EQ(S_OK, n->GetAllocatorProperties(&got));
        EXPECT_EQ(c.wantBuffers, got.cBuffers);
        EXPECT_EQ(c.wantSize, got.cbBuffer);
        EXPECT_EQ(VFW_E_ALREADY_CONNECTED, n->SuggestAllocatorProperties(&want));
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        EXPECT_TRUE(sink_->WaitForSamples(3, kWait_ms));
        ASSERT_EQ(S_OK, control_->Stop());
        // Apart again for the next row, with nothing suggested.
        ASSERT_EQ(S_OK, graph_->RemoveFilter(sink_));
        sink_->Release();
        sink_ = nullptr;
        control_->Release();
        control_ = nullptr;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, n->GetAllocatorProperties(&got));
        ALLOCATOR_PROPERTIES none = {-1, -1, -1, -1};
        ASSERT_EQ(S_OK, n->SuggestAllocatorProperties(&none));
        n->Release();
    }
}

// A format set on a connected, stopped pin reconnects it with that format; a running one refuses.
TEST_F(KsProxyStream, SetFormatOnAConnectedPinReconnectsIt) {
    Render();
    EXPECT_EQ(FORMAT_VideoInfo, sink_->connectionType().formattype);
    CMediaType two = VideoType(true);
    ASSERT_EQ(S_OK, config_->SetFormat(&two));
    EXPECT_EQ(FORMAT_VideoInfo2, sink_->connectionType().formattype);
    AM_MEDIA_TYPE* now = nullptr;
    ASSERT_EQ(S_OK, config_->GetFormat(&now));
    EXPECT_EQ(FORMAT_VideoInfo2, now->formattype);
    DeleteMediaType(now);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    CMediaType one = VideoType(false);
    EXPECT_EQ(VFW_E_NOT_STOPPED, config_->SetFormat(&one));
    EXPECT_TRUE(sink_->WaitForSamples(3, kWait_ms));
    ASSERT_EQ(S_OK, control_->Stop());
}

// A format the intersection answers but the kernel pin refuses to be made with: the connection
// fails with the pin's refusal, and leaves the pins unconnected.
TEST_F(KsProxyStream, AConnectionFailsWithTheKernelPinsRefusal) {
    CMediaType slow = VideoType(false, kWidth, 2 * kFrameTime);
    ASSERT_EQ(S_OK, config_->SetFormat(&slow));
    sink_ = new fh::RecordingSink();
    sink_->AddRef();
    ASSERT_EQ(S_OK, graph_->AddFilter(sink_, u"Sink"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_MATCH), graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr));
    IPin* peer = nullptr;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, out_->ConnectedTo(&peer));
    CMediaType good = VideoType(false);
    ASSERT_EQ(S_OK, config_->SetFormat(&good));
    EXPECT_EQ(S_OK, graph_->ConnectDirect(out_, sink_->GetPin(0), nullptr));
}

// One field per sample: the samples carry the field flags the driver set (KS_VIDEO_FLAG_* are
// the AM_VIDEO_FLAG_* bits; field 1 first, then
// field 2), at half the frame time.
TEST_F(KsProxyStream, FieldFlagsReachTheSamples) {
    CMediaType mt = VideoType(true, kWidth, kFrameTime, AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(10, kWait_ms));
    ASSERT_EQ(S_OK, control_->Stop());
    std::vector<fh::Recorded> s = sink_->Samples();
    ASSERT_GE(s.size(), 10u);
    EXPECT_EQ(FORMAT_VideoInfo2, sink_->connectionType().formattype);
    int field1 = 0, field2 = 0;
    for (const fh::Recorded& r : s) {
        field1 += r.typeSpecificFlags == (KS_VIDEO_FLAG_FIELD1 | KS_VIDEO_FLAG_FIELD1FIRST);
        field2 += r.typeSpecificFlags == (KS_VIDEO_FLAG_FIELD2 | KS_VIDEO_FLAG_FIELD1FIRST);
        EXPECT_EQ(kFrameTime / 2, r.stop - r.start);
    }
    EXPECT_GT(field1, 0);
    EXPECT_GT(field2, 0);
    EXPECT_EQ((int)s.size(), field1 + field2);
}

// A renderer that holds every buffer: the driver finds no frame queued and counts drops; the
// graph still stops, and streams again after.
TEST_F(KsProxyStream, ASlowRendererCostsCountedDropsAndNoHang) {
    Render();
    sink_->Block(true);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    IAMDroppedFrames* dropped = As<IAMDroppedFrames>(out_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, dropped);
    long drops = 0;
    HANDLE tick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (int tries = 0; tries < 3000 && drops < 5; tries++) {
        WaitForSingleObject(tick, 10);
        EXPECT_EQ(S_OK, dropped->GetNumDropped(&drops));
    }
    CloseHandle(tick);
    EXPECT_GE(drops, 5);
    sink_->Unblock();
    ASSERT_EQ(S_OK, control_->Stop());
    sink_->Clear();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(sink_->WaitForSamples(5, kWait_ms));
    ASSERT_EQ(S_OK, control_->Stop());
    dropped->Release();
}

// Buffers a renderer keeps for a while go back into the kernel's queue once it lets them go: the
// pin hears of their return through the allocator's release callback, set only while the graph
// streams (so the allocator holds nothing of the pin once stopped), and from an allocator without
// that interface it finds them itself.
TEST_F(KsProxyStream, BuffersARendererKeptComeBackThroughTheReleaseCallback) { HeldBuffersComeBack(true); }
TEST_F(KsProxyStream, BuffersARendererKeptComeBackFromAnAllocatorWithoutIt) { HeldBuffersComeBack(false); }

// Graph states reach the kernel pin one state at a time; pausing a running graph pauses the pin.
TEST_F(KsProxyStream, GraphStatesBecomeKernelStates) {
    Render();
    wpk::ClearLog();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(2, kWait_ms));
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    // Paused, a live source has nothing to cue.
    FILTER_STATE fs = State_Stopped;
    EXPECT_EQ(VFW_S_CANT_CUE, capture_->GetState(0, &fs));
    EXPECT_EQ(State_Paused, fs);
    OAFilterState graphState = 0;
    EXPECT_EQ(VFW_S_CANT_CUE, control_->GetState(kWait_ms, &graphState));
    EXPECT_EQ(State_Paused, graphState);
    ASSERT_EQ(S_OK, control_->Stop());
    EXPECT_EQ(S_OK, capture_->GetState(0, &fs));
    std::string log = wpk::Log();
    const char* steps[] = {"1 from 0", "2 from 1", "3 from 2", "2 from 3", "1 from 2", "0 from 1"};
    size_t at = 0;
    for (const char* step : steps) {
        size_t next = log.find(std::string("testdrv: stream pin ") + step, at);
        ASSERT_NE(std::string::npos, next) << step << "\n" << log;
        at = next + 1;
    }
}

// A running graph released, or its device unplugged, leaves no thread running.
TEST_F(KsProxyStream, ARunningGraphReleasedLeavesNothing) {
    int before = fh::ThreadCount();
    Render();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(3, kWait_ms));
    control_->Release();
    control_ = nullptr;
    config_->Release();
    config_ = nullptr;
    out_->Release();
    out_ = nullptr;
    builder_->Release();
    builder_ = nullptr;
    graph_->Release();
    graph_ = nullptr;
    capture_->Release();
    capture_ = nullptr;
    EXPECT_TRUE(fh::WaitForThreadCount(before, kWait_ms)) << fh::ThreadCount() << " threads, " << before << " before";
}

// A driver that keeps its frames past the stop: the proxy cancels their requests, so the stop gets
// every buffer back, the kernel pin stays open and the next run streams again, with no abort.
TEST_F(KsProxyStream, FramesTheDriverKeepsPastTheStopAreCancelled) {
    Render();
    IKsPropertySet* pin = As<IKsPropertySet>(out_, IID_IKsPropertySet);
    ASSERT_NE(nullptr, pin);
    ULONG hold = 1;
    ASSERT_EQ(S_OK, pin->Set(kTestPinSet, 0, nullptr, 0, &hold, sizeof hold));
    pin->Release();
    IMediaEvent* events = nullptr;
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEvent, (void**)&events));
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        sink_->Clear();
        wpk::ClearLog();
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        ASSERT_TRUE(sink_->WaitForSamples(5, kWait_ms));
        ASSERT_EQ(S_OK, control_->Stop());
        std::string log = wpk::Log();
        EXPECT_NE(std::string::npos, log.find("testdrv: clone cancelled")) << log;
    }
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_NE(EC_ERRORABORT, code) << std::hex << p1;
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();
}

// The device unplugged under a running graph: the graph hears EC_ERRORABORT and stops.
TEST_F(KsProxyStream, ADeviceUnpluggedUnderARunningGraphAbortsIt) {
    Render();
    IMediaEvent* events = nullptr;
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEvent, (void**)&events));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(3, kWait_ms));
    ASSERT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id_));
    id_ = 0;
    long code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(kWait_ms, &code));
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_EQ(S_OK, control_->Stop());
    events->Release();
}

// The audio pin: its caps from the PCM range, the kernel's 82-byte format as the connection type,
// ten 20 ms buffers from its framing, and blocks of 3840 bytes each 20 ms long, beside the video.
TEST_F(KsProxyStream, TheAudioPinStreamsBesideTheVideo) {
    IPin* audio = wt::PinOf(capture_, PINDIR_OUTPUT, 1);
    ASSERT_NE(nullptr, audio);
    IAMStreamConfig* config = As<IAMStreamConfig>(audio, IID_IAMStreamConfig);
    ASSERT_NE(nullptr, config);
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(1, count);
    EXPECT_EQ((int)sizeof(AUDIO_STREAM_CONFIG_CAPS), size);
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    ASSERT_EQ(S_OK, config->GetStreamCaps(0, &mt, (BYTE*)&caps));
    ASSERT_EQ(FORMAT_WaveFormatEx, mt->formattype);
    const WAVEFORMATEX* w = (const WAVEFORMATEX*)mt->pbFormat;
    EXPECT_EQ(2, w->nChannels);
    EXPECT_EQ(48000u, w->nSamplesPerSec);
    EXPECT_EQ(16, w->wBitsPerSample);
    EXPECT_EQ(48000u, caps.MaximumSampleFrequency);
    DeleteMediaType(mt);
    // Another rate is no format of this pin.
    CMediaType other;
    other.SetType(&MEDIATYPE_Audio);
    other.SetSubtype(&MEDIASUBTYPE_PCM);
    other.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX w22 = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    other.SetFormat((BYTE*)&w22, sizeof w22);
    EXPECT_TRUE(FAILED(config->SetFormat(&other)));
    config->Release();

    Render();
    fh::RecordingSink* sound = new fh::RecordingSink();
    sound->AddRef();
    ASSERT_EQ(S_OK, graph_->AddFilter(sound, u"Sound"));
    ASSERT_EQ(S_OK, graph_->ConnectDirect(audio, sound->GetPin(0), nullptr));
    IAMBufferNegotiation* negotiation = As<IAMBufferNegotiation>(audio, IID_IAMBufferNegotiation);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&props));
    EXPECT_EQ(10, props.cBuffers);
    EXPECT_EQ(3840, props.cbBuffer);
    negotiation->Release();
    CMediaType connected = sound->connectionType();
    EXPECT_EQ(FORMAT_WaveFormatEx, connected.formattype);
    EXPECT_EQ(sizeof(WAVEFORMATEX), connected.cbFormat);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(sound->WaitForSamples(5, kWait_ms));
    EXPECT_TRUE(sink_->WaitForSamples(5, kWait_ms));
    ASSERT_EQ(S_OK, control_->Stop());
    std::vector<fh::Recorded> blocks = sound->Samples();
    ASSERT_GE(blocks.size(), 5u);
    for (const fh::Recorded& b : blocks) {
        EXPECT_EQ(3840u, b.bytes.size());
        EXPECT_EQ(200000, b.stop - b.start);
    }
    audio->Release();
    sound->Release();
}
