// A small AVStream driver for the proxy's tests: a capture filter (analog video and audio inputs
// with the card's mediums, streaming video and audio outputs (stream_pin.cpp), a placeholder pin)
// serving the proc-amp and decoder sets and a vendor item of a 112-byte request, and a crossbar
// whose pins exist only as registered with KsRegisterFilterWithNoKSPins. The vendor item's command
// 7 sets the user-mode event "Global\KsProxyTestEntered" and waits for "Global\KsProxyTestRelease",
// so a test can let go of the filter while a request is inside the driver; command 9 changes the
// video pin's VIDEOINFOHEADER2 range to 32 x 24, as a range that follows the input.
#include <ntddk.h>
#include <ks.h>
#include <ksmedia.h>

#include <string.h>

#include "stream_pin.h"

namespace {

// {C49FA6A2-390A-4977-A92D-49BAAC2E7EC8}
const GUID kVendorSet = {0xC49FA6A2, 0x390A, 0x4977, {0xA9, 0x2D, 0x49, 0xBA, 0xAC, 0x2E, 0x7E, 0xC8}};
// The two reference GUIDs differ only in the last byte; each goes into one filter descriptor, so
// the capture filter and the crossbar can be told apart on the same device.
const GUID kCaptureRef = {0x7A1C0E51, 0x0E11, 0x4B6B, {0x9B, 0x6C, 0x3C, 0x51, 0x92, 0x0D, 0x11, 0x01}};
const GUID kCrossbarRef = {0x7A1C0E51, 0x0E11, 0x4B6B, {0x9B, 0x6C, 0x3C, 0x51, 0x92, 0x0D, 0x11, 0x02}};
// A medium ties a crossbar output to a capture input: the same GUID, with Id 1, is used by the
// capture pin, by the crossbar's PININFO answer and by the registration in Start. Change all three
// together or the pins no longer match.
const GUID kVideoMedium = {0x48541C31, 0x2BA7, 0x48C6, {0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED}};
const GUID kAudioMedium = {0x48541C30, 0x2BA7, 0x48C6, {0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED}};
// Used as the minimum size of both the request and the data, so GetVendor may touch bytes 24 to 31
// of either without a check of its own.
constexpr ULONG kRequestSize = 112;

// ---- values of the device (one test device at a time) ----------------------------------------
LONG g_procAmp[5] = {128, 128, 128, 128, 128};
// SetDecoder replaces this value, and GetDecoder derives the reported line count from it.
ULONG g_standard = KS_AnalogVideo_NTSC_M;
// Holds the index of the input routed to crossbar output 0.
LONG g_videoRoute = 1;
// Holds the input routed to output 1; -1 means no input and is reported to callers as 0xFFFFFFFF.
LONG g_audioRoute = -1;

// ---- proc amp --------------------------------------------------------------------------------
const KSPROPERTY_STEPPING_LONG kByteRange[] = {{1, 0, {{0, 255}}}};
const KSPROPERTY_STEPPING_LONG kSharpRange[] = {{10, 0, {{0, 100}}}};
const LONG kDefault = 128;
// The first list gives the range and step, the second is flagged as the default value. Both are
// static because the property tables keep pointing at them.
const KSPROPERTY_MEMBERSLIST kByteMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, kByteRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
};
const KSPROPERTY_MEMBERSLIST kSharpMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, kSharpRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
};
// Only the pointer to the lists is stored, so the array passed in must live as long as the
// returned value.
KSPROPERTY_VALUES LongValues(const KSPROPERTY_MEMBERSLIST* lists, ULONG count) {
    KSPROPERTY_VALUES v = {};
    v.PropTypeSet.Set = KSPROPTYPESETID_General;
    v.PropTypeSet.Id = 3;  // VT_I4
    v.MembersListCount = count;
    v.MembersList = lists;
    return v;
}
const KSPROPERTY_VALUES kByteValues = LongValues(kByteMembers, SIZEOF_ARRAY(kByteMembers));
const KSPROPERTY_VALUES kSharpValues = LongValues(kSharpMembers, SIZEOF_ARRAY(kSharpMembers));

// The property Id is used directly as the index into g_procAmp. That holds because kProcAmpItems
// lists just the Ids 0 (brightness) to 4 (sharpness), and KS calls the handler only for listed
// Ids; a new item needs a larger array.
NTSTATUS GetProcAmp(PIRP, PKSIDENTIFIER request, PVOID data) {
    auto* r = static_cast<PKSPROPERTY_VIDEOPROCAMP_S>(data);
    r->Value = g_procAmp[request->Id];
    r->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    r->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    return STATUS_SUCCESS;
}

NTSTATUS SetProcAmp(PIRP, PKSIDENTIFIER request, PVOID data) {
    auto* r = static_cast<PKSPROPERTY_VIDEOPROCAMP_S>(data);
    // The check comes before the store, so a refused value leaves the old one in place: 255 is
    // kept, 256 and -1 are refused.
    if (r->Value < 0 || r->Value > 255)
        return STATUS_INVALID_PARAMETER;
    g_procAmp[request->Id] = r->Value;
    return STATUS_SUCCESS;
}

// The whole structure is the minimum size for both request and data, so KS turns away shorter
// buffers before the handlers cast them. The final sizeof(ULONG) is the item's serialized size.
#define PROCAMP_ITEM(id, values)                                                                                 \
    DEFINE_KSPROPERTY_ITEM(id, GetProcAmp, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S), \
                           SetProcAmp, &values, 0, NULL, NULL, sizeof(ULONG))
DEFINE_KSPROPERTY_TABLE(kProcAmpItems){
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, kByteValues),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST, kByteValues),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_HUE, kByteValues),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_SATURATION, kByteValues),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, kSharpValues),
};

// ---- decoder ---------------------------------------------------------------------------------
NTSTATUS GetDecoder(PIRP, PKSIDENTIFIER request, PVOID data) {
    // One handler serves all three items, and the Id decides which structure the data buffer is
    // taken for. Each case must therefore agree with the minimum data size given for that Id in
    // kDecoderItems.
    switch (request->Id) {
    case KSPROPERTY_VIDEODECODER_CAPS: {
        auto* c = static_cast<PKSPROPERTY_VIDEODECODER_CAPS_S>(data);
        c->StandardsSupported = 0x1FF7F3;
        c->Capabilities = 4;
        c->SettlingTime = 10;
        c->HSyncPerVSync = 6;
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEODECODER_STANDARD:
        static_cast<PKSPROPERTY_VIDEODECODER_S>(data)->Value = g_standard;
        return STATUS_SUCCESS;
    case KSPROPERTY_VIDEODECODER_STATUS: {
        auto* s = static_cast<PKSPROPERTY_VIDEODECODER_STATUS_S>(data);
        // The line count follows the standard last set: the starting value KS_AnalogVideo_NTSC_M
        // is 1, and 1 & 0x203 is nonzero, giving 525; a value of 0x10 shares no bit with the mask
        // and gives 625.
        s->NumberOfLines = (g_standard & 0x203) ? 525 : 625;
        s->SignalLocked = 1;
        return STATUS_SUCCESS;
    }
    }
    return STATUS_NOT_SUPPORTED;
}

// The Id is not looked at because kDecoderItems installs this handler for the STANDARD item alone.
NTSTATUS SetDecoder(PIRP, PKSIDENTIFIER, PVOID data) {
    g_standard = static_cast<PKSPROPERTY_VIDEODECODER_S>(data)->Value;
    return STATUS_SUCCESS;
}

// A NULL set handler makes CAPS and STATUS read-only; STANDARD can be both read and written.
DEFINE_KSPROPERTY_TABLE(kDecoderItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_CAPS, GetDecoder, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_CAPS_S), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STANDARD, GetDecoder, sizeof(KSPROPERTY_VIDEODECODER_S),
                           sizeof(KSPROPERTY_VIDEODECODER_S), SetDecoder, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STATUS, GetDecoder, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_STATUS_S), NULL, NULL, 0, NULL, NULL, 0),
};

// ---- vendor request: Command at 24, Result0 at 28 ----------------------------------------------
NTSTATUS GetVendor(PIRP, PKSIDENTIFIER request, PVOID data) {
    ULONG command;
    // Offset 24 is the first byte after the KSPROPERTY header (a 16-byte GUID and two ULONGs). The
    // command is read from the request, while the result goes into the data buffer.
    memcpy(&command, reinterpret_cast<const BYTE*>(request) + 24, sizeof command);
    if (command == 7) {
        // Held until the test lets it go: the filter may be released meanwhile.
        UNICODE_STRING entered, release;
        RtlInitUnicodeString(&entered, u"\\BaseNamedObjects\\KsProxyTestEntered");
        RtlInitUnicodeString(&release, u"\\BaseNamedObjects\\KsProxyTestRelease");
        HANDLE he = nullptr, hr = nullptr;
        // IoCreateNotificationEvent opens the named event or, if there is none, creates it already
        // signaled. The test must therefore create the release event unsignaled beforehand, or the
        // wait below returns at once.
        PKEVENT e = IoCreateNotificationEvent(&entered, &he);
        PKEVENT r = IoCreateNotificationEvent(&release, &hr);
        // Signaled before the wait, so that the test learns the request is inside the driver and
        // can then set the release event; the other way round both sides would wait for each
        // other.
        if (e)
            KeSetEvent(e, 0, FALSE);
        // There is no timeout and the wait is not alertable, so the request stays here until the
        // release event is set.
        if (r)
            KeWaitForSingleObject(r, Executive, KernelMode, FALSE, nullptr);
        // The event pointers are valid only while their handles are open, so the handles are
        // closed after the last use of the events. This also runs when just one of the two could
        // be opened.
        if (he)
            ZwClose(he);
        if (hr)
            ZwClose(hr);
        if (!e || !r)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Unlike a failed command 7, this does not return early: the caller still gets the normal
    // result.
    if (command == 9)
        TestStreamFollowInput(32, 24);  // a new input: the VIDEOINFOHEADER2 range follows it
    // The result depends on the command, so a test can tell that its own request was answered:
    // command 7 gives 0x107 and command 9 gives 0x109.
    ULONG result = command + 0x100;
    // Just bytes 28 to 31 are written; the handler leaves the rest of the data buffer as it was.
    memcpy(static_cast<BYTE*>(data) + 28, &result, sizeof result);
    return STATUS_SUCCESS;
}

// The single item is Id 0 and has no set handler, so even the commands that change driver state
// arrive as a property get.
DEFINE_KSPROPERTY_TABLE(kVendorItems){
    DEFINE_KSPROPERTY_ITEM(0, GetVendor, kRequestSize, kRequestSize, NULL, NULL, 0, NULL, NULL, 0),
};

DEFINE_KSPROPERTY_SET_TABLE(kCaptureSets){
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, SIZEOF_ARRAY(kProcAmpItems), kProcAmpItems, 0, NULL),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, SIZEOF_ARRAY(kDecoderItems), kDecoderItems, 0, NULL),
    DEFINE_KSPROPERTY_SET(&kVendorSet, SIZEOF_ARRAY(kVendorItems), kVendorItems, 0, NULL),
};
// This table hangs on the filter descriptor, so these sets are addressed to the filter handle and
// not to a pin.
DEFINE_KSAUTOMATION_TABLE(kCaptureAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES(kCaptureSets),
    DEFINE_KSAUTOMATION_METHODS_NULL,
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

// ---- crossbar: inputs 0-1 video, 2-4 audio; outputs 0 video, 1 audio ---------------------------
const ULONG kInputTypes[] = {KS_PhysConn_Video_YRYBY, KS_PhysConn_Video_SerialDigital, KS_PhysConn_Audio_Line,
                             KS_PhysConn_Audio_SPDIFDigital, KS_PhysConn_Audio_AESDigital};
// The ranges follow the order of kInputTypes. 0xFFFFFFFF, meaning no input, counts as audio only,
// so the audio output can be disconnected but the video output cannot.
bool IsAudioInput(ULONG in) { return in == 0xFFFFFFFF || (in >= 2 && in <= 4); }
bool IsVideoInput(ULONG in) { return in < 2; }
// Inputs route only to the output of their own kind: (2, 1) and (0xFFFFFFFF, 1) are allowed, while
// (2, 0), (0xFFFFFFFF, 0) and any output above 1 are not.
bool CanRoute(ULONG in, ULONG out) { return (IsAudioInput(in) && out == 1) || (IsVideoInput(in) && out == 0); }

// For the items that take a pin index, the question is read from the request and the answer is
// written to the data buffer, including a copy of the indexes asked about.
NTSTATUS GetCrossbar(PIRP, PKSIDENTIFIER request, PVOID data) {
    switch (request->Id) {
    case KSPROPERTY_CROSSBAR_CAPS: {
        auto* c = static_cast<PKSPROPERTY_CROSSBAR_CAPS_S>(data);
        c->NumberOfInputs = 5;
        c->NumberOfOutputs = 2;
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_CROSSBAR_PININFO: {
        auto* in = reinterpret_cast<PKSPROPERTY_CROSSBAR_PININFO_S>(request);
        auto* p = static_cast<PKSPROPERTY_CROSSBAR_PININFO_S>(data);
        ULONG index = in->Index;
        p->Direction = in->Direction;
        p->Index = index;
        // Inputs keep this all-zero medium; only the two outputs fill it in below.
        memset(&p->Medium, 0, sizeof p->Medium);
        // Any direction other than OUT is answered as an input.
        if (in->Direction == KSPIN_DATAFLOW_OUT) {
            if (index >= 2)
                return STATUS_INVALID_PARAMETER;
            p->PinType = index == 0 ? KS_PhysConn_Video_VideoDecoder : KS_PhysConn_Audio_AudioDecoder;
            // Each output names the other as its related pin: video output 0 gives 1, audio output
            // 1 gives 0.
            p->RelatedPinIndex = index == 0 ? 1 : 0;
            p->Medium.Set = index == 0 ? kVideoMedium : kAudioMedium;
            p->Medium.Id = 1;
        } else {
            // The bound is the length of kInputTypes and the number reported by CAPS; all three
            // must change together.
            if (index >= 5)
                return STATUS_INVALID_PARAMETER;
            p->PinType = kInputTypes[index];
            p->RelatedPinIndex = 0;
        }
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_CROSSBAR_CAN_ROUTE: {
        auto* in = reinterpret_cast<PKSPROPERTY_CROSSBAR_ROUTE_S>(request);
        auto* r = static_cast<PKSPROPERTY_CROSSBAR_ROUTE_S>(data);
        r->IndexInputPin = in->IndexInputPin;
        r->IndexOutputPin = in->IndexOutputPin;
        // A pair that cannot be routed, or an index out of range, is not an error here: the
        // request succeeds with CanRoute set to 0.
        r->CanRoute = CanRoute(in->IndexInputPin, in->IndexOutputPin);
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_CROSSBAR_ROUTE: {
        auto* in = reinterpret_cast<PKSPROPERTY_CROSSBAR_ROUTE_S>(request);
        auto* r = static_cast<PKSPROPERTY_CROSSBAR_ROUTE_S>(data);
        if (in->IndexOutputPin > 1)
            return STATUS_INVALID_PARAMETER;
        r->IndexOutputPin = in->IndexOutputPin;
        // The cast turns the stored -1 into 0xFFFFFFFF, the same value that SetRoute accepts for
        // no input.
        r->IndexInputPin = (ULONG)(in->IndexOutputPin == 0 ? g_videoRoute : g_audioRoute);
        return STATUS_SUCCESS;
    }
    }
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS SetRoute(PIRP, PKSIDENTIFIER, PVOID data) {
    auto* r = static_cast<PKSPROPERTY_CROSSBAR_ROUTE_S>(data);
    // Unlike the get cases, the pair comes from the data buffer. Passing this check also
    // guarantees that the output is 0 or 1, which the choice of variable below relies on. Input 3
    // with output 1 sets g_audioRoute to 3; input 3 with output 0 fails and changes nothing.
    if (!CanRoute(r->IndexInputPin, r->IndexOutputPin))
        return STATUS_UNSUCCESSFUL;
    (r->IndexOutputPin == 0 ? g_videoRoute : g_audioRoute) = (LONG)r->IndexInputPin;
    return STATUS_SUCCESS;
}

// Only ROUTE has a set handler, so the crossbar's shape is fixed and the routing is all a client
// can change.
DEFINE_KSPROPERTY_TABLE(kCrossbarItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_CAPS, GetCrossbar, sizeof(KSPROPERTY_CROSSBAR_CAPS_S),
                           sizeof(KSPROPERTY_CROSSBAR_CAPS_S), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_PININFO, GetCrossbar, sizeof(KSPROPERTY_CROSSBAR_PININFO_S),
                           sizeof(KSPROPERTY_CROSSBAR_PININFO_S), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_CAN_ROUTE, GetCrossbar, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                           sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_ROUTE, GetCrossbar, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                           sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), SetRoute, NULL, 0, NULL, NULL, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(kCrossbarSets){
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_CROSSBAR, SIZEOF_ARRAY(kCrossbarItems), kCrossbarItems, 0, NULL),
};
DEFINE_KSAUTOMATION_TABLE(kCrossbarAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES(kCrossbarSets),
    DEFINE_KSAUTOMATION_METHODS_NULL,
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

// ---- pins ------------------------------------------------------------------------------------
KSDATARANGE Range(const GUID& major, const GUID& sub, const GUID& specifier) {
    KSDATARANGE r = {};
    // The size covers the bare KSDATARANGE, as these analog ranges have no format block after it.
    r.FormatSize = sizeof r;
    r.MajorFormat = major;
    r.SubFormat = sub;
    r.Specifier = specifier;
    return r;
}
// Flags stays 0 and Id is 1, matching the mediums given for the crossbar outputs.
KSPIN_MEDIUM Medium(const GUID& set) {
    KSPIN_MEDIUM m = {};
    m.Set = set;
    m.Id = 1;
    return m;
}
// Not const, because the range arrays below hold PKSDATARANGE, a pointer to non-const data.
KSDATARANGE kAnalogVideo = Range(KSDATAFORMAT_TYPE_ANALOGVIDEO, KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE);
KSDATARANGE kAnalogAudio = Range(KSDATAFORMAT_TYPE_ANALOGAUDIO, KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE);
const PKSDATARANGE kAnalogVideoRanges[] = {&kAnalogVideo};
const PKSDATARANGE kAnalogAudioRanges[] = {&kAnalogAudio};
const KSPIN_MEDIUM kVideoIn[] = {Medium(kVideoMedium)};
const KSPIN_MEDIUM kAudioIn[] = {Medium(kAudioMedium)};

// The position in this array is the pin factory's Id: 0 analog video in, 1 analog audio in, 2
// video stream, 3 audio stream, 4 the placeholder. Inserting an entry renumbers those after it.
// The two numbers after each entry's flags are the instances possible and necessary: each pin
// allows one, and only the analog video input requires it. The two stream pins share dispatch,
// automation, framing and intersect handler, and differ in their ranges and names.
const KSPIN_DESCRIPTOR_EX kCapturePins[] = {
    {NULL,
     NULL,
     {0,
      NULL,
      1,
      kVideoIn,
      1,
      kAnalogVideoRanges,
      KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_BOTH,
      &PINNAME_VIDEO_ANALOGVIDEOIN,
      &PINNAME_VIDEO_ANALOGVIDEOIN,
      {0}},
     KSPIN_FLAG_USE_STANDARD_TRANSPORT,
     1,
     1,
     NULL,
     NULL},
    {NULL,
     NULL,
     {0, NULL, 1, kAudioIn, 1, kAnalogAudioRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
    {&kTestStreamDispatch,
     &kTestStreamAutomation,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(kTestStreamRanges),
      kTestStreamRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_BOTH,
      &PINNAME_VIDEO_CAPTURE,
      &PINNAME_VIDEO_CAPTURE,
      {0}},
     KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_ASYNCHRONOUS_PROCESSING,
     1,
     0,
     &kTestStreamFraming,
     TestStreamIntersect},
    {&kTestStreamDispatch,
     &kTestStreamAutomation,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(kTestAudioRanges),
      kTestAudioRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_BOTH,
      &PIN_CATEGORY_CAPTURE,
      NULL,
      {0}},
     KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_ASYNCHRONOUS_PROCESSING,
     1,
     0,
     &kTestStreamFraming,
     TestStreamIntersect},
    // A pin factory without data ranges: nothing can connect to it.
    {NULL,
     NULL,
     {0, NULL, 0, NULL, 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
};
// This one output has neither ranges nor mediums; clients learn the crossbar's real inputs and
// outputs from the PININFO property and from the registration made in Start.
const KSPIN_DESCRIPTOR_EX kCrossbarPins[] = {
    {NULL,
     NULL,
     {0, NULL, 0, NULL, 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING,
     1,
     0,
     NULL,
     NULL},
};

const GUID kCaptureCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};

// The leading NULL means the filter has no dispatch table of its own; its behavior comes from the
// automation table and the pins.
DEFINE_KSFILTER_DESCRIPTOR(kCaptureFilter){
    NULL,
    &kCaptureAutomation,
    KSFILTER_DESCRIPTOR_VERSION,
    0,
    &kCaptureRef,
    DEFINE_KSFILTER_PIN_DESCRIPTORS(kCapturePins),
    DEFINE_KSFILTER_CATEGORIES(kCaptureCategories),
    DEFINE_KSFILTER_NODE_DESCRIPTORS_NULL,
    DEFINE_KSFILTER_DEFAULT_CONNECTIONS,
    NULL,
};
DEFINE_KSFILTER_DESCRIPTOR(kCrossbarFilter){
    NULL,
    &kCrossbarAutomation,
    KSFILTER_DESCRIPTOR_VERSION,
    0,
    &kCrossbarRef,
    DEFINE_KSFILTER_PIN_DESCRIPTORS(kCrossbarPins),
    DEFINE_KSFILTER_CATEGORY(KSCATEGORY_CROSSBAR),
    DEFINE_KSFILTER_NODE_DESCRIPTORS_NULL,
    DEFINE_KSFILTER_DEFAULT_CONNECTIONS,
    NULL,
};

// ---- the device ------------------------------------------------------------------------------
NTSTATUS Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    // A device can be started again while the driver stays loaded, and the static initializers do
    // not run again then, so every value is put back here.
    g_videoRoute = 1;
    g_audioRoute = -1;
    g_standard = KS_AnalogVideo_NTSC_M;
    for (LONG& v : g_procAmp)
        v = 128;
    PKSFILTERFACTORY factory = nullptr;
    // With KSCREATE_ITEM_FREEONSTOP the factory goes away when the device stops, so a later start
    // can create it anew.
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kCaptureFilter, NULL, NULL,
                                            KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
    // Writes the registered pin and medium data from the factory's own descriptor. It must come
    // before the next creation, which overwrites the factory pointer.
    if (NT_SUCCESS(status))
        status = KsFilterFactoryUpdateCacheData(factory, NULL);
    if (NT_SUCCESS(status))
        status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kCrossbarFilter, NULL, NULL,
                                       KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
    // The first failing step skips those after it, and its status becomes the result of the start.
    if (!NT_SUCCESS(status))
        return status;
    // The five inputs come first and the two outputs last, TRUE marking an output, so registered
    // pins 5 and 6 are crossbar outputs 0 and 1. Their mediums equal those PININFO reports; the
    // inputs keep zeroed ones.
    BOOL directions[7] = {FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE};
    KSPIN_MEDIUM mediums[7] = {};
    mediums[5].Set = kVideoMedium;
    mediums[5].Id = 1;
    mediums[6].Set = kAudioMedium;
    mediums[6].Id = 1;
    // Registration takes the physical device object, whereas the factories above are created on
    // the functional one.
    return KsRegisterFilterWithNoKSPins(device->PhysicalDeviceObject, &KSCATEGORY_CROSSBAR, 7, directions, mediums,
                                        NULL);
}

const KSDEVICE_DISPATCH kDispatch = {NULL, Start};
// No filter descriptors are listed, so AVStream creates no factories by itself; Start does it and
// can run the extra registration steps in order.
const KSDEVICE_DESCRIPTOR kDevice = {&kDispatch, 0, NULL, KSDEVICE_DESCRIPTOR_VERSION, 0};

}  // namespace

// TestStreamInit runs before the driver is handed to KS, and thus before Start can publish pins
// that use the stream tables.
extern "C" DECLSPEC_EXPORT NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    TestStreamInit();
    return KsInitializeDriver(driver, path, &kDevice);
}
