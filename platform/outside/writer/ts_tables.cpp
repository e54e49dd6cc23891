#include "ts_tables.h"

#include <string.h>

namespace {

const BYTE kSync = 0x47;
const BYTE kTablePat = 0x00, kTablePmt = 0x02;

WORD PidOf(const BYTE* p) { return WORD(((p[1] & 0x1F) << 8) | p[2]); }

// Where the section of a packet that starts one lies, when it is whole in the packet: the
// offset of its table id and its bytes. False otherwise.
bool WholeSection(const BYTE* p, ULONG* at, ULONG* bytes) {
    const BYTE control = (p[3] >> 4) & 3;
    if (p[0] != kSync || !(p[1] & 0x40) || !(control & 1))
        return false;
    ULONG payload = 4 + ((control & 2) ? 1 + ULONG(p[4]) : 0);
    if (payload >= CTsTables::kPacket)
        return false;
    const ULONG section = payload + 1 + p[payload];
    if (section + 3 > CTsTables::kPacket)
        return false;
    const ULONG length = 3 + (ULONG(p[section + 1] & 0x0F) << 8 | p[section + 2]);
    if (section + length > CTsTables::kPacket)
        return false;
    *at = section;
    *bytes = length;
    return true;
}

// A copy of `src` whose adaptation field says its counter is discontinuous. A packet without an
// adaptation field gets one of 2 bytes, which its stuffing after the section must give room for.
bool MarkedCopy(const BYTE* src, BYTE* out) {
    ULONG at = 0, bytes = 0;
    if (!WholeSection(src, &at, &bytes))
        return false;
    const BYTE control = (src[3] >> 4) & 3;
    if ((control & 2) && src[4] > 0) {
        memcpy(out, src, CTsTables::kPacket);
        out[5] |= 0x80;
        return true;
    }
    const ULONG payload = (control & 2) ? 5 : 4;  // an empty adaptation field is replaced
    const ULONG grow = (control & 2) ? 1 : 2;
    if (at + bytes + grow > CTsTables::kPacket)
        return false;
    memcpy(out, src, 4);
    out[3] = BYTE((src[3] & 0xCF) | 0x30);
    out[4] = 1;
    out[5] = 0x80;
    memcpy(out + 6, src + payload, CTsTables::kPacket - 6);
    return true;
}

}  // namespace

void CTsTables::Reset() {
    carried_ = 0;
    hasPat_ = false;
    programs_ = 0;
    for (bool& h : hasPmt_)
        h = false;
}

void CTsTables::Feed(const BYTE* data, ULONG length) {
    if (carried_) {
        const ULONG n = length < kPacket - carried_ ? length : kPacket - carried_;
        memcpy(carry_ + carried_, data, n);
        carried_ += n, data += n, length -= n;
        if (carried_ < kPacket)
            return;
        Inspect(carry_);
        carried_ = 0;
    }
    for (; length >= kPacket; data += kPacket, length -= kPacket)
        Inspect(data);
    memcpy(carry_, data, length);
    carried_ = length;
}

void CTsTables::Inspect(const BYTE* p) {
    ULONG at = 0, bytes = 0;
    if (!WholeSection(p, &at, &bytes))
        return;
    const WORD pid = PidOf(p);
    if (pid == 0 && p[at] == kTablePat) {
        // Program entries follow the 8-byte head and end before the CRC.
        WORD pids[kMaxPrograms];
        int n = 0;
        for (ULONG e = at + 8; e + 4 <= at + bytes - 4 && n < kMaxPrograms; e += 4)
            if ((p[e] | p[e + 1]) != 0)  // program 0 names the network PID
                pids[n++] = WORD(((p[e + 2] & 0x1F) << 8) | p[e + 3]);
        for (int i = 0; i < n; ++i)
            if (i >= programs_ || pmtPid_[i] != pids[i]) {
                pmtPid_[i] = pids[i];
                hasPmt_[i] = false;
            }
        programs_ = n;
        memcpy(pat_, p, kPacket);
        hasPat_ = true;
        return;
    }
    if (p[at] != kTablePmt)
        return;
    for (int i = 0; i < programs_; ++i)
        if (pmtPid_[i] == pid) {
            memcpy(pmt_[i], p, kPacket);
            hasPmt_[i] = true;
        }
}

ULONG CTsTables::Lead(BYTE out[kMaxLead]) const {
    if (!hasPat_ || !MarkedCopy(pat_, out))
        return 0;
    ULONG n = kPacket;
    for (int i = 0; i < programs_; ++i)
        if (hasPmt_[i] && MarkedCopy(pmt_[i], out + n))
            n += kPacket;
    return n > kPacket ? n : 0;
}
