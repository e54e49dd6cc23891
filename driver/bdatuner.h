#pragma once
// The digital-TV tuner filter's tuning state and the rules of its pins and of the transport
// filter's pins, over a digital tuner module. No factory or module exists on this card; a card
// with a digital front end offers them.
#include <wdm.h>

#include <bdasup.h>

#include "pool.h"
#include "tuner.h"

class IBdaTunerModule {
public:
    virtual ~IBdaTunerModule() {}
    virtual void SetFrequency(ULONG frequency) = 0;
    virtual void SetMultiplier(ULONG multiplier) = 0;
    virtual void SetBandwidth(ULONG bandwidth) = 0;
    virtual ULONG Strength() = 0;
    virtual BOOLEAN SignalPresent() = 0;
    virtual ULONG Quality() = 0;
    virtual BOOLEAN SignalLocked() = 0;
    virtual LONG FrequencyOffset() = 0;
    // Tunes to what was set since the last commit.
    virtual NTSTATUS CommitChanges() = 0;
};

// {0FE4E87A-8E44-4E27-BE4A-4F03FC7D852B}: the demodulator's frequency offset and code rate.
DEFINE_GUID(PROPSETID_BDA_DEMOD_EXT, 0x0FE4E87A, 0x8E44, 0x4E27, 0xBE, 0x4A, 0x4F, 0x03, 0xFC, 0x7D, 0x85, 0x2B);
enum : ULONG { KSPROPERTY_BDA_DEMOD_EXT_FREQUENCY_OFFSET, KSPROPERTY_BDA_DEMOD_EXT_VITERBI_RATE };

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

    CBdaTunerFilter(ULONG tunerType, IBdaTunerModule* module, ITunerHost* host = nullptr)
        : TunerType(tunerType), m_pModule(module), m_pHost(host) {}

    // The template of a tuner type (1 DVB-T, 3 ATSC) and its modulation; null for any other.
    static const BDA_FILTER_TEMPLATE* TemplateOf(ULONG tunerType, LONG* modulation);
    // Filter create and close as the class driver calls them; Create is given the device's parts.
    static NTSTATUS dispatchFilterCreate(PKSFILTER filter, PIRP irp);
    static NTSTATUS dispatchFilterClose(PKSFILTER filter, PIRP irp);
    static NTSTATUS Create(PKSFILTER filter, ULONG tunerType, IBdaTunerModule* module, ITunerHost* host);

    // The antenna pin's states: stop releases, acquire acquires (or tunes a changed frequency);
    // pause and run are kept; anything higher is refused.
    NTSTATUS SetAntennaState(ULONG to);  // a KSSTATE
    // The pins' property work: a DWORD value of the signal-statistics, frequency-filter or
    // demodulator set.
    NTSTATUS AntennaProperty(const GUID& set, BOOLEAN isSet, ULONG id, PULONG value);
    NTSTATUS TransportProperty(const GUID& set, ULONG id, PULONG value);

    // A pin's data-range intersection: only a range of `expected` bytes matches; a buffer too
    // small for it (none included) is told the size with STATUS_BUFFER_OVERFLOW.
    static NTSTATUS Intersect(ULONG expected, const void* range, ULONG rangeSize, PVOID out, ULONG outSize,
                              PULONG returned);

    // The edited record from the committed one, the device in digital mode.
    void StartChanges();
    // The committed record from the edited one; resources acquired when the antenna pin is active.
    void CommitChanges();
    // Pending when the library or the filter has changes not yet committed.
    BOOLEAN ChangesPending(BDA_CHANGE_STATE library) const { return library == BDA_CHANGES_PENDING || ChangePending; }
    void SetFrequency(ULONG frequency);
    void SetMultiplier(ULONG multiplier);
    void SetBandwidth(ULONG bandwidth);
    ULONG SignalStrength();

    ULONG TunerType;
    BOOLEAN PinActive = FALSE;
    BOOLEAN ChangePending = FALSE;
    BdaTuningRecord Edited, Committed;
    LONG Modulation = BDA_MOD_NOT_SET;
    BOOLEAN Acquired = FALSE;
    KSSTATE AntennaState = KSSTATE_STOP;

private:
    void AcquireResources();

    IBdaTunerModule* m_pModule;
    ITunerHost* m_pHost;
    ULONG m_AcquiredFrequency = (ULONG)-1;
};

// The filter's method sets and its pins' property sets.
extern const KSAUTOMATION_TABLE kBdaTunerFilterAutomation;
extern const KSAUTOMATION_TABLE kBdaAntennaPinAutomation;
extern const KSAUTOMATION_TABLE kBdaTransportPinAutomation;

// The transport filter: its context lives in the filter's object bag and goes with it.
class CTransportFilter : public CPoolObject {
public:
    static NTSTATUS dispatchFilterCreate(PKSFILTER filter, PIRP irp);
    static void static_Cleanup(PVOID context);
};

// The transport output pin: pin type 4, the TS packet size, and its pipe's frame size (the
// device's for the transport stream); STATUS_UNSUCCESSFUL, logged, without one.
struct TransportOutPin {
    ULONG PacketSize = 188;
    ULONG FrameSize = 0;
    static constexpr ULONG kPinType = 4;
    NTSTATUS Init(ULONG packetSize, ULONG frameSize);
};

// The transport filter's input pin copies an 88-byte range, its output pin a 64-byte one; no buffer is told the size
// with STATUS_BUFFER_OVERFLOW, a smaller one gets STATUS_BUFFER_TOO_SMALL.
NTSTATUS TransportInIntersect(const void* range, PVOID out, ULONG outSize, PULONG returned,
                              ULONG size = CBdaTunerFilter::kTransportRangeSize);

// The transport output pin's TS packet size: "dwTP_PACKET_SIZE" under "DriverData", else 188.
ULONG TransportPacketSize(PDEVICE_OBJECT pdo);
