// An output pin of the proxy that streams: it offers the media types of the kernel pin
// factory's data ranges (IAMStreamConfig gives them as stream caps and takes a format the kernel
// filter's intersection accepts), creates the kernel pin when it connects (or fails with the
// kernel's refusal), sizes the allocator from the kernel pin's framing (IAMBufferNegotiation may
// suggest other sizes), and while active keeps the samples' own buffers queued as read
// requests on the kernel pin: the driver writes each frame into the sample, which goes
// downstream with the time (the kernel's stream time moved onto the graph's), duration,
// discontinuity, data length and field flags the driver set.
// Graph states map to kernel states: paused is KSSTATE_PAUSE (through ACQUIRE), running
// KSSTATE_RUN, stopped KSSTATE_STOP.
#pragma once
#include <atomic>

#include <streams.h>
#include <ksproxy.h>

#include <deque>
#include <vector>

#include "ks_request.h"
#include "proxy_filter.h"

class CKsStreamPin : public CBaseOutputPin,
                     public IAMStreamConfig,
                     public IAMBufferNegotiation,
                     public IAMDroppedFrames,
                     public IKsPropertySet {
public:
    CKsStreamPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, const KsPinDesc& desc);
    ~CKsStreamPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* peer) override;
    HRESULT BreakConnect() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // The filter's Pause while running.
    HRESULT PauseFromRun();
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

    // IAMBufferNegotiation
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

    // IAMDroppedFrames: the kernel pin's counts.
    STDMETHODIMP GetNumDropped(long* dropped) override;
    STDMETHODIMP GetNumNotDropped(long* notDropped) override;
    STDMETHODIMP GetDroppedInfo(long size, long* frames, long* copied) override;
    STDMETHODIMP GetAverageFrameSize(long* size) override;

    // IKsPropertySet: AMPROPSETID_Pin (category, medium); other sets go to the kernel pin.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize,
                     DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    const KsPinDesc& Desc() const { return m_desc; }

private:
    struct Slot;
    // The pin factory's data ranges as the kernel filter answers them now (those it answered at
    // the binding when it does not answer).
    std::vector<std::vector<BYTE>> Ranges();
    // The kernel filter's answer to intersecting `mt` with the pin's range of its kind: the
    // connection format, or the refusal.
    HRESULT Intersect(const CMediaType& mt, KsBytes* format);
    HRESULT SetKsState(KSSTATE state);
    HRESULT DroppedFrames(KSPROPERTY_DROPPEDFRAMES_CURRENT_S* counts);
    CKsObjectRef FilterObject();
    // Asks the allocator to signal m_freed->Event() as samples come back; without that
    // interface the I/O thread looks for free buffers every few milliseconds.
    void WatchFreeBuffers();
    void UnwatchFreeBuffers();
    static DWORD WINAPI IoThread(LPVOID self);
    void Stream();
    bool Queue(std::deque<Slot*>* slots, std::vector<Slot*>* spare, bool wait);
    bool Stopping() { return InterlockedCompareExchange(&m_stopping, 0, 0) != 0; }
    void Deliver(Slot* slot);
    bool ClockTime(REFERENCE_TIME* now);  // the graph clock's time; false without a clock

    CKsProxyFilter* m_filter;
    KsPinDesc m_desc;
    CMediaType m_preferred;  // SetFormat's type; GUID_NULL major type when none
    KsBytes m_format;        // the connection format of the kernel pin
    CKsStreamObject* m_ks = nullptr;
    ALLOCATOR_PROPERTIES m_suggested = {};
    ALLOCATOR_PROPERTIES m_actual = {};
    ULONG m_framingFrames = 0, m_framingSize = 0;
    ULONG m_headerSize = sizeof(KSSTREAM_HEADER);
    HANDLE m_thread = nullptr;
    HANDLE m_quit = nullptr;       // manual-reset: the I/O thread stops
    volatile LONG m_stopping = 0;  // m_quit's state, read by the I/O thread without a wait
    bool m_failed = false;         // the kernel pin refused a read while active (I/O thread only)
    bool m_firstRun = false;       // no run since the pin became active
    // Graph stream time less the kernel's, set before each run of the kernel (read by the I/O
    // thread, which may still deliver a frame of the run before a pause as the next begins).
    std::atomic<REFERENCE_TIME> m_offset{0};
    REFERENCE_TIME m_kernelRan = 0;  // kernel stream time of the runs so far (it holds in pause)
    REFERENCE_TIME m_runFrom = 0;    // the graph clock's time as the kernel last ran
    CCritSec m_ioLock;               // m_ks against its close

    // The allocator's release notification, and the allocator it is set on while active.
    class CFreedSamples* m_freed = nullptr;
    IMemAllocatorCallbackTemp* m_watched = nullptr;
};
