#pragma once
// Infrared remote-control machinery: a ring of 64-bit keystrokes under a spin lock, and the
// reader base whose worker polls a concrete key reader, debounces releases and generates
// auto-repeat. The card's device creates no reader; the property set answers without one.
#include <wdm.h>

#include "pool.h"

// Keystroke flags (the high half of a keystroke).
constexpr ULONG kKeyPressed = 0x80000;
constexpr ULONG kKeyRepeat = 0x10000;
constexpr ULONGLONG Keystroke(ULONG keyCode, ULONG flags) { return (ULONGLONG)flags << 32 | keyCode; }

class KeystrokeQueue {
public:
    KeystrokeQueue() { KeInitializeSpinLock(&m_Lock); }
    ~KeystrokeQueue();
    // Room for `capacity` keystrokes; FALSE when the pool has none.
    BOOLEAN Init(ULONG capacity);
    // 1, or 0 (logged) when full.
    ULONG Put(ULONGLONG keystroke);
    // FALSE when empty.
    BOOLEAN Get(ULONGLONG* keystroke);
    // Takes back the newest keystroke.
    void CancelLastPut();
    void Flush();
    ULONG Count() const { return m_Count; }
    ULONG WriteIndex() const { return m_Write; }

private:
    KSPIN_LOCK m_Lock;
    ULONG m_Capacity = 0;
    ULONG m_Count = 0, m_Read = 0, m_Write = 0;
    ULONGLONG* m_Keys = nullptr;
};

// The decoder base a concrete reader builds its protocol on.
class IR_Decode {
public:
    virtual ~IR_Decode() {}
};

class IRemoteControl : public CPoolObject, public IR_Decode {
public:
    static constexpr ULONG kMaxErrors = 5;  // failed readings that end the worker

    IRemoteControl(ULONG capacity, ULONG pollMs, ULONG repeatDelayMs);
    // A concrete reader stops the worker in its own destructor, before its reading goes away.
    ~IRemoteControl() override;

    virtual void Reserved() = 0;
    // TRUE with a reading: its flags and key code.
    virtual BOOLEAN readKey(PULONG flags, PULONG keyCode) = 0;

    // STATUS_UNSUCCESSFUL while a worker runs; a worker that ended on failures is joined first.
    NTSTATUS start();
    void stop();
    // FALSE once the worker ended on failures; else the oldest keystroke, or 0 and 0.
    BOOLEAN getKeystroke(PULONG low, PULONG high);
    void flushQueue();

    BOOLEAN Running() const { return m_Thread && !m_Ended; }
    KeystrokeQueue& Queue() { return m_Queue; }

private:
    static void NTAPI ThreadEntry(PVOID context);
    void threadFunction();
    void Join();

    PVOID m_Thread = nullptr;
    volatile LONG m_Ended = 0;
    volatile ULONG m_Errors = 0;
    KEVENT m_StopEvent;
    KeystrokeQueue m_Queue;
    ULONG m_LastKey = 0, m_LastFlags = 0;
    ULONG m_PollMs, m_RepeatDelayMs;
};

// The IR property set's work on a reader, for a device that has one (null: none, as on this
// card). The keystroke record: flags, then key code; both 0 when the queue is empty.
struct IrKeystrokeRecord {
    ULONG Flags;
    ULONG KeyCode;
};
static_assert(sizeof(IrKeystrokeRecord) == 8, "KSPROPERTY_IR_KEYSTROKE_S is 8 bytes");
NTSTATUS IrGetKeystrokes(IRemoteControl* remote, IrKeystrokeRecord* record);
// Commands: 1 start, 2 stop, 3 flush.
NTSTATUS IrSetCommand(IRemoteControl* remote, UCHAR command);
