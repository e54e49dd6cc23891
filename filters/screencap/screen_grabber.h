// The screen grabber: every 40 ms a grab thread stretches the screen region onto a 32-bit
// top-down picture and copies it into a free sample of the grabber's pool; the delivery thread
// stamps the filled samples on a time line that never runs backwards and hands them to the
// filter. Free samples reach the grab thread as descriptors through a ring.
#pragma once

#include <streams.h>

#include "capture_worker.h"
#include "region_window.h"

class CScreenCaptureFilter;

class CScreenGrabber : public CCaptureWorker {
public:
    static constexpr int kDescriptors = 5;
    static constexpr LONGLONG kFrameTime = 400000;  // 40 ms: 25 frames per second

    explicit CScreenGrabber(CScreenCaptureFilter* filter);
    ~CScreenGrabber();
    bool Ready() const { return ready_; }

    // Region and capture size, each rounded down to a width of a multiple of 4 and an even height.
    void SetRegion(const RECT& region);
    RECT Region();
    void SetCaptureSize(LONG width, LONG height);
    SIZE CaptureSize();
    HRESULT SetCaptureRect(const RECT& region);
    void CloseScreenWindow();
    CCaptureRegionWindow* Windows() { return windows_; }

    HRESULT GetMediaType(CMediaType* mt);
    HRESULT ConnectVideo();
    void DisconnectVideo();
    HRESULT Run();
    void Pause();

    // The bytes of one picture at the connected size.
    LONG PictureWidth() const { return width_; }
    LONG PictureHeight() const { return height_; }

private:
    struct Descriptor {
        DWORD length;
        HANDLE event;
        BYTE* data;
        IMediaSample* sample;
        LONGLONG taken;  // the stream time the screen was read (the middle of the read)
    };
    class RegionWindows;

    void DeliveryLoop() override;
    void SetGrabState(LONG state);
    void Grab();
    static DWORD WINAPI GrabProc(LPVOID self);
    static DWORD WINAPI TimerProc(LPVOID self);

    CScreenCaptureFilter* filter_;
    CCaptureRegionWindow* windows_ = nullptr;
    CRITICAL_SECTION grab_lock_;  // a descriptor is taken and filled under it
    CCaptureRing<Descriptor, kDescriptors> ring_;
    CRITICAL_SECTION size_lock_;  // region and capture rectangle
    IMemAllocator* allocator_ = nullptr;
    HBITMAP picture_ = nullptr;
    BYTE* bits_ = nullptr;
    HANDLE timer_ = nullptr;
    RECT region_{320, 240, 640, 480};
    RECT capture_{0, 0, 720, 480};
    LONG width_ = 0, height_ = 0;
    volatile LONG grab_state_ = 0;  // 0 idle, 1 grabbing, 2 end
    // Since Run: timer ticks while grabbing, those the grab thread took up (one that comes while
    // a grab still runs is taken up with it), pictures taken, ticks that found no free sample.
    volatile LONG timer_ticks_ = 0, ticks_ = 0, taken_ = 0, no_sample_ = 0;
    LONGLONG longest_read_ = 0;  // since Run, under the grab lock
    HANDLE control_ = nullptr, ack_ = nullptr, tick_ = nullptr;
    HANDLE grab_thread_ = nullptr, timer_thread_ = nullptr;
    bool ready_ = false;
};
