// An AVStream driver with streaming pins for the class driver's pin tests: one capture filter with
// three YUY2 video output pins (pin 0 takes format changes, pin 1 has a fixed format, as a card's
// capture pin, pin 2 is processed at DISPATCH_LEVEL and only when asked) and a volume node. Each
// pin processes as a capture pin does: the leading edge, found locked and unlocked, is cloned and
// advanced, and Process answers STATUS_PENDING; the clones wait for the test's "fill"
// request, which completes them as a parser would (the bytes, DataUsed, times from the pin's
// reference clock, KS_FRAME_INFO); a clone whose request is cancelled is deleted. Each call logs
// "stream: ...".
#include <ntddk.h>
#include <ks.h>
#include <ksmedia.h>

#include <atomic>
#include <new>

namespace {

// {6A3C1E52-7D49-4B0A-9F21-5C8E7D6B4A30}: the pins' test set.
DEFINE_GUID(kStreamSet, 0x6A3C1E52, 0x7D49, 0x4B0A, 0x9F, 0x21, 0x5C, 0x8E, 0x7D, 0x6B, 0x4A, 0x30);
// {B1C2D3E4-F506-4718-899A-ABBCCDDEEFF0}
DEFINE_GUID(kFilterRef, 0xB1C2D3E4, 0xF506, 0x4718, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0);

constexpr ULONG kTag = 0x6D727453;  // "Strm"
constexpr LONG kWidth = 64, kHeight = 8, kWideWidth = 2 * kWidth;
constexpr ULONG kImage = kWidth * 2 * kHeight;
constexpr LONGLONG kFrameTime = 166833;
constexpr ULONG kFrames = 4;

// The pin's own record (its Context).
struct PinState {
    PIKSREFERENCECLOCK clock;
    LONGLONG picture;
    bool discontinuity;
    std::atomic<int> depth;
    std::atomic<int> most_depth;
    std::atomic<int> processes;
    std::atomic<int> cancels;
    std::atomic<int> irql;  // of the last Process
    std::atomic<int> resets;
};

struct FillRequest {
    KSPROPERTY Property;
    ULONG Count;
    ULONG Field;  // 0 or 1: KS_FRAME_INFO field flags 5 or 6; 2: a whole frame
};
// The answer of the stats item.
struct Stats {
    ULONG Processes;
    ULONG MostDepth;
    ULONG Clones;
    ULONG Cancels;
    ULONG Irql;
    ULONG Resets;
    LONGLONG ClockTime;  // -1 without a clock
};

NTSTATUS PinCreate(PKSPIN Pin, PIRP) {
    DbgPrint("stream: PinCreate %lu\n", (unsigned long)Pin->Id);
    auto* s = static_cast<PinState*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PinState), kTag));
    if (!s)
        return STATUS_INSUFFICIENT_RESOURCES;
    new (s) PinState{};
    Pin->Context = s;
    // Framing of the pin's own: kFrames buffers of one image each.
    NTSTATUS st = KsEdit(Pin, &Pin->Descriptor, kTag);
    auto* d = const_cast<PKSPIN_DESCRIPTOR_EX>(Pin->Descriptor);
    if (NT_SUCCESS(st))
        st = KsEdit(Pin, &d->AllocatorFraming, kTag);
    if (NT_SUCCESS(st)) {
        auto* f = const_cast<PKSALLOCATOR_FRAMING_EX>(d->AllocatorFraming);
        f->FramingItem[0].Frames = kFrames;
        f->FramingItem[0].PhysicalRange.MinFrameSize = f->FramingItem[0].PhysicalRange.MaxFrameSize = kImage;
        f->FramingItem[0].FramingRange.Range.MinFrameSize = f->FramingItem[0].FramingRange.Range.MaxFrameSize = kImage;
    }
    Pin->StreamHeaderSize = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(s, kTag);
        Pin->Context = nullptr;
    }
    return st;
}

NTSTATUS PinClose(PKSPIN Pin, PIRP) {
    DbgPrint("stream: PinClose %lu\n", (unsigned long)Pin->Id);
    auto* s = static_cast<PinState*>(Pin->Context);
    if (s && s->clock)
        s->clock->Release();
    if (s)
        ExFreePoolWithTag(s, kTag);
    Pin->Context = nullptr;
    return STATUS_SUCCESS;
}

void ReleaseClones(PKSPIN Pin) {
    while (PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(Pin)) {
        c->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(c);
    }
}

NTSTATUS PinSetState(PKSPIN Pin, KSSTATE To, KSSTATE From) {
    DbgPrint("stream: SetDeviceState %d from %d\n", (int)To, (int)From);
    auto* s = static_cast<PinState*>(Pin->Context);
    if (To == KSSTATE_ACQUIRE && From == KSSTATE_STOP) {
        if (s->clock)
            s->clock->Release();
        s->clock = nullptr;
        KsPinGetReferenceClockInterface(Pin, &s->clock);
        s->picture = 0;
    }
    if (To == KSSTATE_RUN)
        s->discontinuity = true;
    if ((To == KSSTATE_PAUSE && From == KSSTATE_RUN) || To == KSSTATE_STOP)
        ReleaseClones(Pin);
    return STATUS_SUCCESS;
}

// A format of the size of the range it is offered with, either way up; another range may hold it.
NTSTATUS PinSetFormat(PKSPIN Pin, PKSDATAFORMAT Old, PKSMULTIPLE_ITEM, const KSDATARANGE* Range,
                      const KSATTRIBUTE_LIST*) {
    auto* f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(Pin->ConnectionFormat);
    DbgPrint("stream: SetDataFormat old %d\n", Old ? 1 : 0);
    if (Pin->ConnectionFormat->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return STATUS_INVALID_PARAMETER;
    const KS_BITMAPINFOHEADER& b = f->VideoInfoHeader.bmiHeader;
    const KS_BITMAPINFOHEADER& r = reinterpret_cast<const KS_DATARANGE_VIDEO*>(Range)->VideoInfoHeader.bmiHeader;
    if (b.biWidth != r.biWidth || (b.biHeight != r.biHeight && b.biHeight != -r.biHeight))
        return STATUS_NO_MATCH;
    if (Old && KsPinGetFirstCloneStreamPointer(Pin))
        return STATUS_INVALID_DEVICE_STATE;
    return STATUS_SUCCESS;
}

void PinReset(PKSPIN Pin) {
    DbgPrint("stream: Reset %d\n", (int)Pin->ResetState);
    static_cast<PinState*>(Pin->Context)->resets++;
}

// A clone whose request is cancelled goes at once, its frame as it is.
void CloneCancelled(PKSSTREAM_POINTER Clone) {
    static_cast<PinState*>(Clone->Pin->Context)->cancels++;
    KsStreamPointerDelete(Clone);
}

NTSTATUS PinProcess(PKSPIN Pin) {
    auto* s = static_cast<PinState*>(Pin->Context);
    s->processes++;
    s->irql = KeGetCurrentIrql();
    int depth = ++s->depth;
    if (depth > s->most_depth)
        s->most_depth = depth;
    // Asking for more processing from inside Process must not call Process again here.
    KsPinAttemptProcessing(Pin, FALSE);
    NTSTATUS st = STATUS_PENDING;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) {
        st = STATUS_UNSUCCESSFUL;
    } else {
        // Cloned unlocked, so that its request can be cancelled while it waits.
        KsStreamPointerUnlock(leading, FALSE);
        PKSSTREAM_POINTER clone = nullptr;
        if (NT_SUCCESS(KsStreamPointerClone(leading, CloneCancelled, 0, &clone)))
            KsStreamPointerAdvance(leading);
    }
    s->depth--;
    return st;
}

// Completes up to Count clones as a parser would: the pattern byte is the picture number.
NTSTATUS Fill(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    PKSPIN pin = KsGetPinFromIrp(Irp);
    auto* r = reinterpret_cast<FillRequest*>(Request);
    auto* s = static_cast<PinState*>(pin->Context);
    ULONG done = 0;
    for (; done < r->Count; ++done) {
        PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(pin);
        if (!c || !NT_SUCCESS(KsStreamPointerLock(c)))
            break;
        PKSSTREAM_HEADER h = c->StreamHeader;
        ++s->picture;
        memset(c->OffsetOut.Data, (int)(s->picture & 0xFF), c->OffsetOut.Remaining);
        h->DataUsed = h->FrameExtent;
        LONGLONG system = 0;
        h->PresentationTime.Time = s->clock ? s->clock->GetCorrelatedTime(&system) : 0;
        h->PresentationTime.Numerator = h->PresentationTime.Denominator = 1;
        h->Duration = kFrameTime;
        h->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
        if (s->clock)
            h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        if (s->discontinuity)
            h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        s->discontinuity = false;
        if (h->Size >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
            auto* info = reinterpret_cast<PKS_FRAME_INFO>(h + 1);
            info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
            info->dwFrameFlags = r->Field == 0   ? KS_VIDEO_FLAG_FIELD1 | KS_VIDEO_FLAG_FIELD1FIRST
                                 : r->Field == 1 ? KS_VIDEO_FLAG_FIELD2 | KS_VIDEO_FLAG_FIELD1FIRST
                                                 : 0;
            info->PictureNumber = s->picture;
            info->DropCount = 0;
        }
        KsPinAttemptProcessing(pin, TRUE);
        KsStreamPointerUnlock(c, FALSE);
        KsStreamPointerDelete(c);
    }
    *static_cast<ULONG*>(Data) = done;
    Irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS GetStats(PIRP Irp, PKSIDENTIFIER, PVOID Data) {
    PKSPIN pin = KsGetPinFromIrp(Irp);
    auto* s = static_cast<PinState*>(pin->Context);
    Stats st{};
    st.Processes = (ULONG)s->processes;
    st.MostDepth = (ULONG)s->most_depth;
    for (PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(pin); c; c = KsStreamPointerGetNextClone(c))
        st.Clones++;
    st.Cancels = (ULONG)s->cancels;
    st.Irql = (ULONG)s->irql;
    st.Resets = (ULONG)s->resets;
    PIKSREFERENCECLOCK clock = nullptr;
    st.ClockTime = NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &clock)) ? clock->GetTime() : -1;
    if (clock)
        clock->Release();
    memcpy(Data, &st, sizeof st);
    Irp->IoStatus.Information = sizeof st;
    return STATUS_SUCCESS;
}

NTSTATUS Attempt(PIRP Irp, PKSIDENTIFIER, PVOID Data) {
    KsPinAttemptProcessing(KsGetPinFromIrp(Irp), TRUE);
    *static_cast<ULONG*>(Data) = 1;
    Irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

DEFINE_KSPROPERTY_TABLE(kPinItems){
    DEFINE_KSPROPERTY_ITEM(0, Fill, sizeof(FillRequest), sizeof(ULONG), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(1, GetStats, sizeof(KSPROPERTY), sizeof(Stats), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(2, Attempt, sizeof(KSPROPERTY), sizeof(ULONG), NULL, NULL, 0, NULL, NULL, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(kPinSets){DEFINE_KSPROPERTY_SET(&kStreamSet, SIZEOF_ARRAY(kPinItems), kPinItems, 0, NULL)};
DEFINE_KSAUTOMATION_TABLE(kPinAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kPinSets), DEFINE_KSAUTOMATION_METHODS_NULL,
                                          DEFINE_KSAUTOMATION_EVENTS_NULL};

// The volume node's level: a node property (KSNODEPROPERTY_AUDIO_CHANNEL, LONG).
LONG g_level = 0;
NTSTATUS GetLevel(PIRP Irp, PKSIDENTIFIER, PVOID Data) {
    *static_cast<LONG*>(Data) = g_level;
    Irp->IoStatus.Information = sizeof(LONG);
    return STATUS_SUCCESS;
}
NTSTATUS SetLevel(PIRP, PKSIDENTIFIER Request, PVOID Data) {
    if (reinterpret_cast<PKSNODEPROPERTY_AUDIO_CHANNEL>(Request)->Channel != 0)
        return STATUS_INVALID_PARAMETER;
    g_level = *static_cast<LONG*>(Data);
    return STATUS_SUCCESS;
}
DEFINE_KSPROPERTY_TABLE(kNodeItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_VOLUMELEVEL, GetLevel, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG),
                           SetLevel, NULL, 0, NULL, NULL, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(kNodeSets){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Audio, SIZEOF_ARRAY(kNodeItems), kNodeItems, 0, NULL)};
DEFINE_KSAUTOMATION_TABLE(kNodeAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kNodeSets), DEFINE_KSAUTOMATION_METHODS_NULL,
                                           DEFINE_KSAUTOMATION_EVENTS_NULL};
const KSNODE_DESCRIPTOR kNodes[] = {{&kNodeAutomation, &KSNODETYPE_VOLUME, NULL}};

// The answer of an intersection: the caller's VIDEOINFO format when its size is the range's.
NTSTATUS Intersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE Caller, PKSDATARANGE, ULONG BufferSize, PVOID Data,
                   PULONG DataSize) {
    auto* want = reinterpret_cast<const KS_DATARANGE_VIDEO*>(Caller);
    if (Caller->FormatSize < sizeof(KS_DATARANGE_VIDEO) || want->VideoInfoHeader.bmiHeader.biWidth != kWidth)
        return STATUS_NO_MATCH;
    *DataSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    if (BufferSize == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (BufferSize < *DataSize)
        return STATUS_BUFFER_TOO_SMALL;
    auto* f = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(Data);
    memcpy(&f->DataFormat, &want->DataRange, sizeof(KSDATAFORMAT));
    f->DataFormat.FormatSize = *DataSize;
    f->VideoInfoHeader = want->VideoInfoHeader;
    return STATUS_SUCCESS;
}

const KSPIN_DISPATCH kPinDispatch = {PinCreate,   PinClose, PinProcess, PinReset, PinSetFormat,
                                     PinSetState, NULL,     NULL,       NULL,     NULL};
const KSALLOCATOR_FRAMING_EX kFraming = {1,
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

// Two sizes of the same type: the second is found only when the first is refused.
KS_DATARANGE_VIDEO g_range = {}, g_wide = {};
PKSDATARANGE const kRanges[] = {reinterpret_cast<PKSDATARANGE>(&g_range), reinterpret_cast<PKSDATARANGE>(&g_wide)};
constexpr ULONG kCapture =
    KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_ASYNCHRONOUS_PROCESSING | KSPIN_FLAG_USE_STANDARD_TRANSPORT;
#define STREAM_PIN(flags)                       \
    {                                           \
        &kPinDispatch, &kPinAutomation,         \
            {0,                                 \
             NULL,                              \
             0,                                 \
             NULL,                              \
             SIZEOF_ARRAY(kRanges),             \
             kRanges,                           \
             KSPIN_DATAFLOW_OUT,                \
             KSPIN_COMMUNICATION_BOTH,          \
             &PINNAME_VIDEO_CAPTURE,            \
             &PINNAME_VIDEO_CAPTURE,            \
             {0}},                              \
            (flags), 1, 0, &kFraming, Intersect \
    }
const KSPIN_DESCRIPTOR_EX kPins[] = {
    STREAM_PIN(kCapture), STREAM_PIN(kCapture | KSPIN_FLAG_FIXED_FORMAT),
    STREAM_PIN(kCapture | KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING)};
const GUID kCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};
DEFINE_KSFILTER_DESCRIPTOR(kFilter){NULL,
                                    NULL,
                                    KSFILTER_DESCRIPTOR_VERSION,
                                    0,
                                    &kFilterRef,
                                    DEFINE_KSFILTER_PIN_DESCRIPTORS(kPins),
                                    DEFINE_KSFILTER_CATEGORIES(kCategories),
                                    DEFINE_KSFILTER_NODE_DESCRIPTORS(kNodes),
                                    DEFINE_KSFILTER_DEFAULT_CONNECTIONS,
                                    NULL};

NTSTATUS Start(PKSDEVICE Device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    g_range.DataRange.FormatSize = sizeof(g_range);
    g_range.DataRange.SampleSize = kImage;
    g_range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    g_range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    g_range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    g_range.bFixedSizeSamples = TRUE;
    g_range.VideoInfoHeader.AvgTimePerFrame = kFrameTime;
    g_range.VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    g_range.VideoInfoHeader.bmiHeader.biWidth = kWidth;
    g_range.VideoInfoHeader.bmiHeader.biHeight = kHeight;
    g_range.VideoInfoHeader.bmiHeader.biPlanes = 1;
    g_range.VideoInfoHeader.bmiHeader.biBitCount = 16;
    g_range.VideoInfoHeader.bmiHeader.biCompression = 0x32595559;  // YUY2
    g_range.VideoInfoHeader.bmiHeader.biSizeImage = kImage;
    g_wide = g_range;
    g_wide.VideoInfoHeader.bmiHeader.biWidth = kWideWidth;
    g_wide.VideoInfoHeader.bmiHeader.biSizeImage = g_wide.DataRange.SampleSize = 2 * kImage;
    return KsCreateFilterFactory(Device->FunctionalDeviceObject, &kFilter, NULL, NULL, KSCREATE_ITEM_FREEONSTOP, NULL,
                                 NULL, NULL);
}
const KSDEVICE_DISPATCH kDispatch = {NULL, Start, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL,  NULL, NULL, NULL, NULL, NULL};
const KSDEVICE_DESCRIPTOR kDevice = {&kDispatch, 0, NULL, KSDEVICE_DESCRIPTOR_VERSION, 0};

}  // namespace

extern "C" DECLSPEC_EXPORT NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    return KsInitializeDriver(DriverObject, RegistryPath, &kDevice);
}
