// Stock filters: the file writer, the null renderer and the audio renderers.
#include "quartz.h"
#include "stock.h"
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---------------------------------------------------------------- File writer
class CFileWriter;

// The input pin also serves IStream, through which a multiplexer writes at any offset, also
// while the graph stops (its last headers and index come after the writer has stopped).
class CFileWriterPin : public CBaseInputPin, public IStream {
public:
    // Shares the filter's state lock. The pin keeps a plain pointer to the writer, which holds the
    // pin as a member and so outlives it.
    CFileWriterPin(CFileWriter* f, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Any type is accepted because the bytes are stored unchanged; the type matters only for where
    // they go, as SetMediaType passes on.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT SetMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    HRESULT BreakConnect() override;

    // IStream
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    CFileWriter* m_writer;
    // Position of the IStream side alone. Samples move the file pointer too, so each stream write
    // hands this offset to WriteAt instead of relying on where the file stands.
    LONGLONG m_streamPos = 0;
};

// The writer ends its streams and says so: it has no seeking, and the graph's end of playback
// waits for the file's last bytes.
class CFileWriter : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
public:
    CFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(NAME("File writer"), pUnk, &m_lock, CLSID_FileWriter), m_pin(this, &m_lock, phr) {}
    ~CFileWriter() { Close(); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
            return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
        if (riid == IID_IAMFilterMiscFlags)
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : NULL; }
    // Reporting itself as a renderer makes the graph wait for this filter's EC_COMPLETE, which
    // Complete sends.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // Only stores the name; the file is created or opened when the filter next leaves the stopped
    // state. Without pmt the type set earlier remains.
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        CheckPointer(pszFileName, E_POINTER);
        CAutoLock l(&m_lock);
        if (m_State != State_Stopped)
            return VFW_E_NOT_STOPPED;
        m_name = (const char16_t*)pszFileName;
        if (pmt)
            m_type = *pmt;
        return S_OK;
    }
    // Fails with a NULL name until SetFileName has been called.
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        CheckPointer(ppszFileName, E_POINTER);
        CAutoLock l(&m_lock);
        *ppszFileName = NULL;
        if (m_name.empty())
            return E_FAIL;
        return CopyCurFile(m_name, m_type, ppszFileName, pmt);
    }
    // AM_FILE_OVERWRITE is the one flag accepted. The mode is read in Open, so a change while the
    // file is open applies from the next start.
    STDMETHODIMP SetMode(DWORD dwFlags) override {
        if (dwFlags & ~AM_FILE_OVERWRITE)
            return E_INVALIDARG;
        CAutoLock l(&m_lock);
        m_mode = dwFlags;
        return S_OK;
    }
    STDMETHODIMP GetMode(DWORD* pdwFlags) override {
        CheckPointer(pdwFlags, E_POINTER);
        *pdwFlags = m_mode;
        return S_OK;
    }

    STDMETHODIMP Pause() override {
        CAutoLock l(&m_lock);
        // Only the step out of the stopped state opens the file. Pausing a running graph comes
        // through here too, and opening again then would truncate a file in overwrite mode. If
        // opening fails, the filter stays stopped.
        if (m_State == State_Stopped) {
            HRESULT hr = Open();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }
    // The base class goes first so the state is already stopped when the file is closed, or when a
    // later Commit looks at it.
    STDMETHODIMP Stop() override {
        CAutoLock l(&m_lock);
        HRESULT hr = CBaseFilter::Stop();
        CAutoLock w(&m_writeLock);
        // A multiplexer writing through IStream finishes after this; it commits to close.
        if (!m_streamUser)
            Close();
        return hr;
    }

    // IStream on the pin: writes at an offset while the file is open.
    HRESULT WriteAt(LONGLONG pos, const void* pv, ULONG cb) {
        CAutoLock w(&m_writeLock);
        if (m_file == INVALID_HANDLE_VALUE)
            return STG_E_ACCESSDENIED;
        LARGE_INTEGER li;
        li.QuadPart = pos;
        DWORD written = 0;
        if (!SetFilePointerEx(m_file, li, NULL, FILE_BEGIN) || !WriteFile(m_file, pv, cb, &written, NULL) ||
            written != cb)
            return STG_E_MEDIUMFULL;
        return S_OK;
    }
    // Gives 0 when no file is open, so a seek from the end then counts from 0.
    LONGLONG FileSize() {
        CAutoLock w(&m_writeLock);
        LARGE_INTEGER size;
        size.QuadPart = 0;
        if (m_file != INVALID_HANDLE_VALUE)
            GetFileSizeEx(m_file, &size);
        return size.QuadPart;
    }
    // Set when the pin hands out IStream and cleared only by UpstreamGone; while it is set, Stop
    // leaves the file open.
    void StreamUsed() { m_streamUser = true; }
    // A commit while the graph is paused or running closes nothing, so more samples can follow.
    // After Stop it is the multiplexer's sign that its last writes are done.
    void StreamCommitted() {
        CAutoLock l(&m_lock);
        CAutoLock w(&m_writeLock);
        if (m_State == State_Stopped)
            Close();
    }
    // Without an upstream filter nobody is left to commit: a file kept open for one is closed.
    void UpstreamGone() {
        CAutoLock w(&m_writeLock);
        m_streamUser = false;
        if (m_State == State_Stopped)
            Close();
    }

    // Stream samples carry their byte offset as the start time (the multiplexer rewrites its
    // headers that way); samples without times are appended.
    HRESULT Write(IMediaSample* s) {
        CAutoLock w(&m_writeLock);
        if (m_file == INVALID_HANDLE_VALUE)
            return VFW_E_WRONG_STATE;
        BYTE* p = NULL;
        s->GetPointer(&p);
        long n = s->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        LARGE_INTEGER pos;
        // In a byte stream, a start time of 4096 puts the data at byte 4096, over whatever is
        // there. For other types the times are real media times and the data goes to the end of
        // the file.
        if (m_byteStream && SUCCEEDED(s->GetTime(&start, &stop)) && start >= 0) {
            pos.QuadPart = start;
            if (!SetFilePointerEx(m_file, pos, NULL, FILE_BEGIN))
                return HRESULT_FROM_WIN32(GetLastError());
        } else {
            // The end is looked up for each appended sample, since an earlier write at an offset
            // may have left the file pointer in the middle.
            pos.QuadPart = 0;
            SetFilePointerEx(m_file, pos, NULL, FILE_END);
        }
        DWORD written = 0;
        if (n > 0 && (!WriteFile(m_file, p, (DWORD)n, &written, NULL) || written != (DWORD)n)) {
            // A short write can leave the last error at 0, which converts to S_OK. E_FAIL stands
            // in for it, both in the event and in the result, so the failure is not taken for
            // success.
            HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            // A full disk or a failed write ends the stream for the application to see.
            NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : E_FAIL, 0);
            return FAILED(hr) ? hr : E_FAIL;
        }
        return S_OK;
    }
    void SetByteStream(bool b) { m_byteStream = b; }
    void Complete() { NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR) static_cast<IBaseFilter*>(this)); }

private:
    // Called by Pause with m_lock held. Without AM_FILE_OVERWRITE an existing file keeps its
    // contents: samples without offsets are added after them, and those with offsets replace bytes
    // in place.
    HRESULT Open() {
        if (m_name.empty())
            return E_FAIL;  // no file set
        CAutoLock w(&m_writeLock);
        // A handle left open for writing would make the next CreateFileW fail with a sharing
        // violation, as the file is shared for reading only.
        Close();  // still open when the last multiplexer did not commit
        m_file = CreateFileW((LPCWSTR)m_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL,
                             (m_mode & AM_FILE_OVERWRITE) ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (m_file == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    // May be called repeatedly. It takes no lock itself, so callers other than the destructor hold
    // m_writeLock.
    void Close() {
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
            m_file = INVALID_HANDLE_VALUE;
        }
    }

    // m_lock guards the filter state and settings, m_writeLock the file handle and its pointer.
    // Where both are taken, m_lock comes first; keep that order, or Stop and Commit on different
    // threads can deadlock. The sample and stream writes take only m_writeLock and so do not wait
    // for a state change.
    CCritSec m_lock, m_writeLock;
    CFileWriterPin m_pin;
    std::u16string m_name;
    CMediaType m_type;
    DWORD m_mode = 0;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_byteStream = false;  // MEDIATYPE_Stream: start times are byte offsets
    bool m_streamUser = false;  // an upstream filter took IStream
};

CFileWriterPin::CFileWriterPin(CFileWriter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("File writer input"), f, lock, phr, u"in"), m_writer(f) {}

STDMETHODIMP CFileWriterPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IStream) {
        // Asking for the interface is what marks the upstream filter as a stream writer, even
        // before it writes anything.
        m_writer->StreamUsed();
        return GetInterface(static_cast<IStream*>(this), ppv);
    }
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The position moves only after a complete write, so a failed call can be repeated at the same
// offset. pcbWritten may be NULL; on failure it receives 0.
STDMETHODIMP CFileWriterPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    CheckPointer(pv, STG_E_INVALIDPOINTER);
    HRESULT hr = m_writer->WriteAt(m_streamPos, pv, cb);
    if (SUCCEEDED(hr))
        m_streamPos += cb;
    if (pcbWritten)
        *pcbWritten = SUCCEEDED(hr) ? cb : 0;
    return hr;
}

STDMETHODIMP CFileWriterPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    // An unknown origin also takes the file size here, but is refused on the next line before the
    // base is used.
    LONGLONG base = dwOrigin == STREAM_SEEK_SET ? 0 : dwOrigin == STREAM_SEEK_CUR ? m_streamPos : m_writer->FileSize();
    if (dwOrigin > STREAM_SEEK_END)
        return STG_E_INVALIDFUNCTION;
    // From the end of a file of 1000 bytes, a move of -8 gives 992 and a move of -1001 is refused
    // with the position unchanged. Moving past the end is allowed; the file grows only when
    // something is written there.
    if (base + dlibMove.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    m_streamPos = base + dlibMove.QuadPart;
    if (plibNewPosition)
        plibNewPosition->QuadPart = (ULONGLONG)m_streamPos;
    return S_OK;
}

// The flags are ignored. Writes have already gone to the file, so all that is left is to close it
// if the graph has stopped.
STDMETHODIMP CFileWriterPin::Commit(DWORD) {
    m_writer->StreamCommitted();
    return S_OK;
}

HRESULT CFileWriterPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    // Decided anew for each connection, because it selects between writing at offsets and
    // appending.
    if (SUCCEEDED(hr))
        m_writer->SetByteStream(*mt->Type() == MEDIATYPE_Stream);
    return hr;
}

STDMETHODIMP CFileWriterPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The base class returns S_FALSE during a flush and an error when stopped. Testing for S_OK
    // rather than success keeps flushed samples out of the file.
    if (hr != S_OK)
        return hr;
    return m_writer->Write(pSample);
}

HRESULT CFileWriterPin::BreakConnect() {
    // Clears the stream-user mark, so the next upstream filter is judged by its own request for
    // IStream and a plain one gets its file closed in Stop.
    m_writer->UpstreamGone();
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CFileWriterPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    // Completion is not signalled while flushing or stopped. Otherwise it can be sent at once:
    // Receive writes each sample before returning, so none is queued.
    if (hr != S_OK)
        return hr;
    m_writer->Complete();
    return S_OK;
}

// ---------------------------------------------------------------- Null renderer
class CNullRenderer : public CBaseRenderer {
public:
    CNullRenderer(LPUNKNOWN pUnk, HRESULT* phr) : CBaseRenderer(CLSID_NullRenderer, NAME("Null renderer"), pUnk, phr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // The data is dropped. The base renderer still holds each sample until its time when the graph
    // has a clock, so the stream runs in real time.
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// ---------------------------------------------------------------- Audio renderer
// Plays PCM in real time: each sample is held until its time on the graph clock, so the
// stream is consumed at the rate it would be heard. With the recording setting it writes what
// it played (after volume and balance) to a WAV file.
//
// Like a sound device, the renderer is a clock: the simulated device consumes the samples at the
// rate of the platform's time base, so its clock runs on that time base and the graph picks it
// as its default sync source. The clock is part of the renderer's identity (aggregated).
class CAudioRenderer : public CBaseRenderer, public IBasicAudio {
public:
    // The clock gets the renderer's owner as its outer unknown, so references to the clock keep
    // the whole filter alive and a query on it finds the renderer's interfaces.
    CAudioRenderer(REFCLSID clsid, LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseRenderer(clsid, NAME("Audio renderer"), pUnk, phr),
          m_clock(NAME("Audio renderer clock"), GetOwner(), phr) {}
    ~CAudioRenderer() { CloseRecording(); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IBasicAudio)
            return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        // The clock is a separate member object, so its interface comes from m_clock and not from
        // a cast of this.
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(&m_clock), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // Other code depends on these limits: SetMediaType copies a whole WAVEFORMATEX, and ApplyGain
    // divides by the channel count and handles just 8 and 16 bits. The block size must fit the
    // rest, for example 2 channels of 16 bits give 4 bytes.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (*mt->Type() != MEDIATYPE_Audio || *mt->FormatType() != FORMAT_WaveFormatEx ||
            mt->FormatLength() < sizeof(WAVEFORMATEX))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const WAVEFORMATEX* wf = (const WAVEFORMATEX*)mt->Format();
        if (wf->wFormatTag != WAVE_FORMAT_PCM || wf->nChannels == 0 || wf->nChannels > 8 ||
            (wf->wBitsPerSample != 8 && wf->wBitsPerSample != 16) || wf->nSamplesPerSec == 0 ||
            wf->nBlockAlign != wf->nChannels * wf->wBitsPerSample / 8)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        memcpy(&m_format, mt->Format(), sizeof(WAVEFORMATEX));
        // Only the fixed part of the format is copied, so no extra bytes follow it here.
        m_format.cbSize = 0;
        return S_OK;
    }
    HRESULT OnStartStreaming() override {
        CAutoLock l(&m_recordLock);
        // Still open when the graph resumes from a pause, and the recording then continues. A new
        // file, truncating the old one, starts only after Stop has closed it. If the file cannot
        // be opened, playback goes on without recording.
        if (m_wav == NULL) {
            std::string path = RecordPath();
            if (!path.empty()) {
                m_wav = fopen(path.c_str(), "wb");
                if (m_wav) {
                    m_dataBytes = 0;
                    // Written with a data size of 0 to reserve the space at the front;
                    // CloseRecording fills in the sizes.
                    WriteHeader();
                }
            }
        }
        return S_OK;
    }
    // This is also reached on a pause, so the recording is left open here and closed in Stop.
    HRESULT OnStopStreaming() override { return S_OK; }
    STDMETHODIMP Stop() override {
        // Streaming is ended before the file is closed, so that the last sample is counted in the
        // header.
        HRESULT hr = CBaseRenderer::Stop();
        CloseRecording();
        return hr;
    }
    // The base class calls this when the sample is due, so the waiting is already over. Without a
    // recording there is nothing left to do.
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = NULL;
        s->GetPointer(&p);
        long n = s->GetActualDataLength();
        CAutoLock l(&m_recordLock);
        if (!m_wav || n <= 0)
            return S_OK;
        // Gain is applied to a copy, as the sample's buffer belongs to the allocator and may be
        // shared with upstream filters.
        std::vector<BYTE> out(p, p + n);
        ApplyGain(out);
        if (fwrite(out.data(), 1, out.size(), m_wav) == out.size())
            m_dataBytes += (DWORD)out.size();
        return S_OK;
    }

    // IBasicAudio (volume in 1/100 dB from -10000 to 0, balance -10000 left .. 10000 right)
    STDMETHODIMP GetTypeInfoCount(UINT* p) override {
        CheckPointer(p, E_POINTER);
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP put_Volume(long v) override {
        if (v < -10000 || v > 0)
            return E_INVALIDARG;
        // The same lock is held while a sample is scaled and written, so a change takes effect
        // between samples and not in the middle of one.
        CAutoLock l(&m_recordLock);
        m_volume = v;
        return S_OK;
    }
    STDMETHODIMP get_Volume(long* v) override {
        CheckPointer(v, E_POINTER);
        *v = m_volume;
        return S_OK;
    }
    STDMETHODIMP put_Balance(long b) override {
        if (b < -10000 || b > 10000)
            return E_INVALIDARG;
        CAutoLock l(&m_recordLock);
        m_balance = b;
        return S_OK;
    }
    STDMETHODIMP get_Balance(long* b) override {
        CheckPointer(b, E_POINTER);
        *b = m_balance;
        return S_OK;
    }

private:
    // The environment variable wins over the settings file. An empty result means no recording,
    // which is also what a missing WP_MACHINE or settings file gives.
    static std::string RecordPath() {
        if (const char* e = getenv(WP_AUDIO_RECORD_ENV))
            return e;
        const char* m = getenv("WP_MACHINE");
        if (!m)
            return "";
        std::string setting = std::string(m) + "/settings/" WP_AUDIO_RECORD_SETTING;
        FILE* f = fopen(setting.c_str(), "rb");
        if (!f)
            return "";
        char buf[1024] = {0};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        std::string s(buf, n);
        // Line ends and spaces after the path, as an editor may leave them, would otherwise become
        // part of the file name.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        return s;
    }
    // Hundredths of a decibel to an amplitude factor: dividing by 100 gives decibels, and by 20
    // the power of ten. -2000 gives 0.1 and -600 about 0.5.
    static double Gain(long hundredthsDb) { return pow(10.0, hundredthsDb / 2000.0); }
    void ApplyGain(std::vector<BYTE>& data) {
        if (m_volume == 0 && m_balance == 0)
            return;
        int ch = m_format.nChannels;
        // The lowest volume is full silence rather than the factor 0.00001 the formula would give.
        double g = m_volume <= -10000 ? 0.0 : Gain(m_volume);
        // Balance attenuates the other side: positive values turn the left channel down.
        double left = m_balance > 0 ? Gain(-m_balance) : 1.0, right = m_balance < 0 ? Gain(m_balance) : 1.0;
        if (m_format.wBitsPerSample == 16) {
            // Counts single 16-bit values over all channels, not groups of one per channel; the
            // channel is the index modulo ch. An odd last byte stays unchanged.
            size_t frames = data.size() / 2;
            for (size_t i = 0; i < frames; i++) {
                int c = (int)(i % ch);
                // Balance acts on the first two channels only; mono and any further channels get
                // the volume alone. With balance 2000 the left factor is 0.1 and the right stays
                // 1.
                double f = g * (ch >= 2 ? (c == 0 ? left : c == 1 ? right : 1.0) : 1.0);
                int16_t v;
                memcpy(&v, &data[i * 2], 2);
                // No clipping is needed, because volume and balance can only attenuate and the
                // factor is at most 1.
                v = (int16_t)lrint(v * f);
                memcpy(&data[i * 2], &v, 2);
            }
        } else {
            for (size_t i = 0; i < data.size(); i++) {
                int c = (int)(i % ch);
                double f = g * (ch >= 2 ? (c == 0 ? left : c == 1 ? right : 1.0) : 1.0);
                // 8-bit PCM is unsigned with silence at 128, so the distance from 128 is scaled:
                // 228 at factor 0.1 becomes 128 + 10 = 138.
                data[i] = (BYTE)(128 + lrint(((int)data[i] - 128) * f));
            }
        }
    }
    // Writes 44 bytes at the current position. The length is the same each time, so the second
    // call replaces the first header without touching the samples after it.
    void WriteHeader() {
        auto u32 = [&](DWORD v) { fwrite(&v, 4, 1, m_wav); };
        auto u16 = [&](WORD v) { fwrite(&v, 2, 1, m_wav); };
        fwrite("RIFF", 1, 4, m_wav);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
        u32(36 + m_dataBytes);
        fwrite("WAVEfmt ", 1, 8, m_wav);
        u32(16);
        u16(m_format.wFormatTag);
        u16(m_format.nChannels);
        u32(m_format.nSamplesPerSec);
        // Bytes per second: 44100 Hz with 4-byte blocks gives 176400.
        u32(m_format.nSamplesPerSec * m_format.nBlockAlign);
        u16(m_format.nBlockAlign);
        u16(m_format.wBitsPerSample);
        fwrite("data", 1, 4, m_wav);
        u32(m_dataBytes);
    }
    // Called from Stop and again from the destructor; the second call finds m_wav NULL and does
    // nothing.
    void CloseRecording() {
        CAutoLock l(&m_recordLock);
        if (!m_wav)
            return;
        fseek(m_wav, 0, SEEK_SET);
        WriteHeader();  // the sizes, now that they are known
        fclose(m_wav);
        m_wav = NULL;
    }

    CBaseReferenceClock m_clock;
    CCritSec m_recordLock;
    WAVEFORMATEX m_format = {};
    FILE* m_wav = NULL;
    // Grows only by buffers written in full, and goes into both size fields of the header.
    DWORD m_dataBytes = 0;
    long m_volume = 0, m_balance = 0;
};

}  // namespace

CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr) { return new CFileWriter(pUnk, phr); }
CUnknown* CALLBACK CreateNullRenderer(LPUNKNOWN pUnk, HRESULT* phr) { return new CNullRenderer(pUnk, phr); }
// This and the waveOut renderer are the same class and behave alike; only the CLSID they report
// differs.
CUnknown* CALLBACK CreateDSoundRenderer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CAudioRenderer(CLSID_DSoundRender, pUnk, phr);
}
CUnknown* CALLBACK CreateWaveOutRenderer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CAudioRenderer(CLSID_AudioRender, pUnk, phr);
}
