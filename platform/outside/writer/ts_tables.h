// The program tables a later part of a split transport stream begins with: the last PAT seen in
// the stream and the last PMT of each program it lists, each kept when its section fits one
// packet. A part cut from the middle of a stream then names its streams from its first packets,
// however short it is.
#pragma once

#include <windef.h>

class CTsTables {
public:
    static const ULONG kPacket = 188;
    static const int kMaxPrograms = 8;
    static const ULONG kMaxLead = kPacket * (1 + kMaxPrograms);

    void Reset();
    // The stream's next bytes, in order from a packet boundary; packets may straddle calls.
    void Feed(const BYTE* data, ULONG length);
    // The copies (PAT, then the PMTs) into `out`, each marked as a continuity discontinuity
    // (ISO/IEC 13818-1 2.4.3.5) so that the parts joined again stay free of counter errors.
    // Returns their bytes: 0 until a PAT and one of its PMTs have been seen.
    ULONG Lead(BYTE out[kMaxLead]) const;

private:
    void Inspect(const BYTE* packet);

    BYTE carry_[kPacket] = {};
    ULONG carried_ = 0;
    BYTE pat_[kPacket] = {};
    bool hasPat_ = false;
    int programs_ = 0;
    WORD pmtPid_[kMaxPrograms] = {};
    BYTE pmt_[kMaxPrograms][kPacket] = {};
    bool hasPmt_[kMaxPrograms] = {};
};
