// The PnP manager with the test driver: installation keys of a first plug and their reuse, the
// driver's load and unload, start, stop, power and removal as the driver and user mode see them.
#include "ks_rig.h"

#include <sim/kernel.h>

#include <string>

using namespace ksrig;

namespace {

std::u16string RegSz(HKEY root, const std::u16string& key, const char16_t* value) {
    HKEY h;
    if (RegOpenKeyExW(root, (LPCWSTR)key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return u"<no key>";
    WCHAR buf[512] = {};
    DWORD size = sizeof buf - 2, type = 0;
    LONG e = RegQueryValueExW(h, (LPCWSTR)value, nullptr, &type, (BYTE*)buf, &size);
    RegCloseKey(h);
    if (e != ERROR_SUCCESS)
        return u"<no value>";
    return std::u16string((const char16_t*)buf);
}

bool RegBytes(const std::u16string& key, const char16_t* value, DWORD* type, std::vector<BYTE>* out) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (LPCWSTR)key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    BYTE buf[256];
    DWORD size = sizeof buf;
    LONG e = RegQueryValueExW(h, (LPCWSTR)value, nullptr, type, buf, &size);
    RegCloseKey(h);
    if (e != ERROR_SUCCESS)
        return false;
    out->assign(buf, buf + size);
    return true;
}

const std::u16string kEnum =
    u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1172&DEV_9999&SUBSYS_00011172&REV_01\\3&11583659&0&20";
const std::u16string kClass = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";

}  // namespace

TEST(PnpManager, FirstPlugInstallsAndLaterPlugsReuseTheKeys) {
    Stage();
    wpk::ClearLog();
    NTSTATUS st = -1;
    wpk::DeviceNodeId id = wpk::PlugDevice(TestDevice(), &st);
    ASSERT_NE(0u, id) << wpk::Log();
    EXPECT_EQ(STATUS_SUCCESS, st);
    EXPECT_EQ(STATUS_SUCCESS, wpk::DeviceStartStatus(id));
    std::string log = wpk::Log();
    EXPECT_EQ(1u, Count(log, "test: DriverEntry"));
    EXPECT_EQ(1u, Count(log, "test: Add"));
    EXPECT_EQ(1u, Count(log, "test: Start translated 1 raw 1")) << log;

    // Enum, driver, service and interface keys as installation leaves them.
    std::u16string driver = RegSz(HKEY_LOCAL_MACHINE, kEnum, u"Driver");
    EXPECT_EQ(u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000", driver);
    EXPECT_EQ(u"KsTest", RegSz(HKEY_LOCAL_MACHINE, kEnum, u"Service"));
    EXPECT_EQ(u"KS Test Device", RegSz(HKEY_LOCAL_MACHINE, kEnum, u"DeviceDesc"));
    EXPECT_EQ(u"PCI\\VEN_1172&DEV_9999&SUBSYS_00011172",
              RegSz(HKEY_LOCAL_MACHINE, kClass + driver, u"MatchingDeviceId"));
    EXPECT_EQ(u"A \"quoted\" label", RegSz(HKEY_LOCAL_MACHINE, kClass + driver, u"Label"));
    EXPECT_EQ(u"\\SystemRoot\\System32\\drivers\\ks_test_driver.sys",
              RegSz(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KsTest", u"ImagePath"));
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(RegBytes(kClass + driver + u"\\DriverData", u"Level", &type, &bytes));
    EXPECT_EQ((DWORD)REG_DWORD, type);
    EXPECT_EQ((std::vector<BYTE>{50, 0, 0, 0}), bytes);
    ASSERT_TRUE(RegBytes(kClass + driver + u"\\DriverData", u"Wide", &type, &bytes));
    EXPECT_EQ((DWORD)REG_BINARY, type);
    EXPECT_EQ(8u, bytes.size());

    // The driver's own values persist across an unplug and a second plug of the same instance.
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (LPCWSTR)(kClass + driver + u"\\DriverData").c_str(), 0,
                                           KEY_ALL_ACCESS, &h));
    DWORD level = 77;
    RegSetValueExW(h, (LPCWSTR)u"Level", 0, REG_DWORD, (BYTE*)&level, 4);
    RegCloseKey(h);
    EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id));
    EXPECT_EQ(0u, wpk::LoadedDrivers());
    id = wpk::PlugDevice(TestDevice(), &st);
    ASSERT_NE(0u, id) << wpk::Log();
    EXPECT_EQ(driver, RegSz(HKEY_LOCAL_MACHINE, kEnum, u"Driver"));
    ASSERT_TRUE(RegBytes(kClass + driver + u"\\DriverData", u"Level", &type, &bytes));
    EXPECT_EQ((std::vector<BYTE>{77, 0, 0, 0}), bytes);
    EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id));
}

TEST(PnpManager, StopStartPowerAndRemoveReachTheDriverAndTheEnumerator) {
    Stage();
    wpk::ClearLog();
    wpk::DeviceNodeId id = wpk::PlugDevice(TestDevice());
    ASSERT_NE(0u, id) << wpk::Log();
    std::u16string path = OnlyInterface(KSCATEGORY_CAPTURE);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(1u, wpk::EnabledInterfaces(KSCATEGORY_VIDEO).size());
    EXPECT_NE(std::u16string::npos, path.find(kRef)) << Narrow(path);

    HANDLE filter = OpenFilter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, filter) << GetLastError();

    // Power: D3 and back reach SetPower; D1 is refused by the driver's QueryPower.
    EXPECT_EQ(STATUS_SUCCESS, wpk::SetDevicePower(id, PowerDeviceD3));
    EXPECT_EQ(STATUS_SUCCESS, wpk::SetDevicePower(id, PowerDeviceD0));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, wpk::SetDevicePower(id, PowerDeviceD1));
    std::string log = wpk::Log();
    EXPECT_EQ(1u, Count(log, "test: SetPower D3 from D0")) << log;
    EXPECT_EQ(1u, Count(log, "test: SetPower D0 from D3")) << log;
    EXPECT_EQ(0u, Count(log, "SetPower D1"));

    // Stop: the open filter is closed first, the interfaces leave, its handle answers no more.
    EXPECT_EQ(STATUS_SUCCESS, wpk::StopDevice(id));
    log = wpk::Log();
    EXPECT_LT(log.find("test: FilterClose"), log.find("test: Stop")) << log;
    EXPECT_TRUE(wpk::EnabledInterfaces(KSCATEGORY_CAPTURE).empty());
    KSPROPERTY p = Prop(kTestSet, 0, KSPROPERTY_TYPE_GET);
    BYTE data[32];
    Result r = Property(filter, &p, sizeof p, data, sizeof data);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((DWORD)ERROR_DEVICE_REMOVED, r.error);
    EXPECT_TRUE(CloseHandle(filter));
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenFilter(path));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());

    // Start again: the factory is made anew and the same path opens.
    EXPECT_EQ(STATUS_SUCCESS, wpk::StartDevice(id));
    EXPECT_EQ(path, OnlyInterface(KSCATEGORY_CAPTURE));
    filter = OpenFilter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, filter);

    // Removal with the filter open: it is closed before the driver's Remove, nothing stays.
    EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id));
    log = wpk::Log();
    EXPECT_EQ(2u, Count(log, "test: FilterClose"));
    EXPECT_EQ(1u, Count(log, "test: Remove"));
    EXPECT_TRUE(wpk::EnabledInterfaces(KSCATEGORY_CAPTURE).empty());
    EXPECT_TRUE(wpk::PluggedDevices().empty());
    EXPECT_EQ(0u, wpk::LoadedDrivers());
    EXPECT_EQ(0u, wpk::PoolAllocations()) << wpk::PoolLeakReport();
    EXPECT_TRUE(CloseHandle(filter));
}

TEST(PnpManager, DevicesNoFileNamesAreNotPlugged) {
    Stage();
    struct Case {
        const char16_t* id;
        NTSTATUS status;
    } cases[] = {
        {u"PCI\\VEN_1172&DEV_9998&SUBSYS_00011172&REV_01", STATUS_NOT_FOUND},
        {u"PCI\\VEN_1172&DEV_9999", STATUS_NOT_FOUND},  // less specific than the file's id
    };
    for (const Case& c : cases) {
        wpk::BusDevice d = TestDevice(u"9&0&0");
        d.hardware_ids = {c.id};
        NTSTATUS st = 0;
        EXPECT_EQ(0u, wpk::PlugDevice(d, &st)) << Narrow(c.id);
        EXPECT_EQ(c.status, st) << Narrow(c.id);
    }
    EXPECT_EQ(0u, wpk::LoadedDrivers());
    EXPECT_TRUE(wpk::PluggedDevices().empty());
}

TEST(PnpManager, TwoInstancesShareTheDriverAndKeepTheirOwnKeys) {
    Stage();
    wpk::ClearLog();
    wpk::DeviceNodeId a = wpk::PlugDevice(TestDevice(u"3&11583659&0&20"));
    wpk::DeviceNodeId b = wpk::PlugDevice(TestDevice(u"3&11583659&0&28"));
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    EXPECT_EQ(0u, wpk::PlugDevice(TestDevice(u"3&11583659&0&28")));  // plugged already
    EXPECT_EQ(1u, Count(wpk::Log(), "test: DriverEntry"));
    EXPECT_EQ(1u, wpk::LoadedDrivers());
    EXPECT_EQ(2u, wpk::EnabledInterfaces(KSCATEGORY_CAPTURE).size());
    EXPECT_EQ(u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0001",
              RegSz(HKEY_LOCAL_MACHINE,
                    u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1172&DEV_9999&SUBSYS_00011172&REV_01\\3&11583659&0&28",
                    u"Driver"));
    EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(a));
    EXPECT_EQ(1u, wpk::LoadedDrivers());
    EXPECT_EQ(1u, wpk::EnabledInterfaces(KSCATEGORY_CAPTURE).size());
    wpk::UnplugAll();
    EXPECT_EQ(0u, wpk::LoadedDrivers());
    EXPECT_TRUE(wpk::PluggedDevices().empty());
}
