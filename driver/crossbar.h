#pragma once
// The card's crossbar: component or HDMI video, line, S/PDIF or HDMI audio (or none), routed
// through the device to the decoders. The kernel-streaming filter has no streaming pins; its
// pins exist as a registered description whose mediums meet the capture filter's inputs.
#include "pool.h"  // wdm.h first: the kernel-mode declarations of ks.h

#include <ks.h>
#include <ksmedia.h>

// {48541C31-2BA7-48C6-861B-25D98CC21DED}, {48541C30-...}: the analog video and audio links
// between the crossbar's outputs and the capture filter's inputs.
DEFINE_GUID(MEDIUM_CARD_VIDEO, 0x48541C31, 0x2BA7, 0x48C6, 0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED);
DEFINE_GUID(MEDIUM_CARD_AUDIO, 0x48541C30, 0x2BA7, 0x48C6, 0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED);

enum : ULONG {
    VIDEO_INPUT_COMPONENT = 3,
    VIDEO_INPUT_HDMI = 4,
    // The audio inputs are the audio decoder's (5 tuner to 9 mute).
};

// What a route change asks of the device: its status, so that a route the card cannot switch
// (S/PDIF) is refused rather than reported as made.
class ICrossbarHost {
public:
    virtual NTSTATUS Sys_ConnectCrossbarPin(ULONG input, ULONG videoArg, ULONG ignored, ULONG audioArg1,
                                            ULONG audioArg2) = 0;

protected:
    ~ICrossbarHost() {}
};

struct p_pin_entry : CPoolObject {
    ULONG PinType;
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
    ULONG CrossbarInput;
    ULONG Args[4];
};

class CCrossbarFilter : public CPoolObject {
public:
    static constexpr ULONG kInputs = 5;
    static constexpr ULONG kOutputs = 2;

    // Builds the inputs and routes HDMI video and no audio. Ready() is false when an entry could
    // not be allocated.
    CCrossbarFilter(PDEVICE_OBJECT pdo, ICrossbarHost* host, ULONG instanceId);
    virtual ~CCrossbarFilter();
    virtual ULONG getNumInputPins() { return m_Count; }
    virtual BOOLEAN isAudioPin(LONG index);
    virtual BOOLEAN isVideoPin(LONG index);
    // Direction, Index in; PinType, RelatedPinIndex and Medium out (32 bytes after the header).
    virtual NTSTATUS getInputPinInfo(KSPROPERTY_CROSSBAR_PININFO_S* info);
    virtual NTSTATUS setRoute(LONG input, ULONG output);

    BOOLEAN Ready() const { return m_Count == kInputs; }
    BOOLEAN canRoute(LONG input, ULONG output);
    // Output 0: the video route, 1: the audio route (-1: none); STATUS_INVALID_PARAMETER otherwise.
    NTSTATUS getRoute(ULONG output, PLONG input);
    ULONG InstanceId() const { return m_InstanceId; }
    // The device switched to crossbar input number `input` (3, 4, 6, 7, 8) on its own: the route
    // of that input's kind follows.
    void followInput(ULONG input);
    // The pins as KsRegisterFilterWithNoKSPins takes them: inputs, then the two outputs.
    NTSTATUS registerFilter(PDEVICE_OBJECT pdo, ULONG instanceId);

private:
    void getPinsFromRegistry();
    NTSTATUS setPinRoute(const p_pin_entry& entry);

    LONG m_VideoRoute = 1;
    LONG m_AudioRoute = -1;
    PDEVICE_OBJECT m_pPdo;
    ICrossbarHost* m_pHost;
    p_pin_entry* m_Entries[kInputs] = {};
    ULONG m_Count = 0;
    ULONG m_LinkedAudio = 0;
    ULONG m_InstanceId;
};

// Property handlers' work on the object.
NTSTATUS CrossbarCaps(CCrossbarFilter* xbar, KSPROPERTY_CROSSBAR_CAPS_S* data);
NTSTATUS CrossbarPinInfo(CCrossbarFilter* xbar, const KSPROPERTY_CROSSBAR_PININFO_S* request,
                         KSPROPERTY_CROSSBAR_PININFO_S* data);
NTSTATUS CrossbarCanRoute(CCrossbarFilter* xbar, const KSPROPERTY_CROSSBAR_ROUTE_S* request,
                          KSPROPERTY_CROSSBAR_ROUTE_S* data);
NTSTATUS CrossbarGetRoute(CCrossbarFilter* xbar, const KSPROPERTY_CROSSBAR_ROUTE_S* request,
                          KSPROPERTY_CROSSBAR_ROUTE_S* data);
NTSTATUS CrossbarSetRoute(CCrossbarFilter* xbar, const KSPROPERTY_CROSSBAR_ROUTE_S* request);
