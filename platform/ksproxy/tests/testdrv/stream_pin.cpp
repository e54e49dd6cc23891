// The test driver's capture pins: video YUY2 at 64 x 48 (a VIDEOINFOHEADER range and a
// VIDEOINFOHEADER2 one) and audio PCM, 2 channels of 16 bits at 48 kHz in 20 ms blocks. Each
// processes as a capture pin does (each leading-edge frame cloned, STATUS_PENDING), and a producer
// thread, while the pin runs, completes one clone per period with a counted pattern (byte i of
// frame n is n + i), the reference clock's time and the period as duration; video frames carry
// KS_FRAME_INFO (field flags 5 and 6 alternating when the format is one field per sample). A
// period without a queued frame counts a drop (PROPSETID_VIDCAP_DROPPEDFRAMES). Clones wait
// unlocked, so that their requests can be cancelled (a cancelled clone is deleted); the test's set
// may ask the pin to keep its clones past the stop, as a driver slow to give frames back.
#include "stream_pin.h"

#include <string.h>

namespace {

constexpr ULONG kTag = 0x6E505354;  // "TSPn"
// {3E8A4C21-5B7D-4F19-A6C2-8D1E0F3B5A72}: the pin's test set; item 0 (ULONG): keep clones at stop.
DEFINE_GUID(kTestPinSet, 0x3E8A4C21, 0x5B7D, 0x4F19, 0xA6, 0xC2, 0x8D, 0x1E, 0x0F, 0x3B, 0x5A, 0x72);
constexpr LONG kWidth = 64, kHeight = 48;
constexpr ULONG kImage = kWidth * 2 * kHeight;
constexpr LONGLONG kFrameTime = 166833;
constexpr ULONG kAudioBlock = 3840;  // 20 ms of 48 kHz stereo 16-bit
constexpr LONGLONG kAudioTime = 200000;

struct StreamState {
    PKSPIN pin;
    PIKSREFERENCECLOCK clock;
    HANDLE thread;
    PETHREAD thread_object;
    KEVENT stop;
    volatile LONG running;
    LONGLONG picture;  // frames completed since ACQUIRE
    LONGLONG drops;
    ULONG frame;  // the pattern's counter
    bool discontinuity;
    bool fields;  // one field per sample
    bool audio;
    bool hold;        // clones stay past the stop
    ULONG size;       // bytes of a frame
    LONGLONG period;  // 100 ns between frames
};

void Complete(StreamState* s) {
    PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(s->pin);
    if (!c || !NT_SUCCESS(KsStreamPointerLock(c))) {
        s->drops++;
        return;
    }
    PKSSTREAM_HEADER h = c->StreamHeader;
    ULONG n = c->OffsetOut.Remaining < s->size ? c->OffsetOut.Remaining : s->size;
    for (ULONG i = 0; i < n; ++i)
        c->OffsetOut.Data[i] = (UCHAR)(s->frame + i);
    s->frame++;
    h->DataUsed = n;
    LONGLONG system = 0;
    h->PresentationTime.Time = s->clock ? s->clock->GetCorrelatedTime(&system) : 0;
    h->PresentationTime.Numerator = h->PresentationTime.Denominator = 1;
    h->Duration = s->period;
    h->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    if (s->clock)
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    if (s->discontinuity)
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    s->discontinuity = false;
    ++s->picture;
    if (!s->audio && h->Size >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
        auto* info = reinterpret_cast<PKS_FRAME_INFO>(h + 1);
        info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
        info->dwFrameFlags = !s->fields         ? 0
                             : (s->picture & 1) ? KS_VIDEO_FLAG_FIELD1 | KS_VIDEO_FLAG_FIELD1FIRST
                                                : KS_VIDEO_FLAG_FIELD2 | KS_VIDEO_FLAG_FIELD1FIRST;
        info->PictureNumber = s->picture;
        info->DropCount = s->drops;
    }
    KsPinAttemptProcessing(s->pin, TRUE);
    KsStreamPointerUnlock(c, FALSE);
    KsStreamPointerDelete(c);
}

void NTAPI Producer(PVOID context) {
    auto* s = static_cast<StreamState*>(context);
    LARGE_INTEGER period;
    period.QuadPart = -s->period;
    while (KeWaitForSingleObject(&s->stop, Executive, KernelMode, FALSE, &period) == STATUS_TIMEOUT)
        Complete(s);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void StopProducer(StreamState* s) {
    if (!s->thread_object)
        return;
    KeSetEvent(&s->stop, 0, FALSE);
    KeWaitForSingleObject(s->thread_object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(s->thread_object);
    ZwClose(s->thread);
    s->thread_object = nullptr;
    s->thread = nullptr;
}

void ReleaseClones(PKSPIN pin) {
    while (PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(pin)) {
        c->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(c);
    }
}

NTSTATUS PinCreate(PKSPIN pin, PIRP) {
    auto* s = static_cast<StreamState*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(StreamState), kTag));
    if (!s)
        return STATUS_INSUFFICIENT_RESOURCES;
    memset(s, 0, sizeof *s);
    s->pin = pin;
    s->audio = pin->ConnectionFormat->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    s->size = s->audio ? kAudioBlock : kImage;
    s->period = s->audio ? kAudioTime : kFrameTime;
    KeInitializeEvent(&s->stop, NotificationEvent, FALSE);
    pin->Context = s;
    pin->StreamHeaderSize = sizeof(KSSTREAM_HEADER) + (s->audio ? 0 : sizeof(KS_FRAME_INFO));
    NTSTATUS st = KsEdit(pin, &pin->Descriptor, kTag);
    auto* d = const_cast<PKSPIN_DESCRIPTOR_EX>(pin->Descriptor);
    if (NT_SUCCESS(st))
        st = KsEdit(pin, &d->AllocatorFraming, kTag);
    if (NT_SUCCESS(st)) {
        auto* f = const_cast<PKSALLOCATOR_FRAMING_EX>(d->AllocatorFraming);
        f->FramingItem[0].Frames = s->audio ? 10 : 6;
        f->FramingItem[0].PhysicalRange.MinFrameSize = f->FramingItem[0].PhysicalRange.MaxFrameSize = s->size;
        f->FramingItem[0].FramingRange.Range.MinFrameSize = f->FramingItem[0].FramingRange.Range.MaxFrameSize = s->size;
    }
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(s, kTag);
        pin->Context = nullptr;
    }
    return st;
}

NTSTATUS PinClose(PKSPIN pin, PIRP) {
    auto* s = static_cast<StreamState*>(pin->Context);
    if (!s)
        return STATUS_SUCCESS;
    StopProducer(s);
    if (s->clock)
        s->clock->Release();
    ExFreePoolWithTag(s, kTag);
    pin->Context = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS PinSetFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*) {
    if (old)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* s = static_cast<StreamState*>(pin->Context);
    const KSDATAFORMAT* f = pin->ConnectionFormat;
    if (f->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2) {
        if (f->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2))
            return STATUS_INVALID_PARAMETER;
        DWORD flags = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(f)->VideoInfoHeader2.dwInterlaceFlags;
        s->fields = (flags & (KS_INTERLACE_IsInterlaced | KS_INTERLACE_1FieldPerSample)) ==
                    (KS_INTERLACE_IsInterlaced | KS_INTERLACE_1FieldPerSample);
        if (s->fields)
            s->period = kFrameTime / 2;
        return STATUS_SUCCESS;
    }
    if (f->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        return f->FormatSize >= sizeof(KSDATAFORMAT_WAVEFORMATEX) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    if (f->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return STATUS_INVALID_PARAMETER;
    // The intersection takes any frame time; the pin itself streams only at its own.
    return reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(f)->VideoInfoHeader.AvgTimePerFrame == kFrameTime
               ? STATUS_SUCCESS
               : STATUS_NO_MATCH;
}

NTSTATUS PinSetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* s = static_cast<StreamState*>(pin->Context);
    DbgPrint("testdrv: stream pin %d from %d\n", (int)to, (int)from);
    if (to == KSSTATE_ACQUIRE && from == KSSTATE_STOP) {
        if (s->clock)
            s->clock->Release();
        s->clock = nullptr;
        KsPinGetReferenceClockInterface(pin, &s->clock);
        s->picture = s->drops = 0;
    }
    if (to == KSSTATE_RUN) {
        s->discontinuity = true;
        KeClearEvent(&s->stop);
        NTSTATUS st = PsCreateSystemThread(&s->thread, 0x1FFFFF, nullptr, nullptr, nullptr, Producer, s);
        if (!NT_SUCCESS(st))
            return st;
        st = ObReferenceObjectByHandle(s->thread, 0x1FFFFF, nullptr, KernelMode, (PVOID*)&s->thread_object, nullptr);
        if (!NT_SUCCESS(st)) {
            KeSetEvent(&s->stop, 0, FALSE);
            ZwClose(s->thread);
            s->thread = nullptr;
            return st;
        }
    }
    if (from == KSSTATE_RUN)
        StopProducer(s);
    if (((to == KSSTATE_PAUSE && from == KSSTATE_RUN) || to == KSSTATE_STOP) && !s->hold)
        ReleaseClones(pin);
    return STATUS_SUCCESS;
}

void CloneCancelled(PKSSTREAM_POINTER clone) {
    DbgPrint("testdrv: clone cancelled\n");
    clone->StreamHeader->DataUsed = 0;
    KsStreamPointerDelete(clone);
}

// Every frame at the leading edge is cloned at once, as a capture driver hands all the buffers it
// has to its hardware: processing starts again only on a frame arriving at an empty leading edge,
// so a frame left there would wait for the next completion, and a stop in between would find the
// driver holding nothing.
NTSTATUS PinProcess(PKSPIN pin) {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading)
        return STATUS_UNSUCCESSFUL;
    KsStreamPointerUnlock(leading, FALSE);
    for (;;) {
        PKSSTREAM_POINTER clone = nullptr;
        if (!NT_SUCCESS(KsStreamPointerClone(leading, CloneCancelled, 0, &clone)))
            break;
        if (KsStreamPointerAdvance(leading) != STATUS_SUCCESS)
            break;
    }
    return STATUS_PENDING;
}

NTSTATUS SetHold(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PKSPIN pin = KsGetPinFromIrp(irp);
    auto* s = pin ? static_cast<StreamState*>(pin->Context) : nullptr;
    if (!s)
        return STATUS_INVALID_DEVICE_REQUEST;
    s->hold = *static_cast<ULONG*>(data) != 0;
    return STATUS_SUCCESS;
}

NTSTATUS GetDropped(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PKSPIN pin = KsGetPinFromIrp(irp);
    auto* s = pin ? static_cast<StreamState*>(pin->Context) : nullptr;
    if (!s)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* r = static_cast<PKSPROPERTY_DROPPEDFRAMES_CURRENT_S>(data);
    r->PictureNumber = s->picture + s->drops;
    r->DropCount = s->drops;
    r->AverageFrameSize = s->size;
    irp->IoStatus.Information = sizeof *r;
    return STATUS_SUCCESS;
}

DEFINE_KSPROPERTY_TABLE(kDroppedItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, GetDropped, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), NULL, NULL, 0, NULL, NULL, 0),
};
DEFINE_KSPROPERTY_TABLE(kTestItems){
    DEFINE_KSPROPERTY_ITEM(0, NULL, sizeof(KSPROPERTY), sizeof(ULONG), SetHold, NULL, 0, NULL, NULL, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(kPinSets){
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES, SIZEOF_ARRAY(kDroppedItems), kDroppedItems, 0, NULL),
    DEFINE_KSPROPERTY_SET(&kTestPinSet, SIZEOF_ARRAY(kTestItems), kTestItems, 0, NULL),
};

KS_DATARANGE_VIDEO g_range;
KS_DATARANGE_VIDEO2 g_range2;
KSDATARANGE_AUDIO g_audio;

template <class Range>
void Describe(Range* r, const GUID& specifier) {
    memset(r, 0, sizeof *r);
    r->DataRange.FormatSize = sizeof *r;
    r->DataRange.SampleSize = kImage;
    r->DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    r->DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    r->DataRange.Specifier = specifier;
    r->bFixedSizeSamples = TRUE;
    r->StreamDescriptionFlags = 2;
    r->ConfigCaps.guid = specifier;
    r->ConfigCaps.InputSize = {kWidth, kHeight};
    r->ConfigCaps.MinOutputSize = r->ConfigCaps.MaxOutputSize = {kWidth, kHeight};
    r->ConfigCaps.MinFrameInterval = r->ConfigCaps.MaxFrameInterval = kFrameTime;
    r->ConfigCaps.MinBitsPerSecond = r->ConfigCaps.MaxBitsPerSecond = kImage * 8 * 60;
    r->VideoInfoHeader.AvgTimePerFrame = kFrameTime;
    r->VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    r->VideoInfoHeader.bmiHeader.biWidth = kWidth;
    r->VideoInfoHeader.bmiHeader.biHeight = kHeight;
    r->VideoInfoHeader.bmiHeader.biPlanes = 1;
    r->VideoInfoHeader.bmiHeader.biBitCount = 16;
    r->VideoInfoHeader.bmiHeader.biCompression = 0x32595559;  // YUY2
    r->VideoInfoHeader.bmiHeader.biSizeImage = kImage;
}

// The caller's range matches when its picture is ours: the format is the caller's header.
template <class Range, class Format>
NTSTATUS Answer(const Range* want, const Range* mine, ULONG size, PVOID data, PULONG data_size) {
    const auto& b = want->VideoInfoHeader.bmiHeader;
    const auto& ours = mine->VideoInfoHeader.bmiHeader;
    if (want->DataRange.FormatSize != sizeof(Range) || b.biSize != sizeof(KS_BITMAPINFOHEADER) ||
        b.biWidth != ours.biWidth || (b.biHeight != ours.biHeight && b.biHeight != -ours.biHeight) ||
        b.biBitCount != 16 || want->VideoInfoHeader.AvgTimePerFrame <= 0)
        return STATUS_NO_MATCH;
    *data_size = sizeof(Format);
    if (size == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (size < sizeof(Format))
        return STATUS_BUFFER_TOO_SMALL;
    auto* f = static_cast<Format*>(data);
    memcpy(f, &mine->DataRange, sizeof(KSDATAFORMAT));
    f->DataFormat.FormatSize = sizeof(Format);
    memcpy((PUCHAR)f + sizeof(KSDATAFORMAT), &want->VideoInfoHeader, sizeof(Format) - sizeof(KSDATAFORMAT));
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS TestStreamIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE mine, ULONG size, PVOID data,
                             PULONG data_size) {
    if (caller->Specifier != mine->Specifier || caller->FormatSize < sizeof(KSDATARANGE))
        return STATUS_NO_MATCH;
    if (mine->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        // 48 kHz stereo 16-bit only: the answer is an 82-byte KSDATAFORMAT_WAVEFORMATEX.
        auto* want = reinterpret_cast<const KSDATARANGE_AUDIO*>(caller);
        if (caller->FormatSize < sizeof(KSDATARANGE_AUDIO) || want->MaximumChannels < 2 ||
            want->MinimumSampleFrequency > 48000 || want->MaximumSampleFrequency < 48000 ||
            want->MinimumBitsPerSample > 16 || want->MaximumBitsPerSample < 16)
            return STATUS_NO_MATCH;
        *data_size = sizeof(KSDATAFORMAT_WAVEFORMATEX);
        if (size == 0)
            return STATUS_BUFFER_OVERFLOW;
        if (size < *data_size)
            return STATUS_BUFFER_TOO_SMALL;
        auto* f = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(data);
        memcpy(&f->DataFormat, mine, sizeof(KSDATAFORMAT));
        f->DataFormat.FormatSize = sizeof *f;
        f->DataFormat.SampleSize = 4;
        f->WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        return STATUS_SUCCESS;
    }
    if (mine->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO && caller->FormatSize >= sizeof(KS_DATARANGE_VIDEO))
        return Answer<KS_DATARANGE_VIDEO, KS_DATAFORMAT_VIDEOINFOHEADER>(reinterpret_cast<KS_DATARANGE_VIDEO*>(caller),
                                                                         reinterpret_cast<KS_DATARANGE_VIDEO*>(mine),
                                                                         size, data, data_size);
    if (mine->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2 && caller->FormatSize >= sizeof(KS_DATARANGE_VIDEO2))
        return Answer<KS_DATARANGE_VIDEO2, KS_DATAFORMAT_VIDEOINFOHEADER2>(
            reinterpret_cast<KS_DATARANGE_VIDEO2*>(caller), reinterpret_cast<KS_DATARANGE_VIDEO2*>(mine), size, data,
            data_size);
    return STATUS_NO_MATCH;
}

void TestStreamFollowInput(LONG width, LONG height) {
    auto& b = g_range2.VideoInfoHeader.bmiHeader;
    b.biWidth = width;
    b.biHeight = height;
    b.biSizeImage = (ULONG)(width * 2 * height);
    g_range2.DataRange.SampleSize = b.biSizeImage;
    g_range2.ConfigCaps.InputSize = {width, height};
    g_range2.ConfigCaps.MinOutputSize = g_range2.ConfigCaps.MaxOutputSize = {width, height};
}

void TestStreamInit() {
    Describe(&g_range, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    Describe(&g_range2, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    g_range2.VideoInfoHeader.dwPictAspectRatioX = 4;
    g_range2.VideoInfoHeader.dwPictAspectRatioY = 3;
    memset(&g_audio, 0, sizeof g_audio);
    g_audio.DataRange.FormatSize = sizeof g_audio;
    g_audio.DataRange.SampleSize = 4;
    g_audio.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    g_audio.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    g_audio.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    g_audio.MaximumChannels = 2;
    g_audio.MinimumBitsPerSample = g_audio.MaximumBitsPerSample = 16;
    g_audio.MinimumSampleFrequency = g_audio.MaximumSampleFrequency = 48000;
}

const KSPIN_DISPATCH kTestStreamDispatch = {PinCreate,   PinClose, PinProcess, NULL, PinSetFormat,
                                            PinSetState, NULL,     NULL,       NULL, NULL};
const KSAUTOMATION_TABLE kTestStreamAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPinSets),
                                                  DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
const KSALLOCATOR_FRAMING_EX kTestStreamFraming = {1,
                                                   0,
                                                   {1, 1, 0},
                                                   0,
                                                   {{KSMEMORY_TYPE_DONT_CARE,
                                                     KSMEMORY_TYPE_DONT_CARE,
                                                     KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,
                                                     0,
                                                     0,
                                                     2,
                                                     {0},
                                                     0,
                                                     {8192, 8192, 0},
                                                     {{8192, 8192, 0}, 0, 0}}}};
PKSDATARANGE const kTestStreamRanges[2] = {reinterpret_cast<PKSDATARANGE>(&g_range),
                                           reinterpret_cast<PKSDATARANGE>(&g_range2)};
PKSDATARANGE const kTestAudioRanges[1] = {reinterpret_cast<PKSDATARANGE>(&g_audio)};
