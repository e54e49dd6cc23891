// The AVI multiplexer: one input pin per stream (a new one appears when the last is connected),
// one byte-stream output whose samples carry their file offsets as start times, for the file
// writer. Chunks are written in the order they arrive (capture interleaving); the index and
// the headers, with the final frame counts and lengths, are written once every connected input
// has ended.
#include "quartz.h"
#include "stock.h"
#include <memory>
#include <string.h>

namespace {

const DWORD kHeaderAlign = 2048;
const long kOutBuffer = 256 * 1024;
const DWORD AVIF_HASINDEX = 0x10;
const DWORD AVIIF_KEYFRAME = 0x10;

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

class CAviMux;

struct StreamInfo {
    bool video = false;
    std::vector<BYTE> format;  // strf: BITMAPINFOHEADER or WAVEFORMATEX
    REFERENCE_TIME frameTime = 0;
    DWORD blockAlign = 1, avgBytes = 0;
    LONG width = 0, height = 0;
    DWORD fourcc = 0;
    DWORD chunks = 0, bytes = 0, maxChunk = 0;
    bool ended = false;
};

class CAviMuxInput : public CBaseInputPin {
public:
    CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, int index, const std::u16string& name)
        : CBaseInputPin(NAME("AVI mux input"), (CBaseFilter*)mux, lock, phr, (LPCWSTR)name.c_str()),
          m_mux(mux), m_index(index) {}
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

    HRESULT Chunk(CAviMuxInput* pin, IMediaSample* s) {
        CAutoLock l(&m_writeLock);
        if (pin->m_stream < 0 || m_finished)
            return S_FALSE;
        StreamInfo& st = m_streams[pin->m_stream];
        BYTE* p = NULL;
        s->GetPointer(&p);
        DWORD n = (DWORD)s->GetActualDataLength();
        char id[5];
        snprintf(id, sizeof id, "%02d%s", pin->m_stream, st.video ? (st.fourcc == 0 ? "db" : "dc") : "wb");
        std::vector<BYTE> chunk;
        PutFcc(chunk, id);
        Put32(chunk, n);
        chunk.insert(chunk.end(), p, p + n);
        if (n & 1)
            chunk.push_back(0);
        HRESULT hr = m_output.WriteAt(m_pos, chunk.data(), chunk.size());
        if (FAILED(hr))
            return hr;
        // idx1 offsets count from the 'movi' four-character code.
        m_index.push_back({MakeFcc(id), s->IsSyncPoint() == S_OK || !st.video ? AVIIF_KEYFRAME : 0,
                           (DWORD)(m_pos - (m_moviStart + 8)), n});
        m_pos += chunk.size();
        st.chunks++;
        st.bytes += n;
        if (n > st.maxChunk)
            st.maxChunk = n;
        return S_OK;
    }
    HRESULT Ended(CAviMuxInput* pin) {
        CAutoLock l(&m_writeLock);
        if (pin->m_stream < 0 || m_finished)
            return S_OK;
        m_streams[pin->m_stream].ended = true;
        for (auto& st : m_streams)
            if (!st.ended)
                return S_OK;
        m_finished = true;
        HRESULT hr = Finish();
        if (FAILED(hr))
            NotifyEvent(EC_ERRORABORT, hr, 0);
        return m_output.DeliverEndOfStream();
    }

    // IConfigAviMux
    STDMETHODIMP SetMasterStream(LONG iStream) override {
        CAutoLock l(&m_lock);
        if (iStream < -1)
            return E_INVALIDARG;
        m_master = iStream;
        return S_OK;
    }
    STDMETHODIMP GetMasterStream(LONG* p) override {
        CheckPointer(p, E_POINTER);
        *p = m_master;
        return S_OK;
    }
    STDMETHODIMP SetOutputCompatibilityIndex(BOOL f) override {
        // Only the AVI 1.0 index (idx1) is written.
        return f ? S_OK : E_NOTIMPL;
    }
    STDMETHODIMP GetOutputCompatibilityIndex(BOOL* p) override {
        CheckPointer(p, E_POINTER);
        *p = TRUE;
        return S_OK;
    }
    // IConfigInterleaving: chunks go out as they arrive, which is what NONE, NONE_BUFFERED and
    // CAPTURE ask for; reordering by time (FULL) is not done.
    STDMETHODIMP put_Mode(InterleavingMode mode) override {
        if (mode == INTERLEAVE_FULL)
            return E_NOTIMPL;
        if (mode != INTERLEAVE_NONE && mode != INTERLEAVE_CAPTURE && mode != INTERLEAVE_NONE_BUFFERED)
            return E_INVALIDARG;
        CAutoLock l(&m_lock);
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
        if ((interleave && *interleave < 0) || (preroll && *preroll < 0))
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

    bool StreamsFixed() { return m_State != State_Stopped; }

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
        snprintf(name, sizeof name, "Input %02d", n);
        std::u16string w(name, name + strlen(name));
        m_inputs.emplace_back(new CAviMuxInput(this, &m_lock, phr, n, w));
        m_PinVersion++;
    }

    HRESULT Start() {
        if (!m_output.IsConnected())
            return VFW_E_NOT_CONNECTED;
        CAutoLock l(&m_writeLock);
        m_streams.clear();
        m_index.clear();
        m_finished = false;
        for (auto& p : m_inputs) {
            p->m_stream = -1;
            if (!p->IsConnected())
                continue;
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
                const BYTE* b = mt.Format();
                st.format.assign(b, b + mt.FormatLength());
            }
            if (st.format.size() & 1)
                st.format.push_back(0);
            p->m_stream = (int)m_streams.size();
            m_streams.push_back(st);
        }
        if (m_streams.empty())
            return VFW_E_NOT_CONNECTED;
        std::vector<BYTE> header = Header(0, 0);
        m_moviStart = header.size() - 12;  // the movi LIST header ends the header block
        m_pos = header.size();
        return S_OK;
    }

    // RIFF, hdrl and the movi LIST header, padded with JUNK to kHeaderAlign.
    std::vector<BYTE> Header(DWORD riffSize, DWORD moviSize) {
        std::vector<BYTE> h;
        PutFcc(h, "RIFF");
        Put32(h, riffSize);
        PutFcc(h, "AVI ");
        PutFcc(h, "LIST");
        size_t hdrlSize = h.size();
        Put32(h, 0);
        PutFcc(h, "hdrl");
        const StreamInfo* vid = NULL;
        DWORD maxChunk = 0, totalFrames = 0;
        for (auto& st : m_streams) {
            if (st.video && !vid)
                vid = &st;
            if (st.maxChunk > maxChunk)
                maxChunk = st.maxChunk;
        }
        if (vid)
            totalFrames = vid->chunks;
        PutFcc(h, "avih");
        Put32(h, 56);
        Put32(h, vid ? (DWORD)(vid->frameTime / 10) : 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, AVIF_HASINDEX);
        Put32(h, totalFrames);
        Put32(h, 0);
        Put32(h, (DWORD)m_streams.size());
        Put32(h, maxChunk + 8);
        Put32(h, vid ? (DWORD)vid->width : 0);
        Put32(h, vid ? (DWORD)(vid->height < 0 ? -vid->height : vid->height) : 0);
        for (int i = 0; i < 4; i++)
            Put32(h, 0);
        for (auto& st : m_streams) {
            PutFcc(h, "LIST");
            Put32(h, (DWORD)(4 + 8 + 56 + 8 + st.format.size()));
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
                // Scale/rate in 100 ns units keep any frame time exact.
                Put32(h, (DWORD)st.frameTime);
                Put32(h, 10000000);
            } else {
                Put32(h, st.blockAlign);
                Put32(h, st.avgBytes);
            }
            Put32(h, 0);
            Put32(h, st.video ? st.chunks : st.bytes / st.blockAlign);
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
        }
        Set32(h, hdrlSize, (DWORD)(h.size() - hdrlSize - 4));
        size_t junkAt = h.size();
        size_t end = ((junkAt + 8 + 12 + kHeaderAlign - 1) / kHeaderAlign) * kHeaderAlign;
        PutFcc(h, "JUNK");
        Put32(h, (DWORD)(end - 12 - junkAt - 8));
        h.resize(end - 12, 0);
        PutFcc(h, "LIST");
        Put32(h, moviSize);
        PutFcc(h, "movi");
        return h;
    }

    HRESULT Finish() {
        std::vector<BYTE> idx;
        PutFcc(idx, "idx1");
        Put32(idx, (DWORD)(m_index.size() * 16));
        for (auto& e : m_index) {
            Put32(idx, e.id);
            Put32(idx, e.flags);
            Put32(idx, e.offset);
            Put32(idx, e.size);
        }
        HRESULT hr = m_output.WriteAt(m_pos, idx.data(), idx.size());
        if (FAILED(hr))
            return hr;
        LONGLONG total = m_pos + (LONGLONG)idx.size();
        if (total > 0xFFFFFFFFLL)
            return E_FAIL;  // past the AVI 1.0 size limit; no OpenDML extension is written
        std::vector<BYTE> h = Header((DWORD)(total - 8), (DWORD)(m_pos - (m_moviStart + 8)));
        return m_output.WriteAt(0, h.data(), h.size());
    }

    CCritSec m_lock, m_writeLock;
    CAviMuxOutput m_output;
    std::vector<std::unique_ptr<CAviMuxInput>> m_inputs;
    std::vector<StreamInfo> m_streams;
    std::vector<IndexEntry> m_index;
    LONGLONG m_pos = 0, m_moviStart = 0;
    bool m_finished = false;
    LONG m_master = -1;
    InterleavingMode m_mode = INTERLEAVE_CAPTURE;
    REFERENCE_TIME m_interleave = 10000000, m_preroll = 0;
};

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
