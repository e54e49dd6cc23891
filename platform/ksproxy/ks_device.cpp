// The kernel-streaming object behind a device interface path, reached with DeviceIoControl.
#include "ks_object.h"

#include <new>

namespace {

class CKsDeviceHandle : public CKsObject {
public:
    explicit CKsDeviceHandle(HANDLE h) : m_handle(h) {}
    ~CKsDeviceHandle() override { CloseHandle(m_handle); }

    HRESULT Ioctl(ULONG code, void* in, ULONG inSize, void* out, ULONG outSize, ULONG* returned) override {
        DWORD got = 0;
        if (DeviceIoControl(m_handle, code, in, inSize, out, outSize, &got, nullptr)) {
            if (returned)
                *returned = got;
            return S_OK;
        }
        DWORD error = GetLastError();
        if (returned)
            *returned = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER ? got : 0;
        return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    }

    HRESULT CreatePin(const KSPIN_CONNECT* connect, CKsStreamObject** pin) override;

private:
    HANDLE m_handle;
};

HRESULT ErrorResult(DWORD error) { return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE); }

// A pin's handle is opened for overlapped I/O: its requests wait for their own event.
class CKsPinHandle : public CKsStreamObject {
public:
    explicit CKsPinHandle(HANDLE h) : m_handle(h) {}
    ~CKsPinHandle() override { Close(); }

    HRESULT Ioctl(ULONG code, void* in, ULONG inSize, void* out, ULONG outSize, ULONG* returned) override {
        HANDLE pin = Handle();
        if (pin == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        OVERLAPPED ov = {};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ov.hEvent == nullptr)
            return E_OUTOFMEMORY;
        DWORD got = 0;
        BOOL ok = DeviceIoControl(pin, code, in, inSize, out, outSize, &got, &ov);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && error == ERROR_IO_PENDING) {
            ok = GetOverlappedResult(pin, &ov, &got, TRUE);
            error = ok ? ERROR_SUCCESS : GetLastError();
        }
        CloseHandle(ov.hEvent);
        if (returned)
            *returned = ok || error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER ? got : 0;
        return ok ? S_OK : ErrorResult(error);
    }

    HRESULT BeginRead(void* headers, ULONG size, OVERLAPPED* ov) override {
        HANDLE pin = Handle();
        if (pin == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        DWORD got = 0;
        if (DeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, headers, size, &got, ov))
            return S_OK;
        DWORD error = GetLastError();
        return error == ERROR_IO_PENDING ? S_FALSE : ErrorResult(error);
    }

    HRESULT EndRead(OVERLAPPED* ov, ULONG* returned) override {
        DWORD got = 0;
        BOOL ok = GetOverlappedResult(nullptr, ov, &got, FALSE);
        if (returned)
            *returned = got;
        return ok ? S_OK : ErrorResult(GetLastError());
    }

    void Cancel() override {
        if (HANDLE pin = Handle())
            CancelIoEx(pin, nullptr);  // ERROR_NOT_FOUND when nothing is left to cancel
    }

    void Close() override {
        HANDLE h = (HANDLE)InterlockedExchangePointer(&m_handle, nullptr);
        if (h != nullptr)
            CloseHandle(h);
    }

private:
    HANDLE Handle() { return (HANDLE)InterlockedCompareExchangePointer(&m_handle, nullptr, nullptr); }
    PVOID volatile m_handle;
};

HRESULT CKsDeviceHandle::CreatePin(const KSPIN_CONNECT* connect, CKsStreamObject** pin) {
    *pin = nullptr;
    HANDLE h = nullptr;
    DWORD error = KsCreatePin(m_handle, const_cast<PKSPIN_CONNECT>(connect), GENERIC_READ | GENERIC_WRITE, &h);
    if (error != ERROR_SUCCESS)
        return ErrorResult(error);
    CKsPinHandle* p = new (std::nothrow) CKsPinHandle(h);
    if (p == nullptr) {
        CloseHandle(h);
        return E_OUTOFMEMORY;
    }
    *pin = p;
    return S_OK;
}

}  // namespace

HRESULT KsOpenDevicePath(LPCWSTR path, CKsObject** out) {
    *out = nullptr;
    if (path == nullptr || path[0] == 0)
        return E_INVALIDARG;
    HANDLE h =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    }
    CKsDeviceHandle* ks = new (std::nothrow) CKsDeviceHandle(h);
    if (ks == nullptr) {
        CloseHandle(h);
        return E_OUTOFMEMORY;
    }
    *out = ks;
    return S_OK;
}
