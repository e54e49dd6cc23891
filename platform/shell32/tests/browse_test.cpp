#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <sim/shell.h>

#include <gtest/gtest.h>

TEST(FolderBrowser, AnswerComesBackAsAnItemListWithItsPath) {
    CreateDirectoryA("C:\\Recordings", nullptr);
    char display[MAX_PATH] = "";
    BROWSEINFOA bi = {};
    bi.pszDisplayName = display;
    bi.lpszTitle = "Choose the folder for recordings";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    WpShellAnswerFolderDialog("C:\\Recordings\\");
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
    ASSERT_TRUE(pidl);
    EXPECT_STREQ("Recordings", display);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
    EXPECT_STREQ("C:\\Recordings", path);
    CoTaskMemFree(pidl);

    EXPECT_EQ(nullptr, SHBrowseForFolderA(&bi)) << "answer used once; unanswered means cancel";
}

TEST(FolderBrowser, CancelMissingFoldersAndBadListsAreRefused) {
    BROWSEINFOA bi = {};
    WpShellAnswerFolderDialog(nullptr);
    EXPECT_EQ(nullptr, SHBrowseForFolderA(&bi));
    WpShellAnswerFolderDialog("C:\\Nowhere");
    EXPECT_EQ(nullptr, SHBrowseForFolderA(&bi));
    EXPECT_EQ(nullptr, SHBrowseForFolderA(nullptr));

    char path[MAX_PATH] = "junk";
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    EXPECT_STREQ("", path);
    BYTE empty[2] = {0, 0};
    EXPECT_FALSE(SHGetPathFromIDListA((PCIDLIST_ABSOLUTE)empty, path));
    BYTE foreign[12] = {12, 0, 'X', 'Y', 'Z', 'W', 'a', 'b', 'c', 0, 0, 0};
    EXPECT_FALSE(SHGetPathFromIDListA((PCIDLIST_ABSOLUTE)foreign, path));
    EXPECT_FALSE(SHGetPathFromIDListA((PCIDLIST_ABSOLUTE)empty, nullptr));
}
