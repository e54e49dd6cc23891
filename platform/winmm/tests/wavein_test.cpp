// Wave-in devices: formats, buffers completed on the platform time base, stop and reset, the
// callback thread, and the device faults.
#include <gtest/gtest.h>
#include <sim/winmm.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kRate = 48000;
constexpr DWORD kBuf = 7680;  // 40 ms of 16-bit stereo at 48 kHz

WAVEFORMATEX Pcm(DWORD rate = kRate, WORD channels = 2, WORD bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = (WORD)(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

LONGLONG Now() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// What the callback saw.
struct Seen {
    UINT msg;
    WAVEHDR* hdr;
    DWORD thread;
    LONGLONG time;
};

struct Recorder {
    std::mutex m;
    std::vector<Seen> seen;
    HANDLE data = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Set: the first WIM_DATA callback blocks until `release` is set.
    HANDLE block = nullptr, release = nullptr, blocked = nullptr;
    // Headers handed back from inside the callback until `readd` runs out.
    int readd = 0;
    // The first WIM_DATA callback sleeps this long (platform time).
    DWORD sleep_ms = 0;
    ~Recorder() {
        CloseHandle(data);
        CloseHandle(closed);
    }
    size_t Count(UINT msg) {
        std::lock_guard<std::mutex> lk(m);
        size_t n = 0;
        for (auto& s : seen)
            n += s.msg == msg;
        return n;
    }
    // Waits until `n` WIM_DATA callbacks came (generous limit in platform time).
    bool WaitData(size_t n) {
        for (int i = 0; i < 200 && Count(WIM_DATA) < n; ++i)
            WaitForSingleObject(data, 100);
        return Count(WIM_DATA) >= n;
    }
};

void CALLBACK Proc(HWAVEIN hwi, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
    auto* r = reinterpret_cast<Recorder*>(inst);
    WAVEHDR* h = reinterpret_cast<WAVEHDR*>(p1);
    bool first_data;
    {
        std::lock_guard<std::mutex> lk(r->m);
        first_data = msg == WIM_DATA;
        for (auto& s : r->seen)
            first_data = first_data && s.msg != WIM_DATA;
        r->seen.push_back({msg, h, GetCurrentThreadId(), Now()});
    }
    if (first_data && r->sleep_ms)
        Sleep(r->sleep_ms);
    if (first_data && r->release) {
        SetEvent(r->blocked);
        WaitForSingleObject(r->release, INFINITE);
    }
    if (msg == WIM_DATA && r->readd > 0) {
        --r->readd;
        waveInAddBuffer(hwi, h, sizeof *h);
    }
    if (msg == WIM_DATA)
        SetEvent(r->data);
    if (msg == WIM_CLOSE)
        SetEvent(r->closed);
}

struct Buffers {
    std::vector<std::vector<BYTE>> mem;
    std::vector<WAVEHDR> hdr;
    Buffers(size_t n, DWORD bytes) : mem(n, std::vector<BYTE>(bytes, 0xAB)), hdr(n) {
        for (size_t i = 0; i < n; ++i) {
            hdr[i] = WAVEHDR{};
            hdr[i].lpData = (LPSTR)mem[i].data();
            hdr[i].dwBufferLength = bytes;
        }
    }
    void PrepareAndAdd(HWAVEIN h) {
        for (auto& x : hdr) {
            ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, &x, sizeof x));
            ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, &x, sizeof x));
        }
    }
    void Unprepare(HWAVEIN h) {
        for (auto& x : hdr)
            EXPECT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(h, &x, sizeof x));
    }
};

int16_t Sample(const WAVEHDR& h, size_t frame, int channel) {
    int16_t v;
    std::memcpy(&v, h.lpData + frame * 4 + channel * 2, 2);
    return v;
}

class WaveInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WpWaveInSetDevices("name=First Input\nmux=cd\ncd=ramp\nanalog=tone 997 1499\n\n"
                                       "name=Second Input\nline=tone 440\nmic=none\n"));
    }
    void TearDown() override {
        WpWaveInSetFault(0, WP_WAVEIN_FAULT_NONE);
        WpWaveInSetFault(1, WP_WAVEIN_FAULT_NONE);
    }
    HWAVEIN Open(Recorder& r, UINT id = 0, WAVEFORMATEX f = Pcm()) {
        HWAVEIN h = nullptr;
        EXPECT_EQ(MMSYSERR_NOERROR, waveInOpen(&h, id, &f, (DWORD_PTR)Proc, (DWORD_PTR)&r, CALLBACK_FUNCTION));
        return h;
    }
    void Close(HWAVEIN h, Recorder& r) {
        EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(r.closed, 0)) << "WIM_CLOSE came before waveInClose returned";
    }
};

TEST_F(WaveInTest, ListsNamedDevicesAndRefusesBadArguments) {
    ASSERT_EQ(2u, waveInGetNumDevs());
    WAVEINCAPSA caps{};
    ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsA(1, &caps, sizeof caps));
    EXPECT_STREQ("Second Input", caps.szPname);
    EXPECT_EQ(2, caps.wChannels);
    EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_48S16);
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveInGetDevCapsA(2, &caps, sizeof caps));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInGetDevCapsA(0, nullptr, sizeof caps));

    struct Case {
        const char* what;
        WAVEFORMATEX f;
        MMRESULT want;
    } cases[] = {
        {"48 kHz stereo 16", Pcm(), MMSYSERR_NOERROR},
        {"8-bit mono", Pcm(22050, 1, 8), MMSYSERR_NOERROR},
        {"three channels", Pcm(48000, 3, 16), WAVERR_BADFORMAT},
        {"24 bits", Pcm(48000, 2, 24), WAVERR_BADFORMAT},
        {"rate zero", Pcm(0), WAVERR_BADFORMAT},
    };
    for (auto& c : cases) {
        WAVEFORMATEX f = c.f;
        EXPECT_EQ(c.want, waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY)) << c.what;
    }
    WAVEFORMATEX f = Pcm();
    f.nBlockAlign = 3;
    EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY));
    f = Pcm();
    f.wFormatTag = 3;
    EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY));
    f = Pcm();
    HWAVEIN h = nullptr;
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveInOpen(&h, 5, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInOpen(nullptr, 0, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInOpen(&h, 0, nullptr, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_INVALFLAG, waveInOpen(&h, 0, &f, 1, 0, CALLBACK_WINDOW));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInOpen(&h, 0, &f, 0, 0, CALLBACK_FUNCTION));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, waveInStart((HWAVEIN)0x1234));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, waveInClose(nullptr));

    ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_REFUSE_OPEN));
    EXPECT_EQ(MMSYSERR_ALLOCATED, waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL));
    EXPECT_FALSE(WpWaveInSetFault(7, WP_WAVEIN_FAULT_STALL));
}

TEST_F(WaveInTest, HeadersFollowTheirStates) {
    Recorder r;
    HWAVEIN h = Open(r);
    Buffers b(1, kBuf);
    WAVEHDR& x = b.hdr[0];
    EXPECT_EQ(WAVERR_UNPREPARED, waveInAddBuffer(h, &x, sizeof x));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveInPrepareHeader(h, &x, sizeof x - 1));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, &x, sizeof x));
    EXPECT_TRUE(x.dwFlags & WHDR_PREPARED);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, &x, sizeof x));
    EXPECT_TRUE(x.dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInAddBuffer(h, &x, sizeof x));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInUnprepareHeader(h, &x, sizeof x));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(h));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    ASSERT_TRUE(r.WaitData(1));
    EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, x.dwFlags);
    EXPECT_EQ(0u, x.dwBytesRecorded);
    b.Unprepare(h);
    Close(h, r);
    ASSERT_EQ(2u, r.seen.size() - 1);
    EXPECT_EQ((UINT)WIM_OPEN, r.seen.front().msg);
    EXPECT_EQ((UINT)WIM_CLOSE, r.seen.back().msg);
}

// Ten 40 ms buffers: each completes between its own deadline and the next one's, counted from
// waveInStart on the platform time base, on one thread that is not the caller's; the ramp runs on
// through every buffer and starts at the frame of the start instant.
TEST_F(WaveInTest, BuffersCompleteAtAbsoluteDeadlinesWithoutLoss) {
    Recorder r;
    HWAVEIN h = Open(r);
    Buffers b(10, kBuf);
    b.PrepareAndAdd(h);
    LONGLONG before = Now();
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    LONGLONG after = Now();
    ASSERT_TRUE(r.WaitData(10));
    std::vector<Seen> data;
    for (auto& s : r.seen)
        if (s.msg == WIM_DATA)
            data.push_back(s);
    const LONGLONG per = 400000;
    int64_t expect = -1;
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(&b.hdr[i], data[i].hdr) << "buffers come back in order";
        EXPECT_EQ(r.seen.front().thread, data[i].thread);
        EXPECT_NE(GetCurrentThreadId(), data[i].thread);
        EXPECT_GE(data[i].time, before + (LONGLONG)(i + 1) * per) << i;
        EXPECT_LE(data[i].time, after + (LONGLONG)(i + 2) * per) << i;
        EXPECT_EQ(kBuf, b.hdr[i].dwBytesRecorded);
        EXPECT_TRUE(b.hdr[i].dwFlags & WHDR_DONE);
        for (size_t f = 0; f < kBuf / 4; ++f) {
            int16_t v = Sample(b.hdr[i], f, 0);
            ASSERT_EQ(v, Sample(b.hdr[i], f, 1));
            if (expect < 0) {
                int64_t lo = before * kRate / 10000000, hi = after * kRate / 10000000;
                int16_t vlo = (int16_t)(uint16_t)(lo & 0xFFFF), vhi = (int16_t)(uint16_t)(hi & 0xFFFF);
                EXPECT_TRUE((uint16_t)(v - vlo) <= (uint16_t)(vhi - vlo)) << v;
                expect = (uint16_t)v;
            }
            ASSERT_EQ((int16_t)(uint16_t)(expect & 0xFFFF), v) << "buffer " << i << " frame " << f;
            ++expect;
        }
    }
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    b.Unprepare(h);
    Close(h, r);
}

// waveInStop hands back the buffer being filled with what it holds and keeps the empty ones;
// waveInReset hands back the rest; both return while a callback is running and blocked.
TEST_F(WaveInTest, StopAndResetReturnBuffersWithoutWaitingForTheCallback) {
    Recorder r;
    r.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r.blocked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWAVEIN h = Open(r);
    Buffers small(1, kBuf), big(3, kRate * 4);
    small.PrepareAndAdd(h);
    big.PrepareAndAdd(h);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(r.blocked, 20000));
    Sleep(300);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(h));
    WAVEHDR& partial = big.hdr[0];
    EXPECT_TRUE(partial.dwFlags & WHDR_DONE);
    EXPECT_GE(partial.dwBytesRecorded, 4u * kRate * 250 / 1000);
    EXPECT_LT(partial.dwBytesRecorded, 4u * kRate);
    EXPECT_EQ(0u, partial.dwBytesRecorded % 4);
    EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), big.hdr[1].dwFlags) << "empty buffers stay queued";
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(h));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    EXPECT_TRUE(big.hdr[1].dwFlags & WHDR_DONE);
    EXPECT_TRUE(big.hdr[2].dwFlags & WHDR_DONE);
    EXPECT_EQ(0u, big.hdr[2].dwBytesRecorded);
    EXPECT_EQ(1u, r.Count(WIM_DATA)) << "the blocked callback holds back the others";
    SetEvent(r.release);
    ASSERT_TRUE(r.WaitData(4));
    small.Unprepare(h);
    big.Unprepare(h);
    Close(h, r);
    CloseHandle(r.release);
    CloseHandle(r.blocked);
}

// Two headers handed back from inside the callback keep the recording whole.
TEST_F(WaveInTest, HeadersAddedBackInTheCallbackKeepTheStreamWhole) {
    Recorder r;
    r.readd = 18;
    HWAVEIN h = Open(r);
    Buffers b(2, kBuf);
    b.PrepareAndAdd(h);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    ASSERT_TRUE(r.WaitData(20));
    EXPECT_EQ(0, r.readd);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    b.Unprepare(h);
    Close(h, r);
}

// A callback that waits for time to pass while further buffers fall due: the clock runs on, and the
// buffers that came due meanwhile complete whole and in order once it returns.
TEST_F(WaveInTest, ACallbackWaitingForTimeDoesNotStopTheClock) {
    Recorder r;
    r.sleep_ms = 200;
    HWAVEIN h = Open(r);
    Buffers b(4, kBuf);
    b.PrepareAndAdd(h);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    ASSERT_TRUE(r.WaitData(4));
    int16_t first = Sample(b.hdr[0], 0, 0);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kBuf, b.hdr[i].dwBytesRecorded);
        EXPECT_EQ((int16_t)(first + (int16_t)(i * kBuf / 4)), Sample(b.hdr[i], 0, 0)) << i;
    }
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    b.Unprepare(h);
    Close(h, r);
}

TEST_F(WaveInTest, ToneChannelsCarryTheirFrequencies) {
    ASSERT_TRUE(WpWaveInSetDevices("name=Tone\nanalog=tone 997 1499\nmux=analog\n"));
    Recorder r;
    HWAVEIN h = Open(r);
    Buffers b(1, kRate * 4);
    b.PrepareAndAdd(h);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    ASSERT_TRUE(r.WaitData(1));
    for (int ch = 0; ch < 2; ++ch) {
        int crossings = 0, peak = 0;
        for (size_t f = 1; f < kRate; ++f) {
            int16_t a = Sample(b.hdr[0], f - 1, ch), c = Sample(b.hdr[0], f, ch);
            crossings += (a < 0) != (c < 0);
            peak = std::max(peak, std::abs((int)c));
        }
        EXPECT_NEAR(ch == 0 ? 997 : 1499, crossings / 2.0, 2.0) << ch;
        EXPECT_NEAR(16383, peak, 40);
    }
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    b.Unprepare(h);
    Close(h, r);
}

// A caller late with its next header: what came meanwhile waits in the device's buffer of 250 ms,
// so a header added back 100 ms late goes on where the last one ended, and one added 600 ms
// late starts with what the buffer still holds, the frames before it lost.
TEST_F(WaveInTest, FramesWaitInTheDeviceBufferForALateHeader) {
    struct Case {
        DWORD late_ms;
        int64_t lost_frames;  // at least
    } cases[] = {{100, 0}, {600, (600 - 250) * (int64_t)kRate / 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late_ms);
        Recorder r;
        HWAVEIN h = Open(r);
        Buffers b(1, kBuf);
        b.PrepareAndAdd(h);
        ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
        ASSERT_TRUE(r.WaitData(1));
        const int16_t last = Sample(b.hdr[0], kBuf / 4 - 1, 0);
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, c.late_ms);
        CloseHandle(never);
        LONGLONG completed;
        {
            std::lock_guard<std::mutex> lk(r.m);
            completed = r.seen.back().time;
        }
        ULONGLONG overrun_before = 0, overrun_after = 0;
        ASSERT_TRUE(WpWaveInOverrunFrames(0, &overrun_before));
        ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, &b.hdr[0], sizeof b.hdr[0]));
        // How late the header came at the most (a loaded machine takes longer than asked).
        const int64_t late_frames = (Now() - completed) * kRate / 10000000 + kBuf / 4;
        ASSERT_TRUE(r.WaitData(2));
        const int64_t lost = (uint16_t)(Sample(b.hdr[0], 0, 0) - last - 1);
        EXPECT_GE(lost, c.lost_frames - (int64_t)kRate / 100);
        EXPECT_LE(lost, std::max<int64_t>(0, late_frames - 250 * kRate / 1000)) << "the buffer's 250 ms are kept";
        ASSERT_TRUE(WpWaveInOverrunFrames(0, &overrun_after));
        EXPECT_EQ((ULONGLONG)lost, overrun_after - overrun_before) << "the device counts what it lost";
        ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
        b.Unprepare(h);
        Close(h, r);
    }
}

// A stall completes nothing and loses its frames; an unplug hands the buffers back and takes the
// device out of the list until it comes back.
TEST_F(WaveInTest, StallAndUnplug) {
    Recorder r;
    HWAVEIN h = Open(r);
    Buffers b(3, kBuf);
    b.PrepareAndAdd(h);
    ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_STALL));
    const int64_t start_frame = Now() * kRate / 10000000;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
    Sleep(200);
    EXPECT_EQ(0u, r.Count(WIM_DATA));
    ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_NONE));
    ASSERT_TRUE(r.WaitData(2));
    EXPECT_EQ(kBuf, b.hdr[0].dwBytesRecorded);
    // The first buffer starts after the stall: its frames are lost.
    int16_t first = Sample(b.hdr[0], 0, 0), second = Sample(b.hdr[1], 0, 0);
    EXPECT_GE((uint16_t)(first - (int16_t)(uint16_t)(start_frame & 0xFFFF)), 200 * kRate / 1000);
    EXPECT_EQ((int16_t)(first + (int16_t)(kBuf / 4)), second);

    ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_UNPLUG));
    ASSERT_TRUE(r.WaitData(3));
    EXPECT_TRUE(b.hdr[2].dwFlags & WHDR_DONE);
    EXPECT_EQ(1u, waveInGetNumDevs());
    WAVEINCAPSA caps{};
    ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsA(0, &caps, sizeof caps));
    EXPECT_STREQ("Second Input", caps.szPname);
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInStart(h));
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInAddBuffer(h, &b.hdr[0], sizeof b.hdr[0]));
    EXPECT_FALSE(WpWaveInSetDevices(nullptr)) << "a device is open";
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(h));
    b.Unprepare(h);
    Close(h, r);
    ASSERT_TRUE(WpWaveInSetFault(0, WP_WAVEIN_FAULT_NONE));
    EXPECT_EQ(2u, waveInGetNumDevs());
}

}  // namespace
