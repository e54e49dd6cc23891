#include "screencap_filter.h"

#include <mmreg.h>
#include <mmsystem.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <one_page.h>
#include <trace_print.h>

#include "audio_capture_stream.h"
#include "capture_rules.h"
#include <StreamedCopy.h>
#include "screen_grabber.h"

namespace {

const REFERENCE_TIME kDefaultDuration = 333667;
const DWORD kUseQueue = 0x100;
const DWORD kNoDelivery = 0x200;
const DWORD kFirstDiscontinuity = 4;
const DWORD kFirstSync = 1;

}  // namespace

CUnknown* CALLBACK CScreenCaptureFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    CScreenCaptureFilter* f = new (std::nothrow) CScreenCaptureFilter(outer, &hr);
    if (!f)
        hr = E_OUTOFMEMORY;
    else if (FAILED(hr)) {
        delete f;
        f = nullptr;
    }
    if (phr)
        *phr = hr;
    return f;
}

CScreenCaptureFilter::CScreenCaptureFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(NAME("Orla Capture Screen Audio"), outer, &m_Lock, CLSID_ScreenCaptureFilter, phr) {
    m_pGrabber = new (std::nothrow) CScreenGrabber(this);
    m_pAudio = new (std::nothrow) CAudioCaptureStream(this);
    HRESULT hr = S_OK;
    m_pVideoPin = new (std::nothrow) CScreenCaptureOut(this, 0, &hr);
    m_pAudioPin = new (std::nothrow) CScreenCaptureOut(this, 1, &hr);
    if (!m_pGrabber || !m_pGrabber->Ready() || !m_pAudio || !m_pAudio->Ready() || !m_pVideoPin || !m_pAudioPin)
        hr = E_OUTOFMEMORY;
    if (FAILED(hr) && phr)
        *phr = hr;
}

CScreenCaptureFilter::~CScreenCaptureFilter() {
    ReleasePending();
    if (m_pStreamClock)
        m_pStreamClock->Release();
    delete m_pGrabber;  // its threads end and its windows close
    m_pGrabber = nullptr;
    delete m_pAudio;
    m_pAudio = nullptr;
    delete m_pVideoPin;
    delete m_pAudioPin;
}

STDMETHODIMP CScreenCaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IScreenCaptureControl)
        return GetInterface((IScreenCaptureControl*)this, ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface((ISpecifyPropertyPages*)this, ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface((IAMFilterMiscFlags*)this, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CScreenCaptureFilter::GetPin(int n) {
    if (n == 0)
        return m_pVideoPin;
    if (n == 1)
        return m_pAudioPin;
    return nullptr;
}

// ---- state ---------------------------------------------------------------------------------------

STDMETHODIMP CScreenCaptureFilter::GetState(DWORD ms, FILTER_STATE* state) {
    HRESULT hr = CBaseFilter::GetState(ms, state);
    if (SUCCEEDED(hr) && *state == State_Paused)
        return VFW_S_CANT_CUE;
    return hr;
}

STDMETHODIMP CScreenCaptureFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_Lock);
    HRESULT hr = CBaseFilter::SetSyncSource(clock);
    CAutoLock clock_lock(&m_ClockLock);
    if (clock)
        clock->AddRef();
    if (m_pStreamClock)
        m_pStreamClock->Release();
    m_pStreamClock = clock;
    return hr;
}

STDMETHODIMP CScreenCaptureFilter::Pause() {
    CAutoLock lock(&m_Lock);
    if (m_State != State_Stopped) {
        if (m_pVideoPin->IsConnected())
            m_pGrabber->Pause();
        if (m_pAudioPin->IsConnected())
            m_pAudio->Pause();
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CScreenCaptureFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_Lock);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    {
        CAutoLock clock_lock(&m_ClockLock);
        m_RunStart = m_tStart;
    }
    {
        CAutoLock stats(&m_StatsLock);
        m_Stats = CFrameStatistics();
        m_Stats.base = CounterTime();
        m_StatsFramed = false;
    }
    m_FirstSampleFlags[0] = m_FirstSampleFlags[1] = kFirstDiscontinuity | kFirstSync;
    if (m_pVideoPin->IsConnected())
        m_pGrabber->Run();
    if (m_pAudioPin->IsConnected())
        m_pAudio->Run();
    return hr;
}

STDMETHODIMP CScreenCaptureFilter::Stop() {
    CAutoLock lock(&m_Lock);
    // The pins go inactive first: a delivery thread waiting for a downstream buffer is let go.
    HRESULT hr = CBaseFilter::Stop();
    m_pGrabber->Pause();
    m_pAudio->Pause();
    ReleasePending();
    return hr;
}

void CScreenCaptureFilter::ReleasePending() {
    for (IMediaSample** p : {&m_pPendingVideo, &m_pPendingAudio}) {
        if (*p)
            (*p)->Release();
        *p = nullptr;
    }
}

REFERENCE_TIME CScreenCaptureFilter::CurrentStreamTime() {
    CAutoLock lock(&m_ClockLock);
    REFERENCE_TIME now = 0;
    if (!m_pStreamClock || FAILED(m_pStreamClock->GetTime(&now)))
        return 0;
    return now - m_RunStart;
}

LONGLONG CScreenCaptureFilter::CounterTime() {
    LARGE_INTEGER freq, now;
    if (QueryPerformanceFrequency(&freq) && freq.QuadPart > 0 && QueryPerformanceCounter(&now))
        return llMulDiv(now.QuadPart, 10000000, freq.QuadPart, 0);
    return (LONGLONG)timeGetTime() * 10000;
}

CFrameStatistics CScreenCaptureFilter::Statistics() {
    CAutoLock lock(&m_StatsLock);
    return m_Stats;
}

DWORD CScreenCaptureFilter::MeasuredRate() {
    CAutoLock lock(&m_StatsLock);
    return scrivo::MeasuredRate(m_Stats.deliveredFrames, m_Stats.elapsed - m_Stats.firstElapsed);
}

// ---- media types and connection ------------------------------------------------------------------

HRESULT CScreenCaptureFilter::CheckPinType(int pin, const CMediaType* mt) {
    CheckPointer(mt, E_POINTER);
    if (pin == 1) {
        // The stream records one format; another label would misdescribe its bytes.
        const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt->Format();
        if (*mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM ||
            *mt->FormatType() != FORMAT_WaveFormatEx || !wf || mt->FormatLength() < sizeof(PCMWAVEFORMAT) ||
            wf->nChannels != 2 || wf->nSamplesPerSec != 48000 || wf->wBitsPerSample != 16 || wf->nBlockAlign != 4)
            return E_FAIL;
        return S_OK;
    }
    // Every picture is 32-bit RGB: other subtypes would be handed bytes of another layout.
    if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_RGB32 || *mt->FormatType() != FORMAT_VideoInfo)
        return E_FAIL;
    const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt->Format();
    if (!vih || mt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return E_FAIL;
    const BITMAPINFOHEADER& bi = vih->bmiHeader;
    SIZE size = m_pGrabber->CaptureSize();
    const LONGLONG rows = bi.biHeight < 0 ? -(LONGLONG)bi.biHeight : bi.biHeight;
    if (bi.biBitCount != 32 || bi.biWidth < size.cx || rows != size.cy ||
        (ULONGLONG)bi.biWidth * (ULONGLONG)rows * 4 > scrivo::kMaxFrameBytes)
        return E_FAIL;
    return S_OK;
}

HRESULT CScreenCaptureFilter::GetPinType(int pin, int position, CMediaType* mt) {
    CheckPointer(mt, E_POINTER);
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    HRESULT hr = pin == 0 ? m_pGrabber->GetMediaType(mt) : CAudioCaptureStream::GetMediaType(mt);
    if (SUCCEEDED(hr)) {
        CAutoLock lock(&m_Lock);
        (pin == 0 ? m_mtVideo : m_mtAudio) = *mt;
    }
    return hr;
}

HRESULT CScreenCaptureFilter::SetPinType(int pin, const CMediaType* mt) {
    CAutoLock lock(&m_Lock);
    if (pin == 1) {
        m_mtAudio = *mt;
        return S_OK;
    }
    CMediaType t(*mt);
    if (*t.FormatType() == FORMAT_VideoInfo && t.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)t.Format();
        const BITMAPINFOHEADER& bi = vih->bmiHeader;
        const LONGLONG rows = bi.biHeight < 0 ? -(LONGLONG)bi.biHeight : bi.biHeight;
        if (vih->AvgTimePerFrame > 0)
            vih->dwBitRate = (DWORD)((ULONGLONG)bi.biBitCount * rows * bi.biWidth * 10000000 / vih->AvgTimePerFrame);
        // The copy follows the type actually connected: its stride, its row count, its row order.
        m_DownstreamStride = bi.biWidth;
        m_DownstreamHeight = (LONG)rows;
        m_Flip = bi.biHeight > 0;
    }
    t.SetTemporalCompression(FALSE);
    t.bFixedSizeSamples = TRUE;
    m_mtVideo = t;
    return S_OK;
}

HRESULT CScreenCaptureFilter::PinBufferSize(int pin, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                            long* granted) {
    CheckPointer(allocator, E_POINTER);
    CheckPointer(request, E_POINTER);
    if (pin == 0) {
        request->cBuffers = CScreenGrabber::kDescriptors;
        const LONGLONG picture = (LONGLONG)m_pGrabber->PictureWidth() * m_pGrabber->PictureHeight() * 4;
        const LONGLONG connected = (LONGLONG)m_DownstreamStride * m_DownstreamHeight * 4;
        request->cbBuffer = (long)std::max(picture, connected);
        request->cbAlign = 1;
    } else {
        request->cBuffers = CAudioCaptureStream::kDescriptors;
        request->cbBuffer = scrivo::kAudioBufferBytes;
        request->cbAlign = 4;
    }
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer)
        return E_INVALIDARG;
    *granted = actual.cBuffers;
    return S_OK;
}

HRESULT CScreenCaptureFilter::ConnectPin(int pin) {
    return pin == 0 ? m_pGrabber->ConnectVideo() : m_pAudio->ConnectAudio();
}

void CScreenCaptureFilter::DisconnectPin(int pin) {
    if (pin == 0)
        m_pGrabber->DisconnectVideo();
    else
        m_pAudio->DisconnectAudio();
}

// ---- delivery ------------------------------------------------------------------------------------

HRESULT CScreenCaptureFilter::CopyOut(int pin, IMediaSample* in, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    CScreenCaptureOut* out_pin = pin == 0 ? m_pVideoPin : m_pAudioPin;
    IMediaSample*& pending = pin == 0 ? m_pPendingVideo : m_pPendingAudio;
    if (!pending) {
        HRESULT hr = out_pin->GetDeliveryBuffer(&pending, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            pending = nullptr;
            return hr;
        }
    }
    IMediaSample* out = pending;
    pending = nullptr;
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetMediaType(nullptr);
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const long length = in->GetActualDataLength();
    const long room = out->GetSize();
    if (pin == 0) {
        const LONG picture_w = m_pGrabber->PictureWidth(), picture_h = m_pGrabber->PictureHeight();
        const long src_stride = picture_h > 0 ? length / picture_h : 0;
        const long out_stride = 4 * m_DownstreamStride;
        const long row_bytes = std::min<long>(4 * std::min(picture_w, m_DownstreamStride), src_stride);
        long rows = std::min(m_DownstreamHeight, picture_h);
        // Only whole rows that fit the output sample.
        if (out_stride > 0)
            rows = std::min<long>(rows, room / out_stride);
        else
            rows = 0;
        for (long r = 0; r < rows && row_bytes > 0; ++r) {
            BYTE* d = m_Flip ? dst + (rows - 1 - r) * out_stride : dst + r * out_stride;
            streamed::Copy(d, src + r * src_stride, size_t(row_bytes));
        }
        streamed::Done();
        out->SetActualDataLength(rows * out_stride);
    } else {
        const long n = std::min(length, room);
        memcpy(dst, src, n);
        out->SetActualDataLength(n);
    }
    if (m_FirstSampleFlags[pin] & kFirstDiscontinuity)
        out->SetDiscontinuity(TRUE);
    if (m_FirstSampleFlags[pin] & kFirstSync)
        out->SetSyncPoint(TRUE);
    out->SetTime(start, stop);
    DWORD flags;
    {
        CAutoLock lock(&m_FlagsLock);
        flags = pin == 0 ? m_VideoFlags : m_AudioFlags;
    }
    HRESULT hr = S_OK;
    if (flags & kUseQueue)
        out_pin->Put(out);  // a full ring lets the sample go
    else
        hr = out_pin->Deliver(out);
    out->Release();
    return hr;
}

HRESULT CScreenCaptureFilter::DeliverVideo(IMediaSample* sample) {
    CheckPointer(sample, E_POINTER);
    if (sample->GetActualDataLength() == 0)
        return S_OK;
    const REFERENCE_TIME now = CurrentStreamTime();
    REFERENCE_TIME own_start = 0, own_stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&own_start, &own_stop));
    if (!timed)
        own_start = own_stop = 0;
    const REFERENCE_TIME duration = timed ? own_stop - own_start : kDefaultDuration;
    bool drop;
    REFERENCE_TIME start = own_start, stop = own_stop;
    LONG option2;
    {
        CAutoLock lock(&m_FlagsLock);
        option2 = m_Option2;
    }
    {
        CAutoLock lock(&m_StatsLock);
        m_Stats.elapsed = CounterTime() - m_Stats.base;
        m_Stats.currentStreamTime = now;
        if (!m_StatsFramed) {
            m_Stats.firstElapsed = m_Stats.elapsed;
            m_Stats.firstStreamTime = now;
            m_StatsFramed = true;
        }
        if (option2) {
            start = m_Stats.elapsed;
            stop = m_Stats.elapsed + duration;
        }
        const DWORD rate =
            scrivo::MeasuredRate(m_Stats.deliveredFrames, m_Stats.currentStreamTime - m_Stats.firstStreamTime);
        drop = scrivo::DropFrame(m_Stats.allFrames, rate);
        ++m_Stats.allFrames;
        if (drop) {
            if (m_Stats.deliveredFrames > 0)
                --m_Stats.deliveredFrames;
        }
        ++m_Stats.deliveredFrames;
    }
    if (drop)
        return S_OK;
    DWORD flags;
    {
        CAutoLock lock(&m_FlagsLock);
        flags = m_VideoFlags;
    }
    HRESULT hr = S_OK;
    if (m_pVideoPin->IsConnected() && !(flags & kNoDelivery) && m_DownstreamStride > 0)
        hr = CopyOut(0, sample, &start, &stop);
    m_FirstSampleFlags[0] = 0;
    return hr;
}

HRESULT CScreenCaptureFilter::DeliverAudio(IMediaSample* sample) {
    CheckPointer(sample, E_POINTER);
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        start = stop = 0;
    DWORD flags;
    {
        CAutoLock lock(&m_FlagsLock);
        flags = m_AudioFlags;
    }
    HRESULT hr = S_OK;
    if (m_pAudioPin->IsConnected() && !(flags & kNoDelivery))
        hr = CopyOut(1, sample, &start, &stop);
    m_FirstSampleFlags[1] = 0;
    return hr;
}

// ---- IScreenCaptureControl -----------------------------------------------------------------------

STDMETHODIMP CScreenCaptureFilter::GetOption(LONG* value) {
    CheckPointer(value, E_POINTER);
    CAutoLock lock(&m_FlagsLock);
    *value = m_Option;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetOption(LONG value) {
    CAutoLock lock(&m_FlagsLock);
    m_Option = value;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetOption2(LONG value) {
    CAutoLock lock(&m_FlagsLock);
    m_Option2 = value;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::GetPinOptions(LONG pin, DWORD* flags) {
    CheckPointer(flags, E_POINTER);
    if (pin != 0 && pin != 1)
        return E_INVALIDARG;
    CAutoLock lock(&m_FlagsLock);
    *flags = pin == 0 ? m_VideoFlags : m_AudioFlags;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetPinOptions(LONG pin, DWORD flags) {
    if (pin != 0 && pin != 1)
        return E_INVALIDARG;
    CAutoLock lock(&m_FlagsLock);
    (pin == 0 ? m_VideoFlags : m_AudioFlags) = flags;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetNotify(HWND window, DWORD message, WPARAM code) {
    m_pGrabber->Windows()->SetNotify(window, message, code);
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetCaptureSize(LONG width, LONG height) {
    if (width < 0 || height < 0)
        return E_INVALIDARG;
    LONG w, h;
    if ((width != 0 || height != 0) && !scrivo::RoundCaptureSize(width ? width : 4, height ? height : 2, &w, &h)) {
        TracePrint("CScreenCaptureFilter::SetCaptureSize(%ld, %ld): outside [4 x 2, %u bytes]\n", (long)width,
                   (long)height, (unsigned)scrivo::kMaxFrameBytes);
        return E_INVALIDARG;
    }
    m_pGrabber->SetCaptureSize(width, height);
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SetCaptureRect(const RECT* region) {
    CheckPointer(region, E_POINTER);
    LONG w, h;
    if (region->right <= region->left || region->bottom <= region->top ||
        !scrivo::RoundCaptureSize(region->right - region->left, region->bottom - region->top, &w, &h)) {
        TracePrint("CScreenCaptureFilter::SetCaptureRect(%ld, %ld, %ld, %ld): not a usable region\n",
                   (long)region->left, (long)region->top, (long)region->right, (long)region->bottom);
        return E_INVALIDARG;
    }
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    RECT overlap;
    if (!IntersectRect(&overlap, region, &screen)) {
        TracePrint("CScreenCaptureFilter::SetCaptureRect(%ld, %ld, %ld, %ld): off the screen\n", (long)region->left,
                   (long)region->top, (long)region->right, (long)region->bottom);
        return E_INVALIDARG;
    }
    return m_pGrabber->SetCaptureRect(*region);
}

STDMETHODIMP CScreenCaptureFilter::CloseScreenWindow() {
    m_pGrabber->CloseScreenWindow();
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::StartFindWindow() {
    m_pGrabber->Windows()->StartFindWindow();
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::GetCaptureRect(RECT* region) {
    CheckPointer(region, E_POINTER);
    *region = m_pGrabber->Windows()->GetRect();
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::EnumAudioInputs(const char** names, LONG* count) {
    CheckPointer(names, E_POINTER);
    CheckPointer(count, E_POINTER);
    if (*count < 0)
        return E_INVALIDARG;
    LONG n = 0;
    for (int i = 0; i < m_pAudio->InputCount() && n < *count; ++i)
        names[n++] = m_pAudio->InputName(i);
    *count = n;
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::SelectAudioInput(const char* name) {
    CheckPointer(name, E_POINTER);
    m_pAudio->SelectInput(name);
    return S_OK;
}

STDMETHODIMP CScreenCaptureFilter::GetPages(CAUUID* pages) { return OnePage(pages, CLSID_ScreenCapturePage); }
