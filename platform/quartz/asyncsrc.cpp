// "File Source (Async.)": a file opened with IFileSourceFilter and read through IAsyncReader on
// its one output pin. Requests are read when queued and handed back in order by WaitForNext;
// sample times are byte positions times UNITS, as the interface defines.
#include "quartz.h"
#include "stock.h"
#include <deque>

namespace {

class CAsyncSource;

// The reader half of the source. Queued reads go through Request and WaitForNext, direct ones
// through SyncRead and SyncReadAligned; both kinds end in the filter's ReadAt. m_queueLock guards
// the finished queue and the flushing flag.
class CAsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(CAsyncSource* f, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAsyncReader)
            return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int pos, CMediaType* mt) override;

    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                  IMemAllocator** ppActual) override {
        CheckPointer(pProps, E_POINTER);
        CheckPointer(ppActual, E_POINTER);
        *ppActual = NULL;
        ALLOCATOR_PROPERTIES want = *pProps, got;
        // An alignment of 0 becomes 1, which accepts an address at any byte.
        if (want.cbAlign == 0)
            want.cbAlign = 1;
        // Either branch leaves one reference in hand: added to the caller's allocator or born with
        // the new one. It passes to the caller on success and is released if the sizes are
        // refused.
        IMemAllocator* a = pPreferred;
        if (a)
            a->AddRef();
        else if (FAILED(CreateMemoryAllocator(&a)))
            return E_OUTOFMEMORY;
        HRESULT hr = a->SetProperties(&want, &got);
        if (FAILED(hr)) {
            a->Release();
            return hr;
        }
        *ppActual = a;
        return S_OK;
    }
    STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
        CheckPointer(pSample, E_POINTER);
        REFERENCE_TIME a = 0, b = 0;
        if (FAILED(pSample->GetTime(&a, &b)) || a < 0 || b < a)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        // Dividing by UNITS turns times back into bytes: start 40960000000 and stop 81920000000
        // ask for 4096 bytes from offset 4096.
        LONGLONG pos = a / UNITS, len = (b - a) / UNITS;
        // Compared in 64 bits, before the cast to LONG, so an oversized length is refused and not
        // cut short.
        if (len > pSample->GetSize())
            return VFW_E_BUFFER_OVERFLOW;
        CAutoLock l(&m_queueLock);
        if (m_flushing)
            return VFW_E_WRONG_STATE;
        BYTE* p = NULL;
        pSample->GetPointer(&p);
        LONG got = 0;
        // The read happens under the queue lock, which keeps results in request order and makes
        // BeginFlush wait for it. A failed or short read still queues its sample: Request returns
        // S_OK and WaitForNext reports the read's result.
        HRESULT hr = ReadAt(pos, (LONG)len, p, &got);
        pSample->SetActualDataLength(got);
        pSample->AddRef();
        m_done.push_back({pSample, dwUser, hr});
        SetEvent(m_ready);
        return S_OK;
    }
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override {
        CheckPointer(ppSample, E_POINTER);
        CheckPointer(pdwUser, E_POINTER);
        *ppSample = NULL;
        *pdwUser = 0;
        for (;;) {
            {
                CAutoLock l(&m_queueLock);
                // Finished requests come out before the flushing flag is looked at, so a caller
                // can still collect its samples during a flush. The wrong-state result means the
                // queue is empty.
                if (!m_done.empty()) {
                    Done d = m_done.front();
                    m_done.pop_front();
                    *ppSample = d.sample;  // the reference taken in Request goes to the caller
                    *pdwUser = d.user;
                    return d.hr;
                }
                if (m_flushing)
                    return VFW_E_WRONG_STATE;
                // Reset under the lock and only with an empty queue: a Request or BeginFlush that
                // comes after it sets the event again, so its wake-up cannot be lost between here
                // and the wait.
                ResetEvent(m_ready);
            }
            if (WaitForSingleObject(m_ready, dwTimeout) != WAIT_OBJECT_0)
                return VFW_E_TIMEOUT;
        }
    }
    // Reads at once on the caller's thread, past the queue and its flushing flag. Positions and
    // length come from the sample's times as in Request, and S_FALSE tells that the file ended
    // early.
    STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override {
        CheckPointer(pSample, E_POINTER);
        REFERENCE_TIME a = 0, b = 0;
        if (FAILED(pSample->GetTime(&a, &b)) || a < 0 || b < a)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        LONGLONG len = (b - a) / UNITS;
        if (len > pSample->GetSize())
            return VFW_E_BUFFER_OVERFLOW;
        BYTE* p = NULL;
        pSample->GetPointer(&p);
        LONG got = 0;
        HRESULT hr = ReadAt(a / UNITS, (LONG)len, p, &got);
        pSample->SetActualDataLength(got);
        return hr;
    }
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
        CheckPointer(pBuffer, E_POINTER);
        if (llPosition < 0 || lLength < 0)
            return E_INVALIDARG;
        LONG got = 0;
        return ReadAt(llPosition, lLength, pBuffer, &got);
    }
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
    STDMETHODIMP BeginFlush() override {
        CAutoLock l(&m_queueLock);
        m_flushing = true;
        // Wakes a thread blocked in WaitForNext. The event stays set through the flush, as that
        // method does not reset it while m_flushing is true.
        SetEvent(m_ready);
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        CAutoLock l(&m_queueLock);
        m_flushing = false;
        return S_OK;
    }
    // IPin::BeginFlush/EndFlush share their signatures with the reader's: on this output pin the
    // one pair serves as the reader's flush. End of stream is for input pins.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

    ~CAsyncOutputPin() {
        // Samples that were never collected still hold the reference Request took.
        for (Done& d : m_done)
            d.sample->Release();
        CloseHandle(m_ready);
    }

private:
    HRESULT ReadAt(LONGLONG pos, LONG len, BYTE* p, LONG* got);
    struct Done {
        IMediaSample* sample;
        DWORD_PTR user;
        HRESULT hr;
    };
    CAsyncSource* m_source;
    CCritSec m_queueLock;
    std::deque<Done> m_done;
    HANDLE m_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    bool m_flushing = false;
};

// Owns the file and its one pin. Load fixes the file, its size and its media type for the life of
// the filter; the pin reads them through m_source.
class CAsyncSource : public CBaseFilter, public IFileSourceFilter {
public:
    CAsyncSource(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(NAME("File Source (Async.)"), pUnk, &m_lock, CLSID_AsyncReader), m_pin(this, &m_lock, phr) {}
    ~CAsyncSource() {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // No pin until a file is loaded.
    int GetPinCount() override { return m_file != INVALID_HANDLE_VALUE ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 && GetPinCount() ? &m_pin : NULL; }

    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* pmt) override {
        CheckPointer(name, E_POINTER);
        CAutoLock l(&m_lock);
        if (m_file != INVALID_HANDLE_VALUE)
            return E_UNEXPECTED;  // one file per filter
        HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) {
            CloseHandle(h);
            return E_FAIL;
        }
        // Set only once the size is known, so a failed Load leaves the filter without a file or
        // pin and can be tried again. From here on GetPinCount answers 1.
        m_file = h;
        m_size = size.QuadPart;
        m_name = (const char16_t*)name;
        m_type.InitMediaType();
        if (pmt)
            m_type = *pmt;
        else {
            // Without a type from the caller the file is a plain byte stream; the null subtype
            // lets CheckMediaType accept any subtype.
            m_type.SetType(&MEDIATYPE_Stream);
            m_type.SetSubtype(&GUID_NULL);
        }
        // Tells existing pin enumerators that the set of pins has changed.
        m_PinVersion++;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        CheckPointer(ppszFileName, E_POINTER);
        CAutoLock l(&m_lock);
        *ppszFileName = NULL;
        if (m_file == INVALID_HANDLE_VALUE)
            return E_FAIL;
        return CopyCurFile(m_name, m_type, ppszFileName, pmt);
    }

    HRESULT ReadAt(LONGLONG pos, LONG len, BYTE* p, LONG* got) {
        // Seek and read share one file pointer, so they must not interleave with another thread's.
        // A lock apart from m_lock lets a long read run without holding up calls on the filter.
        CAutoLock l(&m_readLock);
        *got = 0;
        // A start at or past the size taken in Load is not an error: it gives no bytes and
        // S_FALSE, or S_OK if none were asked for. With 1000 bytes, a read of 200 at 900 gives 100
        // and S_FALSE.
        if (pos >= m_size)
            return len == 0 ? S_OK : S_FALSE;
        LARGE_INTEGER li;
        li.QuadPart = pos;
        if (!SetFilePointerEx(m_file, li, NULL, FILE_BEGIN))
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD n = 0;
        if (!ReadFile(m_file, p, (DWORD)len, &n, NULL))
            return HRESULT_FROM_WIN32(GetLastError());
        *got = (LONG)n;
        return n == (DWORD)len ? S_OK : S_FALSE;  // S_FALSE: the file ended first
    }
    LONGLONG Size() const { return m_size; }
    const CMediaType& Type() const { return m_type; }

private:
    // Declared before the pin, which keeps the address of m_lock and must not outlive it. The
    // members after the pin are not yet set while its constructor runs, so that constructor only
    // stores the source pointer.
    CCritSec m_lock, m_readLock;
    CAsyncOutputPin m_pin;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    LONGLONG m_size = 0;
    std::u16string m_name;
    CMediaType m_type;
};

CAsyncOutputPin::CAsyncOutputPin(CAsyncSource* f, CCritSec* lock, HRESULT* phr)
    : CBasePin(NAME("Async output"), f, lock, phr, u"Output", PINDIR_OUTPUT), m_source(f) {}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* mt) {
    const CMediaType& mine = m_source->Type();
    if (*mt->Type() != *mine.Type())
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The major type has to match; the subtype counts only if the file has one of its own.
    if (*mine.Subtype() != GUID_NULL && *mt->Subtype() != *mine.Subtype())
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAsyncOutputPin::GetMediaType(int pos, CMediaType* mt) {
    if (pos < 0)
        return E_INVALIDARG;
    if (pos > 0)
        return VFW_S_NO_MORE_ITEMS;
    *mt = m_source->Type();
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    CheckPointer(pTotal, E_POINTER);
    CheckPointer(pAvailable, E_POINTER);
    *pTotal = *pAvailable = m_source->Size();
    return S_OK;
}

HRESULT CAsyncOutputPin::ReadAt(LONGLONG pos, LONG len, BYTE* p, LONG* got) {
    return m_source->ReadAt(pos, len, p, got);
}

}  // namespace

CUnknown* CALLBACK CreateAsyncSource(LPUNKNOWN pUnk, HRESULT* phr) { return new CAsyncSource(pUnk, phr); }
