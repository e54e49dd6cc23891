#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

TEST(ShellFolders, KnownFoldersArePathsOfTheMachineAndExist) {
    SetEnvironmentVariableA("USERNAME", "tester");
    struct Case {
        int csidl;
        const char* path;
    } cases[] = {
        {CSIDL_APPDATA, "C:\\Users\\tester\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, "C:\\Users\\tester\\AppData\\Local"},
        {CSIDL_PERSONAL, "C:\\Users\\tester\\Documents"},
        {CSIDL_PROGRAM_FILES, "C:\\Program Files"},
        {CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
        {CSIDL_APPDATA | CSIDL_FLAG_CREATE, "C:\\Users\\tester\\AppData\\Roaming"},
    };
    for (const Case& c : cases) {
        char path[MAX_PATH] = "junk";
        ASSERT_EQ(S_OK, SHGetFolderPathA(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path)) << c.path;
        EXPECT_STREQ(c.path, path);
        DWORD attrs = GetFileAttributesA(path);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attrs) << path;
        EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << path;
    }
    // A file can be made in the folder the application keeps its settings in.
    char appdata[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, appdata, CSIDL_APPDATA, FALSE));
    std::string dir = std::string(appdata) + "\\Vendor";
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
}

TEST(ShellFolders, BadRequestsAreRefused) {
    char path[MAX_PATH] = "junk";
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, 0x7e, nullptr, 0, path));
    EXPECT_STREQ("", path);
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr));
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, nullptr, CSIDL_PROGRAM_FILES, FALSE));
}
