#pragma once
// The bridge as the rest of the driver sees it: the operations of the PCI Express bridge object
// in their slot order. The PCI implementation provides them over the card's registers.
#include "pool.h"

struct VDEC_PARAM;

class CBusInterface : public CPoolObject {
public:
    virtual ~CBusInterface() {}
    virtual ULONG MarkStarted() = 0;
    virtual ULONG MarkStopped() = 0;
    virtual NTSTATUS InitDevice() = 0;
    virtual ULONG Release() = 0;
    virtual void GetDeviceIds(PULONG deviceId, PULONG vendorId, PULONG variant) = 0;
    // Runs one bridge message on channel 0 or 1; 0 for every handled message.
    virtual ULONG ExecuteCommand(ULONG channel, const UCHAR* message, ULONG length, PUCHAR reply, ULONG replyLength) = 0;
    virtual ULONG OpenCommandLink() = 0;
    virtual ULONG SetVideoParam(const VDEC_PARAM* param) = 0;
    virtual ULONG MeasureVideoTiming(PULONG locked, PULONGLONG frameDuration, PULONG frameRate, PULONG pixelClock,
                                     ULONG channel, BOOLEAN reset) = 0;
    virtual NTSTATUS WaitVideoFrame(PVOID* buffer, PULONG bufferIndex, ULONG timeoutMs) = 0;
    virtual ULONG GetAudioStatus(PULONG present, PULONG sampleRate) = 0;
    virtual NTSTATUS WaitAudioFrame(PVOID* buffer, ULONG timeoutMs) = 0;
    virtual ULONG GetEventHandle(PKEVENT* userEvent) = 0;
    virtual ULONG GetBusStatus(ULONG kind, ULONG index, PULONG value, char* text, ULONG textSize) = 0;
    virtual ULONG QueryReserved(PULONG value) = 0;
    virtual void SetPowerState(ULONG on) = 0;
    virtual void QueryReserved2(PULONG value) = 0;
};
