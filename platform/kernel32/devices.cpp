// Device files: CreateFileW on a device path, DeviceIoControl and CloseHandle reach the kernel
// side through the host it installs (<wp/devices.h>).
#include "kinternal.h"

#include <wp/devices.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <ntstatus.h>
#include <ks.h>

#include <cstring>

namespace wp {
namespace {
std::atomic<DeviceHost*> g_host{nullptr};
}

void SetDeviceHost(DeviceHost* host) { g_host.store(host); }

DeviceHost* Devices() {
    if (DeviceHost* h = g_host.load())
        return h;
    // The kernel side lives beside this library: the simulated card's library brings the kernel
    // shim (which installs the host) and the machine's bus.
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (!dladdr(reinterpret_cast<void*>(&Devices), &info) || !info.dli_fname)
            return;
        std::string dir = info.dli_fname;
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        std::string lib = dir + "/libwpcard.so";
        if (!dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL))
            std::fprintf(stderr, "devices: cannot load the kernel side %s: %s\n", lib.c_str(), dlerror());
    });
    return g_host.load();
}

DWORD Win32FromNtStatus(LONG status) {
    struct Row {
        LONG status;
        DWORD error;
    };
    static const Row kRows[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
        {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
        {STATUS_PROPSET_NOT_FOUND, ERROR_SET_NOT_FOUND},
        {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
        {STATUS_NO_MATCH, ERROR_NO_MATCH},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_INVALID_PARAMETER_2, ERROR_INVALID_PARAMETER},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD},
        {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
        {STATUS_DEVICE_DATA_ERROR, ERROR_CRC},
        {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
        {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
        {STATUS_DEVICE_BUSY, ERROR_BUSY},
        {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
        {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
        {STATUS_DEVICE_DOES_NOT_EXIST, ERROR_DEV_NOT_EXIST},
        {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
        {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
        {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Row& r : kRows)
        if (r.status == status)
            return r.error;
    return ERROR_GEN_FAILURE;
}

bool IsDevicePath(LPCWSTR path) {
    // "\\?\" or "\\.\" not followed by a drive ("\\?\C:\...", a long file path).
    if (!path || path[0] != u'\\' || path[1] != u'\\' || (path[2] != u'?' && path[2] != u'.') || path[3] != u'\\')
        return false;
    return !(path[4] && path[5] == u':');
}

HANDLE OpenDevice(LPCWSTR path, DWORD access) {
    DeviceHost* host = Devices();
    if (!host) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Ref<DeviceFile> file;
    LONG st = host->Open(std::u16string(reinterpret_cast<const char16_t*>(path)), access, &file);
    if (st < 0 || !file) {
        SetLastError(Win32FromNtStatus(st < 0 ? st : STATUS_UNSUCCESSFUL));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(file.get());
    SetLastError(h ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
    return h ? h : INVALID_HANDLE_VALUE;
}

}  // namespace wp

using namespace wp;

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                       LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    Ref<DeviceFile> file = ReferenceHandle<DeviceFile>(hDevice, kDeviceFileType);
    if (!file)
        return FALSE;  // ERROR_INVALID_HANDLE is set
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    LONG st;
    if (lpOverlapped && file->overlapped) {
        // The request may stay with the driver: its end fills the OVERLAPPED and sets its event.
        lpOverlapped->Internal = (ULONG_PTR)STATUS_PENDING;
        lpOverlapped->InternalHigh = 0;
        if (lpOverlapped->hEvent)
            ResetEvent(lpOverlapped->hEvent);
        HANDLE event = lpOverlapped->hEvent;
        st = file->Submit(
            dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned,
            [lpOverlapped, event](LONG status, DWORD information) {
                lpOverlapped->InternalHigh = information;
                lpOverlapped->Internal = (ULONG_PTR)status;
                if (event)
                    SetEvent(event);
            },
            lpOverlapped);
        if (st == STATUS_PENDING) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
    } else {
        st = file->Control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    }
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (lpOverlapped) {
        lpOverlapped->Internal = (ULONG_PTR)st;
        lpOverlapped->InternalHigh = returned;
        if (lpOverlapped->hEvent)
            SetEvent(lpOverlapped->hEvent);
    }
    // A warning status (STATUS_BUFFER_OVERFLOW) fails the call too, with the size in *returned.
    if (st != STATUS_SUCCESS) {
        SetLastError(Win32FromNtStatus(st));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Pins are files opened relative to their filter's, for overlapped I/O.
extern "C" DWORD WINAPI KsCreatePin(HANDLE FilterHandle, PKSPIN_CONNECT Connect, ACCESS_MASK DesiredAccess,
                                    PHANDLE ConnectionHandle) {
    if (!Connect || !ConnectionHandle)
        return ERROR_INVALID_PARAMETER;
    *ConnectionHandle = nullptr;
    Ref<DeviceFile> filter = ReferenceHandle<DeviceFile>(FilterHandle, kDeviceFileType);
    if (!filter)
        return ERROR_INVALID_HANDLE;
    auto* format = reinterpret_cast<const KSDATAFORMAT*>(Connect + 1);
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > 0x8000)
        return ERROR_INVALID_PARAMETER;
    size_t bytes = sizeof(KSPIN_CONNECT) + format->FormatSize;
    std::u16string name = std::u16string(u"\\") + KSSTRING_Pin + u"\\";
    size_t at = name.size();
    name.resize(at + (bytes + 1) / 2, 0);
    memcpy(&name[at], Connect, bytes);
    Ref<DeviceFile> pin;
    LONG st = filter->OpenRelated(name, DesiredAccess, &pin);
    if (st < 0 || !pin)
        return Win32FromNtStatus(st < 0 ? st : STATUS_UNSUCCESSFUL);
    pin->overlapped = true;
    HANDLE h = InsertHandle(pin.get());
    if (!h)
        return ERROR_NOT_ENOUGH_MEMORY;
    *ConnectionHandle = h;
    return ERROR_SUCCESS;
}
