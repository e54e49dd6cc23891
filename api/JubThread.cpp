#include "JubThread.h"

#include <string.h>

#include <initializer_list>

CJubQueue::CJubQueue(DWORD capacity, DWORD recordSize)
    : m_Capacity(capacity), m_Stride(recordSize + 4), m_Used(0), m_Write(0), m_Read(0) {
    InitializeCriticalSection(&m_Lock);
    m_Block = static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T(capacity) * m_Stride));
}

CJubQueue::~CJubQueue() {
    if (m_Block) GlobalFree(m_Block);
    DeleteCriticalSection(&m_Lock);
}

int CJubQueue::Put(DWORD length, const void* data) {
    if (length > m_Stride - 4 || (length && !data)) return 0;
    EnterCriticalSection(&m_Lock);
    int ok = 0;
    if (m_Block && m_Used < m_Capacity) {
        BYTE* slot = m_Block + SIZE_T(m_Write) * m_Stride;
        for (int i = 0; i < 4; ++i) slot[i] = BYTE(length >> (8 * i));
        if (length) memcpy(slot + 4, data, length);
        m_Write = (m_Write + 1) % m_Capacity;
        ++m_Used;
        ok = 1;
    }
    LeaveCriticalSection(&m_Lock);
    return ok;
}

int CJubQueue::Peek(DWORD* length, BYTE** data) {
    EnterCriticalSection(&m_Lock);
    int ok = m_Used ? 1 : 0;
    if (ok && data) {
        BYTE* slot = m_Block + SIZE_T(m_Read) * m_Stride;
        if (length) *length = DWORD(slot[0]) | DWORD(slot[1]) << 8 | DWORD(slot[2]) << 16 | DWORD(slot[3]) << 24;
        *data = slot + 4;
    }
    LeaveCriticalSection(&m_Lock);
    return ok;
}

int CJubQueue::Get(DWORD* length, BYTE** data) {
    EnterCriticalSection(&m_Lock);
    int ok = m_Used ? 1 : 0;
    if (ok) {
        BYTE* slot = m_Block + SIZE_T(m_Read) * m_Stride;
        if (length) *length = DWORD(slot[0]) | DWORD(slot[1]) << 8 | DWORD(slot[2]) << 16 | DWORD(slot[3]) << 24;
        if (data) *data = slot + 4;
        m_Read = (m_Read + 1) % m_Capacity;
        --m_Used;
    }
    LeaveCriticalSection(&m_Lock);
    return ok;
}

int CJubQueue::GetCount(DWORD* count) {
    EnterCriticalSection(&m_Lock);
    if (count) *count = m_Used;
    LeaveCriticalSection(&m_Lock);
    return 1;
}

DWORD CJubQueue::GetFreeCount() {
    EnterCriticalSection(&m_Lock);
    DWORD free = m_Capacity - m_Used;
    LeaveCriticalSection(&m_Lock);
    return free;
}

CJubThread::CJubThread(DWORD capacity, DWORD recordSize, LPTHREAD_START_ROUTINE routine, void* parameter)
    : CJubQueue(capacity, recordSize) {
    InitializeCriticalSection(&m_ThreadLock);
    m_ExitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_CommandEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_DoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_StateEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_WaitList[0] = m_ExitEvent;
    m_WaitList[1] = m_CommandEvent;
    m_WaitCount = 2;
    if (routine) StartThread(routine, parameter);
}

CJubThread::~CJubThread() {
    StopThread();
    for (HANDLE h : {m_ExitEvent, m_CommandEvent, m_DoneEvent, m_StateEvent})
        if (h) CloseHandle(h);
    DeleteCriticalSection(&m_ThreadLock);
}

int CJubThread::HasRoom(DWORD n) { return n < GetFreeCount() ? 1 : 0; }

int CJubThread::PostCommand(DWORD length, const void* data) {
    int ok = 0;
    for (DWORD i = 0; i < m_PostTries && !ok; ++i) {
        ok = Put(length, data);
        if (!ok) Sleep(100);
    }
    SetEvent(m_CommandEvent);
    return ok;
}

void CJubThread::StartThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
    if (m_Thread) return;
    m_Thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

void CJubThread::StopThread() {
    if (!m_Thread) return;
    SetEvent(m_ExitEvent);
    WaitForSingleObject(m_Thread, INFINITE);
    CloseHandle(m_Thread);
    m_Thread = nullptr;
}
