// The main window's bars: the status message stack in column 5, the status columns and their
// widths, the items by capability and bar mode, and the layout: where the bars go, aspect sizing,
// bars shown on mouse, maximizing and restoring.
#include "BarFixture.h"

#include <sim/machine.h>

#include "StatusMsgStack.h"

#include <ChManager.h>

#include <string.h>

namespace {

// Moves the wall clock on by some seconds.
void AdvanceLocal(double seconds) {
    // Status times count 100 ns units, so a second is 10000000 of them and 1.5 seconds adds
    // 15000000. LocalNow is already local time, and the FILETIME to SYSTEMTIME step makes no zone
    // change, so the result can be set as the local time directly. Tick counts are moved by
    // AdvanceTicks instead.
    ULONGLONG t = CStatusMsgStack::LocalNow() + ULONGLONG(seconds * 10000000.0);
    FILETIME ft = {DWORD(t), DWORD(t >> 32)};
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    WpClockSetLocalTime(&st);
}

// Moves the tick counts (and the multimedia timer) on by some milliseconds.
void AdvanceTicks(DWORD ms) { WpClockSetTickCount(WpClockNowMs() + ms); }

// Opens the main window with chosen bar modes and reads its bars back. Modes used here: 0 makes no
// window, 1 shows the bar, 2 makes it hidden until the mouse calls for it; maximizing brings in 3
// and 4 as well. A case either reads pane texts and item records or drives TrackMouse with points
// in the frame's client area.
class BarsTest : public FrameTest {
protected:
    // FrameLinks takes the address of the capabilities, so the value lives in the fixture and not
    // in OpenWith's parameter. It stays readable after OpenWith returns and until TearDown has
    // dropped the frame.
    DWORD m_Caps = 0;
    // The links go in through the constructor, so other capabilities need another frame. With caps
    // of 0 the frame that SetUp built is used, with no hwCaps link set.
    HWND OpenWith(DWORD title, DWORD control, DWORD status, DWORD caps = 0) {
        if (caps) {
            // Dropped before the new one is built; a bare reset(new ...) would construct the
            // second frame while the first still lives.
            frame.reset();
            FrameLinks links;
            links.api = &api;
            m_Caps = caps;
            links.hwCaps = &m_Caps;
            frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
        }
        // The modes must be in place before Open, whose Create call makes the bar windows by them.
        // Index 0 is the title bar, 1 the control bar, 2 the status bar.
        frame->Main()->m_BarView[0] = title;
        frame->Main()->m_BarView[1] = control;
        frame->Main()->m_BarView[2] = status;
        HWND outer = Open();
        PumpMessages();
        return outer;
    }
    const char* Column(int i) { return frame->StatusBar()->PaneText(i); }
    RECT Placed(CBarCtrl* bar) { return bar->PlacedRect(); }
    RECT FrameClient() {
        RECT c;
        GetClientRect(frame->FrameWindow(), &c);
        return c;
    }
    // A null bar and a bar without a window both count as not shown, so the cases can ask about
    // mode 0 bars without a check of their own.
    static bool Shown(CBarCtrl* bar) { return bar && bar->Window() && IsWindowVisible(bar->Window()); }
    // Taken from the placed rectangle, not from the window, so it also gives the point for a bar
    // that is still hidden. That is where the mouse has to go to bring it up.
    POINT Inside(CBarCtrl* bar) {
        const RECT& r = bar->PlacedRect();
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

// ---------------------------------------------------------------------------------------------
// The status message stack

TEST_F(BarsTest, ANoticeCoversTheFileNameUntilItExpires) {
    OpenWith(0, 1, 1);
    CStatusMsgStack* stack = frame->StatusStack();
    // With the last argument TRUE the pane gets a tab before the text, which is why the column
    // reads "\tclip.avi"; texts pushed with FALSE appear as they are.
    stack->Push(1, "clip.avi", kStatusNever, 0x787878, 0, TRUE);
    EXPECT_STREQ(Column(5), "\tclip.avi");
    frame->ShowStatusMessage(" Capture Ok", 2);
    EXPECT_STREQ(Column(5), " Capture Ok");
    COLORREF colour = 0;
    int count = 0, font = 0;
    frame->StatusBar()->GetPaneStyle(5, &font, &colour, &count);
    EXPECT_EQ(colour, COLORREF(0xA0A0A0));
    // The notice was given 2 seconds. After 1 second ExpireLevels must leave it; after 1 + 1.5 =
    // 2.5 seconds it takes it off, and the level below comes back with its own colour as well as
    // its text.
    AdvanceLocal(1);
    stack->ExpireLevels();
    EXPECT_STREQ(Column(5), " Capture Ok");
    AdvanceLocal(1.5);
    stack->ExpireLevels();
    EXPECT_STREQ(Column(5), "\tclip.avi");
    frame->StatusBar()->GetPaneStyle(5, &font, &colour, &count);
    EXPECT_EQ(colour, COLORREF(0x787878));
}

TEST_F(BarsTest, LowerLevelsWaitUnderAHigherOne) {
    OpenWith(0, 1, 1);
    CStatusMsgStack* stack = frame->StatusStack();
    // ShowStatusMessage writes to level 3, as the Pop(3) further down shows, so the pushes and
    // pops at level 1 change what is stored without touching the pane.
    frame->ShowStatusMessage(" Capture Error", 60);
    stack->Push(1, "file.mp4", kStatusNever, 0x787878, 0, TRUE);
    EXPECT_STREQ(Column(5), " Capture Error");
    stack->Pop(1);
    EXPECT_STREQ(Column(5), " Capture Error");
    stack->Push(1, "file.mp4", kStatusNever, 0x787878, 0, TRUE);
    // Level 1 was filled again while covered, so uncovering it shows the text straight away with
    // no new push.
    stack->Pop(3);
    EXPECT_STREQ(Column(5), "\tfile.mp4");
    stack->Pop(1);
    EXPECT_STREQ(Column(5), "");
    // Level 0 does nothing when pushed and empties every level when popped.
    stack->Push(0, "none", kStatusNever, 0, 0, FALSE);
    EXPECT_STREQ(Column(5), "");
    // Two filled levels with an empty one between them: Pop(0) has to clear both, and the shown
    // level then reads 0, meaning that nothing is displayed.
    stack->Push(2, "two", kStatusNever, 0, 0, FALSE);
    stack->Push(4, "four", kStatusNever, 0, 0, FALSE);
    stack->Pop(0);
    EXPECT_STREQ(Column(5), "");
    EXPECT_EQ(stack->ShownLevel(), 0);
}

TEST_F(BarsTest, ExpiredLevelsGoOnePerTickTheHigherFirst) {
    OpenWith(0, 1, 1);
    CStatusMsgStack* stack = frame->StatusStack();
    // One second ahead, in the stack's 100 ns units. Both messages get the same expiry, so only
    // the level decides which goes first.
    ULONGLONG soon = CStatusMsgStack::LocalNow() + 10000000ULL;
    stack->Push(1, "stays", kStatusNever, 0x787878, 0, TRUE);
    stack->Push(2, "two", soon, 0, 0, FALSE);
    stack->Push(4, "four", soon, 0, 0, FALSE);
    EXPECT_STREQ(Column(5), "four");
    EXPECT_FALSE(stack->IsExpired(4));
    AdvanceLocal(2);
    EXPECT_TRUE(stack->IsExpired(4));
    EXPECT_TRUE(stack->IsExpired(3));  // empty
    // An empty level counts as expired, but level 0 does not, even though it holds no message.
    EXPECT_FALSE(stack->IsExpired(0));
    // Each call takes off a single level although both are overdue: the first uncovers "two", the
    // second "stays".
    stack->ExpireLevels();
    EXPECT_STREQ(Column(5), "two");
    stack->ExpireLevels();
    EXPECT_STREQ(Column(5), "\tstays");
    // A message that never expires stays for good.
    AdvanceLocal(400.0 * 86400);
    stack->ExpireLevels();
    EXPECT_STREQ(Column(5), "\tstays");
    EXPECT_FALSE(stack->IsExpired(1));
}

// A guide line longer than a level's text is cut there, not written past it.
TEST_F(BarsTest, ALongMessageIsCutToItsLevel) {
    OpenWith(0, 1, 1);
    std::string line(128, 'T');
    frame->StatusStack()->Push(1, line.c_str(), kStatusNever, 0x787878, 0, TRUE);
    // The level keeps 79 characters; the pane shows its own 79 of "\t%s".
    std::string kept = "\t" + std::string(kStatusTextBytes - 1, 'T');
    // The tab uses one of the pane's 79 characters, so of the 128 pushed the pane shows the tab
    // and 78 of the letters, one fewer than the level itself keeps.
    EXPECT_EQ(std::string(Column(5)), kept.substr(0, 79));
}

// ---------------------------------------------------------------------------------------------
// Status columns

TEST_F(BarsTest, RatioTexts) {
    struct Case {
        DWORD x, y;
        const char* text;
    } cases[] = {
        {1600, 900, " 16 : 9"},   {1920, 1080, " 16 : 9"}, {720, 480, " 6 : 4"},     {185, 100, " 1.8 : 1"},
        {640, 480, " 4 : 3"},     {1280, 720, " 16 : 9"},  {100, 185, " 1 : 1.8"},   {185, 185, " 1.8 : 1.8"},
        {1000, 562, " 10 : 5.6"}, {0, 0, " 0 : 0"},        {2400, 1000, " 24 : 10"},
    };
    // The second decimal is dropped, not rounded: 185 by 100 is 1.85 and reads 1.8. Sides are not
    // brought to lowest terms either, so 720 x 480 gives 6 : 4 and 2400 x 1000 gives 24 : 10. Two
    // zero sides give 0 : 0 without a division by zero.
    for (const Case& c : cases) {
        char out[40];
        CCaptureFrame::RatioText(c.x, c.y, out);
        EXPECT_STREQ(out, c.text) << c.x << " : " << c.y;
    }
}

// The expected edges come from widths in the proportion 8, 13, 7, 10, 5, 12, 10, together 65. Each
// width is cut to whole pixels before it is added: at 700 the first is 700 * 8 / 65 = 86, the
// second 140, so the second edge is 226 and the last one 697, not 700.
TEST_F(BarsTest, StatusColumnEdgesFollowTheirWeights) {
    Open();
    struct Case {
        bool tv;
        int W, widest;
        int edges[7];
    } cases[] = {
        {false, 700, 150, {86, 226, 301, 408, 461, 590, 697}},
        {false, 2000, 150, {269, 706, 941, 1277, 1445, 1848, 1998}},  // the size column at its limit
        {false, 100, 150, {12, 32, 42, 57, 64, 82, 97}},              // narrower than the texts
    };
    // At 2000 the size column's share would be 307, over the widest text of 150, so it gets 150.
    // The other six share the remaining 1850 by their weights, which add up to 55: the first is
    // 1850 * 8 / 55 = 269, and the last edge is 1848 + 150 = 1998.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.W);
        int e[7];
        frame->StatusColumnEdges(c.W, c.widest, e);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(e[i], c.edges[i]) << i;
    }
    // The bar itself has its seven panes by the same rule.
    CBarCtrl* bar = frame->StatusBar();
    ASSERT_EQ(bar->PaneCount(), 7);
    int e[7];
    RECT c;
    GetClientRect(bar->Window(), &c);
    // The widest size text is measured in the bar's own font, so the expected edges follow the
    // font and the client width and need no fixed numbers.
    frame->StatusColumnEdges(c.right, bar->MeasureText(" 3840 x 2160  160 : 900 ", -1), e);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bar->PaneRect(i).right, e[i]) << i;
    // The last pane runs to the client edge instead of its computed edge, taking up the few pixels
    // lost when the widths were cut to whole numbers.
    EXPECT_EQ(bar->PaneRect(6).right, c.right);
}

TEST_F(BarsTest, ColumnsOfTheCardSource) {
    OpenWith(0, 1, 1);
    // The card's HDMI input, as the fixture's driver settings have it.
    EXPECT_STREQ(Column(0), "\tHDMI (V)");
    EXPECT_STREQ(Column(2), "\tHDMI (A)");
    EXPECT_STREQ(Column(3), "\t No Audio data");
    // Rates are passed times 100. The extra value 4800 is printed before the slash as 48.00 and
    // the rate 5994 after it as 59.94.
    frame->ShowVideoColumn(1920, 1080, 16, 1, 5994, 4800);
    EXPECT_STREQ(Column(1), "\t 1920 x 1080 i 16bit 48.00 /59.94 fr");
    frame->ShowAudioFormatColumn(1, 6, 0, 48000);
    EXPECT_STREQ(Column(3), "\t AC3 6 ch 48.000 Khz");
    // A type without a name still gets a full column: only the name becomes Unknown, while the
    // channels and the rate are printed as usual, 44100 as 44.100.
    frame->ShowAudioFormatColumn(42, 2, 0, 44100);
    EXPECT_STREQ(Column(3), "\t Unknown 2 ch 44.100 Khz");
    frame->ShowGraphState(4);
    EXPECT_STREQ(Column(4), "\tRun Ok");
    frame->ShowGraphState(5);  // no text: unchanged
    EXPECT_STREQ(Column(4), "\tRun Ok");
    Notify(CapNotifyProgress, 7);
    EXPECT_STREQ(Column(4), "\tLoad Ok");
    RECT view;
    // The expected text is built from the live view size, since the window opens at a default size
    // that the case does not fix.
    ASSERT_TRUE(frame->GetCurrentViewClient(&view));
    char size[64];
    wsprintfA(size, "  %d x %d  free", int(view.right), int(view.bottom));
    frame->Main()->m_ScrRatioMode = 0;
    frame->ShowSizeColumn();
    EXPECT_STREQ(Column(6), size);
    frame->Main()->m_ScrRatioMode = 1;
    frame->Main()->m_ScrRatioX = 1600;
    frame->Main()->m_ScrRatioY = 900;
    frame->ShowSizeColumn();
    wsprintfA(size, "\t%d x %d 16 : 9", int(view.right), int(view.bottom));
    EXPECT_STREQ(Column(6), size);
}

// Digital TV's signal report rewrites the video column with the channel's format and the signal
// strength in the place of the extra value, when the command queue has room; the countdown after
// a tune does not hold the column back.
TEST_F(BarsTest, TheSignalReportShowsTheStrengthInTheVideoColumn) {
    OpenWith(0, 1, 1);
    frame->Main()->m_CapConfig.graphMode = CapGraphDigitalTv;
    frame->Driver()->m_DrvParam.videoInput = 0;
    SourceRequest dtv = {CapGraphDigitalTv, nullptr, 0, kKeepAudioInput, 0, 2};
    ASSERT_EQ(frame->SwitchSource(dtv), 1);
    CapChannelInfo channel = {};
    channel.major = 7;
    channel.minor = 1;
    channel.h264 = 1;
    // The signal report takes its codec name from the channel record, so a record with h264 set
    // has to be in the current band before the channel change is announced.
    ASSERT_TRUE(frame->ChManager()->AppendRecord(frame->ChManager()->CurrentBand(), channel));
    Notify(CapNotifyChannelChanged, 1);
    struct Case {
        CapVideoFormat format;  // flags, rate x 100, width, height, frame time
        int bits, extra;        // the extra word of the format, never shown here
        LPARAM report;          // strength << 16 | locked
        bool room;
        const char* column;
    } cases[] = {
        {{0, 2997, 1920, 1080, 333667}, 0, 4800, MAKELPARAM(1, 4512), true, "\t H264 1920 x 1080p 29.97 fr 45.12 db"},
        {{1, 2997, 1920, 1080, 333667}, 16, 0, MAKELPARAM(0, 7), true, "\t H264 1920 x 1080i 29.97 fr 0.07 db"},
        {{0, 0, 720, 480, 0}, 0, 0, MAKELPARAM(1, 9000), true, "\t H264 720 x 480p 90.00 db"},
        {{0, 6000, 1280, 720, 0}, 0, 0, MAKELPARAM(1, 5000), false, "\t H264 720 x 480p 90.00 db"},
        {{0, 6000, 1280, 720, 0}, 0, 0, MAKELPARAM(0, 0), true, "\t H264 1280 x 720p 60.0 fr 0.00 db"},
    };
    // The rows run in order on one window, and the fourth depends on the third: with no queue room
    // the column keeps the 720 x 480 text. The strength is the high word times 100, so 4512 reads
    // 45.12 and 7 reads 0.07, locked or not. A rate of 0 leaves the frame rate out, and flag 1
    // turns p into i.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        api.videoFormat = c.format;
        api.videoBits = c.bits;
        api.videoExtra = c.extra;
        api.room = c.room;
        Notify(CapNotifySignalStatus, c.report);
        EXPECT_STREQ(Column(1), c.column);
    }
    api.room = true;
}

// ---------------------------------------------------------------------------------------------
// Items and bar modes

std::vector<DWORD> PaneCommands(CBarCtrl* bar, int pane) {
    // The vector takes as many ids as PaneItems returns, so that count must stay within the
    // array's 16; the fullest pane expected below has 7.
    DWORD c[16];
    int n = bar->PaneItems(pane, c, 16);
    return std::vector<DWORD>(c, c + n);
}

TEST_F(BarsTest, SourceItemsFollowTheCapabilities) {
    struct Case {
        DWORD caps;
        std::vector<DWORD> sources;
        DWORD dtv, atv, chManager;
    } cases[] = {
        {kCapHwCapsThisCard, {1130, 1131, 1138, 1139, 1155}, kItemHidden, kItemHidden, kItemHidden},
        {CapHwDigitalTv | CapHwAnalogTuner | CapHwComposite | CapHwSVideo | CapHwHdmi2Video,
         {1130, 1131, 1132, 1137, 1155, 1156},
         kItemShown,
         kItemShown,
         kItemShown},
        {CapHwAnalogTuner, {1130, 1131, 1155}, kItemHidden, kItemShown, kItemShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        // Nonzero caps make OpenWith build a new frame for each row, so this loop needs no SetUp
        // between rounds.
        OpenWith(0, 1, 1, c.caps);
        CBarCtrl* bar = frame->ControlBar();
        // Items 1130 and 1131 stay in the pane even where their flags say hidden, whereas the
        // other inputs are left out of the list when the capability is missing. That is why the
        // list and the flags are checked separately.
        EXPECT_EQ(PaneCommands(bar, 1), c.sources);
        EXPECT_EQ(bar->ItemDef(1130)->flags, c.dtv);
        EXPECT_EQ(bar->ItemDef(1131)->flags, c.atv);
        EXPECT_EQ(bar->ItemDef(1144)->flags, c.chManager);
        EXPECT_EQ(PaneCommands(bar, 0), (std::vector<DWORD>{1127, 1143}));
        EXPECT_EQ(PaneCommands(bar, 2), (std::vector<DWORD>{1150, 1148, 1151}));
        EXPECT_EQ(PaneCommands(bar, 3), (std::vector<DWORD>{1149, 1144, 1145, 1147, 1134, 1136, 1133}));
        EXPECT_EQ(PaneCommands(bar, 4), (std::vector<DWORD>{1129, 1128, 1135}));
        // Item 1135 starts as drawn, not as shown; SetButtonState with 3 turns it to shown in a
        // later case.
        EXPECT_EQ(bar->ItemDef(1135)->flags, DWORD(kItemDrawn));
    }
}

TEST_F(BarsTest, BarModesMakeShownHiddenOrNoWindows) {
    struct Case {
        DWORD title, control, status;
    } cases[] = {{1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {1, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.title << c.control << c.status);
        OpenWith(c.title, c.control, c.status);
        CBarCtrl* bars[3] = {frame->TitleBar(), frame->ControlBar(), frame->StatusBar()};
        DWORD modes[3] = {c.title, c.control, c.status};
        for (int i = 0; i < 3; ++i) {
            // The bar object exists in every mode, also in mode 0 where it has no window. Code
            // that needs a window must ask Window() and not rely on the pointer.
            ASSERT_TRUE(bars[i]);
            EXPECT_EQ(bars[i]->Window() != nullptr, modes[i] != 0) << i;
            EXPECT_EQ(Shown(bars[i]), modes[i] == 1) << i;
        }
        // Without a window the items are there all the same.
        EXPECT_TRUE(frame->ControlBar()->ItemDef(1128));
        EXPECT_TRUE(frame->TitleBar()->ItemDef(1141));
        // LayoutCodeOf takes the status mode first and the control mode second, the reverse of
        // their order in m_BarView.
        EXPECT_EQ(frame->LayoutCode(), CCaptureFrame::LayoutCodeOf(c.status, c.control));
        // OpenWith without caps opens whatever frame is there, so each round needs a fresh one
        // from SetUp. The old frame goes first, so that SetUp deletes the stored data with no
        // frame left over it.
        frame.reset();
        SetUp();
    }
}

TEST_F(BarsTest, LayoutCodes) {
    // Rows are the status mode, columns the control mode: status 0 with control 2 gives 7, and 2
    // with 2 gives 4. Code 9 comes only from status 4 with control 3, and mode 3 for both gives
    // 10; these are the two maximized layouts.
    const DWORD table[5][5] = {
        {8, 6, 7, 10, 10}, {2, 0, 1, 10, 10}, {5, 3, 4, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 9, 10}};
    for (DWORD s = 0; s < 5; ++s)
        for (DWORD c = 0; c < 5; ++c)
            EXPECT_EQ(CCaptureFrame::LayoutCodeOf(s, c), table[s][c]) << s << "/" << c;
}

// A click on a control-bar button reaches the main window as its command.
TEST_F(BarsTest, AClickOnAControlBarButtonPostsItsCommandToTheMainWindow) {
    OpenWith(0, 1, 1);
    RECT r;
    ASSERT_TRUE(frame->ControlBar()->GetItemRect(nullptr, 1133, &r));
    std::vector<WPARAM> commands;
    WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
    MSG m;
    // The queue is read here and not by PumpMessages, so that each posted WM_COMMAND can be noted
    // before it is dispatched. Dispatching has to go on in the same loop, because the bar posts
    // its commands only once the mouse messages reach it.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_COMMAND && m.hwnd == frame->FrameWindow())
            commands.push_back(m.wParam);
        DispatchMessageA(&m);
    }
    // One click gives two commands in this order: the id with kBarPressBit set, then the plain id.
    // A handler that ignored the bit would act twice.
    EXPECT_EQ(commands, (std::vector<WPARAM>{1133 | kBarPressBit, 1133}));
}

TEST_F(BarsTest, AFileShowsItsNameTheSeekBarAndThePlayControlsUntilALiveSource) {
    OpenWith(0, 1, 1);
    SourceRequest file = {CapGraphPlayback, "C:\\Media\\holiday clip.avi", kKeepVideoInput, kKeepAudioInput, 1, 0};
    ASSERT_EQ(frame->SwitchSource(file), 1);
    EXPECT_STREQ(Column(5), "\tholiday clip.avi");
    EXPECT_STREQ(Column(0), "\tFILE (V)");
    EXPECT_STREQ(Column(2), "\tFILE (A)");
    EXPECT_STREQ(Column(3), "\t Unknown");
    ASSERT_TRUE(frame->SeekBar());
    EXPECT_TRUE(Shown(frame->SeekBar()));
    EXPECT_EQ(frame->SeekBar()->PlacedRect().bottom, Placed(frame->ControlBar()).top);
    for (DWORD id : {1150u, 1148u, 1151u})
        EXPECT_EQ(frame->ControlBar()->ItemDef(id)->flags, DWORD(kItemShown)) << id;
    // The position replies move the played part.
    SendMessageA(frame->FrameWindow(), frame->m_StreamPosMsg, 30000, 60000);
    RECT seek;
    GetClientRect(frame->SeekBar()->Window(), &seek);
    // Position 30000 of 60000 is half way, so the played part ends at half of the last pixel's x,
    // while the available part reaches the last pixel.
    EXPECT_EQ(frame->SeekBar()->PlayedX(), (seek.right - 1) / 2);
    EXPECT_EQ(frame->SeekBar()->AvailableX(), seek.right - 1);

    // Going back to a live source undoes what the file brought: the seek bar object itself is
    // gone, not just hidden, the name leaves column 5 and the three play items are hidden again.
    SourceRequest live = {CapGraphCard, nullptr, 4, 3, 0, 1};
    ASSERT_EQ(frame->SwitchSource(live), 1);
    EXPECT_FALSE(frame->SeekBar());
    EXPECT_STREQ(Column(5), "");
    EXPECT_STREQ(Column(0), "\tHDMI (V)");
    for (DWORD id : {1150u, 1148u, 1151u})
        EXPECT_EQ(frame->ControlBar()->ItemDef(id)->flags, DWORD(kItemHidden)) << id;
}

// Every source switch shows the source's short name on the display for four seconds, in the top
// left of its grid; the column keeps the long form.
TEST_F(BarsTest, ASwitchShowsTheSourcesShortNameOnTheDisplay) {
    OpenWith(0, 1, 1);
    const struct {
        SourceRequest request;
        const char* column;
        const char* shortName;
    } rows[] = {
        {{CapGraphCard, nullptr, 1, 1, 0, 1}, "\tVideo", "Video"},
        {{CapGraphCard, nullptr, 2, 1, 0, 1}, "\tS-Video", "S-Video"},
        {{CapGraphCard, nullptr, 3, 1, 0, 1}, "\tComponent", "Component"},
        {{CapGraphCard, nullptr, 4, 3, 0, 1}, "\tHDMI (V)", "HDMI"},
        {{CapGraphCard, nullptr, 5, 4, 0, 1}, "\tHDMI2 (V)", "HDMI2"},
        {{CapGraphScreen, nullptr, kKeepVideoInput, kKeepAudioInput, 0, 1}, "\tScreen", "Screen"},
        {{CapGraphPlayback, "C:\\Media\\clip.avi", kKeepVideoInput, kKeepAudioInput, 1, 0}, "\tFILE (V)", "File"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shortName);
        // Clears the text of the row before, so that the count of 1 below can only come from this
        // switch.
        frame->Osd().HideAll();
        ASSERT_EQ(frame->SwitchSource(row.request), 1);
        EXPECT_STREQ(Column(0), row.column);
        EXPECT_STREQ(frame->Shown().osd, row.shortName);
        EXPECT_EQ(frame->Shown().osdMs, 4000u);
        ASSERT_EQ(frame->Osd().OpenCount(), 1);
        int slot = 0;
        // The search has no upper bound; it ends because the assertion above has made sure that
        // one text is open.
        while (!frame->Osd().BackWindow(slot))
            ++slot;
        const OsdItem& item = frame->Osd().Item(slot);
        EXPECT_STREQ(item.text, row.shortName);
        EXPECT_EQ(item.left, 10);
        EXPECT_EQ(item.top, 5);
        EXPECT_EQ(item.right, 40);
        EXPECT_EQ(item.bottom, 13);
    }
}

// What the recorder and the commands set shows on the bars.
TEST_F(BarsTest, CommandsChangeTheBarsItemsAndNotices) {
    OpenWith(1, 1, 1);
    frame->SetButton(1128, "Stop recording", 154, 155);
    frame->SetButtonState(1135, 3);
    const BarItemDef* rec = frame->ControlBar()->ItemDef(1128);
    EXPECT_STREQ(rec->tip, "Stop recording");
    EXPECT_EQ(rec->ids[0], 154u);
    EXPECT_EQ(rec->ids[1], 155u);
    EXPECT_EQ(frame->ControlBar()->ItemDef(1135)->flags, DWORD(kItemShown));
    // PushStatus takes milliseconds where ShowStatusMessage takes seconds: 3000 here is 3 seconds,
    // and moving the clock by 3.5 passes it.
    frame->PushStatus(" Capture Ok", 3000);
    EXPECT_STREQ(Column(5), " Capture Ok");
    AdvanceLocal(3.5);
    frame->StatusStack()->ExpireLevels();
    EXPECT_STREQ(Column(5), "");

    // The mute button and the volume slider through the bar's own commands.
    SendMessageA(frame->FrameWindow(), WM_COMMAND, 1127, 0);
    // The same command switches both ways, picture 144 after the first and 146 after the second.
    // SendMessage returns when the command has been handled, so nothing has to be pumped.
    EXPECT_EQ(frame->ControlBar()->ItemDef(1127)->ids[0], 144u);
    SendMessageA(frame->FrameWindow(), WM_COMMAND, 1127, 0);
    EXPECT_EQ(frame->ControlBar()->ItemDef(1127)->ids[0], 146u);

    // The title bar's Maximize and Screen restore, clicked.
    auto click = [&](DWORD command) {
        // A failed assertion leaves only this lambda, not the test, so the checks after a click
        // still run.
        RECT r;
        ASSERT_TRUE(frame->TitleBar()->GetItemRect(nullptr, command, &r));
        WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
        PumpMessages();
    };
    click(1141);
    EXPECT_TRUE(frame->IsMaximized());
    EXPECT_EQ(frame->TitleBar()->ItemDef(1141)->ids[0], 184u);
    // Maximizing turns the title bar into one shown on mouse. The pointer has to be brought over
    // it first, or there would be no visible button to click.
    frame->TrackMouse(Inside(frame->TitleBar()), TRUE);
    click(1141);
    EXPECT_FALSE(frame->IsMaximized());
    EXPECT_EQ(frame->TitleBar()->ItemDef(1141)->ids[0], 148u);
    click(1140);
    EXPECT_TRUE(IsIconic(frame->OuterWindow()));
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(BarsTest, BottomBarsStackByTheirModes) {
    struct Case {
        DWORD control, status;
        bool statusAtBottom;
    } cases[] = {{1, 1, true}, {1, 2, false}, {2, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << "/" << c.status);
        OpenWith(1, c.control, c.status);
        RECT client = FrameClient();
        RECT cr = Placed(frame->ControlBar()), sr = Placed(frame->StatusBar());
        EXPECT_EQ(Placed(frame->TitleBar()).top, 0);
        // A fixed status bar takes the bottom edge with the control bar above it. Only when the
        // status bar is on mouse and the control bar fixed do they change places, so that the
        // fixed bar lies on the edge.
        if (c.statusAtBottom) {
            EXPECT_EQ(sr.bottom, client.bottom);
            EXPECT_EQ(cr.bottom, sr.top);
        } else {
            EXPECT_EQ(cr.bottom, client.bottom);
            EXPECT_EQ(sr.bottom, cr.top);
        }
        // The video area lies between the fixed bars.
        RECT view;
        frame->PlaceVideoView(frame->FrameWindow(), 1, &view, nullptr);
        EXPECT_EQ(view.top, Placed(frame->TitleBar()).bottom);
        // Only bars in mode 1 take room from the video; those on mouse come up over it. For
        // control 1 and status 2 the view ends at the control bar's top, for 2 and 1 at the status
        // bar's top, and for 1 and 1 at the higher of the two.
        int fixedBottom = client.bottom;
        if (c.control == 1)
            fixedBottom = std::min(fixedBottom, int(cr.top));
        if (c.status == 1)
            fixedBottom = std::min(fixedBottom, int(sr.top));
        EXPECT_EQ(view.bottom, fixedBottom);
        frame.reset();
        SetUp();
    }
}

TEST_F(BarsTest, AspectSizingGivesTheVideoAreaItsRatio) {
    OpenWith(1, 1, 1);
    ASSERT_EQ(frame->ResizeVideoArea(640, 480), 1);
    RECT view;
    ASSERT_TRUE(frame->GetCurrentViewClient(&view));
    EXPECT_EQ(view.right, 640);
    EXPECT_EQ(view.bottom, 480);
    // Each step from the size the one before left.
    struct Step {
        DWORD x, y, vertical;
        int w, h;
    } steps[] = {
        {1600, 900, 0, 640, 360},  // the height follows the width
        {400, 300, 1, 480, 360},   // the width follows the height
        {400, 0, 1, 480, 360},     // a ratio with a zero side keeps the size rather than dividing by it
    };
    frame->Main()->m_ScrRatioMode = 1;
    // Worked through: 640 * 900 / 1600 gives the height 360; then that 360 is kept and 360 * 400 /
    // 300 gives the width 480. The zero row must leave 480 x 360 as it is.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.x);
        frame->Main()->m_ScrRatioX = s.x;
        frame->Main()->m_ScrRatioY = s.y;
        frame->Main()->m_RefVerticalAxis = s.vertical;
        frame->ApplyAspect();
        ASSERT_TRUE(frame->GetCurrentViewClient(&view));
        EXPECT_EQ(view.right, s.w);
        EXPECT_EQ(view.bottom, s.h);
    }
    // Too small: refused, nothing changes.
    RECT before, after;
    GetWindowRect(frame->OuterWindow(), &before);
    EXPECT_EQ(frame->ResizeVideoArea(63, 400), 0);
    EXPECT_EQ(frame->ResizeVideoArea(400, 63), 0);
    GetWindowRect(frame->OuterWindow(), &after);
    EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(BarsTest, ABarShownOnMouseGoesOneSecondAfterThePointerLeaves) {
    OpenWith(2, 2, 0);  // layout 7: the control bar on mouse at the bottom
    ASSERT_EQ(frame->LayoutCode(), 7u);
    CBarCtrl* control = frame->ControlBar();
    EXPECT_FALSE(Shown(control));
    // Taken while the bar is hidden, which works because a bar on mouse has its place before it is
    // first shown.
    POINT over = Inside(control), away = {50, 50};
    frame->TrackMouse(over, FALSE);  // the timer's look does not show it
    EXPECT_FALSE(Shown(control));
    frame->TrackMouse(over, TRUE);
    EXPECT_TRUE(Shown(control));
    frame->TrackMouse(away, TRUE);
    // The delay is one second: 900 ms after leaving the bar must still be there, and at 900 + 150
    // = 1050 ms the timer's next look hides it.
    AdvanceTicks(900);
    frame->TrackMouse(away, FALSE);
    EXPECT_TRUE(Shown(control));
    AdvanceTicks(150);
    frame->TrackMouse(away, FALSE);
    EXPECT_FALSE(Shown(control));

    // The title bar on mouse goes at once.
    CBarCtrl* title = frame->TitleBar();
    frame->TrackMouse(Inside(title), TRUE);
    EXPECT_TRUE(Shown(title));
    frame->TrackMouse(away, FALSE);
    EXPECT_FALSE(Shown(title));

    // Within 8 pixels above the seek bar counts as over it: the bar stays.
    frame->ShowSeekBar(FALSE);
    ASSERT_TRUE(frame->SeekBar());
    frame->TrackMouse(over, TRUE);
    EXPECT_TRUE(Shown(control));
    const RECT& seek = frame->SeekBar()->PlacedRect();
    EXPECT_EQ(seek.bottom, Placed(control).top);  // sitting on the control bar
    // Two seconds pass, but the look 7 pixels above the seek bar still counts as over the bar. The
    // delay therefore starts afresh from the looks below and not from the earlier move, and a
    // further 1100 ms are needed.
    AdvanceTicks(2000);
    frame->TrackMouse(POINT{(seek.left + seek.right) / 2, seek.top - 7}, FALSE);
    EXPECT_TRUE(Shown(control));
    frame->TrackMouse(away, FALSE);
    EXPECT_TRUE(Shown(control));
    AdvanceTicks(1100);
    frame->TrackMouse(away, FALSE);
    EXPECT_FALSE(Shown(control));
    // With the control bar gone the seek bar sits on the bottom edge.
    EXPECT_EQ(frame->SeekBar()->PlacedRect().bottom, FrameClient().bottom);
}

TEST_F(BarsTest, InLayoutFourTheControlBarFollowsTheStatusBar) {
    OpenWith(0, 2, 2);
    ASSERT_EQ(frame->LayoutCode(), 4u);
    CBarCtrl *control = frame->ControlBar(), *status = frame->StatusBar();
    EXPECT_EQ(Placed(control).bottom, Placed(status).top);
    // The control bar lies above the status bar here, and its area alone brings up nothing. The
    // pointer must first reach the status bar at the edge; once that is shown, moving on to the
    // control bar's place shows it too.
    frame->TrackMouse(Inside(control), TRUE);
    EXPECT_FALSE(Shown(control));
    EXPECT_FALSE(Shown(status));
    frame->TrackMouse(Inside(status), TRUE);
    EXPECT_TRUE(Shown(status));
    frame->TrackMouse(Inside(control), TRUE);
    EXPECT_TRUE(Shown(control));
    AdvanceTicks(1100);
    // Both bars leave at the same look, 1100 ms after the pointer was last over one of them.
    frame->TrackMouse(POINT{50, 50}, FALSE);
    EXPECT_FALSE(Shown(control));
    EXPECT_FALSE(Shown(status));
}

TEST_F(BarsTest, MaximizingAndRestoring) {
    HWND outer = OpenWith(1, 1, 1);
    RECT normal;
    GetWindowRect(outer, &normal);
    frame->Main()->m_ScrRatioMode = 1;
    frame->Main()->m_ScrRatioX = 1600;
    frame->Main()->m_ScrRatioY = 900;

    // Free maximizing sets the title bar to mode 2 and the other two to mode 3, which even the
    // mouse does not bring up; 3 with 3 is layout code 10.
    frame->MaximizeFree();
    EXPECT_EQ(frame->LayoutState(), 2u);
    EXPECT_TRUE(IsZoomed(outer));
    EXPECT_EQ(frame->Main()->m_BarView[0], 2u);
    EXPECT_EQ(frame->Main()->m_BarView[1], 3u);
    EXPECT_EQ(frame->Main()->m_BarView[2], 3u);
    EXPECT_EQ(frame->LayoutCode(), 10u);
    EXPECT_FALSE(frame->CanTrackMouse());
    EXPECT_EQ(frame->TitleBar()->ItemDef(1141)->ids[0], 184u);
    EXPECT_STREQ(frame->TitleBar()->ItemDef(1141)->tip, "Screen restore");
    // Both bottom bars stay hidden; only the title bar comes on mouse.
    frame->TrackMouse(Inside(frame->ControlBar()), TRUE);
    frame->TrackMouse(Inside(frame->StatusBar()), TRUE);
    EXPECT_FALSE(Shown(frame->ControlBar()));
    EXPECT_FALSE(Shown(frame->StatusBar()));
    frame->TrackMouse(Inside(frame->TitleBar()), TRUE);
    EXPECT_TRUE(Shown(frame->TitleBar()));
    RECT view;
    ASSERT_TRUE(frame->GetCurrentViewClient(&view));
    RECT whole = FrameClient();
    // The title bar is showing at this moment, yet the view still covers the whole client area,
    // since a bar on mouse takes no room from it.
    EXPECT_TRUE(EqualRect(&view, &whole));

    // Restoring has to bring back the bar modes as well as the window rectangle, because
    // maximizing overwrote m_BarView.
    frame->RestoreWindow();
    EXPECT_EQ(frame->LayoutState(), 0u);
    EXPECT_FALSE(IsZoomed(outer));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame->Main()->m_BarView[i], 1u) << i;
    RECT back;
    GetWindowRect(outer, &back);
    EXPECT_TRUE(EqualRect(&back, &normal));
    EXPECT_EQ(frame->TitleBar()->ItemDef(1141)->ids[0], 148u);
    EXPECT_TRUE(frame->CanTrackMouse());

    // Keeping the ratio: the view is centred at 16 : 9 and the bars come on mouse.
    frame->MaximizeKeepRatio();
    EXPECT_EQ(frame->LayoutState(), 1u);
    EXPECT_EQ(frame->LayoutCode(), 9u);
    ASSERT_TRUE(frame->GetCurrentViewClient(&view));
    RECT client = FrameClient();
    // The largest 16 : 9 area that fits, in whole pixels. A client of 1920 x 1000 would need a
    // height of 1080, so the height becomes 1000 and the width 16 * 1000 / 9 = 1777.
    int cx = client.right, cy = client.right * 9 / 16;
    if (cy > client.bottom) {
        cy = client.bottom;
        cx = 16 * client.bottom / 9;
    }
    EXPECT_EQ(view.right, cx);
    EXPECT_EQ(view.bottom, cy);
    // Settings saved while maximized keep the normal layout's bar modes.
    frame->SaveSettings();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame->Main()->m_BarView[i], 1u) << i;
    // The maximized state is kept apart from the bar modes: this field holds 1, the same number
    // LayoutState gave above, while m_BarView has the normal modes again.
    EXPECT_EQ(frame->Main()->m_MainWinStatus, 1u);
}

}  // namespace
