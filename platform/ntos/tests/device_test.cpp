// Device objects and their stacks; the power state a driver reports; the cancellation of requests.
#include <ntddk.h>
#include <sim/kernel.h>
#include <sim/machine.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

TEST(DeviceObjects, StacksAttachAndPowerStatesComeBack) {
    size_t faults = wpk::BugChecks();
    DRIVER_OBJECT driver = {};
    PDEVICE_OBJECT lower = nullptr, upper = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(&driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &upper));
    EXPECT_NE(nullptr, lower->DeviceExtension);
    EXPECT_EQ(nullptr, upper->DeviceExtension);
    EXPECT_EQ(upper, driver.DeviceObject);  // the driver's list, newest first
    EXPECT_EQ(lower, upper->NextDevice);
    EXPECT_EQ(lower, IoAttachDeviceToDeviceStack(upper, lower));
    EXPECT_EQ(2, upper->StackSize);
    EXPECT_EQ(upper, IoGetAttachedDeviceReference(lower));

    struct Step {
        DEVICE_POWER_STATE set, previous;
    } steps[] = {{PowerDeviceD3, PowerDeviceD0}, {PowerDeviceD0, PowerDeviceD3}, {PowerDeviceD0, PowerDeviceD0}};
    for (const Step& s : steps) {
        POWER_STATE st;
        st.DeviceState = s.set;
        EXPECT_EQ(s.previous, PoSetPowerState(upper, DevicePowerState, st).DeviceState) << s.set;
    }

    IoDetachDevice(lower);
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
    EXPECT_EQ(nullptr, driver.DeviceObject);
    EXPECT_EQ(faults, wpk::BugChecks());
}

struct CancelSeen {
    int calls = 0;
    KIRQL irql = PASSIVE_LEVEL, cancel_irql = HIGH_LEVEL;
    BOOLEAN cancel = FALSE;
};
CancelSeen g_seen;

void NTAPI CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    g_seen.calls++;
    g_seen.irql = KeGetCurrentIrql();
    g_seen.cancel_irql = irp->CancelIrql;
    g_seen.cancel = irp->Cancel;
    IoReleaseCancelSpinLock(irp->CancelIrql);
}

// IoCancelIrp marks the request and runs its cancel routine once, at DISPATCH_LEVEL with the
// cancel spin lock held; the routine, once taken, is gone. A request completed with its routine
// still set is a fault of its driver.
TEST(Requests, CancelRunsTheRoutineOnceAndCompletionWantsItCleared) {
    size_t faults = wpk::BugChecks();
    struct Case {
        const char* what;
        bool routine;
        BOOLEAN answer;
        int calls;
    } cases[] = {{"without a routine", false, FALSE, 0}, {"with a routine", true, TRUE, 1}};
    for (const Case& c : cases) {
        g_seen = CancelSeen{};
        PIRP irp = IoAllocateIrp(1, FALSE);
        ASSERT_NE(nullptr, irp);
        EXPECT_EQ(nullptr, IoSetCancelRoutine(irp, c.routine ? CancelRoutine : nullptr)) << c.what;
        EXPECT_EQ(c.answer, IoCancelIrp(irp)) << c.what;
        EXPECT_TRUE(irp->Cancel) << c.what;
        EXPECT_FALSE(IoCancelIrp(irp)) << c.what << ": cancelled again";
        EXPECT_EQ(c.calls, g_seen.calls) << c.what;
        if (c.routine) {
            EXPECT_EQ(DISPATCH_LEVEL, g_seen.irql);
            EXPECT_EQ(PASSIVE_LEVEL, g_seen.cancel_irql);
            EXPECT_TRUE(g_seen.cancel);
        }
        EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql()) << c.what;
        EXPECT_EQ(nullptr, IoSetCancelRoutine(irp, nullptr)) << c.what;
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoFreeIrp(irp);
    }
    EXPECT_EQ(faults, wpk::BugChecks());

    PIRP irp = IoAllocateIrp(1, FALSE);
    ASSERT_NE(nullptr, irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    EXPECT_EQ(CancelRoutine, IoSetCancelRoutine(irp, CancelRoutine));
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(faults + 1, wpk::BugChecks());
    EXPECT_EQ(0x48u, wpk::LastBugCheckCode());
    IoFreeIrp(irp);
}

// Staging a driver again, as a second program of the machine does while the first has it loaded,
// leaves the first one's mapped image as it was and gives the new bytes to whoever loads it next.
TEST(DriverStaging, StagingAgainLeavesALoadedImageAsItWas) {
    char dir[4096];
    const DWORD n = WpMachineMapPath("C:\\", dir, sizeof dir);
    ASSERT_TRUE(n && n < sizeof dir);
    const std::string host = std::string(dir, n), inf = host + "/staged.inf", module = host + "/staged.sys";
    const std::string first(8192, 'a'), second(8192, 'b');
    std::ofstream(inf) << "[Version]\r\n";
    std::ofstream(module, std::ios::binary) << first;
    std::string error;
    ASSERT_TRUE(wpk::StageDriver(inf, module, &error)) << error;
    char staged[4096];
    const DWORD m = WpMachineMapPath("C:\\Windows\\System32\\drivers\\staged.sys", staged, sizeof staged);
    ASSERT_TRUE(m && m < sizeof staged);
    const int fd = open(staged, O_RDONLY);
    ASSERT_GE(fd, 0);
    // Mapped as the loader maps an image: private and read.
    auto* image = static_cast<const char*>(mmap(nullptr, first.size(), PROT_READ, MAP_PRIVATE, fd, 0));
    close(fd);
    ASSERT_NE(MAP_FAILED, static_cast<const void*>(image));
    ASSERT_EQ(0, memcmp(image, first.data(), first.size()));

    std::ofstream(module, std::ios::binary | std::ios::trunc) << second;
    ASSERT_TRUE(wpk::StageDriver(inf, module, &error)) << error;
    EXPECT_EQ(0, memcmp(image, first.data(), first.size())) << "the loaded image changed under its process";
    std::ifstream now(staged, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>());
    EXPECT_EQ(second, bytes);
    munmap(const_cast<char*>(image), first.size());
}

}  // namespace
