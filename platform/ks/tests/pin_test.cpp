// Pins of the streaming test driver through KsCreatePin and DeviceIoControl: creation from a
// KSPIN_CONNECT and its refusals, states stepped one at a time, format changes, framing, the
// read-request queue with the driver's clones, frames returned empty at stop, asynchronous
// processing, the pin's reference clock, node properties through a pin, cancelled requests and
// the reset state, and a pin closed or its device stopped while frames are queued.
#include "ks_rig.h"

#include <cstring>
#include <memory>
#include <thread>
#include <utility>

using namespace ksrig;

namespace {

// {6A3C1E52-7D49-4B0A-9F21-5C8E7D6B4A30}: the stream driver's pin set.
DEFINE_GUID(kStreamSet, 0x6A3C1E52, 0x7D49, 0x4B0A, 0x9F, 0x21, 0x5C, 0x8E, 0x7D, 0x6B, 0x4A, 0x30);
constexpr LONG kWidth = 64, kHeight = 8, kWideWidth = 2 * kWidth;  // the driver's two ranges
constexpr ULONG kImage = kWidth * 2 * kHeight;
constexpr ULONG kHeader = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
constexpr DWORD kWait = 30000;  // ms of platform time: generous, for loaded machines

struct FillRequest {
    KSPROPERTY Property;
    ULONG Count;
    ULONG Field;
};
struct Stats {
    ULONG Processes;
    ULONG MostDepth;
    ULONG Clones;
    ULONG Cancels;
    ULONG Irql;
    ULONG Resets;
    LONGLONG ClockTime;
};

std::vector<uint8_t> Connect(ULONG pin, LONG width = kWidth, LONG height = kHeight,
                             const GUID& major = KSDATAFORMAT_TYPE_VIDEO) {
    std::vector<uint8_t> b(sizeof(KSPIN_CONNECT) + sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), 0);
    auto* c = reinterpret_cast<KSPIN_CONNECT*>(b.data());
    c->Interface.Set = KSINTERFACESETID_Standard;
    c->Medium.Set = KSMEDIUMSETID_Standard;
    c->PinId = pin;
    c->Priority.PriorityClass = KSPRIORITY_NORMAL;
    auto* f = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(c + 1);
    f->DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    f->DataFormat.SampleSize = kImage;
    f->DataFormat.MajorFormat = major;
    f->DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    f->DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    f->VideoInfoHeader.AvgTimePerFrame = 166833;
    f->VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    f->VideoInfoHeader.bmiHeader.biWidth = width;
    f->VideoInfoHeader.bmiHeader.biHeight = height;
    f->VideoInfoHeader.bmiHeader.biBitCount = 16;
    f->VideoInfoHeader.bmiHeader.biSizeImage = kImage;
    return b;
}

DWORD CreatePin(HANDLE filter, std::vector<uint8_t> connect, HANDLE* pin) {
    *pin = nullptr;
    return KsCreatePin(filter, reinterpret_cast<PKSPIN_CONNECT>(connect.data()), GENERIC_READ | GENERIC_WRITE, pin);
}

// A request on a pin handle (overlapped, as the handle is), waited for.
Result PinRequest(HANDLE pin, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Result r{};
    r.ok = DeviceIoControl(pin, code, in, in_size, out, out_size, &r.returned, &ov);
    if (!r.ok && GetLastError() == ERROR_IO_PENDING) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov.hEvent, kWait));
        r.ok = GetOverlappedResult(pin, &ov, &r.returned, FALSE);
    }
    r.error = r.ok ? 0 : GetLastError();
    CloseHandle(ov.hEvent);
    return r;
}

Result SetState(HANDLE pin, KSSTATE s) {
    KSPROPERTY p = Prop(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
    return PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, &s, sizeof s);
}

ULONG Fill(HANDLE pin, ULONG count, ULONG field = 2) {
    FillRequest f{Prop(kStreamSet, 0, KSPROPERTY_TYPE_GET), count, field};
    ULONG done = 0;
    Result r = PinRequest(pin, IOCTL_KS_PROPERTY, &f, sizeof f, &done, sizeof done);
    EXPECT_TRUE(r.ok) << r.error;
    return done;
}

Stats PinStats(HANDLE pin) {
    KSPROPERTY p = Prop(kStreamSet, 1, KSPROPERTY_TYPE_GET);
    Stats s{};
    Result r = PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, &s, sizeof s);
    EXPECT_TRUE(r.ok) << r.error;
    return s;
}

// One read request: a video frame's header and its buffer, in flight until Wait.
struct Read {
    alignas(8) uint8_t header[kHeader]{};
    std::vector<uint8_t> buffer;
    OVERLAPPED ov{};
    BOOL ok = FALSE;
    DWORD error = 0;

    explicit Read(ULONG extent = kImage, ULONG header_size = kHeader) : buffer(extent, 0xEE) {
        h()->Size = header_size;
        h()->FrameExtent = extent;
        h()->Data = buffer.data();
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Read() { CloseHandle(ov.hEvent); }
    PKSSTREAM_HEADER h() { return reinterpret_cast<PKSSTREAM_HEADER>(header); }
    PKS_FRAME_INFO info() { return reinterpret_cast<PKS_FRAME_INFO>(h() + 1); }
    // Sends it: true when the pin holds it.
    bool Send(HANDLE pin) {
        DWORD n = 0;
        ok = DeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, header, h()->Size, &n, &ov);
        error = ok ? 0 : GetLastError();
        return !ok && error == ERROR_IO_PENDING;
    }
    bool Done() { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
    // Waits for its end: the answer's bytes, or ~0u on failure.
    DWORD Wait(HANDLE pin) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov.hEvent, kWait));
        DWORD n = 0;
        ok = GetOverlappedResult(pin, &ov, &n, FALSE);
        error = ok ? 0 : GetLastError();
        return ok ? n : ~0u;
    }
};

class KsPin : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(wpk::StageDriver(WP_STREAM_INF, WP_STREAM_DRIVER, &error)) << error;
        wpk::BusDevice d = TestDevice(u"3&11583659&0&28");
        d.hardware_ids = {u"PCI\\VEN_1172&DEV_9998&SUBSYS_00021172&REV_01", u"PCI\\VEN_1172&DEV_9998&SUBSYS_00021172"};
        wpk::ClearLog();
        id_ = wpk::PlugDevice(d);
        ASSERT_NE(0u, id_) << wpk::Log();
        filter_ = OpenFilter(OnlyInterface(KSCATEGORY_CAPTURE));
        ASSERT_NE(INVALID_HANDLE_VALUE, filter_) << GetLastError();
    }
    void TearDown() override {
        for (HANDLE p : pins_)
            CloseHandle(p);
        if (filter_ != INVALID_HANDLE_VALUE)
            CloseHandle(filter_);
        wpk::UnplugAll();
        EXPECT_EQ(0u, wpk::PoolAllocations()) << wpk::PoolLeakReport();
    }
    HANDLE Pin(ULONG id = 0) {
        HANDLE p = nullptr;
        DWORD e = CreatePin(filter_, Connect(id), &p);
        EXPECT_EQ((DWORD)ERROR_SUCCESS, e);
        if (e == ERROR_SUCCESS)
            pins_.push_back(p);
        return p;
    }
    wpk::DeviceNodeId id_ = 0;
    HANDLE filter_ = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> pins_;
};

}  // namespace

TEST(KsPinRecords, StreamHeadersFollowThePointerSize) {
    EXPECT_EQ(48u, sizeof(KSSTREAM_HEADER));
    EXPECT_EQ(64u, sizeof(KS_FRAME_INFO));
    EXPECT_EQ(88u, sizeof(KS_VBI_FRAME_INFO));
    EXPECT_EQ(112u, kHeader);
    EXPECT_EQ(136u, sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO));
    EXPECT_EQ(64u, sizeof(KSPIN_CONNECT));
}

// A creation runs the pin's Create, then its SetDataFormat without an old format; what cannot be
// a connection of the pin is refused before the driver sees it.
TEST_F(KsPin, CreationFromAConnectionAndItsRefusals) {
    HANDLE pin = Pin(0);
    ASSERT_NE(nullptr, pin);
    std::string log = wpk::Log();
    ASSERT_NE(std::string::npos, log.find("stream: PinCreate 0")) << log;
    EXPECT_LT(log.find("stream: PinCreate 0"), log.find("stream: SetDataFormat old 0")) << log;

    auto short_format = Connect(0);
    reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(short_format.data() + sizeof(KSPIN_CONNECT))
        ->DataFormat.FormatSize = sizeof(KSDATAFORMAT) - 8;
    struct Case {
        const char* what;
        std::vector<uint8_t> connect;
        DWORD error;
    } cases[] = {
        {"a second instance of a pin of one", Connect(0), ERROR_BUSY},
        {"no such pin", Connect(7), ERROR_INVALID_PARAMETER},
        {"a format of no range", Connect(1, kWidth, kHeight, KSDATAFORMAT_TYPE_AUDIO), ERROR_NO_MATCH},
        {"a size the driver refuses", Connect(1, 720, 480), ERROR_NO_MATCH},
        {"a format shorter than its header", short_format, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        HANDLE p = nullptr;
        EXPECT_EQ(c.error, CreatePin(filter_, c.connect, &p)) << c.what;
        EXPECT_EQ(nullptr, p) << c.what;
    }
    // The refused create left nothing behind: pin 1 opens once.
    EXPECT_NE(nullptr, Pin(1));
    KSP_PIN cinst{Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET), 1, 0};
    KSPIN_CINSTANCES counts{};
    Result r = Property(filter_, &cinst, sizeof cinst, &counts, sizeof counts);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(1u, counts.PossibleCount);
    EXPECT_EQ(1u, counts.CurrentCount);
    EXPECT_EQ(1u, Count(wpk::Log(), "stream: PinClose")) << "the refused size closed the pin it made";
    // The driver refuses the wide size with the first range and takes it with the second.
    HANDLE wide = nullptr;
    EXPECT_EQ(0u, CreatePin(filter_, Connect(2, kWideWidth, kHeight), &wide));
    ASSERT_NE(nullptr, wide);
    CloseHandle(wide);
}

// A state request steps through each state between, in order, both ways.
TEST_F(KsPin, StatesAreSteppedOneAtATime) {
    HANDLE pin = Pin();
    wpk::ClearLog();
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    std::string log = wpk::Log();
    const char* steps[] = {"1 from 0", "2 from 1", "3 from 2", "2 from 3", "1 from 2", "0 from 1"};
    size_t at = 0;
    for (const char* s : steps) {
        size_t next = log.find(std::string("stream: SetDeviceState ") + s, at);
        ASSERT_NE(std::string::npos, next) << s << "\n" << log;
        at = next + 1;
    }
    KSPROPERTY p = Prop(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET);
    KSSTATE s = KSSTATE_RUN;
    ASSERT_TRUE(PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, &s, sizeof s).ok);
    EXPECT_EQ(KSSTATE_STOP, s);
    Result bad = SetState(pin, (KSSTATE)7);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, bad.error);
}

// Read requests become frames; the driver's clones fill them in order, in the caller's own
// buffers, with the driver's header and extended header.
TEST_F(KsPin, ReadRequestsBecomeFramesTheDriverFills) {
    HANDLE pin = Pin();
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    std::vector<std::unique_ptr<Read>> reads;
    for (int i = 0; i < 3; ++i) {
        reads.emplace_back(new Read);
        ASSERT_TRUE(reads.back()->Send(pin)) << reads.back()->error;
    }
    // The pin processes only when running: no clone yet.
    EXPECT_EQ(0u, Fill(pin, 1));
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    // Each completion asks for processing, which clones the next frame.
    ULONG filled = 0;
    for (int tries = 0; filled < 3 && tries < 3000; ++tries) {
        filled += Fill(pin, 3 - filled);
        if (filled < 3)
            WaitForSingleObject(reads[filled]->ov.hEvent, 10);
    }
    ASSERT_EQ(3u, filled);
    for (int i = 0; i < 3; ++i) {
        Read& r = *reads[i];
        ASSERT_EQ(kHeader, r.Wait(pin)) << i << " " << r.error;
        EXPECT_EQ(kImage, r.h()->DataUsed);
        EXPECT_EQ(std::vector<uint8_t>(kImage, (uint8_t)(i + 1)), r.buffer) << i;
        EXPECT_EQ(i + 1, r.info()->PictureNumber);
        EXPECT_EQ(sizeof(KS_FRAME_INFO), r.info()->ExtendedHeaderSize);
        EXPECT_EQ(166833, r.h()->Duration);
        EXPECT_EQ(i == 0, (r.h()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) << i;
        // No master clock was handed down: no time.
        EXPECT_EQ(0u, r.h()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    }
    Stats s = PinStats(pin);
    EXPECT_EQ(1u, s.MostDepth) << "Process ran inside Process";
    EXPECT_EQ(-1, s.ClockTime);
}

// A pin of KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING is processed only when its driver asks, and one
// of KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING at DISPATCH_LEVEL.
TEST_F(KsPin, ProcessingFlagsAreHeld) {
    HANDLE pin = Pin(2);
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    Read r;
    ASSERT_TRUE(r.Send(pin));
    EXPECT_EQ(0u, PinStats(pin).Processes) << "processed on the frame's arrival";
    KSPROPERTY attempt = Prop(kStreamSet, 2, KSPROPERTY_TYPE_GET);
    ULONG one = 0;
    ASSERT_TRUE(PinRequest(pin, IOCTL_KS_PROPERTY, &attempt, sizeof attempt, &one, sizeof one).ok);
    Stats s{};
    for (int tries = 0; (s = PinStats(pin)).Clones == 0 && tries < 3000; ++tries)
        WaitForSingleObject(r.ov.hEvent, 10);
    EXPECT_EQ(1u, s.Clones);
    EXPECT_EQ((ULONG)DISPATCH_LEVEL, s.Irql);
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    EXPECT_EQ(kHeader, r.Wait(pin));
}

// Requests the pin cannot take are refused at once, each with its reason.
TEST_F(KsPin, BadReadRequestsAreRefused) {
    HANDLE pin = Pin();
    Read stopped;
    EXPECT_FALSE(stopped.Send(pin));
    EXPECT_EQ((DWORD)ERROR_BAD_COMMAND, stopped.error) << "a read on a stopped pin";
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    struct Case {
        const char* what;
        ULONG header_size, extent;
        bool null_data;
        DWORD error;
    } cases[] = {
        {"a header without the frame info the pin asks", sizeof(KSSTREAM_HEADER), kImage, false,
         ERROR_INVALID_USER_BUFFER},
        {"a header size of no 8-byte multiple", kHeader - 4, kImage, false, ERROR_INVALID_USER_BUFFER},
        {"no buffer", kHeader, kImage, true, ERROR_INVALID_PARAMETER},
        {"an empty buffer", kHeader, 0, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Read r(c.extent, c.header_size);
        if (c.null_data)
            r.h()->Data = nullptr;
        EXPECT_FALSE(r.Send(pin)) << c.what;
        EXPECT_EQ(c.error, r.error) << c.what;
    }
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError()) << "a write on an output pin";
    // A request left with the pin stays there until the stop gives it back.
    Read held;
    ASSERT_TRUE(held.Send(pin));
    EXPECT_FALSE(held.Done());
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    EXPECT_EQ(kHeader, held.Wait(pin));
}

// Waits until the driver holds `clones` clones.
::testing::AssertionResult ClonesReach(HANDLE pin, ULONG clones) {
    HANDLE tick = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG now = 0;
    for (int tries = 0; (now = PinStats(pin).Clones) < clones && tries < 3000; ++tries)
        WaitForSingleObject(tick, 10);
    CloseHandle(tick);
    if (now >= clones)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << now << " clones, not " << clones;
}

void ExpectCancelled(HANDLE pin, Read* r, const char* what) {
    EXPECT_EQ(~0u, r->Wait(pin)) << what;
    EXPECT_EQ((DWORD)ERROR_OPERATION_ABORTED, r->error) << what;
    EXPECT_EQ(std::vector<uint8_t>(kImage, 0xEE), r->buffer) << what;
    EXPECT_EQ(0u, r->h()->DataUsed) << what;
}

// CancelIo cancels the calling thread's requests the pin holds, and only those: frames waiting
// in the queue of a paused pin leave at once, frames the running driver has cloned once its cancel
// callback has deleted the clone. The pin goes on streaming after.
TEST_F(KsPin, CancelIoEndsTheCallersHeldRequests) {
    HANDLE pin = Pin();
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    Read a, b, other;
    // Another thread's request, and its CancelIo when told.
    HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr), cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread peer([&] {
        EXPECT_TRUE(other.Send(pin));
        SetEvent(sent);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(cancel, kWait));
        EXPECT_TRUE(CancelIo(pin));
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sent, kWait));
    ASSERT_TRUE(a.Send(pin));
    ASSERT_TRUE(b.Send(pin));
    EXPECT_TRUE(CancelIo(pin));
    ExpectCancelled(pin, &a, "queued a");
    ExpectCancelled(pin, &b, "queued b");
    EXPECT_FALSE(other.Done()) << "another thread's request";
    EXPECT_EQ(0u, PinStats(pin).Cancels);

    // Running, the driver clones the other thread's frame, then this one's.
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    ASSERT_TRUE(ClonesReach(pin, 1));
    Read c;
    ASSERT_TRUE(c.Send(pin));
    ASSERT_TRUE(ClonesReach(pin, 2));
    SetEvent(cancel);
    peer.join();
    ExpectCancelled(pin, &other, "the other thread's cloned frame");
    EXPECT_FALSE(c.Done());
    Stats s = PinStats(pin);
    EXPECT_EQ(1u, s.Cancels);
    EXPECT_EQ(1u, s.Clones);
    EXPECT_TRUE(CancelIo(pin));
    ExpectCancelled(pin, &c, "this thread's cloned frame");
    s = PinStats(pin);
    EXPECT_EQ(2u, s.Cancels);
    EXPECT_EQ(0u, s.Clones);
    EXPECT_TRUE(CancelIo(pin)) << "nothing left to cancel";

    Read next;
    ASSERT_TRUE(next.Send(pin));
    ASSERT_TRUE(ClonesReach(pin, 1));
    EXPECT_EQ(1u, Fill(pin, 1));
    EXPECT_EQ(kHeader, next.Wait(pin));
    EXPECT_EQ(kImage, next.h()->DataUsed);
    CloseHandle(sent);
    CloseHandle(cancel);
}

DWORD WINAPI SendAndEnd(LPVOID read_and_pin) {
    auto* args = static_cast<std::pair<Read*, HANDLE>*>(read_and_pin);
    return args->first->Send(args->second) ? 0 : 1;
}

// The requests a thread leaves with the pin are cancelled when it ends, whether the platform or
// the C++ library started it; the requests of threads still running stay queued.
TEST_F(KsPin, RequestsOfAThreadThatEndsAreCancelled) {
    HANDLE pin = Pin();
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    Read mine;
    ASSERT_TRUE(mine.Send(pin));
    {
        Read theirs;
        std::thread peer([&] { EXPECT_TRUE(theirs.Send(pin)); });
        peer.join();
        ExpectCancelled(pin, &theirs, "a C++ thread's request");
    }
    {
        Read theirs;
        std::pair<Read*, HANDLE> args(&theirs, pin);
        HANDLE peer = CreateThread(nullptr, 0, SendAndEnd, &args, 0, nullptr);
        ASSERT_NE(nullptr, peer);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(peer, kWait));
        DWORD code = ~0u;
        EXPECT_TRUE(GetExitCodeThread(peer, &code));
        EXPECT_EQ(0u, code) << "the pin held the platform thread's request";
        CloseHandle(peer);
        ExpectCancelled(pin, &theirs, "a platform thread's request");
    }
    EXPECT_FALSE(mine.Done()) << "the request of a thread still running";
    EXPECT_EQ(0u, PinStats(pin).Cancels);
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    EXPECT_EQ(kHeader, mine.Wait(pin));
}

Result Reset(HANDLE pin, ULONG value, DWORD size = sizeof(KSRESET)) {
    return PinRequest(pin, IOCTL_KS_RESET_STATE, &value, size, nullptr, 0);
}

// KSRESET_BEGIN cancels every request the pin holds, cloned or queued, and reads are refused with
// ERROR_NOT_READY until KSRESET_END, whatever the pin's state does meanwhile; the driver's Reset
// hears of both. A reset request without a whole value, or with another value, is refused.
TEST_F(KsPin, ResetCancelsTheQueueAndRefusesReadsUntilItEnds) {
    HANDLE pin = Pin();
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    Read a, b;
    ASSERT_TRUE(a.Send(pin));
    ASSERT_TRUE(ClonesReach(pin, 1));
    ASSERT_TRUE(b.Send(pin));
    wpk::ClearLog();
    ASSERT_TRUE(Reset(pin, KSRESET_BEGIN).ok);
    ExpectCancelled(pin, &a, "cloned");
    ExpectCancelled(pin, &b, "cloned or queued");
    EXPECT_EQ(0u, PinStats(pin).Clones);
    for (KSSTATE s : {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN}) {
        ASSERT_TRUE(SetState(pin, s).ok);
        Read refused;
        EXPECT_FALSE(refused.Send(pin));
        EXPECT_EQ((DWORD)ERROR_NOT_READY, refused.error) << "state " << (int)s;
    }
    ASSERT_TRUE(Reset(pin, KSRESET_END).ok);
    Read next;
    ASSERT_TRUE(next.Send(pin));
    ASSERT_TRUE(ClonesReach(pin, 1));
    EXPECT_EQ(1u, Fill(pin, 1));
    EXPECT_EQ(kHeader, next.Wait(pin));
    std::string log = wpk::Log();
    size_t begin = log.find("stream: Reset 0"), end = log.find("stream: Reset 1");
    EXPECT_NE(std::string::npos, begin) << log;
    EXPECT_NE(std::string::npos, end) << log;
    EXPECT_LT(begin, end) << log;

    Result r = Reset(pin, KSRESET_BEGIN, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((DWORD)ERROR_INVALID_USER_BUFFER, r.error) << "half a value";
    r = Reset(pin, 7);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, r.error) << "no reset value";
    EXPECT_EQ(2u, PinStats(pin).Resets);
}

// At STOP the frames the driver holds no clone of come back empty and the requests succeed; the
// driver's own clones come back as it leaves them.
TEST_F(KsPin, FramesComeBackEmptyAtStop) {
    HANDLE pin = Pin();
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    Read first, second, third;
    ASSERT_TRUE(first.Send(pin));
    ASSERT_TRUE(second.Send(pin));
    ASSERT_TRUE(third.Send(pin));
    ULONG filled = 0;
    for (int tries = 0; !filled && tries < 3000; ++tries)
        if (!(filled = Fill(pin, 1)))
            WaitForSingleObject(first.ov.hEvent, 10);
    ASSERT_EQ(1u, filled);
    ASSERT_EQ(kHeader, first.Wait(pin));
    EXPECT_FALSE(third.Done());
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    for (Read* r : {&second, &third}) {
        EXPECT_EQ(kHeader, r->Wait(pin)) << r->error;
        EXPECT_EQ(0u, r->h()->DataUsed);
        EXPECT_EQ(std::vector<uint8_t>(kImage, 0xEE), r->buffer);
    }
    EXPECT_EQ(kImage, first.h()->DataUsed);
}

// A format change on a live pin reaches the driver with the old format, which decides; a pin of
// a fixed format refuses every change.
TEST_F(KsPin, FormatChangesOnALivePin) {
    HANDLE pin = Pin(0), fixed = Pin(1);
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    KSPROPERTY p = Prop(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET);
    auto format = [](LONG w, LONG h) {
        std::vector<uint8_t> c = Connect(0, w, h);
        return std::vector<uint8_t>(c.begin() + sizeof(KSPIN_CONNECT), c.end());
    };
    struct Case {
        const char* what;
        HANDLE on;
        std::vector<uint8_t> format;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"the second range's width", pin, format(kWideWidth, kHeight), TRUE, 0},
        {"the height's sign flipped", pin, format(kWidth, -kHeight), TRUE, 0},
        {"a width of no range", pin, format(kWidth * 3, kHeight), FALSE, ERROR_NO_MATCH},
        {"a fixed format", fixed, format(kWidth, -kHeight), FALSE, ERROR_INVALID_FUNCTION},
    };
    for (Case& c : cases) {
        Result r = PinRequest(c.on, IOCTL_KS_PROPERTY, &p, sizeof p, c.format.data(), (DWORD)c.format.size());
        EXPECT_EQ(c.ok, r.ok) << c.what;
        EXPECT_EQ(c.error, r.error) << c.what;
    }
    KSPROPERTY g = Prop(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET);
    KS_DATAFORMAT_VIDEOINFOHEADER now{};
    Result r = PinRequest(pin, IOCTL_KS_PROPERTY, &g, sizeof g, &now, sizeof now);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sizeof now, r.returned);
    EXPECT_EQ(-kHeight, now.VideoInfoHeader.bmiHeader.biHeight);
    // Once the driver holds a buffer, it refuses.
    Read held;
    ASSERT_TRUE(held.Send(pin));
    for (int tries = 0; PinStats(pin).Clones == 0 && tries < 3000; ++tries)
        WaitForSingleObject(held.ov.hEvent, 10);
    ASSERT_EQ(1u, PinStats(pin).Clones);
    std::vector<uint8_t> f = format(kWidth, kHeight);
    Result late = PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, f.data(), (DWORD)f.size());
    EXPECT_FALSE(late.ok);
    EXPECT_EQ((DWORD)ERROR_BAD_COMMAND, late.error);
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    EXPECT_EQ(kHeader, held.Wait(pin));
}

// The framing is the pin's edited item; its size protocol is the usual one.
TEST_F(KsPin, FramingIsThePinsOwn) {
    HANDLE pin = Pin();
    KSPROPERTY p = Prop(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET);
    Result size = PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, nullptr, 0);
    EXPECT_FALSE(size.ok);
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, size.error);
    EXPECT_EQ(sizeof(KSALLOCATOR_FRAMING_EX), size.returned);
    KSALLOCATOR_FRAMING_EX f{};
    Result r = PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, &f, sizeof f);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(1u, f.CountItems);
    EXPECT_EQ(4u, f.FramingItem[0].Frames);
    EXPECT_EQ(kImage, f.FramingItem[0].FramingRange.Range.MinFrameSize);
    EXPECT_EQ(kImage, f.FramingItem[0].FramingRange.Range.MaxFrameSize);
    EXPECT_EQ((ULONG)KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY, f.FramingItem[0].MemoryFlags);
}

// With a master clock handed down, the pin's clock gives stream time: 0 until it runs, held
// while paused, and the frames carry it.
TEST_F(KsPin, ReferenceClockFollowsTheMasterClockAndThePinState) {
    HANDLE pin = Pin();
    KSPROPERTY p = Prop(KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET);
    HANDLE clock = (HANDLE)(ULONG_PTR)0x1234;
    ASSERT_TRUE(PinRequest(pin, IOCTL_KS_PROPERTY, &p, sizeof p, &clock, sizeof clock).ok);
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    EXPECT_EQ(0, PinStats(pin).ClockTime);
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    Read r;
    ASSERT_TRUE(r.Send(pin));
    HANDLE tick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WaitForSingleObject(tick, 20);  // let stream time pass
    ULONG filled = 0;
    for (int tries = 0; !filled && tries < 3000; ++tries)
        if (!(filled = Fill(pin, 1)))
            WaitForSingleObject(r.ov.hEvent, 10);
    ASSERT_EQ(1u, filled);
    ASSERT_EQ(kHeader, r.Wait(pin));
    EXPECT_NE(0u, r.h()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    EXPECT_GT(r.h()->PresentationTime.Time, 0);
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE).ok);
    LONGLONG held = PinStats(pin).ClockTime;
    EXPECT_GE(held, r.h()->PresentationTime.Time);
    WaitForSingleObject(tick, 20);
    EXPECT_EQ(held, PinStats(pin).ClockTime) << "stream time moved while paused";
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
    WaitForSingleObject(tick, 20);
    EXPECT_GT(PinStats(pin).ClockTime, held);
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP).ok);
    EXPECT_EQ(0, PinStats(pin).ClockTime);
    CloseHandle(tick);
}

// Node properties sent on a pin reach the filter's node.
TEST_F(KsPin, NodePropertiesThroughAPin) {
    HANDLE pin = Pin();
    KSNODEPROPERTY_AUDIO_CHANNEL np{};
    np.NodeProperty.Property =
        Prop(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY);
    np.NodeProperty.NodeId = 0;
    LONG level = -30000;
    ASSERT_TRUE(PinRequest(pin, IOCTL_KS_PROPERTY, &np, sizeof np, &level, sizeof level).ok);
    np.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    LONG back = 0;
    ASSERT_TRUE(PinRequest(pin, IOCTL_KS_PROPERTY, &np, sizeof np, &back, sizeof back).ok);
    EXPECT_EQ(-30000, back);
    np.NodeProperty.NodeId = 3;
    Result bad = PinRequest(pin, IOCTL_KS_PROPERTY, &np, sizeof np, &back, sizeof back);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, bad.error) << "no node 3";
}

// The pin's intersection handler answers through the filter with the buffer protocol.
TEST_F(KsPin, IntersectionThroughTheHandler) {
    struct {
        KSP_PIN pin;
        KSMULTIPLE_ITEM list;
        KS_DATARANGE_VIDEO range;
    } req{};
    req.pin = {Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET), 0, 0};
    req.list = {sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO), 1};
    req.range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
    req.range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    req.range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    req.range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    req.range.VideoInfoHeader.bmiHeader.biWidth = kWidth;
    KS_DATAFORMAT_VIDEOINFOHEADER out{};
    struct Case {
        const char* what;
        LONG width;
        DWORD size;
        BOOL ok;
        DWORD error, returned;
    } cases[] = {
        {"size asked", kWidth, 0, FALSE, ERROR_MORE_DATA, sizeof out},
        {"short buffer", kWidth, 64, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
        {"answered", kWidth, sizeof out, TRUE, 0, sizeof out},
        {"no range holds it", 720, sizeof out, FALSE, ERROR_NO_MATCH, 0},
    };
    for (const Case& c : cases) {
        req.range.VideoInfoHeader.bmiHeader.biWidth = c.width;
        Result r = Property(filter_, &req, sizeof req, c.size ? &out : nullptr, c.size);
        EXPECT_EQ(c.ok, r.ok) << c.what;
        EXPECT_EQ(c.error, r.error) << c.what;
        if (c.returned) {
            EXPECT_EQ(c.returned, r.returned) << c.what;
        }
    }
    EXPECT_EQ(sizeof out, out.DataFormat.FormatSize);
}

// A pin closed while it runs, with frames queued and a clone held, steps down to STOP, gives
// every request back and leaves nothing behind; so does a device stopped under a running pin.
TEST_F(KsPin, APinClosedOrItsDeviceStoppedWhileRunningLeavesNothing) {
    for (bool stop_device : {false, true}) {
        SCOPED_TRACE(stop_device ? "device stopped" : "pin closed");
        HANDLE pin = nullptr;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, CreatePin(filter_, Connect(0), &pin));
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN).ok);
        Read a, b;
        ASSERT_TRUE(a.Send(pin));
        ASSERT_TRUE(b.Send(pin));
        for (int tries = 0; PinStats(pin).Clones == 0 && tries < 3000; ++tries)
            WaitForSingleObject(a.ov.hEvent, 10);
        wpk::ClearLog();
        if (stop_device) {
            ASSERT_EQ(STATUS_SUCCESS, wpk::StopDevice(id_));
        } else {
            ASSERT_TRUE(CloseHandle(pin));
        }
        for (Read* r : {&a, &b}) {
            EXPECT_EQ(kHeader, r->Wait(pin)) << r->error;
            EXPECT_EQ(0u, r->h()->DataUsed);
        }
        std::string log = wpk::Log();
        EXPECT_NE(std::string::npos, log.find("stream: SetDeviceState 0 from 1")) << log;
        EXPECT_NE(std::string::npos, log.find("stream: PinClose 0")) << log;
        if (stop_device) {
            CloseHandle(pin);
            ASSERT_EQ(STATUS_SUCCESS, wpk::StartDevice(id_));
            CloseHandle(filter_);
            filter_ = OpenFilter(OnlyInterface(KSCATEGORY_CAPTURE));
            ASSERT_NE(INVALID_HANDLE_VALUE, filter_);
        }
    }
}
