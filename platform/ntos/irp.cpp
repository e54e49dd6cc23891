// I/O request packets sent down a device stack. The only stack the platform has is the bus
// driver's physical device object, which answers the PnP query for its standard interface.
#include "ntos_internal.h"

#include <ks.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace wpk {
bool LookupBusInterface(PDEVICE_OBJECT pdo, std::function<void(BUS_INTERFACE_STANDARD*)>* answer);

namespace {
struct Registration {
    PVOID adapter;
    ULONG max_bytes, stride;
};
std::mutex g_ks_lock;
std::map<const void*, Registration>& Registrations() {
    static auto* m = new std::map<const void*, Registration>;
    return *m;
}
}  // namespace

bool RegisteredAdapter(const void* ks_device, PVOID* adapter, ULONG* max_mapping_bytes, ULONG* stride) {
    std::lock_guard<std::mutex> lk(g_ks_lock);
    auto it = Registrations().find(ks_device);
    if (it == Registrations().end())
        return false;
    *adapter = it->second.adapter;
    *max_mapping_bytes = it->second.max_bytes;
    *stride = it->second.stride;
    return true;
}

}  // namespace wpk

using namespace wpk;

namespace {
constexpr CHAR kStackSize = 2;
}

extern "C" PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                                   ULONG Length, PLARGE_INTEGER, PKEVENT Event,
                                                   PIO_STATUS_BLOCK IoStatusBlock) {
    if (MajorFunction != IRP_MJ_PNP || Buffer || Length || !DeviceObject || !Event || !IoStatusBlock)
        return nullptr;
    size_t bytes = sizeof(IRP) + kStackSize * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(calloc(1, bytes));
    if (!irp)
        return nullptr;
    irp->Type = 6;
    irp->Size = (USHORT)bytes;
    irp->StackCount = kStackSize;
    irp->CurrentLocation = kStackSize + 1;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + kStackSize;
    IoGetNextIrpStackLocation(irp)->MajorFunction = (UCHAR)MajorFunction;
    return irp;
}

extern "C" NTSTATUS NTAPI IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (!Irp)
        return STATUS_INVALID_PARAMETER;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(Irp);
    std::function<void(BUS_INTERFACE_STANDARD*)> answer;
    if (sp->MajorFunction == IRP_MJ_PNP && sp->MinorFunction == IRP_MN_QUERY_INTERFACE &&
        sp->Parameters.QueryInterface.InterfaceType &&
        IsEqualGUID(*sp->Parameters.QueryInterface.InterfaceType, GUID_BUS_INTERFACE_STANDARD) &&
        LookupBusInterface(DeviceObject, &answer) && answer) {
        if (sp->Parameters.QueryInterface.Size < sizeof(BUS_INTERFACE_STANDARD) ||
            sp->Parameters.QueryInterface.Version < 1 || !sp->Parameters.QueryInterface.Interface) {
            Irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        } else {
            answer(reinterpret_cast<BUS_INTERFACE_STANDARD*>(sp->Parameters.QueryInterface.Interface));
            Irp->IoStatus.Status = STATUS_SUCCESS;
        }
    }
    // Anything else passes through unhandled: the status the sender preset stays.
    NTSTATUS status = Irp->IoStatus.Status;
    *Irp->UserIosb = Irp->IoStatus;
    KeSetEvent(Irp->UserEvent, 0, FALSE);
    free(Irp);
    return status;
}

extern "C" PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = DeviceObject;
    while (top && top->AttachedDevice)
        top = top->AttachedDevice;
    return top;  // device objects are not reference counted here
}

extern "C" void NTAPI KsDeviceRegisterAdapterObject(PKSDEVICE Device, PADAPTER_OBJECT AdapterObject,
                                                    ULONG MaxMappingsByteCount, ULONG MappingTableStride) {
    std::lock_guard<std::mutex> lk(g_ks_lock);
    Registrations()[Device] = Registration{AdapterObject, MaxMappingsByteCount, MappingTableStride};
}
