// PES packets (ISO/IEC 13818-1 2.4.3.6): header timestamps and the gathering of one elementary
// stream's PES packets from transport packets, one finished PES at a time.
#pragma once

#include <windef.h>
#include <winerror.h>

// 9 + PES_header_data_length, or 0 when fewer than 9 bytes are given.
ULONG PesHeaderLength(const BYTE* pes, ULONG length);

// PTS and DTS of an MPEG-2 PES header in 100-ns units (0 when absent). E_FAIL when the header is
// not of the MPEG-2 form, runs past `length` or breaks a marker bit.
HRESULT ParsePesTimestamps(const BYTE* pes, ULONG length, LONGLONG* pts, LONGLONG* dts);

struct TsPes {
    const BYTE* payload;  // behind the PES header
    ULONG length;
    bool timestamped;  // began with a PES header
    LONGLONG pts_100ns;
    LONGLONG dts_100ns;
    bool discontinuity;  // data was lost before this PES
    void* holder;        // the attached buffer's owner (see TsPesAssembler::Attach), now the sink's; else null
};

// Gives back the owner of an attached buffer the assembler no longer needs.
typedef void (*TsPesRelease)(void* holder);

class ITsPesSink {
public:
    virtual HRESULT OnTsPes(const TsPes& pes) = 0;

protected:
    ~ITsPesSink() = default;
};

// Gathers the payload of one PID. A PES is finished when the next one starts (or by Finish). A
// packet lost, damaged or scrambled drops the PES it hit; the next PES carries the discontinuity.
class TsPesAssembler {
public:
    TsPesAssembler() = default;
    ~TsPesAssembler() {
        Detach(false);
        delete[] buffer_;
    }
    TsPesAssembler(const TsPesAssembler&) = delete;
    TsPesAssembler& operator=(const TsPesAssembler&) = delete;

    // `continuity` is the result of the continuity table for this packet (0 good).
    HRESULT Packet(const BYTE* payload, ULONG length, bool unitStart, int continuity, ITsPesSink* sink);
    // Hands out a PES in progress (end of stream).
    HRESULT Finish(ITsPesSink* sink);
    // A unit whose header is already read: what is gathered goes out, then `payload` opens the next.
    HRESULT Begin(const BYTE* payload, ULONG length, LONGLONG pts, LONGLONG dts, ITsPesSink* sink);
    // More bytes of the open unit; nothing when none is open.
    HRESULT Continue(const BYTE* payload, ULONG length);
    bool Open() const { return active_; }
    // Ends the open unit `back` bytes early; those bytes open the next unit with these timestamps.
    HRESULT Split(ULONG back, LONGLONG pts, LONGLONG dts, ITsPesSink* sink);
    const BYTE* Data() const { return attached_ ? attached_ : buffer_; }
    // Drops what is gathered and waits for the next PES header; that PES is marked discontinuous.
    void Reset();
    void MarkDiscontinuity() { discontinuity_ = true; }
    ULONG Gathered() const { return length_; }
    // The open unit goes on in `room` bytes at `buffer` (an output sample's), what is gathered
    // copied there, so a finished unit needs no copy of its own: the PES handed out then points
    // into it and carries `holder`. A unit that outgrows the buffer moves back into the
    // assembler's own, and `release` gets the holder back, as it does when the unit is dropped.
    // False (nothing attached) when no unit is open, one is attached or it does not fit.
    bool Attach(BYTE* buffer, ULONG room, void* holder, TsPesRelease release);
    bool Attached() const { return attached_ != nullptr; }

private:
    bool Reserve(ULONG bytes);
    void Drop();
    // Back to the own buffer; with `keep` what the attached buffer holds is copied along.
    bool Detach(bool keep);

    BYTE* buffer_ = nullptr;
    ULONG capacity_ = 0;
    ULONG length_ = 0;
    bool active_ = false;  // a PES header was met and nothing lost since
    bool discontinuity_ = true;
    LONGLONG pts_ = 0;
    LONGLONG dts_ = 0;
    BYTE* attached_ = nullptr;
    ULONG attachedRoom_ = 0;
    void* holder_ = nullptr;
    TsPesRelease release_ = nullptr;
};
