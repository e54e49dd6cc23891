// "Orla Deft Muxer": records one video, one audio and one subtitle stream into a Matroska file.
// Three input pins and no output: the file object's writer writes the file itself.
#pragma once

#include <amfilter.h>
#include <ocidl.h>

#include "jub_var_allocator.h"
#include "mkv_file.h"
#include "mpeg_header_parser.h"
#include "muxer_iface.h"
#include "pin_controls.h"

class CMuxerFilter;

class CMuxerIn : public CBaseInputPin, public CPinControls {
public:
    CMuxerIn(CMuxerFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, char letter, int kind);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override { return E_NOTIMPL; }

    int Kind() const { return kind_; }

private:
    CMuxerFilter* muxer_;
    char letter_;
    int kind_;
};

class CMuxerFilter : public CBaseFilter, public IFileSinkFilter, public IMuxerStreamInfo, public ISpecifyPropertyPages {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CMuxerFilter(LPUNKNOWN outer, HRESULT* phr);
    ~CMuxerFilter();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;
    // IMuxerStreamInfo
    STDMETHODIMP GetStreamInfo(StreamInfoTable* table) override;
    STDMETHODIMP SelectStreams(int, int, int, int) override { return S_OK; }
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // For the pins.
    CMkvFile& File() { return file_; }
    HRESULT ReceiveSample(int kind, IMediaSample* sample);
    void SetMpeg2Video(bool on) { mpeg2Video_ = on; }

private:
    // A failed write ends the recording; the graph hears it once, when it happens.
    static void WriteFailed(void* self, HRESULT why);
    void TellFailure(HRESULT why);

    class AudioCopies : public IMkvCopyAllocator {
    public:
        explicit AudioCopies(CJubVarAllocator* a) : allocator(a) {}
        HRESULT GetVariableBuffer(IMediaSample** s, ULONG size) override {
            return allocator ? allocator->GetVariableBuffer(s, size, 0) : E_FAIL;
        }
        CJubVarAllocator* allocator;
    };

    CCritSec lock_;
    // One per pin, held by its streaming thread from the running check until the sample is
    // queued: the stop waits there, so that what passed the check goes into this recording.
    CCritSec receiveLocks_[3];
    CMuxerIn* pins_[3] = {};
    CMkvFile file_;
    CJubVarAllocator* audioAllocator_ = nullptr;
    AudioCopies copies_{nullptr};
    CMpegHeaderParser parser_;
    volatile LONG runState_ = 0;  // 0 stopped, 1 paused, 2 running
    volatile LONG failureTold_ = 0;
    bool mpeg2Video_ = false;
    WCHAR fileName_[261] = {};
    bool hasName_ = false;
    StreamInfoTable streamTable_ = {};
};
