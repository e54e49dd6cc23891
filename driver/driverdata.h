#pragma once
// The card's values under the "DriverData" subkey of its driver key: opened (never created) for
// each call and closed again. Reads keep the caller's default when they fail.
#include <wdm.h>

struct DriverDataKey {
    PDEVICE_OBJECT PhysicalDeviceObject;
    HANDLE Key;

    explicit DriverDataKey(PDEVICE_OBJECT pdo) : PhysicalDeviceObject(pdo), Key(nullptr) {}
    ~DriverDataKey() { close(); }

    // Null Key when the driver key or its "DriverData" subkey cannot be opened.
    HANDLE open();
    void close();
    // A value of up to 4 data bytes, whatever its type (given through `type` when asked);
    // STATUS_BUFFER_TOO_SMALL for a longer one.
    NTSTATUS readDword(const char* name, PULONG out, PULONG type = nullptr);
    NTSTATUS writeDword(const char* name, ULONG value);
};
