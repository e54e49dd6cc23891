#include "muxer_filter.h"

#include <dvdmedia.h>
#include <evcode.h>
#include <string.h>
#include <uuids.h>

#include "mkv_guids.h"
#include "mkv_media_types.h"
#include "trace_print.h"
#include <one_page.h>

namespace {

const ULONG kMaxNameChars = 260;
const ULONG kMaxNameBytes = 512;  // the name in the system's 8-bit code page

// Types offered by GetMediaType, per pin kind.
struct OfferedType {
    const GUID* subtype;
    DWORD fourcc;  // FOURCC-GUID subtype when subtype is null
    const GUID* format;
};
const OfferedType kVideoTypes[] = {{nullptr, 0x31435641 /* AVC1 */, &FORMAT_MPEG2Video}};
const OfferedType kAudioTypes[] = {
    {&MEDIASUBTYPE_DOLBY_AC3, 0, &FORMAT_WaveFormatEx},
    {nullptr, 0x0055, &FORMAT_WaveFormatEx},
    {nullptr, 0x2001, &FORMAT_WaveFormatEx},
    {nullptr, 0x00FF, &FORMAT_WaveFormatEx},
    {&MEDIASUBTYPE_MkvFLAC, 0, &FORMAT_WaveFormatEx},
    {&MEDIASUBTYPE_MkvVorbis, 0, &FORMAT_MkvVorbis},
};
const OfferedType kSubtitleTypes[] = {
    {&MEDIASUBTYPE_SubUTF8, 0, &FORMAT_SubtitleInfo},
    {&MEDIASUBTYPE_SubSSA, 0, &FORMAT_SubtitleInfo},
    {&MEDIASUBTYPE_SubASS, 0, &FORMAT_SubtitleInfo},
    {&MEDIASUBTYPE_SubUSF, 0, &FORMAT_SubtitleInfo},
    {&MEDIASUBTYPE_SubVOBSUB, 0, &FORMAT_SubtitleInfo},
    {&MEDIASUBTYPE_SubPGS, 0, &FORMAT_SubtitleInfo},
    {&GUID_NULL, 0, &FORMAT_SubtitleInfo},
};

}  // namespace

// ---- input pin ----------------------------------------------------------------------------

CMuxerIn::CMuxerIn(CMuxerFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, char letter, int kind)
    : CBaseInputPin(TEXT("Muxer input"), filter, lock, phr, name), muxer_(filter), letter_(letter), kind_(kind) {}

STDMETHODIMP CMuxerIn::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    HRESULT hr;
    if (QueryControls(riid, ppv, &hr))
        return hr;
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Without a FourCC the file object's checks are the input rules of the muxer's pins.
HRESULT CMuxerIn::CheckMediaType(const CMediaType* mt) {
    int ok = kind_ == MKV_KIND_VIDEO   ? CMkvFile::CheckVideoMediaType(mt, 0)
             : kind_ == MKV_KIND_AUDIO ? CMkvFile::CheckAudioMediaType(mt, 0)
                                       : CMkvFile::CheckSubtitleMediaType(mt, 0);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMuxerIn::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (!mt)
        return E_POINTER;
    const OfferedType* table = kVideoTypes;
    int count = 1;
    const GUID* major = &MEDIATYPE_Video;
    if (kind_ == MKV_KIND_AUDIO) {
        table = kAudioTypes, count = 6, major = &MEDIATYPE_Audio;
    } else if (kind_ == MKV_KIND_SUBTITLE) {
        table = kSubtitleTypes, count = 7, major = &MEDIATYPE_Subtitle;
    }
    if (position >= count)
        return VFW_S_NO_MORE_ITEMS;
    const OfferedType& t = table[position];
    GUID sub = t.subtype ? *t.subtype : MkvFourCCSubtype(t.fourcc);
    mt->InitMediaType();
    mt->SetType(major);
    mt->SetSubtype(&sub);
    mt->SetFormatType(t.format);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CMuxerIn::SetMediaType(const CMediaType* mt) {
    // The TrackEntry follows the type; a type the layout cannot hold is refused here.
    CMkvFile& file = muxer_->File();
    int built = kind_ == MKV_KIND_VIDEO   ? file.SetVideoFormat(mt)
                : kind_ == MKV_KIND_AUDIO ? file.SetAudioFormat(mt)
                                          : file.SetSubtitleFormat(mt);
    if (!built) {
        TracePrint("Muxer: %c pin: no track entry for this media type\n", letter_);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (kind_ == MKV_KIND_VIDEO)
        muxer_->SetMpeg2Video(mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO);
    return CBaseInputPin::SetMediaType(mt);
}

HRESULT CMuxerIn::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr))
        muxer_->File().EnableStream(kind_, 1);
    return hr;
}

HRESULT CMuxerIn::BreakConnect() {
    muxer_->File().EnableStream(kind_, 0);
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CMuxerIn::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return muxer_->ReceiveSample(kind_, sample);
}

// ---- filter -------------------------------------------------------------------------------

CUnknown* CALLBACK CMuxerFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CMuxerFilter* f = new CMuxerFilter(outer, phr);
    if (!f && phr)
        *phr = E_OUTOFMEMORY;
    return f;
}

CMuxerFilter::CMuxerFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(TEXT("Orla Deft Muxer"), outer, &lock_, CLSID_DeftMuxer) {
    HRESULT hr = S_OK;
    pins_[0] = new CMuxerIn(this, &lock_, &hr, u"Video (In)", 'V', MKV_KIND_VIDEO);
    pins_[1] = new CMuxerIn(this, &lock_, &hr, u"Audio (In)", 'A', MKV_KIND_AUDIO);
    pins_[2] = new CMuxerIn(this, &lock_, &hr, u"SubTitle (In)", 'S', MKV_KIND_SUBTITLE);
    audioAllocator_ = new CJubVarAllocator(TEXT("Jub Variable Size Allocator"), nullptr, &hr);
    audioAllocator_->AddRef();
    ALLOCATOR_PROPERTIES want = {100, 8192, 1, 0}, got = {};
    if (SUCCEEDED(hr))
        hr = audioAllocator_->SetProperties(&want, &got);
    copies_.allocator = audioAllocator_;
    file_.SetAudioAllocator(&copies_);
    file_.SetWriteFailedCallback(WriteFailed, this);
    {
        CAutoLock lock(&lock_);
        if (SUCCEEDED(hr) && !file_.InitWriter())
            hr = E_OUTOFMEMORY;
    }
    if (phr && FAILED(hr))
        *phr = hr;
}

CMuxerFilter::~CMuxerFilter() {
    if (runState_ != 0)
        Stop();
    for (CMuxerIn* p : pins_)
        delete p;
    if (audioAllocator_)
        audioAllocator_->Release();
}

STDMETHODIMP CMuxerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFileSinkFilter)
        return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IMuxerStreamInfo)
        return GetInterface(static_cast<IMuxerStreamInfo*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMuxerFilter::GetPin(int n) { return (n >= 0 && n < 3) ? pins_[n] : nullptr; }

STDMETHODIMP CMuxerFilter::Pause() {
    CAutoLock lock(&lock_);
    bool fromStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    if (fromStopped) {
        audioAllocator_->Commit();
        InterlockedExchange(&failureTold_, 0);
        hr = file_.StartWriting();
    }
    InterlockedExchange(&runState_, 1);
    return hr;
}

STDMETHODIMP CMuxerFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(&lock_);
    // Run from stopped pauses first (and starts writing); the state must then stay running.
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    InterlockedExchange(&runState_, 2);
    return CBaseFilter::Run(start);
}

STDMETHODIMP CMuxerFilter::Stop() {
    CAutoLock lock(&lock_);
    InterlockedExchange(&runState_, 0);
    // A sample that passed the running check is queued before the writer drains the queues and
    // ends; left behind, it would open the next recording.
    for (CCritSec& pin : receiveLocks_) {
        CAutoLock drained(&pin);
    }
    HRESULT hr = CBaseFilter::Stop();
    file_.StopWriting();
    audioAllocator_->Decommit();
    if (file_.WriteFailed())
        TellFailure(file_.WriteFailure());  // also when only the final header did not land
    return hr;
}

void CMuxerFilter::WriteFailed(void* self, HRESULT why) { static_cast<CMuxerFilter*>(self)->TellFailure(why); }

void CMuxerFilter::TellFailure(HRESULT why) {
    if (InterlockedExchange(&failureTold_, 1) == 0) {
        TracePrint("Muxer: writing stopped (0x%08lX)\n", (unsigned long)why);
        NotifyEvent(EC_ERRORABORT, why, 0);
    }
}

HRESULT CMuxerFilter::ReceiveSample(int kind, IMediaSample* sample) {
    if (kind < MKV_KIND_VIDEO || kind > MKV_KIND_SUBTITLE)
        return S_OK;
    CAutoLock receiving(&receiveLocks_[kind - 1]);
    if (InterlockedCompareExchange(&runState_, 0, 0) != 2)
        return S_OK;  // not running: ignored
    if (kind == MKV_KIND_VIDEO && mpeg2Video_) {
        // Key frames from the I-pictures, whatever the upstream filter marked.
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        long len = sample->GetActualDataLength();
        if (p && len > 0)
            parser_.ParseMpeg2Frame(p, (ULONG)len, nullptr);
        sample->SetSyncPoint(parser_.GetMpeg2Info()->pictureCodingType == 1);
    }
    file_.QueueSample(kind, sample);
    return S_OK;  // upstream is never stalled by the writer's errors
}

STDMETHODIMP CMuxerFilter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name)
        return E_POINTER;
    ULONG chars = 0;
    while (name[chars] && chars <= kMaxNameChars)
        ++chars;
    // Refused names and files that cannot be created are failures, not success codes.
    if (chars > kMaxNameChars)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    CAutoLock lock(&lock_);
    memcpy(fileName_, name, (chars + 1) * sizeof(WCHAR));
    hasName_ = true;
    char narrow[kMaxNameBytes + 1] = {};
    int n = WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, kMaxNameBytes, nullptr, nullptr);
    if (n <= 0)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (!file_.CreateOutputFile(narrow)) {
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CMuxerFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name)
        return E_POINTER;
    CAutoLock lock(&lock_);
    *name = nullptr;
    if (hasName_) {
        HRESULT hr = AMGetWideString(fileName_, name);
        if (FAILED(hr))
            return hr;
    }
    if (mt)
        memset(mt, 0, sizeof(*mt));  // majortype and subtype GUID_NULL
    return S_OK;
}

STDMETHODIMP CMuxerFilter::GetStreamInfo(StreamInfoTable* table) {
    if (!table)
        return E_POINTER;
    *table = streamTable_;
    return S_OK;
}

STDMETHODIMP CMuxerFilter::GetPages(CAUUID* pages) { return OnePage(pages, CLSID_DeftMuxerPage); }
