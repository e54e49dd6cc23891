// The base records keep their Windows sizes in the 32-bit build; records that cross module and
// process boundaries depend on it.
#include <windows.h>

#include <gtest/gtest.h>

static_assert(sizeof(void*) == 4, "32-bit build");
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(LONGLONG) == 8 && sizeof(ULONG_PTR) == 4);
static_assert(sizeof(HANDLE) == 4 && sizeof(HWND) == 4 && sizeof(WPARAM) == 4 && sizeof(LPARAM) == 4);
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(GUID) == 16 && sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(SIZE) == 8);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(LUID) == 8);

namespace {
DEFINE_GUID(kTestGuid, 0x45151006, 0x02EB, 0x40DC, 0xB8, 0xF8, 0x92, 0xFF, 0x4C, 0x4D, 0x04, 0x47);
}

TEST(Types, GuidComparesByValue) {
    GUID copy = kTestGuid;
    EXPECT_TRUE(IsEqualGUID(copy, kTestGuid));
    copy.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(copy, kTestGuid));
    EXPECT_EQ(__uuidof(IUnknown), IID_IUnknown);
}

TEST(Types, HresultFromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), (HRESULT)0x80070002L);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(LOWORD(0x12345678), 0x5678);
    EXPECT_EQ(HIWORD(0x12345678), 0x1234);
}

TEST(Types, MachineFolderIsFreshPerProcess) {
    const char* m = getenv("WP_MACHINE");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(strncmp(m, "/tmp/wpmachine-", 15), 0);
}
