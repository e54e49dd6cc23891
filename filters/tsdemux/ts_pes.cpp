#include "ts_pes.h"

#include <string.h>

#include <winerror.h>
#include <new>

namespace {

// A 33-bit timestamp in 5 bytes with its marker bits (ISO/IEC 13818-1 2.4.3.7).
bool ReadTimestamp(const BYTE* b, BYTE prefix, LONGLONG* value) {
    if ((b[0] & 0xF1) != (prefix | 1) || !(b[2] & 1) || !(b[4] & 1))
        return false;
    ULONGLONG v = ((ULONGLONG)(b[0] & 0x0E) << 29) | ((ULONGLONG)b[1] << 22) | ((ULONGLONG)(b[2] & 0xFE) << 14) |
                  ((ULONGLONG)b[3] << 7) | (b[4] >> 1);
    *value = (LONGLONG)(v * 3000 / 27);
    return true;
}

}  // namespace

ULONG PesHeaderLength(const BYTE* pes, ULONG length) { return length < 9 ? 0 : 9 + pes[8]; }

HRESULT ParsePesTimestamps(const BYTE* pes, ULONG length, LONGLONG* pts, LONGLONG* dts) {
    *pts = 0;
    *dts = 0;
    ULONG header = PesHeaderLength(pes, length);
    if (header == 0 || header > length || (pes[6] & 0xC0) != 0x80)
        return E_FAIL;
    BYTE flags = pes[7] >> 6;
    if (flags == 2) {
        if (header < 14 || !ReadTimestamp(pes + 9, 0x20, pts))
            return E_FAIL;
    } else if (flags == 3) {
        if (header < 19 || !ReadTimestamp(pes + 9, 0x30, pts) || !ReadTimestamp(pes + 14, 0x10, dts))
            return E_FAIL;
    }
    return S_OK;
}

bool TsPesAssembler::Reserve(ULONG bytes) {
    if (length_ + bytes <= capacity_)
        return true;
    ULONG want = capacity_ ? capacity_ : 0x10000;
    while (want < length_ + bytes)
        want *= 2;
    BYTE* grown = new (std::nothrow) BYTE[want];
    if (!grown)
        return false;
    if (length_)
        memcpy(grown, buffer_, length_);
    delete[] buffer_;
    buffer_ = grown;
    capacity_ = want;
    return true;
}

bool TsPesAssembler::Attach(BYTE* buffer, ULONG room, void* holder, TsPesRelease release) {
    if (!active_ || attached_ || !buffer || length_ > room)
        return false;
    memcpy(buffer, buffer_, length_);
    attached_ = buffer;
    attachedRoom_ = room;
    holder_ = holder;
    release_ = release;
    return true;
}

bool TsPesAssembler::Detach(bool keep) {
    if (!attached_)
        return true;
    BYTE* from = attached_;
    attached_ = nullptr;
    bool kept = true;
    if (keep) {
        ULONG n = length_;
        length_ = 0;
        kept = Reserve(n);
        if (kept) {
            memcpy(buffer_, from, n);
            length_ = n;
        }
    }
    if (release_)
        release_(holder_);
    holder_ = nullptr;
    release_ = nullptr;
    return kept;
}

void TsPesAssembler::Drop() {
    Detach(false);
    length_ = 0;
    active_ = false;
    discontinuity_ = true;
}

void TsPesAssembler::Reset() { Drop(); }

HRESULT TsPesAssembler::Finish(ITsPesSink* sink) {
    if (!active_)
        return S_OK;
    TsPes pes = {attached_ ? attached_ : buffer_, length_, true, pts_, dts_, discontinuity_, holder_};
    // The attached buffer is the sink's from here on.
    attached_ = nullptr;
    holder_ = nullptr;
    release_ = nullptr;
    active_ = false;
    length_ = 0;
    discontinuity_ = false;
    return sink->OnTsPes(pes);
}

HRESULT TsPesAssembler::Begin(const BYTE* payload, ULONG length, LONGLONG pts, LONGLONG dts, ITsPesSink* sink) {
    HRESULT hr = Finish(sink);
    pts_ = pts;
    dts_ = dts;
    active_ = true;
    length_ = 0;
    HRESULT more = Continue(payload, length);
    return FAILED(more) ? more : hr;
}

HRESULT TsPesAssembler::Split(ULONG back, LONGLONG pts, LONGLONG dts, ITsPesSink* sink) {
    BYTE carried[16];
    if (!active_ || back > length_ || back > sizeof(carried))
        return E_INVALIDARG;
    memcpy(carried, Data() + length_ - back, back);
    length_ -= back;
    return Begin(carried, back, pts, dts, sink);
}

HRESULT TsPesAssembler::Continue(const BYTE* payload, ULONG length) {
    if (!active_ || !length)
        return S_OK;
    if (attached_) {
        if (length <= attachedRoom_ - length_) {
            memcpy(attached_ + length_, payload, length);
            length_ += length;
            return S_OK;
        }
        if (!Detach(true)) {
            Drop();
            return E_OUTOFMEMORY;
        }
    }
    if (!Reserve(length)) {
        Drop();
        return E_OUTOFMEMORY;
    }
    memcpy(buffer_ + length_, payload, length);
    length_ += length;
    return S_OK;
}

HRESULT TsPesAssembler::Packet(const BYTE* payload, ULONG length, bool unitStart, int continuity, ITsPesSink* sink) {
    if (continuity != 0) {
        Drop();
        return S_OK;
    }
    if (!unitStart)
        return Continue(payload, length);
    LONGLONG pts, dts;
    ULONG header = PesHeaderLength(payload, length);
    if (header == 0 || header > length || payload[0] || payload[1] || payload[2] != 1 ||
        FAILED(ParsePesTimestamps(payload, length, &pts, &dts))) {
        HRESULT hr = Finish(sink);
        Drop();
        return hr;
    }
    return Begin(payload + header, length - header, pts, dts, sink);
}
