#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <sim/machine.h>
#include <sim/shell.h>

#include "window_fixture.h"

#include <cstring>

using DropTest = ShellWindowTest;

TEST_F(DropTest, DroppedFilesArriveAsAnHdropTheQueriesRead) {
    const LPCSTR paths[] = {"C:\\Videos\\first clip.ts", "D:\\b.mkv"};
    POINT pt = {12, 34};
    EXPECT_FALSE(WpDropFiles(hwnd, pt, paths, 2)) << "window does not accept files yet";
    DragAcceptFiles(hwnd, TRUE);
    EXPECT_TRUE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    DWORD blocks = WpGlobalBlockCount();
    ASSERT_TRUE(WpDropFiles(hwnd, pt, paths, 2));

    MSG msg;
    ASSERT_TRUE(Take(WM_DROPFILES, &msg));
    HDROP drop = (HDROP)msg.wParam;
    EXPECT_EQ(2u, DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0));
    EXPECT_EQ(strlen(paths[0]), DragQueryFileA(drop, 0, nullptr, 0));
    char buf[MAX_PATH];
    EXPECT_EQ(strlen(paths[1]), DragQueryFileA(drop, 1, buf, sizeof buf));
    EXPECT_STREQ(paths[1], buf);
    // A short buffer gets the start of the name, NUL-ended.
    EXPECT_EQ(5u, DragQueryFileA(drop, 0, buf, 6));
    EXPECT_STREQ("C:\\Vi", buf);
    EXPECT_EQ(0u, DragQueryFileA(drop, 2, buf, sizeof buf));
    POINT at = {};
    EXPECT_TRUE(DragQueryPoint(drop, &at));
    EXPECT_EQ(12, at.x);
    EXPECT_EQ(34, at.y);
    DragFinish(drop);
    EXPECT_EQ(blocks, WpGlobalBlockCount());

    DragAcceptFiles(hwnd, FALSE);
    EXPECT_FALSE(WpDropFiles(hwnd, pt, paths, 2));
}

TEST_F(DropTest, BlocksNotLaidOutAsDropFilesAreRefused) {
    char buf[16] = "keep";
    EXPECT_EQ(0u, DragQueryFileA(nullptr, 0xFFFFFFFF, nullptr, 0));
    EXPECT_EQ(0u, DragQueryFileA((HDROP)(UINT_PTR)0xdead0, 0, buf, sizeof buf));
    EXPECT_STREQ("keep", buf);
    DragFinish(nullptr);
    DragFinish((HDROP)(UINT_PTR)0xdead0);

    // Offset past the end of the block, and names without their final NUL.
    HGLOBAL bad = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + 4);
    DROPFILES* df = (DROPFILES*)GlobalLock(bad);
    df->pFiles = 0x10000;
    GlobalUnlock(bad);
    EXPECT_EQ(0u, DragQueryFileA((HDROP)bad, 0xFFFFFFFF, nullptr, 0));
    df = (DROPFILES*)GlobalLock(bad);
    df->pFiles = sizeof(DROPFILES);
    memcpy(df + 1, "abcd", 4);
    GlobalUnlock(bad);
    EXPECT_EQ(1u, DragQueryFileA((HDROP)bad, 0xFFFFFFFF, nullptr, 0));
    EXPECT_EQ(4u, DragQueryFileA((HDROP)bad, 0, buf, sizeof buf));
    EXPECT_STREQ("abcd", buf);
    DragFinish((HDROP)bad);

    DragAcceptFiles(hwnd, TRUE);
    const LPCSTR none[] = {nullptr};
    EXPECT_FALSE(WpDropFiles(hwnd, POINT{0, 0}, none, 1));
    EXPECT_FALSE(WpDropFiles(hwnd, POINT{0, 0}, nullptr, 0));
}
