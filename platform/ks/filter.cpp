// Filters: an open of a factory's reference string creates one (the descriptor's Create runs with
// the new KSFILTER), its last close frees it (Close first), and its requests reach the property
// dispatch with the filter's control mutex held. An open relative to a filter's file creates a pin
// (pin.cpp); the filter's close closes its pins first.
#include "ks_internal.h"

#include <new>

namespace wpks {
namespace {

Device* DeviceOfFdo(PDEVICE_OBJECT fdo) {
    PKSDEVICE ks = KsGetDeviceForDeviceObject(fdo);
    return ks ? reinterpret_cast<Device*>(ks) : nullptr;
}

Filter* FilterOfFile(PFILE_OBJECT file) {
    if (!file || !file->FsContext)
        return nullptr;
    Kind k;
    return DeviceOfObject(file->FsContext, &k) && k == Kind::Filter ? static_cast<Filter*>(file->FsContext) : nullptr;
}

NTSTATUS Complete(PIRP irp, NTSTATUS st) {
    irp->IoStatus.Status = st;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

void FreeFilter(Filter* f) {
    {
        std::lock_guard<std::recursive_mutex> lk(f->factory->device->objects);
        auto& v = f->factory->filters;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (*it == f) {
                v.erase(it);
                break;
            }
    }
    ForgetObject(f);
    f->bag.FreeAll();
    delete f;
}

}  // namespace

NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp) {
    irp->IoStatus.Information = 0;
    Device* d = DeviceOfFdo(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    if (!d || !file)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    std::u16string name(reinterpret_cast<const char16_t*>(file->FileName.Buffer), file->FileName.Length / 2);
    if (Filter* parent = FilterOfFile(file->RelatedFileObject)) {
        // "\{KSSTRING_Pin}\" (the first backslash optional) and the connection's bytes.
        static const std::u16string kPin = std::u16string(u"\\") + KSSTRING_Pin + u"\\";
        size_t at = name.compare(0, kPin.size(), kPin) == 0                                ? kPin.size()
                    : name.compare(0, kPin.size() - 1, kPin, 1, std::u16string::npos) == 0 ? kPin.size() - 1
                                                                                           : 0;
        if (!at)
            return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
        if (!d->pub.Started)
            return Complete(irp, STATUS_DEVICE_NOT_READY);
        return Complete(irp, CreatePin(parent, irp, name.substr(at)));
    }
    if (name.find(u'\\', 1) != std::u16string::npos)
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    if (name.empty() || name[0] != u'\\')
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    name = name.substr(1);
    if (!d->pub.Started)
        return Complete(irp, STATUS_DEVICE_NOT_READY);
    Factory* factory = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(d->objects);
        for (Factory* f : d->factories)
            if (f->enabled && wpk::EqualNoCase(f->ref, name))
                factory = f;
    }
    if (!factory)
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    auto* f = new (std::nothrow) Filter;
    if (!f)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    f->factory = factory;
    f->pub.Descriptor = factory->pub.FilterDescriptor;
    f->pub.Bag = &f->bag;
    NoteObject(f, Kind::Filter, d);
    {
        std::lock_guard<std::recursive_mutex> lk(d->objects);
        factory->filters.push_back(f);
    }
    file->FsContext = f;
    NTSTATUS st = STATUS_SUCCESS;
    const KSFILTER_DISPATCH* dispatch = f->pub.Descriptor->Dispatch;
    if (dispatch && dispatch->Create) {
        std::lock_guard<std::recursive_mutex> lk(f->control);
        st = dispatch->Create(&f->pub, irp);
    }
    if (!NT_SUCCESS(st)) {
        file->FsContext = nullptr;
        FreeFilter(f);
    }
    return Complete(irp, st);
}

NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    if (sp->MajorFunction == IRP_MJ_CLEANUP)
        return Complete(irp, STATUS_SUCCESS);
    if (Pin* p = PinOfFile(sp->FileObject)) {
        ClosePin(p, irp);
        return Complete(irp, STATUS_SUCCESS);
    }
    Filter* f = FilterOfFile(sp->FileObject);
    if (!f)
        return Complete(irp, STATUS_SUCCESS);  // a create that failed leaves nothing to close
    CloseFilterPins(f, irp);
    const KSFILTER_DISPATCH* dispatch = f->pub.Descriptor ? f->pub.Descriptor->Dispatch : nullptr;
    if (dispatch && dispatch->Close) {
        std::lock_guard<std::recursive_mutex> lk(f->control);
        NTSTATUS st = dispatch->Close(&f->pub, irp);
        if (!NT_SUCCESS(st))
            DbgPrint("ks: the filter's Close answered %08lX; the filter goes all the same\n", (unsigned long)st);
    }
    sp->FileObject->FsContext = nullptr;
    FreeFilter(f);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    if (Pin* p = PinOfFile(sp->FileObject))
        return PinDeviceControl(p, irp);
    Filter* f = FilterOfFile(sp->FileObject);
    if (!f)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    NTSTATUS st;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY: {
        std::lock_guard<std::recursive_mutex> lk(f->control);
        st = FilterProperty(f, irp);
        break;
    }
    case IOCTL_KS_METHOD:
    case IOCTL_KS_ENABLE_EVENT:
        // No filter here has method or event sets.
        st = sp->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSIDENTIFIER) ? STATUS_INVALID_BUFFER_SIZE
                                                                                     : STATUS_PROPSET_NOT_FOUND;
        break;
    default: st = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    if (st == STATUS_PENDING) {
        DbgPrint("ks: a property handler answered STATUS_PENDING, which is not served\n");
        st = STATUS_UNSUCCESSFUL;
    }
    return Complete(irp, st);
}

}  // namespace wpks

using namespace wpks;

extern "C" PKSFILTER NTAPI KsGetFilterFromIrp(PIRP Irp) {
    if (!Irp)
        return nullptr;
    Filter* f = FilterOfFile(IoGetCurrentIrpStackLocation(Irp)->FileObject);
    return f ? &f->pub : nullptr;
}

extern "C" PKSDEVICE NTAPI KsFilterGetDevice(PKSFILTER Filter) {
    Kind k;
    Device* d = DeviceOfObject(Filter, &k);
    return d && k == Kind::Filter ? &d->pub : nullptr;
}

extern "C" PKSFILTERFACTORY NTAPI KsFilterGetParentFilterFactory(PKSFILTER Filter) {
    Kind k;
    if (!DeviceOfObject(Filter, &k) || k != Kind::Filter)
        return nullptr;
    return &reinterpret_cast<wpks::Filter*>(Filter)->factory->pub;
}

extern "C" void NTAPI KsFilterAcquireControl(PKSFILTER Filter) {
    Kind k;
    if (DeviceOfObject(Filter, &k) && k == Kind::Filter)
        reinterpret_cast<wpks::Filter*>(Filter)->control.lock();
}

extern "C" void NTAPI KsFilterReleaseControl(PKSFILTER Filter) {
    Kind k;
    if (DeviceOfObject(Filter, &k) && k == Kind::Filter)
        reinterpret_cast<wpks::Filter*>(Filter)->control.unlock();
}

extern "C" ULONG NTAPI KsFilterGetChildPinCount(PKSFILTER Filter, ULONG PinId) {
    Kind k;
    if (!DeviceOfObject(Filter, &k) || k != Kind::Filter)
        return 0;
    return wpks::FilterPinCount(reinterpret_cast<wpks::Filter*>(Filter), PinId);
}

// ---- object bags -------------------------------------------------------------------------------

// A bag of the minidriver's own, for objects of its own whose lifetime it keeps.
extern "C" NTSTATUS NTAPI KsAllocateObjectBag(PKSDEVICE Device, KSOBJECT_BAG* ObjectBag) {
    if (!Device || !ObjectBag)
        return STATUS_INVALID_PARAMETER;
    *ObjectBag = new (std::nothrow) Bag;
    return *ObjectBag ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

extern "C" void NTAPI KsFreeObjectBag(KSOBJECT_BAG ObjectBag) {
    if (!ObjectBag)
        return;
    auto* bag = static_cast<Bag*>(ObjectBag);
    bag->FreeAll();
    delete bag;
}

extern "C" NTSTATUS NTAPI KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    if (!ObjectBag || !Item)
        return STATUS_INVALID_PARAMETER;
    auto* bag = static_cast<Bag*>(ObjectBag);
    std::lock_guard<std::mutex> lk(bag->lock);
    for (auto& i : bag->items)
        if (i.first == Item)
            return STATUS_SUCCESS;  // one entry per item
    bag->items.emplace_back(Item, Free);
    return STATUS_SUCCESS;
}

extern "C" ULONG NTAPI KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free) {
    if (!ObjectBag)
        return 0;
    auto* bag = static_cast<Bag*>(ObjectBag);
    PFNKSFREE free_fn = nullptr;
    {
        std::lock_guard<std::mutex> lk(bag->lock);
        auto it = bag->items.begin();
        while (it != bag->items.end() && it->first != Item)
            ++it;
        if (it == bag->items.end())
            return 0;
        free_fn = it->second;
        bag->items.erase(it);
    }
    if (Free) {
        if (free_fn)
            free_fn(Item);
        else
            ExFreePool(Item);
    }
    return 1;  // no other bag holds it
}

extern "C" NTSTATUS NTAPI _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize,
                                  ULONG Tag) {
    if (!ObjectBag || !PointerToPointerToItem)
        return STATUS_INVALID_PARAMETER;
    auto* bag = static_cast<Bag*>(ObjectBag);
    PVOID old = *PointerToPointerToItem;
    {
        std::lock_guard<std::mutex> lk(bag->lock);
        for (auto& i : bag->items)
            if (i.first == old && old && NewSize <= OldSize)
                return STATUS_SUCCESS;  // already the object's own copy, large enough
    }
    PVOID copy = ExAllocatePoolWithTag(NonPagedPool, NewSize ? NewSize : 1, Tag);
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    memset(copy, 0, NewSize);
    if (old)
        memcpy(copy, old, OldSize < NewSize ? OldSize : NewSize);
    NTSTATUS st = KsAddItemToObjectBag(ObjectBag, copy, nullptr);
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(copy, Tag);
        return st;
    }
    // A copy this bag made before goes: the new one replaces it.
    KsRemoveItemFromObjectBag(ObjectBag, old, TRUE);
    *PointerToPointerToItem = copy;
    return STATUS_SUCCESS;
}
