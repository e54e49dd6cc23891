#include "ts_source.h"

#include <string.h>
#include <uuids.h>

#include <new>

#include <buffer_sizes.h>

namespace {

const ULONG kPacket = CStreamScan::kPacket;
const ULONG kRunBytes = kPacket * 348;  // about 64 KB of whole packets
const ULONG kProbeBytes = 4096;
const ULONG kProgramScanBytes = 2 * 1024 * 1024;
const int kMaxLeftOut = 299;

bool IsStreamType(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_MPEG2_TRANSPORT || subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
}

}  // namespace

// ---- output pin -----------------------------------------------------------------------------

CTsSourceOut::CTsSourceOut(CTsStreamSource* filter, HRESULT* phr)
    : CSourceStream(NAME("TS source output"), phr, filter, u"Out"), source_(filter) {}

HRESULT CTsSourceOut::GetMediaType(CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(source_->ProgramStream() ? &MEDIASUBTYPE_MPEG2_PROGRAM : &MEDIASUBTYPE_MPEG2_TRANSPORT);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CTsSourceOut::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Stream && IsStreamType(*mt->Subtype()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTsSourceOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideAtLeast(allocator, request, 8, long(kRunBytes));
}

HRESULT CTsSourceOut::OnThreadCreate() { return source_->Live() ? S_OK : source_->Rewind(); }

HRESULT CTsSourceOut::DoBufferProcessingLoop() {
    if (source_->Live())
        return S_OK;
    return CSourceStream::DoBufferProcessingLoop();
}

// Runs whose packets are all left out are skipped rather than sent empty.
HRESULT CTsSourceOut::FillBuffer(IMediaSample* sample) {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < long(kRunBytes))
        return E_FAIL;
    const bool program = source_->ProgramStream();
    for (;;) {
        ULONG got = 0;
        HRESULT hr = source_->ReadRun(p, kRunBytes, &got);
        if (hr != S_OK)
            return hr;
        ULONG kept = source_->Pass(p, got, program);
        if (kept) {
            sample->SetActualDataLength(long(kept));
            sample->SetSyncPoint(TRUE);
            return S_OK;
        }
    }
}

// ---- input pin ------------------------------------------------------------------------------

CTsSourceIn::CTsSourceIn(CTsStreamSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("TS source input"), filter, lock, phr, u"In"), source_(filter) {}

HRESULT CTsSourceIn::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_MPEG2_TRANSPORT
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CTsSourceIn::Receive(IMediaSample* sample) {
    CAutoLock l(&receiveLock_);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return source_->DeliverLive(sample);
}

STDMETHODIMP CTsSourceIn::EndOfStream() {
    CAutoLock l(&receiveLock_);
    HRESULT hr = CheckStreaming();
    return hr == S_OK ? source_->DeliverLiveEnd() : hr;
}

// ---- filter ---------------------------------------------------------------------------------

CUnknown* CALLBACK CTsStreamSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    CTsStreamSource* f = new (std::nothrow) CTsStreamSource(outer, &hr);
    if (f && (FAILED(hr) || f->GetPinCount() != 2)) {
        delete f;
        f = nullptr;
        if (SUCCEEDED(hr))
            hr = E_OUTOFMEMORY;
    }
    if (!f && phr)
        *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return f;
}

// The output pin adds itself to the base's pin list; the input pin is this filter's own.
CTsStreamSource::CTsStreamSource(LPUNKNOWN outer, HRESULT* phr)
    : CSource(NAME("TS stream source"), outer, CLSID_TsStreamSource) {
    output_ = new (std::nothrow) CTsSourceOut(this, phr);
    if (output_)
        input_ = new (std::nothrow) CTsSourceIn(this, &m_cStateLock, phr);
}

CTsStreamSource::~CTsStreamSource() {
    delete input_;
    CloseFile();
}

STDMETHODIMP CTsStreamSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_ITsStreamSource)
        return GetInterface(static_cast<ITsStreamSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTsStreamSource::GetPin(int n) {
    if (GetPinCount() != 2)
        return nullptr;
    return n == 0 ? static_cast<CBasePin*>(output_) : n == 1 ? static_cast<CBasePin*>(input_) : nullptr;
}

STDMETHODIMP CTsStreamSource::FindPin(LPCWSTR id, IPin** pin) {
    if (pin && id && input_ && lstrcmpW(id, u"In") == 0) {
        *pin = input_;
        input_->AddRef();
        return S_OK;
    }
    return CSource::FindPin(id, pin);
}

bool CTsStreamSource::ProgramStream() {
    CAutoLock l(&lock_);
    return program_ && !Live();
}

void CTsStreamSource::CloseFile() {
    CAutoLock l(&lock_);
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// The first offset where three packets in a row start with the sync byte; `length` when none.
ULONG CTsStreamSource::FindSync(const BYTE* bytes, ULONG length) const {
    for (ULONG at = 0; at < length; ++at) {
        if (bytes[at] != 0x47)
            continue;
        bool whole = true;
        for (ULONG k = 1; k < 3 && whole; ++k)
            whole = at + k * kPacket >= length || bytes[at + k * kPacket] == 0x47;
        if (whole)
            return at;
    }
    return length;
}

STDMETHODIMP CTsStreamSource::Load(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name)
        return E_POINTER;
    if (lstrlenW(name) > MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    CAutoLock state(&m_cStateLock);
    if (m_State != State_Stopped)
        return VFW_E_WRONG_STATE;
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    BYTE* head = new (std::nothrow) BYTE[kProgramScanBytes];
    DWORD got = 0;
    if (!head || !::ReadFile(file, head, kProgramScanBytes, &got, nullptr)) {
        delete[] head;
        CloseHandle(file);
        return head ? HRESULT_FROM_WIN32(GetLastError()) : E_OUTOFMEMORY;
    }
    const bool program = got >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
    ULONG sync = program ? 0 : FindSync(head, got < kProbeBytes ? got : kProbeBytes);
    if (!program && (got < kPacket || sync >= (got < kProbeBytes ? got : kProbeBytes))) {
        delete[] head;
        CloseHandle(file);
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    CAutoLock l(&lock_);
    CloseFile();
    file_ = file;
    program_ = program;
    start_ = sync;
    lstrcpynW(name_, name, MAX_PATH + 1);
    scan_.Reset();
    if (program)
        scan_.ProgramStream(head, got);
    delete[] head;
    return Rewind();
}

STDMETHODIMP CTsStreamSource::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name)
        return E_POINTER;
    CAutoLock l(&lock_);
    *name = nullptr;
    if (file_ == INVALID_HANDLE_VALUE)
        return S_FALSE;
    size_t bytes = (size_t(lstrlenW(name_)) + 1) * sizeof(WCHAR);
    *name = (LPOLESTR)CoTaskMemAlloc(bytes);
    if (!*name)
        return E_OUTOFMEMORY;
    memcpy(*name, name_, bytes);
    if (mt) {
        memset(mt, 0, sizeof(*mt));
        mt->majortype = MEDIATYPE_Stream;
        mt->subtype = program_ ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG2_TRANSPORT;
        mt->bFixedSizeSamples = FALSE;
    }
    return S_OK;
}

HRESULT CTsStreamSource::Rewind() {
    CAutoLock l(&lock_);
    if (file_ == INVALID_HANDLE_VALUE)
        return VFW_E_NOT_FOUND;
    LARGE_INTEGER at;
    at.QuadPart = start_;
    return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT CTsStreamSource::ReadRun(BYTE* out, ULONG room, ULONG* got) {
    CAutoLock l(&lock_);
    *got = 0;
    if (file_ == INVALID_HANDLE_VALUE)
        return S_FALSE;
    DWORD n = 0;
    if (!::ReadFile(file_, out, room, &n, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    *got = n;
    return n ? S_OK : S_FALSE;
}

// A packet that does not start with the sync byte is dropped up to the next sync, as is a last
// packet cut short.
ULONG CTsStreamSource::Pass(BYTE* bytes, ULONG length, bool program) {
    CAutoLock l(&lock_);
    if (program)
        return length;
    ULONG kept = 0;
    for (ULONG at = 0; at + kPacket <= length;) {
        if (bytes[at] != 0x47) {
            at += 1 + FindSync(bytes + at + 1, length - at - 1);
            continue;
        }
        const BYTE* p = bytes + at;
        scan_.Packet(p);
        DWORD pid = (DWORD(p[1] & 0x1F) << 8) | p[2];
        if (!leaveOut_[pid]) {
            if (kept != at)
                memmove(bytes + kept, p, kPacket);
            kept += kPacket;
        }
        at += kPacket;
    }
    return kept;
}

HRESULT CTsStreamSource::DeliverLive(IMediaSample* in) {
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src)) || !src)
        return E_POINTER;
    const long length = in->GetActualDataLength();
    {
        CAutoLock l(&lock_);
        if (holding_)
            return S_OK;
    }
    if (!output_->IsConnected())
        return S_OK;
    // A receiver's sample may be larger than one buffer: it goes out in runs of whole packets.
    for (long at = 0; at < length;) {
        IMediaSample* out = nullptr;
        HRESULT hr = output_->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* p = nullptr;
        out->GetPointer(&p);
        long n = length - at < long(kRunBytes) ? length - at : long(kRunBytes);
        memcpy(p, src + at, size_t(n));
        at += n;
        ULONG kept = Pass(p, ULONG(n), false);
        hr = S_OK;
        if (kept) {
            out->SetActualDataLength(long(kept));
            hr = output_->Deliver(out);
        }
        out->Release();
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

STDMETHODIMP CTsStreamSource::Command(int code, void* block) {
    const bool needsBlock = code != 51;
    if (needsBlock && !block)
        return E_POINTER;
    DWORD* words = (DWORD*)block;
    ULONG_PTR* slots = (ULONG_PTR*)block;
    CAutoLock l(&lock_);
    switch (code) {
    case 2:
        holding_ = words[0] == 0;
        if (holding_)
            scan_.Reset();
        return S_OK;
    case 3: {
        int count = int(words[1]);
        if (count < 0 || count > kMaxLeftOut)
            return E_INVALIDARG;
        for (int i = 0; i < count; ++i)
            if (words[2 + i] >= 8192)
                return E_INVALIDARG;
        memset(leaveOut_, 0, sizeof(leaveOut_));
        for (int i = 0; i < count; ++i)
            leaveOut_[words[2 + i]] = 1;
        return S_OK;
    }
    case 4: scan_.SetPids(words[1], words[2]); return S_OK;
    case 5:
    case 6: {
        DWORD* a = (DWORD*)slots[1];
        DWORD* b = (DWORD*)slots[2];
        DWORD* c = (DWORD*)slots[3];
        if (slots[0] == 0) {
            scan_.Reset();
            return S_OK;
        }
        if (!a || !b || !c)
            return E_POINTER;
        const StreamFormat& f = scan_.Format();
        if (code == 5)
            *a = f.width, *b = f.height, *c = 0;
        else
            *a = f.audioKind, *b = f.sampleRate, *c = f.channels;
        return S_OK;
    }
    case 8: {
        DWORD* flags = (DWORD*)slots[1];
        if (!flags)
            return E_POINTER;
        *flags = scan_.PidFlags(DWORD(slots[0]));
        return S_OK;
    }
    case 9: value9_ = words[0]; return S_OK;
    case 51: CloseFile(); return S_OK;
    case 52: {
        DWORD* audio = (DWORD*)slots[0];
        DWORD* video = (DWORD*)slots[1];
        if (!audio || !video)
            return E_POINTER;
        if (!program_ || file_ == INVALID_HANDLE_VALUE)
            return E_UNEXPECTED;
        *audio = scan_.Format().audioKind;
        *video = scan_.Format().hasVideo ? 1 : 0;
        return S_OK;
    }
    case 62: value62_ = words[0]; return S_OK;
    default: return E_NOTIMPL;
    }
}
