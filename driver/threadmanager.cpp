#include "threadmanager.h"

namespace {
constexpr ULONG kIdleWaitMs = 200;

LARGE_INTEGER RelativeMs(ULONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -(LONGLONG)ms * 10000;
    return t;
}
}  // namespace

CThreadManager::CThreadManager(const char* name)
    : ThreadReqState(DRV_THREAD_PAUSE),
      ThreadCurState(DRV_THREAD_PAUSE),
      m_Owner(nullptr),
      m_Callback(nullptr),
      m_Thread(nullptr),
      m_OneShotDelayMs(0),
      m_Requests(0),
      m_RequestsTaken(0) {
    const char* n = name ? name : "TM";
    size_t len = strnlen(n, sizeof m_Name - 1);
    memcpy(m_Name, n, len);
    m_Name[len] = 0;
    KeInitializeEvent(&m_ReqEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_AckEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_SleepEvent, SynchronizationEvent, FALSE);
    DbgPrint("%s::CThreadManager()\r\n", m_Name);
}

CThreadManager::~CThreadManager() { DbgPrint("%s::~CThreadManager()\r\n", m_Name); }

NTSTATUS CThreadManager::CreateDrvThread(PVOID owner, PDRV_THREAD_CALLBACK callback) {
    DbgPrint("%s::CreateDrvThread() ClsInstance(%x)\r\n", m_Name, (ULONG)(ULONG_PTR)owner);
    HANDLE handle = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadManager_Entry, this);
    if (!NT_SUCCESS(status)) {
        DbgPrint(" PsCreateSystemThread() error status(%x)!\r\n", status);
        return status;
    }
    // Owner and callback are in place before the thread can be asked to run.
    m_Owner = owner;
    m_Callback = callback;
    PVOID thread = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, PsThreadType, KernelMode, &thread, nullptr);
    ZwClose(handle);
    if (NT_SUCCESS(status))
        m_Thread = thread;
    return status;
}

void CThreadManager::ChangeDrvThreadStatus(ULONG RunStatus, ULONG AckTimeoutMs, ULONG DelayMs) {
    DbgPrint("%s::ChangeDrvThreadStatus() RunStatus(%x)\r\n", m_Name, RunStatus);
    if (!m_Thread)
        return;
    m_OneShotDelayMs = DelayMs;
    ThreadReqState = RunStatus;
    InterlockedIncrement(&m_Requests);
    KeSetEvent(&m_ReqEvent, 0, FALSE);
    LARGE_INTEGER timeout = RelativeMs(AckTimeoutMs);
    NTSTATUS wait = KeWaitForSingleObject(&m_AckEvent, Executive, KernelMode, FALSE, &timeout);
    DbgPrint("%s::ChangeDrvThreadStatus()_RET WaitRet(%x)\r\n", m_Name, wait);
}

BOOLEAN CThreadManager::QueryChangeStatus() {
    if (ThreadReqState == ThreadCurState && m_Requests == m_RequestsTaken)
        return FALSE;
    DbgPrint("%s::QueryChangeStatus() ThreadReqState(%d) ThreadCurState(%d)\r\n", m_Name, ThreadReqState,
             ThreadCurState);
    return TRUE;
}

void CThreadManager::Sleep(ULONG ms) {
    if (!m_Thread)
        return;
    LARGE_INTEGER timeout = RelativeMs(ms);
    KeWaitForSingleObject(&m_SleepEvent, Executive, KernelMode, FALSE, &timeout);
}

void CThreadManager::ReleaseDrvThread() {
    DbgPrint("%s::ReleaseDrvThread()\r\n", m_Name);
    if (m_Thread) {
        ChangeDrvThreadStatus(DRV_THREAD_EXIT, 1000, 0);
        KeWaitForSingleObject(m_Thread, Executive, KernelMode, TRUE, nullptr);
        ObDereferenceObject(m_Thread);
        m_Thread = nullptr;
    }
    DbgPrint("%s::ReleaseDrvThread()_RET\r\n", m_Name);
}

void NTAPI CThreadManager::ThreadManager_Entry(PVOID context) {
    auto* tm = static_cast<CThreadManager*>(context);
    DbgPrint("%s::ThreadManager_Entry()\r\n", tm->m_Name);
    ULONG timeout_ms = kIdleWaitMs;
    for (;;) {
        LARGE_INTEGER timeout = RelativeMs(timeout_ms);
        NTSTATUS wait = KeWaitForSingleObject(&tm->m_ReqEvent, Executive, KernelMode, FALSE, &timeout);
        timeout_ms = kIdleWaitMs;
        if (wait == STATUS_SUCCESS) {
            // The request is read before it is acknowledged: a requester woken by the
            // acknowledge may store its next request (and its delay) at once.
            tm->m_RequestsTaken = tm->m_Requests;
            ULONG req = tm->ThreadReqState;
            KeSetEvent(&tm->m_AckEvent, 0, FALSE);
            if (req == DRV_THREAD_EXIT) {
                tm->ThreadCurState = DRV_THREAD_EXIT;
                DbgPrint("%s::ThreadManager_Entry()_Exit\r\n", tm->m_Name);
                return;
            }
            if (req == DRV_THREAD_PAUSE || req == DRV_THREAD_RUN)
                tm->ThreadCurState = req;
        }
        if (tm->ThreadCurState != DRV_THREAD_RUN)
            continue;
        if (tm->m_OneShotDelayMs) {
            timeout_ms = tm->m_OneShotDelayMs;
            tm->m_OneShotDelayMs = 0;
            continue;
        }
        if (tm->m_Callback)
            tm->m_Callback(tm->m_Owner);
    }
}
