// Wave-in devices: buffers filled from the simulated device and completed at the instants of the
// platform time base their last frame is due, with the callbacks on each open device's own thread.
//
// The device's thread holds the platform clock at the next completion while it waits for it, and
// lets it run while a callback runs.
//
// No call here waits for a callback to return except waveInClose, which waits for the device's
// thread to deliver WIM_CLOSE (and not even that when called from the callback itself): the
// device's lock is never held while a callback runs, so waveInStop, waveInReset and
// waveInAddBuffer may be called from any thread, the callback's included.
#include <sim/clock.h>
#include <sim/winmm.h>
#include <wp/kobject.h>

#include "winmm_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace wpmm {
namespace {

constexpr int64_t kTicksPerSec = 10000000;
// A capture device records into a buffer of its own and copies into the caller's headers from it.
constexpr int64_t kDeviceBufferMs = 250;

struct Callback {
    UINT msg;
    WAVEHDR* hdr;
};

struct WaveIn {
    std::shared_ptr<Device> dev;
    WAVEFORMATEX fmt{};
    DWORD callback_type = 0;
    DWORD_PTR callback = 0, instance = 0;
    HWAVEIN handle = nullptr;

    std::mutex m;  // everything below; never held while a callback runs
    std::deque<WAVEHDR*> queue;
    std::deque<Callback> events;
    bool running = false, stalled = false, gone = false, closing = false;
    int64_t t0 = 0;    // platform time at which device frame f0 is captured
    int64_t f0 = 0;    // device frame at t0
    int64_t next = 0;  // device frame that goes into the head buffer next
    int64_t abs0 = 0;  // platform-time-base frame of device frame f0
    wp::Ref<wp::Event> wake = wp::CreateEventObject(false, false);
    ULONGLONG hold = 0;
    HANDLE thread = nullptr;
    DWORD thread_id = 0;

    DWORD Block() const { return fmt.nBlockAlign; }
    // What the device's own buffer holds for a caller that is late with its next header.
    int64_t BufferedFrames() const { return (int64_t)fmt.nSamplesPerSec * kDeviceBufferMs / 1000; }
    int64_t FrameAt(int64_t now) const { return f0 + (now - t0) * (int64_t)fmt.nSamplesPerSec / kTicksPerSec; }
    // Platform time at which device frame f has been captured in full.
    int64_t TimeOf(int64_t f) const {
        int64_t n = (f - f0) * kTicksPerSec;
        return t0 + (n + fmt.nSamplesPerSec - 1) / fmt.nSamplesPerSec;
    }
    DWORD FramesLeft(const WAVEHDR* h) const { return (h->dwBufferLength / Block()) - (h->dwBytesRecorded / Block()); }

    // Records device frames [next, next + count) into the head buffer. m held.
    void Record(WAVEHDR* h, DWORD count) {
        if (count == 0)
            return;
        std::lock_guard<std::mutex> lk(Lock());
        RenderLocked(*dev, fmt, abs0 + (next - f0), count, (BYTE*)h->lpData + h->dwBytesRecorded);
        h->dwBytesRecorded += count * Block();
        next += count;
    }
    // The head buffer goes back to the caller. m held.
    void ReturnHead() {
        WAVEHDR* h = queue.front();
        queue.pop_front();
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        events.push_back({WIM_DATA, h});
    }
    // What has been captured up to now goes into the head buffer. m held.
    void CatchUp(int64_t now) {
        if (!running || stalled || queue.empty())
            return;
        int64_t have = FrameAt(now) - next;
        if (have > 0)
            Record(queue.front(), (DWORD)std::min<int64_t>(have, FramesLeft(queue.front())));
    }
    // Every queued buffer goes back, the head with what was captured. m held.
    void ReturnAll(int64_t now) {
        CatchUp(now);
        while (!queue.empty())
            ReturnHead();
    }
    void Invoke(const Callback& c) {
        if (callback_type == CALLBACK_FUNCTION)
            ((PWAVEINPROC)callback)(handle, c.msg, instance, (DWORD_PTR)c.hdr, 0);
        else if (callback_type == CALLBACK_EVENT)
            SetEvent((HANDLE)callback);
    }
    void Run();
};

HandleTable<WaveIn>& Table() {
    static auto* t = new HandleTable<WaveIn>(0x5710);
    return *t;
}

std::shared_ptr<WaveIn> Find(HWAVEIN h) { return Table().Find(h); }

bool Unplugged(const WaveIn& w) {
    std::lock_guard<std::mutex> lk(Lock());
    return w.dev->fault == WP_WAVEIN_FAULT_UNPLUG;
}

void WaveIn::Run() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
        DWORD fault;
        {
            std::lock_guard<std::mutex> dl(Lock());
            fault = dev->fault;
        }
        int64_t now = wp::NowTicks100ns();
        if (fault == WP_WAVEIN_FAULT_UNPLUG && !gone) {
            gone = true;
            ReturnAll(now);
            running = false;
        }
        if (fault == WP_WAVEIN_FAULT_STALL && !stalled) {
            stalled = true;
        } else if (fault != WP_WAVEIN_FAULT_STALL && stalled) {
            stalled = false;
            next = std::max(next, FrameAt(now));
        }
        int64_t due = wp::kNever;
        if (running && !stalled && !gone && !queue.empty()) {
            due = TimeOf(next + FramesLeft(queue.front()));
            if (now >= due) {
                Record(queue.front(), FramesLeft(queue.front()));
                ReturnHead();
                continue;
            }
        }
        // The clock does not pass the next completion before this thread has made it.
        if (due != wp::kNever && hold)
            WpClockMoveHold(hold, due);
        else if (due != wp::kNever)
            hold = WpClockHold(due);
        else if (hold) {
            WpClockReleaseHold(hold);
            hold = 0;
        }
        if (!events.empty()) {
            Callback c = events.front();
            events.pop_front();
            // A callback may wait for time to pass: the clock runs while it does, and buffers
            // that fall due meanwhile complete as soon as it returns.
            if (hold) {
                WpClockReleaseHold(hold);
                hold = 0;
            }
            lk.unlock();
            Invoke(c);
            lk.lock();
            if (c.msg == WIM_CLOSE)
                break;
            continue;
        }
        lk.unlock();
        wp::Waitable* w = wake.get();
        wp::WaitObjects(&w, 1, false, due);
        lk.lock();
    }
    if (hold)
        WpClockReleaseHold(hold);
    hold = 0;
}

DWORD WINAPI ThreadProc(LPVOID p) {
    auto* keep = static_cast<std::shared_ptr<WaveIn>*>(p);
    std::shared_ptr<WaveIn> w = *keep;
    delete keep;
    w->Run();
    return 0;
}

bool FormatSupported(const WAVEFORMATEX* f) {
    return f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 8000 &&
           f->nSamplesPerSec <= 192000 && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

// Checks the handle and header arguments shared by the header calls.
MMRESULT HeaderCall(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh, std::shared_ptr<WaveIn>* out) {
    *out = Find(hwi);
    if (!*out)
        return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// Changes a device's recording state under its lock, then lets its thread look again. A device
// that was unplugged answers MMSYSERR_NODRIVER unless the call only gives buffers back.
template <class Fn>
MMRESULT StateCall(HWAVEIN hwi, bool needs_device, Fn fn) {
    auto w = Find(hwi);
    if (!w)
        return MMSYSERR_INVALHANDLE;
    if (needs_device && Unplugged(*w))
        return MMSYSERR_NODRIVER;
    {
        std::lock_guard<std::mutex> lk(w->m);
        fn(*w);
    }
    w->wake->Set();
    return MMSYSERR_NOERROR;
}

// A header that is not queued is marked prepared or not.
MMRESULT SetPrepared(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh, bool prepared) {
    std::shared_ptr<WaveIn> w;
    if (MMRESULT r = HeaderCall(hwi, pwh, cbwh, &w))
        return r;
    std::lock_guard<std::mutex> lk(w->m);
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    pwh->dwFlags = prepared ? (pwh->dwFlags | WHDR_PREPARED) : (pwh->dwFlags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

}  // namespace

std::shared_ptr<Device> DeviceOfWaveIn(HWAVEIN handle) {
    auto w = Find(handle);
    return w ? w->dev : nullptr;
}

void WakeWaveIns() {
    for (auto& w : Table().All())
        w->wake->Set();
}

}  // namespace wpmm

using namespace wpmm;

extern "C" UINT WINAPI waveInGetNumDevs(void) {
    std::lock_guard<std::mutex> lk(Lock());
    UINT n = 0;
    while (PresentDeviceLocked(n))
        ++n;
    return n;
}

extern "C" MMRESULT WINAPI waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
    if (!pwic)
        return MMSYSERR_INVALPARAM;
    std::shared_ptr<Device> byHandle = DeviceOfWaveIn((HWAVEIN)uDeviceID);
    std::lock_guard<std::mutex> lk(Lock());
    std::shared_ptr<Device> d =
        byHandle ? byHandle : PresentDeviceLocked(uDeviceID == WAVE_MAPPER ? 0 : (UINT)uDeviceID);
    if (!d)
        return MMSYSERR_BADDEVICEID;
    WAVEINCAPSA caps{};
    caps.wMid = 0xFFFF;
    caps.wPid = 0xFFFF;
    caps.vDriverVersion = 0x0100;
    std::snprintf(caps.szPname, sizeof caps.szPname, "%s", d->name.c_str());
    caps.dwFormats = 0x000FFFFF;
    caps.wChannels = 2;
    std::memcpy(pwic, &caps, std::min<size_t>(cbwic, sizeof caps));
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                                      DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!pwfx)
        return MMSYSERR_INVALPARAM;
    const DWORD type = fdwOpen & CALLBACK_TYPEMASK;
    if ((type != CALLBACK_NULL && type != CALLBACK_FUNCTION && type != CALLBACK_EVENT) ||
        (fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)))
        return MMSYSERR_INVALFLAG;
    if (type != CALLBACK_NULL && !dwCallback)
        return MMSYSERR_INVALPARAM;
    auto w = std::make_shared<WaveIn>();
    {
        std::lock_guard<std::mutex> lk(Lock());
        w->dev = PresentDeviceLocked(uDeviceID == WAVE_MAPPER ? 0 : uDeviceID);
        if (!w->dev)
            return MMSYSERR_BADDEVICEID;
        if (w->dev->fault == WP_WAVEIN_FAULT_REFUSE_OPEN)
            return MMSYSERR_ALLOCATED;
        if (!FormatSupported(pwfx))
            return WAVERR_BADFORMAT;
        if (fdwOpen & WAVE_FORMAT_QUERY)
            return MMSYSERR_NOERROR;
        if (!phwi)
            return MMSYSERR_INVALPARAM;
        w->dev->open_handles++;
    }
    // A PCM caller may pass a PCMWAVEFORMAT, without cbSize.
    std::memcpy(&w->fmt, pwfx, 16);
    w->fmt.cbSize = 0;
    w->callback_type = type;
    w->callback = dwCallback;
    w->instance = dwInstance;
    w->handle = (HWAVEIN)Table().Add(w);
    w->events.push_back({WIM_OPEN, nullptr});
    auto* keep = new std::shared_ptr<WaveIn>(w);
    w->thread = CreateThread(nullptr, 0, ThreadProc, keep, 0, &w->thread_id);
    if (!w->thread) {
        delete keep;
        Table().Remove(w->handle);
        std::lock_guard<std::mutex> lk(Lock());
        w->dev->open_handles--;
        return MMSYSERR_NOMEM;
    }
    *phwi = w->handle;
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI waveInClose(HWAVEIN hwi) {
    auto w = Find(hwi);
    if (!w)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lk(w->m);
        if (!w->queue.empty())
            return WAVERR_STILLPLAYING;
        w->closing = true;
        w->running = false;
        w->events.push_back({WIM_CLOSE, nullptr});
    }
    Table().Remove(hwi);
    {
        std::lock_guard<std::mutex> lk(Lock());
        w->dev->open_handles--;
    }
    w->wake->Set();
    // From the callback itself the thread ends after this callback returns.
    if (GetCurrentThreadId() != w->thread_id)
        WaitForSingleObject(w->thread, INFINITE);
    CloseHandle(w->thread);
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return SetPrepared(hwi, pwh, cbwh, true);
}

extern "C" MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return SetPrepared(hwi, pwh, cbwh, false);
}

extern "C" MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    std::shared_ptr<WaveIn> w;
    if (MMRESULT r = HeaderCall(hwi, pwh, cbwh, &w))
        return r;
    if (Unplugged(*w))
        return MMSYSERR_NODRIVER;
    {
        std::lock_guard<std::mutex> lk(w->m);
        if (!(pwh->dwFlags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        if (pwh->dwBufferLength < w->Block())
            return MMSYSERR_INVALPARAM;
        // Frames that came while no buffer was queued wait in the device's own buffer while it
        // holds them; older ones are lost.
        if (w->queue.empty() && w->running && !w->stalled) {
            const int64_t kept = w->FrameAt(wp::NowTicks100ns()) - w->BufferedFrames();
            if (kept > w->next) {
                std::lock_guard<std::mutex> dl(Lock());
                w->dev->overrun_frames += (uint64_t)(kept - w->next);
                w->next = kept;
            }
        }
        pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        pwh->dwBytesRecorded = 0;
        w->queue.push_back(pwh);
    }
    w->wake->Set();
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI waveInStart(HWAVEIN hwi) {
    return StateCall(hwi, true, [](WaveIn& w) {
        if (w.running)
            return;
        int64_t now = wp::NowTicks100ns();
        w.running = true;
        w.t0 = now;
        w.f0 = w.next;
        w.abs0 = now * (int64_t)w.fmt.nSamplesPerSec / kTicksPerSec;
    });
}

extern "C" MMRESULT WINAPI waveInStop(HWAVEIN hwi) {
    return StateCall(hwi, true, [](WaveIn& w) {
        if (!w.running)
            return;
        w.CatchUp(wp::NowTicks100ns());
        // The buffer being filled comes back with what it holds; empty ones stay queued.
        if (!w.queue.empty() && w.queue.front()->dwBytesRecorded > 0)
            w.ReturnHead();
        w.running = false;
    });
}

extern "C" MMRESULT WINAPI waveInReset(HWAVEIN hwi) {
    return StateCall(hwi, false, [](WaveIn& w) {
        w.ReturnAll(wp::NowTicks100ns());
        w.running = false;
        w.next = 0;
    });
}

extern "C" MMRESULT WINAPI waveInGetID(HWAVEIN hwi, UINT* puDeviceID) {
    auto w = Find(hwi);
    if (!w)
        return MMSYSERR_INVALHANDLE;
    if (!puDeviceID)
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lk(Lock());
    int i = PresentIndexLocked(w->dev.get());
    if (i < 0)
        return MMSYSERR_NODRIVER;
    *puDeviceID = (UINT)i;
    return MMSYSERR_NOERROR;
}
