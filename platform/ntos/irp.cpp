// Device objects, device stacks and I/O request packets. A request travels down a stack one
// location per device (IofCallDriver hands it to the device's driver), and completes upwards
// (IofCompleteRequest runs the completion routines of the locations above, then tells the
// sender through UserIosb and UserEvent). A physical device object that no driver owns (one a
// test made itself) is served as its bus would serve it.
#include "ntos_internal.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace wpk {
bool LookupBusInterface(PDEVICE_OBJECT pdo, std::function<void(BUS_INTERFACE_STANDARD*)>* answer);

namespace {
constexpr ULONG kFreeOnCompletion = 0x80000000;  // IRP flag: built by IoBuildSynchronousFsdRequest
constexpr ULONG kNoMoreIrpStackLocations = 0x35;
std::mutex g_stack_lock;  // AttachedDevice links
std::mutex g_power_lock;
std::map<std::pair<PDEVICE_OBJECT, int>, POWER_STATE>& PowerStates() {
    static auto* m = new std::map<std::pair<PDEVICE_OBJECT, int>, POWER_STATE>;
    return *m;
}
}  // namespace

NTSTATUS NTAPI BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    std::function<void(BUS_INTERFACE_STANDARD*)> answer;
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_INTERFACE:
        if (sp->Parameters.QueryInterface.InterfaceType &&
            IsEqualGUID(*sp->Parameters.QueryInterface.InterfaceType, GUID_BUS_INTERFACE_STANDARD) &&
            LookupBusInterface(pdo, &answer) && answer) {
            if (sp->Parameters.QueryInterface.Size < sizeof(BUS_INTERFACE_STANDARD) ||
                sp->Parameters.QueryInterface.Version < 1 || !sp->Parameters.QueryInterface.Interface) {
                irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
            } else {
                answer(reinterpret_cast<BUS_INTERFACE_STANDARD*>(sp->Parameters.QueryInterface.Interface));
                irp->IoStatus.Status = STATUS_SUCCESS;
            }
        }
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; break;
    default: break;  // the status the sender preset stays
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS NTAPI BusDispatchPower(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER)
        irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS SendAndWait(PDEVICE_OBJECT pdo, UCHAR major, ULONG_PTR* information,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    irp->UserIosb = &iosb;
    irp->UserEvent = &done;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    if (fill)
        fill(irp, sp);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    ForgetObjectsIn(&done, sizeof done);
    IoFreeIrp(irp);
    if (information)
        *information = iosb.Information;
    return iosb.Status;
}

}  // namespace wpk

using namespace wpk;

// ---- device objects --------------------------------------------------------------------------

extern "C" NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING,
                                         DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN,
                                         PDEVICE_OBJECT* DeviceObject) {
    if (!DriverObject || !DeviceObject)
        return STATUS_INVALID_PARAMETER;
    size_t extension = (DeviceExtensionSize + 7) & ~7u;
    auto* block = static_cast<char*>(calloc(1, sizeof(DEVICE_OBJECT) + extension));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* dev = reinterpret_cast<PDEVICE_OBJECT>(block);
    dev->Type = 3;
    dev->Size = (USHORT)sizeof(DEVICE_OBJECT);
    dev->DriverObject = DriverObject;
    dev->DeviceExtension = DeviceExtensionSize ? block + sizeof(DEVICE_OBJECT) : nullptr;
    dev->DeviceType = DeviceType;
    dev->Characteristics = DeviceCharacteristics;
    dev->Flags = DO_DEVICE_INITIALIZING;
    dev->StackSize = 1;
    std::lock_guard<std::mutex> lk(g_stack_lock);
    dev->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = dev;
    *DeviceObject = dev;
    return STATUS_SUCCESS;
}

extern "C" void NTAPI IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    if (!DeviceObject)
        return;
    {
        std::lock_guard<std::mutex> lk(g_stack_lock);
        if (PDRIVER_OBJECT drv = DeviceObject->DriverObject) {
            for (PDEVICE_OBJECT* p = &drv->DeviceObject; *p; p = &(*p)->NextDevice) {
                if (*p == DeviceObject) {
                    *p = DeviceObject->NextDevice;
                    break;
                }
            }
        }
        if (DeviceObject->AttachedDevice)
            BugCheck(0x7E, "IoDeleteDevice of a device another device is still attached to");
    }
    {
        std::lock_guard<std::mutex> lk(g_power_lock);
        PowerStates().erase({DeviceObject, (int)SystemPowerState});
        PowerStates().erase({DeviceObject, (int)DevicePowerState});
    }
    free(DeviceObject);
}

extern "C" PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    if (!SourceDevice || !TargetDevice)
        return nullptr;
    std::lock_guard<std::mutex> lk(g_stack_lock);
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = (CCHAR)(top->StackSize + 1);
    return top;
}

extern "C" void NTAPI IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    if (!TargetDevice)
        return;
    std::lock_guard<std::mutex> lk(g_stack_lock);
    TargetDevice->AttachedDevice = nullptr;
}

extern "C" PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> lk(g_stack_lock);
    PDEVICE_OBJECT top = DeviceObject;
    while (top && top->AttachedDevice)
        top = top->AttachedDevice;
    return top;  // device objects are not reference counted here
}

// ---- requests ----------------------------------------------------------------------------------

extern "C" PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    if (StackSize < 1)
        return nullptr;
    size_t bytes = sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(calloc(1, bytes));
    if (!irp)
        return nullptr;
    irp->Type = 6;
    irp->Size = (USHORT)bytes;
    irp->StackCount = StackSize;
    irp->CurrentLocation = (CHAR)(StackSize + 1);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + StackSize;
    return irp;
}

extern "C" void NTAPI IoFreeIrp(PIRP Irp) { free(Irp); }

// ---- cancellation --------------------------------------------------------------------------------

namespace {
KSPIN_LOCK g_cancel_lock = 0;
}

extern "C" void NTAPI IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancel_lock, Irql); }

extern "C" void NTAPI IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancel_lock, Irql); }

extern "C" PDRIVER_CANCEL NTAPI IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_ACQ_REL);
}

// Marks the request cancelled and runs its cancel routine, if it has one, once: the routine
// releases the cancel spin lock.
extern "C" BOOLEAN NTAPI IoCancelIrp(PIRP Irp) {
    if (!Irp)
        return FALSE;
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    // The device of the location that holds it; none for a request never sent.
    PDEVICE_OBJECT holder =
        Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
    routine(holder, Irp);
    return TRUE;
}

extern "C" PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                                   ULONG Length, PLARGE_INTEGER, PKEVENT Event,
                                                   PIO_STATUS_BLOCK IoStatusBlock) {
    if (MajorFunction != IRP_MJ_PNP || Buffer || Length || !DeviceObject || !Event || !IoStatusBlock)
        return nullptr;
    PIRP irp = IoAllocateIrp((CCHAR)(DeviceObject->StackSize > 1 ? DeviceObject->StackSize : 2), FALSE);
    if (!irp)
        return nullptr;
    irp->Flags |= kFreeOnCompletion;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    IoGetNextIrpStackLocation(irp)->MajorFunction = (UCHAR)MajorFunction;
    return irp;
}

extern "C" NTSTATUS NTAPI IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (!Irp || !DeviceObject)
        return STATUS_INVALID_PARAMETER;
    if (Irp->CurrentLocation <= 1) {
        BugCheck(kNoMoreIrpStackLocations, "IofCallDriver past the last stack location");
        return STATUS_INVALID_PARAMETER;
    }
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    sp->DeviceObject = DeviceObject;
    PDRIVER_OBJECT drv = DeviceObject->DriverObject;
    if (!drv) {
        // A physical device object a test made: its bus answers.
        if (sp->MajorFunction == IRP_MJ_PNP)
            return BusDispatchPnp(DeviceObject, Irp);
        NTSTATUS status = Irp->IoStatus.Status;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return status;
    }
    PDRIVER_DISPATCH dispatch = drv->MajorFunction[sp->MajorFunction];
    if (!dispatch) {
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(DeviceObject, Irp);
}

extern "C" void NTAPI IofCompleteRequest(PIRP Irp, CCHAR) {
    if (!Irp)
        return;
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        BugCheck(0x44 /* MULTIPLE_IRP_COMPLETE_REQUESTS-like */, "IoCompleteRequest with STATUS_PENDING");
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    }
    if (Irp->CancelRoutine)
        BugCheck(0x48 /* CANCEL_STATE_IN_COMPLETED_IRP */,
                 "IoCompleteRequest of a request whose cancel routine is set");
    // Up the stack: each location's routine was set by the driver of the location above it.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (sp->Control & SL_PENDING_RETURNED) != 0;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        bool ok = NT_SUCCESS(Irp->IoStatus.Status);
        UCHAR want = Irp->Cancel ? SL_INVOKE_ON_CANCEL : ok ? SL_INVOKE_ON_SUCCESS : SL_INVOKE_ON_ERROR;
        if (sp->CompletionRoutine && (sp->Control & want)) {
            PDEVICE_OBJECT above =
                Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
            NTSTATUS r = sp->CompletionRoutine(above, Irp, sp->Context);
            if (r == STATUS_MORE_PROCESSING_REQUIRED)
                return;  // the routine owns the request again
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            IoMarkIrpPending(Irp);
        }
    }
    bool free_it = (Irp->Flags & kFreeOnCompletion) != 0;
    if (Irp->UserIosb)
        *Irp->UserIosb = Irp->IoStatus;
    PKEVENT event = Irp->UserEvent;
    if (free_it)
        free(Irp);
    if (event)
        KeSetEvent(event, 0, FALSE);
}

extern "C" NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}
extern "C" void NTAPI PoStartNextPowerIrp(PIRP) {}
// The power state a driver reports for its device: the previous one comes back (D0 and the
// working state at first).
extern "C" POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    std::lock_guard<std::mutex> lk(g_power_lock);
    auto* states = &PowerStates();
    auto key = std::make_pair(DeviceObject, (int)Type);
    POWER_STATE previous;
    auto it = states->find(key);
    if (it != states->end())
        previous = it->second;
    else if (Type == DevicePowerState)
        previous.DeviceState = PowerDeviceD0;
    else
        previous.SystemState = PowerSystemWorking;
    (*states)[key] = State;
    return previous;
}
