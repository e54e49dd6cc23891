#include "bdatuner.h"

#include <bdamedia.h>

#include "device.h"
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
    if (m_pHost)
        m_pHost->ChangeStreamMode(2);
}

void CBdaTunerFilter::CommitChanges() {
    Committed = Edited;
    ChangePending = FALSE;
    if (AntennaState != KSSTATE_STOP)
        AcquireResources();
}

// The first acquire takes the tuner; a later one tunes a frequency changed since, between the
// device's channel-change notices.
void CBdaTunerFilter::AcquireResources() {
    if (!Acquired) {
        Acquired = TRUE;
        m_AcquiredFrequency = Committed.Frequency;
        DbgPrint("Resource is now acquired !\r\n");
        return;
    }
    if (Committed.Frequency == m_AcquiredFrequency) {
        DbgPrint("*** No frequency change observed (same Frequency)\r\n");
        return;
    }
    m_AcquiredFrequency = Committed.Frequency;
    if (m_pHost)
        m_pHost->PreChannelChange();
    if (m_pModule && !NT_SUCCESS(m_pModule->CommitChanges()))
        DbgPrint(" commitChanges failed\r\n");
    if (m_pHost)
        m_pHost->PostChannelChange();
}

NTSTATUS CBdaTunerFilter::SetAntennaState(ULONG to) {
    switch (to) {
    case KSSTATE_STOP:
        Acquired = FALSE;
        m_AcquiredFrequency = (ULONG)-1;
        break;
    case KSSTATE_ACQUIRE: AcquireResources(); break;
    case KSSTATE_PAUSE:
    case KSSTATE_RUN: break;
    default: return STATUS_INVALID_PARAMETER;
    }
    AntennaState = (KSSTATE)to;
    return STATUS_SUCCESS;
}

NTSTATUS CBdaTunerFilter::AntennaProperty(const GUID& set, BOOLEAN isSet, ULONG id, PULONG value) {
    BOOLEAN active = AntennaState != KSSTATE_STOP;
    if (IsEqualGUID(set, KSPROPSETID_BdaSignalStats)) {
        if (isSet)
            return STATUS_NOT_SUPPORTED;
        switch (id) {
        case KSPROPERTY_BDA_SIGNAL_PRESENT:
            *value = m_pModule && m_pModule->SignalPresent() ? TRUE : FALSE;
            DbgPrint("Tuner signal locked = %x\r\n", *value);
            return STATUS_SUCCESS;
        case KSPROPERTY_BDA_SIGNAL_STRENGTH:
            PinActive = active;
            *value = SignalStrength();
            return STATUS_SUCCESS;
        default: DbgPrint("Invalid property Id\r\n"); return STATUS_INVALID_PARAMETER;
        }
    }
    if (!IsEqualGUID(set, KSPROPSETID_BdaFrequencyFilter))
        return STATUS_NOT_SUPPORTED;
    switch (id) {
    case KSPROPERTY_BDA_RF_TUNER_FREQUENCY:
        if (isSet)
            SetFrequency(*value);
        else
            *value = Committed.Frequency;
        return STATUS_SUCCESS;
    case KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER:
        if (isSet)
            SetMultiplier(*value);
        else
            *value = Committed.Multiplier;
        return STATUS_SUCCESS;
    case KSPROPERTY_BDA_RF_TUNER_BANDWIDTH:
        if (isSet)
            SetBandwidth(*value);
        else
            *value = Committed.Bandwidth;
        return STATUS_SUCCESS;
    default: return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS CBdaTunerFilter::TransportProperty(const GUID& set, ULONG id, PULONG value) {
    BOOLEAN active = AntennaState != KSSTATE_STOP && m_pModule;
    if (IsEqualGUID(set, KSPROPSETID_BdaSignalStats)) {
        switch (id) {
        case KSPROPERTY_BDA_SIGNAL_LOCKED:
            *value = m_pModule && m_pModule->SignalLocked() ? TRUE : FALSE;
            DbgPrint(" signal locked status(%x)\r\n", *value);
            return STATUS_SUCCESS;
        case KSPROPERTY_BDA_SIGNAL_QUALITY: *value = active ? m_pModule->Quality() : 0; return STATUS_SUCCESS;
        default: return STATUS_NOT_SUPPORTED;
        }
    }
    if (IsEqualGUID(set, PROPSETID_BDA_DEMOD_EXT)) {
        if (id == KSPROPERTY_BDA_DEMOD_EXT_FREQUENCY_OFFSET) {
            *value = active ? (ULONG)m_pModule->FrequencyOffset() : 0;
            return STATUS_SUCCESS;
        }
        return STATUS_NOT_SUPPORTED;  // the code rate is not known here
    }
    return STATUS_NOT_SUPPORTED;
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

NTSTATUS TransportInIntersect(const void* range, PVOID out, ULONG outSize, PULONG returned, ULONG size) {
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

NTSTATUS TransportOutPin::Init(ULONG packetSize, ULONG frameSize) {
    PacketSize = packetSize;
    FrameSize = frameSize;
    if (!packetSize || !frameSize) {
        DbgPrint("CTransportOutPin : Failed to Init\r\n");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// ---- the filters as the class driver sees them ---------------------------------------------------
namespace {
CBdaTunerFilter* ContextOf(PKSFILTER f) { return f ? static_cast<CBdaTunerFilter*>(f->Context) : nullptr; }

CBdaTunerFilter* ContextOfRequest(PIRP irp) {
    PKSFILTER f = KsGetFilterFromIrp(irp);
    if (!f) {
        PKSPIN pin = KsGetPinFromIrp(irp);
        f = pin ? KsPinGetParentFilter(pin) : nullptr;
    }
    return ContextOf(f);
}

CDevice* DeviceOfFilter(PKSFILTER f) {
    PKSDEVICE d = f ? KsFilterGetDevice(f) : nullptr;
    return d ? static_cast<CDevice*>(d->Context) : nullptr;
}

// Methods of the change set.
NTSTATUS StartChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    CBdaTunerFilter* t = ContextOfRequest(irp);
    if (!t)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS st = BdaStartChanges(irp);
    if (NT_SUCCESS(st))
        t->StartChanges();
    return st;
}

NTSTATUS CheckChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return ContextOfRequest(irp) ? BdaCheckChanges(irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CommitChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    CBdaTunerFilter* t = ContextOfRequest(irp);
    if (!t)
        return STATUS_UNSUCCESSFUL;
    t->CommitChanges();
    return BdaCommitChanges(irp);
}

NTSTATUS GetChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    CBdaTunerFilter* t = ContextOfRequest(irp);
    if (!t)
        return STATUS_UNSUCCESSFUL;
    if (!data) {
        irp->IoStatus.Information = sizeof(BDA_CHANGE_STATE);
        return STATUS_BUFFER_OVERFLOW;
    }
    BDA_CHANGE_STATE library = BDA_CHANGES_COMPLETE;
    NTSTATUS st = BdaGetChangeState(irp, &library);
    if (!NT_SUCCESS(st))
        return st;
    *static_cast<PBDA_CHANGE_STATE>(data) = t->ChangesPending(library) ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    irp->IoStatus.Information = sizeof(BDA_CHANGE_STATE);
    return STATUS_SUCCESS;
}

NTSTATUS CreateTopology(PIRP irp, PKSIDENTIFIER method, PVOID data) {
    return BdaMethodCreateTopology(irp, method, data);
}

// The pins' DWORD properties, each validated as a node property first.
template <BOOLEAN IsSet>
NTSTATUS AntennaHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NTSTATUS st = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(st))
        return st;
    CBdaTunerFilter* t = ContextOfRequest(irp);
    return t ? t->AntennaProperty(request->Set, IsSet, request->Id, static_cast<PULONG>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS TransportHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NTSTATUS st = BdaValidateNodeProperty(irp, request);
    if (!NT_SUCCESS(st))
        return st;
    CBdaTunerFilter* t = ContextOfRequest(irp);
    return t ? t->TransportProperty(request->Set, request->Id, static_cast<PULONG>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS AntennaSetState(PKSPIN pin, KSSTATE to, KSSTATE) {
    CBdaTunerFilter* t = ContextOf(pin ? KsPinGetParentFilter(pin) : nullptr);
    return t ? t->SetAntennaState(to) : STATUS_UNSUCCESSFUL;
}

NTSTATUS AntennaIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE range, PKSDATARANGE, ULONG size, PVOID data,
                          PULONG returned) {
    return CBdaTunerFilter::Intersect(CBdaTunerFilter::kAntennaRangeSize, range, range ? range->FormatSize : 0, data,
                                      size, returned);
}

NTSTATUS TransportOutIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE range, PKSDATARANGE, ULONG size, PVOID data,
                               PULONG returned) {
    return CBdaTunerFilter::Intersect(CBdaTunerFilter::kTransportRangeSize, range, range ? range->FormatSize : 0, data,
                                      size, returned);
}

#define VALUE_ITEM(id, get, set) \
    DEFINE_KSPROPERTY_ITEM((id), (get), sizeof(KSP_NODE), sizeof(ULONG), (set), nullptr, 0, nullptr, nullptr, 0)
const KSPROPERTY_ITEM kAntennaSignalItems[] = {
    VALUE_ITEM(KSPROPERTY_BDA_SIGNAL_STRENGTH, AntennaHandler<FALSE>, nullptr),
    VALUE_ITEM(KSPROPERTY_BDA_SIGNAL_PRESENT, AntennaHandler<FALSE>, nullptr),
};
const KSPROPERTY_ITEM kAntennaFrequencyItems[] = {
    VALUE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, AntennaHandler<FALSE>, AntennaHandler<TRUE>),
    VALUE_ITEM(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, AntennaHandler<FALSE>, AntennaHandler<TRUE>),
    VALUE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, AntennaHandler<FALSE>, AntennaHandler<TRUE>),
};
const KSPROPERTY_ITEM kTransportSignalItems[] = {
    VALUE_ITEM(KSPROPERTY_BDA_SIGNAL_QUALITY, TransportHandler, nullptr),
    VALUE_ITEM(KSPROPERTY_BDA_SIGNAL_LOCKED, TransportHandler, nullptr),
};
const KSPROPERTY_ITEM kTransportDemodItems[] = {
    VALUE_ITEM(KSPROPERTY_BDA_DEMOD_EXT_FREQUENCY_OFFSET, TransportHandler, nullptr),
    VALUE_ITEM(KSPROPERTY_BDA_DEMOD_EXT_VITERBI_RATE, TransportHandler, nullptr),
};
#undef VALUE_ITEM
const KSPROPERTY_SET kAntennaSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(kAntennaSignalItems), kAntennaSignalItems, 0,
                          nullptr),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaFrequencyFilter, SIZEOF_ARRAY(kAntennaFrequencyItems), kAntennaFrequencyItems,
                          0, nullptr),
};
const KSPROPERTY_SET kTransportSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(kTransportSignalItems), kTransportSignalItems, 0,
                          nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_BDA_DEMOD_EXT, SIZEOF_ARRAY(kTransportDemodItems), kTransportDemodItems, 0,
                          nullptr),
};
const KSMETHOD_ITEM kChangeSyncItems[] = {
    {KSMETHOD_BDA_START_CHANGES, StartChanges, sizeof(KSMETHOD), 0, nullptr, 0},
    {KSMETHOD_BDA_CHECK_CHANGES, CheckChanges, sizeof(KSMETHOD), 0, nullptr, 0},
    {KSMETHOD_BDA_COMMIT_CHANGES, CommitChanges, sizeof(KSMETHOD), 0, nullptr, 0},
    {KSMETHOD_BDA_GET_CHANGE_STATE, GetChangeState, sizeof(KSMETHOD), 0, nullptr, 0},
};
const KSMETHOD_ITEM kConfigurationItems[] = {
    {KSMETHOD_BDA_CREATE_TOPOLOGY, CreateTopology, sizeof(KSM_BDA_PIN_PAIR), 0, nullptr, 0},
};
const KSMETHOD_SET kFilterMethodSets[] = {
    {&KSMETHODSETID_BdaChangeSync, SIZEOF_ARRAY(kChangeSyncItems), kChangeSyncItems, 0, nullptr},
    {&KSMETHODSETID_BdaDeviceConfiguration, SIZEOF_ARRAY(kConfigurationItems), kConfigurationItems, 0, nullptr},
};
}  // namespace

DEFINE_KSAUTOMATION_TABLE(kBdaTunerFilterAutomation){DEFINE_KSAUTOMATION_PROPERTIES_NULL,
                                                     DEFINE_KSAUTOMATION_METHODS(kFilterMethodSets),
                                                     DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(kBdaAntennaPinAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kAntennaSets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(kBdaTransportPinAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES(kTransportSets), DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};

namespace {
// The tuner filter's template: the antenna input pin, the transport output pin, the RF node
// between them.
const KSPIN_DISPATCH kAntennaPinDispatch = {nullptr,         nullptr, nullptr, nullptr, nullptr,
                                            AntennaSetState, nullptr, nullptr, nullptr, nullptr};
KSPIN_DESCRIPTOR_EX TemplatePin(const KSPIN_DISPATCH* dispatch, const KSAUTOMATION_TABLE* automation,
                                KSPIN_DATAFLOW flow, PFNKSINTERSECTHANDLEREX intersect) {
    KSPIN_DESCRIPTOR_EX p = {};
    p.Dispatch = dispatch;
    p.AutomationTable = automation;
    p.PinDescriptor.DataFlow = flow;
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    p.IntersectHandler = intersect;
    p.InstancesPossible = 1;
    return p;
}
const KSPIN_DESCRIPTOR_EX kTunerPins[] = {
    TemplatePin(&kAntennaPinDispatch, &kBdaAntennaPinAutomation, KSPIN_DATAFLOW_IN, AntennaIntersect),
    TemplatePin(nullptr, &kBdaTransportPinAutomation, KSPIN_DATAFLOW_OUT, TransportOutIntersect),
};
const KSNODE_DESCRIPTOR kTunerNodes[] = {{&kBdaAntennaPinAutomation, nullptr, nullptr}};
const KSTOPOLOGY_CONNECTION kTunerConnections[] = {{KSFILTER_NODE, 0, 0, 0}, {0, 1, KSFILTER_NODE, 1}};
KSFILTER_DESCRIPTOR MakeTunerDescriptor() {
    KSFILTER_DESCRIPTOR d = {};
    d.Version = KSFILTER_DESCRIPTOR_VERSION;
    d.AutomationTable = &kBdaTunerFilterAutomation;
    d.PinDescriptorsCount = SIZEOF_ARRAY(kTunerPins);
    d.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    d.PinDescriptors = kTunerPins;
    d.NodeDescriptorsCount = SIZEOF_ARRAY(kTunerNodes);
    d.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    d.NodeDescriptors = kTunerNodes;
    d.ConnectionsCount = SIZEOF_ARRAY(kTunerConnections);
    d.Connections = kTunerConnections;
    return d;
}
const KSFILTER_DESCRIPTOR kTunerDescriptor = MakeTunerDescriptor();
const ULONG kTunerJoints[] = {0};
const BDA_PIN_PAIRING kTunerPairs[] = {{0, 1, 1, 1, 1, 1, SIZEOF_ARRAY(kTunerJoints), kTunerJoints}};
const BDA_FILTER_TEMPLATE kTunerTemplate = {&kTunerDescriptor, SIZEOF_ARRAY(kTunerPairs), kTunerPairs};
}  // namespace

const BDA_FILTER_TEMPLATE* CBdaTunerFilter::TemplateOf(ULONG tunerType, LONG* modulation) {
    switch (tunerType) {
    case kTunerDvbT: *modulation = BDA_MOD_64QAM; return &kTunerTemplate;
    case kTunerAtsc: *modulation = BDA_MOD_8VSB; return &kTunerTemplate;
    default: *modulation = BDA_MOD_NOT_SET; return nullptr;
    }
}

NTSTATUS CBdaTunerFilter::Create(PKSFILTER filter, ULONG tunerType, IBdaTunerModule* module, ITunerHost* host) {
    DbgPrint("CBdaTunerFilter::dispatchFilterCreate()\r\n");
    if (!filter)
        return STATUS_UNSUCCESSFUL;
    DbgPrint(" TunerType( %d ), DVBT=1, DVBS=2, ATSC=3\r\n", tunerType);
    auto* t = new CBdaTunerFilter(tunerType, module, host);
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    const BDA_FILTER_TEMPLATE* tmpl = TemplateOf(tunerType, &t->Modulation);
    if (tmpl) {
        DbgPrint(" call BdaInitFilter()\r\n");
        NTSTATUS st = BdaInitFilter(filter, tmpl);
        DbgPrint("  ret BdaInitFilter()\r\n");
        if (!NT_SUCCESS(st)) {
            DbgPrint("failed to initialize filter template topology\r\n");
            delete t;
            return st;
        }
    }
    filter->Context = t;
    return STATUS_SUCCESS;
}

// This card's device holds no digital tuner module.
NTSTATUS CBdaTunerFilter::dispatchFilterCreate(PKSFILTER filter, PIRP) {
    CDevice* d = DeviceOfFilter(filter);
    if (!d)
        return STATUS_UNSUCCESSFUL;
    return Create(filter, d->Sys_getTunerType(), nullptr, d);
}

NTSTATUS CBdaTunerFilter::dispatchFilterClose(PKSFILTER filter, PIRP) {
    if (CBdaTunerFilter* t = ContextOf(filter)) {
        t->SetAntennaState(KSSTATE_STOP);
        delete t;
        filter->Context = nullptr;
    }
    return STATUS_SUCCESS;
}

void CTransportFilter::static_Cleanup(PVOID context) {
    DbgPrint("CTransportFilter::static_Cleanup()\r\n");
    delete static_cast<CTransportFilter*>(context);
}

NTSTATUS CTransportFilter::dispatchFilterCreate(PKSFILTER filter, PIRP) {
    DbgPrint("CTransportFilter::dispatchFilterCreate()\r\n");
    if (!filter)
        return STATUS_UNSUCCESSFUL;
    auto* t = new CTransportFilter;
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS st = KsAddItemToObjectBag(filter->Bag, t, static_Cleanup);
    if (!NT_SUCCESS(st)) {
        delete t;
        return st;
    }
    filter->Context = t;
    return STATUS_SUCCESS;
}
