// The AVI multiplexer: one input pin per stream (a new one appears when the last is connected),
// one byte-stream output whose samples carry their file offsets as start times, for the file
// writer. Chunks are written in the order they arrive (INTERLEAVE_NONE, _CAPTURE) or held and
// written in time order, one interleave period at a time (INTERLEAVE_FULL).
//
// The file is AVI 2.0 (OpenDML): every stream header carries a super index ('indx') of the
// standard indexes ('ix##') that close each RIFF segment's movi list; past the RIFF size limit
// (1 GB) the file goes on in 'AVIX' segments. The AVI 1.0 index (idx1) of the first segment is
// added while the compatibility index is on (the default). The headers and indexes are finished
// when every input has ended, or at Stop, through the writer's IStream, when the graph is stopped
// before that or stops the writer while the last input ends.
#include "quartz.h"
#include "stock.h"
#include <deque>
#include <memory>
#include <stdlib.h>
#include <string.h>

namespace {

const DWORD kHeaderAlign = 2048;
const long kOutBuffer = 256 * 1024;
const DWORD AVIF_HASINDEX = 0x10;
const DWORD AVIF_ISINTERLEAVED = 0x100;
const DWORD AVIIF_KEYFRAME = 0x10;
const int kSuperEntries = 256;           // 'indx' slots reserved per stream
const LONGLONG kRiffLimit = 0x40000000;  // 1 GB per RIFF segment
const size_t kMaxHeldBytes = 64 << 20;   // full interleaving gives up holding beyond this
const size_t kMaxStreams = 100;          // a chunk id numbers its stream in two decimal digits
const DWORD kStdIndexFlagNotKey = 0x80000000;

// The RIFF size limit: the sim setting, else 1 GB.
LONGLONG RiffLimit() {
    const char* e = getenv(WP_AVI_RIFF_LIMIT_ENV);
    long long v = e ? atoll(e) : 0;
    return v >= 4096 && v < kRiffLimit ? (LONGLONG)v : kRiffLimit;
}

void Put32(std::vector<BYTE>& v, DWORD x) {
    for (int i = 0; i < 4; i++)
        v.push_back((BYTE)(x >> (8 * i)));
}
void Put16(std::vector<BYTE>& v, WORD x) {
    v.push_back((BYTE)x);
    v.push_back((BYTE)(x >> 8));
}
void PutFcc(std::vector<BYTE>& v, const char* f) { v.insert(v.end(), f, f + 4); }
void Set32(std::vector<BYTE>& v, size_t at, DWORD x) {
    for (int i = 0; i < 4; i++)
        v[at + i] = (BYTE)(x >> (8 * i));
}
void Put64(std::vector<BYTE>& v, ULONGLONG x) {
    Put32(v, (DWORD)x);
    Put32(v, (DWORD)(x >> 32));
}

// The stream header's rate/scale for a frame time in 100 ns units. A frame time is the rounded
// period of its rate, so 166833 stands for 60000/1001 and 166667 for 60/1: whole rates and the
// NTSC family (N * 1000/1001) are written as such when their period rounds to the frame time;
// any other frame time is exact as 10000000/frame time, reduced.
void FrameRate(REFERENCE_TIME frameTime_100ns, DWORD* rate, DWORD* scale) {
    const ULONGLONG t = (ULONGLONG)frameTime_100ns;
    for (ULONGLONG s : {1ull, 1001ull}) {
        const ULONGLONG r = (UNITS * s + t / 2) / t;
        if (r == 0 || (s == 1001 && r % 1000 != 0))
            continue;
        if ((UNITS * s + r / 2) / r == t) {
            *rate = (DWORD)r;
            *scale = (DWORD)s;
            return;
        }
    }
    ULONGLONG a = UNITS, b = t;
    while (b) {
        const ULONGLONG c = a % b;
        a = b;
        b = c;
    }
    *rate = (DWORD)(UNITS / a);
    *scale = (DWORD)(t / a);
}

// Uncompressed PCM (integer or float), plain or in a WAVEFORMATEXTENSIBLE.
bool IsPcm(const CMediaType& mt) {
    const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt.Format();
    if (wf->wFormatTag == WAVE_FORMAT_PCM || wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    if (wf->wFormatTag != WAVE_FORMAT_EXTENSIBLE || mt.FormatLength() < sizeof(WAVEFORMATEXTENSIBLE))
        return false;
    const GUID& sub = ((const WAVEFORMATEXTENSIBLE*)wf)->SubFormat;
    return sub == MEDIASUBTYPE_PCM || sub == MEDIASUBTYPE_IEEE_FLOAT;  // the KSDATAFORMAT_SUBTYPE GUIDs
}

struct StdEntry {
    LONGLONG offset;  // of the chunk's data
    DWORD size;
    bool key;
};
struct SuperEntry {
    LONGLONG offset;  // of the 'ix##' chunk
    DWORD size;       // with its header
    DWORD duration;   // frames, or audio blocks
};
struct Held {
    REFERENCE_TIME start;
    std::vector<BYTE> data;
    bool key;
};

class CAviMux;

struct StreamInfo {
    bool video = false;
    std::vector<BYTE> format;  // strf: BITMAPINFOHEADER or WAVEFORMATEX
    REFERENCE_TIME frameTime = 0;
    DWORD blockAlign = 1, avgBytes = 0;
    LONG width = 0, height = 0;
    DWORD fourcc = 0;
    DWORD chunks = 0, maxChunk = 0;
    LONGLONG bytes = 0;
    bool ended = false;
    char id[5] = {0};               // "00dc", "01wb"
    std::vector<StdEntry> segment;  // chunks of the current RIFF segment
    std::vector<SuperEntry> super;  // its closed segments
    std::deque<Held> held;          // full interleaving: not yet written
    REFERENCE_TIME lastStart = 0;
    LONGLONG frames = 0;   // video: frame periods written, empty chunks of dropped frames included
    bool started = false;  // audio: a chunk has been written
    bool pcm = false;      // audio: its silence is zero bytes (0x80 at 8 bits)
    BYTE silence = 0;
    DWORD startBlocks = 0;  // audio: the stream header's dwStart, in blocks
    DWORD Duration(const std::vector<StdEntry>& entries) const {
        if (video)
            return (DWORD)entries.size();
        LONGLONG b = 0;
        for (const StdEntry& e : entries)
            b += e.size;
        return (DWORD)(b / blockAlign);
    }
};

class CAviMuxInput : public CBaseInputPin {
public:
    CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, int index, const std::u16string& name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    const CMediaType& ConnectedType() const { return m_mt; }
    int m_stream = -1;  // the stream number while running

private:
    CAviMux* m_mux;
    int m_index;
};

class CAviMuxOutput : public CBaseOutputPin {
public:
    CAviMuxOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(NAME("AVI mux output"), f, lock, phr, u"AVI Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_Avi ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_Avi);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES want = *p, got;
        want.cBuffers = 4;
        want.cbBuffer = kOutBuffer;
        want.cbAlign = 1;
        HRESULT hr = a->SetProperties(&want, &got);
        return FAILED(hr) ? hr : (got.cbBuffer >= kOutBuffer ? S_OK : E_FAIL);
    }
    // Writes bytes at a file offset, in as many samples as it takes.
    HRESULT WriteAt(LONGLONG offset, const BYTE* data, size_t size) {
        while (size > 0) {
            IMediaSample* s = NULL;
            HRESULT hr = GetDeliveryBuffer(&s, NULL, NULL, 0);
            if (FAILED(hr))
                return hr;
            size_t n = size < (size_t)s->GetSize() ? size : (size_t)s->GetSize();
            BYTE* p = NULL;
            s->GetPointer(&p);
            memcpy(p, data, n);
            s->SetActualDataLength((long)n);
            REFERENCE_TIME a = offset, b = offset + (LONGLONG)n;
            s->SetTime(&a, &b);
            s->SetSyncPoint(TRUE);
            hr = Deliver(s);
            s->Release();
            if (hr != S_OK)
                return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
            offset += n;
            data += n;
            size -= n;
        }
        return S_OK;
    }
};

class CAviMux : public CBaseFilter, public IConfigAviMux, public IConfigInterleaving {
public:
    CAviMux(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(NAME("AVI Mux"), pUnk, &m_lock, CLSID_AviDest), m_output(this, &m_lock, phr) {
        AddInput(phr);
    }
    ~CAviMux() { ReleaseStream(); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IConfigAviMux)
            return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
        if (riid == IID_IConfigInterleaving)
            return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1 + (int)m_inputs.size(); }
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return &m_output;
        return n > 0 && n <= (int)m_inputs.size() ? m_inputs[n - 1].get() : NULL;
    }

    // Called with the filter lock held (from the pin's connection).
    void InputConnected() {
        for (auto& p : m_inputs)
            if (!p->IsConnected())
                return;
        if (m_inputs.size() >= kMaxStreams)
            return;
        HRESULT hr = S_OK;
        AddInput(&hr);
    }

    STDMETHODIMP Pause() override {
        CAutoLock l(&m_lock);
        if (m_State == State_Stopped) {
            HRESULT hr = Start();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }
    // Stopped before every input ended, or before the finish at the end reached the writer: the
    // file is finished here, through the writer's IStream (the writer stops first and no samples
    // can be delivered any more).
    STDMETHODIMP Stop() override {
        CAutoLock l(&m_lock);
        {
            CAutoLock w(&m_writeLock);
            if (m_started && !m_complete && m_stream) {
                m_finished = true;
                m_viaStream = true;
                HRESULT hr = Finish();
                m_viaStream = false;
                if (FAILED(hr))
                    NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            m_started = false;
            if (m_stream)
                m_stream->Commit(STGC_DEFAULT);
            ReleaseStream();
        }
        return CBaseFilter::Stop();
    }

    HRESULT Chunk(CAviMuxInput* pin, IMediaSample* s) {
        CAutoLock l(&m_writeLock);
        if (pin->m_stream < 0 || m_finished || !m_started)
            return S_FALSE;
        StreamInfo& st = m_streams[pin->m_stream];
        BYTE* p = NULL;
        s->GetPointer(&p);
        long n = s->GetActualDataLength();
        if (n < 0)
            return E_UNEXPECTED;
        bool key = s->IsSyncPoint() == S_OK || !st.video;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(s->GetTime(&start, &stop));
        if (!timed)
            start = st.lastStart;  // no time: with the one before
        st.lastStart = start;
        if (timed) {
            HRESULT hr = FillBefore(pin->m_stream, start);
            if (FAILED(hr))
                return hr;
        }
        if (st.video)
            st.frames++;
        st.started = true;
        return Emit(pin->m_stream, start, p, (DWORD)n, key);
    }
    // A dropped frame is an empty chunk: every frame period from stream time 0 up to a frame's
    // own start that no frame filled gets one, so the file's frame count is its duration. A PCM
    // stream that starts late begins with silence from 0, so both streams begin together; a
    // compressed one has no silence of its own (zero bytes are no frames of its codec), so its
    // stream header's start puts its first block at its time. Gaps beyond a minute are taken as
    // bad times and left alone.
    HRESULT FillBefore(int stream, REFERENCE_TIME start) {
        StreamInfo& st = m_streams[stream];
        const REFERENCE_TIME kMaxGap = 600000000;
        if (start <= 0 || start > kMaxGap + (st.video ? st.frames * st.frameTime : 0))
            return S_OK;
        if (st.video) {
            const LONGLONG index = (start + st.frameTime / 2) / st.frameTime;
            while (st.frames < index) {
                HRESULT hr = Emit(stream, st.frames * st.frameTime, NULL, 0, false);
                if (FAILED(hr))
                    return hr;
                st.frames++;
            }
            return S_OK;
        }
        if (st.started || st.avgBytes == 0 || st.blockAlign == 0)
            return S_OK;
        LONGLONG bytes = start * st.avgBytes / 10000000;
        bytes -= bytes % st.blockAlign;
        if (!st.pcm) {
            st.startBlocks = (DWORD)(bytes / st.blockAlign);
            // A header already out names the start 0: it goes out again before the next chunk,
            // so that a file cut off before its finish has the start too.
            if (st.startBlocks)
                m_headerOut = false;
            return S_OK;
        }
        std::vector<BYTE> silence((size_t)bytes, st.silence);
        return bytes ? Emit(stream, 0, silence.data(), (DWORD)bytes, true) : S_OK;
    }
    HRESULT Emit(int stream, REFERENCE_TIME start, const BYTE* p, DWORD n, bool key) {
        if (m_mode != INTERLEAVE_FULL)
            return WriteChunk(stream, p, n, key);
        m_streams[stream].held.push_back({start, p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>(), key});
        m_heldBytes += (size_t)n;
        return WriteHeld(false);
    }
    HRESULT Ended(CAviMuxInput* pin) {
        CAutoLock l(&m_writeLock);
        if (pin->m_stream < 0 || m_finished || !m_started)
            return S_OK;
        m_streams[pin->m_stream].ended = true;
        HRESULT hr = WriteHeld(false);  // the others need not wait for this stream any more
        for (auto& st : m_streams)
            if (!st.ended)
                return hr;
        m_finished = true;
        if (SUCCEEDED(hr))
            hr = Finish();
        // A writer that stopped meanwhile is given the rest at Stop, through IStream.
        bool stopping = hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE;
        if (FAILED(hr) && !(stopping && m_stream))
            NotifyEvent(EC_ERRORABORT, hr, 0);
        return m_output.DeliverEndOfStream();
    }

    // IConfigAviMux
    STDMETHODIMP SetMasterStream(LONG iStream) override {
        CAutoLock l(&m_lock);
        if (iStream < -1)
            return E_INVALIDARG;
        if (m_State != State_Stopped)
            return VFW_E_NOT_STOPPED;
        m_master = iStream;
        return S_OK;
    }
    STDMETHODIMP GetMasterStream(LONG* p) override {
        CheckPointer(p, E_POINTER);
        *p = m_master;
        return S_OK;
    }
    STDMETHODIMP SetOutputCompatibilityIndex(BOOL f) override {
        CAutoLock l(&m_lock);
        if (m_State != State_Stopped)
            return VFW_E_NOT_STOPPED;
        m_compat = f != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetOutputCompatibilityIndex(BOOL* p) override {
        CheckPointer(p, E_POINTER);
        *p = m_compat ? TRUE : FALSE;
        return S_OK;
    }
    // IConfigInterleaving
    STDMETHODIMP put_Mode(InterleavingMode mode) override {
        if (mode != INTERLEAVE_NONE && mode != INTERLEAVE_CAPTURE && mode != INTERLEAVE_FULL &&
            mode != INTERLEAVE_NONE_BUFFERED)
            return E_INVALIDARG;
        CAutoLock l(&m_lock);
        if (m_State != State_Stopped)
            return VFW_E_NOT_STOPPED;
        m_mode = mode;
        return S_OK;
    }
    STDMETHODIMP get_Mode(InterleavingMode* p) override {
        CheckPointer(p, E_POINTER);
        *p = m_mode;
        return S_OK;
    }
    STDMETHODIMP put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) override {
        CAutoLock l(&m_lock);
        if ((interleave && *interleave <= 0) || (preroll && *preroll < 0))
            return E_INVALIDARG;
        if (interleave)
            m_interleave = *interleave;
        if (preroll)
            m_preroll = *preroll;
        return S_OK;
    }
    STDMETHODIMP get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override {
        if (interleave)
            *interleave = m_interleave;
        if (preroll)
            *preroll = m_preroll;
        return S_OK;
    }

private:
    struct IndexEntry {
        DWORD id, flags, offset, size;
    };
    static DWORD MakeFcc(const char* s) {
        return (DWORD)(BYTE)s[0] | ((DWORD)(BYTE)s[1] << 8) | ((DWORD)(BYTE)s[2] << 16) | ((DWORD)(BYTE)s[3] << 24);
    }

    void AddInput(HRESULT* phr) {
        int n = (int)m_inputs.size() + 1;
        char name[16];
        snprintf(name, sizeof name, "Input %02d", n % 100);
        std::u16string w(name, name + strlen(name));
        m_inputs.emplace_back(new CAviMuxInput(this, &m_lock, phr, n, w));
        m_PinVersion++;
    }
    void ReleaseStream() {
        if (m_stream) {
            m_stream->Release();
            m_stream = NULL;
        }
    }

    HRESULT Start() {
        if (!m_output.IsConnected())
            return VFW_E_NOT_CONNECTED;
        CAutoLock l(&m_writeLock);
        m_streams.clear();
        m_index.clear();
        m_finished = m_closed = m_complete = m_headerOut = false;
        m_heldBytes = 0;
        m_nextCut = m_interleave;
        for (auto& p : m_inputs) {
            p->m_stream = -1;
            if (!p->IsConnected())
                continue;
            if (m_streams.size() >= 100)
                break;  // chunk ids have two digits
            const CMediaType& mt = p->ConnectedType();
            StreamInfo st;
            if (*mt.Type() == MEDIATYPE_Video) {
                const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt.Format();
                st.video = true;
                st.frameTime = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 333667;
                st.width = vih->bmiHeader.biWidth;
                st.height = vih->bmiHeader.biHeight;
                st.fourcc = vih->bmiHeader.biCompression;
                const BYTE* b = (const BYTE*)&vih->bmiHeader;
                st.format.assign(b, b + sizeof(BITMAPINFOHEADER));
            } else {
                const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt.Format();
                st.blockAlign = wf->nBlockAlign ? wf->nBlockAlign : 1;
                st.avgBytes = wf->nAvgBytesPerSec;
                st.pcm = IsPcm(mt);
                st.silence = wf->wBitsPerSample == 8 ? 0x80 : 0;
                const BYTE* b = mt.Format();
                st.format.assign(b, b + mt.FormatLength());
            }
            if (st.format.size() & 1)
                st.format.push_back(0);
            snprintf(st.id, sizeof st.id, "%02u%s", unsigned(m_streams.size() % kMaxStreams),
                     st.video ? (st.fourcc == 0 ? "db" : "dc") : "wb");
            p->m_stream = (int)m_streams.size();
            m_streams.push_back(st);
        }
        if (m_streams.empty())
            return VFW_E_NOT_CONNECTED;
        ReleaseStream();
        IPin* peer = m_output.GetConnected();
        if (peer == NULL || FAILED(peer->QueryInterface(IID_IStream, (void**)&m_stream)))
            m_stream = NULL;  // without it a stop before the end leaves the headers unwritten
        m_limit = RiffLimit();
        std::vector<BYTE> header = Header();
        m_segStart = 0;
        m_moviStart = header.size() - 12;  // the movi LIST header ends the header block
        m_pos = header.size();
        m_firstRiffSize = m_firstMoviSize = 0;
        m_segment = 0;
        m_started = true;
        return S_OK;
    }

    HRESULT Out(LONGLONG at, const BYTE* data, size_t size) {
        if (!m_viaStream)
            return m_output.WriteAt(at, data, size);
        LARGE_INTEGER li;
        li.QuadPart = at;
        HRESULT hr = m_stream->Seek(li, STREAM_SEEK_SET, NULL);
        ULONG done = 0;
        return FAILED(hr) ? hr : m_stream->Write(data, (ULONG)size, &done);
    }

    // The closing indexes of the current segment take this much.
    LONGLONG ClosingBytes() {
        LONGLONG n = 0;
        for (auto& st : m_streams)
            n += 32 + 8 * (LONGLONG)(st.segment.size() + 1);
        if (m_segment == 0 && m_compat)
            n += 8 + 16 * (LONGLONG)(m_index.size() + 1);
        return n;
    }

    HRESULT WriteChunk(int stream, const BYTE* p, DWORD n, bool key) {
        if (!m_headerOut) {
            // A file cut off before its finish (the process killed, the disk full) still names
            // its streams; readers take the open movi size (0) as running to the end of the file.
            std::vector<BYTE> h = Header();
            HRESULT hr = Out(0, h.data(), h.size());
            if (FAILED(hr))
                return hr;
            m_headerOut = true;
        }
        StreamInfo& st = m_streams[stream];
        LONGLONG bytes = 8 + (LONGLONG)n + (n & 1);
        bool any = false;
        for (auto& s : m_streams)
            any = any || !s.segment.empty();
        if (any && m_pos + bytes + ClosingBytes() - m_segStart > m_limit) {
            HRESULT hr = CloseSegment();
            if (FAILED(hr))
                return hr;
            hr = OpenSegment();
            if (FAILED(hr))
                return hr;
        }
        std::vector<BYTE> chunk;
        PutFcc(chunk, st.id);
        Put32(chunk, n);
        if (n)
            chunk.insert(chunk.end(), p, p + n);
        if (n & 1)
            chunk.push_back(0);
        HRESULT hr = Out(m_pos, chunk.data(), chunk.size());
        if (FAILED(hr))
            return hr;
        if (m_segment == 0 && m_compat)  // idx1 offsets count from the 'movi' four-character code
            m_index.push_back({MakeFcc(st.id), key ? AVIIF_KEYFRAME : 0, (DWORD)(m_pos - (m_moviStart + 8)), n});
        st.segment.push_back({m_pos + 8, n, key});
        m_pos += (LONGLONG)chunk.size();
        st.chunks++;
        st.bytes += n;
        if (n > st.maxChunk)
            st.maxChunk = n;
        return S_OK;
    }

    // Full interleaving: whole periods go out once every running stream has reached past them.
    HRESULT WriteHeld(bool all) {
        if (m_mode != INTERLEAVE_FULL)
            return S_OK;
        for (;;) {
            bool ready = true, anyHeld = false;
            for (auto& st : m_streams) {
                anyHeld = anyHeld || !st.held.empty();
                if (!st.ended && (st.held.empty() || st.held.back().start < m_nextCut))
                    ready = false;
            }
            if (!anyHeld)
                return S_OK;
            if (!ready && !all && m_heldBytes <= kMaxHeldBytes)
                return S_OK;
            for (size_t i = 0; i < m_streams.size(); i++) {
                StreamInfo& st = m_streams[i];
                while (!st.held.empty() && st.held.front().start < m_nextCut) {
                    Held h = std::move(st.held.front());
                    st.held.pop_front();
                    m_heldBytes -= h.data.size();
                    HRESULT hr = WriteChunk((int)i, h.data.data(), (DWORD)h.data.size(), h.key);
                    if (FAILED(hr))
                        return hr;
                }
            }
            m_nextCut += m_interleave;
        }
    }

    // The 'ix##' chunks of the segment, then (first segment) idx1; the segment's sizes are set.
    HRESULT CloseSegment() {
        for (size_t i = 0; i < m_streams.size(); i++) {
            StreamInfo& st = m_streams[i];
            if (st.segment.empty())
                continue;
            std::vector<BYTE> ix;
            char id[5];
            snprintf(id, sizeof id, "ix%02u", unsigned(i % kMaxStreams));
            PutFcc(ix, id);
            Put32(ix, (DWORD)(24 + 8 * st.segment.size()));
            Put16(ix, 2);     // wLongsPerEntry
            ix.push_back(0);  // bIndexSubType
            ix.push_back(1);  // bIndexType: AVI_INDEX_OF_CHUNKS
            Put32(ix, (DWORD)st.segment.size());
            PutFcc(ix, st.id);
            Put64(ix, (ULONGLONG)m_moviStart);  // qwBaseOffset
            Put32(ix, 0);
            for (const StdEntry& e : st.segment) {
                Put32(ix, (DWORD)(e.offset - m_moviStart));
                Put32(ix, e.size | (e.key ? 0 : kStdIndexFlagNotKey));
            }
            HRESULT hr = Out(m_pos, ix.data(), ix.size());
            if (FAILED(hr))
                return hr;
            if (st.super.size() < (size_t)kSuperEntries)
                st.super.push_back({m_pos, (DWORD)ix.size(), st.Duration(st.segment)});
            else
                NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);  // more segments than the super index holds
            m_pos += (LONGLONG)ix.size();
            st.segment.clear();
        }
        LONGLONG moviSize = m_pos - (m_moviStart + 8);
        if (m_segment == 0) {
            m_firstMoviSize = (DWORD)moviSize;
            if (m_compat) {
                std::vector<BYTE> idx;
                PutFcc(idx, "idx1");
                Put32(idx, (DWORD)(m_index.size() * 16));
                for (auto& e : m_index) {
                    Put32(idx, e.id);
                    Put32(idx, e.flags);
                    Put32(idx, e.offset);
                    Put32(idx, e.size);
                }
                HRESULT hr = Out(m_pos, idx.data(), idx.size());
                if (FAILED(hr))
                    return hr;
                m_pos += (LONGLONG)idx.size();
            }
            m_firstRiffSize = (DWORD)(m_pos - 8);
            return S_OK;  // the first RIFF header is written with the rest of the header
        }
        std::vector<BYTE> sizes;
        Put32(sizes, (DWORD)(m_pos - m_segStart - 8));
        HRESULT hr = Out(m_segStart + 4, sizes.data(), 4);
        sizes.clear();
        Put32(sizes, (DWORD)moviSize);
        return SUCCEEDED(hr) ? Out(m_moviStart + 4, sizes.data(), 4) : hr;
    }
    HRESULT OpenSegment() {
        std::vector<BYTE> h;
        PutFcc(h, "RIFF");
        Put32(h, 0);
        PutFcc(h, "AVIX");
        PutFcc(h, "LIST");
        Put32(h, 0);
        PutFcc(h, "movi");
        HRESULT hr = Out(m_pos, h.data(), h.size());
        if (FAILED(hr))
            return hr;
        m_segStart = m_pos;
        m_moviStart = m_pos + 12;
        m_pos += (LONGLONG)h.size();
        m_segment++;
        return S_OK;
    }

    // RIFF, hdrl (with the super indexes and the OpenDML header) and the movi LIST header,
    // padded with JUNK to kHeaderAlign. Its size does not change from the first to the last.
    std::vector<BYTE> Header() {
        std::vector<BYTE> h;
        PutFcc(h, "RIFF");
        Put32(h, m_firstRiffSize);
        PutFcc(h, "AVI ");
        PutFcc(h, "LIST");
        size_t hdrlSize = h.size();
        Put32(h, 0);
        PutFcc(h, "hdrl");
        const StreamInfo* vid = NULL;
        DWORD maxChunk = 0, firstFrames = 0;
        for (auto& st : m_streams) {
            if (st.video && !vid)
                vid = &st;
            if (st.maxChunk > maxChunk)
                maxChunk = st.maxChunk;
        }
        if (vid)
            firstFrames = vid->super.empty() ? vid->chunks : vid->super[0].duration;
        PutFcc(h, "avih");
        Put32(h, 56);
        Put32(h, vid ? (DWORD)(vid->frameTime / 10) : 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, (m_compat ? AVIF_HASINDEX : 0) | (m_mode == INTERLEAVE_FULL ? AVIF_ISINTERLEAVED : 0));
        Put32(h, firstFrames);  // the first RIFF's frames; all of them are in dmlh
        Put32(h, 0);
        Put32(h, (DWORD)m_streams.size());
        Put32(h, maxChunk + 8);
        Put32(h, vid ? (DWORD)vid->width : 0);
        Put32(h, vid ? (DWORD)(vid->height < 0 ? -vid->height : vid->height) : 0);
        for (int i = 0; i < 4; i++)
            Put32(h, 0);
        const DWORD indxSize = 24 + 16 * kSuperEntries;
        for (auto& st : m_streams) {
            PutFcc(h, "LIST");
            Put32(h, (DWORD)(4 + 8 + 56 + 8 + st.format.size() + 8 + indxSize));
            PutFcc(h, "strl");
            PutFcc(h, "strh");
            Put32(h, 56);
            PutFcc(h, st.video ? "vids" : "auds");
            Put32(h, st.video ? st.fourcc : 0);
            Put32(h, 0);
            Put16(h, 0);
            Put16(h, 0);
            Put32(h, 0);
            if (st.video) {
                DWORD rate = 0, scale = 0;
                FrameRate(st.frameTime, &rate, &scale);
                Put32(h, scale);
                Put32(h, rate);
            } else {
                Put32(h, st.blockAlign);
                Put32(h, st.avgBytes);
            }
            Put32(h, st.video ? 0 : st.startBlocks);
            Put32(h, st.video ? st.chunks : (DWORD)(st.bytes / st.blockAlign));
            Put32(h, st.maxChunk);
            Put32(h, 0xFFFFFFFF);
            Put32(h, st.video ? 0 : st.blockAlign);
            Put16(h, 0);
            Put16(h, 0);
            Put16(h, (WORD)st.width);
            Put16(h, (WORD)(st.height < 0 ? -st.height : st.height));
            PutFcc(h, "strf");
            Put32(h, (DWORD)st.format.size());
            h.insert(h.end(), st.format.begin(), st.format.end());
            PutFcc(h, "indx");
            Put32(h, indxSize - 8);
            Put16(h, 4);     // wLongsPerEntry
            h.push_back(0);  // bIndexSubType
            h.push_back(0);  // bIndexType: AVI_INDEX_OF_INDEXES
            Put32(h, (DWORD)st.super.size());
            PutFcc(h, st.id);
            for (int i = 0; i < 3; i++)
                Put32(h, 0);
            for (int i = 0; i < kSuperEntries; i++) {
                bool used = i < (int)st.super.size();
                Put64(h, used ? (ULONGLONG)st.super[i].offset : 0);
                Put32(h, used ? st.super[i].size : 0);
                Put32(h, used ? st.super[i].duration : 0);
            }
        }
        PutFcc(h, "LIST");
        Put32(h, 4 + 8 + 248);
        PutFcc(h, "odml");
        PutFcc(h, "dmlh");
        Put32(h, 248);
        Put32(h, vid ? vid->chunks : 0);  // every frame of every RIFF
        h.resize(h.size() + 244, 0);
        Set32(h, hdrlSize, (DWORD)(h.size() - hdrlSize - 4));
        size_t junkAt = h.size();
        size_t end = ((junkAt + 8 + 12 + kHeaderAlign - 1) / kHeaderAlign) * kHeaderAlign;
        PutFcc(h, "JUNK");
        Put32(h, (DWORD)(end - 12 - junkAt - 8));
        h.resize(end - 12, 0);
        PutFcc(h, "LIST");
        Put32(h, m_firstMoviSize);
        PutFcc(h, "movi");
        return h;
    }

    // Resumable: a finish cut short by a stopped writer goes on from where it failed, since
    // every step records its progress only once its bytes are out.
    HRESULT Finish() {
        HRESULT hr = WriteHeld(true);
        if (SUCCEEDED(hr) && !m_closed) {
            hr = CloseSegment();
            m_closed = SUCCEEDED(hr);
        }
        if (FAILED(hr))
            return hr;
        std::vector<BYTE> h = Header();
        hr = Out(0, h.data(), h.size());
        m_complete = SUCCEEDED(hr);
        return hr;
    }

    CCritSec m_lock, m_writeLock;
    CAviMuxOutput m_output;
    std::vector<std::unique_ptr<CAviMuxInput>> m_inputs;
    std::vector<StreamInfo> m_streams;
    std::vector<IndexEntry> m_index;  // idx1: the first segment's chunks
    LONGLONG m_pos = 0, m_moviStart = 0, m_segStart = 0, m_limit = kRiffLimit;
    DWORD m_firstRiffSize = 0, m_firstMoviSize = 0;
    int m_segment = 0;
    bool m_started = false, m_viaStream = false;
    bool m_finished = false;   // no more chunks are taken
    bool m_closed = false;     // the last segment's indexes are out
    bool m_complete = false;   // and the header
    bool m_headerOut = false;  // the header with open sizes, before the first chunk
    IStream* m_stream = NULL;  // the writer's, for finishing at Stop
    size_t m_heldBytes = 0;
    REFERENCE_TIME m_nextCut = 0;
    LONG m_master = -1;
    bool m_compat = true;
    InterleavingMode m_mode = INTERLEAVE_CAPTURE;
    REFERENCE_TIME m_interleave = 10000000, m_preroll = 0;
};

// Defined once CAviMux is complete, so that its filter base is found by the conversion.
CAviMuxInput::CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, int index, const std::u16string& name)
    : CBaseInputPin(NAME("AVI mux input"), mux, lock, phr, (LPCWSTR)name.c_str()), m_mux(mux), m_index(index) {}

HRESULT CAviMuxInput::CheckMediaType(const CMediaType* mt) {
    if (*mt->Type() == MEDIATYPE_Video)
        return *mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    if (*mt->Type() == MEDIATYPE_Audio)
        return *mt->FormatType() == FORMAT_WaveFormatEx && mt->FormatLength() >= sizeof(WAVEFORMATEX)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviMuxInput::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr))
        m_mux->InputConnected();
    return hr;
}

STDMETHODIMP CAviMuxInput::Receive(IMediaSample* s) {
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK)
        return hr;
    return m_mux->Chunk(this, s);
}

STDMETHODIMP CAviMuxInput::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_mux->Ended(this);
}

}  // namespace

CUnknown* CALLBACK CreateAviMux(LPUNKNOWN pUnk, HRESULT* phr) { return new CAviMux(pUnk, phr); }
