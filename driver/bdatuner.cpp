#include "bdatuner.h"

#include "driverdata.h"

NTSTATUS CBdaTunerFilter::Intersect(ULONG expected, const void* range, ULONG rangeSize, PVOID out, ULONG outSize,
                                    PULONG returned) {
    *returned = 0;
    if (rangeSize != expected || !range)
        return STATUS_NO_MATCH;
    if (outSize < expected) {
        *returned = expected;
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(out, range, expected);
    *returned = expected;
    return STATUS_SUCCESS;
}

void CBdaTunerFilter::StartChanges() {
    Edited = Committed;
    ChangePending = FALSE;
}

void CBdaTunerFilter::CommitChanges() {
    Committed = Edited;
    ChangePending = FALSE;
}

void CBdaTunerFilter::SetFrequency(ULONG frequency) {
    ChangePending = TRUE;
    Edited.Frequency = frequency;
    if (frequency != 0 && frequency != (ULONG)-1 && m_pModule)
        m_pModule->SetFrequency(frequency);
}

// 0 and -1 are only kept; 2-9 are no multiplier a module takes (kept in the record only); the
// rest goes to the module.
void CBdaTunerFilter::SetMultiplier(ULONG multiplier) {
    ChangePending = TRUE;
    Edited.Multiplier = multiplier;
    if (multiplier == 0 || multiplier == (ULONG)-1)
        return;
    if (multiplier >= 2 && multiplier <= 9) {
        DbgPrint(" got invalid multiplier valid, ignore\r\n");
        return;
    }
    DbgPrint(" new frequency multiplier value(%ld)\r\n", multiplier);
    if (m_pModule)
        m_pModule->SetMultiplier(multiplier);
}

void CBdaTunerFilter::SetBandwidth(ULONG bandwidth) {
    ChangePending = TRUE;
    Edited.Bandwidth = bandwidth;
    if (m_pModule)
        m_pModule->SetBandwidth(bandwidth);
}

ULONG CBdaTunerFilter::SignalStrength() {
    if (PinActive && m_pModule)
        return m_pModule->Strength();
    return TunerType == kTunerAtsc ? kIdleStrengthAtsc : kIdleStrengthDvbT;
}

NTSTATUS TransportInIntersect(const void* range, PVOID out, ULONG outSize, PULONG returned) {
    const ULONG size = CBdaTunerFilter::kTransportRangeSize;
    *returned = 0;
    if (!outSize) {
        *returned = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outSize < size)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(out, range, size);
    *returned = size;
    return STATUS_SUCCESS;
}

ULONG TransportPacketSize(PDEVICE_OBJECT pdo) {
    ULONG size = 188;
    DriverDataKey key(pdo);
    key.readDword("dwTP_PACKET_SIZE", &size);
    return size;
}
