// The filters' descriptors as tables (pins, data ranges, mediums, the audio node, the automation
// tables of the capture filters and of the crossbar), the capture filter's dispatch, and the
// property handlers that find the device of a request and hand it on.
#include "capturefilter.h"

#include "audiopin.h"

// ---- data ranges ---------------------------------------------------------------------------------
namespace {
const KS_DATARANGE_ANALOGVIDEO kAnalogVideoRange = {
    {{sizeof(KS_DATARANGE_ANALOGVIDEO), 0, 0, 0, MEDIATYPE_AnalogVideo, KSDATAFORMAT_SUBTYPE_NONE, FORMAT_AnalogVideo}},
    {}};
const KSDATARANGE kAnalogAudioRange = {
    {sizeof(KSDATARANGE), 0, 0, 0, MEDIATYPE_AnalogAudio, KSDATAFORMAT_SUBTYPE_WILDCARD, KSDATAFORMAT_SPECIFIER_NONE}};
const KSDATARANGE_AUDIO kAudioCaptureRange = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx}},
    2,
    16,
    16,
    44100,
    48000};
KS_DATARANGE_VIDEO_VBI MakeVbiRange() {
    KS_DATARANGE_VIDEO_VBI r = {};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    r.DataRange.SampleSize = 1440 * 12;
    r.bFixedSizeSamples = TRUE;
    r.ConfigCaps.guid = KSDATAFORMAT_SPECIFIER_VBI;
    r.ConfigCaps.VideoStandard = 0x203;
    r.ConfigCaps.InputSize = {1440, 12};
    r.ConfigCaps.MinCroppingSize = r.ConfigCaps.MaxCroppingSize = {1440, 12};
    r.ConfigCaps.MinOutputSize = r.ConfigCaps.MaxOutputSize = {1440, 12};
    r.ConfigCaps.MinFrameInterval = r.ConfigCaps.MaxFrameInterval = 166833;
    r.VBIInfoHeader.StartLine = 10;
    r.VBIInfoHeader.EndLine = 21;
    r.VBIInfoHeader.SamplingFrequency = 27000000;
    r.VBIInfoHeader.VideoStandard = 0x203;
    r.VBIInfoHeader.SamplesPerLine = 1440;
    r.VBIInfoHeader.StrideInBytes = 1440;
    r.VBIInfoHeader.BufferSize = 1440 * 12;
    return r;
}
const KS_DATARANGE_VIDEO_VBI kVbiRange = MakeVbiRange();

const PKSDATARANGE kAnalogVideoRanges[] = {(PKSDATARANGE)&kAnalogVideoRange};
const PKSDATARANGE kAnalogAudioRanges[] = {(PKSDATARANGE)&kAnalogAudioRange};
const PKSDATARANGE kAudioCaptureRanges[] = {(PKSDATARANGE)&kAudioCaptureRange};
const PKSDATARANGE kVbiRanges[] = {(PKSDATARANGE)&kVbiRange};

// The fixed video ranges, built once.
struct FixedRanges {
    KS_DATARANGE_VIDEO r[kFixedVideoRanges];
    FixedRanges() {
        for (ULONG i = 0; i < kFixedVideoRanges; ++i)
            BuildFixedVideoRange(i, &r[i]);
    }
};
FixedRanges kFixedRanges;

// {3E2D189F-B15C-4447-96F1-BD1D64FB99BA}: the analog audio input; {9DA02733-...}: the audio capture pin.
DEFINE_GUID(PINNAME_CARD_AUDIO_IN, 0x3E2D189F, 0xB15C, 0x4447, 0x96, 0xF1, 0xBD, 0x1D, 0x64, 0xFB, 0x99, 0xBA);
DEFINE_GUID(PINNAME_CARD_AUDIO_CAPTURE, 0x9DA02733, 0x7910, 0x40F2, 0x95, 0xDD, 0x04, 0x41, 0x67, 0x6C, 0x9A, 0x9B);

// Medium Ids are set to the card's instance per filter.
const KSPIN_MEDIUM kVideoInMedium = {{{MEDIUM_CARD_VIDEO, 0, 0}}};
const KSPIN_MEDIUM kAudioInMedium = {{{MEDIUM_CARD_AUDIO, 0, 0}}};

// {185FEDF9-9905-11D1-95A9-00C04FB925D3}: the category of the audio filter's analog input.
DEFINE_GUID(PINCATEGORY_CARD_AUDIO_IN, 0x185FEDF9, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);

KSPIN_DESCRIPTOR_EX Pin(const KSPIN_DISPATCH* dispatch, const KSPIN_MEDIUM* medium, ULONG rangeCount,
                        const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow, const GUID* category, const GUID* name,
                        ULONG flags, ULONG possible, ULONG necessary) {
    KSPIN_DESCRIPTOR_EX p = {};
    p.Dispatch = dispatch;
    p.PinDescriptor.MediumsCount = medium ? 1 : 0;
    p.PinDescriptor.Mediums = medium;
    p.PinDescriptor.DataRangesCount = rangeCount;
    p.PinDescriptor.DataRanges = ranges;
    p.PinDescriptor.DataFlow = flow;
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    p.PinDescriptor.Category = category;
    p.PinDescriptor.Name = name;
    p.Flags = flags;
    p.InstancesPossible = possible;
    p.InstancesNecessary = necessary;
    return p;
}

// A streaming pin: its automation, framing and intersection.
KSPIN_DESCRIPTOR_EX Streaming(KSPIN_DESCRIPTOR_EX p, const KSAUTOMATION_TABLE* automation,
                              PFNKSINTERSECTHANDLEREX intersect) {
    p.AutomationTable = automation;
    p.AllocatorFraming = &kVideoPinFraming;
    p.IntersectHandler = intersect;
    return p;
}
}  // namespace

PKSDATARANGE FixedVideoRange(ULONG i) {
    return reinterpret_cast<PKSDATARANGE>(&kFixedRanges.r[i < kFixedVideoRanges ? i : 0]);
}

// The "Capture" filter's pins; the video pin's ranges are the device's copy.
const KSPIN_DESCRIPTOR_EX kCapturePinTemplates[kCapturePins] = {
    Pin(nullptr, &kVideoInMedium, 1, kAnalogVideoRanges, KSPIN_DATAFLOW_IN, &PINNAME_VIDEO_ANALOGVIDEOIN,
        &PINNAME_VIDEO_ANALOGVIDEOIN, 0x40000, 1, 1),
    Pin(nullptr, &kAudioInMedium, 1, kAnalogAudioRanges, KSPIN_DATAFLOW_IN, &PINNAME_CARD_AUDIO_IN,
        &PINNAME_CARD_AUDIO_IN, 0, 1, 0),
    Streaming(Pin(&kVideoOutPinDispatch, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, &PINNAME_VIDEO_CAPTURE,
                  &PINNAME_VIDEO_CAPTURE, 0x110008, 1, 0),
              &kVideoPinAutomation, CVideoOutPin::intersectRange),
    Streaming(Pin(&kAudioPinDispatch, nullptr, 1, kAudioCaptureRanges, KSPIN_DATAFLOW_OUT, &PINNAME_VIDEO_CAPTURE,
                  &PINNAME_CARD_AUDIO_CAPTURE, 0x110008, 1, 0),
              nullptr, AudioPin::pinIntersectFormat),
    Streaming(Pin(&kVbiOutPinDispatch, nullptr, 1, kVbiRanges, KSPIN_DATAFLOW_OUT, &PINNAME_VIDEO_VBI,
                  &PINNAME_VIDEO_VBI, 0x10, 1, 0),
              &kVideoPinAutomation, CVbiOutPin::intersectRange),
};
const KSPIN_DESCRIPTOR_EX kWebCamPinTemplate = kCapturePinTemplates[2];

namespace {
// The audio capture filter: its analog input, its sound pin and the volume node between them.
KSPIN_DESCRIPTOR_EX AudioInPin() {
    KSPIN_DESCRIPTOR_EX p = Pin(&kAudioInPinDispatch, nullptr, 1, kAnalogAudioRanges, KSPIN_DATAFLOW_IN,
                                &PINCATEGORY_CARD_AUDIO_IN, &PINNAME_CARD_AUDIO_IN, 0x80000, 1, 0);
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    p.AutomationTable = &kAudioInAutomation;
    return p;
}
const KSPIN_DESCRIPTOR_EX kAudioFilterPins[] = {
    AudioInPin(),
    Streaming(Pin(&kSoundPinDispatch, nullptr, 1, kAudioCaptureRanges, KSPIN_DATAFLOW_OUT, &PINNAME_VIDEO_CAPTURE,
                  &PINNAME_CARD_AUDIO_CAPTURE, 0x110001, 1, 0),
              &kSoundPinAutomation, AudioPin::pinIntersectFormat),
};
const KSNODE_DESCRIPTOR kAudioNodes[] = {{&kVolumeNodeAutomation, &KSNODETYPE_VOLUME, nullptr}};
const KSTOPOLOGY_CONNECTION kAudioConnections[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};

// The crossbar's one placeholder pin (its real pins are registered without kernel-streaming pins).
const KSPIN_DESCRIPTOR_EX kCrossbarPins[] = {
    Pin(nullptr, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, nullptr, nullptr, 0x80040, 1, 0),
};

const GUID kCaptureCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};
const GUID kAudioCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kCrossbarCategories[] = {KSCATEGORY_CROSSBAR};
}  // namespace

// ---- property handlers ---------------------------------------------------------------------------
namespace {
// The device of a request; null, logged, for a missing argument.
CDevice* DeviceOf(PIRP irp, PVOID request, PVOID data) {
    if (!irp || !request || !data) {
        DbgPrint(" Error: Invalid argument\r\n");
        return nullptr;
    }
    return getDeviceFromIrp(irp);
}

// Raw access to the card (EEPROM writes, message-link sends, raw I2C, GPIO) is for callers that
// may load drivers.
BOOLEAN MayAccessRaw(PIRP irp) {
    return SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode);
}

// The device of a request that asks for raw access, once the caller's right to it is known.
NTSTATUS RawDevice(PIRP irp, PVOID request, PVOID data, CDevice** device) {
    *device = DeviceOf(irp, request, data);
    if (!*device)
        return STATUS_UNSUCCESSFUL;
    return MayAccessRaw(irp) ? STATUS_SUCCESS : STATUS_PRIVILEGE_NOT_HELD;
}

NTSTATUS Returned(PIRP irp, NTSTATUS status, ULONG bytes) {
    irp->IoStatus.Information = NT_SUCCESS(status) ? bytes : 0;
    return status;
}

// A get of the access set: request and answer share one record.
template <class Record, NTSTATUS (*Work)(const CardAccessParts&, const Record*, Record*)>
NTSTATUS AccessGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d)
        return STATUS_UNSUCCESSFUL;
    CardAccessParts parts = d->AccessParts();
    return Returned(irp, Work(parts, reinterpret_cast<const Record*>(request), static_cast<Record*>(data)),
                    sizeof(Record));
}
const auto OrlaAccessGetHandler = AccessGet<KSPROPERTY_CARD_ACCESS_S, CardAccessRequest>;
const auto OrlaReadEdidHandler = AccessGet<KSPROPERTY_CARD_ACCESS_BLOCK_S, CardAccessReadEdid>;

NTSTATUS OrlaReadFirmwareHandler(PIRP, PKSIDENTIFIER, PVOID) {
    DbgPrint("OrlaReadFirmwareHandler()");
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS OrlaWriteFirmwareHandler(PIRP, PKSIDENTIFIER, PVOID) {
    DbgPrint("OrlaWriteFirmwareHandler()");
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS OrlaWriteEdidHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = nullptr;
    NTSTATUS allowed = RawDevice(irp, request, data, &d);
    if (!NT_SUCCESS(allowed))
        return allowed;
    CardAccessParts parts = d->AccessParts();
    return Returned(irp, CardAccessWriteEdid(parts, reinterpret_cast<const KSPROPERTY_CARD_ACCESS_BLOCK_S*>(request)),
                    0);
}

NTSTATUS AccessStreamOptionHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d)
        return STATUS_UNSUCCESSFUL;
    auto* r = reinterpret_cast<const KSPROPERTY_CARD_ACCESS_BLOCK_S*>(request);
    if (r->Selector != 0 && !MayAccessRaw(irp))
        return STATUS_PRIVILEGE_NOT_HELD;
    CardAccessParts parts = d->AccessParts();
    return Returned(irp, CardAccessStreamOption(parts, r, static_cast<KSPROPERTY_CARD_ACCESS_BLOCK_S*>(data)),
                    sizeof(KSPROPERTY_CARD_ACCESS_BLOCK_S));
}

// Proc amp: the decoder's stored values; manual control only.
LONG ProcAmpValue(IVideoDecoder* v, ULONG id) {
    switch (id) {
    case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS: return (LONG)v->_brightness;
    case KSPROPERTY_VIDEOPROCAMP_CONTRAST: return (LONG)v->_contrast;
    case KSPROPERTY_VIDEOPROCAMP_HUE: return (LONG)v->_hue;
    case KSPROPERTY_VIDEOPROCAMP_SATURATION: return (LONG)v->_saturation;
    default: return (LONG)v->_sharpness;
    }
}

NTSTATUS propGetProcAmp(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d || !d->VideoDecoder())
        return STATUS_UNSUCCESSFUL;
    DbgPrint("getDecoder()");
    auto* p = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data);
    p->Value = ProcAmpValue(d->VideoDecoder(), request->Id);
    p->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    p->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    return Returned(irp, STATUS_SUCCESS, sizeof *p);
}

NTSTATUS propSetProcAmp(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d || !d->VideoDecoder())
        return STATUS_UNSUCCESSFUL;
    IVideoDecoder* v = d->VideoDecoder();
    ULONG value = (ULONG) static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data)->Value;
    BOOLEAN ok = FALSE;
    switch (request->Id) {
    case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS: ok = v->setBrightness(value); break;
    case KSPROPERTY_VIDEOPROCAMP_CONTRAST: ok = v->setContrast(value); break;
    case KSPROPERTY_VIDEOPROCAMP_HUE: ok = v->setHue(value); break;
    case KSPROPERTY_VIDEOPROCAMP_SATURATION: ok = v->setSaturation(value); break;
    case KSPROPERTY_VIDEOPROCAMP_SHARPNESS: ok = v->setSharpness(value); break;
    default: return STATUS_NOT_SUPPORTED;
    }
    return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS propGetDecoder(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d || !d->VideoDecoder())
        return STATUS_UNSUCCESSFUL;
    IVideoDecoder* v = d->VideoDecoder();
    switch (request->Id) {
    case KSPROPERTY_VIDEODECODER_CAPS: {
        auto* c = static_cast<KSPROPERTY_VIDEODECODER_CAPS_S*>(data);
        c->StandardsSupported = 0x1FF7F3;
        c->Capabilities = KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
        c->SettlingTime = 10;
        c->HSyncPerVSync = 6;
        return Returned(irp, STATUS_SUCCESS, sizeof *c);
    }
    case KSPROPERTY_VIDEODECODER_STANDARD:
        static_cast<KSPROPERTY_VIDEODECODER_S*>(data)->Value = v->_video_standard;
        return Returned(irp, STATUS_SUCCESS, sizeof(KSPROPERTY_VIDEODECODER_S));
    case KSPROPERTY_VIDEODECODER_STATUS: {
        auto* s = static_cast<KSPROPERTY_VIDEODECODER_STATUS_S*>(data);
        s->NumberOfLines = v->DecoderLines();
        s->SignalLocked = v->isLocked() & 0xFF;
        return Returned(irp, STATUS_SUCCESS, sizeof *s);
    }
    default: return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS propSetDecoder(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    if (!d)
        return STATUS_UNSUCCESSFUL;
    d->Sys_setVideoStandard(static_cast<KSPROPERTY_VIDEODECODER_S*>(data)->Value);
    return STATUS_SUCCESS;
}

NTSTATUS GpioGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = nullptr;
    NTSTATUS allowed = RawDevice(irp, request, data, &d);
    if (!NT_SUCCESS(allowed))
        return allowed;
    DiagParts parts = d->Diag();
    return Returned(irp,
                    DiagGpioGet(parts, request->Id, reinterpret_cast<const KSPROPERTY_CUSTOM_GPIO_S*>(request),
                                static_cast<PUCHAR>(data)),
                    2);
}

NTSTATUS GpioSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CDevice* d = nullptr;
    NTSTATUS allowed = RawDevice(irp, request, data, &d);
    if (!NT_SUCCESS(allowed))
        return allowed;
    DiagParts parts = d->Diag();
    return DiagGpioSet(parts, request->Id, reinterpret_cast<const KSPROPERTY_CUSTOM_GPIO_S*>(request));
}

// The diagnostic set: counts are checked before the device is looked up.
NTSTATUS DiagHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data) {
        DbgPrint(" Error: Invalid argument\r\n");
        return STATUS_UNSUCCESSFUL;
    }
    auto* io = reinterpret_cast<const KSPROPERTY_DIAG_I2C_S*>(request);
    auto* wr = reinterpret_cast<const KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S*>(request);
    ULONG id = request->Id;
    if ((id == 0 || id == 1 || id == 4) && io->Count > kDiagMaxCount)
        return STATUS_INVALID_PARAMETER;
    if ((id == 2 || id == 5) && (wr->WriteCount > kDiagMaxWriteThenRead || wr->ReadCount > kDiagMaxCount))
        return STATUS_INVALID_PARAMETER;
    CDevice* d = getDeviceFromIrp(irp);
    if (!d)
        return STATUS_UNSUCCESSFUL;
    if (!MayAccessRaw(irp))
        return STATUS_PRIVILEGE_NOT_HELD;
    DiagParts parts = d->Diag();
    ULONG returned = 0;
    NTSTATUS status;
    switch (id) {
    case 0: status = DiagI2cWrite(parts, io); break;
    case 1:
        status = DiagI2cRead(parts, io, static_cast<PUCHAR>(data), sizeof(KSPROPERTY_DIAG_I2C_S) - 24, &returned);
        break;
    case 2:
        status = DiagI2cWriteThenRead(parts, wr, static_cast<PUCHAR>(data),
                                      sizeof(KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S), &returned);
        break;
    case 3: status = DiagReloadFirmware(parts); break;
    case 4:
        DbgPrint("CxRemoraDiagProp::propI2cDigitalWrite()");
        status = STATUS_UNSUCCESSFUL;
        break;
    case 5:
        DbgPrint("CxRemoraDiagProp::propI2cDigitalWriteThenRead()");
        status = STATUS_UNSUCCESSFUL;
        break;
    default: status = STATUS_NOT_SUPPORTED; break;
    }
    return Returned(irp, status, returned);
}

// The remote-control items, on the device's reader (this card's device has none).
NTSTATUS propGetKeystrokes(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    DbgPrint("IR_CustomProp::propGetKeystrokes()");
    CDevice* d = DeviceOf(irp, request, data);
    if (!d || d->PnpState() != kPnpStarted)
        return STATUS_UNSUCCESSFUL;
    return Returned(irp, IrGetKeystrokes(d->Remote(), static_cast<IrKeystrokeRecord*>(data)),
                    sizeof(IrKeystrokeRecord));
}

NTSTATUS propSetCommand(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UCHAR command = request ? reinterpret_cast<const UCHAR*>(request)[sizeof(KSPROPERTY)] : 0;
    DbgPrint("IR_CustomProp::propSetCommand() Command = %X", command);
    CDevice* d = DeviceOf(irp, request, data);
    return d ? IrSetCommand(d->Remote(), command) : STATUS_UNSUCCESSFUL;
}

// The crossbar's set.
CCrossbarFilter* CrossbarOf(PIRP irp, PVOID request, PVOID data) {
    CDevice* d = DeviceOf(irp, request, data);
    return d ? d->Crossbar() : nullptr;
}

NTSTATUS CapsWork(CCrossbarFilter* x, const KSPROPERTY_CROSSBAR_CAPS_S*, KSPROPERTY_CROSSBAR_CAPS_S* d) {
    return CrossbarCaps(x, d);
}

// A get of the crossbar set: the request and data records of the item, and the work on the object.
template <class Record, NTSTATUS (*Work)(CCrossbarFilter*, const Record*, Record*)>
NTSTATUS CrossbarGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarFilter* x = CrossbarOf(irp, request, data);
    if (!x)
        return STATUS_UNSUCCESSFUL;
    return Returned(irp, Work(x, reinterpret_cast<const Record*>(request), static_cast<Record*>(data)), sizeof(Record));
}
const auto propGetCapabilities = CrossbarGet<KSPROPERTY_CROSSBAR_CAPS_S, CapsWork>;
const auto propGetPinInfo = CrossbarGet<KSPROPERTY_CROSSBAR_PININFO_S, CrossbarPinInfo>;
const auto propGetCanRoute = CrossbarGet<KSPROPERTY_CROSSBAR_ROUTE_S, CrossbarCanRoute>;
const auto propGetRoute = CrossbarGet<KSPROPERTY_CROSSBAR_ROUTE_S, CrossbarGetRoute>;

NTSTATUS propSetRoute(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarFilter* x = CrossbarOf(irp, request, data);
    if (!x)
        return STATUS_UNSUCCESSFUL;
    return CrossbarSetRoute(x, reinterpret_cast<const KSPROPERTY_CROSSBAR_ROUTE_S*>(data));
}

// ---- automation tables ---------------------------------------------------------------------------
// Proc-amp ranges and defaults, as BASICSUPPORT answers them.
const KSPROPERTY_STEPPING_LONG kAdjustRange[] = {{1, 0, {{0, 255}}}};
const KSPROPERTY_STEPPING_LONG kSharpnessRange[] = {{10, 0, {{0, 100}}}};
const LONG kAdjustDefault = 128;
const KSPROPERTY_MEMBERSLIST kAdjustMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, kAdjustRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kAdjustDefault},
};
const KSPROPERTY_MEMBERSLIST kSharpnessMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, kSharpnessRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kAdjustDefault},
};
const KSPROPERTY_VALUES kAdjustValues = {{{KSPROPTYPESETID_General, 3 /* VT_I4 */, 0}}, 2, kAdjustMembers};
const KSPROPERTY_VALUES kSharpnessValues = {{{KSPROPTYPESETID_General, 3 /* VT_I4 */, 0}}, 2, kSharpnessMembers};

#define ITEM(id, get, minProperty, minData, set, values) \
    DEFINE_KSPROPERTY_ITEM((id), (get), (minProperty), (minData), (set), (values), 0, nullptr, nullptr, 0)

const KSPROPERTY_ITEM kProcAmpItems[] = {
    ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, propGetProcAmp, 40, 40, propSetProcAmp, &kAdjustValues),
    ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST, propGetProcAmp, 40, 40, propSetProcAmp, &kAdjustValues),
    ITEM(KSPROPERTY_VIDEOPROCAMP_HUE, propGetProcAmp, 40, 40, propSetProcAmp, &kAdjustValues),
    ITEM(KSPROPERTY_VIDEOPROCAMP_SATURATION, propGetProcAmp, 40, 40, propSetProcAmp, &kAdjustValues),
    ITEM(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, propGetProcAmp, 40, 40, propSetProcAmp, &kSharpnessValues),
};
const KSPROPERTY_ITEM kDecoderItems[] = {
    ITEM(KSPROPERTY_VIDEODECODER_CAPS, propGetDecoder, 40, 40, nullptr, nullptr),
    ITEM(KSPROPERTY_VIDEODECODER_STANDARD, propGetDecoder, 32, 32, propSetDecoder, nullptr),
    ITEM(KSPROPERTY_VIDEODECODER_STATUS, propGetDecoder, 32, 32, nullptr, nullptr),
};
const KSPROPERTY_ITEM kAccessItems[] = {
    ITEM(KSPROPERTY_CARD_ACCESS_REQUEST, OrlaAccessGetHandler, 112, 112, nullptr, nullptr),
    ITEM(KSPROPERTY_CARD_ACCESS_FIRMWARE, OrlaReadFirmwareHandler, 288, 288, OrlaWriteFirmwareHandler, nullptr),
    ITEM(KSPROPERTY_CARD_ACCESS_EDID, OrlaReadEdidHandler, 288, 288, OrlaWriteEdidHandler, nullptr),
    ITEM(KSPROPERTY_CARD_ACCESS_STREAM_OPTION, AccessStreamOptionHandler, 288, 288, AccessStreamOptionHandler, nullptr),
};
const KSPROPERTY_ITEM kGpioItems[] = {
    ITEM(0, GpioGet, sizeof(KSPROPERTY_CUSTOM_GPIO_S), 2, GpioSet, nullptr),
    ITEM(1, GpioGet, sizeof(KSPROPERTY_CUSTOM_GPIO_S), 2, GpioSet, nullptr),
};
const KSPROPERTY_ITEM kDiagItems[] = {
    ITEM(0, nullptr, sizeof(KSPROPERTY_DIAG_I2C_S), sizeof(KSPROPERTY_DIAG_I2C_S) - 24, DiagHandler, nullptr),
    ITEM(1, DiagHandler, sizeof(KSPROPERTY_DIAG_I2C_S), sizeof(KSPROPERTY_DIAG_I2C_S) - 24, nullptr, nullptr),
    ITEM(2, DiagHandler, sizeof(KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S), sizeof(KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S),
         nullptr, nullptr),
    ITEM(3, nullptr, sizeof(KSPROPERTY), 0, DiagHandler, nullptr),
    ITEM(4, nullptr, sizeof(KSPROPERTY_DIAG_I2C_S), sizeof(KSPROPERTY_DIAG_I2C_S) - 24, DiagHandler, nullptr),
    ITEM(5, DiagHandler, sizeof(KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S), sizeof(KSPROPERTY_DIAG_I2C_WRITE_THEN_READ_S),
         nullptr, nullptr),
};
const KSPROPERTY_ITEM kIrItems[] = {
    ITEM(0, propGetKeystrokes, sizeof(KSPROPERTY), 8, nullptr, nullptr),
    ITEM(1, nullptr, sizeof(KSPROPERTY) + 1, 0, propSetCommand, nullptr),
};
const KSPROPERTY_SET kCapturePropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, SIZEOF_ARRAY(kProcAmpItems), kProcAmpItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, SIZEOF_ARRAY(kDecoderItems), kDecoderItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_CARD_ACCESS, SIZEOF_ARRAY(kAccessItems), kAccessItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_CXREMORA_CUSTOM, SIZEOF_ARRAY(kGpioItems), kGpioItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_CXREMORA_DIAG, SIZEOF_ARRAY(kDiagItems), kDiagItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_IR_CUSTOM, SIZEOF_ARRAY(kIrItems), kIrItems, 0, nullptr),
};
DEFINE_KSAUTOMATION_TABLE(kCaptureAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kCapturePropertySets),
                                              DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};

const KSPROPERTY_ITEM kCrossbarItems[] = {
    ITEM(KSPROPERTY_CROSSBAR_CAPS, propGetCapabilities, 32, 32, nullptr, nullptr),
    ITEM(KSPROPERTY_CROSSBAR_PININFO, propGetPinInfo, 64, 64, nullptr, nullptr),
    ITEM(KSPROPERTY_CROSSBAR_CAN_ROUTE, propGetCanRoute, 40, 40, nullptr, nullptr),
    ITEM(KSPROPERTY_CROSSBAR_ROUTE, propGetRoute, 40, 40, propSetRoute, nullptr),
};
const KSPROPERTY_SET kCrossbarPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_CROSSBAR, SIZEOF_ARRAY(kCrossbarItems), kCrossbarItems, 0, nullptr),
};
DEFINE_KSAUTOMATION_TABLE(kCrossbarAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kCrossbarPropertySets),
                                               DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
#undef ITEM

const KSFILTER_DISPATCH kCaptureDispatch = {CCaptureFilter::dispatchFilterCreate, CCaptureFilter::dispatchClose,
                                            nullptr, nullptr};
const KSFILTER_DISPATCH kHdmiDispatch = {CCaptureFilter::dispatchHdmiCreate, CCaptureFilter::dispatchClose, nullptr,
                                         nullptr};
const KSFILTER_DISPATCH kComponentDispatch = {CCaptureFilter::dispatchComponentCreate, CCaptureFilter::dispatchClose,
                                              nullptr, nullptr};
}  // namespace

void MakeFilterDescriptor(ULONG filter, ULONG set, KSFILTER_DESCRIPTOR* d) {
    memset(d, 0, sizeof *d);
    d->Version = KSFILTER_DESCRIPTOR_VERSION;
    d->ReferenceGuid = &kReferenceGuids[set < kDescriptorSets ? set : 0][filter];
    d->PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    d->NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    switch (filter) {
    case kFilterCapture:
    case kFilterWebCamHdmi:
    case kFilterWebCamComponent:
        d->Dispatch = filter == kFilterCapture      ? &kCaptureDispatch
                      : filter == kFilterWebCamHdmi ? &kHdmiDispatch
                                                    : &kComponentDispatch;
        d->AutomationTable = &kCaptureAutomation;
        d->PinDescriptorsCount = filter == kFilterCapture ? kCapturePins : 1;
        d->PinDescriptors = filter == kFilterCapture ? kCapturePinTemplates : &kWebCamPinTemplate;
        d->CategoriesCount = SIZEOF_ARRAY(kCaptureCategories);
        d->Categories = kCaptureCategories;
        break;
    case kFilterAudioCapture:
        d->Dispatch = &kAudioCaptureFilterDispatch;
        d->PinDescriptorsCount = SIZEOF_ARRAY(kAudioFilterPins);
        d->PinDescriptors = kAudioFilterPins;
        d->CategoriesCount = SIZEOF_ARRAY(kAudioCategories);
        d->Categories = kAudioCategories;
        d->NodeDescriptorsCount = SIZEOF_ARRAY(kAudioNodes);
        d->NodeDescriptors = kAudioNodes;
        d->ConnectionsCount = SIZEOF_ARRAY(kAudioConnections);
        d->Connections = kAudioConnections;
        break;
    default:
        d->AutomationTable = &kCrossbarAutomation;
        d->PinDescriptorsCount = SIZEOF_ARRAY(kCrossbarPins);
        d->PinDescriptors = kCrossbarPins;
        d->CategoriesCount = SIZEOF_ARRAY(kCrossbarCategories);
        d->Categories = kCrossbarCategories;
        break;
    }
}

// ---- the capture filter --------------------------------------------------------------------------
CCaptureFilter::CCaptureFilter(PKSFILTER filter, ULONG mode) : webcam_mode(mode), m_pFilter(filter) {
    DbgPrint("[CLASS]CCaptureFilter::CCaptureFilter() webcam_mode(%d)", mode);
}

CCaptureFilter::~CCaptureFilter() { DbgPrint("[CLASS]CCaptureFilter::~CCaptureFilter()"); }

void CCaptureFilter::notifyVideoStandardChanges() { DbgPrint("CCaptureFilter::notifyVideoStandardChanges()"); }

NTSTATUS CCaptureFilter::Create(PKSFILTER filter, PIRP irp, ULONG mode) {
    PKSDEVICE ks = filter ? KsFilterGetDevice(filter) : nullptr;
    CDevice* d = ks ? static_cast<CDevice*>(ks->Context) : nullptr;
    if (!d || !irp)
        return STATUS_UNSUCCESSFUL;
    auto* f = new CCaptureFilter(filter, mode);
    if (!f)
        return STATUS_INSUFFICIENT_RESOURCES;
    f->video_out = findPin(filter, PINNAME_VIDEO_CAPTURE, KSPIN_DATAFLOW_OUT);
    if (mode == 0) {
        f->video_in = findPin(filter, PINNAME_VIDEO_ANALOGVIDEOIN, KSPIN_DATAFLOW_IN);
        f->audio_in = findPin(filter, PINNAME_CARD_AUDIO_IN, KSPIN_DATAFLOW_IN);
        f->audio_out = findPin(filter, PINNAME_CARD_AUDIO_CAPTURE, KSPIN_DATAFLOW_OUT);
        f->vbi_out = findPin(filter, PINNAME_VIDEO_VBI, KSPIN_DATAFLOW_OUT);
        DbgPrint(" video_in(%d) audio_in(%d) video_out(%d) audio_out(%d) vbi_out(%d)", f->video_in, f->audio_in,
                 f->video_out, f->audio_out, f->vbi_out);
        NTSTATUS status = setMediumIdFilter(filter, f->video_in, d->MediumInstance());
        if (NT_SUCCESS(status))
            status = setMediumIdFilter(filter, f->audio_in, d->MediumInstance());
        if (!NT_SUCCESS(status)) {
            delete f;
            return status;
        }
    }
    filter->Context = f;
    return STATUS_SUCCESS;
}

NTSTATUS CCaptureFilter::dispatchFilterCreate(PKSFILTER filter, PIRP irp) { return Create(filter, irp, 0); }
NTSTATUS CCaptureFilter::dispatchHdmiCreate(PKSFILTER filter, PIRP irp) { return Create(filter, irp, 1); }
NTSTATUS CCaptureFilter::dispatchComponentCreate(PKSFILTER filter, PIRP irp) { return Create(filter, irp, 2); }

NTSTATUS CCaptureFilter::dispatchClose(PKSFILTER filter, PIRP) {
    if (filter) {
        delete static_cast<CCaptureFilter*>(filter->Context);
        filter->Context = nullptr;
    }
    return STATUS_SUCCESS;
}

LONG findPin(PKSFILTER filter, const GUID& name, KSPIN_DATAFLOW flow) {
    const KSFILTER_DESCRIPTOR* d = filter->Descriptor;
    for (ULONG i = 0; i < d->PinDescriptorsCount; ++i) {
        const KSPIN_DESCRIPTOR& p = d->PinDescriptors[i].PinDescriptor;
        DbgPrint(" DataFlow(%d) PinDirection(%d)", flow, p.DataFlow);
        if (p.Name && IsEqualGUID(*p.Name, name) && p.DataFlow == flow)
            return (LONG)i;
    }
    return -1;
}

NTSTATUS setMediumIdFilter(PKSFILTER filter, LONG pinIndex, ULONG id) {
    DbgPrint("setMediumIdFilter() pin_index(%d) medium_id(%d)", pinIndex, id);
    if (pinIndex < 0)
        return STATUS_SUCCESS;
    // The filter's own copies: the factory's descriptor stays as it is for the next filter.
    NTSTATUS status = KsEdit(filter, &filter->Descriptor, kDescriptorEditTag);
    if (NT_SUCCESS(status)) {
        auto* d = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
        status = KsEditSized(filter, &d->PinDescriptors, d->PinDescriptorsCount * d->PinDescriptorSize,
                             d->PinDescriptorsCount * d->PinDescriptorSize, kDescriptorEditTag);
        if (NT_SUCCESS(status)) {
            auto* pin = const_cast<KSPIN_DESCRIPTOR_EX*>(&d->PinDescriptors[pinIndex]);
            if (!pin->PinDescriptor.Mediums) {
                DbgPrint(" PinDescriptor.Mediums is NULL !");
                return STATUS_SUCCESS;
            }
            status = KsEdit(filter, &pin->PinDescriptor.Mediums, kDescriptorEditTag);
            if (NT_SUCCESS(status))
                const_cast<KSPIN_MEDIUM*>(pin->PinDescriptor.Mediums)->Id = id;
        }
    }
    if (!NT_SUCCESS(status))
        DbgPrint(" KsEdit() failed status(%x)", status);
    return status;
}
