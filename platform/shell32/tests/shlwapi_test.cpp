#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

TEST(ShellRegistry, DeleteKeyRemovesTheWholeTree) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\ShellTest\\Inner\\Deep", &key));
    DWORD v = 5;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "n", 0, REG_DWORD, (const BYTE*)&v, sizeof v));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_SUCCESS, SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\ShellTest"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_CURRENT_USER, "Software\\ShellTest", &key));
    EXPECT_NE(ERROR_SUCCESS, SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\ShellTest"));
}
