// The stream manager in the shared harness: generated pictures pushed upstream, each output's
// samples recorded downstream and compared with the conversion engine's own output.
#include <filter_harness.h>
#include <graph_testing.h>
#include <sink_allocator.h>

#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "../converter_filter.h"
#include "test_pictures.h"

// These two functions are declared by hand here and read back the debug text that the queue test
// looks for. WpDebugOutRead is used in two ways by DebugText: with a null buffer and size 0 it
// answers the length of the text, and with a buffer it copies the text out.
extern "C" void WINAPI WpDebugOutClear(void);
extern "C" DWORD WINAPI WpDebugOutRead(LPSTR buffer, DWORD size);

namespace {

using calyx_test::MakeYuy2;
using calyx_test::Pcm48k;

// The contract fixes one input and two outputs. The tests below also rely on the order of the
// filter's own pin list: GetPin(0) is the input, GetPin(1) is output 0 and GetPin(2) is output 1,
// while FilterPin(PINDIR_OUTPUT, n) counts the outputs alone from 0.
fh::FilterContract ConverterSpec() {
    fh::FilterContract spec = fh::FilterContract::ByFactory(CStreamConverter::CreateInstance, CLSID_StreamConverter);
    spec.exposes = {IID_IStreamConverterControl, IID_ISpecifyPropertyPages};
    spec.refuses = {IID_IRecTimeControl, IID_IFileSinkFilter};
    spec.inputPins = 1;
    spec.outputPins = 2;
    return spec;
}

WP_FILTER_CONTRACT_TESTS(ConverterContract, ConverterSpec());

// The tests fill this by position, as in {&MEDIASUBTYPE_YUY2, 64, 32, 16, 166833, true, 0x3}, so
// the order of the fields is part of its use and a new field belongs at the end. Empty braces give
// 720 x 480 YUY2 at 333667 units of 100 ns a frame, about 29.97 frames a second.
struct VideoSpec {
    const GUID* subtype = &MEDIASUBTYPE_YUY2;
    int width = 720;
    int height = 480;
    int bits = 16;
    REFERENCE_TIME frameTime = 333667;
    bool v2 = false;
    DWORD interlace = 0;
};

// Builds a complete video type from the spec. A negative height is kept in biHeight, where it
// marks a top-down picture, and is made positive for the size alone.
CMediaType Video(const VideoSpec& s) {
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof(bmi);
    bmi.biWidth = s.width;
    bmi.biHeight = s.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = (WORD)s.bits;
    // The subtype is compared by address, not by value, so a caller passes the MEDIASUBTYPE
    // constant itself and not a copy of it. Every other subtype, planar ones included, gets BI_RGB
    // here and is told apart by its subtype GUID.
    bmi.biCompression = s.subtype == &MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    // The default picture gives 720 * 480 * 16 / 8 = 691200 bytes. The same formula serves planar
    // formats when bits is the average for a pixel: 12 for NV12 and YV12, 24 for P010, so a P010
    // picture of 64 x 32 takes 6144 bytes. A zero width gives a size of 0.
    bmi.biSizeImage = s.width * (s.height < 0 ? -s.height : s.height) * s.bits / 8;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(s.subtype);
    if (s.v2) {
        VIDEOINFOHEADER2 v = {};
        v.AvgTimePerFrame = s.frameTime;
        v.dwInterlaceFlags = s.interlace;
        v.dwPictAspectRatioX = 4;
        v.dwPictAspectRatioY = 3;
        v.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetFormat((BYTE*)&v, sizeof(v));
    } else {
        VIDEOINFOHEADER v = {};
        v.AvgTimePerFrame = s.frameTime;
        v.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat((BYTE*)&v, sizeof(v));
    }
    // The fixture's Connect takes its buffer size from this value, so the source's buffers hold
    // exactly one picture of the type.
    mt.SetSampleSize(bmi.biSizeImage);
    return mt;
}

// The reference points into the type's own format block, so it is valid only as long as that type
// lives: a temporary will do within one expression, but not beyond it. The type must carry one of
// the two video headers, since any format type other than FORMAT_VideoInfo2 is read as a
// VIDEOINFOHEADER.
const BITMAPINFOHEADER& Bmi(const CMediaType& mt) {
    if (mt.formattype == FORMAT_VideoInfo2)
        return ((const VIDEOINFOHEADER2*)mt.pbFormat)->bmiHeader;
    return ((const VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader;
}

// The same choice of header as in Bmi, with the same precondition; the result is in units of 100
// ns.
REFERENCE_TIME FrameTime(const CMediaType& mt) {
    if (mt.formattype == FORMAT_VideoInfo2)
        return ((const VIDEOINFOHEADER2*)mt.pbFormat)->AvgTimePerFrame;
    return ((const VIDEOINFOHEADER*)mt.pbFormat)->AvgTimePerFrame;
}

// Reads in two steps: the first call gives the length n, the second fills a buffer of n + 1, which
// leaves room for a terminating zero. The resize then cuts that last character off, so searches
// and comparisons see the text alone.
std::string DebugText() {
    DWORD n = WpDebugOutRead(nullptr, 0);
    std::string s(n + 1, '\0');
    WpDebugOutRead(&s[0], n + 1);
    s.resize(n);
    return s;
}

// A filter with its control interface, in the harness, with a second recording sink for output 1.
class Converter : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        // A CUnknown object starts with a reference count of zero, so the interface query below
        // takes the first reference, and f_ holds it. conv_ is a plain pointer into the same
        // object without a reference of its own; it is valid only until f_ is released.
        CUnknown* u = CStreamConverter::CreateInstance(nullptr, &hr);
        ASSERT_NE(u, nullptr);
        conv_ = static_cast<CStreamConverter*>(u);
        IBaseFilter* f = nullptr;
        u->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
        ASSERT_NE(f, nullptr);
        f_ = f;
        f->QueryInterface(IID_IStreamConverterControl, (void**)&ctl_);
        h_.reset(new fh::FilterHarness(f));
        sink2_ = new fh::RecordingSink();
        // This reference belongs to the fixture and is given back in TearDown. The harness knows
        // only its own sink on output 0, so this second one is joined to the graph, given the
        // clock, run and stopped by the fixture's own code.
        sink2_->AddRef();
        sink2_->JoinFilterGraph(&h_->graph(), u"Second sink");
    }
    // The second sink is stopped first because a pin refuses to disconnect while its filter runs.
    // Then both sides of the connection are parted, since Disconnect clears only the pin it is
    // called on. This comes before the harness goes, while the filter's pin is still there to be
    // parted. In a test that never connected output 1, ConnectedTo fails and the peer step is
    // skipped.
    void TearDown() override {
        if (sink2_) {
            sink2_->Stop();
            IPin* p = sink2_->GetPin(0);
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer))) {
                peer->Disconnect();
                peer->Release();
            }
            p->Disconnect();
        }
        h_.reset();
        if (sink2_) {
            sink2_->SetSyncSource(nullptr);
            sink2_->JoinFilterGraph(nullptr, nullptr);
            sink2_->Release();
        }
        if (ctl_)
            ctl_->Release();
        if (f_)
            f_->Release();
    }
    // The source offers this one type and grants four buffers of its sample size. A type with
    // sample size 0 gets 4096 bytes instead, so the allocator is never asked for empty buffers.
    // Options that decide which inputs are accepted have to be set before this call.
    void Connect(const CMediaType& in) {
        h_->source().OfferTypes({in});
        h_->source().SetAllocator(4, in.lSampleSize ? in.lSampleSize : 4096);
        ASSERT_EQ(h_->ConnectInput(&in), S_OK);
    }
    // Connects the pin directly, as the harness's ConnectOutput serves output 0. With a null type
    // the two pins settle on a type by themselves; the caller checks the result.
    HRESULT ConnectOutput1(const AM_MEDIA_TYPE* mt = nullptr) {
        return h_->FilterPin(PINDIR_OUTPUT, 1)->Connect(sink2_->GetPin(0), mt);
    }
    // The second sink gets the clock and runs before the filter does, so it is ready when the
    // first sample arrives. Both start at stream time 0. A test that wants the sink to hold its
    // first sample has to call Block before this.
    HRESULT Run() {
        sink2_->SetSyncSource(&h_->clock());
        sink2_->Run(0);
        return h_->Run(0);
    }
    void Stop() {
        sink2_->Stop();
        h_->Stop();
    }
    // Output 0 queued into its blocked sink, running: three pictures, then the input's end of
    // stream.
    void QueueThreeThenEnd() {
        // The queue length of 8 leaves room for the three pictures and the end of stream while the
        // blocked sink takes nothing. That is why the pushes and EndOfStream return here. A failed
        // ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop their own test as well.
        ctl_->SetAcceptMode(1);
        ctl_->SetAcceptFormat(1);
        ctl_->SetStreamOption(0, StreamOptQueue);
        ctl_->SetOutputParam(0, 8);
        Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        h_->sink().Block(true);
        ASSERT_EQ(Run(), S_OK);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i * 10, i * 10 + 10)), S_OK);
        h_->EndOfStream();
    }
    // Gives a copy of the type at one position in an output's list, enumerated afresh on each
    // call, so a changed option shows at once. If there is no such position the result is a blank
    // type whose major type is GUID_NULL, and the pass-through test uses that to find the end of
    // the list.
    CMediaType Offered(int output, int position) {
        IEnumMediaTypes* e = nullptr;
        CMediaType mt;
        if (FAILED(h_->FilterPin(PINDIR_OUTPUT, output)->EnumMediaTypes(&e)))
            return mt;
        e->Skip(position);
        AM_MEDIA_TYPE* p = nullptr;
        if (e->Next(1, &p, nullptr) == S_OK) {
            // The assignment copies the format block too, which is why the enumerator's own copy
            // can be freed on the next line.
            mt = *p;
            DeleteMediaType(p);
        }
        e->Release();
        return mt;
    }

    CStreamConverter* conv_ = nullptr;
    IBaseFilter* f_ = nullptr;
    IStreamConverterControl* ctl_ = nullptr;
    std::unique_ptr<fh::FilterHarness> h_;
    fh::RecordingSink* sink2_ = nullptr;
};

TEST_F(Converter, StillImageSizesFollowTheInputPicture) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    Connect(Video({}));
    struct {
        int type;
        int size;
    } cases[] = {{1, 691232}, {3, 1036840}, {4, 1382440}, {7, 1382432}, {2, 691232}, {5, -7}};
    for (auto c : cases) {
        int size = -7;
        EXPECT_EQ(ctl_->GetStillImageSize(&size, c.type), S_OK);
        EXPECT_EQ(size, c.size) << "type " << c.type;
    }
}

TEST_F(Converter, ControlMendsRefuseWhatCouldNotBeDone) {
    int v = 0;
    // Indices past the two outputs are refused instead of reaching past the records.
    EXPECT_EQ(ctl_->GetStreamOption(2, &v), E_INVALIDARG);
    EXPECT_EQ(ctl_->SetStreamOption(-1, 0), E_INVALIDARG);
    EXPECT_EQ(ctl_->SetConversion(5, 6), E_INVALIDARG);
    EXPECT_EQ(ctl_->SetOutputParam(2, 4), E_INVALIDARG);
    EXPECT_EQ(ctl_->MarkStreamTime(3), E_INVALIDARG);
    // Still images: null block, types that are never filled, a second request while one pends.
    std::vector<BYTE> block(64, 0xEE);
    EXPECT_EQ(ctl_->GetStillImage(nullptr, 1), E_FAIL);
    EXPECT_EQ(ctl_->GetStillImage(block.data(), 2), E_INVALIDARG);
    EXPECT_EQ(ctl_->GetStillImage(block.data(), 5), E_INVALIDARG);
    // The refused requests wrote nothing: the block still holds its fill byte.
    EXPECT_EQ(block, std::vector<BYTE>(64, 0xEE));
    // Accepted before any input is connected. No picture is pushed in this test, so the request
    // stays pending, which the next request needs in order to be refused, and the 64 bytes are
    // never filled with an image.
    EXPECT_EQ(ctl_->GetStillImage(block.data(), 1), S_OK);
    std::vector<BYTE> second(64, 0);
    EXPECT_EQ(ctl_->GetStillImage(second.data(), 1), VFW_E_WRONG_STATE);
    // Timing statistics answer S_OK once filled, E_FAIL without an input.
    int rate = -1, interval = -1;
    EXPECT_EQ(ctl_->GetTimingStats(&rate, &interval), E_FAIL);
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    Connect(Video({}));
    EXPECT_EQ(ctl_->GetTimingStats(&rate, &interval), S_OK);
    EXPECT_EQ(ctl_->GetTimingStats(nullptr, &interval), E_FAIL);
}

// The input pin is asked without being connected, so each row depends only on the mode, the format
// and the type. The default spec is YUY2: it passes for format 1 and fails for formats 2 and 3,
// while RGB24 passes for format 3. Mode 2 takes no video, and mode 0 takes this type whatever its
// format.
TEST_F(Converter, InputChecksByAcceptKind) {
    struct Case {
        int mode, format;
        VideoSpec in;
        bool accepted;
    } cases[] = {
        {1, 3, {&MEDIASUBTYPE_RGB24, 720, 480, 24}, true},
        {1, 3, {}, false},
        {1, 2, {}, false},
        {1, 1, {}, true},
        {1, 1, {&MEDIASUBTYPE_YUY2, 0, 480, 16}, false},  // zero width
        {2, 0, {}, false},
        {0, 0, {}, true},
    };
    for (const Case& c : cases) {
        ctl_->SetAcceptMode(c.mode);
        ctl_->SetAcceptFormat(c.format);
        CMediaType mt = Video(c.in);
        HRESULT hr = h_->FilterPin(PINDIR_INPUT)->QueryAccept(&mt);
        // The comparison is with S_OK itself, because QueryAccept may refuse with S_FALSE, which
        // is a success code and would pass a SUCCEEDED test.
        EXPECT_EQ(hr == S_OK, c.accepted) << c.mode << "/" << c.format;
    }
}

TEST_F(Converter, OfferedTypesFollowTheConversion) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetConversion(0, 6);
    Connect(Video({&MEDIASUBTYPE_YUY2, 1920, 1080, 16}));
    // Each conversion is offered twice, first with the longer VIDEOINFOHEADER2 and then with
    // VIDEOINFOHEADER. The expected lengths of 112 and 88 bytes are the bare headers with nothing
    // behind them, and 1920 * 1080 * 12 / 8 gives the 3110400 bytes of an NV12 picture in both.
    CMediaType v2 = Offered(0, 0), v1 = Offered(0, 1);
    ASSERT_EQ(v2.formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(v2.cbFormat, 112u);
    EXPECT_EQ(v2.subtype, MEDIASUBTYPE_NV12);
    EXPECT_EQ(Bmi(v2).biBitCount, 12);
    EXPECT_EQ(Bmi(v2).biSizeImage, 3110400u);
    ASSERT_EQ(v1.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(v1.cbFormat, 88u);
    EXPECT_EQ(Bmi(v1).biSizeImage, 3110400u);
    // 3D side by side halves the width.
    ctl_->SetFieldOptions(0, 0, 1, 0);
    ctl_->SetStreamOption(0, StreamOpt3d);
    // The input stays connected while the option changes; a fresh enumeration already shows 1920 /
    // 2 = 960.
    EXPECT_EQ(Bmi(Offered(0, 0)).biWidth, 960);
}

TEST_F(Converter, SingleFieldInputOffersWholeFrames) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetConversion(0, 4);
    ctl_->SetConversion(1, 4);
    ctl_->SetStreamOption(0, StreamOptDeinterlace);
    ctl_->SetStreamOption(1, 0);
    // A field of 540 lines every 166833 units, with interlace flags that say interlaced and one
    // field per sample. Both outputs offer 1080 lines. The deinterlacing one makes a frame of each
    // field and keeps 166833, while the other needs two fields for a frame and offers 2 * 166833 =
    // 333666.
    Connect(Video({&MEDIASUBTYPE_YUY2, 1920, 540, 16, 166833, true, 0x3}));
    CMediaType on = Offered(0, 0), off = Offered(1, 0);
    EXPECT_EQ(Bmi(on).biHeight, 1080);
    EXPECT_EQ(FrameTime(on), 166833);
    EXPECT_EQ(Bmi(off).biHeight, 1080);
    EXPECT_EQ(FrameTime(off), 333666);
}

TEST_F(Converter, BypassHalfRateFrameTimes) {
    struct {
        REFERENCE_TIME in, out;
    } cases[] = {{166833, 333667}, {200000, 400000}};
    for (auto c : cases) {
        h_->DisconnectAll();
        ctl_->SetAcceptMode(0x201);
        ctl_->SetAcceptFormat(1);
        Connect(Video({&MEDIASUBTYPE_YUY2, 1280, 720, 16, c.in}));
        EXPECT_EQ(FrameTime(Offered(0, 0)), c.out);
        EXPECT_EQ(FrameTime(Offered(0, 1)), c.out);
    }
}

// Frames through both outputs equal the engine's own output for the same picture.
TEST_F(Converter, ConvertedFramesEqualTheEngine) {
    struct Case {
        int conversion;
        int options;
    } cases[] = {{6, 0}, {4, 0}, {3, StreamOptDeinterlace}, {5, 0}, {8, 0}, {4, StreamOptQueue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conversion);
        // One filter serves all the rows, so each starts by dropping the connections and the
        // recorded samples of the row before. Without the Clear, WaitForSamples would count old
        // samples.
        h_->DisconnectAll();
        h_->sink().Clear();
        ctl_->SetAcceptMode(1);
        ctl_->SetAcceptFormat(1);
        ctl_->SetConversion(0, c.conversion);
        ctl_->SetStreamOption(0, c.options);
        const int w = 320, hgt = 240;
        Connect(Video({&MEDIASUBTYPE_YUY2, w, hgt, 16}));
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        CMediaType out = h_->sink().connectionType();
        ASSERT_EQ(Run(), S_OK);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(w, hgt, i)).Times(i * 333667, (i + 1) * 333667)), S_OK);
        ASSERT_TRUE(h_->sink().WaitForSamples(3));
        Stop();
        auto rec = h_->sink().Samples();
        // One reference converter per case, given the pictures in the same order as the filter,
        // with field_parity 1 for even pictures and 0 for odd ones.
        calyx::CFrameConverter ref(false);
        calyx::SourceDesc s = calyx_test::Yuy2Source(w, hgt);
        for (int i = 0; i < 3; ++i) {
            const BITMAPINFOHEADER& b = Bmi(out);
            calyx::TargetDesc t;
            t.format = FormatOfSubtype(out.subtype);
            t.width = w;
            t.height = hgt;
            // The stride is that of the luma rows, which biBitCount does not give for planar
            // formats: for NV12 at width 320, 320 * 12 / 8 would be 480, but a luma row has 320
            // bytes. P010 has two bytes a sample, so 640. The packed formats use the bit count:
            // 1280 for RGB32, 960 for RGB24.
            t.stride = t.format == calyx::kFmtYv12 || t.format == calyx::kFmtNv12 ? w
                       : t.format == calyx::kFmtP010                              ? w * 2
                                                                                  : w * b.biBitCount / 8;
            t.flags = (c.options & StreamOptDeinterlace) ? calyx::kConvDeinterlace : 0;
            // In an RGB bitmap a positive biHeight means bottom-up rows; the YUV formats are
            // top-down whatever the sign.
            t.flip = (t.format == calyx::kFmtRgb24 || t.format == calyx::kFmtRgb32) && b.biHeight > 0;
            std::vector<BYTE> want(b.biSizeImage);
            s.field_parity = i % 2 == 0 ? 1 : 0;
            ASSERT_TRUE(ref.Convert(s, t, MakeYuy2(w, hgt, i).data(), want.data()));
            ASSERT_EQ(rec[i].bytes.size(), want.size());
            EXPECT_TRUE(rec[i].bytes == want) << "frame " << i;
            // In this mode the filter adds 160000 units, 16 ms, to the start times of its input.
            EXPECT_EQ(rec[i].start, i * 333667 + 160000);
        }
        EXPECT_TRUE(rec[0].sync);
        EXPECT_TRUE(rec[0].discontinuity);
    }
}

TEST_F(Converter, ShortSamplesAreDroppedAndCounted) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetConversion(0, 4);
    Connect(Video({&MEDIASUBTYPE_YUY2, 320, 240, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // A 320 x 240 YUY2 picture needs 153600 bytes, so 1000 are too few. The push still answers
    // S_OK: a short sample is no stream error, it only raises the counter, and the good picture
    // after it comes through.
    EXPECT_EQ(h_->Push(fh::Sample().Size(1000).Times(0, 1)), S_OK);
    EXPECT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(320, 240, 1)).Times(1, 2)), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(1));
    Stop();
    EXPECT_EQ(h_->sink().SampleCount(), 1u);
    EXPECT_EQ(conv_->ShortBufferDrops(), 1);
}

// A renderer's allocator that attaches a type of another biWidth to its buffers (a new pitch):
// each row of an RGB or YUY2 picture keeps the target's width and lands at the new stride, as the
// engine writes it at that stride; a YUV picture stays top-down whatever the sign of biHeight, and
// a planar one keeps its layout and its whole size. Buffers too small for the new stride take no
// picture (dropped, counted) instead of one written past their end.
TEST_F(Converter, AnAttachedTypeMovesTheStrideAndKeepsTheWidth) {
    struct Case {
        int conversion;
        const GUID* subtype;
        int bits, pitchWidth, height;  // the attached type's biWidth and biHeight
        bool roomy;                    // buffers of the new stride's size
    } cases[] = {
        {4, &MEDIASUBTYPE_RGB32, 32, 80, 32, true},  {4, &MEDIASUBTYPE_RGB32, 32, 80, -32, true},
        {3, &MEDIASUBTYPE_RGB24, 24, 96, 32, true},  {0, &MEDIASUBTYPE_YUY2, 16, 96, 32, true},
        {0, &MEDIASUBTYPE_YUY2, 16, 64, -32, true},  {6, &MEDIASUBTYPE_NV12, 12, 64, 32, true},
        {5, &MEDIASUBTYPE_YV12, 12, 64, 32, true},   {8, &MEDIASUBTYPE_P010, 24, 64, 32, true},
        {4, &MEDIASUBTYPE_RGB32, 32, 80, 32, false}, {3, &MEDIASUBTYPE_RGB24, 24, 128, -32, false},
    };
    const int w = 64, hgt = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.conversion) + " at biWidth " + std::to_string(c.pitchWidth) + " x " +
                     std::to_string(c.height) + (c.roomy ? "" : " in small buffers"));
        h_->DisconnectAll();
        h_->sink().Clear();
        ctl_->SetAcceptMode(1);
        ctl_->SetAcceptFormat(1);
        ctl_->SetConversion(0, c.conversion);
        ctl_->SetStreamOption(0, 0);
        Connect(Video({&MEDIASUBTYPE_YUY2, w, hgt, 16}));
        calyx::TargetDesc t;
        t.format = FormatOfSubtype(*c.subtype);
        t.width = w;
        t.height = hgt;
        const bool planar = t.format == calyx::kFmtNv12 || t.format == calyx::kFmtYv12 || t.format == calyx::kFmtP010;
        const bool rgb = t.format == calyx::kFmtRgb24 || t.format == calyx::kFmtRgb32;
        // Planar layouts keep the connection's: luma rows of the width (two bytes a sample for P010).
        t.stride = planar ? w * (t.format == calyx::kFmtP010 ? 2 : 1) : c.pitchWidth * c.bits / 8;
        t.flip = rgb && c.height > 0;
        const long rowBytes = planar ? 0 : w * c.bits / 8;
        // The bytes a buffer needs at the new stride. The first row needs 320 * 32 = 10240, where
        // the connection's own 64 x 32 RGB32 picture takes 8192; the same type in small buffers
        // therefore cannot hold it. Planar pictures keep w * hgt * 3 / 2, or twice that for P010.
        const long image = !planar ? t.stride * hgt : t.format == calyx::kFmtP010 ? w * hgt * 3 : w * hgt * 3 / 2;
        fh::SinkAllocator* alloc = fh::SinkAllocator::Create();
        if (c.roomy)
            alloc->GrantBytes(image);
        alloc->AttachType(Video({c.subtype, c.pitchWidth, c.height, c.bits}));
        h_->sink().UseAllocator(alloc);
        alloc->Release();
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        // The counter belongs to the filter and runs on through the cases, so the check below uses
        // the difference from this value.
        const long drops = conv_->ShortBufferDrops();
        ASSERT_EQ(Run(), S_OK);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(w, hgt, i)).Times(i * 333667, (i + 1) * 333667)), S_OK);
        if (c.roomy)
            ASSERT_TRUE(h_->sink().WaitForSamples(2));
        Stop();
        auto rec = h_->sink().Samples();
        if (!c.roomy) {
            EXPECT_EQ(rec.size(), 0u);
            EXPECT_EQ(conv_->ShortBufferDrops() - drops, 2);
            continue;
        }
        calyx::CFrameConverter ref(false);
        calyx::SourceDesc s = calyx_test::Yuy2Source(w, hgt);
        ASSERT_EQ(rec.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            std::vector<BYTE> want(image);
            s.field_parity = i % 2 == 0 ? 1 : 0;
            ASSERT_TRUE(ref.Convert(s, t, MakeYuy2(w, hgt, i).data(), want.data()));
            if (planar) {
                EXPECT_EQ(rec[i].bytes.size(), size_t(image)) << "frame " << i;
                EXPECT_TRUE(rec[i].bytes == want) << "frame " << i;
                continue;
            }
            // The last row needs only its picture bytes and not the rest of the stride: at a
            // stride of 320 that is 31 * 320 + 256 = 10176 bytes at least.
            ASSERT_GE(rec[i].bytes.size(), size_t((hgt - 1) * t.stride + rowBytes));
            int differing = -1;  // the first row that differs
            // Running from the last row to the first leaves the lowest differing row in the
            // variable. Only rowBytes of each row are compared, because the padding up to the
            // stride is not part of the picture.
            for (int y = hgt - 1; y >= 0; --y)
                if (memcmp(rec[i].bytes.data() + y * t.stride, want.data() + y * t.stride, rowBytes) != 0)
                    differing = y;
            EXPECT_EQ(-1, differing) << "frame " << i;
        }
    }
}

TEST_F(Converter, HalfRateKeepsEveryOtherFrameWithTwiceItsDuration) {
    ctl_->SetAcceptMode(0x201);
    ctl_->SetAcceptFormat(1);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16, 166833}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // Pictures 0 and 2 go on and picture 1 is left out. The kept ones last 2 * 166833 = 333666
    // units, worked out from the sample's own times and not the 333667 that the offered type
    // states, and the second starts at 333666 plus the offset of 160000.
    for (int i = 0; i < 3; ++i)
        h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i * 166833, (i + 1) * 166833));
    ASSERT_TRUE(h_->sink().WaitForSamples(2));
    Stop();
    auto rec = h_->sink().Samples();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].stop - rec[0].start, 2 * 166833);
    EXPECT_EQ(rec[1].start, 2 * 166833 + 160000);
}

TEST_F(Converter, QueueOfFourDropsTheFourthCrowdedFrameAndTracesAFullQueue) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(1, StreamOptQueue);
    ctl_->SetOutputParam(1, 4);
    // Output 0 stays unconnected and is told to deliver nothing, so output 1 alone decides what
    // happens to the pictures.
    ctl_->SetStreamOption(0, StreamOptDeliverNothing);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    // The sink's allocator grants more buffers than the queue holds, so the queue can fill.
    fh::SinkAllocator* alloc = fh::SinkAllocator::Create();
    alloc->GrantExtra(8);
    sink2_->UseAllocator(alloc);
    alloc->Release();
    ASSERT_EQ(ConnectOutput1(), S_OK);
    sink2_->Block(true);
    ASSERT_EQ(Run(), S_OK);
    // Clears the trace just before the pushes, so that the text found at the end comes from these
    // twelve pictures.
    WpDebugOutClear();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i * 10, i * 10 + 10)), S_OK);
    sink2_->Unblock();
    // Four queued at most (and one in the blocked sink when the thread took it in time); the rest
    // dropped by the room check or the full queue.
    ASSERT_TRUE(sink2_->WaitForSamples(4));
    Stop();
    EXPECT_LT(sink2_->SampleCount(), 12u);
    EXPECT_NE(DebugText().find(" Buf_Full(1)\r\n"), std::string::npos);
}

TEST_F(Converter, EndOfStreamFollowsTheQueuedSamples) {
    ASSERT_NO_FATAL_FAILURE(QueueThreeThenEnd());
    h_->sink().Unblock();
    ASSERT_TRUE(h_->sink().WaitForMark(fh::Mark::EndOfStream));
    Stop();
    auto marks = h_->sink().Marks();
    // Marks are kept in order of arrival, so four of them with the end of stream last means that
    // all three queued pictures came before it.
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks.back(), fh::Mark::EndOfStream);
}

// The output's queue switched on and off while the filter runs: once on, pictures wait in the
// queue while the sink holds back and reach it in order when it takes them, the end of stream
// after them; once off, each picture is delivered before Receive returns.
TEST_F(Converter, AnOutputSwitchedOntoItsQueueWhileRunningDeliversFromIt) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(0, 0);
    ctl_->SetOutputParam(0, 8);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    auto push = [&](int i) { return h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i * 10, i * 10 + 10)); };
    ASSERT_EQ(push(0), S_OK);
    // The count is read without waiting. That is right only for direct delivery, where Push
    // returns after the sink has had the sample; the queued parts of this test wait instead.
    EXPECT_EQ(h_->sink().SampleCount(), 1u);

    ASSERT_EQ(ctl_->SetStreamOption(0, StreamOptQueue), S_OK);
    h_->sink().Block(true);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(push(i), S_OK);
    h_->sink().Unblock();
    // Waiting for all four pictures empties the queue before it is switched off, so the next
    // direct picture cannot overtake a queued one.
    ASSERT_TRUE(h_->sink().WaitForSamples(4));

    ASSERT_EQ(ctl_->SetStreamOption(0, 0), S_OK);
    ASSERT_EQ(push(4), S_OK);
    EXPECT_EQ(h_->sink().SampleCount(), 5u);

    ASSERT_EQ(ctl_->SetStreamOption(0, StreamOptQueue), S_OK);
    ASSERT_EQ(push(5), S_OK);
    h_->EndOfStream();
    ASSERT_TRUE(h_->sink().WaitForMark(fh::Mark::EndOfStream));
    Stop();
    auto marks = h_->sink().Marks();
    // Six pictures and one end of stream. The last picture was pushed with the queue on again, so
    // the end of stream had to travel behind it.
    ASSERT_EQ(marks.size(), 7u);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), fh::Mark::Sample), 6);
    EXPECT_EQ(marks.back(), fh::Mark::EndOfStream);
}

// The argument passes through a void pointer, so the caller has to convert to CBaseOutputPin
// first; handing over a CBasePin pointer could give a wrong address here. The HRESULT travels as
// the thread's exit code and is cast back by whoever waits for it.
DWORD WINAPI EndOutputStream(LPVOID pin) { return DWORD(static_cast<CBaseOutputPin*>(pin)->DeliverEndOfStream()); }

// The record output ended from outside while the filter runs (a recording that stops): what it
// queued reaches its sink, then the end of stream, before the call returns; from then on it takes
// nothing while the live output goes on, until it is activated again. Queued and direct.
class ConverterRecordEnd : public Converter, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterRecordEnd, TheRecordOutputDeliversWhatItHeldThenEndsAndTakesNoMore) {
    const bool queued = GetParam();
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(0, 0);
    ctl_->SetStreamOption(1, queued ? StreamOptQueue : 0);
    ctl_->SetOutputParam(1, 8);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    fh::SinkAllocator* alloc = fh::SinkAllocator::Create();
    alloc->GrantExtra(8);
    sink2_->UseAllocator(alloc);
    alloc->Release();
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(ConnectOutput1(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    auto push = [&](int i) { return h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i * 10, i * 10 + 10)); };
    // Five pictures fit into the queue of 8 while the second sink is blocked. Delivered directly,
    // the push would wait in a blocked sink, so that variant pushes one picture into an open sink.
    const size_t held = queued ? 5 : 1;
    if (queued)
        sink2_->Block(true);
    for (int i = 0; i < int(held); ++i)
        ASSERT_EQ(push(i), S_OK);

    CBasePin* record = conv_->GetPin(2);
    // The call runs on a thread of its own because in the queued variant it waits until the queue
    // has been delivered, and it is this thread that has to unblock the sink meanwhile.
    HANDLE ending = CreateThread(nullptr, 0, EndOutputStream, static_cast<CBaseOutputPin*>(record), 0, nullptr);
    ASSERT_NE(ending, nullptr);
    if (queued) {
        // The queue cannot reach the blocked sink: the call is still waiting for it.
        EXPECT_EQ(WaitForSingleObject(ending, 0), DWORD(WAIT_TIMEOUT));
        sink2_->Unblock();
    }
    ASSERT_EQ(WaitForSingleObject(ending, 20000), DWORD(WAIT_OBJECT_0));
    // Starts as a failure, so an exit code that could not be read does not pass for S_OK.
    DWORD result = E_FAIL;
    GetExitCodeThread(ending, &result);
    CloseHandle(ending);
    EXPECT_EQ(HRESULT(result), S_OK);
    std::vector<fh::Mark> marks = sink2_->Marks();
    // By the time the call has returned, the sink must already hold everything, so the marks are
    // read without a further wait.
    ASSERT_EQ(marks.size(), held + 1);
    EXPECT_EQ(marks.back(), fh::Mark::EndOfStream);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(push(int(held) + i), S_OK);
    EXPECT_EQ(h_->sink().SampleCount(), held + 3);
    EXPECT_EQ(sink2_->SampleCount(), held) << "nothing after the end of stream";

    // The next recording: the pin activated again takes samples.
    sink2_->Stop();
    // Inactive followed by Active and Run takes the pin through a full restart, and this clears
    // its ended state. The sink runs again before the pin does. Its recorded samples are kept,
    // hence the wait for held + 1.
    ASSERT_EQ(record->Inactive(), S_OK);
    sink2_->Run(0);
    ASSERT_EQ(record->Active(), S_OK);
    ASSERT_EQ(record->Run(0), S_OK);
    ASSERT_EQ(push(int(held) + 3), S_OK);
    ASSERT_TRUE(sink2_->WaitForSamples(held + 1));
    Stop();
}

// A queued output whose input ended the stream, ended from outside as well (the NV12 converter in
// front of a record branch's encoder, which the stream manager's end reaches first): the call
// waits for that end of stream and the sink gets it once; ended again, it answers at once.
TEST_F(Converter, AnEndFromOutsideAfterTheInputsEndDeliversOneEndOfStream) {
    ASSERT_NO_FATAL_FAILURE(QueueThreeThenEnd());
    CBasePin* out = conv_->GetPin(1);
    HANDLE ending = CreateThread(nullptr, 0, EndOutputStream, static_cast<CBaseOutputPin*>(out), 0, nullptr);
    ASSERT_NE(ending, nullptr);
    EXPECT_EQ(WaitForSingleObject(ending, 0), DWORD(WAIT_TIMEOUT)) << "the queue has not reached the sink";
    h_->sink().Unblock();
    ASSERT_EQ(WaitForSingleObject(ending, 20000), DWORD(WAIT_OBJECT_0));
    CloseHandle(ending);
    // Called on the test's own thread, since an output that has already ended must answer without
    // waiting. The input's end and both outside calls together leave a single end of stream at the
    // sink.
    EXPECT_EQ(static_cast<CBaseOutputPin*>(out)->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(h_->sink().CountOf(fh::Mark::EndOfStream), 1u);
    EXPECT_EQ(h_->sink().SampleCount(), 3u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Delivery, ConverterRecordEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Queued" : "Direct");
                         });

TEST_F(Converter, FailedQueuedDeliveryReachesTheNextReceive) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(0, StreamOptQueue);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    h_->sink().SetReceiveResult(E_FAIL);
    ASSERT_EQ(Run(), S_OK);
    // The first push succeeds although the sink will refuse the sample: the queue takes it, and
    // the failure happens later on the queue's thread.
    EXPECT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 0)).Times(0, 1)), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(1));
    HRESULT hr = S_OK;
    // The sink has seen the sample, but it is not known when the queue notes the failed result, so
    // the test keeps pushing until an error comes back. Up to 499 pushes with 2 ms between them
    // allow about a second.
    for (int i = 1; i < 500 && hr == S_OK; ++i) {
        hr = h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i, i + 1));
        if (hr == S_OK)
            Sleep(2);
    }
    EXPECT_EQ(hr, E_FAIL);
    Stop();
}

// Lives on the stack of the test while the pushing thread uses it, so the test must not return
// before that thread has ended.
struct PushJob {
    fh::FilterHarness* h;
    std::vector<BYTE> picture;
};

DWORD WINAPI PushOne(LPVOID p) {
    PushJob* job = static_cast<PushJob*>(p);
    // The result is ignored, because a delivery cut short by a flush need not succeed; the test
    // only asks that the call ends.
    job->h->Push(fh::Sample().Bytes(job->picture).Times(0, 166833));
    return 0;
}

DWORD WINAPI BeginFlushOf(LPVOID p) {
    static_cast<fh::FilterHarness*>(p)->BeginFlush();
    return 0;
}

// A renderer holds the sample it was handed (as a paused one does) until a flush reaches it:
// the flush coming from upstream must get past the filter while its streaming thread waits in
// that delivery.
class ConverterFlush : public Converter, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterFlush, AFlushReachesARendererHoldingADelivery) {
    const bool queued = GetParam();
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(0, queued ? StreamOptQueue : 0);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    h_->sink().Block(true);
    ASSERT_EQ(Run(), S_OK);
    PushJob job{h_.get(), MakeYuy2(64, 32, 0)};
    HANDLE pusher = CreateThread(nullptr, 0, PushOne, &job, 0, nullptr);
    ASSERT_NE(pusher, nullptr);
    // The sink counts the sample on arrival and then holds it, so from here on the pusher is known
    // to be waiting inside the delivery. The flush starts only after that.
    ASSERT_TRUE(h_->sink().WaitForSamples(1, 30000));
    HANDLE flusher = CreateThread(nullptr, 0, BeginFlushOf, h_.get(), 0, nullptr);
    ASSERT_NE(flusher, nullptr);
    const bool flushed = WaitForSingleObject(flusher, 30000) == WAIT_OBJECT_0;
    EXPECT_TRUE(flushed) << "BeginFlush returned";
    // A hung flush is freed so the case ends.
    if (!flushed)
        h_->sink().Unblock();
    EXPECT_EQ(WaitForSingleObject(pusher, 30000), WAIT_OBJECT_0) << "the held delivery ended";
    // These waits have no limit because both threads still use the harness, and the pusher uses
    // job as well; returning early would destroy them under a running thread.
    WaitForSingleObject(flusher, INFINITE);
    WaitForSingleObject(pusher, INFINITE);
    CloseHandle(flusher);
    CloseHandle(pusher);
    EXPECT_EQ(h_->sink().CountOf(fh::Mark::BeginFlush), 1u);
    h_->EndFlush();
    // Block is still in force after the flush, so without this the next picture would be held as
    // well.
    h_->sink().Unblock();
    // After the flush the stream goes on.
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 1)).Times(166833, 2 * 166833)), S_OK);
    EXPECT_TRUE(h_->sink().WaitForSamples(2, 30000));
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Delivery, ConverterFlush, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Queued" : "Direct"; });

// The partner's event: never set, the filter waits 4 s of its clock; set, samples pass at once.
class ManualTime : public calyx::IStatsTimeSource {
public:
    // The time is set by hand in ticks of 100 ns, and the three answers agree with each other:
    // 10000000 ticks are one second, which gives 100000000 counts at this frequency and 1000
    // milliseconds. A change to one of them has to keep that ratio.
    bool QueryFrequency(int64_t* f) override {
        *f = 100000000;
        return true;
    }
    int64_t QueryCounter() override { return ticks * 10; }
    DWORD Milliseconds() override { return (DWORD)(ticks / 10000); }
    int64_t ticks = 0;  // 100 ns
};

TEST_F(Converter, SyncEventsGateTheFirstSamples) {
    ManualTime time;
    conv_->UseTimeSource(&time);
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr), b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    // The first event is the filter's own, which it sets when its first sample arrives; the second
    // is the partner's, which it waits for. Both are manual-reset events, so a set one stays set
    // until ResetEvent.
    ctl_->SetSyncEvents(a, b);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    auto push = [&](int i) { h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(i, i + 1)); };
    push(0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // The pictures come at 0, 1, 2 and 3 s of the manual clock, all inside the 4 s wait, and none
    // of them gets through. The step of 2 s after the loop brings it to 5 s, so the next two pass
    // although the second event was never set.
    for (int i = 1; i < 4; ++i) {
        time.ticks += 10000000;  // 1 s each
        push(i);
    }
    EXPECT_EQ(h_->sink().SampleCount(), 0u);
    time.ticks += 20000000;
    push(5);
    push(6);
    ASSERT_TRUE(h_->sink().WaitForSamples(2));
    Stop();
    // B set after 1 s: samples pass from then on.
    h_->sink().Clear();
    // The wait starts again with each run. This run begins at 5 s of the clock, so one second
    // later it is far from timing out, and the picture passes only because the second event is
    // set.
    ResetEvent(a);
    ASSERT_EQ(Run(), S_OK);
    push(10);
    push(11);
    EXPECT_EQ(h_->sink().SampleCount(), 0u);
    time.ticks += 10000000;
    SetEvent(b);
    push(12);
    ASSERT_TRUE(h_->sink().WaitForSamples(1));
    Stop();
    CloseHandle(a);
    CloseHandle(b);
}

// Time-stamp generation on: the pictures are stamped with the filter's clock since the run began
// (plus the live offset), keeping each input's duration, not with the input's own times; an input
// without times gives none. Off, the input's times come through again.
TEST_F(Converter, GeneratedStampsFollowTheClockSinceTheRun) {
    ManualTime time;
    conv_->UseTimeSource(&time);
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetConversion(0, 4);
    ASSERT_EQ(ctl_->SetTimeStampGen(TRUE), S_OK);
    BOOL on = FALSE;
    ASSERT_EQ(ctl_->GetTimeStampGen(&on), S_OK);
    EXPECT_TRUE(on);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    // Stamps count from the run, not from the clock's zero. With the clock at 7 s when the run
    // starts, the first picture, 0.5 s later, gets 5000000 + 160000 and the second, another 0.2 s
    // later, 7000000 + 160000. The input's times at 50 s are far enough away that the two sources
    // cannot be confused.
    time.ticks = 70000000;  // the clock reads 7 s at the run
    ASSERT_EQ(Run(), S_OK);
    const REFERENCE_TIME input = 500000000;  // the input's times are 50 s on
    time.ticks += 5000000;
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 0)).Times(input, input + 333667)), S_OK);
    time.ticks += 2000000;
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 1)).Times(input + 333667, input + 2 * 333667)), S_OK);
    // A sample pushed without Times. Generation does not invent a stamp for it, and the sink finds
    // VFW_E_SAMPLE_TIME_NOT_SET.
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 2))), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(3));
    ASSERT_EQ(ctl_->SetTimeStampGen(FALSE), S_OK);
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, 3)).Times(input, input + 333667)), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(4));
    Stop();
    auto rec = h_->sink().Samples();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[0].timeResult, S_OK);
    EXPECT_EQ(rec[0].start, 5000000 + 160000);
    EXPECT_EQ(rec[0].stop, 5000000 + 160000 + 333667);
    EXPECT_EQ(rec[1].start, 7000000 + 160000);
    EXPECT_EQ(rec[1].stop, 7000000 + 160000 + 333667);
    EXPECT_EQ(rec[2].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(rec[3].start, input + 160000);
    EXPECT_EQ(rec[3].stop, input + 160000 + 333667);
}

}  // namespace

namespace {

// A window on a thread of its own that records the messages posted to it and frees the still
// image blocks it receives, as the application's frame window does.
class NotifyWindow {
public:
    // WM_APP and above is the range for an application's own messages, so this cannot collide with
    // those of the system or the dialog class.
    static constexpr UINT kMessage = WM_APP + 7;
    NotifyWindow() {
        // The ready event is manual-reset, as it reports a lasting state. The other is auto-reset,
        // and several messages may leave it set only once, so a caller compares the size of
        // posted() in a loop and does not count wake-ups.
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        got_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &NotifyWindow::Main, this, 0, nullptr);
        WaitForSingleObject(ready_, 5000);
    }
    ~NotifyWindow() {
        // The window can be destroyed only by the thread that made it, so the destructor just asks
        // for it and waits for the thread before it closes the handles.
        PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(ready_);
        CloseHandle(got_);
    }
    HWND hwnd() const { return hwnd_; }
    bool WaitMessage(DWORD ms = 5000) { return WaitForSingleObject(got_, ms) == WAIT_OBJECT_0; }
    struct Posted {
        WPARAM w;
        std::vector<BYTE> block;  // copied out before the block was freed
        bool hadBlock;
    };
    std::vector<Posted> posted() {
        // Gives back a copy made under the lock, because the window's thread may add an entry at
        // any moment.
        CAutoLock l(&lock_);
        return posted_;
    }
    // The size of the still image block to come. The handle does not tell the window how much was
    // used, so the test sets this before it runs the filter and each time the size changes.
    size_t blockBytes = 0;

private:
    static DWORD WINAPI Main(LPVOID p) {
        NotifyWindow* self = static_cast<NotifyWindow*>(p);
        // A window's messages go to the queue of the thread that created it, so it is created here
        // and not in the constructor. The class is the system's predefined dialog class and needs
        // no registration. The ready event follows, which lets the constructor return with hwnd_
        // set.
        self->hwnd_ =
            CreateWindowExA(0, "#32770", "notify", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetEvent(self->ready_);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) {
            if (m.message == kMessage) {
                Posted r{m.wParam, {}, m.lParam != 0};
                if (m.lParam) {
                    // The message hands over ownership of the block: wParam is the image type and
                    // lParam the memory handle, or 0 when there is no image. The bytes are copied
                    // before the block is freed here, so the test must not free it again.
                    BYTE* b = (BYTE*)GlobalLock((HGLOBAL)m.lParam);
                    r.block.assign(b, b + self->blockBytes);
                    GlobalUnlock((HGLOBAL)m.lParam);
                    GlobalFree((HGLOBAL)m.lParam);
                }
                {
                    CAutoLock l(&self->lock_);
                    self->posted_.push_back(r);
                }
                // Set after the entry is stored, so a woken test finds it.
                SetEvent(self->got_);
                continue;
            }
            if (m.message == WM_CLOSE && m.hwnd == self->hwnd_) {
                DestroyWindow(self->hwnd_);
                break;
            }
            DispatchMessageA(&m);
        }
        return 0;
    }
    HANDLE ready_, got_, thread_;
    HWND hwnd_ = nullptr;
    CCritSec lock_;
    std::vector<Posted> posted_;
};

// Still images of each type reach the window of another thread, filled with the engine's copy.
TEST_F(Converter, StillImagesReachTheWindowFilled) {
    struct Case {
        int type;
        int acceptFormat;
        const GUID* subtype;
        int bits;
        int headerBytes;
        int targetFormat;
        int stride;
    } cases[] = {
        {1, 1, &MEDIASUBTYPE_YUY2, 16, 32, calyx::kFmtYuy2, 64 * 2},
        {3, 1, &MEDIASUBTYPE_YUY2, 16, 40, calyx::kFmtRgb24, 64 * 3},
        {4, 1, &MEDIASUBTYPE_YUY2, 16, 40, calyx::kFmtRgb32, 64 * 4},
        {7, 7, &MEDIASUBTYPE_AYUV, 32, 32, calyx::kFmtAyuv, 64 * 4},
    };
    NotifyWindow win;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        h_->DisconnectAll();
        ctl_->SetAcceptMode(1);
        ctl_->SetAcceptFormat(c.acceptFormat);
        ctl_->SetNotifyWindow(win.hwnd(), NotifyWindow::kMessage);
        const int w = 64, hg = 32;
        Connect(Video({c.subtype, w, hg, c.bits}));
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        int size = 0;
        ctl_->GetStillImageSize(&size, c.type);
        win.blockBytes = size;
        // Without GMEM_MOVEABLE the memory is fixed, so the pointer in b stays good after
        // GlobalUnlock and the header can be read through it below. The window frees the block
        // when it arrives.
        HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
        BYTE* b = (BYTE*)GlobalLock(block);
        ASSERT_EQ(ctl_->GetStillImage(block, c.type), S_OK);
        GlobalUnlock(block);
        if (c.type == 3 || c.type == 4) {
            // No picture has been pushed yet: the bitmap header is written when the image is asked
            // for, and the pixels follow with the next picture.
            const BITMAPINFOHEADER* bi = (const BITMAPINFOHEADER*)b;
            EXPECT_EQ(bi->biSize, 40u);
            EXPECT_EQ(bi->biHeight, hg);
            EXPECT_EQ(bi->biBitCount, c.type == 3 ? 24 : 32);
        }
        std::vector<BYTE> picture = c.bits == 16 ? MakeYuy2(w, hg, 3) : std::vector<BYTE>(w * hg * 4, 0);
        for (size_t i = 0; c.bits == 32 && i < picture.size(); ++i)
            picture[i] = (BYTE)(i * 7);
        // The window keeps its entries from one case to the next, so the first new one is at this
        // index.
        size_t before = win.posted().size();
        ASSERT_EQ(Run(), S_OK);
        ASSERT_EQ(h_->Push(fh::Sample().Bytes(picture).Times(1000, 2000)), S_OK);
        while (win.posted().size() == before)
            ASSERT_TRUE(win.WaitMessage());
        Stop();
        NotifyWindow::Posted p = win.posted()[before];
        EXPECT_EQ(p.w, (WPARAM)c.type);
        ASSERT_TRUE(p.hadBlock);
        calyx::CFrameConverter ref(false);
        calyx::SourceDesc s;
        s.format = c.acceptFormat == 7 ? calyx::kFmtAyuv : calyx::kFmtYuy2;
        s.width = w;
        s.height = hg;
        s.stride = w * c.bits / 8;
        s.bit_count = c.bits;
        calyx::TargetDesc t;
        t.format = c.targetFormat;
        t.width = w;
        t.height = hg;
        t.stride = c.stride;
        // Rows are bottom-up for every type, the YUY2 and AYUV ones too, unlike the filter's YUV
        // stream outputs.
        t.flip = true;  // rows bottom-up
        std::vector<BYTE> want(size - c.headerBytes);
        ASSERT_TRUE(ref.Convert(s, t, picture.data(), want.data()));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), p.block.begin() + c.headerBytes));
        if (c.type == 1) {
            const StillImageHeader* sh = (const StillImageHeader*)p.block.data();
            EXPECT_EQ(sh->type, 1);
            EXPECT_EQ(sh->width, w);
            EXPECT_EQ(sh->height, hg);
            EXPECT_EQ(sh->frameTime, 333667);
            // The header holds the input's own start time, without the 160000 units that the
            // delivered samples get.
            EXPECT_EQ(sh->sampleStart, 1000);
        }
    }
    // Without a pending image every frame posts (1, 0).
    size_t before = win.posted().size();
    ASSERT_EQ(Run(), S_OK);
    // The AYUV connection of the last case is still in place, so the sample has that format's 64 *
    // 32 * 4 bytes.
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(std::vector<BYTE>(64 * 32 * 4, 1)).Times(0, 1)), S_OK);
    while (win.posted().size() == before)
        ASSERT_TRUE(win.WaitMessage());
    Stop();
    EXPECT_EQ(win.posted()[before].w, 1u);
    EXPECT_FALSE(win.posted()[before].hadBlock);
}

// A single-field input's still block holds the two fields of one frame woven (the first field
// waits for the second); an RGB block behind a BITMAPFILEHEADER is a .bmp file that ffmpeg
// reads as the engine's picture, top row first.
TEST_F(Converter, StillImagesOfFieldsAreWovenAndTheirBmpFilesReadBack) {
    const int w = 64, field = 24;
    struct Case {
        int type;
        int headerBytes;
        int format;
        int stride;
        const char* pixFmt;
    } cases[] = {
        {1, 32, calyx::kFmtYuy2, w * 2, nullptr},
        {3, 40, calyx::kFmtRgb24, w * 3, "bgr24"},
        {4, 40, calyx::kFmtRgb32, w * 4, "bgra"},
    };
    NotifyWindow win;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        h_->DisconnectAll();
        ctl_->SetAcceptMode(1);
        ctl_->SetAcceptFormat(1);
        ctl_->SetNotifyWindow(win.hwnd(), NotifyWindow::kMessage);
        Connect(Video({&MEDIASUBTYPE_YUY2, w, field, 16, 166833, true, 3}));
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        int size = 0;
        ASSERT_EQ(ctl_->GetStillImageSize(&size, c.type), S_OK);
        // The input has 24 lines but the image has both fields, 48 lines: 32 + 128 * 48 = 6176
        // bytes for type 1.
        ASSERT_EQ(size, c.headerBytes + c.stride * field * 2);
        win.blockBytes = size;
        HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
        ASSERT_EQ(ctl_->GetStillImage(block, c.type), S_OK);
        const size_t before = win.posted().size();
        ASSERT_EQ(Run(), S_OK);
        // The discontinuity marks the start of a new field pair. One field makes no image; the
        // block is posted once the second push has completed the frame.
        ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(w, field, 10)).Times(0, 166833).Discontinuity()), S_OK);
        ASSERT_EQ(h_->Push(fh::Sample().Bytes(MakeYuy2(w, field, 11)).Times(166833, 333666)), S_OK);
        while (win.posted().size() == before)
            ASSERT_TRUE(win.WaitMessage());
        Stop();
        const NotifyWindow::Posted p = win.posted()[before];
        EXPECT_EQ(p.w, (WPARAM)c.type);
        ASSERT_TRUE(p.hadBlock);
        ASSERT_EQ(p.block.size(), (size_t)size);

        // The engine weaves the first field into the even rows and the second into the odd.
        auto woven = [&]() {
            calyx::CFrameConverter ref(false);
            calyx::SourceDesc s = calyx_test::Yuy2Source(w, field);
            s.single_field = true;
            calyx::TargetDesc t;
            t.format = c.format;
            t.width = w;
            t.height = field * 2;
            t.stride = c.stride;
            t.flags = calyx::kConvFieldWeave;
            t.flip = true;  // rows bottom-up
            std::vector<BYTE> picture(c.stride * field * 2);
            // Both passes write into the same buffer, each filling only its own rows, so it must
            // not be cleared between them. The source is described as 24 lines high and the target
            // as 48.
            for (int f = 0; f < 2; ++f) {
                s.field_parity = f == 0 ? 1 : 0;
                // EXPECT is used because ASSERT returns without a value, which a lambda that
                // returns the picture does not allow.
                EXPECT_TRUE(ref.Convert(s, t, MakeYuy2(w, field, 10 + f).data(), picture.data()));
            }
            return picture;
        };
        const std::vector<BYTE> want = woven();
        EXPECT_TRUE(std::equal(want.begin(), want.end(), p.block.begin() + c.headerBytes));
        if (!c.pixFmt)
            continue;
        const BITMAPINFOHEADER* bi = (const BITMAPINFOHEADER*)p.block.data();
        EXPECT_EQ(bi->biWidth, w);
        EXPECT_EQ(bi->biHeight, field * 2);
        BITMAPFILEHEADER fh = {};
        // The bytes BM in little-endian order. The file header has 14 bytes, so the pixels start
        // at 14 + 40 = 54. Rows in a .bmp file are padded to four bytes; at a width of 64 the
        // RGB24 stride is 192, already a multiple of four, and the block can be written as it is.
        fh.bfType = 0x4D42;
        fh.bfSize = sizeof fh + (DWORD)size;
        fh.bfOffBits = sizeof fh + (DWORD)c.headerBytes;
        const std::string path = std::string(getenv("WP_MACHINE")) + "/still.bmp";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(&fh, sizeof fh, 1, f);
        fwrite(p.block.data(), 1, p.block.size(), f);
        fclose(f);
        std::string decoded;
        // The command names the file without a directory, so it relies on running in the
        // WP_MACHINE directory where it was just written.
        ASSERT_TRUE(calyx_test::Shell(
            std::string("ffmpeg -v error -i still.bmp -f rawvideo -pix_fmt ") + c.pixFmt + " -", &decoded))
            << decoded;
        // The block's rows are bottom-up, as its positive biHeight says; ffmpeg reads the
        // fourth byte of 32-bit pixels as unused and gives it as opaque.
        ASSERT_EQ(decoded.size(), want.size());
        int wrong = 0;
        for (int y = 0; y < field * 2; ++y)
            for (int x = 0; x < c.stride; ++x)
                if (!(c.format == calyx::kFmtRgb32 && x % 4 == 3))
                    wrong += (BYTE)decoded[y * c.stride + x] != want[(field * 2 - 1 - y) * c.stride + x];
        EXPECT_EQ(wrong, 0);
    }
}

// Pass-through: an output connected with the upstream's second type makes the filter ask the
// graph to reconnect its input.
TEST_F(Converter, PassThroughOffersTheUpstreamTypesAndReconnectsTheInput) {
    ctl_->SetAcceptMode(0);
    CMediaType text;
    text.SetType(&MEDIATYPE_Text);
    text.SetSubtype(&GUID_NULL);
    text.SetFormatType(&FORMAT_None);
    h_->source().OfferTypes({Pcm48k(2), text});
    h_->source().SetAllocator(4, 4096);
    // Connected without a fixed type, from a source that offers audio first and text second. The
    // filter's output repeats that list in the same order and ends after it.
    ASSERT_EQ(h_->ConnectInput(), S_OK);
    EXPECT_EQ(Offered(0, 0).majortype, MEDIATYPE_Audio);
    EXPECT_EQ(Offered(0, 1).majortype, MEDIATYPE_Text);
    EXPECT_EQ(Offered(0, 2).majortype, GUID_NULL);
    int before = h_->graph().ReconnectRequests();
    ASSERT_EQ(h_->ConnectOutput(&text), S_OK);
    EXPECT_EQ(h_->graph().ReconnectRequests(), before + 1);
    // Bytes pass unchanged, times kept.
    ASSERT_EQ(Run(), S_OK);
    std::vector<BYTE> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (BYTE)(i * 13);
    ASSERT_EQ(h_->Push(fh::Sample().Bytes(bytes).Times(500, 700)), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(1));
    Stop();
    EXPECT_EQ(h_->sink().Samples()[0].bytes, bytes);
    // In pass-through the stamp stays exactly 500; the 160000 units of the converting mode are not
    // added.
    EXPECT_EQ(h_->sink().Samples()[0].start, 500);
    // The stereo-only instance refuses six channels.
    h_->DisconnectAll();
    ctl_->SetAcceptMode(0x100);
    CMediaType six = Pcm48k(6);
    EXPECT_EQ(h_->FilterPin(PINDIR_INPUT)->QueryAccept(&six), S_FALSE);
    CMediaType two = Pcm48k(2);
    EXPECT_EQ(h_->FilterPin(PINDIR_INPUT)->QueryAccept(&two), S_OK);
}

}  // namespace

namespace {

// S/PDIF input without bursts: the output gets the PCM samples through the gain.
TEST_F(Converter, SpdifWithoutBurstsPassesPcmThroughTheGain) {
    ctl_->SetAcceptMode(2);
    ctl_->SetAudioGain(1, 2);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ctl_->SetFirstSampleEvent(first);
    CMediaType mt = Pcm48k(2);
    h_->source().OfferTypes({mt});
    // 7680 bytes are 1920 stereo samples of 16 bits, 40 ms at 48 kHz, which matches the 400000
    // units between the pushes.
    h_->source().SetAllocator(4, 7680);
    ASSERT_EQ(h_->ConnectInput(&mt), S_OK);
    EXPECT_EQ(Offered(0, 0), mt);  // the input type until a bitstream is found
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    std::vector<BYTE> pcm(7680);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        // The subtraction is done in size_t and wraps below zero, but the low 16 bits kept by the
        // cast are the wanted signed value: i = 0 gives -10000. The samples cover both signs
        // within about 10000.
        int16_t v = (int16_t)((i * 977) % 20000 - 10000);
        pcm[2 * i] = (BYTE)v;
        pcm[2 * i + 1] = (BYTE)(v >> 8);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(h_->Push(fh::Sample().Bytes(pcm).Times(i * 400000, (i + 1) * 400000)), S_OK);
    ASSERT_TRUE(h_->sink().WaitForSamples(1));
    Stop();
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    const fh::Recorded r = h_->sink().Samples()[0];
    ASSERT_EQ(r.bytes.size(), pcm.size());
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        int16_t in = (int16_t)(pcm[2 * i] | pcm[2 * i + 1] << 8);
        int16_t out = (int16_t)(r.bytes[2 * i] | r.bytes[2 * i + 1] << 8);
        // The gain is 1 / 2 with the result cut towards zero: the second sample, -9023, must come
        // out as -4511, where an arithmetic shift would give -4512.
        ASSERT_EQ(out, in / 2) << i;
    }
    CloseHandle(first);
}

}  // namespace

namespace {

using calyx_test::Shell;

std::vector<BYTE> MachineFile(const std::string& name) {
    return wp::test::ReadHostFile(std::string(getenv("WP_MACHINE")) + "/" + name);
}

// ADTS frames with a zero after each one of odd length: ffmpeg's muxer counts that pad byte of
// the last 16-bit word in the burst's length, so it travels with the frame.
std::vector<BYTE> PadOddAdtsFrames(const std::vector<BYTE>& es) {
    std::vector<BYTE> out;
    for (size_t at = 0; at + 7 <= es.size();) {
        // The frame length has 13 bits spread over three header bytes: the low two of byte 3, all
        // of byte 4 and the top three of byte 5. With 0, 46 and 3 in them the length is 46 * 8 + 3
        // = 371, which is odd and gets one zero behind it.
        size_t n = (size_t)(es[at + 3] & 3) << 11 | (size_t)es[at + 4] << 3 | es[at + 5] >> 5;
        // A length under the 7 header bytes would stall or mislead the walk, and one past the end
        // is a cut frame. Both end the loop, and the rest is left out.
        if (n < 7 || at + n > es.size())
            break;
        out.insert(out.end(), es.begin() + at, es.begin() + at + n);
        if (n & 1)
            out.push_back(0);
        at += n;
    }
    return out;
}

// Bitstreams wrapped by ffmpeg's IEC 61937 muxer and pushed as 48 kHz stereo PCM: the first
// bursts signal the first-sample event, the output reconnects with the compressed type, and what
// it delivers is the wrapped stream itself, which ffprobe reads back.
TEST_F(Converter, SpdifBitstreamsOfFfmpegComeOutAsTheyWereWrapped) {
    struct Case {
        const char* name;
        const char* encode;  // makes es.bin from a tone
        const GUID* subtype;
        WORD tag;
        const char* codec;
        int channels;
    };
    const std::string tone = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ";
    const Case cases[] = {
        {"AC-3 5.1 448 kbit/s", "-ac 6 -c:a ac3 -b:a 448k -f ac3", &MEDIASUBTYPE_DOLBY_AC3, 0x2000, "ac3", 6},
        {"DTS", "-ac 2 -c:a dca -strict -2 -f dts", &MEDIASUBTYPE_DTS, 0x2001, "dts", 2},
        {"AAC in ADTS", "-ac 2 -c:a aac -b:a 128k -f adts", nullptr, 0x00FF, "aac", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        ASSERT_TRUE(Shell(tone + c.encode + " es.bin && ffmpeg -v error -y -f " +
                              std::string(c.codec == std::string("aac") ? "aac" : c.codec) +
                              " -i es.bin -c copy -f spdif wrapped.pcm",
                          &log))
            << log;
        const std::vector<BYTE> es = MachineFile("es.bin"), pcm = MachineFile("wrapped.pcm");
        ASSERT_FALSE(es.empty());
        // A burst is padded to the time its frame lasts as PCM, so the wrapped stream is larger
        // than the compressed one.
        ASSERT_GT(pcm.size(), es.size());

        h_->DisconnectAll();
        ctl_->SetAcceptMode(2);
        HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ctl_->SetFirstSampleEvent(first);
        CMediaType wave = Pcm48k(2);
        h_->source().OfferTypes({wave});
        h_->source().SetAllocator(4, 6144);
        ASSERT_EQ(h_->ConnectInput(&wave), S_OK);
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        // 6144 bytes of 48 kHz stereo are 320000 units.
        auto push = [&](size_t from, size_t to) {
            for (size_t at = from; at < to; at += 6144) {
                // The last chunk may be shorter than 6144 bytes; its stamps still cover the full
                // 320000 units.
                std::vector<BYTE> chunk(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + 6144));
                REFERENCE_TIME t = (REFERENCE_TIME)(at / 6144) * 320000;
                ASSERT_EQ(h_->Push(fh::Sample().Bytes(chunk).Times(t, t + 320000)), S_OK);
            }
        };
        ASSERT_EQ(Run(), S_OK);
        push(0, 6144 * 4);
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // the first sample, the bitstream found
        Stop();

        // The library reconnects the output when the event comes: the compressed type now.
        IPin* out = h_->FilterPin(PINDIR_OUTPUT, 0);
        // Only the output is parted, on both its pins. The input stays connected, because the type
        // found in the bitstream has to be kept for the new connection.
        out->Disconnect();
        h_->SinkPin()->Disconnect();
        ASSERT_EQ(h_->ConnectOutput(), S_OK);
        CMediaType got = h_->sink().connectionType();
        if (c.subtype) {
            EXPECT_EQ(*got.Subtype(), *c.subtype);
        }
        ASSERT_EQ(*got.FormatType(), FORMAT_WaveFormatEx);
        EXPECT_EQ(((const WAVEFORMATEX*)got.Format())->wFormatTag, c.tag);
        EXPECT_EQ(((const WAVEFORMATEX*)got.Format())->nChannels, c.channels);

        h_->sink().Clear();
        ASSERT_EQ(Run(), S_OK);
        // The stream is pushed again from its start, with the sink emptied before, so the payloads
        // delivered in this run alone have to make up the whole elementary stream.
        push(0, pcm.size());
        Stop();
        std::vector<BYTE> delivered;
        for (const fh::Recorded& r : h_->sink().Samples())
            delivered.insert(delivered.end(), r.bytes.begin(), r.bytes.end());
        const std::vector<BYTE> wrapped = c.codec == std::string("aac") ? PadOddAdtsFrames(es) : es;
        EXPECT_EQ(delivered.size(), wrapped.size());
        EXPECT_TRUE(delivered == wrapped) << "the payloads are the wrapped stream";
        FILE* f = fopen((std::string(getenv("WP_MACHINE")) + "/delivered.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(delivered.data(), 1, delivered.size(), f);
        fclose(f);
        std::string probe;
        ASSERT_TRUE(Shell(std::string("ffprobe -v error -f ") + c.codec +
                              " -show_entries stream=codec_name,channels -of default=nw=1 delivered.bin",
                          &probe));
        EXPECT_NE(probe.find(std::string("codec_name=") + (c.codec == std::string("dts") ? "dts" : c.codec)),
                  std::string::npos)
            << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
        CloseHandle(first);
    }
}

}  // namespace

namespace {

// An input reconnected at another size in a real graph: the connected output is reconnected with
// the new size before frames flow, so its buffers hold the new picture.
TEST(ConverterGraph, InputAtAnotherSizeReconnectsTheOutputs) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    // The filter graph's class lives in this module and has to be registered before
    // CoCreateInstance can find it.
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    IFilterGraph2* g2 = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IFilterGraph2, (void**)&g2));
    HRESULT hr = S_OK;
    // As in the fixture, conv has no reference of its own: f holds the object, so conv may be used
    // only before f is released.
    CStreamConverter* conv = static_cast<CStreamConverter*>(CStreamConverter::CreateInstance(nullptr, &hr));
    IBaseFilter* f = nullptr;
    conv->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
    IStreamConverterControl* ctl = nullptr;
    f->QueryInterface(IID_IStreamConverterControl, (void**)&ctl);
    ctl->SetAcceptMode(1);
    ctl->SetAcceptFormat(1);
    ctl->SetConversion(0, 4);
    fh::ScriptSource* src = new fh::ScriptSource();
    src->AddRef();
    fh::RecordingSink* sink = new fh::RecordingSink();
    sink->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"source"));
    ASSERT_EQ(S_OK, graph->AddFilter(f, u"Stream Manager"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"sink"));
    CMediaType small = Video({&MEDIASUBTYPE_YUY2, 320, 240, 16}), large = Video({&MEDIASUBTYPE_YUY2, 640, 480, 16});
    src->OfferTypes({small, large});
    // The buffers are sized for the larger picture, 614400 bytes, from the start, so only the
    // filter's output side has to change at the reconnection.
    src->SetAllocator(2, 640 * 480 * 2);
    IPin* in = wp::test::PinOf(f, PINDIR_INPUT);
    IPin* out = wp::test::PinOf(f, PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(src->GetPin(0), in, &small));
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, sink->GetPin(0), nullptr));
    EXPECT_EQ(Bmi(sink->connectionType()).biWidth, 320);
    ASSERT_EQ(S_OK, g2->ReconnectEx(in, &large));
    // Read before the graph runs: the output must have its new type by the time ReconnectEx
    // returns. The conversion is kept, so the type is still RGB32, now 640 x 480.
    CMediaType now = sink->connectionType();
    EXPECT_EQ(now.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(Bmi(now).biWidth, 640);
    EXPECT_EQ(Bmi(now).biHeight, 480);
    IMediaControl* mc = nullptr;
    graph->QueryInterface(IID_IMediaControl, (void**)&mc);
    ASSERT_TRUE(SUCCEEDED(mc->Run()));
    ASSERT_EQ(S_OK, src->Push(fh::Sample().Bytes(MakeYuy2(640, 480, 0)).Times(0, 1)));
    ASSERT_TRUE(sink->WaitForSamples(1));
    mc->Stop();
    EXPECT_EQ(sink->Samples()[0].bytes.size(), 640u * 480 * 4);
    // Together with the full 1228800 bytes of the sample, this shows that the output's buffers
    // grew too; buffers left at 320 x 240 would have made the filter drop the picture.
    EXPECT_EQ(conv->ShortBufferDrops(), 0);
    mc->Release();
    in->Release();
    out->Release();
    // The filters leave the graph before the test gives up its own references, and COM is closed
    // last, when no interface is held.
    graph->RemoveFilter(src);
    graph->RemoveFilter(f);
    graph->RemoveFilter(sink);
    ctl->Release();
    f->Release();
    src->Release();
    sink->Release();
    g2->Release();
    graph->Release();
    CoUninitialize();
}

}  // namespace

namespace {

// The record output stopped and restarted through its pin object while the live output goes on;
// MarkStreamTime(1) after the run moves only output 1's stamps; 0x200 switches output 1 off.
TEST_F(Converter, RecordOutputRestartsThroughItsPinAndKeepsItsOwnTimeBase) {
    ctl_->SetAcceptMode(1);
    ctl_->SetAcceptFormat(1);
    ctl_->SetStreamOption(0, 0);
    ctl_->SetStreamOption(1, 0);
    Connect(Video({&MEDIASUBTYPE_YUY2, 64, 32, 16}));
    ASSERT_EQ(h_->ConnectOutput(), S_OK);
    ASSERT_EQ(ConnectOutput1(), S_OK);
    // A manual clock makes the moment of MarkStreamTime exact: it reads 5000000 when output 1 is
    // marked. A picture stamped 6000000 then starts at 6160000 on output 0 and at 6000000 -
    // 5000000 + 160000 = 1160000 on output 1.
    h_->clock().SetManual(0);
    ASSERT_EQ(Run(), S_OK);
    h_->clock().Advance(5000000);
    ORLA_REFTIME start = -1;
    ctl_->GetStartTime(&start);
    EXPECT_EQ(start, 0);
    ctl_->MarkStreamTime(1);
    auto push = [&](int i) {
        return h_->Push(fh::Sample().Bytes(MakeYuy2(64, 32, i)).Times(6000000 + i * 10, 6000000 + i * 10 + 10));
    };
    ASSERT_EQ(push(0), S_OK);
    ASSERT_TRUE(sink2_->WaitForSamples(1));
    EXPECT_EQ(h_->sink().Samples()[0].start, 6000000 + 160000);
    EXPECT_EQ(sink2_->Samples()[0].start, 1000000 + 160000);

    CBasePin* record = conv_->GetPin(2);
    // The sink stops first and then the pin, and on the way back the sink runs before the pin is
    // activated. The filter itself keeps running throughout, so the picture pushed in between
    // reaches output 0 alone.
    sink2_->Stop();
    ASSERT_EQ(record->Inactive(), S_OK);
    ASSERT_EQ(push(1), S_OK);
    EXPECT_EQ(h_->sink().SampleCount(), 2u);
    EXPECT_EQ(sink2_->SampleCount(), 1u);
    sink2_->Run(0);
    ASSERT_EQ(record->Active(), S_OK);
    ASSERT_EQ(record->Run(0), S_OK);
    ASSERT_EQ(push(2), S_OK);
    ASSERT_TRUE(sink2_->WaitForSamples(2));
    EXPECT_EQ(h_->sink().SampleCount(), 3u);

    // Output 1 stays connected and active here; the option alone keeps the fourth picture from it.
    ctl_->SetStreamOption(1, StreamOptDeliverNothing);
    ASSERT_EQ(push(3), S_OK);
    EXPECT_EQ(h_->sink().SampleCount(), 4u);
    EXPECT_EQ(sink2_->SampleCount(), 2u);
    Stop();
}

}  // namespace
