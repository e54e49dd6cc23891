// The BDA support library's refusals: a filter it cannot keep a record with, requests that reach no
// filter it was given, and node properties that name no node.
#include <ntddk.h>
#include <bdasup.h>

#include <gtest/gtest.h>

namespace {

// A request with one stack location of `input` bytes and no file: it reaches no filter.
struct Request {
    explicit Request(ULONG input) {
        stack.Parameters.DeviceIoControl.InputBufferLength = input;
        irp.Tail.Overlay.CurrentStackLocation = &stack;
    }
    IRP irp = {};
    IO_STACK_LOCATION stack = {};
};

TEST(BdaSup, AFilterWithoutABagOrWithoutATemplateIsRefused) {
    KSFILTER_DESCRIPTOR descriptor = {};
    KSDEVICE device = {};
    KSOBJECT_BAG bag = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, KsAllocateObjectBag(&device, &bag));
    KSFILTER bagless = {&descriptor, nullptr, nullptr};
    KSFILTER filter = {&descriptor, bag, nullptr};
    const BDA_FILTER_TEMPLATE good = {&descriptor, 0, nullptr};
    const BDA_FILTER_TEMPLATE noDescriptor = {nullptr, 0, nullptr};
    const BDA_FILTER_TEMPLATE noPairs = {&descriptor, 2, nullptr};
    struct {
        const char* what;
        PKSFILTER filter;
        const BDA_FILTER_TEMPLATE* tmpl;
        NTSTATUS status;
    } cases[] = {
        {"no filter", nullptr, &good, STATUS_INVALID_PARAMETER},
        {"a filter without a bag", &bagless, &good, STATUS_INVALID_PARAMETER},
        {"no template", &filter, nullptr, STATUS_INVALID_PARAMETER},
        {"a template without a descriptor", &filter, &noDescriptor, STATUS_INVALID_PARAMETER},
        {"pin pairs counted but absent", &filter, &noPairs, STATUS_INVALID_PARAMETER},
        {"a filter with a bag", &filter, &good, STATUS_SUCCESS},
        {"the same filter again", &filter, &good, STATUS_SUCCESS},
    };
    for (auto& k : cases)
        EXPECT_EQ(k.status, BdaInitFilter(k.filter, k.tmpl)) << k.what;
    // The record goes with the bag.
    KsFreeObjectBag(bag);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KsAllocateObjectBag(nullptr, &bag));
}

TEST(BdaSup, RequestsThatReachNoFilterAreRefused) {
    Request r(sizeof(KSM_BDA_PIN_PAIR));
    KSM_BDA_PIN_PAIR pair = {};
    BDA_CHANGE_STATE state = BDA_CHANGES_PENDING;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaStartChanges(nullptr));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaStartChanges(&r.irp));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaCheckChanges(&r.irp));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaCommitChanges(&r.irp));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaGetChangeState(&r.irp, &state));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaGetChangeState(&r.irp, nullptr));
    EXPECT_EQ(BDA_CHANGES_PENDING, state) << "left as it came";
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaMethodCreateTopology(&r.irp, &pair.Method, nullptr));
    Request shortPair(sizeof(KSMETHOD));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaMethodCreateTopology(&shortPair.irp, &pair.Method, nullptr));
}

TEST(BdaSup, NodePropertiesNameTheirNode) {
    KSP_NODE p = {};
    struct {
        const char* what;
        ULONG input, node;
        NTSTATUS status;
    } cases[] = {
        {"the pin itself", sizeof(KSP_NODE), (ULONG)-1, STATUS_SUCCESS},
        {"a request without its node", sizeof(KSPROPERTY), (ULONG)-1, STATUS_INVALID_PARAMETER},
        {"a node of no filter given a template", sizeof(KSP_NODE), 0, STATUS_INVALID_PARAMETER},
    };
    for (auto& k : cases) {
        Request r(k.input);
        p.NodeId = k.node;
        EXPECT_EQ(k.status, BdaValidateNodeProperty(&r.irp, &p.Property)) << k.what;
    }
    Request r(sizeof(KSP_NODE));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, BdaValidateNodeProperty(&r.irp, nullptr));
}

}  // namespace
