#include "av_muxer.h"

#include <dvdmedia.h>
#include <mmreg.h>
#include <string.h>
#include <uuids.h>

#include <algorithm>
#include <new>

#include <buffer_sizes.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

const long kOutputBytes = 65536;
// How far one stream may run ahead while another sends nothing (sound gone silent) before its
// packets go out anyway: libavformat's own default holds ten seconds back from the file.
const int64_t kInterleaveDelta_us = 1000000;
const AVRational kHundredNs = {1, 10000000};
// {00000050-0000-0010-8000-00AA00389B71}: MPEG-1 audio frames.
const GUID kSubtypeMpegAudio = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

AVCodecID VideoCodec(const CMediaType* mt) {
    const GUID& s = *mt->Subtype();
    if (s == MEDIASUBTYPE_AVC1 || s == MEDIASUBTYPE_H264)
        return AV_CODEC_ID_H264;
    if (s == MEDIASUBTYPE_HEVC)
        return AV_CODEC_ID_HEVC;
    if (s == MEDIASUBTYPE_MPEG2_VIDEO)
        return AV_CODEC_ID_MPEG2VIDEO;
    return AV_CODEC_ID_NONE;
}

AVCodecID AudioCodec(const CMediaType* mt) {
    const GUID& s = *mt->Subtype();
    if (s == MEDIASUBTYPE_DOLBY_AC3)
        return AV_CODEC_ID_AC3;
    if (s == MEDIASUBTYPE_RAW_AAC1)
        return AV_CODEC_ID_AAC;
    if (s == MEDIASUBTYPE_MP3)
        return AV_CODEC_ID_MP3;
    if (s == kSubtypeMpegAudio || s == MEDIASUBTYPE_MPEG1Payload)
        return AV_CODEC_ID_MP2;
    return AV_CODEC_ID_NONE;
}

const MPEG2VIDEOINFO* Mpeg2Info(const CMediaType* mt) {
    const ULONG head = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
    if (*mt->FormatType() != FORMAT_MPEG2Video || mt->FormatLength() < head || !mt->Format())
        return nullptr;
    const MPEG2VIDEOINFO* m = (const MPEG2VIDEOINFO*)mt->Format();
    return m->cbSequenceHeader <= mt->FormatLength() - head ? m : nullptr;
}

// The codec's extradata from the format block: for AVC1 an avcC record built from the 16-bit
// length-prefixed parameter sets, else the sequence header as it is; audio the bytes after the
// WAVEFORMATEX.
bool Extradata(const CMediaType* mt, bool video, BYTE** out, int* size) {
    *out = nullptr, *size = 0;
    const BYTE* src = nullptr;
    ULONG n = 0;
    BYTE avcc[1024];
    if (video) {
        const MPEG2VIDEOINFO* m = Mpeg2Info(mt);
        if (!m)
            return *mt->FormatType() != FORMAT_MPEG2Video;
        src = (const BYTE*)m->dwSequenceHeader, n = m->cbSequenceHeader;
        if (*mt->Subtype() == MEDIASUBTYPE_AVC1 && n) {
            // avcC: version, profile, compatibility, level, 4-byte lengths, the SPS, then the PPS.
            const BYTE* sps = nullptr;
            const BYTE* pps = nullptr;
            ULONG spsBytes = 0, ppsBytes = 0;
            for (ULONG at = 0; at + 2 <= n;) {
                ULONG len = (ULONG(src[at]) << 8) | src[at + 1];
                if (len == 0 || len > n - at - 2)
                    return false;
                const BYTE* nal = src + at + 2;
                if ((nal[0] & 0x1F) == 7 && !sps)
                    sps = nal, spsBytes = len;
                else if ((nal[0] & 0x1F) == 8 && !pps)
                    pps = nal, ppsBytes = len;
                at += 2 + len;
            }
            if (!sps || !pps || spsBytes < 4 || 11 + spsBytes + ppsBytes > sizeof(avcc))
                return false;
            BYTE* p = avcc;
            *p++ = 1, *p++ = sps[1], *p++ = sps[2], *p++ = sps[3], *p++ = 0xFF, *p++ = 0xE1;
            *p++ = BYTE(spsBytes >> 8), *p++ = BYTE(spsBytes);
            memcpy(p, sps, spsBytes), p += spsBytes;
            *p++ = 1, *p++ = BYTE(ppsBytes >> 8), *p++ = BYTE(ppsBytes);
            memcpy(p, pps, ppsBytes), p += ppsBytes;
            src = avcc, n = ULONG(p - avcc);
        }
    } else {
        const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt->Format();
        if (wf->cbSize && sizeof(WAVEFORMATEX) + wf->cbSize <= mt->FormatLength())
            src = (const BYTE*)(wf + 1), n = wf->cbSize;
    }
    if (!n)
        return true;
    *out = (BYTE*)av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!*out)
        return false;
    memcpy(*out, src, n);
    *size = int(n);
    return true;
}

}  // namespace

// ---- pins -----------------------------------------------------------------------------------

CAvMuxerIn::CAvMuxerIn(CAvMuxer* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin(NAME("Muxer input"), filter, lock, phr, name), muxer_(filter), video_(video) {}

HRESULT CAvMuxerIn::CheckMediaType(const CMediaType* mt) {
    if (!mt || !mt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (video_) {
        if (*mt->Type() != MEDIATYPE_Video || VideoCodec(mt) == AV_CODEC_ID_NONE)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // AVC1 needs its parameter sets; the others may carry them in the stream.
        return *mt->Subtype() != MEDIASUBTYPE_AVC1 || (Mpeg2Info(mt) && Mpeg2Info(mt)->cbSequenceHeader)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return *mt->Type() == MEDIATYPE_Audio && *mt->FormatType() == FORMAT_WaveFormatEx &&
                   mt->FormatLength() >= sizeof(WAVEFORMATEX) && AudioCodec(mt) != AV_CODEC_ID_NONE
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CAvMuxerIn::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    return hr == S_OK ? muxer_->Receive(this, sample) : hr;
}

STDMETHODIMP CAvMuxerIn::EndOfStream() {
    HRESULT hr = CheckStreaming();
    return hr == S_OK ? muxer_->EndOfStream(this) : hr;
}

CAvMuxerOut::CAvMuxerOut(CAvMuxer* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Muxer output"), filter, lock, phr, u"Output"), muxer_(filter) {}

HRESULT CAvMuxerOut::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == *muxer_->Kind().subtype ? S_OK
                                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvMuxerOut::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(muxer_->Kind().subtype);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CAvMuxerOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideAtLeast(allocator, request, 8, kOutputBytes);
}

HRESULT CAvMuxerOut::CompleteConnect(IPin* receive) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receive);
    if (SUCCEEDED(hr) && receive->QueryInterface(IID_IStream, (void**)&stream_) != S_OK)
        stream_ = nullptr;
    return hr;
}

HRESULT CAvMuxerOut::BreakConnect() {
    if (stream_)
        stream_->Release();
    stream_ = nullptr;
    return CBaseOutputPin::BreakConnect();
}

// ---- filter ---------------------------------------------------------------------------------

CUnknown* CAvMuxer::Create(const MuxerKind& kind, LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    return Checked(new (std::nothrow) CAvMuxer(kind, outer, &hr), hr, phr);
}

CUnknown* CAvMuxer::Checked(CAvMuxer* m, HRESULT hr, HRESULT* phr) {
    if (m && FAILED(hr)) {
        delete m;
        m = nullptr;
    }
    if (!m && phr)
        *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return m;
}

CAvMuxer::CAvMuxer(const MuxerKind& kind, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(NAME("AV muxer"), outer, &lock_, *kind.clsid),
      kind_(kind),
      video_(this, &lock_, phr, u"Video", true),
      audio_(this, &lock_, phr, u"Audio", false),
      output_(this, &lock_, phr) {}

CAvMuxer::~CAvMuxer() { Close(); }

CBasePin* CAvMuxer::GetPin(int n) {
    return n == 0   ? static_cast<CBasePin*>(&video_)
           : n == 1 ? static_cast<CBasePin*>(&audio_)
           : n == 2 ? &output_
                    : nullptr;
}

void CAvMuxer::Close() {
    if (format_) {
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (packet_)
        av_packet_free(&packet_);
    begun_ = false;
}

STDMETHODIMP CAvMuxer::Pause() {
    CAutoLock l(&lock_);
    if (m_State == State_Stopped) {
        CAutoLock m(&muxLock_);
        Close();
        finished_ = failed_ = stopping_ = streamed_ = false;
        writeError_ = S_OK;
        position_ = end_ = 0;
        video_.ended = audio_.ended = false;
    }
    return CBaseFilter::Pause();
}

// A recording stopped before its inputs ended gets its trailer now, through the stream.
STDMETHODIMP CAvMuxer::Stop() {
    CAutoLock l(&lock_);
    {
        CAutoLock m(&muxLock_);
        if (begun_ && !finished_)
            Finish(true);
        Close();
    }
    return CBaseFilter::Stop();
}

// libavformat writes nothing more once a write has failed.
int CAvMuxer::WritePacket(void* self, uint8_t* data, int size) {
    CAvMuxer* m = static_cast<CAvMuxer*>(self);
    const HRESULT hr = m->Write(data, ULONG(size));
    if (SUCCEEDED(hr))
        return size;
    m->writeError_ = hr;
    return AVERROR(EIO);
}

int64_t CAvMuxer::Seek(void* self, int64_t offset, int whence) {
    CAvMuxer* m = static_cast<CAvMuxer*>(self);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return m->end_;
    LONGLONG to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->position_ + offset : m->end_ + offset;
    if (to < 0)
        return AVERROR(EINVAL);
    m->position_ = to;
    return to;
}

// While running, samples stamped with their offset; once stopping, the downstream IStream. The
// graph stops the writer before this filter, so what a late input makes in between goes through
// the stream as well: a refused delivery there would end the file before its trailer.
HRESULT CAvMuxer::Write(const BYTE* data, ULONG size) {
    HRESULT hr = S_OK;
    ULONG off = 0;
    if (!stopping_) {
        while (off < size) {
            IMediaSample* out = nullptr;
            hr = output_.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr))
                break;
            BYTE* p = nullptr;
            out->GetPointer(&p);
            ULONG n = size - off < ULONG(out->GetSize()) ? size - off : ULONG(out->GetSize());
            memcpy(p, data + off, n);
            out->SetActualDataLength(long(n));
            REFERENCE_TIME start = position_ + off, stop = start + n;
            out->SetTime(&start, &stop);
            hr = output_.Deliver(out);
            out->Release();
            if (FAILED(hr))
                break;
            off += n;
        }
        // A stopped writer has decommitted its allocator, or refuses the sample.
        if ((hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) && output_.Stream())
            hr = S_OK;
    }
    if (SUCCEEDED(hr) && off < size) {
        IStream* s = output_.Stream();
        if (!s)
            return VFW_E_NOT_CONNECTED;
        LARGE_INTEGER at;
        at.QuadPart = position_ + off;
        ULONG done = 0;
        hr = s->Seek(at, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr))
            hr = s->Write(data + off, size - off, &done);
        streamed_ = true;
    }
    if (FAILED(hr))
        return hr;
    position_ += size;
    if (position_ > end_)
        end_ = position_;
    return S_OK;
}

HRESULT CAvMuxer::AddStream(CAvMuxerIn* pin) {
    const CMediaType& mt = pin->Type();
    AVStream* st = avformat_new_stream(format_, nullptr);
    if (!st)
        return E_OUTOFMEMORY;
    AVCodecParameters* par = st->codecpar;
    BYTE* extra = nullptr;
    int extraBytes = 0;
    if (!Extradata(&mt, pin->Video(), &extra, &extraBytes))
        return VFW_E_TYPE_NOT_ACCEPTED;
    par->extradata = extra;
    par->extradata_size = extraBytes;
    if (pin->Video()) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = VideoCodec(&mt);
        const BITMAPINFOHEADER* bmi = nullptr;
        if (const MPEG2VIDEOINFO* m = Mpeg2Info(&mt))
            bmi = &m->hdr.bmiHeader;
        else if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2))
            bmi = &((const VIDEOINFOHEADER2*)mt.Format())->bmiHeader;
        else if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
            bmi = &((const VIDEOINFOHEADER*)mt.Format())->bmiHeader;
        if (bmi) {
            par->width = bmi->biWidth;
            par->height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
        }
        st->time_base = AVRational{1, 90000};
    } else {
        const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt.Format();
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AudioCodec(&mt);
        par->sample_rate = int(wf->nSamplesPerSec);
        av_channel_layout_default(&par->ch_layout, wf->nChannels);
        par->bit_rate = int64_t(wf->nAvgBytesPerSec) * 8;
        par->frame_size = par->codec_id == AV_CODEC_ID_AAC ? 1024 : par->codec_id == AV_CODEC_ID_AC3 ? 1536 : 1152;
        st->time_base = AVRational{1, par->sample_rate > 0 ? par->sample_rate : 48000};
    }
    pin->stream = st->index;
    return S_OK;
}

HRESULT CAvMuxer::Begin() {
    BYTE* buffer = (BYTE*)av_malloc(kOutputBytes);
    io_ = buffer ? avio_alloc_context(buffer, kOutputBytes, 1, this, nullptr, WritePacket, Seek) : nullptr;
    packet_ = av_packet_alloc();
    if (!io_ || !packet_) {
        if (!io_)
            av_free(buffer);
        return E_OUTOFMEMORY;
    }
    headerForced_ = false;
    cuts_ = 0;
    cutClock_ = false;
    earliest_100ns = 0;
    for (CAvMuxerIn* pin : {&video_, &audio_}) {
        pin->timed = false;
        pin->began = false;
        pin->sinceCut = 0;
    }
    HRESULT hr = OpenFormat();
    if (FAILED(hr))
        return hr;
    begun_ = true;
    return S_OK;
}

// The multiplexer over the stream as it stands, its header written.
HRESULT CAvMuxer::OpenFormat() {
    if (avformat_alloc_output_context2(&format_, nullptr, FormatName(), nullptr) < 0 || !format_)
        return E_FAIL;
    format_->pb = io_;
    format_->max_interleave_delta = kInterleaveDelta_us;
    if (cuts_) {
        // The later stretches keep the first one's times: moved as far as it was, nothing more.
        format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        format_->output_ts_offset = shift_us_;
    }
    for (CAvMuxerIn* pin : {&video_, &audio_}) {
        pin->stream = -1;
        if (pin->IsConnected()) {
            HRESULT hr = AddStream(pin);
            if (FAILED(hr))
                return hr;
        }
    }
    AVDictionary* options = nullptr;
    if (kind_.options && av_dict_parse_string(&options, kind_.options, "=", ":", 0) < 0)
        return E_FAIL;
    AddOptions(&options);
    int r = avformat_write_header(format_, &options);
    av_dict_free(&options);
    return r < 0 ? E_FAIL : S_OK;
}

// Ends the file here, every packet held given out, and begins it again where it ended: a program
// stream is a run of packs, so the two read as one.
HRESULT CAvMuxer::Cut() {
    if (!cuts_) {
        // libavformat moved the first stretch by its earliest time when that was negative, and
        // the program stream's multiplexer by its decoding delay ("preload"), which it keeps only
        // for a stream whose first time comes before it.
        int64_t delay = 0;
        if (av_opt_get_int(format_->priv_data, "preload", 0, &delay) < 0)
            delay = 0;
        shift_us_ = (earliest_100ns < 0 ? (-earliest_100ns + 9) / 10 : 0) + delay;
    }
    const int trailer = av_write_trailer(format_);
    avformat_free_context(format_);
    format_ = nullptr;
    ++cuts_;
    const HRESULT hr = trailer < 0 || io_->error < 0 ? E_FAIL : OpenFormat();
    // Without a multiplexer to go on with, the file ends where the last one ended it.
    if (FAILED(hr))
        finished_ = true;
    return hr;
}

HRESULT CAvMuxer::Receive(CAvMuxerIn* pin, IMediaSample* sample) {
    CAutoLock m(&muxLock_);
    if (failed_ || finished_)
        return S_FALSE;
    HRESULT hr = begun_ ? S_OK : Begin();
    BYTE* p = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    const long n = sample->GetActualDataLength();
    if (SUCCEEDED(hr) && (FAILED(sample->GetPointer(&p)) || n < 0 || FAILED(sample->GetTime(&start, &stop))))
        hr = VFW_E_SAMPLE_TIME_NOT_SET;
    if (SUCCEEDED(hr) && n > 0) {
        AVStream* st = format_->streams[pin->stream];
        CAvMuxerIn* other = pin == &video_ ? &audio_ : &video_;
        if (!pin->began) {
            pin->began = true;
            pin->firstTime_100ns = start;
        }
        if (av_new_packet(packet_, n) < 0) {
            hr = E_OUTOFMEMORY;
        } else {
            memcpy(packet_->data, p, size_t(n));
            packet_->stream_index = pin->stream;
            int64_t t = av_rescale_q(start, kHundredNs, st->time_base);
            // libavformat takes the file's time offset from the first packet it writes. Once the
            // other stream has run half the interleaving limit ahead, that packet may be out, and
            // one stamped before it (a late stream's encoder priming) would be written with a
            // negative time, which a transport stream wraps: it goes at the earliest time the
            // file still takes.
            if (other->began && other->lastTime_100ns - other->firstTime_100ns >= kInterleaveDelta_us * 5) {
                const int64_t floor =
                    other->firstTime_100ns < 0
                        ? av_rescale_q_rnd(other->firstTime_100ns, kHundredNs, st->time_base, AV_ROUND_UP) + 1
                        : 0;
                t = std::max(t, floor);
            }
            pin->lastTime_100ns = start;
            // Samples closer than one tick of the stream's time base (a burst of completions)
            // round to one time, which the containers refuse as a whole: each goes at least one
            // tick after the one before.
            if (pin->timed && t <= pin->lastTime)
                t = pin->lastTime + 1;
            pin->timed = true;
            pin->lastTime = t;
            packet_->pts = packet_->dts = t;
            packet_->duration = stop > start ? av_rescale_q(stop - start, kHundredNs, st->time_base) : 0;
            if (!pin->Video() || sample->IsSyncPoint() == S_OK)
                packet_->flags |= AV_PKT_FLAG_KEY;
            if (!cuts_)
                earliest_100ns = std::min(earliest_100ns, (long long)av_rescale_q(t, st->time_base, kHundredNs));
            if (av_interleaved_write_frame(format_, packet_) < 0)
                hr = E_FAIL;
            av_packet_unref(packet_);
            // Every interleaving limit of a stream's time: when the other sent nothing meanwhile
            // (silent, ended or not begun), what came in goes to the file.
            ++pin->sinceCut;
            if (SUCCEEDED(hr) && HoldsEveryStreamForTheOthers() && other->IsConnected()) {
                if (!cutClock_)
                    cutClock_ = true, lastCut_100ns = start;
                if (start - lastCut_100ns > kInterleaveDelta_us * 10) {
                    if (!other->sinceCut)
                        hr = Cut();
                    lastCut_100ns = start;
                    video_.sinceCut = audio_.sinceCut = 0;
                }
            }
            if (SUCCEEDED(hr) && !headerForced_ && HeaderWaitsForEveryStream()) {
                // Everything would stay back while one stream has not begun: once the others have
                // run the interleaving limit ahead, the header goes out without it.
                if (other->IsConnected() && !other->began && start - pin->firstTime_100ns > kInterleaveDelta_us * 10) {
                    headerForced_ = true;
                    if (av_write_frame(format_, nullptr) < 0)
                        hr = E_FAIL;
                }
            }
        }
    }
    if (FAILED(hr))
        Fail(hr);
    return hr;
}

void CAvMuxer::Fail(HRESULT hr) {
    if (failed_)
        return;
    failed_ = true;
    NotifyEvent(EC_ERRORABORT, FAILED(writeError_) ? writeError_ : hr, 0);
}

HRESULT CAvMuxer::EndOfStream(CAvMuxerIn* pin) {
    CAutoLock m(&muxLock_);
    pin->ended = true;
    for (CAvMuxerIn* in : {&video_, &audio_})
        if (in->IsConnected() && !in->ended)
            return S_OK;
    if (begun_ && !finished_)
        Finish(false);
    output_.DeliverEndOfStream();
    return S_OK;
}

void CAvMuxer::Finish(bool stopping) {
    stopping_ = stopping;
    const int trailer = av_write_trailer(format_);
    EndStream(io_);
    avio_flush(io_);
    if (trailer < 0 || io_->error < 0)
        Fail(E_FAIL);
    finished_ = true;
    if ((stopping || streamed_) && output_.Stream())
        output_.Stream()->Commit(STGC_DEFAULT);
}
