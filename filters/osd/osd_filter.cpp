#include "osd_filter.h"

#include <dvdmedia.h>
#include <ksmedia.h>
#include <uuids.h>
#include <vmr9.h>

#include <algorithm>
#include <new>

#include "osd_res.h"
#include <one_page.h>

using ostrel::CanvasFormat;

namespace {

constexpr DWORD kFourCcAyuv = MAKEFOURCC('A', 'Y', 'U', 'V');
constexpr REFERENCE_TIME kFrameTime = 333667;
constexpr REFERENCE_TIME kSampleSpan = 16 * 120000;
constexpr char kPopupClass[] = "OstrelClass";
constexpr int kDestroyPolls = 20;
constexpr DWORD kDestroyPollMs = 50;

struct OutputType {
    const GUID* subtype;
    bool videoInfo2;
    WORD bits;
    DWORD compression;
    REFERENCE_TIME frameTime;
};
const OutputType kStream1Types[] = {
    {&MEDIASUBTYPE_ARGB4444, true, 16, BI_BITFIELDS, 0},
    {&MEDIASUBTYPE_AYUV, false, 32, kFourCcAyuv, kFrameTime},
    {&MEDIASUBTYPE_ARGB32, false, 32, BI_RGB, kFrameTime},
    {&MEDIASUBTYPE_RGB32, false, 32, BI_RGB, 0},
};
const OutputType kStream2Types[] = {{&MEDIASUBTYPE_ARGB32, false, 32, BI_RGB, kFrameTime}};

const BITMAPINFOHEADER* Header(const CMediaType* mt) {
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2) && mt->pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    return nullptr;
}

}  // namespace

// --- input ---

COsdInputPin::COsdInputPin(COsdFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("OSD input"), filter, lock, phr, u"Stream (In)"), osd_(filter) {}

HRESULT COsdInputPin::CheckMediaType(const CMediaType* mt) {
    if (mt->majortype == KSDATAFORMAT_TYPE_VBI && mt->subtype == MEDIASUBTYPE_TELETEXT)
        return S_OK;
    if (mt->majortype == MEDIATYPE_AUXLine21Data &&
        (mt->subtype == MEDIASUBTYPE_Line21_GOPPacket || mt->subtype == MEDIASUBTYPE_Line21_BytePair))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP COsdInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return osd_->ReceiveCaptions(sample);
}

STDMETHODIMP COsdInputPin::EndOfStream() {
    for (int i = 0; i < 2; ++i)
        if (osd_->Output(i)->IsConnected())
            osd_->Output(i)->DeliverEndOfStream();
    return S_OK;
}

STDMETHODIMP COsdInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    osd_->BeginFlushing();
    for (int i = 0; i < 2; ++i)
        if (osd_->Output(i)->IsConnected())
            osd_->Output(i)->DeliverBeginFlush();
    return S_OK;
}

STDMETHODIMP COsdInputPin::EndFlush() {
    osd_->EndFlushing();
    for (int i = 0; i < 2; ++i)
        if (osd_->Output(i)->IsConnected())
            osd_->Output(i)->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP COsdInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    for (int i = 0; i < 2; ++i)
        if (osd_->Output(i)->IsConnected())
            osd_->Output(i)->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

// --- outputs ---

COsdOutputPin::COsdOutputPin(COsdFilter* filter, CCritSec* lock, HRESULT* phr, const WCHAR* name, char kind)
    : CBaseOutputPin(TEXT("OSD output"), filter, lock, phr, name), osd_(filter), kind_(kind) {}

HRESULT COsdOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    const OutputType* types = kind_ == 'V' ? kStream1Types : kStream2Types;
    const int count = kind_ == 'V' ? 4 : 1;
    if (position >= count)
        return VFW_S_NO_MORE_ITEMS;
    const OutputType& t = types[position];
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(t.subtype);
    const RECT rect = {0, 0, COsdFilter::kCanvasWidth, COsdFilter::kCanvasHeight};
    BITMAPINFOHEADER* bih;
    if (t.videoInfo2) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        if (!vih)
            return E_OUTOFMEMORY;
        ZeroMemory(vih, sizeof(*vih));
        vih->rcSource = vih->rcTarget = rect;
        vih->dwPictAspectRatioX = 16;
        vih->dwPictAspectRatioY = 9;
        vih->AvgTimePerFrame = t.frameTime;
        bih = &vih->bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo2);
    } else {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        ZeroMemory(vih, sizeof(*vih));
        vih->rcSource = vih->rcTarget = rect;
        vih->AvgTimePerFrame = t.frameTime;
        bih = &vih->bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo);
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = COsdFilter::kCanvasWidth;
    bih->biHeight = COsdFilter::kCanvasHeight;
    bih->biPlanes = 1;
    bih->biBitCount = t.bits;
    bih->biCompression = t.compression;
    bih->biSizeImage = DWORD(COsdFilter::kCanvasWidth) * COsdFilter::kCanvasHeight * (t.bits / 8);
    mt->SetSampleSize(bih->biSizeImage);
    return S_OK;
}

HRESULT COsdOutputPin::CheckMediaType(const CMediaType* mt) {
    if (mt->majortype != MEDIATYPE_Video)
        return E_FAIL;
    const GUID& s = mt->subtype;
    if (kind_ == 'V') {
        if (s != MEDIASUBTYPE_AYUV && s != MEDIASUBTYPE_ARGB4444 && s != MEDIASUBTYPE_ARGB32 && s != MEDIASUBTYPE_RGB32)
            return E_FAIL;
    } else if ((s != MEDIASUBTYPE_YUY2 && s != MEDIASUBTYPE_ARGB4444 && s != MEDIASUBTYPE_ARGB32 &&
                s != MEDIASUBTYPE_RGB32) ||
               mt->formattype != FORMAT_VideoInfo) {
        return E_FAIL;
    }
    // The canvas is drawn in one of its own layouts: a type of another layout is refused.
    const BITMAPINFOHEADER* bih = Header(mt);
    if (bih) {
        const bool sixteen = s == MEDIASUBTYPE_ARGB4444;
        if (s == MEDIASUBTYPE_YUY2 || bih->biBitCount != (sixteen ? 16 : 32) || bih->biWidth < 1 || bih->biWidth > 4096)
            return E_FAIL;
    } else if (s == MEDIASUBTYPE_YUY2) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT COsdOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    const BITMAPINFOHEADER* bih = Header(mt);
    const bool sixteen = mt->subtype == MEDIASUBTYPE_ARGB4444;
    bitCount_ = sixteen ? 16 : 32;
    format_ = sixteen ? CanvasFormat::Argb4444
                      : (mt->subtype == MEDIASUBTYPE_AYUV ? CanvasFormat::Ayuv : CanvasFormat::Argb32);
    width_ = bih ? bih->biWidth : COsdFilter::kCanvasWidth;
    return S_OK;
}

HRESULT COsdOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr))
        osd_->OutputConnected(bitCount_, format_);
    return hr;
}

HRESULT COsdOutputPin::BreakConnect() {
    osd_->OutputDisconnected();
    return CBaseOutputPin::BreakConnect();
}

HRESULT COsdOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = COsdFilter::kBuffers;
    request->cbBuffer = LONG(bitCount_ / 8) * COsdFilter::kCanvasWidth * COsdFilter::kCanvasHeight;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// --- filter ---

CUnknown* CALLBACK COsdFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    COsdFilter* f = new (std::nothrow) COsdFilter(outer, phr);
    if (!f && phr)
        *phr = E_OUTOFMEMORY;
    return f;
}

COsdFilter::COsdFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(TEXT("Orla Deft OSD"), outer, &lock_, CLSID_OsdFilter, phr) {
    input_ = new (std::nothrow) COsdInputPin(this, &lock_, phr);
    stream1_ = new (std::nothrow) COsdOutputPin(this, &lock_, phr, u"Stream1 (Out)", 'V');
    stream2_ = new (std::nothrow) COsdOutputPin(this, &lock_, phr, u"Stream2 (Out)", 'A');
    tick_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    popupGone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if ((!input_ || !stream1_ || !stream2_ || !tick_ || !popupGone_) && phr)
        *phr = E_OUTOFMEMORY;
}

COsdFilter::~COsdFilter() {
    if (ThreadExists()) {
        CallWorker(kExit);
        Close();
    }
    if (popup_) {
        HidePopup();
        // A popup whose thread did not answer must not find this filter through its class.
        if (HWND left = popup_)
            SetClassLongPtrA(left, GCLP_HMODULE, 0);
    }
    if (popupGone_)
        CloseHandle(popupGone_);
    delete input_;
    delete stream1_;
    delete stream2_;
    if (tick_)
        CloseHandle(tick_);
}

STDMETHODIMP COsdFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IOsdControl)
        return GetInterface(static_cast<IOsdControl*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* COsdFilter::GetPin(int n) {
    switch (n) {
    case 0: return input_;
    case 1: return stream1_;
    case 2: return stream2_;
    default: return nullptr;
    }
}

STDMETHODIMP COsdFilter::GetPages(CAUUID* pages) { return OnePage(pages, CLSID_OsdPage); }

void COsdFilter::OutputConnected(int bitCount, CanvasFormat format) {
    engine_.EnterCanvasMode(kCanvasWidth, kCanvasHeight, bitCount, format);
}

void COsdFilter::OutputDisconnected() { engine_.LeaveCanvasMode(); }

void COsdFilter::SetStreamActive(BOOL active) {
    IPin* peer = stream1_->GetConnected();
    if (!peer)
        return;
    IVMRVideoStreamControl* c7 = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IVMRVideoStreamControl, reinterpret_cast<void**>(&c7))) && c7) {
        c7->SetStreamActiveState(active);
        c7->Release();
        return;
    }
    IVMRVideoStreamControl9* c9 = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IVMRVideoStreamControl9, reinterpret_cast<void**>(&c9))) && c9) {
        c9->SetStreamActiveState(active);
        c9->Release();
    }
}

HRESULT COsdFilter::ReceiveCaptions(IMediaSample* sample) {
    CAutoLock lock(&lock_);
    if (flushing_)
        return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    const long length = sample->GetActualDataLength();
    if (m_State == State_Running && !activated_) {
        activated_ = true;
        SetStreamActive(TRUE);
    }
    if (length > 0)
        engine_.Feed(data, ULONG(length));
    if (engine_.mode() == 2)
        if (HWND popup = popup_)
            PostMessageA(popup, kDrainMessage, 0, 0);
    return S_OK;
}

void COsdFilter::BeginFlushing() {
    CAutoLock lock(&lock_);
    engine_.RequestReset();
    flushing_ = true;
}

void COsdFilter::EndFlushing() {
    CAutoLock lock(&lock_);
    flushing_ = false;
    ticks_ = 0;
}

STDMETHODIMP COsdFilter::Run(REFERENCE_TIME start) {
    {
        CAutoLock lock(&lock_);
        if (IPin* peer = stream1_->GetConnected()) {
            PIN_INFO info = {};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                IVMRMixerControl* mixer = nullptr;
                if (SUCCEEDED(info.pFilter->QueryInterface(IID_IVMRMixerControl, reinterpret_cast<void**>(&mixer))) &&
                    mixer) {
                    mixer->SetAlpha(1, 1.0f);
                    mixer->Release();
                }
                info.pFilter->Release();
            }
        }
    }
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    running_ = true;
    if (!ThreadExists() && !Create())
        return E_FAIL;
    CallWorker(kRun);
    return hr;
}

STDMETHODIMP COsdFilter::Pause() {
    running_ = false;
    // From stopped the allocators commit buffers of their own: what the old ones held is unknown.
    if (m_State == State_Stopped)
        engine_.ForgetSampleCopies();
    if (ThreadExists())
        CallWorker(kPause);
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&lock_);
    SetStreamActive(FALSE);
    activated_ = false;
    return S_FALSE;
}

STDMETHODIMP COsdFilter::Stop() {
    running_ = false;
    if (ThreadExists()) {
        CallWorker(kExit);
        Close();
    }
    HRESULT hr = CBaseFilter::Stop();
    engine_.EmptyQueue();
    engine_.ForgetSampleCopies();
    return hr;
}

DWORD COsdFilter::ThreadProc() {
    for (;;) {
        DWORD request = kPause;
        if (!CheckRequest(&request)) {
            Sleep(20);
            continue;
        }
        Reply(S_OK);
        if (request == kExit)
            return 0;
        if (request == kRun)
            DeliveryLoop();
    }
}

void COsdFilter::DeliveryLoop() {
    for (;;) {
        WaitForSingleObject(tick_, kTickMs);
        DWORD pending;
        if (CheckRequest(&pending))
            return;
        bool running, flushing;
        {
            CAutoLock lock(&lock_);
            running = m_State == State_Running;
            flushing = flushing_;
        }
        if (!running || flushing)
            continue;
        // One tick: the cadence counters move once; each connected output takes its own delivery.
        if (++ticks_ >= kTicksPerPeriod) {
            ticks_ = 0;
            ++idle_;
        }
        const bool rendered = engine_.TakeRendered();
        if (rendered)
            idle_ = 0;
        if (idle_ > kIdlePeriods) {
            if (engine_.mode() == 1)
                engine_.ClearAllNow();
            else
                engine_.RequestReset();
            idle_ = 0;
        }
        const bool due = rendered || ticks_ == 0;
        for (COsdOutputPin* pin : {stream1_, stream2_})
            if (pin->IsConnected() && !Deliver(pin, due))
                return;
    }
}

bool COsdFilter::Deliver(COsdOutputPin* pin, bool due) {
    // The canvas has the layout of the output connected last: a pin whose type has another
    // layout gets nothing rather than pixels it would misread.
    if (!due || pin->bitCount() != engine_.canvasBitCount() || pin->format() != engine_.canvasFormat())
        return true;
    IMediaSample* sample = nullptr;
    if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || !sample)
        return true;  // no buffer this tick
    BYTE* dst = nullptr;
    sample->GetPointer(&dst);
    const LONG stride = pin->rowBytes();
    const long size = sample->GetSize();
    const int rows = stride > 0 ? int(std::min<long>(kCanvasHeight, size / stride)) : 0;
    // The output types have a positive height: bottom-up for the RGB layouts, top-down for AYUV
    // (a YUV picture is top-down whatever the sign), while the canvas is top-down.
    const bool bottomUp = engine_.canvasFormat() != ostrel::CanvasFormat::Ayuv;
    const int copied = engine_.CopyCanvasToSample(dst, stride, rows, ULONG(stride), bottomUp);
    sample->SetActualDataLength(long(stride) * copied);
    CRefTime now;
    StreamTime(now);
    REFERENCE_TIME start = 0, stop = 0;
    if (m_State == State_Running) {
        start = now;
        stop = start + kSampleSpan;
    }
    sample->SetTime(&start, &stop);
    const HRESULT hr = pin->Deliver(sample);
    sample->Release();
    return SUCCEEDED(hr);
}

// --- IOsdControl ---

STDMETHODIMP COsdFilter::Show(HWND window) {
    CAutoLock lock(&lock_);
    if (window && !popup_) {
        const HINSTANCE instance = reinterpret_cast<HINSTANCE>(this);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = PopupProc;
        wc.hInstance = instance;
        wc.lpszClassName = kPopupClass;
        if (RegisterClassA(&wc)) {
            popup_ = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY, kPopupClass, "", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, instance, nullptr);
            if (!popup_)
                UnregisterClassA(kPopupClass, instance);
        }
    } else if (!window && popup_) {
        HidePopup();
    }
    engine_.EnterWindowMode(window);
    return S_OK;
}

void COsdFilter::HidePopup() {
    const HWND popup = popup_;
    KillTimer(popup, kDrainTimer);
    if (DestroyWindow(popup)) {
        popup_ = nullptr;
        UnregisterClassA(kPopupClass, reinterpret_cast<HINSTANCE>(this));
        engine_.ClearAllNow();
        return;
    }
    // Only its own thread may destroy it.
    ResetEvent(popupGone_);
    destroyPending_ = true;
    if (!PostMessageA(popup, kDestroyMessage, 0, 0))
        return;
    for (int i = 0; i < kDestroyPolls && destroyPending_; ++i)
        WaitForSingleObject(popupGone_, kDestroyPollMs);
}

void COsdFilter::DestroyPopup(HWND hwnd) {
    KillTimer(hwnd, kDrainTimer);
    DestroyWindow(hwnd);
    UnregisterClassA(kPopupClass, reinterpret_cast<HINSTANCE>(this));
    engine_.ClearAllNow();
    popup_ = nullptr;
    destroyPending_ = false;
    SetEvent(popupGone_);
}

LRESULT CALLBACK COsdFilter::PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* filter = reinterpret_cast<COsdFilter*>(GetClassLongPtrA(hwnd, GCLP_HMODULE));
    switch (msg) {
    case WM_PAINT: return 0;
    case WM_TIMER:
    case kDrainMessage:
        if (filter && filter->running_)
            filter->engine_.Drain();
        break;
    case kDestroyMessage:
        if (filter) {
            filter->DestroyPopup(hwnd);
        } else {  // its filter is gone
            DestroyWindow(hwnd);
            UnregisterClassA(kPopupClass, nullptr);
        }
        break;
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

STDMETHODIMP COsdFilter::SetWindowSize(int width, int height) {
    engine_.SetWindowSize(width, height);
    return S_OK;
}

STDMETHODIMP COsdFilter::SetPosition(int rows, int columns) {
    engine_.SetPosition(rows, columns);
    return S_OK;
}

STDMETHODIMP COsdFilter::Refresh() {
    if (engine_.mode() == 1) {
        engine_.ClearAllNow();
        return S_OK;
    }
    engine_.RequestReset();
    if (HWND popup = popup_)
        SetTimer(popup, kDrainTimer, 1000, nullptr);
    return S_OK;
}

STDMETHODIMP COsdFilter::SetParams(HWND window, UINT message) {
    engine_.SetNotify(window, message);
    return S_OK;
}

// --- page ---

CUnknown* CALLBACK COsdPropPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    COsdPropPage* p = new (std::nothrow) COsdPropPage(outer, phr);
    if (!p && phr)
        *phr = E_OUTOFMEMORY;
    return p;
}

COsdPropPage::COsdPropPage(LPUNKNOWN outer, HRESULT* phr)
    : CBasePropertyPage(TEXT("Ostrel option"), outer, IDD_OSD_PAGE, IDS_OSD_PAGE_TITLE, phr) {}

HRESULT COsdPropPage::OnConnect(IUnknown* object) {
    if (!object)
        return E_POINTER;
    return object->QueryInterface(IID_IOsdControl, reinterpret_cast<void**>(&control_));
}

HRESULT COsdPropPage::OnDisconnect() {
    if (control_)
        control_->Release();
    control_ = nullptr;
    return S_OK;
}

INT_PTR COsdPropPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
    case WM_COMMAND: return TRUE;
    case WM_DESTROY: KillTimer(hwnd, 500); break;
    default: break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
}
