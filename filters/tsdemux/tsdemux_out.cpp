// The output pins: media types by letter, the ring queue of samples and the delivery thread.
#include <string.h>

#include <uuids.h>
#include <new>

#include "tsdemux_filter.h"

namespace {

enum : DWORD { kCmdDeliver = 1, kCmdEnd = 2 };

void FillVideoHeader(VIDEOINFOHEADER2* h, LONG width, LONG height, REFERENCE_TIME period, DWORD aspectX,
                     DWORD aspectY) {
    SetRect(&h->rcSource, 0, 0, width, height);
    SetRect(&h->rcTarget, 0, 0, width, height);
    h->AvgTimePerFrame = period;
    h->dwPictAspectRatioX = aspectX;
    h->dwPictAspectRatioY = aspectY;
    h->bmiHeader.biSize = 40;
    h->bmiHeader.biWidth = width;
    h->bmiHeader.biHeight = height;
}

const DWORD kFourccH264 = 0x34363248;  // "H264"

}  // namespace

CTsDemuxOut::CTsDemuxOut(CTsDemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, char letter)
    : CBaseOutputPin(TEXT("Deft Demuxer output"), filter, lock, phr, name), demux_(filter), letter_(letter) {
    HRESULT hr = Resize(letter == 'V' ? 60 : 300);
    if (FAILED(hr) && phr)
        *phr = hr;
}

CTsDemuxOut::~CTsDemuxOut() {
    ReleaseQueued();
    delete[] queue_;
}

STDMETHODIMP CTsDemuxOut::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMPEG2PIDMap && letter_ == 'P')
        return GetInterface(static_cast<IMPEG2PIDMap*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTsDemuxOut::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (!mt)
        return E_POINTER;
    if (!demux_->InputConnectedNow())
        return E_UNEXPECTED;
    if (letter_ == 'P') {
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_MPEG2_SECTIONS);
        mt->SetSubtype(&GUID_NULL);
        mt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    if (letter_ == 'A') {
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        int type = demux_->AudioType();
        WAVEFORMATEX wf = {};
        const GUID* subtype = &MEDIASUBTYPE_MPEG2_AUDIO;
        if (type == kStreamAc3) {
            subtype = &MEDIASUBTYPE_DOLBY_AC3;
        } else if (type == kStreamDts) {
            subtype = &MEDIASUBTYPE_DTS;
            wf.wFormatTag = WAVE_FORMAT_DVD_DTS;
        } else if (type == kStreamAacAdts) {
            subtype = &MEDIASUBTYPE_MPEG_ADTS_AAC;
            wf.wFormatTag = 0x1600;  // WAVE_FORMAT_MPEG_ADTS_AAC
        }
        if (demux_->AudioKnown()) {
            wf.nChannels = (WORD)demux_->AudioInfo().channels;
            wf.nSamplesPerSec = demux_->AudioInfo().sampleRate_hz;
            wf.nBlockAlign = 1;
        } else {
            wf.nChannels = 2;
            wf.nSamplesPerSec = 48000;
            wf.wBitsPerSample = 16;
        }
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(subtype);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        return mt->SetFormat((BYTE*)&wf, sizeof(wf)) ? S_OK : E_OUTOFMEMORY;
    }
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    if (demux_->VideoType() == kStreamH264) {
        if (position > 2)
            return VFW_S_NO_MORE_ITEMS;
        MPEG2VIDEOINFO info = {};
        FillVideoHeader(&info.hdr, 1920, 1088, 400000, 4, 3);
        info.hdr.bmiHeader.biXPelsPerMeter = 2868;
        info.hdr.bmiHeader.biYPelsPerMeter = 3128;
        if (position == 0) {
            info.hdr.bmiHeader.biCompression = kFourccH264;
            mt->SetSubtype(&MEDIASUBTYPE_H264);
            mt->SetFormatType(&FORMAT_VideoInfo2);
            return mt->SetFormat((BYTE*)&info.hdr, sizeof(info.hdr)) ? S_OK : E_OUTOFMEMORY;
        }
        mt->SetSubtype(position == 1 ? &MEDIASUBTYPE_H264_Mpeg2Video : &MEDIASUBTYPE_AVC1);
        mt->SetFormatType(&FORMAT_MPEG2Video);
        return mt->SetFormat((BYTE*)&info, 132) ? S_OK : E_OUTOFMEMORY;
    }
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    BYTE block[136] = {};
    MPEG2VIDEOINFO* info = (MPEG2VIDEOINFO*)block;
    FillVideoHeader(&info->hdr, 720, 480, 166833, 16, 9);
    info->hdr.dwBitRate = 12000000;
    info->hdr.bmiHeader.biXPelsPerMeter = 2000;
    info->hdr.bmiHeader.biYPelsPerMeter = 55362;
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    return mt->SetFormat(block, sizeof(block)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTsDemuxOut::CheckMediaType(const CMediaType* mt) {
    if (!mt)
        return E_POINTER;
    if (!demux_->InputConnectedNow())
        return E_UNEXPECTED;
    const GUID& sub = *mt->Subtype();
    const GUID& fmt = *mt->FormatType();
    if (letter_ == 'P')
        return *mt->Type() == MEDIATYPE_MPEG2_SECTIONS ? S_OK : E_FAIL;
    if (letter_ == 'A') {
        bool subtype = sub == MEDIASUBTYPE_DOLBY_AC3 || sub == MEDIASUBTYPE_DTS || sub == MEDIASUBTYPE_MPEG2_AUDIO ||
                       sub == MEDIASUBTYPE_MPEG_ADTS_AAC;
        return *mt->Type() == MEDIATYPE_Audio && subtype && fmt == FORMAT_WaveFormatEx ? S_OK : E_FAIL;
    }
    if (*mt->Type() != MEDIATYPE_Video)
        return E_FAIL;
    bool ok;
    if (demux_->VideoType() == kStreamH264) {
        bool vih = fmt == FORMAT_VideoInfo || fmt == FORMAT_VideoInfo2;
        ok = (sub == MEDIASUBTYPE_H264_Mpeg2Video && fmt == FORMAT_MPEG2Video) ||
             (sub == MEDIASUBTYPE_AVC1 && (fmt == FORMAT_MPEG2Video || vih)) || (sub == MEDIASUBTYPE_H264 && vih);
    } else {
        ok = sub == MEDIASUBTYPE_MPEG2_VIDEO && fmt == FORMAT_MPEG2Video;
    }
    return ok ? S_OK : E_FAIL;
}

HRESULT CTsDemuxOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // Private sections are up to 4096 bytes (ISO/IEC 13818-1 2.4.4.10).
    ALLOCATOR_PROPERTIES want = {(long)capacity_, letter_ == 'V' ? 0x40000 : letter_ == 'A' ? 0x3000 : 4096, 1, 0};
    if (request->cBuffers > want.cBuffers)
        want.cBuffers = request->cBuffers;
    ALLOCATOR_PROPERTIES got = {};
    HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    return got.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTsDemuxOut::Resize(ULONG capacity) {
    IMediaSample** storage = new (std::nothrow) IMediaSample*[capacity]();
    if (!storage)
        return E_OUTOFMEMORY;
    CAutoLock lock(&queueLock_);
    ULONG n = 0;
    while (count_ > 0) {
        IMediaSample* s = Take();
        if (count_ + 1 > capacity) {  // more queued than the new storage holds: the oldest go
            if (s)
                s->Release();
            continue;
        }
        storage[n++] = s;
    }
    delete[] queue_;
    queue_ = storage;
    capacity_ = capacity;
    take_ = 0;
    count_ = n;
    put_ = n % capacity;
    return S_OK;
}

IMediaSample* CTsDemuxOut::Take() {
    IMediaSample* s = queue_[take_];
    queue_[take_] = nullptr;
    take_ = (take_ + 1) % capacity_;
    --count_;
    return s;
}

HRESULT CTsDemuxOut::Put(IMediaSample* sample) {
    bool wake = false;
    {
        CAutoLock lock(&queueLock_);
        if (count_ >= capacity_)
            return E_FAIL;
        sample->AddRef();
        queue_[put_] = sample;
        put_ = (put_ + 1) % capacity_;
        wake = wakes_.Put(++count_);
    }
    if (wake)
        wake_.Set();
    return S_OK;
}

void CTsDemuxOut::Wake() {
    bool wake;
    {
        CAutoLock lock(&queueLock_);
        wake = wakes_.Flush();
    }
    if (wake)
        wake_.Set();
}

ULONG CTsDemuxOut::Queued() {
    CAutoLock lock(&queueLock_);
    return count_;
}

void CTsDemuxOut::ReleaseQueued() {
    CAutoLock lock(&queueLock_);
    while (count_ > 0) {
        IMediaSample* s = Take();
        if (s)
            s->Release();
    }
    put_ = take_ = 0;
}

HRESULT CTsDemuxOut::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr) || !IsConnected())
        return hr;
    if (!ThreadExists() && !Create())
        return E_FAIL;
    CallWorker(kCmdDeliver);
    return S_OK;
}

HRESULT CTsDemuxOut::Inactive() {
    if (ThreadExists()) {
        CallWorker(kCmdEnd);
        Close();
    }
    ReleaseQueued();
    InterlockedExchange(&endOfStreamPending_, 0);
    return CBaseOutputPin::Inactive();
}

HRESULT CTsDemuxOut::DeliverBeginFlush() {
    HRESULT hr = CBaseOutputPin::DeliverBeginFlush();
    ReleaseQueued();
    return hr;
}

HRESULT CTsDemuxOut::DeliverEndFlush() {
    ReleaseQueued();
    return CBaseOutputPin::DeliverEndFlush();
}

HRESULT CTsDemuxOut::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    ReleaseQueued();
    return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
}

HRESULT CTsDemuxOut::DeliverEndOfStream() {
    InterlockedExchange(&endOfStreamPending_, 1);
    wake_.Set();
    return S_OK;
}

DWORD CTsDemuxOut::ThreadProc() {
    for (;;) {
        DWORD cmd = GetRequest();
        Reply(S_OK);
        if (cmd == kCmdEnd)
            break;
        if (cmd == kCmdDeliver)
            DeliveryLoop();
    }
    ReleaseQueued();
    return 0;
}

void CTsDemuxOut::DeliveryLoop() {
    DWORD wait = letter_ == 'A' ? 10 : 5;
    for (;;) {
        WaitForSingleObject(wake_, wait);
        DWORD cmd;
        if (CheckRequest(&cmd))
            return;
        if (endOfStreamPending_ && Queued() == 0) {
            InterlockedExchange(&endOfStreamPending_, 0);
            CBaseOutputPin::DeliverEndOfStream();
        }
        for (unsigned delivered = 1;; ++delivered) {
            // A stop or pause waiting on this thread is heard between samples, too.
            if ((delivered & 31) == 0 && CheckRequest(&cmd))
                return;
            IMediaSample* s;
            {
                CAutoLock lock(&queueLock_);
                if (count_ == 0)
                    break;
                s = Take();
            }
            if (!s)
                break;
            HRESULT hr = demux_->Flushing() ? S_OK : Deliver(s);
            s->Release();
            if (hr != S_OK)
                break;
        }
    }
}

STDMETHODIMP CTsDemuxOut::MapPID(ULONG count, ULONG* pids, MEDIA_SAMPLE_CONTENT) {
    if (count && !pids)
        return E_POINTER;
    demux_->MapPids(count, pids);
    return S_OK;
}

STDMETHODIMP CTsDemuxOut::UnmapPID(ULONG count, ULONG* pids) {
    if (count && !pids)
        return E_POINTER;
    demux_->UnmapPids(count, pids);
    ReleaseQueued();
    return S_OK;
}

STDMETHODIMP CTsDemuxOut::EnumPIDMap(IEnumPIDMap** out) {
    if (out)
        *out = nullptr;
    return E_FAIL;
}
