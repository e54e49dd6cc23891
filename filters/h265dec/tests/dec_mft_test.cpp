// The transform host over the deterministic test transforms: which transform it chooses and
// tables, the input and output types it sets, the access units it hands the transform, the NV12
// copy out of padded pictures, the queue's back-pressure, the end of the stream and flushes.
#include "dec_mft.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mferror.h>
#include <streams.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "test_mft.h"

namespace {

using wp::test::TestMft;
using wp::test::TestMftOptions;

// A DirectShow input type of a size, frame period, subtype and format block.
CMediaType InputType(LONG w, LONG h, REFERENCE_TIME avg, const GUID& subtype = MFVideoFormat_HEVC,
                     const GUID& format = FORMAT_VideoInfo2, ULONG cbFormat = 0,
                     const std::vector<BYTE>& sequence = {}) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    if (format == FORMAT_VideoInfo) {
        auto* v =
            reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(cbFormat ? cbFormat : sizeof(VIDEOINFOHEADER)));
        memset(v, 0, mt.FormatLength());
        v->AvgTimePerFrame = avg;
        v->bmiHeader.biWidth = w;
        v->bmiHeader.biHeight = h;
        return mt;
    }
    ULONG cb = cbFormat ? cbFormat
                        : (sequence.empty() ? sizeof(VIDEOINFOHEADER2)
                                            : FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader) + sequence.size());
    BYTE* f = mt.AllocFormatBuffer(cb);
    memset(f, 0, cb);
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(f);
    v->AvgTimePerFrame = avg;
    v->bmiHeader.biWidth = w;
    v->bmiHeader.biHeight = h;
    if (cb >= FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader)) {
        auto* m2 = reinterpret_cast<MPEG2VIDEOINFO*>(f);
        m2->cbSequenceHeader = static_cast<DWORD>(sequence.size());
        m2->dwProfile = 1;
        m2->dwLevel = 120;
        size_t room = cb - FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
        memcpy(f + FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader), sequence.data(),
               sequence.size() < room ? sequence.size() : room);
    }
    return mt;
}

// Collects what the host delivers, from an allocator of its own.
class Sink {
public:
    Sink(LONG bufferSize, LONG buffers = 8) {
        CreateMemoryAllocator(&alloc_);
        ALLOCATOR_PROPERTIES want = {buffers, bufferSize, 1, 0}, got;
        alloc_->SetProperties(&want, &got);
        alloc_->Commit();
        delivered_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ended_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Sink() {
        alloc_->Decommit();
        alloc_->Release();
        CloseHandle(delivered_);
        CloseHandle(ended_);
    }
    void Attach(CDecMft* mft) { mft->SetCallbacks(this, Get, Put, End); }
    void Refuse(bool refuse) { refuse_ = refuse; }
    std::vector<std::vector<BYTE>> Pictures() {
        std::lock_guard<std::mutex> lk(lock_);
        return pictures_;
    }
    std::vector<REFERENCE_TIME> Starts() {
        std::lock_guard<std::mutex> lk(lock_);
        return starts_;
    }
    // The buffer of each delivered sample.
    std::vector<const BYTE*> Buffers() {
        std::lock_guard<std::mutex> lk(lock_);
        return buffers_;
    }
    bool WaitFor(size_t n, DWORD ms = 10000) {
        DWORD until = GetTickCount() + ms;
        while (Pictures().size() < n)
            if ((LONG)(until - GetTickCount()) <= 0 ||
                WaitForSingleObject(delivered_, until - GetTickCount()) != WAIT_OBJECT_0)
                return Pictures().size() >= n;
        return true;
    }
    bool WaitEnd(DWORD ms = 10000) { return WaitForSingleObject(ended_, ms) == WAIT_OBJECT_0; }
    bool Ended() { return WaitForSingleObject(ended_, 0) == WAIT_OBJECT_0; }
    size_t endedAfter = 0;

private:
    static HRESULT Get(void* self, IMediaSample** s) {
        Sink* k = static_cast<Sink*>(self);
        if (k->refuse_)
            return E_FAIL;
        return k->alloc_->GetBuffer(s, nullptr, nullptr, 0);
    }
    static HRESULT Put(void* self, IMediaSample* s) {
        Sink* k = static_cast<Sink*>(self);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        REFERENCE_TIME a = -1, b = -1;
        s->GetTime(&a, &b);
        {
            std::lock_guard<std::mutex> lk(k->lock_);
            k->pictures_.emplace_back(p, p + s->GetActualDataLength());
            k->starts_.push_back(a);
            k->buffers_.push_back(p);
        }
        s->Release();
        SetEvent(k->delivered_);
        return S_OK;
    }
    static void End(void* self) {
        Sink* k = static_cast<Sink*>(self);
        k->endedAfter = k->Pictures().size();
        SetEvent(k->ended_);
    }
    IMemAllocator* alloc_ = nullptr;
    HANDLE delivered_, ended_;
    std::mutex lock_;
    std::vector<std::vector<BYTE>> pictures_;
    std::vector<REFERENCE_TIME> starts_;
    std::vector<const BYTE*> buffers_;
    bool refuse_ = false;
};

// A DirectShow sample of these bytes and times.
IMediaSample* MakeSample(IMemAllocator* alloc, const std::vector<BYTE>& bytes, REFERENCE_TIME start, bool sync = true,
                         bool timed = true) {
    IMediaSample* s = nullptr;
    if (FAILED(alloc->GetBuffer(&s, nullptr, nullptr, 0)))
        return nullptr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!bytes.empty())
        memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(static_cast<long>(bytes.size()));
    REFERENCE_TIME stop = start + 400000;
    s->SetTime(timed ? &start : nullptr, timed ? &stop : nullptr);
    s->SetSyncPoint(sync);
    return s;
}

const std::vector<BYTE> kUnit = {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01, 0xAF};

// An hvcC record (ISO/IEC 14496-15 8.3.3.1) of a length size and arrays of (NAL unit type, units).
std::vector<BYTE> Hvcc(int lengthSize, const std::vector<std::pair<BYTE, std::vector<std::vector<BYTE>>>>& arrays) {
    std::vector<BYTE> r = {1, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5D, 0xF0, 0, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0};
    r.push_back(static_cast<BYTE>(0x0C | (lengthSize - 1)));
    r.push_back(static_cast<BYTE>(arrays.size()));
    for (const auto& a : arrays) {
        r.push_back(static_cast<BYTE>(0x80 | a.first));
        r.push_back(static_cast<BYTE>(a.second.size() >> 8));
        r.push_back(static_cast<BYTE>(a.second.size()));
        for (const auto& u : a.second) {
            r.push_back(static_cast<BYTE>(u.size() >> 8));
            r.push_back(static_cast<BYTE>(u.size()));
            r.insert(r.end(), u.begin(), u.end());
        }
    }
    return r;
}

const std::vector<BYTE> kVps = {0x40, 0x01, 0x0C}, kSps = {0x42, 0x01, 0x01}, kPps = {0x44, 0x01, 0xC1};
// The three parameter sets of Hvcc(n, kParameterSets) as Annex B.
const std::vector<std::pair<BYTE, std::vector<std::vector<BYTE>>>> kParameterSets = {
    {32, {kVps}}, {33, {kSps}}, {34, {kPps}}};
const std::vector<BYTE> kParameterSetsAnnexB = {0,    0,    0,    1, 0x40, 0x01, 0x0C, 0,    0,    0,   1,
                                                0x42, 0x01, 0x01, 0, 0,    0,    1,    0x44, 0x01, 0xC1};

class DecMftHost : public ::testing::Test {
public:
    void SetUp() override {
        CreateMemoryAllocator(&input_);
        ALLOCATOR_PROPERTIES want = {4, 4096, 1, 0}, got;
        input_->SetProperties(&want, &got);
        input_->Commit();
    }
    void TearDown() override {
        delete mft_;
        mft_ = nullptr;
        input_->Decommit();
        input_->Release();
        TestMft::UnregisterAll();
    }
    // Registers test transforms 0..n-1 and builds the host.
    HRESULT Build(int n, const TestMftOptions& o = TestMftOptions()) {
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(S_OK, TestMft::Register(i, o));
        HRESULT hr = E_UNEXPECTED;
        mft_ = new CDecMft(&hr);
        return hr;
    }
    // Sets the input type, connects the sink and starts the worker.
    void Start(Sink& sink, const CMediaType& in) {
        ASSERT_TRUE(mft_->SetInMediaType(&in));
        CMediaType out;
        ASSERT_TRUE(mft_->MakeOutMediaType(0, &out));
        ASSERT_TRUE(mft_->CheckVoutMediaType(&out));
        sink.Attach(mft_);
        ASSERT_TRUE(mft_->DecoderStart());
    }
    HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME start) {
        IMediaSample* s = MakeSample(input_, bytes, start);
        if (!s)
            return E_FAIL;
        HRESULT hr = mft_->Receive(s);
        s->Release();
        return hr;
    }

    // Pushes n access units 40 ms apart and the end of the stream; TRUE once the end arrives.
    bool PushUnitsThenEnd(Sink& sink, int n) {
        for (int i = 0; i < n; ++i)
            if (Push(kUnit, i * 400000LL) != S_OK)
                return false;
        mft_->EndOfStream();
        return sink.WaitEnd();
    }

    CDecMft* mft_ = nullptr;
    IMemAllocator* input_ = nullptr;
};

TEST_F(DecMftHost, TheLastTransformThatActivatesDecodesAndTheTableHoldsFour) {
    struct Case {
        int registered;
        int tabled;
        unsigned inUse;
    } cases[] = {{1, 1, 0}, {2, 2, 1}, {5, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        ASSERT_EQ(S_OK, Build(c.registered));
        EXPECT_EQ(c.tabled, mft_->DecoderCount());
        // Transforms replaced while choosing are let go.
        EXPECT_EQ(1, TestMft::LiveObjects());
        unsigned index = 99;
        EXPECT_EQ(S_OK, mft_->CodecName(&index, nullptr));
        EXPECT_EQ(c.inUse, index);
        for (int i = 0; i < c.tabled; ++i) {
            EXPECT_EQ(TestMft::Clsid(i), mft_->Entry(i).clsid);
            EXPECT_EQ(static_cast<UINT32>(MFT_ENUM_FLAG_SYNCMFT), mft_->Entry(i).flags);
            char name[128];
            unsigned at = static_cast<unsigned>(i);
            ASSERT_EQ(S_OK, mft_->CodecName(&at, name));
            EXPECT_EQ(std::string("Test HEVC Decoder ") + char('0' + i), name);
        }
        char name[128];
        unsigned past = static_cast<unsigned>(c.tabled);
        EXPECT_EQ(E_FAIL, mft_->CodecName(&past, name));
        delete mft_;
        mft_ = nullptr;
        EXPECT_EQ(0, TestMft::LiveObjects());
        TestMft::UnregisterAll();
    }
}

TEST_F(DecMftHost, NoTransformThatActivatesFailsConstruction) {
    TestMftOptions o;
    o.failCreate = true;
    EXPECT_EQ(E_FAIL, Build(1, o));
    EXPECT_EQ(0, mft_->DecoderCount());
    CMediaType in = InputType(1920, 1080, 400000);
    EXPECT_FALSE(mft_->CheckVinMediaType(&in));
}

TEST_F(DecMftHost, TheCodecChoiceReplacesTheTransformOnlyWhileClosed) {
    ASSERT_EQ(S_OK, Build(2));
    EXPECT_EQ(E_FAIL, mft_->SelectMftCodecByInx(2));
    EXPECT_EQ(E_FAIL, mft_->SelectMftCodecByInx(-1));
    Sink sink(320 * 240 * 2);
    Start(sink, InputType(320, 240, 400000));
    IMFTransform* running = mft_->Decoder();
    EXPECT_EQ(VFW_E_NOT_STOPPED, mft_->SelectMftCodecByInx(0));
    EXPECT_EQ(running, mft_->Decoder());
    mft_->DecoderClose();
    EXPECT_EQ(S_OK, mft_->SelectMftCodecByInx(0));
    unsigned index = 99;
    mft_->CodecName(&index, nullptr);
    EXPECT_EQ(0u, index);
    EXPECT_EQ(1, TestMft::LiveObjects());
}

TEST_F(DecMftHost, FramePeriodsGiveTheRateTimesHundredAndTheTransformsRate) {
    struct Case {
        REFERENCE_TIME avg;
        DWORD rate100;
        bool hasRate;
    } cases[] = {{333667, 2997, true}, {400000, 2500, true}, {166833, 5994, true}, {0, 0, false}, {-5, 0, false}};
    ASSERT_EQ(S_OK, Build(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avg);
        CMediaType in = InputType(1920, 1080, c.avg);
        ASSERT_TRUE(mft_->SetInMediaType(&in));
        EXPECT_EQ(c.rate100, mft_->FrameRate100());
        Sink sink(1920 * 1080 * 2);
        sink.Attach(mft_);
        ASSERT_TRUE(mft_->DecoderStart());
        IMFMediaType* t = TestMft::LastInputType();
        ASSERT_TRUE(t != nullptr);
        UINT32 num = 0, den = 0;
        EXPECT_EQ(c.hasRate, SUCCEEDED(MFGetAttributeRatio(t, MF_MT_FRAME_RATE, &num, &den)));
        if (c.hasRate) {
            EXPECT_EQ(c.rate100, num);
            EXPECT_EQ(100u, den);
        }
        UINT32 w = 0, h = 0;
        MFGetAttributeSize(t, MF_MT_FRAME_SIZE, &w, &h);
        EXPECT_EQ(1920u, w);
        EXPECT_EQ(1080u, h);
        t->Release();
        mft_->DecoderClose();
    }
}

TEST_F(DecMftHost, SequenceHeadersKeptFromWellFormedBlocksOnly) {
    const std::vector<BYTE> annexB = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01};
    const std::vector<BYTE> prefixed = {0, 3, 0x40, 0x01, 0x0C, 0, 3, 0x42, 0x01, 0x01};
    const std::vector<BYTE> converted = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01};
    const std::vector<BYTE> runsPast = {0, 9, 0x40, 0x01};
    std::vector<BYTE> badRecord = Hvcc(4, kParameterSets);
    badRecord.resize(badRecord.size() - 2);
    struct Case {
        const char* name;
        GUID format;
        ULONG cbFormat;  // 0: as the header needs
        std::vector<BYTE> sequence;
        std::vector<BYTE> kept;
    } cases[] = {
        {"VideoInfo2 of exactly 112 bytes", FORMAT_VideoInfo2, 112, {}, {}},
        {"MPEG2VIDEOINFO with Annex B parameter sets", FORMAT_MPEG2Video, 0, annexB, annexB},
        {"MPEG2VIDEOINFO with 2-byte lengths", FORMAT_MPEG2Video, 0, prefixed, converted},
        {"lengths past the header", FORMAT_MPEG2Video, 0, runsPast, {}},
        {"a Matroska track's hvcC record", FORMAT_MPEG2Video, 0, Hvcc(4, kParameterSets), kParameterSetsAnnexB},
        {"an hvcC record cut short", FORMAT_MPEG2Video, 0, badRecord, {}},
        {"a count past the block", FORMAT_MPEG2Video, 140, annexB, {}},
        {"a block too short for the count", FORMAT_VideoInfo2, 120, {}, {}},
    };
    ASSERT_EQ(S_OK, Build(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType in = InputType(1280, 720, 400000, MFVideoFormat_HVC1, c.format, c.cbFormat, c.sequence);
        ASSERT_TRUE(mft_->SetInMediaType(&in));
        std::vector<BYTE> kept(mft_->SequenceHeader(), mft_->SequenceHeader() + mft_->SequenceHeaderBytes());
        EXPECT_EQ(c.kept, kept);
        EXPECT_EQ(1280, mft_->InputHeader().biWidth);
    }
}

TEST_F(DecMftHost, OutputTypesOfA1080pInput) {
    ASSERT_EQ(S_OK, Build(1));
    CMediaType in = InputType(1920, 1080, 333667, MFVideoFormat_HEVC, FORMAT_VideoInfo);
    ASSERT_TRUE(mft_->SetInMediaType(&in));
    struct Case {
        int position;
        GUID format;
        ULONG cb;
        size_t header;  // offset of the bitmap header
    } cases[] = {{0, FORMAT_VideoInfo2, 112, 72}, {1, FORMAT_VideoInfo, 88, 48}};
    for (const Case& c : cases) {
        CMediaType out;
        ASSERT_TRUE(mft_->MakeOutMediaType(c.position, &out));
        EXPECT_EQ(MEDIATYPE_Video, *out.Type());
        EXPECT_EQ(MEDIASUBTYPE_NV12, *out.Subtype());
        EXPECT_EQ(c.format, *out.FormatType());
        ASSERT_EQ(c.cb, out.FormatLength());
        EXPECT_TRUE(out.IsFixedSize());
        EXPECT_FALSE(out.IsTemporalCompressed());
        auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(out.Format() + c.header);
        EXPECT_EQ(1920, bih->biWidth);
        EXPECT_EQ(1080, bih->biHeight);
        EXPECT_EQ(12, bih->biBitCount);
        EXPECT_EQ(3110400u, bih->biSizeImage);
        EXPECT_EQ(333667, reinterpret_cast<const VIDEOINFOHEADER*>(out.Format())->AvgTimePerFrame);
    }
    CMediaType none;
    EXPECT_FALSE(mft_->MakeOutMediaType(2, &none));
}

// The chroma plane follows the padded rows of the transform's buffer; a stride or length that
// does not fit the buffer copies nothing.
TEST(DecMftCopy, ChromaAfterThePaddingRowsAndNoReadPastTheBuffer) {
    struct Case {
        const char* name;
        UINT32 stride, rows;
        DWORD length;
        LONG dstStride;
        bool copied;
    } cases[] = {
        {"1080 rows in 1088, stride 1920", 1920, 1088, 3133440, 1920, true},
        {"a wider downstream stride", 1920, 1088, 3133440, 2048, true},
        {"a claimed stride the buffer does not have", 2048, 1088, 3133440, 1920, false},
        {"fewer rows than the picture", 1920, 1072, 3133440, 1920, false},
        {"a buffer cut short", 1920, 1088, 3133440 - 1920 * 100, 1920, false},
        {"a downstream stride below the width", 1920, 1088, 3133440, 1280, false},
    };
    const UINT32 w = 1920, h = 1080;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> src(c.length, 0x11);
        const size_t chroma = size_t(c.stride) * c.rows;
        for (size_t i = chroma; i < src.size(); ++i)
            src[i] = 0x80;
        const DWORD dstSize = 1920 * 1080 * 2;
        std::vector<BYTE> dst(dstSize, 0);
        CDecMft::Nv12Copy copy = {w, h, c.stride, c.rows, c.length, c.dstStride, dstSize};
        ASSERT_EQ(c.copied, CDecMft::CopyNv12(copy, src.data(), dst.data()) != 0);
        if (!c.copied)
            continue;
        EXPECT_EQ(15360u, chroma - size_t(c.stride) * h);
        const size_t uv = size_t(c.dstStride) * h;
        EXPECT_EQ(0x11, dst[uv - c.dstStride]);
        EXPECT_EQ(0x80, dst[uv]);
        EXPECT_EQ(0x80, dst[uv + size_t(c.dstStride) * (h / 2 - 1) + w - 1]);
    }
}

// A picture written into the DirectShow buffer in the transform's layout keeps its luma rows
// and gets its chroma plane right after them; nothing moves when the layout does not fit.
TEST(DecMftCopy, PicturesInPlaceMoveTheirChromaOverThePadding) {
    struct Case {
        const char* name;
        UINT32 h, stride, rows;
        DWORD length;
        LONG dstStride;
        bool placed;
    } cases[] = {
        {"1080 rows in 1088", 1080, 1920, 1088, 1920 * 1088 * 3 / 2, 1920, true},
        {"576 rows, no padding", 576, 1920, 576, 1920 * 576 * 3 / 2, 1920, true},
        {"a downstream stride of its own", 1080, 1920, 1088, 1920 * 1088 * 3 / 2, 2048, false},
        {"fewer rows than the picture", 1080, 1920, 1072, 1920 * 1072 * 3 / 2, 1920, false},
        {"a picture cut short", 1080, 1920, 1088, 1920 * 1088 * 3 / 2 - 1920 * 100, 1920, false},
        {"more than the buffer holds", 1080, 1920, 1088, 1920 * 1080 * 2 + 1, 1920, false},
    };
    const UINT32 w = 1920;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD size = 1920 * 1080 * 2;
        std::vector<BYTE> buffer(size, 0);
        const size_t chroma = size_t(c.stride) * c.rows;
        for (size_t i = 0; i < chroma && i < buffer.size(); ++i)
            buffer[i] = i < size_t(c.stride) * c.h ? 0x11 : 0xEE;
        for (size_t i = chroma; i < c.length && i < buffer.size(); ++i)
            buffer[i] = 0x80;
        const std::vector<BYTE> before = buffer;
        CDecMft::Nv12Copy place = {w, c.h, c.stride, c.rows, c.length, c.dstStride, size};
        ASSERT_EQ(c.placed, CDecMft::PlaceNv12(place, buffer.data()) != 0);
        if (!c.placed) {
            EXPECT_TRUE(buffer == before);
            continue;
        }
        const size_t uv = size_t(w) * c.h, end = uv + size_t(w) * (c.h / 2);
        EXPECT_EQ(size_t(std::count(buffer.begin(), buffer.begin() + uv, BYTE(0x11))), uv);
        EXPECT_EQ(size_t(std::count(buffer.begin() + uv, buffer.begin() + end, BYTE(0x80))), end - uv);
    }
}

TEST(DecMftAnnexB, LengthPrefixesBecomeStartCodesWithLengthsChecked) {
    struct Case {
        const char* name;
        std::vector<BYTE> in;
        int prefix;
        bool ok;
        std::vector<BYTE> out;
    } cases[] = {
        {"three units",
         {0, 0, 0, 2, 0x46, 0x01, 0, 0, 0, 3, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26},
         4,
         true,
         {0, 0, 0, 1, 0x46, 0x01, 0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26}},
        {"one unit without a delimiter", {0, 0, 0, 3, 0x26, 0x01, 0xAF}, 4, true, {0, 0, 0, 1, 0x26, 0x01, 0xAF}},
        {"2-byte lengths", {0, 2, 0x40, 0x01, 0, 1, 0x42}, 2, true, {0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42}},
        {"a length past the end", {0, 0, 0, 9, 0x26, 0x01}, 4, false, {}},
        {"a prefix cut short", {0, 0, 0, 1, 0x26, 0, 0}, 4, false, {}},
        {"a zero length", {0, 0, 0, 0, 0x26}, 4, false, {}},
        {"nothing", {}, 4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> out(c.in.size() * 3 + 4, 0xCC);
        DWORD written = 0;
        EXPECT_EQ(c.ok, CDecMft::LengthPrefixedToAnnexB(c.in.data(), static_cast<DWORD>(c.in.size()), c.prefix,
                                                        out.data(), static_cast<DWORD>(out.size()), &written) != 0);
        out.resize(written);
        EXPECT_EQ(c.out, out);
    }
}

TEST(DecMftAnnexB, ConfigurationRecordsGiveTheirParameterSetsAndLengthSize) {
    std::vector<BYTE> countPast = Hvcc(4, kParameterSets);
    countPast[22] = 4;
    std::vector<BYTE> unitsPast = Hvcc(4, {{33, {kSps}}});
    unitsPast[25] = 2;
    std::vector<BYTE> lengthPast = Hvcc(4, {{33, {kSps}}});
    lengthPast[27] = 4;
    std::vector<BYTE> version0 = Hvcc(4, kParameterSets);
    version0[0] = 0;
    std::vector<BYTE> cutShort = Hvcc(4, {});
    cutShort.pop_back();
    struct Case {
        const char* name;
        std::vector<BYTE> record;
        bool ok;
        int lengthSize;
        std::vector<BYTE> out;
    } cases[] = {
        {"VPS, SPS and PPS with 4-byte lengths", Hvcc(4, kParameterSets), true, 4, kParameterSetsAnnexB},
        {"2-byte lengths", Hvcc(2, kParameterSets), true, 2, kParameterSetsAnnexB},
        {"1-byte lengths", Hvcc(1, kParameterSets), true, 1, kParameterSetsAnnexB},
        {"two units in one array and an SEI array",
         Hvcc(4, {{33, {kSps, {0x42, 0x01, 0x02}}}, {39, {{0x4E, 0x01}}}}),
         true,
         4,
         {0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x42, 0x01, 0x02, 0, 0, 0, 1, 0x4E, 0x01}},
        {"no arrays", Hvcc(4, {}), true, 4, {}},
        {"3-byte lengths, which the record may not give", Hvcc(3, kParameterSets), false, 0, {}},
        {"a record shorter than its fixed fields", cutShort, false, 0, {}},
        {"an array count past the end", countPast, false, 0, {}},
        {"a unit count past the end", unitsPast, false, 0, {}},
        {"a unit length past the end", lengthPast, false, 0, {}},
        {"a zero-length unit", Hvcc(4, {{33, {{}}}}), false, 0, {}},
        {"another version", version0, false, 0, {}},
        {"nothing", {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> out(c.record.size() * 3 + 4, 0xCC);
        DWORD written = 0;
        int lengthSize = 0;
        EXPECT_EQ(c.ok, CDecMft::HvccToAnnexB(c.record.data(), static_cast<DWORD>(c.record.size()), out.data(),
                                              static_cast<DWORD>(out.size()), &written, &lengthSize) != 0);
        EXPECT_EQ(c.lengthSize, lengthSize);
        out.resize(written);
        EXPECT_EQ(c.out, out);
    }
}

// An 'HVC1' track with an hvcC record: its samples are cut by the record's length size, whatever
// the block's dwFlags say, and its parameter sets are kept as Annex B.
TEST_F(DecMftHost, SamplesOfARecordsTrackAreCutByItsLengthSize) {
    struct Case {
        int lengthSize;
        std::vector<BYTE> in;
    } cases[] = {
        {1, {3, 0x26, 0x01, 0xAF, 2, 0x02, 0x01}},
        {2, {0, 3, 0x26, 0x01, 0xAF, 0, 2, 0x02, 0x01}},
        {4, {0, 0, 0, 3, 0x26, 0x01, 0xAF, 0, 0, 0, 2, 0x02, 0x01}},
    };
    const std::vector<BYTE> given = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0, 0, 0, 1, 0x02, 0x01};
    ASSERT_EQ(S_OK, Build(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthSize);
        TestMft::Clear();
        Sink sink(320 * 240 * 2);
        CMediaType in =
            InputType(320, 240, 400000, MFVideoFormat_HVC1, FORMAT_MPEG2Video, 0, Hvcc(c.lengthSize, kParameterSets));
        reinterpret_cast<MPEG2VIDEOINFO*>(in.Format())->dwFlags = 4;
        Start(sink, in);
        EXPECT_EQ(kParameterSetsAnnexB,
                  std::vector<BYTE>(mft_->SequenceHeader(), mft_->SequenceHeader() + mft_->SequenceHeaderBytes()));
        EXPECT_EQ(S_OK, Push(c.in, 0));
        mft_->EndOfStream();
        ASSERT_TRUE(sink.WaitEnd());
        auto inputs = TestMft::Inputs();
        ASSERT_EQ(1u, inputs.size());
        EXPECT_EQ(given, inputs[0].bytes);
        mft_->DecoderClose();
    }
}

// Annex B goes to the transform as it is, length-prefixed units as Annex B in a copy; the
// upstream's sample is never written; short and malformed samples reach nothing.
TEST_F(DecMftHost, AccessUnitsReachTheTransformAsAnnexBAndTheUpstreamBufferStays) {
    struct Case {
        const char* name;
        GUID subtype;
        std::vector<BYTE> in;
        bool reaches;
        std::vector<BYTE> given;
    } cases[] = {
        {"Annex B without a delimiter",
         MFVideoFormat_HEVC,
         {0, 0, 1, 0x26, 0x01, 0xAF},
         true,
         {0, 0, 1, 0x26, 0x01, 0xAF}},
        {"Annex B with a delimiter", MFVideoFormat_HEVC, kUnit, true, kUnit},
        {"three length-prefixed units",
         MFVideoFormat_HVC1,
         {0, 0, 0, 3, 0x46, 0x01, 0x50, 0, 0, 0, 2, 0x40, 0x01, 0, 0, 0, 3, 0x26, 0x01, 0xAF},
         true,
         {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x26, 0x01, 0xAF}},
        {"a 5-byte length-prefixed unit", MFVideoFormat_HVC1, {0, 0, 0, 1, 0x26}, true, {0, 0, 0, 1, 0x26}},
        {"a length past the sample", MFVideoFormat_HVC1, {0, 0, 0, 40, 0x26, 0x01}, false, {}},
        {"three bytes", MFVideoFormat_HVC1, {0, 0, 0}, false, {}},
        {"an empty sample", MFVideoFormat_HEVC, {}, false, {}},
    };
    ASSERT_EQ(S_OK, Build(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMft::Clear();
        Sink sink(320 * 240 * 2);
        Start(sink, InputType(320, 240, 400000, c.subtype));
        IMediaSample* s = MakeSample(input_, c.in, 1000);
        ASSERT_TRUE(s != nullptr);
        EXPECT_EQ(c.reaches ? S_OK : S_FALSE, mft_->Receive(s));
        mft_->EndOfStream();
        ASSERT_TRUE(sink.WaitEnd());
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(c.in, std::vector<BYTE>(p, p + s->GetActualDataLength()));
        s->Release();
        auto inputs = TestMft::Inputs();
        ASSERT_EQ(c.reaches ? 1u : 0u, inputs.size());
        if (c.reaches) {
            EXPECT_EQ(c.given, inputs[0].bytes);
            EXPECT_EQ(1000, inputs[0].time);
            EXPECT_EQ(400000, inputs[0].duration);
            EXPECT_TRUE(inputs[0].discontinuity);
            EXPECT_TRUE(inputs[0].cleanPoint);
        }
        mft_->DecoderClose();
    }
}

// Every picture reaches downstream with its time before the end of the stream does, whichever
// way the transform hands out its pictures.
TEST_F(DecMftHost, PicturesInOrderThenTheEndOverEveryTransformKind) {
    struct Case {
        const char* name;
        TestMftOptions options;
        LONG w, h;
    } cases[] = {
        {"1080p padded to 1088 rows", {}, 1920, 1080},
        {"without ICodecAPI", {false}, 720, 576},
        {"samples the transform provides", {true, true}, 1366, 768},
        {"a stream change before the first picture", {true, false, true}, 320, 240},
        {"rows wider than the picture", {true, false, false, 64}, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, Build(1, c.options));
        Sink sink(c.w * c.h * 2);
        Start(sink, InputType(c.w, c.h, 400000));
        const int n = 20;
        ASSERT_TRUE(PushUnitsThenEnd(sink, n));
        auto pictures = sink.Pictures();
        ASSERT_EQ(size_t(n), pictures.size());
        EXPECT_EQ(size_t(n), sink.endedAfter);
        auto starts = sink.Starts();
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(i * 400000LL, starts[i]);
            const std::vector<BYTE>& p = pictures[i];
            ASSERT_EQ(size_t(c.w * c.h * 3 / 2), p.size());
            EXPECT_EQ(BYTE(i), p[0]);
            EXPECT_EQ(BYTE(i + c.h - 1), p[size_t(c.w) * (c.h - 1) + c.w - 1]);
            EXPECT_EQ(BYTE(0x80 + i), p[size_t(c.w) * c.h]);
            EXPECT_EQ(BYTE(0x80 + i), p.back());
        }
        if (!c.options.codecApi) {
            IMFAttributes* a = nullptr;
            ASSERT_EQ(S_OK, mft_->Decoder()->GetAttributes(&a));
            EXPECT_EQ(1u, MFGetAttributeUINT32(a, MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, 0));
            EXPECT_EQ(1u, MFGetAttributeUINT32(a, MF_TRANSFORM_ASYNC_UNLOCK, 0));
            a->Release();
        }
        delete mft_;
        mft_ = nullptr;
        TestMft::UnregisterAll();
    }
}

// Where the downstream buffer has the transform's stride and room for its padded rows, the
// transform writes each picture into the sample that goes downstream; otherwise into a buffer
// of the host's, copied out. The pictures are the same either way.
TEST_F(DecMftHost, PicturesGoStraightIntoTheDownstreamSampleWhereTheLayoutsAgree) {
    struct Case {
        const char* name;
        TestMftOptions options;
        LONG w, h, sinkSize;
        bool direct;
    } cases[] = {
        {"1080p in 1088 padded rows", {}, 1920, 1080, 1920 * 1080 * 2, true},
        {"720x576 without padding", {}, 720, 576, 720 * 576 * 3 / 2, true},
        {"no room for the padding rows", {}, 1920, 1080, 1920 * 1080 * 3 / 2, false},
        {"rows wider than the picture", {true, false, false, 64}, 640, 360, 640 * 360 * 2, false},
        {"samples the transform provides", {true, true}, 720, 576, 720 * 576 * 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, Build(1, c.options));
        Sink sink(c.sinkSize);
        Start(sink, InputType(c.w, c.h, 400000));
        const int n = 12;
        ASSERT_TRUE(PushUnitsThenEnd(sink, n));
        auto pictures = sink.Pictures();
        auto buffers = sink.Buffers();
        auto written = TestMft::Written();
        ASSERT_EQ(size_t(n), pictures.size());
        ASSERT_EQ(size_t(n), written.size());
        EXPECT_EQ(c.direct ? n : 0, mft_->DirectPictures());
        const size_t luma = size_t(c.w) * c.h;
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.direct, written[i] == buffers[i]);
            const std::vector<BYTE>& p = pictures[i];
            ASSERT_EQ(luma * 3 / 2, p.size());
            std::vector<BYTE> want(luma * 3 / 2, BYTE(0x80 + i));
            for (LONG y = 0; y < c.h; ++y)
                memset(want.data() + size_t(c.w) * y, BYTE(i + y), c.w);
            EXPECT_TRUE(p == want);
        }
        delete mft_;
        mft_ = nullptr;
        TestMft::UnregisterAll();
    }
}

// A transform that refuses the input type leaves the host closed: samples are dropped and the
// end of the stream passes at once.
TEST_F(DecMftHost, ARefusedInputTypeDropsSamplesAndPassesTheEnd) {
    TestMftOptions o;
    o.inputTypeResult = MF_E_INVALIDMEDIATYPE;
    ASSERT_EQ(S_OK, Build(1, o));
    Sink sink(320 * 240 * 2);
    CMediaType in = InputType(320, 240, 400000);
    ASSERT_TRUE(mft_->SetInMediaType(&in));
    sink.Attach(mft_);
    EXPECT_FALSE(mft_->DecoderStart());
    EXPECT_FALSE(mft_->Started());
    EXPECT_EQ(S_FALSE, Push(kUnit, 0));
    mft_->EndOfStream();
    EXPECT_TRUE(sink.Ended());
    EXPECT_TRUE(TestMft::Inputs().empty());
}

// A picture without a time goes out without one, whatever the picture before it carried.
TEST_F(DecMftHost, PicturesKeepOnlyTheirOwnTimes) {
    ASSERT_EQ(S_OK, Build(1));
    Sink sink(320 * 240 * 2);
    Start(sink, InputType(320, 240, 400000));
    const bool timed[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        IMediaSample* s = MakeSample(input_, kUnit, i * 400000LL, true, timed[i]);
        ASSERT_TRUE(s != nullptr);
        EXPECT_EQ(S_OK, mft_->Receive(s));
        s->Release();
    }
    mft_->EndOfStream();
    ASSERT_TRUE(sink.WaitEnd());
    const std::vector<REFERENCE_TIME> want = {0, -1, 800000, -1};
    EXPECT_EQ(want, sink.Starts());
}

TEST_F(DecMftHost, PicturesThatDoNotFitTheirBufferAreDropped) {
    TestMftOptions o;
    o.declaredExtra = 128;  // a stride the buffer does not have
    ASSERT_EQ(S_OK, Build(1, o));
    Sink sink(1920 * 1080 * 2);
    Start(sink, InputType(1920, 1080, 400000));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, Push(kUnit, i * 400000LL));
    mft_->EndOfStream();
    ASSERT_TRUE(sink.WaitEnd());
    EXPECT_TRUE(sink.Pictures().empty());
    EXPECT_EQ(3u, TestMft::Inputs().size());
}

// Sixteen records fill the queue; the seventeenth waits until the flush or the stop lets it go.
TEST_F(DecMftHost, AFullQueueHoldsTheStreamingThreadOnlyUntilAFlushOrStop) {
    for (int release = 0; release < 2; ++release) {
        SCOPED_TRACE(release ? "stop" : "flush");
        ASSERT_EQ(S_OK, Build(1));
        Sink sink(320 * 240 * 2);
        sink.Refuse(true);  // no output sample: the first picture waits, so the queue fills
        Start(sink, InputType(320, 240, 400000));
        ASSERT_EQ(S_OK, Push(kUnit, 0));
        for (int tries = 0; tries < 5000 && TestMft::Inputs().empty(); ++tries)
            WaitForSingleObject(GetCurrentThread(), 1);
        ASSERT_EQ(1u, TestMft::Inputs().size());
        for (int i = 1; i <= 16; ++i)
            ASSERT_EQ(S_OK, Push(kUnit, i * 400000LL));
        EXPECT_EQ(0u, mft_->QueueFree());
        struct Blocked {
            DecMftHost* self;
            HRESULT hr;
            static DWORD WINAPI Run(LPVOID p) {
                auto* b = static_cast<Blocked*>(p);
                b->hr = b->self->Push(kUnit, 17 * 400000LL);
                return 0;
            }
        } blocked = {this, E_PENDING};
        HANDLE t = CreateThread(nullptr, 0, Blocked::Run, &blocked, 0, nullptr);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(t, 50));
        if (release)
            mft_->DecoderClose();
        else
            mft_->BeginFlush();
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(t, 10000));
        CloseHandle(t);
        EXPECT_EQ(S_FALSE, blocked.hr);
        if (!release) {
            mft_->EndFlush();
            EXPECT_EQ(16u, mft_->QueueFree());
        }
        delete mft_;
        mft_ = nullptr;
        TestMft::UnregisterAll();
    }
}

// After EndFlush nothing of before the flush is delivered, and the next sample carries the
// discontinuity.
TEST_F(DecMftHost, AFlushLeavesNoPictureOfBeforeIt) {
    ASSERT_EQ(S_OK, Build(1));
    Sink sink(320 * 240 * 2);
    Start(sink, InputType(320, 240, 400000));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(S_OK, Push(kUnit, i * 400000LL));
    mft_->BeginFlush();
    EXPECT_EQ(S_FALSE, Push(kUnit, 99));
    mft_->EndFlush();
    const size_t before = sink.Pictures().size();
    TestMft::Clear();
    ASSERT_EQ(S_OK, Push(kUnit, 100 * 400000LL));
    mft_->EndOfStream();
    ASSERT_TRUE(sink.WaitEnd());
    auto starts = sink.Starts();
    ASSERT_EQ(before + 1, starts.size());
    EXPECT_EQ(100 * 400000LL, starts.back());
    auto inputs = TestMft::Inputs();
    ASSERT_EQ(1u, inputs.size());
    EXPECT_TRUE(inputs[0].discontinuity);
}

}  // namespace
