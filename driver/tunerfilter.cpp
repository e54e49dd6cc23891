#include "tunerfilter.h"

#include "device.h"

namespace {

KSPIN_MEDIUM Medium(const GUID& set, ULONG instance) {
    KSPIN_MEDIUM m = {};
    m.Set = set;
    m.Id = instance;
    m.Flags = 0;
    return m;
}

NTSTATUS TunerGet(const TunerFilterParts& p, PKSPROPERTY request, PVOID data) {
    CTuner* t = p.Tuner;
    switch (request->Id) {
    case KSPROPERTY_TUNER_CAPS: {
        DbgPrint("CTunerFilter::propGetCaps()\r\n");
        auto* c = static_cast<KSPROPERTY_TUNER_CAPS_S*>(data);
        c->ModesSupported = t->Nim() ? t->Nim()->SupportedModes() : 0;
        c->VideoMedium = Medium(MEDIUM_TUNER_VIDEO, p.MediumInstance);
        c->TVAudioMedium = Medium(MEDIUM_TUNER_AUDIO, p.MediumInstance);
        c->RadioAudioMedium.Set = GUID_NULL;  // no radio: its Id and Flags stay as they came
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_TUNER_MODE_CAPS: {
        DbgPrint("CTunerFilter::propGetModeCaps()\r\n");
        auto* c = static_cast<KSPROPERTY_TUNER_MODE_CAPS_S*>(data);
        ULONG mode = reinterpret_cast<const KSPROPERTY_TUNER_MODE_CAPS_S*>(request)->Mode;
        INimModule* nim = t->getNimModule(mode);
        if (!nim) {
            DbgPrint(" STATUS_UNSUCCESSFUL\r\n");
            return STATUS_UNSUCCESSFUL;
        }
        c->Mode = mode;
        c->StandardsSupported = nim->SupportedStandards(mode ? mode : t->Mode);
        c->MinFrequency = nim->MinFrequency();
        c->MaxFrequency = nim->MaxFrequency();
        c->TuningGranularity = kTuningGranularityHz;
        c->NumberOfInputs = nim->Inputs();
        c->SettlingTime = kTunerSettlingMs;
        c->Strategy = t->DigitalFrontEnd() ? KS_TUNER_STRATEGY_PLL : KS_TUNER_STRATEGY_DRIVER_TUNES;
        DbgPrint(" StandardsSupported(%x)\r\n", c->StandardsSupported);
        DbgPrint(" MinFrequency(%d)\r\n", c->MinFrequency);
        DbgPrint(" MaxFrequency(%d)\r\n", c->MaxFrequency);
        DbgPrint(" TuningGranularity(%d)\r\n", c->TuningGranularity);
        DbgPrint(" NumberOfInputs(%d)\r\n", c->NumberOfInputs);
        DbgPrint(" SettlingTime(%d)\r\n", c->SettlingTime);
        DbgPrint(" Strategy(%d)\r\n", c->Strategy);
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_TUNER_MODE:
        DbgPrint("CTunerFilter::propGetMode()\r\n");
        static_cast<KSPROPERTY_TUNER_MODE_S*>(data)->Mode = t->Mode;
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_STANDARD:
        DbgPrint("CTunerFilter::propGetStandard()\r\n");
        static_cast<KSPROPERTY_TUNER_STANDARD_S*>(data)->Standard = t->Standard;
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_FREQUENCY: {
        DbgPrint("CTunerFilter::propGetFrequency()\r\n");
        auto* f = static_cast<KSPROPERTY_TUNER_FREQUENCY_S*>(data);
        f->Frequency = t->Frequency;
        f->TuningFlags = t->TuningFlags;
        f->Country = t->Country;
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_TUNER_INPUT:
        DbgPrint("CTunerFilter::propGetInput()\r\n");
        DbgPrint(" Tuner input index(%d)\r\n", t->Input);
        static_cast<KSPROPERTY_TUNER_INPUT_S*>(data)->InputIndex = t->Input;
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_STATUS: {
        DbgPrint("CTunerFilter::propGetStatus()\r\n");
        INimModule* nim = t->getNimModule(0);
        if (!nim)
            return STATUS_UNSUCCESSFUL;
        LONG pll = nim->PllStatus();
        auto* s = static_cast<KSPROPERTY_TUNER_STATUS_S*>(data);
        s->CurrentFrequency = t->Frequency;
        s->SignalStrength = pll == 0 ? 100 : 0;
        s->PLLOffset = pll == -1 ? 2 : (ULONG)(pll / -(LONG)kTuningGranularityHz);
        s->Busy = 0;
        return STATUS_SUCCESS;
    }
    default: return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS TunerSet(const TunerFilterParts& p, PKSPROPERTY, ULONG id, PVOID data) {
    CTuner* t = p.Tuner;
    switch (id) {
    case KSPROPERTY_TUNER_MODE: {
        ULONG mode = static_cast<KSPROPERTY_TUNER_MODE_S*>(data)->Mode;
        DbgPrint("CTunerFilter::setMode() mode(%d)\r\n", mode);
        if (!t->getNimModule(mode)) {
            DbgPrint(" STATUS_INVALID_PARAMETER\r\n");
            return STATUS_INVALID_PARAMETER;
        }
        if (t->Host())
            t->Host()->ChangeStreamMode(mode == KSPROPERTY_TUNER_MODE_ATSC ? 2 : 1);
        t->Mode = mode;
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_TUNER_STANDARD:
        DbgPrint("CTunerFilter::propSetStandard()\r\n");
        t->Standard = static_cast<KSPROPERTY_TUNER_STANDARD_S*>(data)->Standard;
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_FREQUENCY: {
        auto* f = static_cast<KSPROPERTY_TUNER_FREQUENCY_S*>(data);
        DbgPrint("Received tune request. Frequency = %d, flags = %x\r\n", f->Frequency, f->TuningFlags);
        return t->setFrequency(f->Frequency, f->Country, f->TuningFlags);
    }
    case KSPROPERTY_TUNER_INPUT: {
        DbgPrint("CTunerFilter::propSetInput()\r\n");
        ULONG index = static_cast<KSPROPERTY_TUNER_INPUT_S*>(data)->InputIndex;
        if (!t->Nim())
            return STATUS_UNSUCCESSFUL;
        if (t->Nim()->SetInput(index))
            t->Input = index;
        return STATUS_SUCCESS;
    }
    default: return STATUS_NOT_SUPPORTED;
    }
}

// The extension set's values are DWORDs; a tuner without a front end answers 0 and takes nothing.
NTSTATUS TunerExt(const TunerFilterParts& p, BOOLEAN isSet, ULONG id, PULONG value) {
    INimModule* nim = p.Tuner->Nim();
    switch (isSet ? id | 0x100 : id) {
    case KSPROPERTY_TUNER_EXT_TUNER_ID:
        DbgPrint("CTunerFilter::propGetTunerId()\r\n");
        *value = nim ? nim->TunerId() : 0;
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_EXT_DMOD_RESET | 0x100:
        DbgPrint("CTunerFilter::propSetDmodeReset() INIM_DMODE_SWRESET\r\n");
        if (nim)
            nim->DemodReset();
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_EXT_DMOD_MODE | 0x100:
        DbgPrint("CTunerFilter::propSetDmodeMode() INIM_DMODE_MODE = %d\r\n", *value);
        if (nim)
            nim->DemodMode(*value);
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_EXT_QAM_INVERSION | 0x100:
        DbgPrint("CTunerFilter::propSetQamInversion()\r\n");
        DbgPrint(" INIM_DMODE_SSINVERSION = %d\r\n", *value);
        if (nim)
            nim->QamInversion(*value);
        return STATUS_SUCCESS;
    case KSPROPERTY_TUNER_EXT_DMOD_SNR:
        DbgPrint("CTunerFilter::propGetDmodeSnr()\r\n");
        *value = nim ? nim->DemodSnr() : 0;
        return STATUS_SUCCESS;
    default: return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS TvAudio(const TunerFilterParts& p, BOOLEAN isSet, ULONG id, PVOID data) {
    IAudioDecoder* a = p.Audio;
    if (isSet) {
        DbgPrint("CTvAudioFilter::propSetMode()\r\n");
        if (id != KSPROPERTY_TVAUDIO_MODE)
            return STATUS_NOT_SUPPORTED;
        a->HW_setTVAudioMode(static_cast<KSPROPERTY_TVAUDIO_S*>(data)->Mode);
        return STATUS_SUCCESS;
    }
    switch (id) {
    case KSPROPERTY_TVAUDIO_CAPS: {
        DbgPrint("CTvAudioFilter::propGetCaps()\r\n");
        auto* c = static_cast<KSPROPERTY_TVAUDIO_CAPS_S*>(data);
        c->InputMedium = Medium(MEDIUM_TUNER_AUDIO, p.MediumInstance);
        c->OutputMedium = Medium(MEDIUM_TVAUDIO_OUT, p.MediumInstance);
        c->Capabilities = a->HW_getCapabilities();
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_TVAUDIO_MODE:
        DbgPrint("CTvAudioFilter::propGetMode()\r\n");
        static_cast<KSPROPERTY_TVAUDIO_S*>(data)->Mode = a->HW_getCurrentMode();
        return STATUS_SUCCESS;
    case KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES:
        DbgPrint("CTvAudioFilter::propGetAvailableModes()\r\n");
        static_cast<KSPROPERTY_TVAUDIO_S*>(data)->Mode = a->HW_getAvailableModes();
        return STATUS_SUCCESS;
    default: return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace

NTSTATUS TunerFilterProperty(const TunerFilterParts& parts, TunerFilterSet set, BOOLEAN isSet, PKSPROPERTY request,
                             PVOID data) {
    if (!request || !data)
        return STATUS_UNSUCCESSFUL;
    switch (set) {
    case kSetTuner:
        if (!parts.Tuner)
            return STATUS_UNSUCCESSFUL;
        return isSet ? TunerSet(parts, request, request->Id, data) : TunerGet(parts, request, data);
    case kSetTunerExt:
        if (!parts.Tuner)
            return STATUS_UNSUCCESSFUL;
        return TunerExt(parts, isSet, request->Id, static_cast<PULONG>(data));
    case kSetTvAudio:
        if (!parts.Audio)
            return STATUS_UNSUCCESSFUL;
        return TvAudio(parts, isSet, request->Id, data);
    }
    return STATUS_NOT_SUPPORTED;
}

namespace {
// The handlers of the automation tables: the request's device, then the set's work.
template <TunerFilterSet Set, BOOLEAN IsSet>
NTSTATUS Handler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = getDeviceFromIrp(irp);
    if (!d || !request || !data)
        return STATUS_UNSUCCESSFUL;
    return TunerFilterProperty(d->TunerParts(), Set, IsSet, request, data);
}

#define ITEM(id, get, set, record) \
    DEFINE_KSPROPERTY_ITEM((id), (get), sizeof(record), sizeof(record), (set), nullptr, 0, nullptr, nullptr, 0)
#define EXT_ITEM(id, get, set) \
    DEFINE_KSPROPERTY_ITEM((id), (get), sizeof(KSPROPERTY), sizeof(ULONG), (set), nullptr, 0, nullptr, nullptr, 0)
const auto TunerGetHandler = Handler<kSetTuner, FALSE>;
const auto TunerSetHandler = Handler<kSetTuner, TRUE>;
const auto ExtGetHandler = Handler<kSetTunerExt, FALSE>;
const auto ExtSetHandler = Handler<kSetTunerExt, TRUE>;
const auto TvAudioGetHandler = Handler<kSetTvAudio, FALSE>;
const auto TvAudioSetHandler = Handler<kSetTvAudio, TRUE>;

const KSPROPERTY_ITEM kTunerItems[] = {
    ITEM(KSPROPERTY_TUNER_CAPS, TunerGetHandler, nullptr, KSPROPERTY_TUNER_CAPS_S),
    ITEM(KSPROPERTY_TUNER_MODE_CAPS, TunerGetHandler, nullptr, KSPROPERTY_TUNER_MODE_CAPS_S),
    ITEM(KSPROPERTY_TUNER_MODE, TunerGetHandler, TunerSetHandler, KSPROPERTY_TUNER_MODE_S),
    ITEM(KSPROPERTY_TUNER_STANDARD, TunerGetHandler, TunerSetHandler, KSPROPERTY_TUNER_STANDARD_S),
    ITEM(KSPROPERTY_TUNER_FREQUENCY, TunerGetHandler, TunerSetHandler, KSPROPERTY_TUNER_FREQUENCY_S),
    ITEM(KSPROPERTY_TUNER_INPUT, TunerGetHandler, TunerSetHandler, KSPROPERTY_TUNER_INPUT_S),
    ITEM(KSPROPERTY_TUNER_STATUS, TunerGetHandler, nullptr, KSPROPERTY_TUNER_STATUS_S),
};
const KSPROPERTY_ITEM kTunerExtItems[] = {
    EXT_ITEM(KSPROPERTY_TUNER_EXT_TUNER_ID, ExtGetHandler, nullptr),
    EXT_ITEM(KSPROPERTY_TUNER_EXT_DMOD_RESET, nullptr, ExtSetHandler),
    EXT_ITEM(KSPROPERTY_TUNER_EXT_DMOD_MODE, nullptr, ExtSetHandler),
    EXT_ITEM(KSPROPERTY_TUNER_EXT_QAM_INVERSION, nullptr, ExtSetHandler),
    EXT_ITEM(KSPROPERTY_TUNER_EXT_DMOD_SNR, ExtGetHandler, nullptr),
};
const KSPROPERTY_ITEM kTvAudioItems[] = {
    ITEM(KSPROPERTY_TVAUDIO_CAPS, TvAudioGetHandler, nullptr, KSPROPERTY_TVAUDIO_CAPS_S),
    ITEM(KSPROPERTY_TVAUDIO_MODE, TvAudioGetHandler, TvAudioSetHandler, KSPROPERTY_TVAUDIO_S),
    ITEM(KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, TvAudioGetHandler, nullptr, KSPROPERTY_TVAUDIO_S),
};
#undef ITEM
#undef EXT_ITEM
const KSPROPERTY_SET kTunerSets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_TUNER, SIZEOF_ARRAY(kTunerItems), kTunerItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_TUNER_EXT, SIZEOF_ARRAY(kTunerExtItems), kTunerExtItems, 0, nullptr),
};
const KSPROPERTY_SET kTvAudioSets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_TVAUDIO, SIZEOF_ARRAY(kTvAudioItems), kTvAudioItems, 0, nullptr),
};
}  // namespace

DEFINE_KSAUTOMATION_TABLE(kTunerFilterAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kTunerSets),
                                                  DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(kTvAudioFilterAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kTvAudioSets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
