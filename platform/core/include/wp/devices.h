#pragma once
// The seam between user mode and the kernel side for devices: CreateFileW on a device path
// ("\\?\..." or "\\.\..."), DeviceIoControl and the enumeration of device interfaces reach the
// kernel shim through the host it installs when it loads. User mode loads the kernel side on first
// use (the simulated card's library, which brings the shim and plugs the machine's devices).
#include <windows.h>
#include <wp/kobject.h>

#include <functional>
#include <string>
#include <vector>

namespace wp {

// What CreateFileW on a device path gives: a handle-table object whose last reference closes the
// device's file (the driver's close runs then, after any request still under way).
constexpr KType kDeviceFileType = (KType)((int)KType::Kernel + 2);
class DeviceFile : public KObject {
public:
    DeviceFile() : KObject(kDeviceFileType) {}
    // An NTSTATUS; *returned gets the request's Information (the bytes answered, or needed).
    virtual LONG Control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) = 0;
    // Sends the request without waiting for it: STATUS_PENDING when the driver holds it, and
    // `done` runs (status, Information) on the thread that completes it; any other status is the
    // request's, answered at once, with `done` not called. `tag` (the caller's OVERLAPPED) names
    // the request to Cancel.
    virtual LONG Submit(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                        std::function<void(LONG, DWORD)> done, const void* tag) = 0;
    // Asks the driver to cancel the requests sent without waiting that it still holds: those the
    // calling thread sent, or every one, or (with a tag) the one of that tag. Each ends through its
    // `done` (STATUS_CANCELLED when the driver cancelled it), maybe after this returns. The count
    // of requests asked about.
    virtual size_t Cancel(bool callers_only, const void* tag) = 0;
    // Opens a file relative to this one (a pin on a filter): `name` as the driver sees it.
    virtual LONG OpenRelated(const std::u16string& name, DWORD access, Ref<DeviceFile>* file) = 0;
    // Requests on a file opened for overlapped I/O may stay pending (pin files are).
    bool overlapped = false;
};

class DeviceHost {
public:
    // Opens a device path: an NTSTATUS, with *file referenced on success.
    virtual LONG Open(const std::u16string& path, DWORD access, Ref<DeviceFile>* file) = 0;
    // The user-mode paths of the enabled interfaces of a class.
    virtual std::vector<std::u16string> Interfaces(const GUID& interface_class) = 0;

protected:
    ~DeviceHost() = default;
};

void SetDeviceHost(DeviceHost* host);
// The host, the kernel side loaded and the machine's devices plugged on first use; null when
// the kernel side cannot be loaded.
DeviceHost* Devices();
// The Win32 error of an NTSTATUS, as the system maps it for a failed call.
DWORD Win32FromNtStatus(LONG status);

}  // namespace wp
