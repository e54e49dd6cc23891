#include "ks_formats.h"

#include <dvdmedia.h>
#include <string.h>

namespace {

template <class T>
const T* As(const BYTE* p, ULONG size) {
    return size >= sizeof(T) ? reinterpret_cast<const T*>(p) : nullptr;
}

void SetFormat(CMediaType* mt, const GUID& major, const GUID& sub, const GUID& formatType, const void* format,
               ULONG formatSize, ULONG sampleSize, bool fixed, bool temporal) {
    mt->InitMediaType();
    mt->SetType(&major);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&formatType);
    mt->SetFormat((BYTE*)format, formatSize);
    mt->SetSampleSize(sampleSize);
    mt->SetTemporalCompression(temporal);
    mt->bFixedSizeSamples = fixed;
}

bool IsVideoInfo(const GUID& g) { return g == KSDATAFORMAT_SPECIFIER_VIDEOINFO; }
bool IsVideoInfo2(const GUID& g) { return g == KSDATAFORMAT_SPECIFIER_VIDEOINFO2; }

}  // namespace

HRESULT KsRangeMediaType(const BYTE* range, ULONG size, CMediaType* mt, VIDEO_STREAM_CONFIG_CAPS* caps) {
    const KSDATARANGE* r = As<KSDATARANGE>(range, size);
    if (r == nullptr)
        return E_INVALIDARG;
    if (caps)
        memset(caps, 0, sizeof *caps);
    if (IsVideoInfo(r->Specifier)) {
        const KS_DATARANGE_VIDEO* v = As<KS_DATARANGE_VIDEO>(range, size);
        if (v == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        SetFormat(mt, r->MajorFormat, r->SubFormat, FORMAT_VideoInfo, &v->VideoInfoHeader, sizeof(VIDEOINFOHEADER),
                  v->VideoInfoHeader.bmiHeader.biSizeImage, v->bFixedSizeSamples != 0, v->bTemporalCompression != 0);
        if (caps)
            memcpy(caps, &v->ConfigCaps, sizeof *caps);
        return S_OK;
    }
    if (IsVideoInfo2(r->Specifier)) {
        const KS_DATARANGE_VIDEO2* v = As<KS_DATARANGE_VIDEO2>(range, size);
        if (v == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        SetFormat(mt, r->MajorFormat, r->SubFormat, FORMAT_VideoInfo2, &v->VideoInfoHeader, sizeof(VIDEOINFOHEADER2),
                  v->VideoInfoHeader.bmiHeader.biSizeImage, v->bFixedSizeSamples != 0, v->bTemporalCompression != 0);
        if (caps)
            memcpy(caps, &v->ConfigCaps, sizeof *caps);
        return S_OK;
    }
    if (r->Specifier == KSDATAFORMAT_SPECIFIER_VBI) {
        const KS_DATARANGE_VIDEO_VBI* v = As<KS_DATARANGE_VIDEO_VBI>(range, size);
        if (v == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        SetFormat(mt, r->MajorFormat, r->SubFormat, r->Specifier, &v->VBIInfoHeader, sizeof(KS_VBIINFOHEADER),
                  v->VBIInfoHeader.BufferSize, v->bFixedSizeSamples != 0, v->bTemporalCompression != 0);
        if (caps)
            memcpy(caps, &v->ConfigCaps, sizeof *caps);
        return S_OK;
    }
    if (r->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        const KSDATARANGE_AUDIO* a = As<KSDATARANGE_AUDIO>(range, size);
        if (a == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        WAVEFORMATEX w = {};
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = (WORD)a->MaximumChannels;
        w.nSamplesPerSec = a->MaximumSampleFrequency;
        w.wBitsPerSample = (WORD)a->MaximumBitsPerSample;
        w.nBlockAlign = (WORD)(w.nChannels * w.wBitsPerSample / 8);
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        SetFormat(mt, r->MajorFormat, r->SubFormat, FORMAT_WaveFormatEx, &w, sizeof w, w.nBlockAlign, true, false);
        return S_OK;
    }
    // A range of no format block the proxy knows: its GUIDs alone.
    SetFormat(mt, r->MajorFormat, r->SubFormat, r->Specifier, nullptr, 0, r->SampleSize, true, false);
    return S_OK;
}

HRESULT KsIntersectionRange(const CMediaType& mt, const BYTE* range, ULONG rangeSize, KsBytes* out) {
    const KSDATARANGE* mine = As<KSDATARANGE>(range, rangeSize);
    if (mine == nullptr)
        return E_INVALIDARG;
    auto header = [&](KSDATARANGE* r, ULONG size) {
        memcpy(r, mine, sizeof *r);
        r->FormatSize = size;
        r->Flags = 0;
        r->SampleSize = mt.lSampleSize;
        r->MajorFormat = mt.majortype;
        r->SubFormat = mt.subtype;
        r->Specifier = mt.formattype;
    };
    if (mt.formattype == FORMAT_VideoInfo) {
        const KS_DATARANGE_VIDEO* v = As<KS_DATARANGE_VIDEO>(range, rangeSize);
        if (v == nullptr || !IsVideoInfo(mine->Specifier) || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        HRESULT hr = out->Allocate(sizeof(KS_DATARANGE_VIDEO));
        if (FAILED(hr))
            return hr;
        auto* r = reinterpret_cast<KS_DATARANGE_VIDEO*>(out->data.get());
        memcpy(r, v, sizeof *r);
        // A format range's size follows its bitmap header (biSize + 256), as the caller's is
        // checked against it.
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        header(&r->DataRange,
               vih->bmiHeader.biSize + (ULONG)(sizeof(KS_DATARANGE_VIDEO) - sizeof(KS_BITMAPINFOHEADER)));
        memcpy(&r->VideoInfoHeader, vih, sizeof(KS_VIDEOINFOHEADER));
        return S_OK;
    }
    if (mt.formattype == FORMAT_VideoInfo2) {
        const KS_DATARANGE_VIDEO2* v = As<KS_DATARANGE_VIDEO2>(range, rangeSize);
        if (v == nullptr || !IsVideoInfo2(mine->Specifier) || mt.cbFormat < sizeof(VIDEOINFOHEADER2) || !mt.pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        HRESULT hr = out->Allocate(sizeof(KS_DATARANGE_VIDEO2));
        if (FAILED(hr))
            return hr;
        auto* r = reinterpret_cast<KS_DATARANGE_VIDEO2*>(out->data.get());
        memcpy(r, v, sizeof *r);
        header(&r->DataRange, sizeof(KS_DATARANGE_VIDEO2));
        memcpy(&r->VideoInfoHeader, mt.pbFormat, sizeof(KS_VIDEOINFOHEADER2));
        return S_OK;
    }
    if (mt.formattype == KSDATAFORMAT_SPECIFIER_VBI) {
        const KS_DATARANGE_VIDEO_VBI* v = As<KS_DATARANGE_VIDEO_VBI>(range, rangeSize);
        if (v == nullptr || mine->Specifier != KSDATAFORMAT_SPECIFIER_VBI || mt.cbFormat < sizeof(KS_VBIINFOHEADER) ||
            !mt.pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        HRESULT hr = out->Allocate(sizeof(KS_DATARANGE_VIDEO_VBI));
        if (FAILED(hr))
            return hr;
        auto* r = reinterpret_cast<KS_DATARANGE_VIDEO_VBI*>(out->data.get());
        memcpy(r, v, sizeof *r);
        header(&r->DataRange, sizeof(KS_DATARANGE_VIDEO_VBI));
        memcpy(&r->VBIInfoHeader, mt.pbFormat, sizeof(KS_VBIINFOHEADER));
        return S_OK;
    }
    if (mt.formattype == FORMAT_WaveFormatEx) {
        if (mine->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || mt.cbFormat < sizeof(WAVEFORMATEX) ||
            !mt.pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        HRESULT hr = out->Allocate(sizeof(KSDATARANGE_AUDIO));
        if (FAILED(hr))
            return hr;
        auto* r = reinterpret_cast<KSDATARANGE_AUDIO*>(out->data.get());
        header(&r->DataRange, sizeof(KSDATARANGE_AUDIO));
        r->MaximumChannels = w->nChannels;
        r->MinimumBitsPerSample = r->MaximumBitsPerSample = w->wBitsPerSample;
        r->MinimumSampleFrequency = r->MaximumSampleFrequency = w->nSamplesPerSec;
        return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT KsFormatMediaType(const BYTE* format, ULONG size, CMediaType* mt) {
    const KSDATAFORMAT* f = As<KSDATAFORMAT>(format, size);
    if (f == nullptr || f->FormatSize < sizeof(KSDATAFORMAT) || f->FormatSize > size)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const BYTE* block = format + sizeof(KSDATAFORMAT);
    ULONG blockSize = f->FormatSize - sizeof(KSDATAFORMAT);
    ULONG need = IsVideoInfo(f->Specifier)                             ? sizeof(VIDEOINFOHEADER)
                 : IsVideoInfo2(f->Specifier)                          ? sizeof(VIDEOINFOHEADER2)
                 : f->Specifier == KSDATAFORMAT_SPECIFIER_VBI          ? sizeof(KS_VBIINFOHEADER)
                 : f->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX ? sizeof(WAVEFORMATEX) - sizeof(WORD)
                                                                       : 0;
    if (blockSize < need)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Flags bit 0: temporal compression.
    SetFormat(mt, f->MajorFormat, f->SubFormat, f->Specifier, block, blockSize, f->SampleSize, true,
              (f->Flags & 1) != 0);
    return S_OK;
}

ULONG KsStreamHeaderSize(const CMediaType& mt) {
    if (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_VideoInfo2)
        return sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
    if (mt.formattype == KSDATAFORMAT_SPECIFIER_VBI)
        return sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    return sizeof(KSSTREAM_HEADER);
}
