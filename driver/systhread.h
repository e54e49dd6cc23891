#pragma once
// A system thread held by a reference to its thread object: started, then joined and released.
#include <wdm.h>

inline NTSTATUS StartReferencedThread(PKSTART_ROUTINE entry, PVOID context, PVOID* thread) {
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, entry, context);
    if (!NT_SUCCESS(status))
        return status;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, PsThreadType, KernelMode, thread, nullptr);
    ZwClose(handle);
    return status;
}

// Waits for the thread's end and drops the reference; nothing when there is none.
inline void JoinReferencedThread(PVOID* thread) {
    if (!*thread)
        return;
    KeWaitForSingleObject(*thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(*thread);
    *thread = nullptr;
}
