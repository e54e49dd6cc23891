// Pool accounting by tag and the debug log's formats.
#include <gtest/gtest.h>
#include <sim/kernel.h>

namespace {

constexpr ULONG kTag = 0x617A695A;  // "Ziza" in memory order

TEST(KernelPool, TagsAreCountedAndLeaksReportedPerTag) {
    void* a = ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
    void* b = ExAllocatePoolWithTag(PagedPool, 24, kTag);
    void* c = ExAllocatePool(PagedPool, 8);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(2u, wpk::PoolAllocations(kTag));
    EXPECT_EQ(64u, wpk::PoolBytes(kTag));
    EXPECT_EQ("Ziza: 2 allocations, 64 bytes\nNone: 1 allocations, 8 bytes\n", wpk::PoolLeakReport());
    ExFreePoolWithTag(a, kTag);
    ExFreePoolWithTag(b, kTag);
    ExFreePool(c);
    EXPECT_EQ(0u, wpk::PoolAllocations());
    EXPECT_EQ("", wpk::PoolLeakReport());
}

TEST(KernelPool, BadFreesAreCaughtNotExecuted) {
    size_t before = wpk::BugChecks();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ExFreePoolWithTag(a, 0x41414141);  // wrong tag: kept
    EXPECT_EQ(1u, wpk::PoolAllocations(kTag));
    ExFreePoolWithTag(a, kTag);
    ExFreePoolWithTag(a, kTag);  // twice
    int local;
    ExFreePool(&local);  // not pool
    EXPECT_EQ(before + 3, wpk::BugChecks());
    EXPECT_EQ(0xC2u, wpk::LastBugCheckCode());
    // Paged pool is refused at DISPATCH_LEVEL.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(PagedPool, 8, kTag));
    void* np = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    KeLowerIrql(old);
    EXPECT_NE(nullptr, np);
    ExFreePoolWithTag(np, kTag);
}

TEST(KernelPool, FreeingABlockDropsTheEventsInsideIt) {
    auto* e = static_cast<KEVENT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT) * 2, kTag));
    KeInitializeEvent(&e[0], NotificationEvent, TRUE);
    KeInitializeEvent(&e[1], SynchronizationEvent, FALSE);
    ExFreePoolWithTag(e, kTag);  // under LeakSanitizer this shows the objects are gone
    EXPECT_EQ(0u, wpk::PoolAllocations(kTag));
}

TEST(KernelLog, WindowsFormatsAreRendered) {
    struct Case {
        std::string expect;
        std::string got;
    };
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"Brevik");
    ANSI_STRING as;
    RtlInitAnsiString(&as, "ansi");
    auto line = [](auto... args) {
        wpk::ClearLog();
        DbgPrint(args...);
        return wpk::Log();
    };
    Case cases[] = {
        {"w=Ελλάδα", line("w=%S", u"Ελλάδα")},
        {"ws=abc|", line("ws=%ws|", u"abc")},
        {"c=Z C=x", line("c=%c C=%C", 'Z', (int)u'x')},
        {"64=-1234567890123 u=18446744073709551615", line("64=%I64d u=%I64u", -1234567890123LL, ~0ULL)},
        {"x=00ab X=DEAD d=-5 s=str", line("x=%04x X=%X d=%d s=%s", 0xab, 0xdeadu, -5, "str")},
        {"p=0000ABCD", line("p=%p", (void*)0xABCD)},
        {"wZ=Brevik Z=ansi", line("wZ=%wZ Z=%Z", &us, &as)},
        {"null=(null) 100%", line("null=%s 100%%", (const char*)nullptr)},
        {"lu=4000000000 hd=-1", line("lu=%lu hd=%hd", 4000000000UL, 0xFFFF)},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expect, c.got);
}

TEST(KernelRtl, CountedStringsConvertAndCompare) {
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, u"DriverData");
    RtlInitUnicodeString(&b, u"driverdata");
    EXPECT_EQ(20, a.Length);
    EXPECT_EQ(22, a.MaximumLength);
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
    ANSI_STRING s;
    ASSERT_EQ(STATUS_SUCCESS, RtlUnicodeStringToAnsiString(&s, &a, TRUE));
    EXPECT_EQ(std::string("DriverData"), std::string(s.Buffer, s.Length));
    RtlFreeAnsiString(&s);
    WCHAR buf[8];
    UNICODE_STRING d{0, sizeof buf, buf};
    EXPECT_EQ(STATUS_SUCCESS, RtlAppendUnicodeToString(&d, u"1234"));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, RtlAppendUnicodeToString(&d, u"56789"));
    ULONG v = 0;
    RtlInitUnicodeString(&a, u"0x1F");
    EXPECT_EQ(STATUS_SUCCESS, RtlUnicodeStringToInteger(&a, 0, &v));
    EXPECT_EQ(31u, v);
    EXPECT_EQ(0u, wpk::PoolAllocations());
}

}  // namespace
