// What the stream source learns of the stream it passes on: each PID's scrambling bits, and the
// video size and audio kind of the PIDs it is told (or the first video and audio elementary
// streams it meets); of a program stream, which streams it carries.
#pragma once

#include <windows.h>

#include <mpeg_header_parser.h>

// Audio kinds as the source answers them: MPEG audio by layer, AC-3, DTS.
enum : DWORD {
    kAudioNone = 0,
    kAudioLayer1 = 1,
    kAudioLayer2 = 2,
    kAudioLayer3 = 3,
    kAudioAc3 = 0x10,
    kAudioDts = 0x20
};

struct StreamFormat {
    DWORD width = 0, height = 0, interlaced = 0;
    DWORD audioKind = kAudioNone, sampleRate = 0, channels = 0;
    bool hasVideo = false;
};

class CStreamScan {
public:
    static const ULONG kPacket = 188;

    CStreamScan() { Reset(); }
    void Reset();
    // The elementary PIDs to read the format from; 0x1FFF or above: the first of their kind.
    void SetPids(DWORD video, DWORD audio);

    // Transport packets (each starting with 0x47).
    void Packet(const BYTE* packet);
    // The opening bytes of a program stream: the first video and audio PES packets in them.
    void ProgramStream(const BYTE* bytes, ULONG length);

    // Bit 0: the PID was seen; bits 2-3: the scrambling control bits its packets carried.
    DWORD PidFlags(DWORD pid) const { return pid < 8192 ? flags_[pid] : 0; }
    const StreamFormat& Format() const { return format_; }

private:
    struct Pes {
        DWORD pid;
        bool active;  // collecting after a payload unit start
        BYTE bytes[16384];
        ULONG length;
    };
    void Payload(Pes& pes, bool video, const BYTE* bytes, ULONG length, bool start);
    void Video(const BYTE* es, ULONG length);
    void Audio(const BYTE* es, ULONG length, BYTE streamId);
    // A PES packet's elementary bytes: false when the header is not whole yet.
    static bool PesBody(const BYTE* pes, ULONG length, const BYTE** es, ULONG* esLength, BYTE* streamId);

    BYTE flags_[8192];
    DWORD wantVideo_ = 0x1FFF, wantAudio_ = 0x1FFF;
    Pes video_, audio_;
    StreamFormat format_;
    bool videoKnown_ = false, audioKnown_ = false;
};
