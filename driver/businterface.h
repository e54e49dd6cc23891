#pragma once
// The bridge as the rest of the driver sees it: the operations of the PCI Express bridge object
// in their slot order. The PCI implementation provides them over the card's registers.
#include "pool.h"

struct VDEC_PARAM;
struct _KSDEVICE;

// One I2C result: the caller's route number, the address byte as sent, and how it ended.
struct I2C_RESULT {
    ULONG Direction;
    ULONG DevAddr;
    ULONG Status;  // I2C_STATUS_*
};
enum : ULONG { I2C_STATUS_OK = 0, I2C_STATUS_TIMEOUT = 1, I2C_STATUS_NACK = 2, I2C_STATUS_COUNT = 3 };
constexpr ULONG kI2cResultEntries = 16;

// The card's video buffers as the interrupt path counts them: Done counts completions (the DPC adds
// one after it stores the buffer's index), Taken is Done as it stood before WaitVideoFrame read
// that index. The card writes the other buffer next and this one after that, so a buffer copied
// while Done still equals Taken is whole.
struct VIDEO_BUFFER_COUNT {
    volatile LONG Done;
    volatile LONG Taken;
};

class CBusInterface : public CPoolObject {
public:
    virtual ~CBusInterface() {}
    virtual ULONG MarkStarted() = 0;
    virtual ULONG MarkStopped() = 0;
    virtual NTSTATUS InitDevice() = 0;
    virtual ULONG Release() = 0;
    virtual void GetDeviceIds(PULONG deviceId, PULONG vendorId, PULONG variant) = 0;
    // Runs one bridge message on channel 0 or 1; 0 for every handled message.
    virtual ULONG ExecuteCommand(ULONG channel, const UCHAR* message, ULONG length, PUCHAR reply,
                                 ULONG replyLength) = 0;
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

    // Looks up the recorded result of (direction, devAddr); FALSE when there is none.
    BOOLEAN GetI2cResult(ULONG direction, ULONG devAddr, PULONG status);
    BOOLEAN ConfigFailed() const { return m_ConfigFailed != 0; }
    const VIDEO_BUFFER_COUNT* VideoBufferCount() const { return &m_VideoCount; }

protected:
    // Records the result of one transfer in the table.
    void StoreI2cResult(ULONG direction, ULONG devAddr, ULONG status);
    void StoreI2cResultLocked(ULONG direction, ULONG devAddr, ULONG status);
    // "TOUT", "NACK", "COUN" for the first failed entry of `direction`, else "Ok".
    void I2cResultText(ULONG direction, char* text, ULONG textSize);

    ULONG m_Started = 0;
    struct _KSDEVICE* m_pKsDevice = nullptr;
    ULONG m_ConfigFailed = 0;
    VIDEO_BUFFER_COUNT m_VideoCount = {};
    I2C_RESULT m_I2cResults[kI2cResultEntries] = {};
    // The two channels record results from their own threads.
    KSPIN_LOCK m_I2cResultLock = 0;
};
