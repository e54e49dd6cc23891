#pragma once
// Shared inside the kernel-streaming class driver. Each object a minidriver sees (KSDEVICE,
// KSFILTERFACTORY, KSFILTER) is the first member of the class driver's own record, so the
// pointer a minidriver holds is the record's; live records are known by address, so that a stale
// or foreign pointer is refused rather than followed.
#include "inf.h"
#include "ntos_internal.h"

#include <ks.h>

#include "regfilter.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wpks {

// An object bag: the items freed with its object.
struct Bag {
    std::mutex lock;
    std::vector<std::pair<PVOID, PFNKSFREE>> items;
    void FreeAll();
};

struct Factory;
struct Filter;
struct Pin;

struct Device {
    KSDEVICE pub{};
    Bag bag;
    PDRIVER_OBJECT driver = nullptr;
    std::recursive_mutex lock;     // KsAcquireDevice
    std::recursive_mutex objects;  // the factory and filter lists below
    std::vector<Factory*> factories;
};

struct Factory {
    KSFILTERFACTORY pub{};
    Bag bag;
    Device* device = nullptr;
    std::u16string ref;
    ULONG create_flags = 0;
    std::vector<UNICODE_STRING> links;  // one interface per category
    bool enabled = false;
    PFNKSFILTERFACTORYPOWER sleep = nullptr, wake = nullptr;
    std::vector<Filter*> filters;
};

struct Filter {
    KSFILTER pub{};
    Bag bag;
    Factory* factory = nullptr;
    std::recursive_mutex control;  // KsFilterAcquireControl; held while a request runs
    std::vector<Pin*> pins;        // under control
};

enum class Kind { Device, Factory, Filter, Pin };
void NoteObject(const void* object, Kind kind, Device* device);
void ForgetObject(const void* object);
// The live object's device, when `object` is a live object of one of `kinds`.
Device* DeviceOfObject(const void* object, Kind* kind = nullptr);

// factory.cpp
void DestroyFactory(Factory* f);
void SetFactoryInterfaces(Factory* f, bool enable);
// filter.cpp
NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);
// property.cpp: a property request on a filter (the IRP's buffers, Information set).
NTSTATUS FilterProperty(Filter* filter, PIRP irp);
// A request in `table` (or, with KSPROPERTY_TYPE_TOPOLOGY, in the table of the filter's node it
// names): STATUS_PROPSET_NOT_FOUND when the set is not there.
NTSTATUS TableProperty(const KSAUTOMATION_TABLE* table, const KSFILTER_DESCRIPTOR* filter, PIRP irp);
const KSPIN_DESCRIPTOR_EX* PinDescriptorAt(const KSFILTER_DESCRIPTOR* d, ULONG i);
// pin.cpp: a create relative to a filter's file (`name` after KSSTRING_Pin: the KSPIN_CONNECT and
// the format), a pin file's requests and its close; a filter's pins closed with it.
NTSTATUS CreatePin(Filter* filter, PIRP irp, const std::u16string& name);
NTSTATUS PinDeviceControl(Pin* pin, PIRP irp);  // completes the request or answers STATUS_PENDING
void ClosePin(Pin* pin, PIRP irp);
void CloseFilterPins(Filter* filter, PIRP irp);
Pin* PinOfFile(PFILE_OBJECT file);
ULONG FilterPinCount(Filter* filter, ULONG pin_id);
// Writes `value` as REG_BINARY "FilterData" under the interface's key.
NTSTATUS WriteFilterData(PUNICODE_STRING link, const std::vector<uint8_t>& value);

std::u16string GuidString(const GUID& g);

}  // namespace wpks
