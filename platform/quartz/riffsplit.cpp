// The RIFF parsers: "Wave Parser" (one PCM or compressed audio stream from RIFF/WAVE) and
// "AVI Splitter" (the video and audio streams of RIFF/AVI, chunks found through idx1 or by
// walking the movi list). Both pull the file through the upstream pin's IAsyncReader and push
// each stream from a thread of its own, with times from the stream headers. Each output pin
// answers IMediaSeeking for its stream in media time: the renderers pass the graph's seeks
// upstream through every pin, so each stream seeks once.
//
// The file is outside input: every size read from it is checked against the file before use,
// and a file that does not parse refuses the connection with VFW_E_INVALID_FILE_FORMAT.
#include "quartz.h"
#include "stock.h"
#include <mediaseek.h>
#include <memory>
#include <thread>

namespace {

const int kMaxStreams = 16;
const LONG kWaveBlockMs = 100;
// WAVE chunk bounds: a chunk record stays small beside its data, and a sample buffer bounded
// whatever byte rate the format claims.
const DWORD kWaveMinChunk = 512;
const DWORD kWaveMaxChunk = 1 << 20;

DWORD Fcc(const char* s) {
    return (DWORD)(BYTE)s[0] | ((DWORD)(BYTE)s[1] << 8) | ((DWORD)(BYTE)s[2] << 16) | ((DWORD)(BYTE)s[3] << 24);
}
DWORD Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24); }

struct Chunk {
    LONGLONG offset;  // of the data
    DWORD size;
    bool key;
};

struct Stream {
    CMediaType type;
    std::vector<Chunk> chunks;
    bool video = false;
    REFERENCE_TIME frameTime = 0;  // video: per chunk, at least 1
    DWORD avgBytes = 0;            // audio: for times by byte position, at least 1
    DWORD maxChunk = 0;
};

// Reads the whole layout through the reader; bounded by the file's length.
class CRiffReader {
public:
    CRiffReader(IAsyncReader* r) : m_reader(r) {
        LONGLONG avail = 0;
        if (FAILED(r->Length(&m_size, &avail)))
            m_size = 0;
    }
    bool Read(LONGLONG pos, DWORD len, std::vector<BYTE>* out) {
        if (pos < 0 || len > 64 * 1024 * 1024 || pos + len > m_size)
            return false;
        out->resize(len);
        return len == 0 || m_reader->SyncRead(pos, (LONG)len, out->data()) == S_OK;
    }
    // A chunk header at pos: its id and size, the size checked to fit in [pos, end).
    bool Header(LONGLONG pos, LONGLONG end, DWORD* id, DWORD* size) {
        std::vector<BYTE> h;
        if (pos + 8 > end || !Read(pos, 8, &h))
            return false;
        *id = Get32(&h[0]);
        *size = Get32(&h[4]);
        return pos + 8 + (LONGLONG)*size <= end;
    }
    LONGLONG Size() const { return m_size; }

private:
    IAsyncReader* m_reader;
    LONGLONG m_size = 0;
};

// Formats of fixed-size sample frames (PCM, float, G.711, and those as WAVE_FORMAT_EXTENSIBLE):
// their byte rate is the sample rate times the block. Compressed formats have a rate of their own.
bool FixedFrameFormat(const std::vector<BYTE>& fmt, const WAVEFORMATEX& wf) {
    WORD tag = wf.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && fmt.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE x;
        memcpy(&x, fmt.data(), sizeof x);
        GUID family = MEDIASUBTYPE_PCM;  // {tag-0000-0010-8000-00AA00389B71}
        family.Data1 = x.SubFormat.Data1;
        if (x.SubFormat == family && family.Data1 <= 0xFFFF)
            tag = (WORD)family.Data1;
    }
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_ALAW ||
           tag == WAVE_FORMAT_MULAW;
}

// Times of every chunk fit REFERENCE_TIME: the push computes them without overflow.
bool TimesFit(const Stream& st) {
    const LONGLONG kMax = 0x7FFFFFFFFFFFFFFFLL;
    if (st.video)
        return st.chunks.empty() || st.frameTime <= kMax / (LONGLONG)st.chunks.size();
    ULONGLONG bytes = 0;
    for (const Chunk& c : st.chunks)
        bytes += c.size;
    return bytes <= (ULONGLONG)(kMax / UNITS);
}

HRESULT ParseWave(CRiffReader& r, std::vector<Stream>* streams) {
    DWORD id = 0, size = 0;
    std::vector<BYTE> h;
    if (!r.Read(0, 12, &h) || Get32(&h[0]) != Fcc("RIFF") || Get32(&h[8]) != Fcc("WAVE"))
        return VFW_E_INVALID_FILE_FORMAT;
    LONGLONG end = r.Size(), pos = 12;
    std::vector<BYTE> fmt;
    LONGLONG dataAt = -1;
    DWORD dataSize = 0;
    while (r.Header(pos, end, &id, &size) || (dataAt < 0 && id == Fcc("data") && pos + 8 <= end)) {
        if (id == Fcc("fmt ")) {
            if (size < 16 || size > 4096 || !r.Read(pos + 8, size, &fmt))
                return VFW_E_INVALID_FILE_FORMAT;
        } else if (id == Fcc("data")) {
            dataAt = pos + 8;
            // A recording cut short keeps what is there.
            dataSize = (DWORD)std::min<LONGLONG>(size, end - dataAt);
            break;
        }
        pos += 8 + size + (size & 1);
    }
    if (fmt.empty() || dataAt < 0)
        return VFW_E_INVALID_FILE_FORMAT;
    WAVEFORMATEX wf = {};
    memcpy(&wf, fmt.data(), std::min<size_t>(fmt.size(), sizeof wf));
    if (fmt.size() < sizeof(WAVEFORMATEX))
        wf.cbSize = 0;
    if (wf.nChannels == 0 || wf.nSamplesPerSec == 0 || wf.nBlockAlign == 0 || wf.nAvgBytesPerSec == 0)
        return VFW_E_INVALID_FILE_FORMAT;
    if (FixedFrameFormat(fmt, wf) && (ULONGLONG)wf.nSamplesPerSec * wf.nBlockAlign != wf.nAvgBytesPerSec)
        return VFW_E_INVALID_FILE_FORMAT;
    Stream st;
    st.type.InitMediaType();
    st.type.SetType(&MEDIATYPE_Audio);
    GUID sub = MEDIASUBTYPE_PCM;
    sub.Data1 = wf.wFormatTag;
    st.type.SetSubtype(&sub);
    st.type.SetFormatType(&FORMAT_WaveFormatEx);
    size_t fmtLen = std::max<size_t>(fmt.size(), sizeof(WAVEFORMATEX));
    BYTE* f = st.type.AllocFormatBuffer((ULONG)fmtLen);
    if (!f)
        return E_OUTOFMEMORY;
    memset(f, 0, fmtLen);
    memcpy(f, fmt.data(), fmt.size());
    ((WAVEFORMATEX*)f)->cbSize = (WORD)(fmtLen - sizeof(WAVEFORMATEX));
    st.type.SetSampleSize(wf.nBlockAlign);
    st.avgBytes = wf.nAvgBytesPerSec;
    // Chunks of about 100 ms in whole blocks, within the chunk bounds.
    ULONGLONG want = (ULONGLONG)wf.nAvgBytesPerSec * kWaveBlockMs / 1000;
    DWORD block = (DWORD)std::min<ULONGLONG>(std::max<ULONGLONG>(want, kWaveMinChunk), kWaveMaxChunk);
    block = std::max<DWORD>(wf.nBlockAlign, block - block % wf.nBlockAlign);
    for (DWORD at = 0; at < dataSize; at += block)
        st.chunks.push_back({dataAt + at, std::min(block, dataSize - at), true});
    st.maxChunk = block;
    if (!TimesFit(st))
        return VFW_E_INVALID_FILE_FORMAT;
    streams->push_back(std::move(st));
    return S_OK;
}

HRESULT ParseAviStreamList(CRiffReader& r, LONGLONG pos, LONGLONG end, Stream* st) {
    DWORD id = 0, size = 0;
    std::vector<BYTE> strh, strf;
    while (r.Header(pos, end, &id, &size)) {
        if (id == Fcc("strh") && size >= 48 && size <= 4096)
            r.Read(pos + 8, size, &strh);
        else if (id == Fcc("strf") && size >= 16 && size <= 65536)
            r.Read(pos + 8, size, &strf);
        pos += 8 + size + (size & 1);
    }
    if (strh.size() < 48 || strf.empty())
        return VFW_E_INVALID_FILE_FORMAT;
    DWORD type = Get32(&strh[0]), handler = Get32(&strh[4]), scale = Get32(&strh[20]), rate = Get32(&strh[24]);
    st->type.InitMediaType();
    if (type == Fcc("vids")) {
        if (strf.size() < sizeof(BITMAPINFOHEADER) || scale == 0 || rate == 0)
            return VFW_E_INVALID_FILE_FORMAT;
        BITMAPINFOHEADER bih;
        memcpy(&bih, strf.data(), sizeof bih);
        if (bih.biWidth <= 0 || bih.biWidth > 16384 || bih.biHeight == 0 || bih.biHeight > 16384 ||
            bih.biHeight < -16384)
            return VFW_E_INVALID_FILE_FORMAT;
        // Frames shorter than the clock's unit get one unit: they keep their order.
        st->frameTime = std::max<REFERENCE_TIME>(1, (REFERENCE_TIME)(((ULONGLONG)scale * UNITS + rate / 2) / rate));
        st->video = true;
        st->type.SetType(&MEDIATYPE_Video);
        GUID sub = MEDIASUBTYPE_YUY2;  // the FOURCC subtype family
        sub.Data1 = bih.biCompression;
        if (bih.biCompression == BI_RGB)
            sub = bih.biBitCount == 32 ? MEDIASUBTYPE_RGB32 : bih.biBitCount == 24 ? MEDIASUBTYPE_RGB24 : GUID_NULL;
        if (sub == GUID_NULL)
            return VFW_E_INVALID_FILE_FORMAT;
        st->type.SetSubtype(&sub);
        st->type.SetFormatType(&FORMAT_VideoInfo);
        size_t extra = strf.size() - sizeof(BITMAPINFOHEADER);
        VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)st->type.AllocFormatBuffer((ULONG)(sizeof(VIDEOINFOHEADER) + extra));
        if (!vih)
            return E_OUTOFMEMORY;
        memset(vih, 0, sizeof(VIDEOINFOHEADER));
        memcpy(&vih->bmiHeader, strf.data(), strf.size());
        vih->AvgTimePerFrame = st->frameTime;
        st->type.SetTemporalCompression(bih.biCompression != BI_RGB && handler != Fcc("YUY2"));
        if (bih.biSizeImage)
            st->type.SetSampleSize(bih.biSizeImage);
    } else if (type == Fcc("auds")) {
        if (strf.size() < 16)
            return VFW_E_INVALID_FILE_FORMAT;
        size_t len = std::max<size_t>(strf.size(), sizeof(WAVEFORMATEX));
        BYTE* f = st->type.AllocFormatBuffer((ULONG)len);
        if (!f)
            return E_OUTOFMEMORY;
        memset(f, 0, len);
        memcpy(f, strf.data(), strf.size());
        WAVEFORMATEX* wf = (WAVEFORMATEX*)f;
        wf->cbSize = (WORD)(len - sizeof(WAVEFORMATEX));
        if (wf->nAvgBytesPerSec == 0 || wf->nBlockAlign == 0)
            return VFW_E_INVALID_FILE_FORMAT;
        st->avgBytes = wf->nAvgBytesPerSec;
        st->type.SetType(&MEDIATYPE_Audio);
        GUID sub = MEDIASUBTYPE_PCM;
        sub.Data1 = wf->wFormatTag;
        st->type.SetSubtype(&sub);
        st->type.SetFormatType(&FORMAT_WaveFormatEx);
        st->type.SetSampleSize(wf->nBlockAlign);
    } else {
        return S_FALSE;  // a stream kind nobody renders (text, MIDI): left out
    }
    return S_OK;
}

// The stream number of a movi chunk id ("00dc", "01wb").
int StreamOf(DWORD id) {
    int a = (int)(id & 0xFF) - '0', b = (int)((id >> 8) & 0xFF) - '0';
    return a >= 0 && a <= 9 && b >= 0 && b <= 9 ? a * 10 + b : -1;
}

void WalkMovi(CRiffReader& r, LONGLONG pos, LONGLONG end, std::vector<Stream>* streams, const std::vector<int>& map,
              int depth) {
    DWORD id, size;
    while (r.Header(pos, end, &id, &size)) {
        if (id == Fcc("LIST") && depth < 2 && size >= 4) {
            WalkMovi(r, pos + 12, pos + 8 + size, streams, map, depth + 1);  // 'rec ' lists
        } else {
            int n = StreamOf(id);
            if (n >= 0 && n < (int)map.size() && map[n] >= 0) {
                Stream& st = (*streams)[map[n]];
                st.chunks.push_back({pos + 8, size, true});
                st.maxChunk = std::max(st.maxChunk, size);
            }
        }
        pos += 8 + size + (size & 1);
    }
}

bool ReadIndex(CRiffReader& r, LONGLONG idxAt, DWORD idxSize, LONGLONG moviId, std::vector<Stream>* streams,
               const std::vector<int>& map) {
    std::vector<BYTE> idx;
    if (!r.Read(idxAt, idxSize - idxSize % 16, &idx) || idx.empty())
        return false;
    // Offsets count from the 'movi' code, or (in some writers) from the file's start.
    LONGLONG base = moviId;
    DWORD first = Get32(&idx[8]);
    if ((LONGLONG)first > moviId)
        base = 0;
    for (size_t i = 0; i + 16 <= idx.size(); i += 16) {
        DWORD id = Get32(&idx[i]), flags = Get32(&idx[i + 4]), off = Get32(&idx[i + 8]), size = Get32(&idx[i + 12]);
        int n = StreamOf(id);
        LONGLONG at = base + off + 8;
        if (n < 0 || n >= (int)map.size() || map[n] < 0)
            continue;
        if (at + size > r.Size())
            return false;  // an index that points outside the file is not used
        Stream& st = (*streams)[map[n]];
        st.chunks.push_back({at, size, (flags & 0x10) != 0});
        st.maxChunk = std::max(st.maxChunk, size);
    }
    return true;
}

HRESULT ParseAvi(CRiffReader& r, std::vector<Stream>* streams) {
    std::vector<BYTE> h;
    if (!r.Read(0, 12, &h) || Get32(&h[0]) != Fcc("RIFF") || Get32(&h[8]) != Fcc("AVI "))
        return VFW_E_INVALID_FILE_FORMAT;
    LONGLONG end = std::min<LONGLONG>(r.Size(), 8 + (LONGLONG)Get32(&h[4]));
    LONGLONG pos = 12, moviAt = -1, moviEnd = 0, idxAt = -1;
    DWORD idxSize = 0, id = 0, size = 0;
    std::vector<int> map;  // file stream number -> output stream, -1 when left out
    while (r.Header(pos, end, &id, &size) ||
           (moviAt < 0 && id == Fcc("LIST") && pos + 12 <= end)) {  // a file cut short in movi
        std::vector<BYTE> kind;
        if (id == Fcc("LIST") && r.Read(pos + 8, 4, &kind)) {
            LONGLONG listEnd = std::min<LONGLONG>(pos + 8 + size, end);
            if (Get32(kind.data()) == Fcc("hdrl")) {
                LONGLONG p = pos + 12;
                DWORD sid, ssize;
                while (r.Header(p, listEnd, &sid, &ssize)) {
                    std::vector<BYTE> k;
                    if (sid == Fcc("LIST") && r.Read(p + 8, 4, &k) && Get32(k.data()) == Fcc("strl")) {
                        if (map.size() >= (size_t)kMaxStreams)
                            return VFW_E_INVALID_FILE_FORMAT;
                        Stream st;
                        HRESULT hr = ParseAviStreamList(r, p + 12, p + 8 + ssize, &st);
                        if (FAILED(hr))
                            return hr;
                        map.push_back(hr == S_OK ? (int)streams->size() : -1);
                        if (hr == S_OK)
                            streams->push_back(std::move(st));
                    }
                    p += 8 + ssize + (ssize & 1);
                }
            } else if (Get32(kind.data()) == Fcc("movi")) {
                moviAt = pos + 8;
                moviEnd = listEnd;
            }
        } else if (id == Fcc("idx1")) {
            idxAt = pos + 8;
            idxSize = size;
        }
        if (pos + 8 + size > end)
            break;
        pos += 8 + size + (size & 1);
    }
    if (streams->empty() || moviAt < 0)
        return VFW_E_INVALID_FILE_FORMAT;
    if (idxAt < 0 || !ReadIndex(r, idxAt, idxSize, moviAt, streams, map)) {
        for (Stream& st : *streams)
            st.chunks.clear();
        WalkMovi(r, moviAt + 4, moviEnd, streams, map, 0);
    }
    for (const Stream& st : *streams)
        if (!TimesFit(st))
            return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
}

class CRiffSplitter;

class CRiffOutputPin : public CBaseOutputPin, public CMediaTimeSeeking {
public:
    CRiffOutputPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, Stream st)
        : CBaseOutputPin(NAME("RIFF output"), f, lock, phr, name), CMediaTimeSeeking(lock), m_stream(std::move(st)) {}
    ~CRiffOutputPin() { StopThread(); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt == m_stream.type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = m_stream.type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES want = *p, got;
        want.cBuffers = std::max<long>(want.cBuffers, 4);
        want.cbBuffer = std::max<long>(want.cbBuffer, (long)std::max<DWORD>(m_stream.maxChunk, 1));
        want.cbAlign = std::max<long>(want.cbAlign, 1);
        HRESULT hr = a->SetProperties(&want, &got);
        return FAILED(hr) ? hr : got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr) || !IsConnected())
            return hr;
        StartSegment();
        return hr;
    }
    HRESULT Inactive() override {
        m_stop = true;
        HRESULT hr = CBaseOutputPin::Inactive();  // decommits: a waiting GetDeliveryBuffer returns
        StopThread();
        return hr;
    }

private:
    // Seeking, in media time: each stream seeks on its own.
    CMediaTimePositions& Positions() override { return m_positions; }
    LONGLONG SeekDuration() override { return Duration(); }
    LONGLONG SeekCurrent() override;
    HRESULT SeekTo(LONGLONG target) override;

    void StopThread() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // NewSegment for the segment, then its chunks from a thread of their own.
    void StartSegment() {
        m_stop = false;
        DeliverNewSegment(m_segmentStart, SeekStop(), 1.0);
        m_thread = std::thread([this] { Push(); });
    }
    // The start of chunk `i`, and of the chunk after the last.
    REFERENCE_TIME ChunkStart(size_t i, LONGLONG bytesBefore) const {
        return m_stream.video ? (REFERENCE_TIME)i * m_stream.frameTime : bytesBefore * UNITS / m_stream.avgBytes;
    }
    LONGLONG Duration() const {
        LONGLONG bytes = 0;
        if (!m_stream.video)
            for (const Chunk& c : m_stream.chunks)
                bytes += c.size;
        return ChunkStart(m_stream.chunks.size(), bytes);
    }
    void Push();

    Stream m_stream;
    std::thread m_thread;
    volatile bool m_stop = false;
    LONGLONG m_segmentStart = 0;  // 100 ns; read by the push thread, changed while it is stopped
    CMediaTimePositions m_positions;
};

class CRiffInputPin : public CBaseInputPin {
public:
    CRiffInputPin(CRiffSplitter* f, CBaseFilter* base, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(NAME("RIFF input"), base, lock, phr, u"input pin"), m_splitter(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBaseInputPin::CheckConnect(pin);
        if (FAILED(hr))
            return hr;
        IAsyncReader* r = NULL;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, (void**)&r)) || !r)
            return VFW_E_NO_TRANSPORT;  // pulls only
        r->Release();
        return S_OK;
    }
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }  // nothing is pushed here

private:
    CRiffSplitter* m_splitter;
};

class CRiffSplitter : public CBaseFilter {
public:
    CRiffSplitter(REFCLSID clsid, bool wave, LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(wave ? NAME("Wave Parser") : NAME("AVI Splitter"), pUnk, &m_lock, clsid),
          m_wave(wave),
          m_input(this, this, &m_lock, phr) {}
    int GetPinCount() override { return 1 + (int)m_outputs.size(); }
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return &m_input;
        return n > 0 && n <= (int)m_outputs.size() ? m_outputs[n - 1].get() : NULL;
    }
    bool Wave() const { return m_wave; }

    HRESULT Open(IPin* pin) {
        IAsyncReader* r = NULL;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, (void**)&r)) || !r)
            return VFW_E_NO_TRANSPORT;
        CRiffReader reader(r);
        std::vector<Stream> streams;
        HRESULT hr = m_wave ? ParseWave(reader, &streams) : ParseAvi(reader, &streams);
        if (FAILED(hr)) {
            r->Release();
            return hr;
        }
        m_reader = r;
        m_outputs.clear();
        int video = 0, audio = 0;
        for (Stream& st : streams) {
            bool isVideo = *st.type.Type() == MEDIATYPE_Video;
            char name[32];
            if (m_wave)
                snprintf(name, sizeof name, "output");
            else
                snprintf(name, sizeof name, "Stream %02d", video + audio);
            isVideo ? video++ : audio++;
            std::u16string w(name, name + strlen(name));
            HRESULT hrPin = S_OK;
            m_outputs.emplace_back(new CRiffOutputPin(this, &m_lock, &hrPin, (LPCWSTR)w.c_str(), std::move(st)));
        }
        m_PinVersion++;
        return S_OK;
    }
    void Close() {
        // Outputs go with their connections.
        for (auto& p : m_outputs) {
            IPin* peer = p->GetConnected();
            if (peer) {
                peer->Disconnect();
                p->Disconnect();
            }
        }
        m_outputs.clear();
        if (m_reader) {
            m_reader->Release();
            m_reader = NULL;
        }
        m_PinVersion++;
    }
    HRESULT ReadAt(LONGLONG pos, LONG len, BYTE* p) {
        return m_reader ? m_reader->SyncRead(pos, len, p) : VFW_E_NOT_CONNECTED;
    }

private:
    CCritSec m_lock;
    bool m_wave;
    CRiffInputPin m_input;
    std::vector<std::unique_ptr<CRiffOutputPin>> m_outputs;
    IAsyncReader* m_reader = NULL;
};

HRESULT CRiffInputPin::CheckMediaType(const CMediaType* mt) {
    if (*mt->Type() != MEDIATYPE_Stream)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const GUID& want = m_splitter->Wave() ? MEDIASUBTYPE_WAVE : MEDIASUBTYPE_Avi;
    return *mt->Subtype() == want || *mt->Subtype() == GUID_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRiffInputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pin);
    return FAILED(hr) ? hr : m_splitter->Open(pin);
}

HRESULT CRiffInputPin::BreakConnect() {
    m_splitter->Close();
    return CBaseInputPin::BreakConnect();
}

LONGLONG CRiffOutputPin::SeekCurrent() {
    CAutoLock l(m_pLock);
    FILTER_STATE state = State_Stopped;
    CRefTime now;
    REFERENCE_TIME played = 0;
    if (m_pFilter->GetState(0, &state) == S_OK && state == State_Running && SUCCEEDED(m_pFilter->StreamTime(now)) &&
        now > 0)
        played = now;
    return m_segmentStart + played;
}

HRESULT CRiffOutputPin::SeekTo(LONGLONG target) {
    const bool flowing = m_thread.joinable();
    if (flowing) {
        // Set first: the thread leaves at its next chunk; the flush frees one waiting for a
        // buffer held downstream.
        m_stop = true;
        DeliverBeginFlush();
        StopThread();
        DeliverEndFlush();
    }
    m_segmentStart = target;
    if (flowing)
        StartSegment();
    return S_OK;
}

// From the last key frame at or before the segment's start (audio: the chunk holding it), times
// relative to the segment's start, earlier chunks as preroll; the stream ends after its last
// chunk starting before the stop position.
void CRiffOutputPin::Push() {
    CRiffSplitter* f = static_cast<CRiffSplitter*>(m_pFilter);
    const std::vector<Chunk>& chunks = m_stream.chunks;
    const LONGLONG base = m_segmentStart;
    size_t first = 0;
    LONGLONG bytes = 0;
    if (m_stream.video) {
        first = (size_t)std::min<LONGLONG>(base / m_stream.frameTime, (LONGLONG)chunks.size());
        while (first > 0 && (first == chunks.size() || !chunks[first].key))
            --first;
    } else {
        while (first + 1 < chunks.size() && ChunkStart(first + 1, bytes + chunks[first].size) <= base)
            bytes += chunks[first++].size;
    }
    for (size_t i = first; i < chunks.size() && !m_stop; i++) {
        const Chunk& c = chunks[i];
        const REFERENCE_TIME at = ChunkStart(i, bytes);
        const LONGLONG stopAt = m_positions.Stop(-1);
        if (stopAt >= 0 && at >= stopAt)
            break;
        REFERENCE_TIME start = at - base, stop = ChunkStart(i + 1, bytes + c.size) - base;
        bytes += c.size;
        IMediaSample* s = NULL;
        if (FAILED(GetDeliveryBuffer(&s, NULL, NULL, 0)))
            return;  // decommitted: stopping
        BYTE* p = NULL;
        s->GetPointer(&p);
        HRESULT hr = c.size <= (DWORD)s->GetSize() ? (c.size ? f->ReadAt(c.offset, (LONG)c.size, p) : S_OK)
                                                   : VFW_E_BUFFER_OVERFLOW;
        if (FAILED(hr)) {
            s->Release();
            f->NotifyEvent(EC_ERRORABORT, hr, 0);
            DeliverEndOfStream();
            return;
        }
        s->SetActualDataLength((long)c.size);
        s->SetTime(&start, &stop);
        s->SetSyncPoint(c.key);
        s->SetPreroll(start < 0);
        s->SetDiscontinuity(i == first);
        hr = Deliver(s);
        s->Release();
        if (hr != S_OK)
            return;  // downstream refused, is stopping or flushing
    }
    if (!m_stop)
        DeliverEndOfStream();
}

}  // namespace

CUnknown* CALLBACK CreateWaveParser(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CRiffSplitter(CLSID_WAVEParser, true, pUnk, phr);
}
CUnknown* CALLBACK CreateAviSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CRiffSplitter(CLSID_AviSplitter, false, pUnk, phr);
}
