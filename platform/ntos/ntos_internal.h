#pragma once
// Shared inside the kernel shim.
// The platform's objects first: their headers own the names both sides define.
#include <wp/kobject.h>

#include <wdm.h>
#include <sim/kernel.h>

#include <string>
#include <vector>

namespace wpk {

// Counts a fault the real system would stop on, logs it and lets the caller fail.
void BugCheck(ULONG code, const char* what);
// Current IRQL of the calling thread.
KIRQL& CurrentIrql();
// Drops the platform objects of dispatcher objects that lived in [p, p + size) (freed pool).
void ForgetObjectsIn(const void* p, size_t size);
// The waitable behind a dispatcher object (null when it was never initialised).
wp::Waitable* WaitableOf(const void* object);

// An interrupt's thread around its service routine (threads.cpp): the DPCs the routine queues
// run on this thread at DISPATCH_LEVEL when RunInterruptDpcs is called after it, as on the
// processor that took the interrupt, instead of waking the DPC thread.
void BeginInterruptDpcs();
void RunInterruptDpcs();

// Event records (events.cpp), used by the object calls of threads.cpp.
void ForgetEventHandle(HANDLE handle);
NTSTATUS ReferenceEventHandle(HANDLE handle, PVOID* object);
bool DereferenceEvent(PVOID object);
bool ReferenceEvent(PVOID object);

// A counted copy of `text` that RtlFreeUnicodeString frees.
NTSTATUS AllocateUnicodeString(const std::u16string& text, PUNICODE_STRING out);
std::u16string TextOf(PCUNICODE_STRING s);

// Device nodes (devnode.cpp): a physical device object the PnP manager made, with what
// installation left for it, known to IoOpenDeviceRegistryKey and IoGetDeviceProperty.
void RegisterNode(PDEVICE_OBJECT pdo, const DeviceNode& node);
bool LookupNodeInstancePath(PDEVICE_OBJECT pdo, std::u16string* path);
// The enabled interface a user-mode path names, and the file name its opener gives the device
// (the reference string and what follows, with a leading backslash; empty without one).
bool ResolveInterfacePath(const std::u16string& path, PDEVICE_OBJECT* pdo, std::u16string* file_name);
// The bus driver's dispatch of a physical device object (irp.cpp).
NTSTATUS NTAPI BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS NTAPI BusDispatchPower(PDEVICE_OBJECT pdo, PIRP irp);
// Sends a request built by `fill` to the top of the device's stack and waits for its completion:
// its status, with its Information in *information.
NTSTATUS SendAndWait(PDEVICE_OBJECT pdo, UCHAR major, ULONG_PTR* information,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill);
// Interfaces (interfaces.cpp): those of a device leave when it goes.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);
// "{xxxxxxxx-xxxx-...}" (either case) to a GUID, and back (upper case, with braces).
bool ParseGuid(const std::u16string& text, GUID* out);
std::u16string GuidText(const GUID& g);
// HKLM-relative key of a device interface: Control\DeviceClasses\{class}\##?#<instance>#{class}\#<ref>.
std::u16string InterfaceKeyPath(const std::u16string& instance_path, const GUID& cls, const std::u16string& ref);
// The kernel-form links of the interfaces of `cls` that `pdo` registered.
std::vector<std::u16string> RegisteredInterfaces(PDEVICE_OBJECT pdo, const GUID& cls);
// Open device files (devio.cpp): closed before their device is removed.
void CloseFilesOf(PDEVICE_OBJECT pdo);

constexpr ULONG kIrqlNotLessOrEqual = 0x0A;
constexpr ULONG kBadPoolCaller = 0xC2;
constexpr ULONG kIrqlNotGreaterOrEqual = 0x09;

}  // namespace wpk
