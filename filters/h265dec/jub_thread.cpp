#include "jub_thread.h"

#include <objbase.h>

CJubThread::CJubThread()
    : requestEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      replyEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      spareEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    InitializeCriticalSection(&callLock_);
    InitializeCriticalSection(&lock_);
}

CJubThread::~CJubThread() {
    Close();
    CloseHandle(requestEvent_);
    CloseHandle(replyEvent_);
    CloseHandle(spareEvent_);
    DeleteCriticalSection(&lock_);
    DeleteCriticalSection(&callLock_);
}

BOOL CJubThread::Create() {
    EnterCriticalSection(&callLock_);
    BOOL created = FALSE;
    if (!ThreadExists()) {
        HANDLE h = CreateThread(nullptr, 0, Routine, this, 0, nullptr);
        EnterCriticalSection(&lock_);
        thread_ = h;
        LeaveCriticalSection(&lock_);
        created = h != nullptr;
    }
    LeaveCriticalSection(&callLock_);
    return created;
}

DWORD CJubThread::CallWorker(DWORD request) {
    EnterCriticalSection(&callLock_);
    if (!ThreadExists()) {
        LeaveCriticalSection(&callLock_);
        return static_cast<DWORD>(E_FAIL);
    }
    request_ = request;
    SetEvent(requestEvent_);
    WaitForSingleObject(replyEvent_, INFINITE);
    ResetEvent(replyEvent_);
    DWORD reply = reply_;
    LeaveCriticalSection(&callLock_);
    return reply;
}

DWORD CJubThread::GetRequest() {
    WaitForSingleObject(requestEvent_, INFINITE);
    return request_;
}

BOOL CJubThread::CheckRequest(DWORD* request) {
    if (WaitForSingleObject(requestEvent_, 0) != WAIT_OBJECT_0)
        return FALSE;
    if (request)
        *request = request_;
    return TRUE;
}

void CJubThread::Reply(DWORD value) {
    reply_ = value;
    ResetEvent(requestEvent_);
    SetEvent(replyEvent_);
}

BOOL CJubThread::ThreadExists() {
    EnterCriticalSection(&lock_);
    BOOL exists = thread_ != nullptr;
    LeaveCriticalSection(&lock_);
    return exists;
}

void CJubThread::Close() {
    EnterCriticalSection(&lock_);
    HANDLE h = thread_;
    thread_ = nullptr;
    LeaveCriticalSection(&lock_);
    if (h) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}

DWORD WINAPI CJubThread::Routine(LPVOID self) {
    typedef HRESULT(WINAPI * CoInitializeExFn)(LPVOID, DWORD);
    HMODULE ole = LoadLibraryA("ole32.dll");
    auto init = ole ? reinterpret_cast<CoInitializeExFn>(reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")))
                    : nullptr;
    HRESULT hr = init ? init(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
    DWORD rc = static_cast<CJubThread*>(self)->ThreadProc();
    if (SUCCEEDED(hr))
        CoUninitialize();
    if (ole)
        FreeLibrary(ole);
    return rc;
}
