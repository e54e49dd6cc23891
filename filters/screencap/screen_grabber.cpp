#include "screen_grabber.h"

#include <string.h>

#include <algorithm>
#include <new>

#include <trace_print.h>

#include "capture_rules.h"
#include <StreamedCopy.h>
#include "screencap_filter.h"

// The region windows tell the grabber where the hole is.
class CScreenGrabber::RegionWindows : public CCaptureRegionWindow {
public:
    explicit RegionWindows(CScreenGrabber* grabber) : grabber_(grabber) {}
    void OnRegion(const RECT& region) override { grabber_->SetRegion(region); }

private:
    CScreenGrabber* grabber_;
};

CScreenGrabber::CScreenGrabber(CScreenCaptureFilter* filter) : filter_(filter), ring_(&grab_lock_) {
    InitializeCriticalSection(&grab_lock_);
    InitializeCriticalSection(&size_lock_);
    windows_ = new (std::nothrow) RegionWindows(this);
    if (windows_)
        windows_->ShowCaptureSize(720, 480);
    timer_ = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    control_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ack_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    tick_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!windows_ || !timer_ || !control_ || !ack_ || !tick_ || !ring_.Ready())
        return;
    grab_thread_ = CreateThread(nullptr, 0, GrabProc, this, 0, nullptr);
    timer_thread_ = CreateThread(nullptr, 0, TimerProc, this, 0, nullptr);
    ready_ = grab_thread_ && timer_thread_;
}

CScreenGrabber::~CScreenGrabber() {
    Pause();
    ExitWorker();
    grab_state_ = 2;
    if (control_)
        SetEvent(control_);
    for (HANDLE t : {grab_thread_, timer_thread_}) {
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    }
    for (HANDLE h : {timer_, control_, ack_, tick_})
        if (h)
            CloseHandle(h);
    DisconnectVideo();
    delete windows_;
    DeleteCriticalSection(&size_lock_);
    DeleteCriticalSection(&grab_lock_);
}

// ---- region and size -----------------------------------------------------------------------------

void CScreenGrabber::SetRegion(const RECT& region) {
    RECT r = region;
    const LONG w = std::max<LONG>(region.right - region.left, 0), h = std::max<LONG>(region.bottom - region.top, 0);
    r.right = r.left + (w & ~3);
    r.bottom = r.top + (h & ~1);
    EnterCriticalSection(&size_lock_);
    region_ = r;
    LeaveCriticalSection(&size_lock_);
}

RECT CScreenGrabber::Region() {
    EnterCriticalSection(&size_lock_);
    RECT r = region_;
    LeaveCriticalSection(&size_lock_);
    return r;
}

void CScreenGrabber::SetCaptureSize(LONG width, LONG height) {
    EnterCriticalSection(&size_lock_);
    if (width == 0)
        width = region_.right - region_.left;
    if (height == 0)
        height = region_.bottom - region_.top;
    LONG w, h;
    const bool usable = scrivo::RoundCaptureSize(width, height, &w, &h);
    if (usable)
        capture_ = RECT{0, 0, w, h};
    LeaveCriticalSection(&size_lock_);
    if (usable)
        windows_->ShowCaptureSize(w, h);
}

SIZE CScreenGrabber::CaptureSize() {
    EnterCriticalSection(&size_lock_);
    SIZE s{capture_.right, capture_.bottom};
    LeaveCriticalSection(&size_lock_);
    return s;
}

HRESULT CScreenGrabber::SetCaptureRect(const RECT& region) {
    if (!windows_->Open(region)) {
        TracePrint("CScreenGrabber::SetCaptureRect: the region windows could not be opened (%lu)\n",
                   (unsigned long)GetLastError());
        return E_FAIL;
    }
    SetCaptureSize(region.right - region.left, region.bottom - region.top);
    return S_OK;
}

void CScreenGrabber::CloseScreenWindow() { windows_->Close(); }

HRESULT CScreenGrabber::GetMediaType(CMediaType* mt) {
    const SIZE s = CaptureSize();
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (!vih)
        return E_OUTOFMEMORY;
    memset(vih, 0, sizeof(VIDEOINFOHEADER));
    vih->rcSource = RECT{0, 0, s.cx, s.cy};
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = kFrameTime;
    vih->dwBitRate = (DWORD)((ULONGLONG)s.cx * s.cy * 32 * 10000000 / kFrameTime);
    BITMAPINFOHEADER& bi = vih->bmiHeader;
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = s.cx;
    bi.biHeight = s.cy;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = scrivo::FrameBytes(s.cx, s.cy);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB32);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(bi.biSizeImage);
    return S_OK;
}

HRESULT CScreenGrabber::ConnectVideo() {
    const SIZE s = CaptureSize();
    width_ = s.cx;
    height_ = s.cy;
    HRESULT hr = CommitPool(&allocator_, NAME("Screen Input Allocator"), kDescriptors,
                            (long)scrivo::FrameBytes(width_, height_), 1);
    if (FAILED(hr))
        return hr;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width_;
    bmi.bmiHeader.biHeight = -height_;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    bmi.bmiHeader.biSizeImage = scrivo::FrameBytes(width_, height_);
    if (picture_)
        DeleteObject(picture_);
    void* bits = nullptr;
    picture_ = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = (BYTE*)bits;
    if (!picture_) {
        bits_ = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CScreenGrabber::DisconnectVideo() {
    Pause();
    EnterCriticalSection(&grab_lock_);
    if (picture_)
        DeleteObject(picture_);
    picture_ = nullptr;
    bits_ = nullptr;
    LeaveCriticalSection(&grab_lock_);
    ReleasePool(&allocator_);
}

HRESULT CScreenGrabber::Run() {
    timer_ticks_ = ticks_ = taken_ = no_sample_ = 0;
    longest_read_ = 0;
    HRESULT hr = StartDelivery();
    if (FAILED(hr))
        return hr;
    SetGrabState(1);
    return S_OK;
}

void CScreenGrabber::Pause() {
    SetGrabState(0);
    EndDelivery();
}

void CScreenGrabber::SetGrabState(LONG state) {
    if (grab_state_ == 2 || !control_)
        return;
    grab_state_ = state;
    SetEvent(control_);
    WaitForSingleObject(ack_, 1000);
}

// ---- grab and timer threads ----------------------------------------------------------------------

DWORD WINAPI CScreenGrabber::TimerProc(LPVOID self) {
    auto* g = static_cast<CScreenGrabber*>(self);
    LARGE_INTEGER due;
    due.QuadPart = -kFrameTime;
    SetWaitableTimer(g->timer_, &due, 0, nullptr, nullptr, FALSE);
    for (;;) {
        const LONG state = g->grab_state_;
        const DWORD w = WaitForSingleObject(g->timer_, 1000);
        SetWaitableTimer(g->timer_, &due, 0, nullptr, nullptr, FALSE);
        if (state == 2 || g->grab_state_ == 2)
            return 0;
        if (w == WAIT_OBJECT_0 && state == 1) {
            InterlockedIncrement(&g->timer_ticks_);
            SetEvent(g->tick_);
        }
    }
}

DWORD WINAPI CScreenGrabber::GrabProc(LPVOID self) {
    auto* g = static_cast<CScreenGrabber*>(self);
    for (;;) {
        HANDLE waits[2] = {g->control_, g->tick_};
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 1000);
        if (w == WAIT_OBJECT_0) {
            SetEvent(g->ack_);
            if (g->grab_state_ == 2)
                return 0;
        } else if (w == WAIT_OBJECT_0 + 1 && g->grab_state_ == 1) {
            g->Grab();
        }
    }
}

void CScreenGrabber::Grab() {
    EnterCriticalSection(&grab_lock_);
    Descriptor* d = picture_ ? ring_.TakeForFill() : nullptr;
    InterlockedIncrement(&ticks_);
    if (!d) {
        InterlockedIncrement(&no_sample_);
        LeaveCriticalSection(&grab_lock_);
        return;
    }
    const RECT region = Region();
    const DWORD bytes = scrivo::FrameBytes(width_, height_);
    d->taken = filter_->CurrentStreamTime();
    HDC screen = GetDC(nullptr);
    HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
    bool grabbed = false;
    if (mem) {
        HGDIOBJ old = SelectObject(mem, picture_);
        SetStretchBltMode(mem, COLORONCOLOR);
        // The read may wait for a window's drawing call or lose the processor half-way: the
        // picture is stamped at the middle of it, within half its length of any pixel's reading.
        const LONGLONG before = filter_->CurrentStreamTime();
        grabbed = StretchBlt(mem, 0, 0, width_, height_, screen, region.left, region.top, region.right - region.left,
                             region.bottom - region.top, SRCCOPY) != FALSE;
        GdiFlush();
        const LONGLONG after = filter_->CurrentStreamTime();
        d->taken = before + (after - before) / 2;
        longest_read_ = std::max(longest_read_, after - before);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    if (screen)
        ReleaseDC(nullptr, screen);
    if (grabbed) {
        streamed::Copy(d->data, bits_, bytes);
        streamed::Done();
        d->length = bytes;
        InterlockedIncrement(&taken_);
    } else {
        d->length = 0;
    }
    SetEvent(d->event);
    LeaveCriticalSection(&grab_lock_);
}

// ---- delivery thread -----------------------------------------------------------------------------

void CScreenGrabber::DeliveryLoop() {
    // Descriptors are primed before anything else, so the first ticks already find one.
    ring_.Open(allocator_, 3);
    REFERENCE_TIME last_stop = 0, longest_push = 0;
    unsigned long handed_on = 0;
    while (!StopRequested() && ring_.Queued() > 0) {
        if (FAILED(ring_.Refill(allocator_)))
            break;
        Descriptor* d = ring_.Oldest();
        HANDLE waits[2] = {d->event, GetRequestHandle()};
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 1000);
        if (w != WAIT_OBJECT_0 && !ring_.Reclaim(d))
            d->length = 0;  // nothing grabbed: the filter delivers nothing for it
        const DWORD length = d->length;
        const REFERENCE_TIME taken = length ? d->taken : filter_->CurrentStreamTime();
        IMediaSample* s = ring_.Finish();
        s->SetActualDataLength((long)length);
        // Stamped from when the screen was read, not from when this thread came to it: a
        // delivery held back by a loaded machine does not move the picture away from the sound
        // recorded with it.
        REFERENCE_TIME start = std::max(taken, last_stop);
        longest_push = std::max(longest_push, start - taken);
        REFERENCE_TIME stop = start + kFrameTime;
        s->SetTime(&start, &stop);
        last_stop = stop;
        HRESULT hr = filter_->DeliverVideo(s);
        handed_on += length && hr == S_OK;
        s->Release();
        windows_->ShowRate(filter_->MeasuredRate());
        if (hr != S_OK)
            break;
    }
    ring_.Close();
    // What a run lost, and where: a tick that comes while a grab still runs takes no picture of
    // its own, a tick finds no free sample while the samples wait downstream, and pictures taken
    // and not handed on were still waiting when the delivery ended. How well the stamps tell
    // when each picture was read: within half the longest read, and a picture taken up late
    // pushes the next one's stamp past its read.
    EnterCriticalSection(&grab_lock_);
    const LONGLONG longest_read = longest_read_;
    LeaveCriticalSection(&grab_lock_);
    TracePrint("CScreenGrabber: %lu ticks, %lu taken up by the grab thread, %lu pictures taken, %lu ticks without a "
               "free sample, %lu pictures handed on; the longest read %lu ms, stamps up to %lu ms after their "
               "reads\n",
               (unsigned long)timer_ticks_, (unsigned long)ticks_, (unsigned long)taken_, (unsigned long)no_sample_,
               handed_on, (unsigned long)(longest_read / 10000), (unsigned long)(longest_push / 10000));
}
