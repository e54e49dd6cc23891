// "Orla Deft Writer": writes what reaches its input into part files of the name IDeftWriter
// sets, cut at the split size. A stream's samples carrying times are written at the byte offset
// of their start time and the input pin serves IStream, as a multiplexer that rewrites its
// headers expects; the file stays open after Stop for such a multiplexer until it commits.
// The name and split size take effect when the filter next leaves the stopped state.
#pragma once

#include <streams.h>

#include <OutsideFilters.h>

#include "part_files.h"

// {49404BBE-3961-450F-9C6B-0854A3F85ADD}: the class the writer's module registers under its friendly name.
DEFINE_GUID(CLSID_DeftWriter, 0x49404BBE, 0x3961, 0x450F, 0x9C, 0x6B, 0x08, 0x54, 0xA3, 0xF8, 0x5A, 0xDD);

class CDeftWriter;

class CDeftWriterPin : public CBaseInputPin, public IStream {
public:
    CDeftWriterPin(CDeftWriter* filter, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    HRESULT BreakConnect() override;
    const CMediaType& Type() const { return m_mt; }

    // IStream
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    CDeftWriter* writer_;
    ULONGLONG position_ = 0;
};

// The writer ends its streams and says so (EC_COMPLETE at its end of stream): it has no seeking,
// and the graph's end of playback waits for the file's last bytes.
class CDeftWriter : public CBaseFilter, public IDeftWriter, public IAMFilterMiscFlags {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CDeftWriter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    // IDeftWriter
    STDMETHODIMP SetFileName(const char* name) override;
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP SetSplitSize(ULONGLONG bytes) override;
    // The name the recording goes by once stopped: kept for the caller, which renames the parts.
    STDMETHODIMP GetFinalName(char* name) override;
    STDMETHODIMP GetBytesWritten(ULONGLONG* bytes) override;

    // From the pin.
    HRESULT WriteSample(IMediaSample* sample);
    HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG length);
    ULONGLONG End();
    void StreamUsed() { streamUser_ = true; }
    void StreamCommitted();
    void UpstreamGone();
    void Complete() { NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this))); }

private:
    CDeftWriter(LPUNKNOWN outer, HRESULT* phr);

    CCritSec lock_, writeLock_;
    CDeftWriterPin pin_;
    char name_[CPartFiles::kMaxName + 1] = "";
    char finalName_[CPartFiles::kMaxName + 1] = "";
    ULONGLONG split_ = 0;
    CPartFiles parts_;
    bool streamUser_ = false;  // an upstream filter took IStream
    bool failed_ = false;      // a write failed: the stream was aborted once
};
