// The audio capture source: one filter per wave-in device (the device enumerator lists them in
// the audio input category, the bag's "WaveInID" naming the device). Its one output pin records
// PCM through waveIn* into buffers of the negotiated size and hands each completed buffer on as
// one sample, stamped in stream time from the frames recorded since the run began.
#include "quartz.h"
#include <mmsystem.h>
#include <evcode.h>
#include <source.h>

#include <algorithm>
#include <deque>
#include <new>

namespace {

constexpr DWORD kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
// Each rate as 16-bit stereo, 16-bit mono, 8-bit stereo, 8-bit mono.
constexpr int kCapsPerRate = 4;
// Seven rates in four layouts give 28 capabilities, indexes 0 to 27.
constexpr int kCapsCount = (int)(sizeof kRates / sizeof kRates[0]) * kCapsPerRate;
constexpr int kDefaultBuffers = 4;

// The quotient by four picks the rate and the remainder the layout. Index 6 gives 6 / 4 = 1, so
// 44100 Hz, and remainder 2, so stereo at 8 bits: 2 bytes a frame and 88200 bytes a second.
WAVEFORMATEX CapsFormat(int i) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nSamplesPerSec = kRates[i / kCapsPerRate];
    f.nChannels = (i % kCapsPerRate) % 2 ? 1 : 2;
    f.wBitsPerSample = (i % kCapsPerRate) / 2 ? 8 : 16;
    f.nBlockAlign = (WORD)(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

HRESULT PcmType(const WAVEFORMATEX& f, CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(f.nBlockAlign);
    return mt->SetFormat((BYTE*)&f, sizeof f) ? S_OK : E_OUTOFMEMORY;
}

// The wave format of a PCM type (a PCMWAVEFORMAT too, which has no cbSize), or false.
bool PcmFormat(const AM_MEDIA_TYPE* mt, WAVEFORMATEX* out) {
    // The format block must hold at least a PCMWAVEFORMAT before it is read.
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
        mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < sizeof(PCMWAVEFORMAT))
        return false;
    *out = WAVEFORMATEX{};
    // Only the part both structures share is copied; cbSize stays 0 from the line above.
    memcpy(out, mt->pbFormat, sizeof(PCMWAVEFORMAT));
    return out->wFormatTag == WAVE_FORMAT_PCM;
}

class CAudioCaptureFilter;

// Three threads meet here. The device's callback, WaveProc, stamps finished buffers and queues
// them; the worker in DoBufferProcessingLoop delivers them and gives them back; the application's
// calls open, start, pause and close the device. Active opens it, Run starts recording,
// StopRecording ends a run and Inactive closes it.
class CAudioCapturePin : public CSourceStream, public IAMStreamConfig, public IAMBufferNegotiation {
public:
    CAudioCapturePin(HRESULT* phr, CAudioCaptureFilter* filter);
    ~CAudioCapturePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        if (riid == IID_IAMBufferNegotiation)
            return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;
    // IAMBufferNegotiation
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    using CSourceStream::GetMediaType;
    HRESULT GetMediaType(int iPosition, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    // The base class wants this method, but its caller, the default processing loop, is replaced
    // here, so samples are not filled through it.
    HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    void StopRecording();
    void SetDevice(UINT id) { m_device = id; }

protected:
    HRESULT DoBufferProcessingLoop() override;

private:
    bool DeviceTakes(const WAVEFORMATEX& f) {
        // The query flag only asks whether the device supports the format; no stream is opened.
        return waveInOpen(NULL, m_device, &f, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
    }
    HRESULT OpenDevice();
    void CloseDevice();
    // Static, since the device calls a plain function; the pin comes back through the instance
    // value given to waveInOpen.
    static void CALLBACK WaveProc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR);
    HRESULT DeliverRecorded(WAVEHDR* h);
    void Requeue(WAVEHDR* h);

    CAudioCaptureFilter* m_owner;
    UINT m_device = WAVE_MAPPER;
    WAVEFORMATEX m_format = CapsFormat(0);
    bool m_formatSet = false;  // an application's SetFormat: the pin offers only that
    // Negative means no wish. DecideBufferSize then uses its own figure for that field.
    ALLOCATOR_PROPERTIES m_suggested = {-1, -1, -1, -1};

    // Recording state. A buffer is stamped in its callback, in the order the device returns
    // them, so that one returned by a pause is stamped in the run it was recorded in.
    struct Stamp {
        REFERENCE_TIME start = 0, stop = 0;
        bool discontinuity = false;
    };
    HWAVEIN m_wave = NULL;
    // The device and m_done hold pointers into this vector, and the headers point into m_memory,
    // so neither may be resized while the device is open.
    std::vector<WAVEHDR> m_headers;  // dwUser: the index
    std::vector<BYTE> m_memory;
    CCritSec m_doneLock;  // everything below
    std::vector<Stamp> m_stamps;
    std::vector<bool> m_atDevice;  // given to the device, its callback not yet come
    std::deque<WAVEHDR*> m_done;
    HANDLE m_doneEvent = NULL;
    HANDLE m_stampEvent = NULL;  // a callback came
    int m_queued = 0;            // headers given to the device and not yet taken back by the loop
    bool m_lost = false;
    REFERENCE_TIME m_base = 0;  // stream time of the run's first frame
    LONGLONG m_frames = 0;      // frames of the run stamped so far
    bool m_discontinuity = true;
};

class CAudioCaptureFilter : public CSource, public IPersistPropertyBag {
public:
    CAudioCaptureFilter(LPUNKNOWN pUnk, HRESULT* phr) : CSource(NAME("Audio Capture Filter"), pUnk, CLSID_AudioRecord) {
        // The pin adds itself to the filter in its base constructor, and CSource deletes it; m_pin
        // is a plain pointer for calls.
        m_pin = new (std::nothrow) CAudioCapturePin(phr, this);
        if (!m_pin && phr)
            *phr = E_OUTOFMEMORY;
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersistPropertyBag)
            return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* p) override { return CSource::GetClassID(p); }
    STDMETHODIMP InitNew() override { return S_OK; }
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override {
        CheckPointer(bag, E_POINTER);
        CAutoLock l(&m_cStateLock);
        // The device number is used when the pin opens the device, so it may change only while the
        // filter is stopped.
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        VARIANT v;
        v.vt = VT_I4;
        HRESULT hr = bag->Read(u"WaveInID", &v, log);
        if (FAILED(hr))
            return hr;
        if (v.vt != VT_I4 || v.lVal < 0)
            return E_INVALIDARG;
        if (m_pin)
            m_pin->SetDevice((UINT)v.lVal);
        return S_OK;
    }
    STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // A live source: nothing is recorded while paused, so a paused graph cannot cue.
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override {
        HRESULT hr = CSource::GetState(ms, state);
        return SUCCEEDED(hr) && *state == State_Paused ? VFW_S_CANT_CUE : hr;
    }
    STDMETHODIMP Pause() override {
        CAutoLock l(&m_cStateLock);
        // Recording stops before the state changes, so the last partly filled buffer is stamped
        // with the times of the run that recorded it. Coming from the stopped state there is
        // nothing to stop.
        if (m_State == State_Running && m_pin)
            m_pin->StopRecording();
        return CSource::Pause();
    }
    REFERENCE_TIME RunStart() const { return m_tStart; }
    IReferenceClock* Clock() const { return m_pClock; }

private:
    CAudioCapturePin* m_pin;
};

CAudioCapturePin::CAudioCapturePin(HRESULT* phr, CAudioCaptureFilter* filter)
    : CSourceStream(NAME("Audio capture pin"), phr, filter, u"Capture"), m_owner(filter) {
    // Both events reset themselves when a wait ends, so one signal may stand for several buffers;
    // the waiting loops look at the shared state and do not count signals.
    m_doneEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    m_stampEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if ((!m_doneEvent || !m_stampEvent) && phr)
        *phr = E_OUTOFMEMORY;
}

CAudioCapturePin::~CAudioCapturePin() {
    // The device goes first, because closing it brings callbacks that set these events.
    CloseDevice();
    for (HANDLE e : {m_doneEvent, m_stampEvent})
        if (e)
            CloseHandle(e);
}

STDMETHODIMP CAudioCapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock l(m_pFilter->pStateLock());
    if (!m_pFilter->IsStopped())
        return VFW_E_NOT_STOPPED;
    WAVEFORMATEX f;
    if (!PcmFormat(pmt, &f) || !DeviceTakes(f))
        return VFW_E_INVALIDMEDIATYPE;
    CMediaType mt;
    HRESULT hr = PcmType(f, &mt);
    if (FAILED(hr))
        return hr;
    // The connected pin is asked before anything is stored, so a refusal leaves the current format
    // in force.
    if (IsConnected() && GetConnected()->QueryAccept(&mt) != S_OK)
        return VFW_E_INVALIDMEDIATYPE;
    // Stored before the reconnection, because CheckMediaType then accepts nothing but m_format.
    m_format = f;
    m_formatSet = true;
    return IsConnected() ? m_pFilter->ReconnectPin(this, &mt) : S_OK;
}

STDMETHODIMP CAudioCapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    CheckPointer(ppmt, E_POINTER);
    CAutoLock l(m_pFilter->pStateLock());
    CMediaType mt;
    HRESULT hr = PcmType(m_format, &mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAudioCapturePin::GetNumberOfCapabilities(int* piCount, int* piSize) {
    CheckPointer(piCount, E_POINTER);
    CheckPointer(piSize, E_POINTER);
    *piCount = kCapsCount;
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CAudioCapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    CheckPointer(ppmt, E_POINTER);
    CheckPointer(pSCC, E_POINTER);
    if (iIndex < 0)
        return E_INVALIDARG;
    // Index 28 and above end the list with S_FALSE, which is not a failure code.
    if (iIndex >= kCapsCount)
        return S_FALSE;
    CMediaType mt;
    HRESULT hr = PcmType(CapsFormat(iIndex), &mt);
    if (FAILED(hr))
        return hr;
    // What the wave-in devices take: 1 or 2 channels of 8 or 16 bits at 8 to 192 kHz.
    AUDIO_STREAM_CONFIG_CAPS caps = {MEDIATYPE_Audio, 1, 2, 1, 8, 16, 8, 8000, 192000, 1};
    memcpy(pSCC, &caps, sizeof caps);
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAudioCapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) {
    CheckPointer(pprop, E_POINTER);
    CAutoLock l(m_pFilter->pStateLock());
    // The sizes are settled while connecting, so a later suggestion would have no effect on the
    // allocator in use.
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_suggested = *pprop;
    return S_OK;
}

STDMETHODIMP CAudioCapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) {
    CheckPointer(pprop, E_POINTER);
    CAutoLock l(m_pFilter->pStateLock());
    if (!IsConnected() || !m_pAllocator)
        return E_FAIL;
    return m_pAllocator->GetProperties(pprop);
}

HRESULT CAudioCapturePin::CheckMediaType(const CMediaType* mt) {
    WAVEFORMATEX f;
    if (!PcmFormat(mt, &f))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The comparison covers the PCMWAVEFORMAT part, so a differing cbSize does not matter. A
    // format set by the application was already tried on the device in SetFormat.
    if (m_formatSet)
        return memcmp(&f, &m_format, sizeof(PCMWAVEFORMAT)) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return DeviceTakes(f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioCapturePin::GetMediaType(int iPosition, CMediaType* mt) {
    CAutoLock l(m_pFilter->pStateLock());
    if (iPosition < 0)
        return E_INVALIDARG;
    // The current format first; the other capabilities after it unless the format was set.
    if (iPosition == 0)
        return PcmType(m_format, mt);
    if (m_formatSet || iPosition >= kCapsCount)
        return VFW_S_NO_MORE_ITEMS;
    return PcmType(CapsFormat(iPosition), mt);
}

HRESULT CAudioCapturePin::SetMediaType(const CMediaType* mt) {
    WAVEFORMATEX f;
    if (!PcmFormat(mt, &f))
        return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = CSourceStream::SetMediaType(mt);
    // The agreed format becomes the current one, but m_formatSet stays as it was, so a later
    // connection may still settle on another.
    if (SUCCEEDED(hr))
        m_format = f;
    return hr;
}

HRESULT CAudioCapturePin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    CheckPointer(alloc, E_POINTER);
    CheckPointer(request, E_POINTER);
    // Half a second a buffer unless the application suggested otherwise; whole frames only.
    const long block = m_format.nBlockAlign;
    long bytes = m_suggested.cbBuffer > 0 ? m_suggested.cbBuffer : (long)m_format.nAvgBytesPerSec / 2;
    // Rounded down to whole frames, but at least one. 16-bit mono at 11025 Hz has 22050 bytes a
    // second, half is 11025, and frames of 2 bytes make it 11024. A suggestion of 3 bytes with
    // 4-byte frames becomes 4.
    bytes = std::max(block, bytes / block * block);
    ALLOCATOR_PROPERTIES want = *request;
    // A suggested count is taken as it is; otherwise the downstream pin's wish is raised to at
    // least four.
    want.cBuffers = m_suggested.cBuffers > 0 ? m_suggested.cBuffers : std::max(want.cBuffers, (long)kDefaultBuffers);
    want.cbBuffer = bytes;
    if (m_suggested.cbAlign > 0)
        want.cbAlign = m_suggested.cbAlign;
    want.cbAlign = std::max(want.cbAlign, 1L);
    // A prefix of 0 is a valid wish, unlike a size, count or alignment of 0.
    if (m_suggested.cbPrefix >= 0)
        want.cbPrefix = m_suggested.cbPrefix;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may settle on less than was asked. Fewer buffers will do, down to one, but a
    // smaller buffer fails the connection.
    return actual.cbBuffer < bytes || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

void CALLBACK CAudioCapturePin::WaveProc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    // The device also reports its opening and closing here, and those messages carry no buffer.
    if (msg != WIM_DATA)
        return;
    auto* self = reinterpret_cast<CAudioCapturePin*>(instance);
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    {
        CAutoLock l(&self->m_doneLock);
        const DWORD rate = self->m_format.nSamplesPerSec;
        const LONGLONG frames = h->dwBytesRecorded / self->m_format.nBlockAlign;
        Stamp& st = self->m_stamps[h->dwUser];
        // Times come from the total frame count, so rounding does not add up and each start equals
        // the previous stop. Three buffers of 5512 frames at 11025 Hz end at 14998639; adding
        // 4999546 three times would give 14998638.
        st.start = self->m_base + self->m_frames * 10000000 / rate;
        st.stop = self->m_base + (self->m_frames + frames) * 10000000 / rate;
        // The mark goes to the first buffer of a run that holds frames; an empty one does not use
        // it up.
        st.discontinuity = self->m_discontinuity && frames > 0;
        if (frames > 0)
            self->m_discontinuity = false;
        self->m_frames += frames;
        self->m_atDevice[h->dwUser] = false;
        self->m_done.push_back(h);
    }
    SetEvent(self->m_doneEvent);
    SetEvent(self->m_stampEvent);
}

HRESULT CAudioCapturePin::OpenDevice() {
    ALLOCATOR_PROPERTIES props = {};
    HRESULT hr = m_pAllocator ? m_pAllocator->GetProperties(&props) : E_UNEXPECTED;
    if (FAILED(hr))
        return hr;
    // One device buffer per sample, each as large as a sample takes in whole frames.
    const DWORD bytes = (DWORD)props.cbBuffer / m_format.nBlockAlign * m_format.nBlockAlign;
    // The worker copies from these buffers into allocator samples, so the device keeps recording
    // while a sample is still held downstream.
    const int count = std::max(1L, props.cBuffers);
    // Opening does not record yet: the buffers are queued below, and waveInStart in Run sets the
    // device going.
    MMRESULT r = waveInOpen(&m_wave, m_device, &m_format, (DWORD_PTR)WaveProc, (DWORD_PTR)this, CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
        m_wave = NULL;
        return r == MMSYSERR_BADDEVICEID || r == MMSYSERR_NODRIVER ? VFW_E_NO_CAPTURE_HARDWARE
               : r == WAVERR_BADFORMAT                             ? VFW_E_INVALIDMEDIATYPE
                                                                   : E_FAIL;
    }
    bool given = true;
    {
        CAutoLock l(&m_doneLock);
        m_memory.assign((size_t)bytes * count, 0);
        m_headers.assign(count, WAVEHDR{});
        m_stamps.assign(count, Stamp{});
        m_atDevice.assign(count, false);
        m_done.clear();
        ResetEvent(m_doneEvent);
        m_queued = 0;
        m_lost = false;
        for (int i = 0; i < count && given; ++i) {
            WAVEHDR& h = m_headers[i];
            h.lpData = (LPSTR)&m_memory[(size_t)bytes * i];
            h.dwBufferLength = bytes;
            h.dwUser = (DWORD_PTR)i;
            // Set before the device gets the buffer and corrected from the result after it. The
            // first refusal ends the loop.
            m_atDevice[i] = true;
            given = waveInPrepareHeader(m_wave, &h, sizeof h) == MMSYSERR_NOERROR &&
                    waveInAddBuffer(m_wave, &h, sizeof h) == MMSYSERR_NOERROR;
            m_atDevice[i] = given;
            m_queued += given;
        }
    }
    // CloseDevice takes back whatever was prepared before the failure. It is called outside the
    // lock, which it needs itself.
    if (!given) {
        CloseDevice();
        return E_FAIL;
    }
    return S_OK;
}

void CAudioCapturePin::CloseDevice() {
    if (!m_wave)
        return;
    // The reset hands queued buffers back through WaveProc, which takes m_doneLock, so the lock
    // must not be held here. Buffers have to be back before they can be unprepared, and the device
    // closes only after that.
    waveInReset(m_wave);
    // After a failed OpenDevice some headers were not prepared; their flags are still zero and
    // they are skipped.
    for (WAVEHDR& h : m_headers)
        if (h.dwFlags & WHDR_PREPARED)
            waveInUnprepareHeader(m_wave, &h, sizeof h);
    waveInClose(m_wave);
    m_wave = NULL;
    CAutoLock l(&m_doneLock);
    // Drops what the reset has just queued: those pointers must not reach a later worker.
    m_done.clear();
    m_queued = 0;
}

HRESULT CAudioCapturePin::Active() {
    CAutoLock l(m_pFilter->pStateLock());
    // The base class handles a filter already active and a pin without a connection. The rest
    // follows its own start-up, with the device opened in between.
    if (m_pFilter->IsActive() || !IsConnected())
        return CSourceStream::Active();
    HRESULT hr = CBaseOutputPin::Active();  // commits the allocator whose sizes the buffers take
    if (SUCCEEDED(hr))
        hr = OpenDevice();
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    // The worker starts only now, as its loop needs an open device. Init and Pause are commands to
    // it, and the pause sets the loop running before any recording begins.
    if (!Create())
        return E_FAIL;
    hr = Init();
    return SUCCEEDED(hr) ? Pause() : hr;
}

HRESULT CAudioCapturePin::Inactive() {
    // The base call ends the worker and decommits the allocator, which frees a worker waiting for
    // a sample. Only then may the device and its headers go, since the loop uses both.
    HRESULT hr = CSourceStream::Inactive();
    CAutoLock l(m_pFilter->pStateLock());
    CloseDevice();
    return hr;
}

HRESULT CAudioCapturePin::Run(REFERENCE_TIME tStart) {
    // Without an open device, as on an unconnected pin, there is nothing to start.
    if (!m_wave)
        return CBaseOutputPin::Run(tStart);
    // Stream time of the first frame the device records from now on.
    REFERENCE_TIME now = 0;
    IReferenceClock* clock = m_owner->Clock();
    {
        CAutoLock l(&m_doneLock);
        // With the clock at 52000000 and a run start of 50000000, the first frame is stamped
        // 2000000, or 0.2 s. Without a clock the run counts from 0. This is set before waveInStart
        // so that the first callback already sees it.
        m_base = clock && SUCCEEDED(clock->GetTime(&now)) ? now - tStart : 0;
        m_frames = 0;
        m_discontinuity = true;
    }
    if (waveInStart(m_wave) != MMSYSERR_NOERROR)
        return VFW_E_NO_CAPTURE_HARDWARE;
    return CBaseOutputPin::Run(tStart);
}

void CAudioCapturePin::StopRecording() {
    if (!m_wave || waveInStop(m_wave) != MMSYSERR_NOERROR)
        return;
    // The buffer being filled came back with what it holds; its callback stamps it in this run
    // before a later run begins (the device calls back at once: the wait is only a bound).
    for (int waits = 0; waits < 10; ++waits) {
        bool pending = false;
        {
            CAutoLock l(&m_doneLock);
            for (size_t i = 0; i < m_headers.size(); ++i)
                pending |=
                    m_atDevice[i] && (m_headers[i].dwFlags & WHDR_DONE) && !(m_headers[i].dwFlags & WHDR_INQUEUE);
        }
        if (!pending)
            return;
        // The event may still be set from an earlier callback, and the wait then returns at once;
        // the test is therefore repeated, up to ten times.
        WaitForSingleObject(m_stampEvent, 1000);
    }
}

HRESULT CAudioCapturePin::DeliverRecorded(WAVEHDR* h) {
    const DWORD bytes = h->dwBytesRecorded;
    HRESULT hr = S_OK;
    // A buffer that came back empty makes no sample and goes straight to the device again.
    if (bytes > 0) {
        IMediaSample* sample = NULL;
        // Waits until the allocator has a free sample, and fails once the allocator is
        // decommitted, as it is when the filter stops.
        hr = GetDeliveryBuffer(&sample, NULL, NULL, 0);
        if (SUCCEEDED(hr)) {
            BYTE* p = NULL;
            sample->GetPointer(&p);
            // Guards the copy in case the sample is smaller than the recording.
            const DWORD n = std::min<DWORD>(bytes, (DWORD)sample->GetSize());
            memcpy(p, h->lpData, n);
            sample->SetActualDataLength(n);
            Stamp st;
            {
                CAutoLock l(&m_doneLock);
                // Copied before Requeue: once the device has the buffer again, its next callback
                // overwrites this entry.
                st = m_stamps[h->dwUser];
            }
            sample->SetTime(&st.start, &st.stop);
            sample->SetSyncPoint(TRUE);
            sample->SetDiscontinuity(st.discontinuity);
            hr = Deliver(sample);
            sample->Release();
        }
    }
    // Done after a failed delivery too; otherwise the device would run out of buffers one by one.
    Requeue(h);
    return hr;
}

// The buffer goes back to the device; one it no longer takes means the device is gone.
void CAudioCapturePin::Requeue(WAVEHDR* h) {
    // Held across the call so that a callback for this buffer cannot clear the m_atDevice mark
    // before it is set, or reach the queue before m_queued counts it.
    CAutoLock l(&m_doneLock);
    h->dwBytesRecorded = 0;
    m_atDevice[h->dwUser] = waveInAddBuffer(m_wave, h, sizeof *h) == MMSYSERR_NOERROR;
    if (m_atDevice[h->dwUser])
        ++m_queued;
    else
        m_lost = true;
}

HRESULT CAudioCapturePin::DoBufferProcessingLoop() {
    bool ended = false;
    for (;;) {
        // The request handle comes first because the lowest signalled index wins, so a command is
        // answered even while buffers keep arriving.
        HANDLE wait[2] = {GetRequestHandle(), m_doneEvent};
        DWORD w = WaitForMultipleObjects(2, wait, FALSE, INFINITE);
        Command com;
        if (w == WAIT_OBJECT_0 && CheckRequest(&com)) {
            // The stop is left without a reply here: the base class's thread procedure reads the
            // same request again after the return and answers it.
            if (com == CMD_STOP)
                return S_FALSE;
            Reply(com == CMD_RUN || com == CMD_PAUSE ? NOERROR : (DWORD)E_UNEXPECTED);
            continue;
        }
        // Empties the whole queue, as one signal may cover several buffers. The lock is held only
        // to take a header, so WaveProc is not kept waiting during a delivery.
        for (;;) {
            WAVEHDR* h = NULL;
            {
                CAutoLock l(&m_doneLock);
                if (m_done.empty())
                    break;
                h = m_done.front();
                m_done.pop_front();
                --m_queued;
            }
            // After delivery has ended, buffers still circulate, but their contents are dropped.
            if (ended) {
                Requeue(h);
                continue;
            }
            // Downstream refusing samples (stopping, or an error of its own) ends delivery.
            if (DeliverRecorded(h) != S_OK)
                ended = true;
        }
        // With m_queued at 0 the device holds no buffer and none waits here, so what was recorded
        // before the loss has been handled first. Setting ended makes this happen once per loop.
        if (m_lost && m_queued == 0 && !ended) {
            ended = true;
            // The loss is told before the end of stream: a renderer's EC_COMPLETE at that end
            // would otherwise let the graph's waiter take the run for a finished one.
            m_owner->NotifyEvent(EC_ERRORABORT, VFW_E_NO_CAPTURE_HARDWARE, 0);
            DeliverEndOfStream();
        }
    }
}

}  // namespace

CUnknown* CALLBACK CreateAudioCapture(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    // The pin's constructor reports through hr, so a filter can exist and still have failed.
    // Deleting it takes the pin along, and the caller gets either a working filter with S_OK or
    // null with an error.
    auto* f = new (std::nothrow) CAudioCaptureFilter(pUnk, &hr);
    if (f && FAILED(hr)) {
        delete f;
        f = NULL;
    }
    if (phr)
        *phr = f ? S_OK : (FAILED(hr) ? hr : E_OUTOFMEMORY);
    return f;
}
