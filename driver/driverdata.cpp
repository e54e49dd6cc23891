#include "driverdata.h"

namespace {
// The value name as the registry takes it; FALSE when it cannot be converted.
struct ValueName {
    UNICODE_STRING u = {};
    BOOLEAN ok;
    explicit ValueName(const char* name) {
        ANSI_STRING a;
        RtlInitAnsiString(&a, name);
        ok = NT_SUCCESS(RtlAnsiStringToUnicodeString(&u, &a, TRUE));
    }
    ~ValueName() {
        if (ok)
            RtlFreeUnicodeString(&u);
    }
};
}  // namespace

HANDLE DriverDataKey::open() {
    close();
    if (!PhysicalDeviceObject)
        return nullptr;
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(PhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey)))
        return nullptr;
    UNICODE_STRING sub;
    RtlInitUnicodeString(&sub, u"DriverData");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &sub, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ | KEY_SET_VALUE, &attributes)))
        key = nullptr;
    ZwClose(driverKey);
    Key = key;
    return Key;
}

void DriverDataKey::close() {
    if (Key)
        ZwClose(Key);
    Key = nullptr;
}

NTSTATUS DriverDataKey::readDword(const char* name, PULONG out, PULONG type) {
    if (!name || !out)
        return STATUS_INVALID_PARAMETER;
    if (!open())
        return STATUS_UNSUCCESSFUL;
    ValueName value(name);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    // Room for a DWORD; the query reports a longer value without copying it.
    ULONG size = sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG);
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePool(PagedPool, size));
    if (value.ok && info) {
        ULONG got = 0;
        status = ZwQueryValueKey(Key, &value.u, KeyValuePartialInformation, info, size, &got);
        if (status == STATUS_BUFFER_OVERFLOW || (NT_SUCCESS(status) && info->DataLength > sizeof(ULONG)))
            status = STATUS_BUFFER_TOO_SMALL;
        if (NT_SUCCESS(status)) {
            memcpy(out, info->Data, info->DataLength);
            if (type)
                *type = info->Type;
        }
    } else if (!value.ok) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (info)
        ExFreePool(info);
    close();
    return status;
}

NTSTATUS DriverDataKey::writeDword(const char* name, ULONG value) {
    if (!name)
        return STATUS_INVALID_PARAMETER;
    if (!open())
        return STATUS_UNSUCCESSFUL;
    ValueName n(name);
    NTSTATUS status = n.ok ? ZwSetValueKey(Key, &n.u, 0, REG_DWORD, &value, sizeof value) : STATUS_UNSUCCESSFUL;
    close();
    return status;
}
