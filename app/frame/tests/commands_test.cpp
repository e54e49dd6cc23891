// The main window object's commands over the recording capture API: the key table's keys, the
// wheel, the number keys of a TV source, the sleep and source keys with their quick-press
// windows, the control bar, the popup menu and the remote-control keys.
#include "FrameFixture.h"

#include <sim/clock.h>

#include <cstring>
#include <functional>

namespace {

class CommandsTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        CreateDirectoryA("C:\\Data\\Record", nullptr);
        Open();
        CloseBoxes();
        api.Clear();
        api.records.clear();
    }
    // A key press as the frame's message loop hands it over: virtual key and scan code.
    LRESULT Key(UINT vk, UINT scan, UINT message = WM_KEYDOWN) {
        return frame->OnFrameKey(message, vk, LPARAM(1 | (scan << 16)));
    }
    void Later(DWORD ms) { WpClockSetTickCount(WpClockNowMs() + ms); }
    void MakeTv() {
        SourceRequest r = {CapGraphCard, nullptr, 0, kKeepAudioInput, 0, 2};
        frame->SwitchSource(r);
        ASSERT_TRUE(frame->IsTvSource());
        api.Clear();
    }
};

// The default key table: R records, Ctrl+R is "Record_S"; an unmatched key is left alone.
TEST_F(CommandsTest, KeysOfTheTableRunTheirCommands) {
    EXPECT_EQ(1, Key('R', 19));
    ASSERT_EQ(1u, api.records.size());
    EXPECT_EQ(1, api.records[0].start);
    EXPECT_EQ(1u, frame->RecordState());
    EXPECT_EQ(1, Key('R', 19)) << "the same key stops";
    EXPECT_EQ(0u, frame->RecordState());
    EXPECT_EQ(0, Key('Q', 16));
    EXPECT_EQ(0, frame->OnFrameKey(WM_SYSCHAR, 'r', 0));
    // The same virtual key with another scan code is another key.
    api.records.clear();
    EXPECT_EQ(0, Key('R', 0x93));
    EXPECT_TRUE(api.records.empty());
    // WM_SYSKEYDOWN (the keys of a window without the focus) takes the same table.
    EXPECT_EQ(1, Key('R', 19, WM_SYSKEYDOWN));
    EXPECT_EQ(1u, api.records.size());
}

TEST_F(CommandsTest, TheWheelTurnsTheVolumeWithoutATvTuner) {
    DWORD before = frame->Main()->m_CapConfig.volume;
    for (DWORD option : {0u, 1u}) {
        frame->Main()->m_MouseWheelOpt = option;
        EXPECT_EQ(1, frame->OnFrameKey(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0));
    }
    EXPECT_EQ(before + 2, frame->Main()->m_CapConfig.volume) << "whatever the option says";
    EXPECT_EQ(1, frame->OnFrameKey(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), 0));
    EXPECT_EQ(before + 1, frame->Main()->m_CapConfig.volume);
    char expected[16];
    wsprintfA(expected, "Vol %d", int(before + 1));
    EXPECT_STREQ(expected, frame->Shown().osd);
}

TEST_F(CommandsTest, VolumeStaysWithinItsRangeAndMuteShowsItsButton) {
    frame->Main()->m_CapConfig.volume = 99;
    frame->ChangeVolume(+1);
    frame->ChangeVolume(+1);
    EXPECT_EQ(100u, frame->Main()->m_CapConfig.volume);
    frame->Main()->m_CapConfig.volume = 1;
    frame->ChangeVolume(-1);
    frame->ChangeVolume(-1);
    EXPECT_EQ(0u, frame->Main()->m_CapConfig.volume);
    frame->SetMute(TRUE);
    EXPECT_TRUE(frame->IsMuted());
    EXPECT_STREQ("\xC0\xBD\xBC\xD2\xB0\xC5", frame->Shown().osd);
    EXPECT_EQ(144, frame->Button(1127)->image[0]);
    frame->SetMute(FALSE);
    EXPECT_FALSE(frame->IsMuted());
    EXPECT_EQ(146, frame->Button(1127)->image[0]);
}

TEST_F(CommandsTest, NumberKeysOfATvSourceTuneTheEnteredChannel) {
    EXPECT_EQ(0, Key('1', 2)) << "no numeric entry without a TV source";
    MakeTv();
    for (UINT vk : {UINT('1'), UINT(VK_NUMPAD2)})
        EXPECT_EQ(1, Key(vk, 0));
    EXPECT_EQ(1, Key(VK_SUBTRACT, 0x4A));
    EXPECT_EQ(1, Key('5', 6));
    EXPECT_STREQ("12-5", frame->Shown().osd);
    // Enter belongs to the key table (a window command); the remote's Enter ends the entry.
    EXPECT_EQ(1, frame->ExecKeyCommand(22));
    EXPECT_EQ(12, frame->TunedMajor());
    EXPECT_EQ(5, frame->TunedMinor());
    EXPECT_EQ(0, Key(VK_SUBTRACT, 0x4A)) << "minus without an entry is not taken";
    // "7" alone is tuned when the entry's time is up.
    EXPECT_EQ(1, Key('7', 8));
    SendMessageA(frame->FrameWindow(), WM_TIMER, kTimerOneShot, 0);
    EXPECT_EQ(7, frame->TunedMajor());
    EXPECT_EQ(0, frame->TunedMinor());
    EXPECT_EQ(0, frame->TuneByNumberText("0-3"));
}

TEST_F(CommandsTest, TheSleepKeyStepsOnlyWhenPressedQuickly) {
    frame->CycleSleepTimer();
    EXPECT_STREQ("Sleep : OFF", frame->Shown().osd);
    Later(500);
    frame->CycleSleepTimer();
    EXPECT_EQ(1, frame->SleepIndex());
    EXPECT_STREQ("Sleep : 10 Min", frame->Shown().osd);
    Later(2000);
    frame->CycleSleepTimer();
    EXPECT_EQ(1, frame->SleepIndex()) << "a press after 2 s only shows the choice";
    EXPECT_STREQ("Sleep : 10 Min", frame->Shown().osd);
    for (int i = 0; i < 7; ++i) {
        Later(100);
        frame->CycleSleepTimer();
    }
    EXPECT_EQ(0, frame->SleepIndex()) << "after 180 minutes comes OFF";
}

// The source key: a single press shows the source; quick presses step through the sources the
// card has and switch 1.5 s after the last.
TEST_F(CommandsTest, TheSourceKeyStepsThroughTheCardsSourcesAndSwitchesLater) {
    frame->CycleSourceOsd();
    EXPECT_STREQ("HDMI", frame->Shown().osd);
    Later(300);
    frame->CycleSourceOsd();
    EXPECT_STREQ("Component", frame->Shown().osd) << "HDMI2, TV and the analogue inputs are absent";
    EXPECT_EQ(0, api.Count("BuildGraphAsync"));
    SendMessageA(frame->FrameWindow(), WM_TIMER, kTimerOneShot, 0);
    EXPECT_EQ(3u, frame->Driver()->m_DrvParam.videoInput);
    EXPECT_EQ(1, api.Count("BuildGraphAsync"));
}

TEST_F(CommandsTest, TheAspectCycle) {
    struct Step {
        DWORD mode, x, y;
        const char* text;
    } steps[] = {
        {1, 400, 300, " 4 : 3"},
        {2, 300, 200, " 3 : 2"},
        {4, 1600, 1000, " 16 : 10"},
        {3, 1600, 900, " 16 : 9"},
    };
    frame->Main()->m_ScrRatioMode = 0;
    for (const Step& s : steps) {
        frame->CycleAspect();
        EXPECT_EQ(s.mode, frame->Main()->m_ScrRatioMode);
        EXPECT_EQ(s.x, frame->Main()->m_ScrRatioX);
        EXPECT_EQ(s.y, frame->Main()->m_ScrRatioY);
        EXPECT_STREQ(s.text, frame->Shown().status);
    }
    frame->Main()->m_UserScrRatioX = 2100;
    frame->Main()->m_UserScrRatioY = 900;
    frame->CycleAspect();
    EXPECT_EQ(5u, frame->Main()->m_ScrRatioMode);
    EXPECT_STREQ(" 21 : 9", frame->Shown().status);
}

TEST_F(CommandsTest, BarMenuAndRemoteCommands) {
    struct Case {
        const char* what;
        std::function<int()> run;
        int records;  // record calls it makes
    } cases[] = {
        {"record button", [&] { return int(SendMessageA(frame->FrameWindow(), WM_COMMAND, 1128, 0)); }, 1},
        {"record menu item", [&] { return frame->OnMenuCommand(40048, 0); }, 1},
        {"menu item with another code", [&] { return frame->OnMenuCommand(MAKEWPARAM(40048, 1), 0); }, 0},
        {"stop record while only requested", [&] { return frame->OnMenuCommand(40050, 0); }, 0},
        {"remote record", [&] { return frame->ExecKeyCommand(26); }, 1},
        {"remote 28 while idle", [&] { return frame->ExecKeyCommand(28); }, 0},
        {"unknown menu id", [&] { return frame->OnMenuCommand(40047, 0); }, 0},
        {"unknown remote key", [&] { return frame->ExecKeyCommand(99); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.records.clear();
        c.run();
        EXPECT_EQ(size_t(c.records), api.records.size());
        if (frame->RecordState())
            frame->ToggleRecord();
    }
    EXPECT_EQ(0, frame->OnMenuCommand(40047, 0));
    // Remote 28 stops a requested recording.
    frame->ToggleRecord();
    api.records.clear();
    EXPECT_EQ(1, frame->ExecKeyCommand(28));
    ASSERT_EQ(1u, api.records.size());
    EXPECT_EQ(0, api.records[0].start);
}

// Captions, subtitles and languages of the picture's menu: captions apply to digital TV and
// files, subtitles to files only; a file's choices take effect from its last position again.
TEST_F(CommandsTest, CaptionSubtitleAndLanguageItems) {
    frame->OnMenuCommand(40142, 0);
    EXPECT_EQ(3u, frame->CaptionChoice());
    EXPECT_EQ(0, api.Count("SetCaptionSync")) << "a card source shows no captions";
    frame->OnMenuCommand(40093, 0);
    EXPECT_EQ(0, api.Count("SelectTracksAsync")) << "subtitles are a file's";
    SourceRequest file = {CapGraphPlayback, "C:\\Data\\a.mkv", kKeepVideoInput, kKeepAudioInput, 5, 0};
    frame->SwitchSource(file);
    ASSERT_TRUE(frame->IsFilePlayback());
    api.Clear();
    frame->OnMenuCommand(40093, 0);
    EXPECT_EQ(3u, frame->SubtitleChoice());
    EXPECT_EQ(1, api.Count("SelectTracksAsync"));
    EXPECT_EQ(1, api.Count("SetPlayPositionAsync"));
    api.Clear();
    frame->OnMenuCommand(40141, 0);
    EXPECT_EQ(1u, frame->Main()->m_DtvCcOnOff);
    EXPECT_EQ(1, api.Count("SetCaptionSync"));
    frame->OnMenuCommand(40139, 0);
    EXPECT_EQ(0u, frame->Main()->m_DtvCcOnOff);
    api.Clear();
    frame->OnMenuCommand(40132, 0);
    EXPECT_EQ(2u, frame->AudioChoice());
    EXPECT_EQ(1, api.Count("SelectTracksAsync")) << "a file that is no transport stream picks its track";
}

}  // namespace
