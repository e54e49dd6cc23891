// "LAV Splitter": AVI, MP4 and the other containers libavformat reads, behind a byte-stream
// source ("File Source (Async.)"): the file is read through the upstream pin's IAsyncReader, one
// output pin per video or audio stream it can describe, in the file's stream order, and a
// worker thread delivers the packets from pause until stop. The output pins answer IMediaSeeking
// (the renderers pass the graph's seeks upstream through them); one seek arriving through
// several renderers is done once.
#include <dvdmedia.h>
#include <mmreg.h>
#include <mediaseek.h>
#include <streams.h>

#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// {171252A0-8820-4AFE-9DF8-5C92B2D66B04}
DEFINE_GUID(CLSID_LavSplitter, 0x171252A0, 0x8820, 0x4AFE, 0x9D, 0xF8, 0x5C, 0x92, 0xB2, 0xD6, 0x6B, 0x04);

namespace {

// Time base of REFERENCE_TIME, for av_rescale_q: 45000 ticks of a 1/90000 stream become 5000000.
const AVRational k100ns = {1, 10000000};

// Only Data1 differs within the family: tag 0x00FF gives 000000FF-0000-0010-8000-00AA00389B71.
GUID FamilySubtype(DWORD data1) {
    GUID g = MEDIASUBTYPE_PCM;  // the FOURCC and wave-tag subtype family
    g.Data1 = data1;
    return g;
}

// A video stream's media type: H.264 with its parameter sets from the ISO/IEC 14496-15 record
// (length-prefixed NAL units follow), MPEG-2 with its sequence header, others by their FOURCC.
// `count` parameter sets of 2-byte length and bytes from `at`, appended as they stand (the form
// an MPEG2VIDEOINFO carries them in); false when one runs past the `n` bytes.
bool TakeParameterSets(const BYTE* ed, int n, int count, int* at, std::vector<BYTE>* sequence) {
    for (int i = 0; i < count; ++i) {
        // The length prefix itself must lie inside the record before it is read. On failure `at`
        // and `sequence` keep the sets already taken, so callers give up on the whole type.
        if (*at + 2 > n)
            return false;
        // Big-endian: bytes 00 19 mean a set of 25 bytes.
        const int size = ed[*at] << 8 | ed[*at + 1];
        if (*at + 2 + size > n)
            return false;
        sequence->insert(sequence->end(), ed + *at, ed + *at + 2 + size);
        *at += 2 + size;
    }
    return true;
}

// Fills `mt` from the codec parameters. False makes Open skip the stream; `mt` may then be half
// filled and must not be used.
bool VideoType(const AVStream* st, CMediaType* mt) {
    const AVCodecParameters* p = st->codecpar;
    if (p->width <= 0 || p->height <= 0 || p->width > 8192 || p->height > 8192)
        return false;
    // 25/1 frames per second give 400000, 30000/1001 give 333667; an unknown rate leaves 0.
    REFERENCE_TIME frame_100ns = 0;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        frame_100ns = av_rescale(10000000, st->avg_frame_rate.den, st->avg_frame_rate.num);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetTemporalCompression(TRUE);
    const BYTE* ed = p->extradata;
    const int n = p->extradata_size;
    std::vector<BYTE> sequence;
    DWORD flags = 0;
    GUID subtype;
    bool mpeg2Format = false;
    // Byte 0 is the record's version, 1. A stream with start codes begins with zero bytes instead
    // and falls through to the plain H.264 branch. Seven bytes cover the fixed fields read before
    // the first bounds check.
    if (p->codec_id == AV_CODEC_ID_H264 && n >= 7 && ed[0] == 1) {
        // The low two bits hold the NAL length size less one: 3 means 4-byte lengths.
        flags = DWORD(ed[4] & 3) + 1;
        int at = 6;
        // Two rounds: the sequence sets, counted in the low five bits of byte 5, then the picture
        // sets, counted in the whole byte behind them. With one sequence set of 25 bytes `at` goes
        // from 6 to 33, ed[33] is the second count, and the picture sets start at 34.
        for (int set = 0, count = ed[5] & 0x1F; set < 2; ++set) {
            if (!TakeParameterSets(ed, n, count, &at, &sequence))
                return false;
            if (set == 0) {
                if (at >= n)
                    return false;
                count = ed[at++];
            }
        }
        subtype = MEDIASUBTYPE_AVC1;
        mpeg2Format = true;
    } else if (p->codec_id == AV_CODEC_ID_HEVC && n >= 23 && ed[0] == 1) {
        // hvcC (ISO/IEC 14496-15 8.3.3): the NAL length size, then arrays of parameter sets,
        // each set 2-byte length prefixed as the decoder takes them.
        flags = DWORD(ed[21] & 3) + 1;
        // Byte 22 is the number of arrays, so the first array starts at 23.
        int at = 23;
        for (int array = 0, arrays = ed[22]; array < arrays; ++array) {
            // An array opens with one type byte, which is not needed here, and a 2-byte count of
            // its sets.
            if (at + 3 > n)
                return false;
            const int count = ed[at + 1] << 8 | ed[at + 2];
            at += 3;
            if (!TakeParameterSets(ed, n, count, &at, &sequence))
                return false;
        }
        subtype = FamilySubtype(MAKEFOURCC('H', 'V', 'C', '1'));
        mpeg2Format = true;
    } else if (p->codec_id == AV_CODEC_ID_HEVC) {
        // Without the record there is no length size and there are no sets to pass on, so this
        // type gets a plain VIDEOINFOHEADER.
        subtype = FamilySubtype(MAKEFOURCC('H', 'E', 'V', 'C'));
    } else if (p->codec_id == AV_CODEC_ID_H264) {
        subtype = MEDIASUBTYPE_H264;
    } else if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO || p->codec_id == AV_CODEC_ID_MPEG1VIDEO) {
        subtype = p->codec_id == AV_CODEC_ID_MPEG2VIDEO ? MEDIASUBTYPE_MPEG2_VIDEO : MEDIASUBTYPE_MPEG1Payload;
        // The extradata is passed on as it stands; when there is none, `sequence` stays empty and
        // cbSequenceHeader is 0.
        sequence.assign(ed, ed + (n > 0 ? n : 0));
        mpeg2Format = true;
    } else if (p->codec_tag) {
        // The container's own FOURCC becomes both the subtype and biCompression.
        subtype = FamilySubtype(p->codec_tag);
    } else {
        return false;
    }
    mt->SetSubtype(&subtype);
    BITMAPINFOHEADER* bih = nullptr;
    if (mpeg2Format) {
        const ULONG head = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
        // The structure already ends in one DWORD of sequence header, so a sequence of up to 4
        // bytes must not shrink the block below sizeof(MPEG2VIDEOINFO).
        const ULONG size = head + ULONG(sequence.size()) > sizeof(MPEG2VIDEOINFO) ? head + ULONG(sequence.size())
                                                                                  : sizeof(MPEG2VIDEOINFO);
        auto* m = reinterpret_cast<MPEG2VIDEOINFO*>(mt->AllocFormatBuffer(size));
        if (!m)
            return false;
        memset(m, 0, size);
        m->hdr.AvgTimePerFrame = frame_100ns;
        m->hdr.dwPictAspectRatioX = DWORD(p->width);
        m->hdr.dwPictAspectRatioY = DWORD(p->height);
        // For AVC1 and HVC1 this field carries the NAL length size, which a decoder needs to split
        // the packets; for MPEG video it stays 0.
        m->dwFlags = flags;
        m->cbSequenceHeader = DWORD(sequence.size());
        if (!sequence.empty())
            memcpy(m->dwSequenceHeader, sequence.data(), sequence.size());
        // Both formats embed a BITMAPINFOHEADER at different offsets; the pointer lets the fields
        // below be filled once for either.
        bih = &m->hdr.bmiHeader;
        mt->SetFormatType(&FORMAT_MPEG2Video);
    } else {
        auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!v)
            return false;
        memset(v, 0, sizeof(*v));
        v->AvgTimePerFrame = frame_100ns;
        bih = &v->bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo);
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = p->width;
    bih->biHeight = p->height;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biCompression = subtype.Data1;
    return true;
}

// The audio counterpart of VideoType: false leaves the stream without a pin. The range checks come
// first, so the casts to WORD and DWORD below lose nothing of the channels and rate.
bool AudioType(const AVStream* st, CMediaType* mt) {
    const AVCodecParameters* p = st->codecpar;
    const int channels = p->ch_layout.nb_channels;
    if (channels <= 0 || channels > 8 || p->sample_rate < 8000 || p->sample_rate > 192000)
        return false;
    GUID subtype;
    WORD tag = 0;
    bool extra = false;
    switch (p->codec_id) {
    case AV_CODEC_ID_AAC: tag = 0x00FF, extra = true; break;
    case AV_CODEC_ID_MP3: tag = WAVE_FORMAT_MPEGLAYER3; break;
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1: tag = WAVE_FORMAT_MPEG; break;
    case AV_CODEC_ID_DTS: tag = 0x2001; break;
    case AV_CODEC_ID_AC3: tag = 0x2000; break;
    case AV_CODEC_ID_PCM_S16LE: tag = WAVE_FORMAT_PCM; break;
    default: return false;
    }
    // AC-3 has a subtype GUID outside the wave-tag family, while its format block still carries
    // tag 0x2000.
    subtype = p->codec_id == AV_CODEC_ID_AC3 ? MEDIASUBTYPE_DOLBY_AC3 : FamilySubtype(tag);
    // Only AAC passes its extradata on, as the decoder's configuration behind the WAVEFORMATEX; a
    // block of 1024 bytes or more is left out.
    const int extraBytes = extra && p->extradata_size > 0 && p->extradata_size < 1024 ? p->extradata_size : 0;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extraBytes)));
    if (!w)
        return false;
    memset(w, 0, sizeof(*w));
    w->wFormatTag = tag;
    w->nChannels = WORD(channels);
    w->nSamplesPerSec = DWORD(p->sample_rate);
    w->wBitsPerSample = WORD(p->codec_id == AV_CODEC_ID_PCM_S16LE ? 16 : 0);
    // 16-bit stereo PCM gives 4. Compressed audio takes the container's value, or 1 so that the
    // field is never 0.
    w->nBlockAlign =
        WORD(p->codec_id == AV_CODEC_ID_PCM_S16LE ? 2 * channels : (p->block_align > 0 ? p->block_align : 1));
    // PCM at 48000 Hz stereo gives 192000; a compressed stream of 128000 bits per second gives
    // 16000, one of unknown bit rate 0.
    w->nAvgBytesPerSec = p->codec_id == AV_CODEC_ID_PCM_S16LE ? w->nSamplesPerSec * w->nBlockAlign
                                                              : DWORD(p->bit_rate > 0 ? p->bit_rate / 8 : 0);
    w->cbSize = WORD(extraBytes);
    if (extraBytes)
        memcpy(reinterpret_cast<BYTE*>(w) + sizeof(WAVEFORMATEX), p->extradata, size_t(extraBytes));
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    // Size 0 marks the samples as varying in size, as compressed packets do.
    mt->SetSampleSize(p->codec_id == AV_CODEC_ID_PCM_S16LE ? w->nBlockAlign : 0);
    mt->SetTemporalCompression(p->codec_id != AV_CODEC_ID_PCM_S16LE);
    return true;
}

class CLavSplitter;

// One stream's pin. It offers a single fixed type and holds no position of its own: seeks go to
// the splitter, which also creates and deletes the pin and feeds it from its worker thread.
class CLavOutput : public CBaseOutputPin, public CMediaTimeSeeking {
public:
    // CLavSplitter is only declared at this point, so its base pointer comes from a
    // reinterpret_cast. That holds only while CBaseFilter is its first base, at offset zero.
    CLavOutput(CLavSplitter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& type, int stream,
               long bufferBytes, int index)
        : CBaseOutputPin(NAME("LAV Splitter output"), reinterpret_cast<CBaseFilter*>(filter), lock, phr, name),
          CMediaTimeSeeking(lock),
          splitter_(filter),
          type_(type),
          stream_(stream),
          bufferBytes_(bufferBytes),
          index_(index) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    // The comparison covers the format block too, so a type with other parameter sets is refused.
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    // The downstream wishes in `props` can raise the count and size but not lower them below 8
    // buffers of bufferBytes_.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES want = *props, actual;
        want.cBuffers = want.cBuffers > 8 ? want.cBuffers : 8;
        want.cbBuffer = want.cbBuffer > bufferBytes_ ? want.cbBuffer : bufferBytes_;
        want.cbAlign = want.cbAlign ? want.cbAlign : 1;
        HRESULT hr = alloc->SetProperties(&want, &actual);
        // An allocator may succeed and still grant less than was asked. Smaller buffers are
        // refused here, since Work drops a packet that does not fit.
        return FAILED(hr) ? hr : actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }
    int Stream() const { return stream_; }
    int Index() const { return index_; }
    bool ended = false;  // nothing more goes out until the next segment
    // Kept apart from `ended`: a pin whose renderer refused a sample has ended but still gets its
    // end of stream when Work finishes.
    bool endDelivered = false;

private:
    // Seeking in media time: the filter's, with this pin as the one it came through.
    CMediaTimePositions& Positions() override;
    LONGLONG SeekDuration() override;
    LONGLONG SeekCurrent() override;
    HRESULT SeekTo(LONGLONG target) override;
    HRESULT SeekReady() override;

    CLavSplitter* splitter_;
    CMediaType type_;
    // Index among libavformat's streams, which packets carry. It differs from index_ once a stream
    // without a pin comes earlier: with subtitles as stream 0, the video pin has stream_ 1 and
    // index_ 0.
    int stream_;
    long bufferBytes_;
    int index_;
};

// Connecting this pin opens the file and creates the output pins. Data is pulled through
// IAsyncReader, so a pushed sample is refused.
class CLavInput : public CBaseInputPin {
public:
    CLavInput(CLavSplitter* filter, CCritSec* lock, HRESULT* phr);
    // Any stream subtype will do; whether the container is readable shows only when Open probes
    // it.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }

private:
    CLavSplitter* splitter_;
};

// Open builds the demuxer and pins when the input connects; Pause from stopped starts a segment,
// whose worker runs Work until the end, a Stop or a seek. Work does not take lock_, so outputs_,
// format_, reader_ and segmentStart_ must change only while no worker runs: call StopWorker first.
class CLavSplitter : public CBaseFilter {
public:
    static CUnknown* CALLBACK Create(LPUNKNOWN outer, HRESULT* phr) {
        CLavSplitter* f = new (std::nothrow) CLavSplitter(outer, phr);
        if (!f && phr)
            *phr = E_OUTOFMEMORY;
        return f;
    }
    CLavSplitter(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(NAME("LAV Splitter"), outer, &lock_, CLSID_LavSplitter), input_(this, &lock_, phr) {}
    // The worker reads what Close frees, so it is joined first.
    ~CLavSplitter() override {
        StopWorker();
        Close();
    }

    int GetPinCount() override { return 1 + int(outputs_.size()); }
    // Pin 0 is the input and pin n is outputs_[n - 1]; a number out of range gives null.
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return &input_;
        return n > 0 && n <= int(outputs_.size()) ? outputs_[size_t(n - 1)] : nullptr;
    }

    // The file behind the upstream pin: opened, its streams described as output pins.
    HRESULT Open(IAsyncReader* reader) {
        // Pins and contexts can be left from an earlier connection, because BreakConnect keeps
        // them while an output is linked.
        Close();
        reader_ = reader;
        // The splitter's own reference: CompleteConnect releases the one it got as soon as Open
        // returns.
        reader_->AddRef();
        const int kIoBytes = 65536;
        BYTE* buffer = static_cast<BYTE*>(av_malloc(kIoBytes));
        // Read and Seek get `this` back as their opaque pointer and use reader_, which therefore
        // has to be set by now.
        io_ = buffer ? avio_alloc_context(buffer, kIoBytes, 0, this, Read, nullptr, Seek) : nullptr;
        format_ = avformat_alloc_context();
        if (!io_ || !format_) {
            // Without a context nothing else owns the buffer; with one, Close frees it through
            // io_.
            if (!io_)
                av_free(buffer);
            Close();
            return E_OUTOFMEMORY;
        }
        format_->pb = io_;
        // On failure libavformat frees the context and nulls format_, so Close then has only io_
        // and the reader to release.
        if (avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0) {
            Close();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        // Reads ahead in the file to fill in parameters the header may lack, such as the size and
        // frame rate VideoType uses.
        if (avformat_find_stream_info(format_, nullptr) < 0) {
            Close();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        // The pins keep pointers to their names: the list never grows past this.
        names_.reserve(format_->nb_streams);
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* st = format_->streams[i];
            // A fresh type for each stream, as a failed VideoType may leave fields behind.
            CMediaType mt;
            long bytes = 0;
            // Room for a large key frame: 1920x1080 gives 4212736 bytes. VideoType's limit of 8192
            // per side keeps the product within a 32-bit long.
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && VideoType(st, &mt))
                bytes = long(st->codecpar->width) * st->codecpar->height * 2 + 65536;
            else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && AudioType(st, &mt))
                bytes = 262144;
            else
                continue;
            // The digit counts the output pins made so far, whatever their kind: a video and then
            // an audio stream give "Video 0" and "Audio 1". It wraps after 9.
            names_.push_back((mt.majortype == MEDIATYPE_Video ? u"Video " : u"Audio ") +
                             std::u16string(1, char16_t(u'0' + outputs_.size() % 10)));
            HRESULT hr = S_OK;
            CLavOutput* pin = new (std::nothrow)
                CLavOutput(this, &lock_, &hr, names_.back().c_str(), mt, int(i), bytes, int(outputs_.size()));
            if (!pin) {
                Close();
                return E_OUTOFMEMORY;
            }
            outputs_.push_back(pin);
        }
        // Enumerators handed out earlier can tell from the version that their pin list is out of
        // date.
        IncrementPinVersion();
        if (outputs_.empty()) {
            Close();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        return S_OK;
    }

    // Also undoes a half-finished Open and may be called twice. The order matters: pins before the
    // names they point to, the demuxer before the I/O context it reads through, and the reader
    // last.
    void Close() {
        for (CLavOutput* pin : outputs_)
            delete pin;
        outputs_.clear();
        names_.clear();
        if (format_)
            avformat_close_input(&format_);
        if (io_) {
            // libavformat may have replaced the buffer allocated in Open, so the current one is
            // freed; avio_context_free does not do it.
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (reader_) {
            reader_->Release();
            reader_ = nullptr;
        }
        position_ = 0;
        segmentStart_ = 0;
        positions_.Reset();
        pausedAt_ = 0;
    }
    bool Busy() const {
        for (CLavOutput* pin : outputs_)
            if (pin->IsConnected())
                return true;
        return false;
    }

    STDMETHODIMP Pause() override {
        CAutoLock l(&lock_);
        // Taken before the base class changes m_State.
        const bool fromStopped = m_State == State_Stopped;
        if (m_State == State_Running) {
            CRefTime now;
            pausedAt_ = SUCCEEDED(StreamTime(now)) && now > 0 ? REFERENCE_TIME(now) : 0;
        }
        HRESULT hr = CBaseFilter::Pause();
        // Comes after the base Pause, which commits the allocators the worker draws from. Pausing
        // from running keeps the present worker and segment.
        if (SUCCEEDED(hr) && fromStopped && format_ && !worker_)
            StartSegment();
        return hr;
    }
    STDMETHODIMP Stop() override {
        // Raised before the lock is taken, so the worker can already be leaving while this call
        // waits for it.
        stop_ = true;
        HRESULT hr;
        {
            CAutoLock l(&lock_);
            // Decommitted allocators release a worker that waits for a buffer.
            hr = CBaseFilter::Stop();
        }
        StopWorker();
        return hr;
    }

    // A new segment at `target`, for the pins; the same seek through another pin of this filter
    // was done already.
    HRESULT SeekTo(int pin, LONGLONG target) {
        CAutoLock l(&lock_);
        if (positions_.Repeats(pin, target))
            return S_OK;
        // With no worker the target is only stored, and the next Pause from stopped starts there.
        const bool flowing = worker_ != nullptr;
        if (flowing) {
            // Set first: the worker leaves at its next packet; the flush frees one waiting
            // for a buffer held downstream.
            stop_ = true;
            for (CLavOutput* out : outputs_)
                if (out->IsConnected())
                    out->DeliverBeginFlush();
            StopWorker();
            // The flush ends only after the worker is joined; otherwise a sample of the old
            // segment could still arrive behind it.
            for (CLavOutput* out : outputs_)
                if (out->IsConnected())
                    out->DeliverEndFlush();
        }
        segmentStart_ = target;
        // Stream time counts anew from the target, so a paused graph reports exactly the target.
        pausedAt_ = 0;
        if (flowing)
            StartSegment();
        return S_OK;
    }
    bool Opened() const { return format_ != nullptr; }
    CMediaTimePositions& Positions() { return positions_; }
    // 0 when no file is open or its length is unknown. libavformat counts microseconds here:
    // 2000000 becomes 20000000.
    LONGLONG Duration() const {
        return format_ && format_->duration != AV_NOPTS_VALUE ? av_rescale_q(format_->duration, AV_TIME_BASE_Q, k100ns)
                                                              : 0;
    }
    // Where the segment ends: the stop position, else the file's end.
    LONGLONG StopNow() const { return positions_.Stop(Duration()); }
    // The segment's start and the stream time played since (the time saved at Pause while paused).
    LONGLONG CurrentPosition() {
        CAutoLock l(&lock_);
        REFERENCE_TIME played = pausedAt_;
        CRefTime now;
        // Stream time is negative until a start time set ahead arrives, and counts as 0. A segment
        // from 50000000 played for 12000000 gives 62000000.
        if (m_State == State_Running && SUCCEEDED(StreamTime(now)))
            played = now > 0 ? REFERENCE_TIME(now) : 0;
        return segmentStart_ + played;
    }

private:
    // Reading starts at the key frame at or before the segment's start (earlier samples are
    // preroll); downstream learns of the segment before any sample.
    void StartSegment() {
        // Only valid with the old worker joined: clearing the flag earlier would let that one run
        // on.
        stop_ = false;
        pausedAt_ = 0;
        for (CLavOutput* pin : outputs_)
            pin->ended = pin->endDelivered = false;
        // Some files' timestamps do not begin at 0, while segmentStart_ counts from the file's
        // start. With start_time 1400000 and segmentStart_ 50000000 the seek goes to 6400000
        // microseconds.
        const int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        av_seek_frame(format_, -1, start + av_rescale_q(segmentStart_, k100ns, AV_TIME_BASE_Q), AVSEEK_FLAG_BACKWARD);
        for (CLavOutput* pin : outputs_)
            if (pin->IsConnected())
                pin->DeliverNewSegment(segmentStart_, StopNow(), 1.0);
        // Last, because from here on the worker reads format_ and the pins' flags.
        worker_ = CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr);
    }
    // Unconnected pins do not count, so with none connected the worker finishes at once.
    bool AllEnded() const {
        for (CLavOutput* pin : outputs_)
            if (pin->IsConnected() && !pin->ended)
                return false;
        return true;
    }
    void EndStream(CLavOutput* pin) {
        // Both flags, so that the closing loop in Work does not send a second end of stream.
        pin->ended = pin->endDelivered = true;
        pin->DeliverEndOfStream();
    }

    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<CLavSplitter*>(opaque);
        LONGLONG total = 0, available = 0;
        if (FAILED(self->reader_->Length(&total, &available)) || self->position_ >= total)
            return AVERROR_EOF;
        // The request is cut at the file's end: with 100 bytes left, a request for 65536 reads
        // 100, and the next call reports the end.
        const LONGLONG left = total - self->position_;
        const LONG n = LONG(left < size ? left : size);
        if (FAILED(self->reader_->SyncRead(self->position_, n, buffer)))
            return AVERROR(EIO);
        self->position_ += n;
        return n;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<CLavSplitter*>(opaque);
        LONGLONG total = 0, available = 0;
        self->reader_->Length(&total, &available);
        // Only position_ moves here; the next Read does the reading. AVSEEK_SIZE asks for the
        // length and moves nothing. A target past the end is kept and makes Read report the end of
        // file.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return total;
        case SEEK_SET: self->position_ = offset; break;
        case SEEK_CUR: self->position_ += offset; break;
        case SEEK_END: self->position_ = total + offset; break;
        default: return -1;
        }
        if (self->position_ < 0)
            self->position_ = 0;
        return self->position_;
    }
    static DWORD WINAPI WorkerProc(void* self) {
        static_cast<CLavSplitter*>(self)->Work();
        return 0;
    }
    // Harmless without a worker. The wait has no limit, so a worker blocked downstream must be
    // freed first, by decommit or flush, and the worker itself must not call this. stop_ stays
    // true until StartSegment.
    void StopWorker() {
        stop_ = true;
        if (worker_) {
            WaitForSingleObject(worker_, INFINITE);
            CloseHandle(worker_);
            worker_ = nullptr;
        }
    }
    // Null for a stream without a pin; Work reads such packets and drops them.
    CLavOutput* PinOf(int stream) {
        for (CLavOutput* pin : outputs_)
            if (pin->Stream() == stream)
                return pin;
        return nullptr;
    }

    // The worker's body: each packet is matched to its pin, checked against the stop position,
    // copied into a sample and delivered. It leaves when told to stop, when the connected pins
    // have all ended, or when no packet can be read.
    void Work() {
        AVPacket* packet = av_packet_alloc();
        const int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        const LONGLONG base = segmentStart_;
        while (packet && !stop_ && !AllEnded() && av_read_frame(format_, packet) >= 0) {
            CLavOutput* pin = PinOf(packet->stream_index);
            const AVStream* st = format_->streams[packet->stream_index];
            // A stream ends after its last packet starting before the stop position (in decoding
            // order: by its decoding time when it has no presentation time).
            const LONGLONG stopAt = positions_.Stop(-1);
            const int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // With a stop at 10000000 and a 1/25 time base from 0, packet 24 (9600000) still goes
            // out; packet 25 (10000000) ends the stream and is not delivered.
            if (pin && pin->IsConnected() && !pin->ended && stopAt >= 0 && when != AV_NOPTS_VALUE &&
                av_rescale_q(when, st->time_base, k100ns) - av_rescale_q(start, AV_TIME_BASE_Q, k100ns) >= stopAt)
                EndStream(pin);
            // `ended` is tested again because EndStream may just have set it.
            if (pin && pin->IsConnected() && !pin->ended) {
                IMediaSample* sample = nullptr;
                // Fails when the allocator is decommitted or the pin is flushing, that is on a
                // stop or seek, so the whole loop ends.
                if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
                    av_packet_unref(packet);
                    break;
                }
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                // A packet larger than the pin's buffers is not delivered.
                if (packet->size <= sample->GetSize()) {
                    memcpy(data, packet->data, size_t(packet->size));
                    sample->SetActualDataLength(packet->size);
                    if (packet->pts != AV_NOPTS_VALUE) {
                        // Relative to the segment's start; what lies before it is preroll.
                        REFERENCE_TIME t = av_rescale_q(packet->pts, st->time_base, k100ns) -
                                           av_rescale_q(start, AV_TIME_BASE_Q, k100ns) - base;
                        // An unknown duration becomes one unit, so the end stays after the start.
                        // For a segment from 10000000, a key frame at 9600000 lasting 40 ms gets t
                        // = -400000 and e = 0 and is preroll.
                        REFERENCE_TIME e =
                            t + (packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, k100ns) : 1);
                        sample->SetTime(&t, &e);
                        sample->SetPreroll(t < 0 ? TRUE : FALSE);
                    }
                    sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
                    // S_FALSE counts as a refusal too. Only this pin ends; the others go on.
                    if (pin->Deliver(sample) != S_OK)
                        pin->ended = true;  // downstream refused: this stream ends here
                }
                sample->Release();
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // A worker told to stop stays silent: after a seek, an end of stream would belong to the
        // abandoned segment. `endDelivered` is tested so that pins that refused a sample get
        // theirs.
        if (!stop_)
            for (CLavOutput* pin : outputs_)
                if (pin->IsConnected() && !pin->endDelivered)
                    EndStream(pin);
    }

    // Declared before input_, which gets its address, so that it is built earlier and destroyed
    // later.
    CCritSec lock_;
    CLavInput input_;
    // Owned here and deleted in Close.
    std::vector<CLavOutput*> outputs_;
    std::vector<std::u16string> names_;
    IAsyncReader* reader_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    // The file offset of the next Read, shared by Read and Seek.
    LONGLONG position_ = 0;
    // Stays set after Work has returned by itself, until StopWorker closes it. A seek after the
    // file's end therefore still counts as flowing and starts a new worker.
    HANDLE worker_ = nullptr;
    volatile bool stop_ = false;
    LONGLONG segmentStart_ = 0;  // 100 ns from the file's start
    CMediaTimePositions positions_;
    REFERENCE_TIME pausedAt_ = 0;  // the stream time saved at Pause
};

CMediaTimePositions& CLavOutput::Positions() { return splitter_->Positions(); }
LONGLONG CLavOutput::SeekDuration() { return splitter_->Duration(); }
LONGLONG CLavOutput::SeekCurrent() { return splitter_->CurrentPosition(); }
HRESULT CLavOutput::SeekTo(LONGLONG target) { return splitter_->SeekTo(index_, target); }
// Without an open file there is nothing to seek in.
HRESULT CLavOutput::SeekReady() { return splitter_->Opened() ? S_OK : E_UNEXPECTED; }

CLavInput::CLavInput(CLavSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("LAV Splitter input"), filter, lock, phr, u"Input"), splitter_(filter) {}

// Only probes for IAsyncReader, so that an unsuitable source is refused early; CompleteConnect
// asks again for the pointer it uses.
HRESULT CLavInput::CheckConnect(IPin* pin) {
    HRESULT hr = CBaseInputPin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IAsyncReader* reader = nullptr;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
        return E_NOINTERFACE;
    reader->Release();
    return S_OK;
}

HRESULT CLavInput::CompleteConnect(IPin* pin) {
    IAsyncReader* reader = nullptr;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
        return E_NOINTERFACE;
    // The file is opened while connecting, so an unreadable container makes the connection itself
    // fail.
    HRESULT hr = splitter_->Open(reader);
    reader->Release();
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pin);
}

// What stays behind here is freed by the next Open or by the destructor.
HRESULT CLavInput::BreakConnect() {
    // Output pins that are still linked stay until their links come apart.
    if (!splitter_->Busy())
        splitter_->Close();
    return CBaseInputPin::BreakConnect();
}

const AMOVIESETUP_MEDIATYPE kInType = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
// Arrays and not literals, because the setup structure takes a non-const string pointer.
WCHAR kInput[] = u"Input";
WCHAR kOutput[] = u"Output";
// The output entry is marked as possibly occurring many times, as there is one such pin per
// stream.
const AMOVIESETUP_PIN kPins[] = {
    {kInput, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kInType},
    {kOutput, FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kOutTypes},
};
// MERIT_NORMAL lets the graph builder try this filter by itself when it renders a file.
const AMOVIESETUP_FILTER kSetup = {&CLSID_LavSplitter, u"LAV Splitter", MERIT_NORMAL, 2, kPins};

}  // namespace

// The base classes' DLL code finds this table and its count by these exact names.
CFactoryTemplate g_Templates[] = {
    {u"LAV Splitter", &CLSID_LavSplitter, CLavSplitter::Create, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
