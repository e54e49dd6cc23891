// The stream manager's per-sample work: the receive gate, the pass loop by accept kind, the
// outputs' conversions, copies and audio payloads, still images and frame notifications.
#include "converter_filter.h"

#include <string.h>

namespace {

const REFERENCE_TIME kSyncWait = 40000000;  // 4 s of clock time for the partner's first sample
const REFERENCE_TIME kVideoOffset = 160000;
const REFERENCE_TIME kBitstreamOffset = 1000000;
const REFERENCE_TIME kQueuedOffset = 20000;

bool TimesValid(HRESULT hr) { return hr == S_OK || hr == VFW_S_NO_STOP_TIME; }

// The bytes the engine writes for a target picture.
int64_t TargetBytes(const calyx::TargetDesc& t) {
    const int64_t area = static_cast<int64_t>(t.width) * t.height;
    if (t.format == calyx::kFmtYv12 || t.format == calyx::kFmtNv12)
        return area * 3 / 2;
    if (t.format == calyx::kFmtP010)
        return area * 3;
    return static_cast<int64_t>(t.stride) * t.height;
}

}  // namespace

HRESULT CStreamConverter::Receive(IMediaSample* sample) {
    CAutoLock l(&lock_);
    const bool video = acceptKind_ == kAcceptVideo;
    if (syncState_ != 0 && (video || acceptKind_ == kAcceptSpdif || InputIsAudio())) {
        bool drop = false;
        if (video && skip_ != 0) {
            --skip_;
            drop = true;
        } else if (syncState_ == 2) {
            if (eventA_)
                SetEvent(eventA_);
            syncState_ = 1;
            drop = true;
        } else if (!eventB_) {
            syncState_ = 0;
        } else if (WaitForSingleObject(eventB_, 10) == WAIT_OBJECT_0) {
            syncState_ = 0;
        } else {
            REFERENCE_TIME now = stats_.Now();
            if (syncReference_ == 0)
                syncReference_ = now;
            if (now - syncReference_ < kSyncWait)
                drop = true;
            else
                syncState_ = 0;
        }
        if (drop) {
            if (video)
                parity_ ^= 1;
            return S_OK;
        }
    }
    if (flushing_) {
        parity_ ^= 1;
        return S_OK;
    }
    if (video && m_State == State_Running && noise_ && (noiseLevel_ & (0x1000 | 0x2000))) {
        BYTE* p = nullptr;
        if (SUCCEEDED(sample->GetPointer(&p)) && p)
            noise_->Process(p, sample->GetActualDataLength(), noiseLevel_);
    }
    HRESULT hr = Process(sample);
    if (video)
        parity_ ^= 1;
    return hr == VFW_E_TIMEOUT ? S_OK : hr;
}

void CStreamConverter::Post(WPARAM wParam, LPARAM lParam) {
    if (notifyWindow_)
        PostMessageA(notifyWindow_, notifyMessage_, wParam, lParam);
}

void CStreamConverter::CopyStill(const BYTE* data, long length) {
    calyx::TargetDesc t;
    const int type = stillType_;
    t.format = type == 1   ? calyx::kFmtYuy2
               : type == 3 ? calyx::kFmtRgb24
               : type == 4 ? calyx::kFmtRgb32
                           : calyx::kFmtAyuv;
    t.width = inDesc_.width;
    t.height = inDesc_.single_field ? inDesc_.height * 2 : inDesc_.height;
    t.flags = inDesc_.single_field ? calyx::kConvFieldWeave : 0;
    t.stride = type == 1 ? t.width * 2 : type == 3 ? (t.width * 3 + 3) & ~3 : t.width * 4;
    t.flip = !inDesc_.bottom_up && inHeader_.bmi.biHeight > 0;
    if (length < static_cast<long>(inDesc_.stride) * inDesc_.height) {
        ++shortDrops_;
        return;
    }
    calyx::SourceDesc s = inDesc_;
    s.field_parity = parity_;
    converter_.Convert(s, t, data, stillBlock_ + (type == 1 || type == 7 ? 32 : 40));
}

void CStreamConverter::StillImage(const BYTE* data, long length, REFERENCE_TIME start) {
    if (stillState_ == kStillNone) {
        Post(1, 0);
        return;
    }
    if (inDesc_.single_field && stillState_ == kStillRequested) {
        if (parity_ == 1) {
            CopyStill(data, length);
            stillState_ = kStillFirstField;
        }
        return;
    }
    CopyStill(data, length);
    if (stillType_ == 1)
        reinterpret_cast<StillImageHeader*>(stillBlock_)->sampleStart = start;
    BYTE* block = stillBlock_;
    const int type = stillType_;
    stillBlock_ = nullptr;
    stillState_ = kStillNone;
    Post(type, reinterpret_cast<LPARAM>(block));
}

void CStreamConverter::ApplyNextFlags(IMediaSample* s) {
    if (nextFlags_ & calyx::kSampleSyncPoint)
        s->SetSyncPoint(TRUE);
    if (nextFlags_ & calyx::kSampleDiscontinuity)
        s->SetDiscontinuity(TRUE);
}

HRESULT CStreamConverter::Send(StreamOutputState& o, IMediaSample* s) {
    o.pending = nullptr;
    // Ended while this sample waited for its buffer.
    if (o.pin->Ended()) {
        s->Release();
        return S_OK;
    }
    if (o.options & StreamOptQueue) {
        if (FAILED(o.pin->Put(s)))
            s->Release();
        return S_OK;
    }
    HRESULT hr = o.pin->Deliver(s);
    s->Release();
    return hr;
}

bool CStreamConverter::ConvertInto(StreamOutputState& o, const BYTE* src, long srcLength, BYTE* dst, long dstSize,
                                   BYTE flags) {
    calyx::TargetDesc t = o.desc;
    t.flags = flags;
    // A buffer smaller than its picture is never read or written past: the frame is dropped.
    if (dstSize < o.imageSize || dstSize < TargetBytes(t) ||
        srcLength < static_cast<int64_t>(inDesc_.stride) * inDesc_.height) {
        ++shortDrops_;
        return false;
    }
    calyx::SourceDesc s = inDesc_;
    s.field_parity = parity_;
    return converter_.Convert(s, t, src, dst);
}

HRESULT CStreamConverter::Process(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    const long length = sample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    CRefTime streamTime;
    if (FAILED(StreamTime(streamTime)))
        streamTime = CRefTime(0LL);
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = sample->GetTime(&start, &stop);
    REFERENCE_TIME duration = stop - start;

    if (acceptKind_ == kAcceptVideo) {
        if (acceptMode_ & kAcceptHalfRate) {
            const bool drop = halfToggle_;
            halfToggle_ = !halfToggle_;
            if (drop)
                return S_OK;
            duration *= 2;
            stop = start + duration;
            if (TimesValid(timeResult))
                sample->SetTime(&start, &stop);
        }
        if (sample->IsDiscontinuity() == S_OK)
            parity_ = 1;
    }
    const bool running = m_State == State_Running;
    REFERENCE_TIME elapsed = 0;
    if (running) {
        stats_.RecordSample(length);
        elapsed = stats_.ElapsedAtSample();
    }
    calyx::SpdifInputFormat wave;
    if (acceptKind_ == kAcceptSpdif) {
        if (!firstSampleDone_) {
            firstSampleDone_ = true;
            if (firstSampleEvent_)
                SetEvent(firstSampleEvent_);
        }
        audio_.CountInput();
        if (inputType_.formattype == FORMAT_WaveFormatEx && inputType_.cbFormat >= 16) {
            const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(inputType_.pbFormat);
            wave.channels = wf->nChannels;
            wave.samples_per_sec = wf->nSamplesPerSec;
            wave.avg_bytes_per_sec = wf->nAvgBytesPerSec ? wf->nAvgBytesPerSec : 192000;
        }
        if (!TimesValid(timeResult)) {
            start = streamTime;
            duration = static_cast<REFERENCE_TIME>(length) * 10000000 / wave.avg_bytes_per_sec;
            stop = start + duration;
        }
    }
    if (timeGen_) {
        start = elapsed;
        stop = start + duration;
    }

    HRESULT result[2] = {S_OK, S_OK};
    for (int pass = 0;; ++pass) {
        long payload = 0;
        if (acceptKind_ == kAcceptVideo || (acceptKind_ == kAcceptAny && convertible_)) {
            StillImage(data, length, start);
            if (acceptKind_ == kAcceptVideo) {
                start += kVideoOffset;
                stop += kVideoOffset;
            }
        }
        if (acceptKind_ == kAcceptSpdif) {
            bool changed = false;
            if (!audio_.Examine(data, length, start, duration, wave, &payload, &nextFlags_, &changed)) {
                if (changed && firstSampleEvent_)
                    SetEvent(firstSampleEvent_);
                break;
            }
            if (changed && firstSampleEvent_)
                SetEvent(firstSampleEvent_);
            if (audio_.SkipCount() != 0)
                skip_ = audio_.SkipCount();
        }
        long taken = 0;
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            StreamOutputState& o = out_[i];
            if (!o.pin->IsConnectedOut() || (o.options & StreamOptDeliverNothing) || o.pin->Ended())
                continue;
            any = true;
            HRESULT failure = o.pin->TakeDeliveryFailure();
            if (FAILED(failure)) {
                result[i] = failure;
                continue;
            }
            long count = 0;
            HRESULT hr = ProcessOutput(i, sample, data, length, timeResult, start, stop, payload, &count);
            if (hr == VFW_E_NOT_CONNECTED)
                hr = S_OK;
            // A flush that began while this sample waited for a buffer drops it.
            if (FAILED(hr))
                return flushing_ ? S_OK : hr;
            result[i] = hr;
            if (!taken)
                taken = count;
        }
        if (!any) {
            audio_.ResetFill();
            break;
        }
        if (acceptKind_ != kAcceptSpdif) {
            nextFlags_ = 0;
            break;
        }
        const long left = audio_.Advance(length, taken);
        if (audio_.BurstComplete()) {
            if (skip_)
                --skip_;
            else
                nextFlags_ = 0;
        }
        if (left <= 0 || pass > 100000)
            break;
    }
    if (running)
        stats_.CloseSample();
    return result[0] != S_OK ? result[0] : result[1];
}

HRESULT CStreamConverter::ProcessOutput(int index, IMediaSample* in, BYTE* data, long length, HRESULT timeResult,
                                        REFERENCE_TIME start, REFERENCE_TIME stop, long payload, long* taken) {
    StreamOutputState& o = out_[index];
    if (!o.pending) {
        IMediaSample* s = nullptr;
        // The wait for a free buffer is made without the filter lock: Pause, Stop and a flush
        // take that lock, and they are what give the downstream's buffers back (its flush, the
        // allocator's decommit) and so end the wait.
        lock_.Unlock();
        HRESULT hr = o.pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        lock_.Lock();
        if (SUCCEEDED(hr) && (m_State == State_Stopped || flushing_)) {
            s->Release();
            return VFW_E_WRONG_STATE;
        }
        // An output stopped through its own pin while the filter runs (the record output) is
        // passed over like an unconnected one; the other output goes on.
        if (hr == VFW_E_NOT_COMMITTED)
            return VFW_E_NOT_CONNECTED;
        if (FAILED(hr))
            return hr;
        o.pending = s;
        s->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
        s->SetSyncPoint(in->IsSyncPoint() == S_OK);
        s->SetPreroll(in->IsPreroll() == S_OK);
    }
    IMediaSample* out = o.pending;
    AM_MEDIA_TYPE* changed = nullptr;
    if (out->GetMediaType(&changed) == S_OK && changed) {
        VideoHeader vh;
        if (ReadVideoHeader(changed, &vh)) {
            o.width = vh.bmi.biWidth;
            o.bitCount = vh.bmi.biBitCount;
            o.height = vh.bmi.biHeight < 0 ? -vh.bmi.biHeight : vh.bmi.biHeight;
            // A planar picture keeps the layout and the size of its connection (its chroma planes
            // follow the luma plane); a packed one takes the new stride.
            if (o.desc.format != calyx::kFmtYv12 && o.desc.format != calyx::kFmtNv12 &&
                o.desc.format != calyx::kFmtP010) {
                o.desc.stride = o.width * (o.bitCount / 8);
                o.imageSize = static_cast<long>(o.desc.stride) * o.desc.height;
            }
            // Only RGB is stored bottom-up; YUV is top-down whatever the sign of biHeight.
            if (o.desc.format == calyx::kFmtRgb24 || o.desc.format == calyx::kFmtRgb32)
                o.desc.flip = (!inDesc_.bottom_up && vh.bmi.biHeight > 0) || (inDesc_.bottom_up && vh.bmi.biHeight < 0);
        }
        DeleteMediaType(changed);
    }
    BYTE* buffer = nullptr;
    HRESULT hr = out->GetPointer(&buffer);
    if (FAILED(hr) || !buffer) {
        out->Release();
        o.pending = nullptr;
        return FAILED(hr) ? hr : E_POINTER;
    }
    const long size = out->GetSize();
    const REFERENCE_TIME tb = o.timeBase;

    if (acceptKind_ == kAcceptVideo) {
        REFERENCE_TIME s = start, e = stop;
        if (o.desc.flags & calyx::kConvFieldWeave) {
            if (parity_ == 1) {
                if (ConvertInto(o, data, length, buffer, size, o.desc.flags))
                    o.firstFieldWritten = true;
                return S_OK;
            }
            if (!o.firstFieldWritten)
                return S_OK;
            e = s + 2 * (stop - start);
            o.firstFieldWritten = false;
            if (!ConvertInto(o, data, length, buffer, size, o.desc.flags)) {
                out->Release();
                o.pending = nullptr;
                return S_OK;
            }
        } else {
            if ((o.options & StreamOptQueue) && !o.pin->CheckRoom()) {
                out->Release();
                o.pending = nullptr;
                return S_OK;
            }
            if (!ConvertInto(o, data, length, buffer, size, o.desc.flags)) {
                out->Release();
                o.pending = nullptr;
                return S_OK;
            }
        }
        out->SetActualDataLength(o.imageSize);
        ApplyNextFlags(out);
        if (TimesValid(timeResult)) {
            s -= tb;
            e -= tb;
            out->SetTime(&s, &e);
        }
        return Send(o, out);
    }

    if (acceptKind_ == kAcceptSpdif) {
        if (payload <= 0)
            return S_OK;
        const long count = payload < audio_.SpaceLeft(size) ? payload : audio_.SpaceLeft(size);
        *taken = count;
        if (audio_.IsPcm()) {
            const long n = count < length ? count : length;
            if (gainNum_ != gainDen_)
                calyx::CSpdifAudio::ApplyGain(data, buffer, n, gainNum_, gainDen_);
            else
                memcpy(buffer, data, n);
        } else {
            audio_.CopyPayload(data, buffer, count);
        }
        if (!audio_.PacketComplete(count))
            return S_OK;
        if (skip_) {
            out->Release();
            o.pending = nullptr;
            return S_OK;
        }
        REFERENCE_TIME s = audio_.PacketStart(), e = audio_.PacketEnd();
        out->SetActualDataLength(audio_.OutputLength(count));
        ApplyNextFlags(out);
        const int kind = audio_.Info().kind;
        if (kind == calyx::CSpdifAudio::kAc3 || kind == calyx::CSpdifAudio::kAac || kind == calyx::CSpdifAudio::kDts1) {
            s += kBitstreamOffset;
            e += kBitstreamOffset;
        }
        s -= tb;
        e -= tb;
        out->SetTime(&s, &e);
        return Send(o, out);
    }

    // Pass-through.
    AM_MEDIA_TYPE* inType = nullptr;
    if (in->GetMediaType(&inType) == S_OK && inType) {
        out->SetMediaType(inType);
        DeleteMediaType(inType);
    }
    LONGLONG ms = 0, me = 0;
    if (in->GetMediaTime(&ms, &me) == S_OK)
        out->SetMediaTime(&ms, &me);
    if (convertible_) {
        if (!ConvertInto(o, data, length, buffer, size, o.desc.flags & ~calyx::kConvDeinterlace)) {
            out->Release();
            o.pending = nullptr;
            return S_OK;
        }
        out->SetActualDataLength(o.imageSize);
    } else {
        if (length > size) {
            ++shortDrops_;
            out->Release();
            o.pending = nullptr;
            return S_OK;
        }
        memcpy(buffer, data, length);
        out->SetActualDataLength(length);
    }
    if (TimesValid(timeResult)) {
        REFERENCE_TIME s = start - tb, e = stop - tb;
        if (o.options & StreamOptQueue) {
            if (s)
                s += kQueuedOffset;
            if (e)
                e += kQueuedOffset;
        }
        out->SetTime(&s, &e);
    }
    return Send(o, out);
}
