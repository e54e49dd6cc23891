#include "commandbus.h"

void DelayMs(ULONG milliseconds) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) {
        DbgPrint(" IRQL(%d) error ", irql);
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)milliseconds * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// ---- command bus -------------------------------------------------------------------------------
CCommandBus::CCommandBus(CBusInterface* bridge) : m_pBridge(bridge), m_Initialized(0) {
    KeInitializeMutex(&m_Channel0Mutex, 0);
    KeInitializeMutex(&m_Channel1Mutex, 0);
}

ULONG CCommandBus::InitBus() {
    if (m_Initialized)
        return 0;
    if (m_pBridge)
        m_pBridge->OpenCommandLink();
    const UCHAR open[2] = {0xDE, 0x00};
    SendCommand(open, sizeof open, nullptr, 0);
    m_Initialized = 1;
    const UCHAR query[1] = {0x30};
    UCHAR reply[1] = {0};
    SendCommand(query, sizeof query, reply, sizeof reply);
    return 0;
}

void CCommandBus::ShutdownBus() {
    const UCHAR close[2] = {0xDC, 0x00};
    SendCommand(close, sizeof close, nullptr, 0);
    m_Initialized = 0;
}

ULONG CCommandBus::Send(ULONG channel, PKMUTEX mutex, const UCHAR* message, ULONG length, PUCHAR reply,
                        ULONG replyLength) {
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    ULONG result = m_pBridge ? m_pBridge->ExecuteCommand(channel, message, length, reply, replyLength) : 0;
    KeReleaseMutex(mutex, FALSE);
    return result;
}

ULONG CCommandBus::SendCommand(const UCHAR* message, ULONG length, PUCHAR reply, ULONG replyLength) {
    return Send(0, &m_Channel0Mutex, message, length, reply, replyLength);
}

ULONG CCommandBus::SendCommand2nd(const UCHAR* message, ULONG length, PUCHAR reply, ULONG replyLength) {
    return Send(1, &m_Channel1Mutex, message, length, reply, replyLength);
}

// ---- I2C channels ------------------------------------------------------------------------------
CI2cChannel::CI2cChannel(CCommandBus* bus, ULONG channel) : m_RefCount(1), m_Channel(channel), m_pBus(bus) {
    KeInitializeMutex(&m_Mutex, 0);
}

ULONG CI2cChannel::AddRef() { return (ULONG)InterlockedIncrement(&m_RefCount); }
// Only counts down: the owner deletes the channel.
ULONG CI2cChannel::Release() { return (ULONG)InterlockedDecrement(&m_RefCount); }

ULONG CI2cChannel::Send(const UCHAR* message, ULONG length, PUCHAR reply, ULONG replyLength) {
    return m_Channel == 0 ? m_pBus->SendCommand(message, length, reply, replyLength)
                          : m_pBus->SendCommand2nd(message, length, reply, replyLength);
}

BOOLEAN CI2cChannel::Read(UCHAR address, ULONG count, PUCHAR out, UCHAR direction) {
    if (count > kBufferSize - 1)
        return FALSE;  // the count travels as one byte and the reply buffer holds 256
    UCHAR message[5] = {0x09, address, 0, (UCHAR)count, direction};
    UCHAR reply[kBufferSize] = {};
    ULONG r = Send(message, sizeof message, reply, count + 1);
    memcpy(out, reply + 1, count);
    // Byte 0 of the reply is the count the bridge read; a short or failed read is a failure.
    return r == 0 && reply[0] == (UCHAR)count;
}

BOOLEAN CI2cChannel::Write(UCHAR address, ULONG count, const UCHAR* data, UCHAR direction) {
    if (count > kBufferSize - 4)
        return FALSE;
    UCHAR message[kBufferSize] = {0x08, address, (UCHAR)count, direction};
    memcpy(message + 4, data, count);
    UCHAR reply[1] = {};
    // Nothing to move is no transfer: the bridge then reports nothing useful in the count.
    return Send(message, 4 + count, reply, sizeof reply) == 0 && (count == 0 || reply[0] == (UCHAR)count);
}

BOOLEAN CI2cChannel::WriteRead(UCHAR address, ULONG writeCount, const UCHAR* data, ULONG readCount, PUCHAR out,
                               UCHAR direction) {
    if (writeCount > kBufferSize - 5 || readCount > kBufferSize - 1)
        return FALSE;
    UCHAR message[kBufferSize] = {0x09, address, (UCHAR)writeCount, (UCHAR)readCount, direction};
    memcpy(message + 5, data, writeCount);
    UCHAR reply[kBufferSize] = {};
    ULONG r = Send(message, 5 + writeCount, reply, readCount + 1);
    memcpy(out, reply + 1, readCount);
    return r == 0 && reply[0] == (UCHAR)readCount;
}

ULONG CI2cChannel::SetResult(UCHAR direction, UCHAR address, UCHAR status) {
    UCHAR message[4] = {0x58, direction, address, status};
    return Send(message, sizeof message, nullptr, 0);
}

// ---- register I/O ------------------------------------------------------------------------------
CMakoRegIo::CMakoRegIo(CI2cChannel* channel0, CCommandBus* bus) : m_pChannel(channel0), m_pBus(bus) {
    KeInitializeMutex(&m_HwLock, 0);
}

void CMakoRegIo::Lock() { KeWaitForSingleObject(&m_HwLock, Executive, KernelMode, FALSE, nullptr); }
void CMakoRegIo::Unlock() { KeReleaseMutex(&m_HwLock, FALSE); }

void CMakoRegIo::WriteBit(UCHAR bit, UCHAR value) {
    Lock();
    UCHAR message[3] = {0x0E, bit, value};
    UCHAR reply[1] = {};
    m_pBus->SendCommand(message, sizeof message, reply, sizeof reply);
    Unlock();
}
