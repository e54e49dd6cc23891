#pragma once
// The test device of the class driver's tests: the test driver staged into this process's machine
// folder, a bus device that its installation file names, and user-mode helpers over its filter.
#include <windows.h>
#include <ks.h>
#include <ksmedia.h>
#include <sim/kernel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksrig {

// {5E1F7C3A-9B20-4D6E-8A11-3C4B5D6E7F80}: the test driver's property set.
DEFINE_GUID(kTestSet, 0x5E1F7C3A, 0x9B20, 0x4D6E, 0x8A, 0x11, 0x3C, 0x4B, 0x5D, 0x6E, 0x7F, 0x80);
const char16_t kRef[] = u"{A0B1C2D3-E4F5-4607-8899-AABBCCDDEEFF}";

inline void Stage() {
    std::string error;
    ASSERT_TRUE(wpk::StageDriver(WP_TEST_INF, WP_TEST_DRIVER, &error)) << error;
}

inline wpk::BusDevice TestDevice(const char16_t* instance = u"3&11583659&0&20") {
    wpk::BusDevice d;
    d.hardware_ids = {u"PCI\\VEN_1172&DEV_9999&SUBSYS_00011172&REV_01", u"PCI\\VEN_1172&DEV_9999&SUBSYS_00011172",
                      u"PCI\\VEN_1172&DEV_9999"};
    d.instance_id = instance;
    // One memory range in each list.
    std::vector<uint8_t> list(sizeof(CM_RESOURCE_LIST), 0);
    auto* l = reinterpret_cast<CM_RESOURCE_LIST*>(list.data());
    l->Count = 1;
    l->List[0].InterfaceType = PCIBus;
    l->List[0].PartialResourceList.Count = 1;
    l->List[0].PartialResourceList.PartialDescriptors[0].Type = CmResourceTypeMemory;
    l->List[0].PartialResourceList.PartialDescriptors[0].u.Memory.Length = 0x1000;
    d.raw_resources = list;
    d.translated_resources = list;
    return d;
}

inline std::u16string OnlyInterface(const GUID& category) {
    std::vector<std::u16string> all = wpk::EnabledInterfaces(category);
    return all.size() == 1 ? all[0] : std::u16string();
}

inline HANDLE OpenFilter(const std::u16string& path) {
    return CreateFileW((LPCWSTR)path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A property request: {ok, last error, bytes returned}.
struct Result {
    BOOL ok;
    DWORD error;
    DWORD returned;
};
inline Result Property(HANDLE filter, void* request, DWORD request_size, void* data, DWORD data_size) {
    Result r{};
    SetLastError(0);
    r.ok = DeviceIoControl(filter, IOCTL_KS_PROPERTY, request, request_size, data, data_size, &r.returned, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    return r;
}

inline KSPROPERTY Prop(const GUID& set, ULONG id, ULONG flags) {
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = flags;
    return p;
}

// How often `what` occurs in a log.
inline size_t Count(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1))
        ++n;
    return n;
}

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace ksrig
