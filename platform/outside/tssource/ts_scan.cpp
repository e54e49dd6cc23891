/*
 * Reads picture size, interlacing and audio kind, rate and channels from raw transport or program
 * stream bytes, and gathers scrambling bits per PID. Packet picks the video and audio PIDs and
 * hands their bytes to Payload, which collects one PES packet until the next begins; PesBody then
 * strips the header, and Video or Audio parses the rest into format_. ProgramStream uses the same
 * three parsers directly on one buffer. Once videoKnown_ or audioKnown_ is set, that kind is
 * parsed no more until Reset or SetPids clears it.
 */
#include "ts_scan.h"

#include <string.h>

namespace {

const DWORD kAnyPid = 0x1FFF;

// ISO/IEC 11172-3 header: layer, sampling rate (MPEG-1, -2 and 2.5) and channels.
bool MpegAudioHeader(const BYTE* p, ULONG length, DWORD* layer, DWORD* rate, DWORD* channels) {
    // MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100 becomes 22050 or
    // 11025.
    static const DWORD kRates[3] = {44100, 48000, 32000};
    if (length < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    // Bytes FF FB 90 give version 3 (MPEG-1), l 1 and r 0: layer 4 - 1 = 3 at 44100 Hz.
    DWORD version = (p[1] >> 3) & 3, l = (p[1] >> 1) & 3, r = (p[2] >> 2) & 3;
    // Reserved codes and bit rate index 15 weed out chance sync patterns. The outputs stay
    // untouched on failure, which Audio relies on.
    if (version == 1 || l == 0 || r == 3 || (p[2] >> 4) == 15)
        return false;
    *layer = 4 - l;
    *rate = kRates[r] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    *channels = (p[3] >> 6) == 3 ? 1 : 2;
    return true;
}

}  // namespace

void CStreamScan::Reset() {
    memset(flags_, 0, sizeof(flags_));
    video_.pid = audio_.pid = kAnyPid;
    video_.active = audio_.active = false;
    video_.length = audio_.length = 0;
    format_ = StreamFormat();
    videoKnown_ = audioKnown_ = false;
}

void CStreamScan::SetPids(DWORD video, DWORD audio) {
    wantVideo_ = video < kAnyPid ? video : kAnyPid;
    wantAudio_ = audio < kAnyPid ? audio : kAnyPid;
    video_.pid = wantVideo_, audio_.pid = wantAudio_;
    // Drops a half-collected packet of the former PID; collecting resumes at the next payload unit
    // start.
    video_.active = audio_.active = false;
    videoKnown_ = audioKnown_ = false;
}

bool CStreamScan::PesBody(const BYTE* pes, ULONG length, const BYTE** es, ULONG* esLength, BYTE* streamId) {
    if (length < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return false;
    *streamId = pes[3];
    ULONG at = 6;
    if ((pes[6] & 0xC0) == 0x80) {  // ISO/IEC 13818-1 PES header
        // Byte 8 counts the header bytes that follow it: with 5 there, the elementary data starts
        // at 14.
        at = 9 + ULONG(pes[8]);
    } else {  // ISO/IEC 11172-1: stuffing, buffer size, time stamps
        while (at < length && pes[at] == 0xFF && at < 6 + 16)
            ++at;
        if (at + 2 <= length && (pes[at] & 0xC0) == 0x40)
            at += 2;
        if (at >= length)
            return false;
        // 0010 marks a PTS alone (5 bytes), 0011 a PTS and DTS (10); otherwise one byte ends the
        // header.
        at += (pes[at] & 0xF0) == 0x20 ? 5 : (pes[at] & 0xF0) == 0x30 ? 10 : 1;
    }
    if (at >= length)
        return false;
    *es = pes + at;
    *esLength = length - at;
    return true;
}

void CStreamScan::Video(const BYTE* es, ULONG length) {
    CMpegHeaderParser parser;
    ULONG offset = 0;
    parser.ParseMpeg2Frame(es, length, &offset);
    const Mpeg2HeaderInfo* m = parser.GetMpeg2Info();
    if (m->flags & MPEG2_INFO_SEQUENCE) {
        format_.width = m->width, format_.height = m->height, format_.interlaced = m->interlaced;
        videoKnown_ = true;
        return;
    }
    // Without a sequence header, try H.264. If there is no SPS either, videoKnown_ stays false and
    // the next PES packet gets its turn.
    parser.ParseH264Frame(es, length);
    const H264HeaderInfo* h = parser.GetH264Info();
    if (h->flags & H264_INFO_SPS) {
        format_.width = h->width, format_.height = h->height, format_.interlaced = h->interlaced;
        videoKnown_ = true;
    }
}

void CStreamScan::Audio(const BYTE* es, ULONG length, BYTE streamId) {
    AudioFrameInfo info = {};
    ULONG first = 0, second = 0;
    if (streamId == 0xBD && length > 4 && (es[0] & 0xF8) == 0x80)  // DVD private stream: AC-3 sub-streams
        es += 4, length -= 4;
    else if (streamId == 0xBD && length > 4 && (es[0] & 0xF8) == 0x88)  // and DTS sub-streams
        es += 4, length -= 4;
    // A sync found 8 or more bytes in is not accepted, since it may be a chance match inside
    // another codec's data.
    if (CMpegHeaderParser::FindAc3Frame(es, length, &info, &first, &second) && first < 8) {
        format_.audioKind = kAudioAc3;
    } else if (CMpegHeaderParser::FindDtsFrame(es, length, &info, &first, &second) && first < 8) {
        format_.audioKind = kAudioDts;
    } else {
        ULONG at = 0;
        DWORD layer = 0;
        while (at + 4 <= length && !MpegAudioHeader(es + at, length - at, &layer, &info.sampleRate_hz, &info.channels))
            ++at;
        // Still 0 only if no offset held a valid header; audioKnown_ then stays false.
        if (!layer)
            return;
        format_.audioKind = layer;
    }
    format_.sampleRate = info.sampleRate_hz;
    format_.channels = info.channels;
    audioKnown_ = true;
}

void CStreamScan::Payload(Pes& pes, bool video, const BYTE* bytes, ULONG length, bool start) {
    if (start) {
        // The previous PES packet is whole: read it.
        const BYTE* es = nullptr;
        ULONG esLength = 0;
        BYTE id = 0;
        if (pes.active && PesBody(pes.bytes, pes.length, &es, &esLength, &id))
            video ? Video(es, esLength) : Audio(es, esLength, id);
        pes.active = true;
        pes.length = 0;
    }
    if (!pes.active || (video ? videoKnown_ : audioKnown_))
        return;
    // Clips to the room left in the 16384-byte buffer; the excess is dropped, as the headers
    // sought come early in a packet.
    ULONG n = length < sizeof(pes.bytes) - pes.length ? length : ULONG(sizeof(pes.bytes)) - pes.length;
    memcpy(pes.bytes + pes.length, bytes, n);
    pes.length += n;
}

void CStreamScan::Packet(const BYTE* p) {
    DWORD pid = (DWORD(p[1] & 0x1F) << 8) | p[2];
    // Bits accumulate over packets: control value 2 (0x80) adds 8, so the entry becomes 9. The
    // 13-bit PID cannot exceed the table's 8192 entries.
    flags_[pid] |= BYTE(1 | ((p[3] >> 4) & 0x0C));
    if ((p[3] >> 6) != 0 || !(p[3] & 0x10))
        return;  // scrambled or without payload
    ULONG at = 4;
    // The adaptation field's length byte does not count itself, hence the extra 1.
    if (p[3] & 0x20)
        at += 1 + ULONG(p[4]);
    if (at >= kPacket)
        return;
    const bool start = (p[1] & 0x40) != 0;
    const BYTE* payload = p + at;
    const ULONG length = kPacket - at;
    // The first PES packet of a kind settles which PID the format comes from.
    if (start && length >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
        BYTE id = payload[3];
        if (video_.pid == kAnyPid && (id & 0xF0) == 0xE0)
            video_.pid = pid;
        if (pid == video_.pid)
            format_.hasVideo = true;
        if (audio_.pid == kAnyPid && ((id & 0xE0) == 0xC0 || id == 0xBD))
            audio_.pid = pid;
    }
    // Runs after the PID choice above, so the packet that settles a PID is also the first one
    // collected.
    if (pid == video_.pid && !videoKnown_)
        Payload(video_, true, payload, length, start);
    else if (pid == audio_.pid && !audioKnown_)
        Payload(audio_, false, payload, length, start);
}

void CStreamScan::ProgramStream(const BYTE* bytes, ULONG length) {
    for (ULONG at = 0; at + 6 <= length;) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) {
            ++at;
            continue;
        }
        BYTE id = bytes[at + 3];
        // A pack header has no 16-bit length to jump by, so step over the start code and search on
        // bytewise.
        if (id < 0xBD) {  // pack and system headers
            at += 4;
            continue;
        }
        ULONG size = 6 + ((ULONG(bytes[at + 4]) << 8) | bytes[at + 5]);
        // A packet cut off by the buffer's end is still parsed with the bytes present.
        ULONG whole = size < length - at ? size : length - at;
        const BYTE* es = nullptr;
        ULONG esLength = 0;
        BYTE streamId = 0;
        bool video = (id & 0xF0) == 0xE0, audio = (id & 0xE0) == 0xC0 || id == 0xBD;
        if ((video || audio) && PesBody(bytes + at, whole, &es, &esLength, &streamId)) {
            if (video) {
                format_.hasVideo = true;
                if (!videoKnown_)
                    Video(es, esLength);
            } else if (!audioKnown_) {
                Audio(es, esLength, streamId);
            }
        }
        // The size is at least 6, so the loop advances even when the length field is 0.
        at += size;
    }
}
