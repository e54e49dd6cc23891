#pragma once
// The digital-TV tuner filter's tuning state and the rules of its pins and of the transport
// filter's pins, over a digital tuner module. No factory or module exists on this card; a card
// with a digital front end offers them.
#include <wdm.h>

#include "pool.h"

class IBdaTunerModule {
public:
    virtual ~IBdaTunerModule() {}
    virtual void SetFrequency(ULONG frequency) = 0;
    virtual void SetMultiplier(ULONG multiplier) = 0;
    virtual void SetBandwidth(ULONG bandwidth) = 0;
    virtual ULONG Strength() = 0;
    virtual BOOLEAN SignalPresent() = 0;
    virtual ULONG Quality() = 0;
};

enum : ULONG { kTunerDvbT = 1, kTunerDvbS = 2, kTunerAtsc = 3 };

struct BdaTuningRecord {
    ULONG Frequency = (ULONG)-1;
    ULONG Multiplier = 1000;
    ULONG Bandwidth = (ULONG)-1;
};

class CBdaTunerFilter : public CPoolObject {
public:
    static constexpr ULONG kAntennaRangeSize = 64;
    static constexpr ULONG kTransportRangeSize = 88;
    static constexpr ULONG kIdleStrengthDvbT = 41000;
    static constexpr ULONG kIdleStrengthAtsc = 11000;

    CBdaTunerFilter(ULONG tunerType, IBdaTunerModule* module) : TunerType(tunerType), m_pModule(module) {}

    // A pin's data-range intersection: only a range of `expected` bytes matches; a buffer too
    // small for it (none included) is told the size with STATUS_BUFFER_OVERFLOW.
    static NTSTATUS Intersect(ULONG expected, const void* range, ULONG rangeSize, PVOID out, ULONG outSize,
                              PULONG returned);

    void StartChanges();
    void CommitChanges();
    void SetFrequency(ULONG frequency);
    void SetMultiplier(ULONG multiplier);
    void SetBandwidth(ULONG bandwidth);
    ULONG SignalStrength();

    ULONG TunerType;
    BOOLEAN PinActive = FALSE;
    BOOLEAN ChangePending = FALSE;
    BdaTuningRecord Edited, Committed;

private:
    IBdaTunerModule* m_pModule;
};

// The transport filter's input pin: copies an 88-byte range; no buffer is told the size with
// STATUS_BUFFER_OVERFLOW, a smaller one gets STATUS_BUFFER_TOO_SMALL.
NTSTATUS TransportInIntersect(const void* range, PVOID out, ULONG outSize, PULONG returned);

// The transport output pin's TS packet size: "dwTP_PACKET_SIZE" under "DriverData", else 188.
ULONG TransportPacketSize(PDEVICE_OBJECT pdo);
