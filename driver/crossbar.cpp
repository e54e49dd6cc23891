#include "crossbar.h"

#include "audiodecoder.h"

namespace {
struct InputRow {
    ULONG pinType, crossbarInput;
};
const InputRow kInputRows[CCrossbarFilter::kInputs] = {
    {KS_PhysConn_Video_YRYBY, VIDEO_INPUT_COMPONENT}, {KS_PhysConn_Video_SerialDigital, VIDEO_INPUT_HDMI},
    {KS_PhysConn_Audio_Line, AUDIO_INPUT_LINE},       {KS_PhysConn_Audio_SPDIFDigital, AUDIO_INPUT_SPDIF},
    {KS_PhysConn_Audio_AESDigital, AUDIO_INPUT_HDMI},
};
struct OutputRow {
    ULONG pinType, related;
    const GUID* medium;
};
const OutputRow kOutputRows[CCrossbarFilter::kOutputs] = {
    {KS_PhysConn_Video_VideoDecoder, 1, &MEDIUM_CARD_VIDEO},
    {KS_PhysConn_Audio_AudioDecoder, 0, &MEDIUM_CARD_AUDIO},
};
}  // namespace

CCrossbarFilter::CCrossbarFilter(PDEVICE_OBJECT pdo, ICrossbarHost* host, ULONG instanceId)
    : m_pPdo(pdo), m_pHost(host), m_InstanceId(instanceId) {
    getPinsFromRegistry();
    setRoute(1, 0);
    setRoute(-1, 1);
}

CCrossbarFilter::~CCrossbarFilter() {
    DbgPrint("[CLASS]CCrossbarFilter::~CCrossbarFilter()");
    for (ULONG i = 0; i < m_Count; ++i) {
        DbgPrint(" delete p_pin_entry");
        delete m_Entries[i];
        m_Entries[i] = nullptr;
    }
    m_Count = 0;
}

void CCrossbarFilter::getPinsFromRegistry() {
    for (const InputRow& row : kInputRows) {
        p_pin_entry* e = new p_pin_entry;
        if (!e)
            return;
        e->PinType = row.pinType;
        e->RelatedPinIndex = 0;
        memset(&e->Medium, 0, sizeof e->Medium);
        e->CrossbarInput = row.crossbarInput;
        memset(e->Args, 0, sizeof e->Args);
        m_Entries[m_Count++] = e;
    }
}

BOOLEAN CCrossbarFilter::isAudioPin(LONG index) {
    if (index == -1)
        return TRUE;
    if (index < 0 || (ULONG)index >= m_Count)
        return FALSE;
    ULONG n = m_Entries[index]->CrossbarInput;
    return n >= AUDIO_INPUT_TUNER && n <= AUDIO_INPUT_HDMI;
}

BOOLEAN CCrossbarFilter::isVideoPin(LONG index) {
    if (index == -1 || (index >= 0 && (ULONG)index < m_Count))
        return !isAudioPin(index);
    return FALSE;
}

BOOLEAN CCrossbarFilter::canRoute(LONG input, ULONG output) {
    DbgPrint("CCrossbarFilter::canRoute() input_pin_index(%d) output_pin_index(%d)", input, output);
    return (isAudioPin(input) && output == 1) || (isVideoPin(input) && output == 0);
}

NTSTATUS CCrossbarFilter::getInputPinInfo(KSPROPERTY_CROSSBAR_PININFO_S* info) {
    ULONG direction;  // from the caller: any value, read as a number
    memcpy(&direction, &info->Direction, sizeof direction);
    if (direction == KSPIN_DATAFLOW_OUT) {
        if (info->Index >= kOutputs)
            return STATUS_INVALID_PARAMETER;
        const OutputRow& o = kOutputRows[info->Index];
        info->PinType = o.pinType;
        info->RelatedPinIndex = o.related;
        info->Medium.Set = *o.medium;
        info->Medium.Id = m_InstanceId;
        info->Medium.Flags = 0;
        return STATUS_SUCCESS;
    }
    if (info->Index >= m_Count)
        return STATUS_INVALID_PARAMETER;
    const p_pin_entry& e = *m_Entries[info->Index];
    info->PinType = e.PinType;
    info->RelatedPinIndex = e.RelatedPinIndex;
    info->Medium = e.Medium;
    info->Medium.Id = m_InstanceId;
    return STATUS_SUCCESS;
}

NTSTATUS CCrossbarFilter::setPinRoute(const p_pin_entry& e) {
    return m_pHost ? m_pHost->Sys_ConnectCrossbarPin(e.CrossbarInput, e.Args[0], e.Args[1], e.Args[2], e.Args[3])
                   : STATUS_SUCCESS;
}

NTSTATUS CCrossbarFilter::setRoute(LONG input, ULONG output) {
    if (input == -1 && output == 1) {
        m_AudioRoute = -1;
        if (m_pHost)
            m_pHost->Sys_ConnectCrossbarPin(AUDIO_INPUT_MUTE, 0, 0, 0, 0);
        return STATUS_SUCCESS;
    }
    if (input < 0 || (ULONG)input >= m_Count) {
        DbgPrint(" Bad input pin index  input_pin_index(%d)", input);
        return STATUS_INVALID_PARAMETER;
    }
    if (output > 1)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = setPinRoute(*m_Entries[input]);
    if (!NT_SUCCESS(status))
        return status;  // the route stays as it was
    (output == 1 ? m_AudioRoute : m_VideoRoute) = input;
    return STATUS_SUCCESS;
}

void CCrossbarFilter::followInput(ULONG input) {
    for (ULONG i = 0; i < m_Count; ++i)
        if (m_Entries[i] && m_Entries[i]->CrossbarInput == input)
            (isAudioPin((LONG)i) ? m_AudioRoute : m_VideoRoute) = (LONG)i;
}

NTSTATUS CCrossbarFilter::getRoute(ULONG output, PLONG input) {
    DbgPrint("CCrossbarFilter::getRoute()");
    if (output == 0)
        *input = m_VideoRoute;
    else if (output == 1)
        *input = m_AudioRoute;
    else
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// ---- property handlers' work -------------------------------------------------------------------
NTSTATUS CrossbarCaps(CCrossbarFilter* x, KSPROPERTY_CROSSBAR_CAPS_S* d) {
    d->NumberOfInputs = x->getNumInputPins();
    d->NumberOfOutputs = CCrossbarFilter::kOutputs;
    return STATUS_SUCCESS;
}

NTSTATUS CrossbarPinInfo(CCrossbarFilter* x, const KSPROPERTY_CROSSBAR_PININFO_S* r, KSPROPERTY_CROSSBAR_PININFO_S* d) {
    KSPROPERTY_CROSSBAR_PININFO_S info;
    memcpy(&info, r, sizeof info);
    NTSTATUS status = x->getInputPinInfo(&info);
    if (NT_SUCCESS(status))
        memcpy(reinterpret_cast<PUCHAR>(d) + sizeof(KSPROPERTY), reinterpret_cast<PUCHAR>(&info) + sizeof(KSPROPERTY),
               sizeof info - sizeof(KSPROPERTY));
    DbgPrint("CCrossbarFilter::propGetPinInfo()_RET");
    return status;
}

NTSTATUS CrossbarCanRoute(CCrossbarFilter* x, const KSPROPERTY_CROSSBAR_ROUTE_S* r, KSPROPERTY_CROSSBAR_ROUTE_S* d) {
    d->CanRoute = x->canRoute((LONG)r->IndexInputPin, r->IndexOutputPin);
    DbgPrint("CCrossbarFilter::propGetCanRoute()_RET p_data->CanRoute(%x)", d->CanRoute);
    return STATUS_SUCCESS;
}

NTSTATUS CrossbarGetRoute(CCrossbarFilter* x, const KSPROPERTY_CROSSBAR_ROUTE_S* r, KSPROPERTY_CROSSBAR_ROUTE_S* d) {
    LONG input = 0;
    NTSTATUS status = x->getRoute(r->IndexOutputPin, &input);
    if (NT_SUCCESS(status)) {
        d->IndexOutputPin = r->IndexOutputPin;
        d->IndexInputPin = (ULONG)input;
        d->CanRoute = TRUE;
    }
    DbgPrint("CCrossbarFilter::propGetRoute()_RET(%x)", status);
    return status;
}

NTSTATUS CrossbarSetRoute(CCrossbarFilter* x, const KSPROPERTY_CROSSBAR_ROUTE_S* r) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (x->canRoute((LONG)r->IndexInputPin, r->IndexOutputPin))
        status = x->setRoute((LONG)r->IndexInputPin, r->IndexOutputPin);
    DbgPrint("CCrossbarFilter::propSetRoute()_RET(%x)", status);
    return status;
}
NTSTATUS CCrossbarFilter::registerFilter(PDEVICE_OBJECT pdo, ULONG instanceId) {
    const ULONG count = m_Count + kOutputs;
    auto* directions = static_cast<BOOL*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(BOOL), kDriverPoolTag));
    auto* mediums =
        static_cast<KSPIN_MEDIUM*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(KSPIN_MEDIUM), kDriverPoolTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (directions && mediums) {
        for (ULONG i = 0; i < m_Count; ++i) {
            directions[i] = FALSE;
            mediums[i] = m_Entries[i]->Medium;
            mediums[i].Id = instanceId;
        }
        for (ULONG o = 0; o < kOutputs; ++o) {
            directions[m_Count + o] = TRUE;
            mediums[m_Count + o].Set = *kOutputRows[o].medium;
            mediums[m_Count + o].Id = instanceId;
            mediums[m_Count + o].Flags = 0;
        }
        status = KsRegisterFilterWithNoKSPins(pdo, &KSCATEGORY_CROSSBAR, count, directions, mediums, nullptr);
    }
    if (directions)
        ExFreePoolWithTag(directions, kDriverPoolTag);
    if (mediums)
        ExFreePoolWithTag(mediums, kDriverPoolTag);
    return status;
}
