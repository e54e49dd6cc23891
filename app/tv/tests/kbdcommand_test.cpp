// The main window's key table: read from the data folder's "HotKey\HotKey.def" when the main
// window object is made and written back when it goes.
#include <FrameFixture.h>

#include <vector>

#include "FileIo.h"
#include "KbdCommandDlg.h"

namespace {

const char kKeyFile[] = "C:\\Data\\HotKey\\HotKey.def";

class KbdCommandTest : public FrameTest {
protected:
    void SetUp() override {
        DeleteFileA(kKeyFile);
        FrameTest::SetUp();
    }
};

TEST_F(KbdCommandTest, TheMainWindowReadsTheKeyFileAndWritesItWhenItGoes) {
    int index = -1;
    ASSERT_TRUE(frame->KbdCommand());
    ASSERT_EQ(frame->KbdCommand()->FindCommand(0, 'R', 19, &index), 1);
    EXPECT_EQ(index, kKeyRecord);
    frame.reset();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(fileio::ReadAll(kKeyFile, &bytes, 1 << 20), fileio::ReadResult::ok);
    ASSERT_EQ(bytes.size(), kHotKeyFileBytes);

    // Record moved to F9: the next main window finds it there and no longer at R.
    HotKeyEntry f9 = {0, 67, 0x78};
    memcpy(bytes.data() + 8 + kKeyRecord * sizeof(HotKeyEntry), &f9, sizeof(f9));
    ASSERT_TRUE(fileio::WriteAll(kKeyFile, bytes.data(), DWORD(bytes.size())));
    FrameLinks links;
    links.api = &api;
    frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
    EXPECT_EQ(frame->KbdCommand()->FindCommand(0, 'R', 19, &index), 0);
    ASSERT_EQ(frame->KbdCommand()->FindCommand(0, VK_F9, 67, &index), 1);
    EXPECT_EQ(index, kKeyRecord);
}

}  // namespace
