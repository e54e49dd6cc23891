#include "deft_caption.h"

#include <dvdmedia.h>
#include <string.h>
#include <uuids.h>

#include <new>

#include <buffer_sizes.h>

namespace {

const long kCaptionBuffer = 4096;
const BYTE kAtsc[4] = {'G', 'A', '9', '4'};

// cc_data() of ATSC A/53 after its user_data_type_code 3: the flags and count byte, em_data, then
// the constructs.
ULONG CcData(const BYTE* p, ULONG n, BYTE* out, ULONG room) {
    if (n < 2 || !(p[0] & 0x40))  // process_cc_data_flag
        return 0;
    ULONG count = p[0] & 0x1F, bytes = count * 3;
    if (bytes > n - 2)
        bytes = (n - 2) / 3 * 3;
    if (bytes > room)
        bytes = room / 3 * 3;
    memcpy(out, p + 2, bytes);
    return bytes;
}

// The user data of an MPEG-2 picture: 'GA94', user_data_type_code 3, cc_data().
ULONG Mpeg2UserData(const BYTE* p, ULONG n, BYTE* out, ULONG room) {
    if (n < 5 || memcmp(p, kAtsc, 4) != 0 || p[4] != 3)
        return 0;
    return CcData(p + 5, n - 5, out, room);
}

// An H.264 SEI NAL unit (after its header byte): the registered user data messages (type 4) of
// ITU-T T.35 country 0xB5, provider 0x0031, 'GA94', type 3. The emulation prevention bytes go
// first.
ULONG SeiUserData(const BYTE* nal, ULONG n, BYTE* out, ULONG room) {
    BYTE rbsp[1024];
    ULONG m = 0;
    for (ULONG i = 0, zeros = 0; i < n && m < sizeof(rbsp); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp[m++] = nal[i];
    }
    ULONG written = 0;
    for (ULONG at = 0; at < m && rbsp[at] != 0x80;) {
        ULONG type = 0, size = 0;
        while (at < m && rbsp[at] == 0xFF)
            type += 255, ++at;
        if (at >= m)
            break;
        type += rbsp[at++];
        while (at < m && rbsp[at] == 0xFF)
            size += 255, ++at;
        if (at >= m)
            break;
        size += rbsp[at++];
        if (size > m - at)
            break;
        const BYTE* pl = rbsp + at;
        if (type == 4 && size >= 8 && pl[0] == 0xB5 && pl[1] == 0x00 && pl[2] == 0x31)
            written += Mpeg2UserData(pl + 3, size - 3, out + written, room - written);
        at += size;
    }
    return written;
}

}  // namespace

ULONG FindCaptionData(const BYTE* bytes, ULONG length, bool lengthPrefixed, BYTE* out, ULONG room) {
    ULONG written = 0;
    if (lengthPrefixed) {
        for (ULONG at = 0; at + 5 <= length;) {
            ULONG n =
                (ULONG(bytes[at]) << 24) | (ULONG(bytes[at + 1]) << 16) | (ULONG(bytes[at + 2]) << 8) | bytes[at + 3];
            if (n == 0 || n > length - at - 4)
                break;
            const BYTE* nal = bytes + at + 4;
            if ((nal[0] & 0x1F) == 6)
                written += SeiUserData(nal + 1, n - 1, out + written, room - written);
            at += 4 + n;
        }
        return written;
    }
    // Start codes: MPEG-2 user data (0xB2) and H.264 SEI NAL units (type 6) up to the next code.
    ULONG at = 0;
    auto next = [&](ULONG from) {
        for (ULONG i = from; i + 3 <= length; ++i)
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
                return i;
        return length;
    };
    for (at = next(0); at + 4 <= length;) {
        ULONG body = at + 3, end = next(body);
        // A zero before the next start code belongs to it (a four-byte start code).
        ULONG stop = end < length && end > body && bytes[end - 1] == 0 ? end - 1 : end;
        const BYTE code = bytes[body];
        if (code == 0xB2)
            written += Mpeg2UserData(bytes + body + 1, stop - body - 1, out + written, room - written);
        else if ((code & 0x80) == 0 && (code & 0x1F) == 6)
            written += SeiUserData(bytes + body + 1, stop - body - 1, out + written, room - written);
        at = end;
    }
    return written;
}

// ---- caption output -------------------------------------------------------------------------

CCaptionOut::CCaptionOut(CDeftCaption* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Caption output"), filter, lock, phr, u"Caption") {}

HRESULT CCaptionOut::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_AUXLine21Data && *mt->Subtype() == MEDIASUBTYPE_Line21_GOPPacket
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCaptionOut::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_AUXLine21Data);
    mt->SetSubtype(&MEDIASUBTYPE_Line21_GOPPacket);
    mt->SetFormatType(&FORMAT_None);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CCaptionOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideAtLeast(allocator, request, 8, kCaptionBuffer);
}

// ---- filter ---------------------------------------------------------------------------------

CUnknown* CALLBACK CDeftCaption::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    CDeftCaption* f = new (std::nothrow) CDeftCaption(outer, &hr);
    if (f && (FAILED(hr) || !f->caption_)) {
        delete f;
        f = nullptr;
    }
    if (!f && phr)
        *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return f;
}

CDeftCaption::CDeftCaption(LPUNKNOWN outer, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Deft caption"), outer, CLSID_DeftCaption, phr, false) {
    caption_ = new (std::nothrow) CCaptionOut(this, &m_csFilter, phr);
}

CDeftCaption::~CDeftCaption() { delete caption_; }

CBasePin* CDeftCaption::GetPin(int n) { return n == 2 ? caption_ : CTransInPlaceFilter::GetPin(n); }

STDMETHODIMP CDeftCaption::FindPin(LPCWSTR id, IPin** pin) {
    if (pin && id && caption_ && lstrcmpW(id, u"Caption") == 0) {
        *pin = caption_;
        caption_->AddRef();
        return S_OK;
    }
    return CTransInPlaceFilter::FindPin(id, pin);
}

STDMETHODIMP CDeftCaption::Pause() {
    HRESULT hr = CTransInPlaceFilter::Pause();
    CAutoLock l(&m_csFilter);
    if (SUCCEEDED(hr) && caption_->IsConnected())
        hr = caption_->Active();
    return hr;
}

STDMETHODIMP CDeftCaption::Stop() {
    HRESULT hr = CTransInPlaceFilter::Stop();
    CAutoLock l(&m_csFilter);
    caption_->Inactive();
    return hr;
}

// Any video: what passes is not looked into beyond the captions.
HRESULT CDeftCaption::CheckInputType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDeftCaption::Transform(IMediaSample* sample) {
    if (!caption_->IsConnected())
        return S_OK;
    BYTE* p = nullptr;
    const long length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&p)) || !p || length <= 0)
        return S_OK;
    const CMediaType& type = m_pInput->CurrentMediaType();
    bool lengthPrefixed = false;
    if (*type.Subtype() == MEDIASUBTYPE_AVC1 && *type.FormatType() == FORMAT_MPEG2Video &&
        type.FormatLength() >= sizeof(MPEG2VIDEOINFO))
        lengthPrefixed = ((const MPEG2VIDEOINFO*)type.Format())->dwFlags == 4;
    BYTE found[kCaptionBuffer];
    ULONG n = FindCaptionData(p, ULONG(length), lengthPrefixed, found, sizeof(found));
    if (!n)
        return S_OK;
    IMediaSample* out = nullptr;
    if (FAILED(caption_->GetDeliveryBuffer(&out, nullptr, nullptr, 0)))
        return S_OK;  // the caption path stopped: the video goes on
    BYTE* q = nullptr;
    if (SUCCEEDED(out->GetPointer(&q)) && out->GetSize() >= long(n)) {
        memcpy(q, found, n);
        out->SetActualDataLength(long(n));
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop)))
            out->SetTime(&start, &stop);
        out->SetSyncPoint(TRUE);
        caption_->Deliver(out);
    }
    out->Release();
    return S_OK;
}

HRESULT CDeftCaption::EndOfStream() {
    if (caption_->IsConnected())
        caption_->DeliverEndOfStream();
    return CTransInPlaceFilter::EndOfStream();
}

HRESULT CDeftCaption::BeginFlush() {
    if (caption_->IsConnected())
        caption_->DeliverBeginFlush();
    return CTransInPlaceFilter::BeginFlush();
}

HRESULT CDeftCaption::EndFlush() {
    if (caption_->IsConnected())
        caption_->DeliverEndFlush();
    return CTransInPlaceFilter::EndFlush();
}
