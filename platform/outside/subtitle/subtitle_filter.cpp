#include "subtitle_filter.h"

#include <uuids.h>

#include <new>

CSubtitleInput::CSubtitleInput(CSubtitleFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Subtitle input"), filter, lock, phr, u"Subtitle"), filter_(filter) {}

HRESULT CSubtitleInput::CheckMediaType(const CMediaType* mt) {
    return mt && (*mt->Type() == MEDIATYPE_Subtitle || *mt->Type() == MEDIATYPE_Text) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CSubtitleInput::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* p = nullptr;
    const long length = sample->GetActualDataLength();
    if (SUCCEEDED(sample->GetPointer(&p)) && p && length > 0)
        filter_->TakeSubtitle(p, length);
    return S_OK;
}

CUnknown* CALLBACK CSubtitleFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return Make(outer, CLSID_SubtitleFilter, phr);
}

CUnknown* CALLBACK CSubtitleFilter::CreateAutoInstance(LPUNKNOWN outer, HRESULT* phr) {
    return Make(outer, CLSID_SubtitleFilterAuto, phr);
}

CUnknown* CSubtitleFilter::Make(LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr) {
    HRESULT hr = S_OK;
    CSubtitleFilter* f = new (std::nothrow) CSubtitleFilter(outer, clsid, &hr);
    if (f && (FAILED(hr) || !f->subtitles_)) {
        delete f;
        f = nullptr;
    }
    if (!f && phr)
        *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return f;
}

CSubtitleFilter::CSubtitleFilter(LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Subtitle filter"), outer, clsid, phr, false) {
    subtitles_ = new (std::nothrow) CSubtitleInput(this, &m_csFilter, phr);
}

CSubtitleFilter::~CSubtitleFilter() { delete subtitles_; }

STDMETHODIMP CSubtitleFilter::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
    if (iid == IID_ISubtitleProbe)
        return GetInterface(static_cast<ISubtitleProbe*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, ppv);
}

// Pin 0 the video input, 1 the subtitle input, 2 the video output: the order in which the
// file recipe names them (decoder output 0 to input 0, splitter output 2 to input 1).
CBasePin* CSubtitleFilter::GetPin(int n) {
    switch (n) {
    case 0: return CTransInPlaceFilter::GetPin(0);
    case 1: return subtitles_;
    case 2: return CTransInPlaceFilter::GetPin(1);
    default: return nullptr;
    }
}

// By the ids the pins give, as the pin order here differs from the base class's.
STDMETHODIMP CSubtitleFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    for (int n = 0; id && n < GetPinCount(); ++n) {
        CBasePin* p = GetPin(n);
        LPWSTR own = nullptr;
        if (!p || FAILED(p->QueryId(&own)) || !own)
            continue;
        const bool same = lstrcmpW(own, id) == 0;
        CoTaskMemFree(own);
        if (same) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CSubtitleFilter::Pause() {
    HRESULT hr = CTransInPlaceFilter::Pause();
    CAutoLock l(&m_csFilter);
    if (SUCCEEDED(hr) && subtitles_->IsConnected())
        hr = subtitles_->Active();
    return hr;
}

STDMETHODIMP CSubtitleFilter::Stop() {
    HRESULT hr = CTransInPlaceFilter::Stop();
    CAutoLock l(&m_csFilter);
    subtitles_->Inactive();
    return hr;
}

// Any video: the pictures pass as they are.
HRESULT CSubtitleFilter::CheckInputType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSubtitleFilter::Transform(IMediaSample*) {
    CAutoLock l(&probeLock_);
    ++pictures_;
    return S_OK;
}

void CSubtitleFilter::TakeSubtitle(const BYTE* bytes, long length) {
    CAutoLock l(&probeLock_);
    ++subtitleCount_;
    last_.assign(reinterpret_cast<const char*>(bytes), size_t(length));
}

STDMETHODIMP CSubtitleFilter::GetCounts(LONG* pictures, LONG* subtitles) {
    if (!pictures || !subtitles)
        return E_POINTER;
    CAutoLock l(&probeLock_);
    *pictures = pictures_;
    *subtitles = subtitleCount_;
    return S_OK;
}

STDMETHODIMP CSubtitleFilter::GetLastSubtitle(BYTE* bytes, LONG room, LONG* length) {
    if (!bytes || !length || room < 0)
        return E_POINTER;
    CAutoLock l(&probeLock_);
    const LONG n = LONG(last_.size()) < room ? LONG(last_.size()) : room;
    memcpy(bytes, last_.data(), size_t(n));
    *length = n;
    return S_OK;
}
