// Property requests on the test driver's filter through CreateFileW and DeviceIoControl: the
// class driver's checks before a handler, BASICSUPPORT from the item's values, the pin and
// topology sets from the descriptors, and the registration the factory wrote for enumerators.
#include "ks_rig.h"

#include <cstring>
#include <thread>

#include <dshow.h>
#include <filterdata.h>

using namespace ksrig;

namespace {

struct TestRecord {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
};

class KsFilter : public ::testing::Test {
protected:
    void SetUp() override {
        Stage();
        id_ = wpk::PlugDevice(TestDevice());
        ASSERT_NE(0u, id_) << wpk::Log();
        filter_ = OpenFilter(OnlyInterface(KSCATEGORY_CAPTURE));
        ASSERT_NE(INVALID_HANDLE_VALUE, filter_) << GetLastError();
    }
    void TearDown() override {
        if (filter_ != INVALID_HANDLE_VALUE)
            CloseHandle(filter_);
        EXPECT_EQ(0u, wpk::PoolAllocations(0x74736554));  // the filter's edits went with it
        wpk::UnplugAll();
        EXPECT_EQ(0u, wpk::PoolAllocations()) << wpk::PoolLeakReport();
    }
    wpk::DeviceNodeId id_ = 0;
    HANDLE filter_ = INVALID_HANDLE_VALUE;
};

}  // namespace

// The answers before any handler runs, and the handlers' own, for the test set's items.
TEST_F(KsFilter, RequestsAreCheckedBeforeTheirHandler) {
    struct Case {
        const char* what;
        GUID set;
        ULONG id, flags;
        DWORD request_size, data_size;
        BOOL ok;
        DWORD error, returned;
    } cases[] = {
        {"get", kTestSet, 0, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), sizeof(TestRecord), TRUE, 0, sizeof(TestRecord)},
        {"size query", kTestSet, 0, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), 0, FALSE, ERROR_MORE_DATA,
         sizeof(TestRecord)},
        {"short data", kTestSet, 0, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), sizeof(TestRecord) - 4, FALSE,
         ERROR_INSUFFICIENT_BUFFER, 0},
        {"short request", kTestSet, 0, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY) - 4, sizeof(TestRecord), FALSE,
         ERROR_INVALID_USER_BUFFER, 0},
        {"unknown set", KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), 64, FALSE,
         ERROR_SET_NOT_FOUND, 0},
        {"unknown id", kTestSet, 9, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), 64, FALSE, ERROR_NOT_FOUND, 0},
        {"set of a read-only item", kTestSet, 1, KSPROPERTY_TYPE_SET, sizeof(KSPROPERTY), sizeof(ULONG), FALSE,
         ERROR_INVALID_FUNCTION, 0},
        {"two types at once", kTestSet, 0, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, sizeof(KSPROPERTY),
         sizeof(TestRecord), FALSE, ERROR_INVALID_PARAMETER, 0},
        {"set support", kTestSet, 0, KSPROPERTY_TYPE_SETSUPPORT, sizeof(KSPROPERTY), 0, TRUE, 0, 0},
        {"set support, unknown set", KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_SETSUPPORT, sizeof(KSPROPERTY), 0,
         FALSE, ERROR_SET_NOT_FOUND, 0},
        {"owner from the IRP", kTestSet, 1, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), sizeof(ULONG), TRUE, 0,
         sizeof(ULONG)},
        {"instance data", kTestSet, 3, KSPROPERTY_TYPE_GET, sizeof(TestRecord), sizeof(ULONG), TRUE, 0, sizeof(ULONG)},
        {"instance data missing", kTestSet, 3, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), sizeof(ULONG), FALSE,
         ERROR_INVALID_USER_BUFFER, 0},
        {"support asked without instance data", kTestSet, 3, KSPROPERTY_TYPE_BASICSUPPORT, sizeof(KSPROPERTY),
         sizeof(ULONG), TRUE, 0, sizeof(ULONG)},
    };
    for (const Case& c : cases) {
        TestRecord rec{};
        rec.Property = Prop(c.set, c.id, c.flags);
        rec.Value = 128;
        BYTE data[64] = {};
        Result r = Property(filter_, &rec, c.request_size, data, c.data_size);
        EXPECT_EQ(c.ok, r.ok) << c.what;
        EXPECT_EQ(c.error, r.error) << c.what;
        EXPECT_EQ(c.returned, r.returned) << c.what;
        if (c.ok && c.id == 0 && c.flags == KSPROPERTY_TYPE_GET) {
            TestRecord got;
            memcpy(&got, data, sizeof got);
            EXPECT_EQ(128, got.Value) << c.what;
        }
        if (c.ok && c.id == 1) {
            EXPECT_EQ(1u, *(ULONG*)data) << c.what;
        }
        if (c.ok && c.id == 3 && c.flags == KSPROPERTY_TYPE_GET) {
            EXPECT_EQ(128u, *(ULONG*)data) << c.what;  // rec.Value, the instance data
        }
        if (c.ok && c.id == 3 && c.flags == KSPROPERTY_TYPE_BASICSUPPORT) {
            EXPECT_EQ((ULONG)(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET), *(ULONG*)data) << c.what;
        }
    }
}

TEST_F(KsFilter, SetReachesTheHandlerAndItsRefusalComesBack) {
    TestRecord rec{};
    rec.Property = Prop(kTestSet, 0, KSPROPERTY_TYPE_SET);
    rec.Value = 300;  // outside 0..255: the handler refuses
    Result r = Property(filter_, &rec, sizeof(KSPROPERTY), &rec, sizeof rec);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, r.error);
    rec.Value = 42;
    EXPECT_TRUE(Property(filter_, &rec, sizeof(KSPROPERTY), &rec, sizeof rec).ok);
    rec.Property.Flags = KSPROPERTY_TYPE_GET;
    rec.Value = 0;
    EXPECT_TRUE(Property(filter_, &rec, sizeof(KSPROPERTY), &rec, sizeof rec).ok);
    EXPECT_EQ(42, rec.Value);
    rec.Value = 128;
    rec.Property.Flags = KSPROPERTY_TYPE_SET;
    EXPECT_TRUE(Property(filter_, &rec, sizeof(KSPROPERTY), &rec, sizeof rec).ok);
}

TEST_F(KsFilter, BasicSupportComesFromTheItemsValues) {
    KSPROPERTY p = Prop(kTestSet, 0, KSPROPERTY_TYPE_BASICSUPPORT);
    const ULONG whole = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                        sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);
    // Access flags alone.
    ULONG access = 0;
    Result r = Property(filter_, &p, sizeof p, &access, sizeof access);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(4u, r.returned);
    EXPECT_EQ((ULONG)(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), access);
    // The header tells the whole size.
    KSPROPERTY_DESCRIPTION desc{};
    r = Property(filter_, &p, sizeof p, &desc, sizeof desc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(whole, desc.DescriptionSize);
    EXPECT_EQ(2u, desc.MembersListCount);
    EXPECT_TRUE(IsEqualGUID(KSPROPTYPESETID_General, desc.PropTypeSet.Set));
    EXPECT_EQ((ULONG)VT_I4, desc.PropTypeSet.Id);
    // The whole answer: the stepped range, then the default.
    std::vector<BYTE> all(whole);
    r = Property(filter_, &p, sizeof p, all.data(), whole);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(whole, r.returned);
    const BYTE* at = all.data() + sizeof(KSPROPERTY_DESCRIPTION);
    KSPROPERTY_MEMBERSHEADER h;
    memcpy(&h, at, sizeof h);
    EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_STEPPEDRANGES, h.MembersFlags);
    KSPROPERTY_STEPPING_LONG step;
    memcpy(&step, at + sizeof h, sizeof step);
    EXPECT_EQ(10u, step.SteppingDelta);
    EXPECT_EQ(0, step.Bounds.SignedMinimum);
    EXPECT_EQ(255, step.Bounds.SignedMaximum);
    at += sizeof h + sizeof step;
    memcpy(&h, at, sizeof h);
    EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_VALUES, h.MembersFlags);
    EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_FLAG_DEFAULT, h.Flags);
    LONG def;
    memcpy(&def, at + sizeof h, sizeof def);
    EXPECT_EQ(128, def);
    // Size 0 asks for the size.
    r = Property(filter_, &p, sizeof p, nullptr, 0);
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, r.error);
    EXPECT_EQ(whole, r.returned);
    // A read-only item without values.
    p.Id = 1;
    r = Property(filter_, &p, sizeof p, &desc, sizeof desc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((ULONG)(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET), desc.AccessFlags);
    EXPECT_EQ(0u, desc.MembersListCount);
}

TEST_F(KsFilter, PinAndTopologySetsComeFromTheDescriptors) {
    KSP_PIN pin{};
    pin.Property = Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET);
    ULONG n = 0;
    ASSERT_TRUE(Property(filter_, &pin.Property, sizeof(KSPROPERTY), &n, sizeof n).ok);
    EXPECT_EQ(2u, n);

    struct Case {
        ULONG pin, id;
        ULONG expect;  // the ULONG answer
    } ulongs[] = {
        {0, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_IN},
        {1, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_OUT},
        {0, KSPROPERTY_PIN_NECESSARYINSTANCES, 1},
        {1, KSPROPERTY_PIN_NECESSARYINSTANCES, 0},
        {1, KSPROPERTY_PIN_COMMUNICATION, KSPIN_COMMUNICATION_BOTH},
    };
    for (const Case& c : ulongs) {
        pin.Property = Prop(KSPROPSETID_Pin, c.id, KSPROPERTY_TYPE_GET);
        pin.PinId = c.pin;
        ULONG v = 99;
        Result r = Property(filter_, &pin, sizeof pin, &v, sizeof v);
        EXPECT_TRUE(r.ok) << c.pin << "/" << c.id << " error " << r.error;
        EXPECT_EQ(c.expect, v) << c.pin << "/" << c.id;
    }

    pin.Property = Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET);
    pin.PinId = 1;
    GUID cat{};
    ASSERT_TRUE(Property(filter_, &pin, sizeof pin, &cat, sizeof cat).ok);
    EXPECT_TRUE(IsEqualGUID(PINNAME_VIDEO_CAPTURE, cat));

    // A pin index past the descriptors, and a request without the pin index.
    pin.PinId = 2;
    Result r = Property(filter_, &pin, sizeof pin, &cat, sizeof cat);
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, r.error);
    r = Property(filter_, &pin, sizeof(KSPROPERTY), &cat, sizeof cat);
    EXPECT_EQ((DWORD)ERROR_INVALID_USER_BUFFER, r.error);

    // Data ranges as a sized list: the size, the header, the whole.
    pin.Property = Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET);
    pin.PinId = 1;
    const DWORD whole = sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO);
    r = Property(filter_, &pin, sizeof pin, nullptr, 0);
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, r.error);
    EXPECT_EQ(whole, r.returned);
    ULONG size = 0;
    r = Property(filter_, &pin, sizeof pin, &size, sizeof size);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(whole, size);
    std::vector<BYTE> list(whole);
    r = Property(filter_, &pin, sizeof pin, list.data(), whole - 1);
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, r.error);
    r = Property(filter_, &pin, sizeof pin, list.data(), whole);
    ASSERT_TRUE(r.ok);
    KSMULTIPLE_ITEM head;
    memcpy(&head, list.data(), sizeof head);
    EXPECT_EQ(1u, head.Count);
    KS_DATARANGE_VIDEO range;
    memcpy(&range, list.data() + sizeof head, sizeof range);
    EXPECT_TRUE(IsEqualGUID(KSDATAFORMAT_SUBTYPE_YUY2, range.DataRange.SubFormat));
    EXPECT_EQ(1920, range.VideoInfoHeader.bmiHeader.biWidth);

    // Mediums of the input pin: the filter's private copy (the descriptor has id 7, the filter set 9),
    // three edits in pool while the filter is open; the copies go with it.
    EXPECT_EQ(3u, wpk::PoolAllocations(0x74736554));
    pin.Property = Prop(KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, KSPROPERTY_TYPE_GET);
    pin.PinId = 0;
    BYTE mediums[sizeof(KSMULTIPLE_ITEM) + sizeof(KSPIN_MEDIUM)];
    ASSERT_TRUE(Property(filter_, &pin, sizeof pin, mediums, sizeof mediums).ok);
    KSPIN_MEDIUM medium;
    memcpy(&medium, mediums + sizeof(KSMULTIPLE_ITEM), sizeof medium);
    EXPECT_EQ(9u, medium.Id);
    EXPECT_EQ(0x48541C31u, (unsigned)medium.Set.Data1);

    // Topology: the filter's categories.
    KSPROPERTY t = Prop(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TYPE_GET);
    BYTE cats[sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(GUID)];
    ASSERT_TRUE(Property(filter_, &t, sizeof t, cats, sizeof cats).ok);
    memcpy(&head, cats, sizeof head);
    EXPECT_EQ(2u, head.Count);
    GUID second;
    memcpy(&second, cats + sizeof head + sizeof(GUID), sizeof second);
    EXPECT_TRUE(IsEqualGUID(KSCATEGORY_CAPTURE, second));
    t.Id = KSPROPERTY_TOPOLOGY_NODES;
    ULONG nodes_size = 0;
    ASSERT_TRUE(Property(filter_, &t, sizeof t, &nodes_size, sizeof nodes_size).ok);
    EXPECT_EQ(sizeof(KSMULTIPLE_ITEM), nodes_size);
}

namespace {
// The FilterData of one of the test filter's interfaces, decoded by the filter mapper's decoder.
bool FilterDataOf(const char16_t* category, WpFilterData* out) {
    std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + category +
                         u"\\##?#PCI#VEN_1172&DEV_9999&SUBSYS_00011172&REV_01#3&11583659&0&20#" + category + u"\\#" +
                         kRef + u"\\Device Parameters";
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (LPCWSTR)key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    BYTE data[1024];
    DWORD size = sizeof data, type = 0;
    LONG e = RegQueryValueExW(h, (LPCWSTR)u"FilterData", nullptr, &type, data, &size);
    RegCloseKey(h);
    return e == ERROR_SUCCESS && type == REG_BINARY && SUCCEEDED(WpDecodeFilterData(data, size, out));
}
}  // namespace

TEST_F(KsFilter, RegistrationsDescribeThePins) {
    // The factory's cache update: the descriptor's pins, their types and mediums.
    WpFilterData capture;
    ASSERT_TRUE(FilterDataOf(u"{65E8773D-8F56-11D0-A3B9-00A0C9223196}", &capture));
    ASSERT_EQ(2u, capture.pins.size());
    EXPECT_EQ(0u, capture.pins[0].flags & REG_PINFLAG_B_OUTPUT);
    EXPECT_NE(0u, capture.pins[1].flags & REG_PINFLAG_B_OUTPUT);
    ASSERT_EQ(1u, capture.pins[1].minors.size());
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_YUY2, capture.pins[1].minors[0]));
    ASSERT_EQ(1u, capture.pins[0].mediums.size());
    EXPECT_EQ(7u, capture.pins[0].mediums[0].dw1);  // the descriptor's, not a filter's edit
    EXPECT_TRUE(IsEqualGUID(PINNAME_VIDEO_CAPTURE, capture.pins[1].category));
    // A registration without kernel-streaming pins: directions and mediums as given.
    WpFilterData video;
    ASSERT_TRUE(FilterDataOf(u"{6994AD05-93EF-11D0-A3CC-00A0C9223196}", &video));
    ASSERT_EQ(2u, video.pins.size());
    EXPECT_EQ(0u, video.pins[0].flags & REG_PINFLAG_B_OUTPUT);
    EXPECT_NE(0u, video.pins[1].flags & REG_PINFLAG_B_OUTPUT);
    ASSERT_EQ(1u, video.pins[1].mediums.size());
    EXPECT_EQ(6u, video.pins[1].mediums[0].dw1);
    EXPECT_EQ(0x48541C31u, (unsigned)video.pins[1].mediums[0].clsMedium.Data1);
}

TEST_F(KsFilter, TheFactoryRegistersItsFilterForEnumerators) {
    // The interface key holds what installation wrote and the factory's FilterData.
    std::u16string path = OnlyInterface(KSCATEGORY_CAPTURE);
    std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") +
                         u"{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\##?#PCI#VEN_1172&DEV_9999&SUBSYS_00011172&REV_01#"
                         u"3&11583659&0&20#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\#" +
                         kRef + u"\\Device Parameters";
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (LPCWSTR)key.c_str(), 0, KEY_READ, &h));
    WCHAR name[64] = {};
    DWORD size = sizeof name - 2, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(h, (LPCWSTR)u"FriendlyName", nullptr, &type, (BYTE*)name, &size));
    EXPECT_EQ(std::u16string(u"KS Test Capture"), std::u16string((const char16_t*)name));
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(h, (LPCWSTR)u"FilterData", nullptr, &type, nullptr, &size));
    EXPECT_EQ((DWORD)REG_BINARY, type);
    EXPECT_GT(size, 16u);
    RegCloseKey(h);
    EXPECT_EQ(0u, path.find(u"\\\\?\\PCI#VEN_1172&DEV_9999&SUBSYS_00011172&REV_01#3&11583659&0&20#")) << Narrow(path);
}

TEST_F(KsFilter, OpensOfUnknownPathsAndClosedHandlesFail) {
    std::u16string path = OnlyInterface(KSCATEGORY_CAPTURE);
    std::u16string wrong = path.substr(0, path.size() - 2) + u"0}";
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenFilter(wrong));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    HANDLE second = OpenFilter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    EXPECT_TRUE(CloseHandle(second));
    KSPROPERTY p = Prop(kTestSet, 0, KSPROPERTY_TYPE_GET);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(second, IOCTL_KS_PROPERTY, &p, sizeof p, nullptr, 0, &returned, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

// A handle closed while its request runs: the request completes, then the filter closes.
TEST_F(KsFilter, AFilterClosedMidRequestClosesAfterIt) {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "Global\\KsTestEntered");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\KsTestRelease");
    ASSERT_TRUE(entered && release);
    wpk::ClearLog();
    Result r{};
    ULONG value = 0;
    HANDLE filter = filter_;
    std::thread request([&] {
        KSPROPERTY p = Prop(kTestSet, 2, KSPROPERTY_TYPE_GET);
        r = Property(filter, &p, sizeof p, &value, sizeof value);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 30000));
    EXPECT_TRUE(CloseHandle(filter_));
    filter_ = INVALID_HANDLE_VALUE;
    EXPECT_EQ(std::string::npos, wpk::Log().find("test: FilterClose"));
    SetEvent(release);
    request.join();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(2u, value);
    EXPECT_NE(std::string::npos, wpk::Log().find("test: FilterClose"));
    CloseHandle(entered);
    CloseHandle(release);
}
