#pragma once
// The property sets of the analog tuner filter (the standard tuner set and the front end's
// extension set) and of the TV-audio filter, over the device's tuner object and audio decoder.
// No factory for either filter exists on this card, and the device holds no tuner object.
#include <wdm.h>

#include <ks.h>
#include <ksmedia.h>

#include "audiodecoder.h"
#include "tuner.h"

// {87F6ACBC-BE46-4EA5-9012-1D211C473F71}: the front end's identity and demodulator controls.
DEFINE_GUID(PROPSETID_TUNER_EXT, 0x87F6ACBC, 0xBE46, 0x4EA5, 0x90, 0x12, 0x1D, 0x21, 0x1C, 0x47, 0x3F, 0x71);
enum : ULONG {
    KSPROPERTY_TUNER_EXT_TUNER_ID,
    KSPROPERTY_TUNER_EXT_DMOD_RESET,
    KSPROPERTY_TUNER_EXT_DMOD_MODE,
    KSPROPERTY_TUNER_EXT_QAM_INVERSION,
    KSPROPERTY_TUNER_EXT_DMOD_SNR,
};
// {48541C32/33/34-2BA7-48C6-861B-25D98CC21DED}: the tuner's video and TV-audio outputs and the
// TV-audio filter's output.
DEFINE_GUID(MEDIUM_TUNER_VIDEO, 0x48541C32, 0x2BA7, 0x48C6, 0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED);
DEFINE_GUID(MEDIUM_TUNER_AUDIO, 0x48541C33, 0x2BA7, 0x48C6, 0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED);
DEFINE_GUID(MEDIUM_TVAUDIO_OUT, 0x48541C34, 0x2BA7, 0x48C6, 0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED);

constexpr ULONG kTuningGranularityHz = 62500;
constexpr ULONG kTunerSettlingMs = 200;

// What the handlers reach of the request's device.
struct TunerFilterParts {
    CTuner* Tuner;  // none on this card
    IAudioDecoder* Audio;
    ULONG MediumInstance;
};

enum TunerFilterSet : ULONG { kSetTuner, kSetTunerExt, kSetTvAudio };
// One request of the three sets: `request` is the caller's record (KSPROPERTY and what follows),
// `data` the record answered or taken. STATUS_UNSUCCESSFUL without the object a set works on.
NTSTATUS TunerFilterProperty(const TunerFilterParts& parts, TunerFilterSet set, BOOLEAN isSet, PKSPROPERTY request,
                             PVOID data);

extern const KSAUTOMATION_TABLE kTunerFilterAutomation;
extern const KSAUTOMATION_TABLE kTvAudioFilterAutomation;
