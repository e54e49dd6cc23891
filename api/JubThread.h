// Fixed-capacity ring of length-prefixed records in one pre-allocated block, and the worker-thread
// base built on it (its events and optional thread routine).
#pragma once

#include <windows.h>

class CJubQueue {
public:
    CJubQueue(DWORD capacity, DWORD recordSize);
    virtual ~CJubQueue();

    // 1 when the record went in; 0 when the queue is full, the block is missing or the record is
    // larger than the slot (a record never spills into the next slot).
    int Put(DWORD length, const void* data);
    // The oldest record: its length and the address of its bytes inside the block.
    int Get(DWORD* length, BYTE** data);
    int Peek(DWORD* length, BYTE** data);
    int GetCount(DWORD* count);
    DWORD GetFreeCount();
    DWORD RecordSize() const { return m_Stride - 4; }

private:
    CRITICAL_SECTION m_Lock;
    DWORD m_Capacity;
    DWORD m_Stride;
    DWORD m_Used;
    DWORD m_Write;
    DWORD m_Read;
    BYTE* m_Block;
};

class CJubThread : public CJubQueue {
public:
    CJubThread(DWORD capacity, DWORD recordSize, LPTHREAD_START_ROUTINE routine, void* parameter);
    ~CJubThread() override;

    int HasRoom(DWORD n);
    int PostCommand(DWORD length, const void* data);
    void StartThread(LPTHREAD_START_ROUTINE routine, void* parameter);
    void StopThread();

protected:
    CRITICAL_SECTION m_ThreadLock;
    HANDLE m_Thread = nullptr;
    HANDLE m_CommandEvent = nullptr;
    HANDLE m_ExitEvent = nullptr;
    HANDLE m_DoneEvent = nullptr;
    HANDLE m_StateEvent = nullptr;
    HANDLE m_WaitList[8] = {};
    DWORD m_WaitCount = 0;
    // Tries of PostCommand on a full queue, 100 ms apart.
    DWORD m_PostTries = 50;
};
