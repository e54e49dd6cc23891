// "SpdifAudio": 16-bit stereo from the card's audio pin on "Input", passed to "Live" (output 0)
// and "Record" (output 1). The IEC 61937 search of the S/PDIF engine finds the kind: PCM goes out
// as PCM (with the gain), AC-3 and DTS bursts as their frames in AC-3 and DTS media types, the
// outputs' type changing with the kind. The event handed over is set at every change.
#pragma once

#include <streams.h>
#include <mmreg.h>

#include <OutsideFilters.h>

#include <SpdifAudio.h>

class CSpdifFilter;

class CSpdifIn : public CBaseInputPin {
public:
    CSpdifIn(CSpdifFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    const CMediaType& Type() const { return m_mt; }

private:
    CSpdifFilter* spdif_;
    CCritSec receiveLock_;
};

class CSpdifOut : public CBaseOutputPin {
public:
    CSpdifOut(CSpdifFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }
    // Ended while the filter runs (a record stop on the record output), the output delivers
    // nothing more after its end of stream until it is next activated; the other goes on.
    HRESULT DeliverEndOfStream() override;
    HRESULT Active() override;

private:
    CSpdifFilter* spdif_;
    int index_;
};

class CSpdifFilter : public CBaseFilter, public ISpdifAudio {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CSpdifFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // ISpdifAudio
    STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP SetOption(int value) override;
    STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamOption(int output, int* flags) override;
    STDMETHODIMP SetStreamOption(int output, int flags) override;
    STDMETHODIMP SetEvent(HANDLE event) override;
    // The kind (0 PCM, 1 AC-3, 11 DTS, 7 AAC), the sampling rate, the channels, the bit rate; while
    // the filter runs and its input has delivered nothing for a while, no rate and no channels.
    STDMETHODIMP GetAudioStatus(int* kind, int* rate, int* channels, int* bitRate) override;
    STDMETHODIMP SetSyncEvents(HANDLE a, HANDLE b) override;
    STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
    STDMETHODIMP SetAudioGain(int numerator, int denominator) override;
    // The start time of the first sample since the filter last left the stopped state.
    STDMETHODIMP GetStartTime(LONGLONG* time) override;
    // From now on the output's stamps count from the latest input sample's start.
    STDMETHODIMP MarkStreamTime(int output) override;
    // The current sampling rate (what the application shows as the input's sound, 0 as the status
    // tells none) and the kind.
    STDMETHODIMP GetAudioFormat(int* rate, int* kind) override;

    // From the pins.
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    void BeginFlushing();
    void EndFlushing();
    HRESULT OutputType(CMediaType* mt);
    bool InputConnected() { return input_.IsConnected() != FALSE; }
    // Whether the output was still open: it is ended from now on, its partial packet dropped.
    bool EndOutput(int index);
    void ReopenOutput(int index);
    long InputBytesPerSecond();

private:
    CSpdifFilter(LPUNKNOWN outer, HRESULT* phr);
    struct Output {
        CSpdifOut* pin;
        IMediaSample* pending;
        int options;
        REFERENCE_TIME timeBase;
        int kind;    // the kind of the type it last delivered
        bool ended;  // its end of stream went out: nothing more until it is activated again
    };
    HRESULT Deliver(int index, IMediaSample* in, const BYTE* data, long length, long payload, long* taken);
    int Kind() const;
    // The filter runs and its input has delivered nothing for a while.
    bool InputSilent() const;
    void DropPending();

    CCritSec lock_, stateLock_;
    CSpdifIn input_;
    CSpdifOut live_, record_;
    Output out_[2];
    calyx::CSpdifAudio audio_;
    DWORD nextFlags_ = 0;
    HANDLE event_ = nullptr;
    HANDLE sync_[2] = {};
    int option_ = 0;
    int gainNum_ = 100, gainDen_ = 100;
    bool started_ = false;
    LONGLONG startTime_ = 0, lastStart_ = 0, position_ = 0;
    DWORD lastInput_ms_ = 0;  // platform time of the latest input, or of the run's start
};
