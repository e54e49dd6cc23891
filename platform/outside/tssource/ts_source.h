// The transport-stream source ("TS Stream Manager" in a graph): output "Out" carries a transport
// or program stream, read from the file IFileSourceFilter::Load names or passed on from what a
// receiver delivers to input "In". Commands with a block reach it through ITsStreamSource:
//    2 (value)            0 forgets what was learned of the stream and drops a receiver's
//                         stream until 1
//    3 (first, n, PIDs)   the PIDs to leave out of the output (n at most 299; 0 clears)
//    4 (PCR, video, audio) the PIDs the format answers come from
//    5 (mode, 3 answers)  mode 0 forgets; mode 1: video width, height, 0
//    6 (mode, 3 answers)  audio kind (1-3 MPEG layer, 0x10 AC-3, 0x20 DTS), sampling rate, channels
//    8 (PID, flags out)   bit 0 the PID was seen, bits 2-3 its scrambling control bits
//    9, 62 (value)        kept
//    51 ()                the graph is torn down: the file is let go
//    52 (2 answers)       of a program-stream file: its audio kind, 1 when it has video
#pragma once

#include <streams.h>

#include <OutsideFilters.h>

#include "ts_scan.h"

class CTsStreamSource;

class CTsSourceOut : public CSourceStream {
public:
    CTsSourceOut(CTsStreamSource* filter, HRESULT* phr);
    HRESULT GetMediaType(CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    // With a receiver on the input the thread has nothing to read: samples go out on its calls.
    HRESULT DoBufferProcessingLoop() override;
    using CSourceStream::Deliver;
    using CSourceStream::GetDeliveryBuffer;

private:
    CTsStreamSource* source_;
};

class CTsSourceIn : public CBaseInputPin {
public:
    CTsSourceIn(CTsStreamSource* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

private:
    CTsStreamSource* source_;
    CCritSec receiveLock_;
};

class CTsStreamSource : public CSource, public IFileSourceFilter, public ITsStreamSource {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CTsStreamSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return output_ && input_ ? 2 : 0; }
    CBasePin* GetPin(int n) override;
    // The output answers to its number, as a source's streams do; the input to its name.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;
    // ITsStreamSource
    STDMETHODIMP Command(int code, void* block) override;

    // From the pins.
    bool Live() { return input_ && input_->IsConnected(); }
    bool ProgramStream();
    HRESULT Rewind();
    // Reads the next run of the file into `out` (at most `room` bytes): S_FALSE at the end.
    HRESULT ReadRun(BYTE* out, ULONG room, ULONG* got);
    // Scans a run and drops the packets of left-out PIDs; the length that remains.
    ULONG Pass(BYTE* bytes, ULONG length, bool program);
    HRESULT DeliverLive(IMediaSample* in);
    HRESULT DeliverLiveEnd() { return output_->DeliverEndOfStream(); }

private:
    CTsStreamSource(LPUNKNOWN outer, HRESULT* phr);
    void CloseFile();
    ULONG FindSync(const BYTE* bytes, ULONG length) const;

    CCritSec lock_;  // the file, the filter list and the scan
    CTsSourceOut* output_ = nullptr;
    CTsSourceIn* input_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WCHAR name_[MAX_PATH + 1] = {};
    bool program_ = false;
    bool holding_ = false;  // command 2 with 0 until 1
    BYTE leaveOut_[8192] = {};
    CStreamScan scan_;
    DWORD value9_ = 0, value62_ = 0;
    LONGLONG start_ = 0;  // the first packet or pack of the file
};
