#pragma once
// Test and simulation hooks of the kernel shim (not part of any Windows interface): the debug
// log, the pool's per-tag accounting, live system threads and interrupts, the interrupt lines a
// simulated device drives, and the physical address ranges a simulated device answers.
#include <wdm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wpk {

// ---- debug log (everything DbgPrint wrote since the last clear) ------------------------------
std::string Log();
void ClearLog();
// Echo each DbgPrint line to stderr as well (default: when env WP_KERNEL_LOG is set).
void EchoLog(bool on);

// ---- pool ------------------------------------------------------------------------------------
// Outstanding allocations and bytes with `tag` (0: every tag).
size_t PoolAllocations(ULONG tag = 0);
size_t PoolBytes(ULONG tag = 0);
// One line per tag with outstanding allocations ("Ziza: 2 allocations, 96 bytes"); also
// written to the debug log. Empty when nothing is outstanding.
std::string PoolLeakReport();

// ---- faults the real system would stop on (waits above the allowed IRQL, bad pool frees) -----
// Each is counted and logged; the call fails instead of stopping the process.
size_t BugChecks();
ULONG LastBugCheckCode();

// ---- threads and interrupts ------------------------------------------------------------------
size_t LiveSystemThreads();
// The next `count` PsCreateSystemThread calls fail with STATUS_INSUFFICIENT_RESOURCES.
void FailSystemThreadCreations(int count);
size_t ConnectedInterrupts();

// ---- interrupt controller --------------------------------------------------------------------
// A device drives its line: a level-sensitive line stays asserted until the device drops it.
// While asserted, each connected service routine on `vector` runs on its interrupt thread at
// its DIRQL; a routine that does not claim the interrupt runs again only after a new assertion.
// Delivery takes no modelled time: from an assertion until its routine has run, and while a DPC
// is queued or running, the clock stands (WpClockHold), however late the host runs those threads.
// With `notify` false the interrupt threads hear of the change only at the next
// NotifyInterruptLines (the clock stands from the assertion all the same): a device that drives
// its line under a lock of its own tells them once it has left it, so that a woken service
// routine does not wait for that lock at once. NotifyInterruptLines takes a due interrupt on the
// calling thread itself, as the processor it runs on would, when the thread runs below
// DISPATCH_LEVEL and no thread runs its routine yet (the routine's DPCs then run on it at its
// end); a device calls it holding none of its locks.
void SetInterruptLine(ULONG vector, bool asserted, bool notify = true);
void NotifyInterruptLines();
bool InterruptLine(ULONG vector);
// While counting is on, the CPU (thread clock, ns) that service routines and their DPCs took on
// each host thread (gettid) that took an interrupt itself, so that a measurement can put it to
// the driver's account rather than the device's.
void CountTakenInterruptCpu(bool on);
ULONGLONG TakenInterruptCpu_ns(long host_tid);

// ---- waits of device models ------------------------------------------------------------------
// Waits for a dispatcher object until the interrupt time (KeQueryInterruptTime) reaches
// `interrupt_time`: STATUS_SUCCESS or STATUS_TIMEOUT. A device model waits this way for the
// instant it holds the clock at, which a relative time-out could overshoot.
NTSTATUS WaitUntil(PVOID object, ULONGLONG interrupt_time);

// ---- physical address space ------------------------------------------------------------------
// A device's register window. Accesses through READ_/WRITE_REGISTER_* on a mapping of this
// range reach the device at once, with the offset into the range and the width in bytes.
class IoDevice {
public:
    virtual ULONG Read(ULONG offset, int width) = 0;
    virtual void Write(ULONG offset, ULONG value, int width) = 0;

protected:
    ~IoDevice() = default;
};
void AddIoRange(ULONGLONG physical, ULONG size, IoDevice* device);
void RemoveIoRange(ULONGLONG physical);
// Whether [physical, physical + size) overlaps a device's range.
bool IoRangeInUse(ULONGLONG physical, ULONG size);
// Mapped views that are still open (MmMapIoSpace without MmUnmapIoSpace).
size_t OpenMappings();

// ---- devices the bus enumerated -------------------------------------------------------------
// Makes `pdo` a device the platform knows, installed as installation would leave it: the
// driver key Control\Class\<driver_key_name> with "MatchingDeviceId" and a "DriverData"
// subkey (unless with_driver_data is false), and the hardware key Enum\<instance_path> with
// "Device Parameters".
struct DeviceNode {
    std::u16string instance_path = u"PCI\\VEN_1172&DEV_1236&SUBSYS_00041172&REV_01\\4&1a2b3c4d&0&00E0";
    std::u16string driver_key_name = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";
    std::u16string matching_device_id = u"PCI\\VEN_1172&DEV_1236&SUBSYS_00041172";
    std::u16string friendly_name = u"Capture";
    bool with_driver_data = true;
    // How the bus driver answers IRP_MN_QUERY_INTERFACE for GUID_BUS_INTERFACE_STANDARD; empty:
    // the request keeps the status it was sent with.
    std::function<void(BUS_INTERFACE_STANDARD*)> bus_interface;
};
bool InstallDevice(PDEVICE_OBJECT pdo, const DeviceNode& node);
void RemoveDevice(PDEVICE_OBJECT pdo);

// ---- AVStream devices -------------------------------------------------------------------------
// What KsDeviceRegisterAdapterObject was told for `ks_device` (false: nothing registered).
bool RegisteredAdapter(const void* ks_device, PVOID* adapter, ULONG* max_mapping_bytes, ULONG* stride);

// ---- DMA: the host memory behind a logical address of a common buffer ------------------------
// Null when [logical, logical + length) is not inside one live common buffer.
void* ResolveDma(ULONGLONG logical, ULONG length);
size_t CommonBuffers();

// ---- plug and play --------------------------------------------------------------------------
// A device a bus found, as the PnP manager needs it to install, start and serve it.
struct BusDevice {
    // Hardware ids, most specific first ("PCI\VEN_1172&DEV_1236&SUBSYS_00041172&REV_01", then
    // without the revision, ...). The first one and instance_id make the Enum instance path.
    std::vector<std::u16string> hardware_ids;
    std::u16string instance_id = u"4&1a2b3c4d&0&00E0";
    std::u16string description;  // the device description when the installation file gives none
    // CM_RESOURCE_LIST bytes the start carries (untranslated and translated).
    std::vector<uint8_t> raw_resources, translated_resources;
    // How the bus answers IRP_MN_QUERY_INTERFACE for GUID_BUS_INTERFACE_STANDARD (empty: the
    // request keeps the status it was sent with).
    std::function<void(BUS_INTERFACE_STANDARD*)> bus_interface;
};

// Plugs a device. The first plug of an instance matches its hardware ids, in order, against the
// installation files staged in the machine folder (C:\Windows\INF\*.inf, see pnputil) and writes
// the Enum key (hardware ids, "Driver", "Service"), the driver key under Control\Class
// ("MatchingDeviceId", the "DriverData" of the file), the service key and the interfaces' keys of
// its AddInterface lines; later plugs of the same instance reuse those keys, so values persist.
// Then: the service's module is loaded (once per service) and its DriverEntry called, AddDevice
// with the new physical device object, and START with both resource lists. The device stays
// plugged when the start fails (as a device with a problem code); *status_out gets the status.
// Returns the device's node id, or 0 when nothing was plugged (no matching installation file, no
// module, DriverEntry or AddDevice failed), with the status in *status_out.
typedef ULONG DeviceNodeId;
DeviceNodeId PlugDevice(const BusDevice& device, NTSTATUS* status_out = nullptr);
// Surprise removal then REMOVE; the driver is unloaded after its last device.
NTSTATUS UnplugDevice(DeviceNodeId id);
// QUERY_STOP then STOP: the device's interfaces leave the enumerator.
NTSTATUS StopDevice(DeviceNodeId id);
// START again after a stop.
NTSTATUS StartDevice(DeviceNodeId id);
// QUERY_POWER then, when it succeeds, SET_POWER to `state` (PowerDeviceD0 .. D3); the status of
// the query, or of the set.
NTSTATUS SetDevicePower(DeviceNodeId id, DEVICE_POWER_STATE state);
// The status of the last start, STATUS_NO_SUCH_DEVICE for an unknown id.
NTSTATUS DeviceStartStatus(DeviceNodeId id);
PDEVICE_OBJECT DevicePdo(DeviceNodeId id);
std::vector<DeviceNodeId> PluggedDevices();
// Stops and removes every plugged device, last plugged first, and unloads the drivers. Runs at
// process exit too, before anything else of the kernel side is torn down.
void UnplugAll();
// Loaded driver modules (their services), for leak checks.
size_t LoadedDrivers();

// The machine's bus: a function that plugs the devices the machine folder describes. The
// simulated card's library installs it when it loads; the first device enumeration of a process
// (setupapi, devenum, a CreateFileW on a device path) runs it once.
void SetMachineBus(std::function<void()> plug_machine_devices);
void PlugMachineDevices();

// Stages a driver as pnputil does: the installation file into C:\Windows\INF and the module into
// C:\Windows\System32\drivers of the machine folder. False, with the reason, when a file cannot be
// read or written.
bool StageDriver(const std::string& inf_host_path, const std::string& module_host_path, std::string* error);

// ---- device interfaces ----------------------------------------------------------------------
// Symbolic links of the enabled interfaces of a class, in user-mode form ("\\?\...").
std::vector<std::u16string> EnabledInterfaces(const GUID& interface_class);

// ---- privileges ------------------------------------------------------------------------------
// What SeSinglePrivilegeCheck answers; from $WP_MACHINE/settings/privileges (one privilege
// number or name per line, "SeLoadDriverPrivilege" or "10"), by default none is held.
void SetPrivilegeHeld(LONG privilege, bool held);

}  // namespace wpk
