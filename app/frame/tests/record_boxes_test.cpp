// The record boxes of the main window over the recording capture API: the record-time and
// record-size boxes made when a recording starts, their texts every second, their places above
// the bottom bars in each bar mode, the timed-record box with its edit field and buttons under
// the simulated mouse and keyboard, and what the window shows against reference pictures in
// both languages.
#include "BarFixture.h"
#include "FrameFixture.h"

#include <golden_image.h>
#include <sim/clock.h>
#include <sim/input.h>
#include <sim/machine.h>

#include "ImageBar.h"

namespace {

const ULONGLONG kUnitsPerSecond = 10000000ull;

// The local time as a FILETIME value in 100-ns units, read and set.
ULONGLONG LocalUnits() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SetLocalUnits(ULONGLONG units) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(units);
    ft.dwHighDateTime = DWORD(units >> 32);
    SYSTEMTIME t;
    FileTimeToSystemTime(&ft, &t);
    WpClockSetLocalTime(&t);
}

// 3 March 2026, 14:05:10 local time, plus `seconds` and `ms`.
void SetTime(int seconds = 0, int ms = 0) {
    SYSTEMTIME t = {2026, 3, 0, 3, 14, 5, 10, WORD(ms)};
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    SetLocalUnits(((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) + ULONGLONG(seconds) * kUnitsPerSecond);
}

RECT ChildRect(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool Shown(const CBarCtrl* box) { return box && box->Window() && IsWindowVisible(box->Window()); }

struct Language {
    LANGID id;
    const char* name;
};

class RecordBoxTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        SetTime();
        Open();
        CloseBoxes();
        api.Clear();
    }
    void TearDown() override {
        FrameTest::TearDown();
        WpMachineSetLangId(0x0409);
    }
    // A new main window object, opened at the start time (its texts follow the language set).
    void Reopen() {
        frame.reset();
        FrameLinks links;
        links.api = &api;
        frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
        SetTime();
        Open();
        CloseBoxes();
    }
    void Tick() { SendMessageA(frame->FrameWindow(), WM_TIMER, kTimerSecond, 0); }
    // Started at the start time: the seconds shown count from there.
    void StartRecording() {
        ASSERT_EQ(1, frame->ToggleRecord());
        SetTime();
        Notify(CapNotifyProgress, CapProgressRecordStarted);
        ASSERT_EQ(3u, frame->RecordState());
    }
    // The key's stroke has gone through the key table once the recorder is idle again.
    bool PumpUntilStopped() {
        ULONGLONG end = GetTickCount64() + 10000;
        while (frame->RecordState() != 0 && GetTickCount64() < end) {
            PumpMessages();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return frame->RecordState() == 0;
    }
    void Command(UINT id) { SendMessageA(frame->FrameWindow(), WM_COMMAND, id, 0); }
    RECT Client() {
        RECT c;
        GetClientRect(frame->FrameWindow(), &c);
        return c;
    }
    CCfgMain& Main() { return *frame->Main(); }
};

TEST_F(RecordBoxTest, BoxesAreMadeWhenARecordingStartsAndHiddenAtTheStop) {
    for (DWORD dispSize : {1u, 0u}) {
        SCOPED_TRACE(dispSize);
        Reopen();
        EXPECT_EQ(nullptr, frame->RecordTimeBox());
        Main().m_DispRecSize = dispSize;
        ASSERT_EQ(1, frame->ToggleRecord());
        EXPECT_FALSE(Shown(frame->RecordTimeBox())) << "requested, not yet recording";
        Notify(CapNotifyProgress, CapProgressRecordStarted);
        EXPECT_TRUE(Shown(frame->RecordTimeBox()));
        EXPECT_EQ(dispSize != 0, Shown(frame->RecordSizeBox()));
        EXPECT_EQ(dispSize != 0, frame->RecordSizeBox() != nullptr);
        EXPECT_EQ(nullptr, frame->TimedRecordBox()) << "made only when opened";
        Command(1135);
        EXPECT_TRUE(Shown(frame->TimedRecordBox()));
        ASSERT_EQ(1, frame->ToggleRecord());
        for (const CBarCtrl* box : {frame->RecordTimeBox(), frame->RecordSizeBox(), frame->TimedRecordBox()})
            EXPECT_FALSE(Shown(box));
    }
}

// Every second the boxes show the time since the start and the file's size in the format's
// extension, the size divided by 1000 down to below 1000 with its unit.
TEST_F(RecordBoxTest, EverySecondTheBoxesShowTheTimeAndTheSize) {
    Main().m_DispRecSize = 1;
    frame->Encoder()->m_AnlEncFormat = 0;
    StartRecording();
    const struct {
        int seconds;
        ULONGLONG bytes;
        const char* time;
        const char* size;
    } rows[] = {
        {0, 0, "\tREC \a00:00", " avi  \a0.000 K"},
        {9, 512, "\tREC \a00:09", " avi  \a0.512 K"},
        {65, 999999, "\tREC \a01:05", " avi  \a999.999 K"},
        {3599, 1000000, "\tREC \a59:59", " avi  \a1.000 M"},
        {3600, 12123456, "\tREC \a1 00:00", " avi  \a12.123 M"},
        {3600 * 10 + 61, 4500000000ull, "\tREC \a10 01:01", " avi  \a4.500 G"},
        {3600 * 30, 1234567890123ull, "\tREC \a30 00:00", " avi  \a1.234 T"},
        {3600 * 30, 5000000000000000ull, "\tREC \a30 00:00", " avi  \a5000.000 T"},
    };
    for (const auto& row : rows) {
        SetTime(row.seconds, 500);
        api.recordSize = row.bytes;
        Tick();
        EXPECT_STREQ(row.time, frame->RecordTimeBox()->PaneText(0)) << row.seconds;
        EXPECT_STREQ(row.size, frame->RecordSizeBox()->PaneText(0)) << row.bytes;
    }
    // The widest texts the boxes were made for fit their panes.
    for (const CBarCtrl* box : {frame->RecordTimeBox(), frame->RecordSizeBox()}) {
        RECT pane = box->PaneRect(0);
        EXPECT_EQ(pane.right - pane.left, box->PlacedRect().right - box->PlacedRect().left);
    }
    CBarCtrl* time = frame->RecordTimeBox();
    EXPECT_LE(time->MeasureText(" REC : 1:00:00 ", 0), time->PaneRect(0).right - 2);
    EXPECT_GE(time->MeasureText(" REC : 10:00:00 ", 0), time->PaneRect(0).right - 2);
    CBarCtrl* size = frame->RecordSizeBox();
    EXPECT_LE(size->MeasureText(" MKV : 12.123 M ", 0), size->PaneRect(0).right - 2);
}

// The boxes sit at the right end on the highest bottom bar that has a window (the control bar
// beside the status bar in the split pair); the record-time box on the record-size box, the
// timed-record box to the left of them.
TEST_F(RecordBoxTest, BoxesSitAboveTheBottomBarsInEveryBarMode) {
    Main().m_DispRecSize = 1;
    StartRecording();
    Command(1135);
    const struct {
        DWORD status, control;
        bool statusCounts, controlCounts;
    } modes[] = {
        {1, 1, true, true}, {0, 1, false, true}, {1, 0, true, false}, {0, 0, false, false},
        {2, 1, true, true}, {2, 2, true, true},  {4, 3, true, false},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(::testing::Message() << m.status << "/" << m.control);
        Main().m_BarView[2] = m.status;
        Main().m_BarView[1] = m.control;
        frame->CreateStatusBar(FALSE);
        frame->CreateControlBar(FALSE);
        RECT c = Client();
        frame->LayoutBars(c);
        int y0 = c.bottom;
        if (m.statusCounts)
            y0 -= frame->StatusBar()->Height();
        if (m.controlCounts)
            y0 -= frame->ControlBar()->Height();
        RECT size = ChildRect(frame->RecordSizeBox()->Window());
        RECT time = ChildRect(frame->RecordTimeBox()->Window());
        RECT timed = ChildRect(frame->TimedRecordBox()->Window());
        EXPECT_EQ(c.right, size.right);
        EXPECT_EQ(y0, size.bottom);
        EXPECT_EQ(c.right, time.right);
        EXPECT_EQ(size.top, time.bottom);
        EXPECT_EQ(size.left, timed.right);
        EXPECT_EQ(y0, timed.bottom);
        for (const RECT& r : {size, time, timed})
            EXPECT_EQ(frame->ControlBar() ? frame->ControlBar()->Height() : r.bottom - r.top, r.bottom - r.top);
    }
    // Without the record-size box the record-time box takes its place.
    frame->ToggleRecord();
    Reopen();
    Main().m_DispRecSize = 0;
    StartRecording();
    Command(1135);
    RECT c = Client();
    int y0 = c.bottom - frame->StatusBar()->Height() - frame->ControlBar()->Height();
    RECT time = ChildRect(frame->RecordTimeBox()->Window());
    RECT timed = ChildRect(frame->TimedRecordBox()->Window());
    EXPECT_EQ(y0, time.bottom);
    EXPECT_EQ(c.right, time.right);
    EXPECT_EQ(time.left, timed.right);
    EXPECT_EQ(y0, timed.bottom);
}

// A new bar size makes the boxes again at the bars' new height; those shown stay shown.
TEST_F(RecordBoxTest, ANewBarSizeMakesTheBoxesAgainAtTheBarsHeight) {
    Main().m_DispRecSize = 1;
    ClockStill still;  // the box counts the seconds since the start, which a loaded host lets pass
    StartRecording();
    Tick();
    ASSERT_EQ(26, frame->RecordTimeBox()->Height());
    for (DWORD size : {2u, 1u}) {
        SCOPED_TRACE(size);
        Main().m_BarSize = size;
        frame->RebuildBars();
        int height = frame->ControlBar()->Height();
        EXPECT_EQ(size == 2 ? 40 : 33, height);
        for (CBarCtrl* box : {frame->RecordTimeBox(), frame->RecordSizeBox()}) {
            ASSERT_TRUE(Shown(box));
            EXPECT_EQ(height, box->Height());
            EXPECT_EQ(height, box->PlacedRect().bottom - box->PlacedRect().top);
        }
        EXPECT_EQ(nullptr, frame->TimedRecordBox()) << "never opened";
        EXPECT_STREQ("\tREC \a00:00", frame->RecordTimeBox()->PaneText(0));
        RECT c = Client();
        EXPECT_EQ(c.bottom - frame->StatusBar()->Height() - height, frame->RecordSizeBox()->PlacedRect().bottom);
    }
}

// The video view gives no room to the record-time and record-size boxes, which float over the
// picture; the open timed-record box takes its height, and once closed gives it back.
TEST_F(RecordBoxTest, OnlyTheOpenTimedRecordBoxTakesRoomFromTheVideo) {
    Main().m_DispRecSize = 1;
    RECT before;
    frame->PlaceVideoView(frame->FrameWindow(), 1, &before, nullptr);
    StartRecording();
    RECT area;
    frame->PlaceVideoView(frame->FrameWindow(), 1, &area, nullptr);
    EXPECT_TRUE(EqualRect(&before, &area)) << "time and size boxes float";
    Command(1135);
    frame->PlaceVideoView(frame->FrameWindow(), 1, &area, nullptr);
    EXPECT_EQ(ChildRect(frame->TimedRecordBox()->Window()).top, area.bottom);
    Command(1153);
    EXPECT_FALSE(Shown(frame->TimedRecordBox()));
    frame->PlaceVideoView(frame->FrameWindow(), 1, &area, nullptr);
    EXPECT_TRUE(EqualRect(&before, &area)) << "a closed box leaves no strip";
    int w = 0, h = 0, h0 = 0;
    frame->MeasureFixedBars(frame->FrameWindow(), &w, &h);
    frame->ToggleRecord();
    frame->MeasureFixedBars(frame->FrameWindow(), &w, &h0);
    EXPECT_EQ(h0, h);
}

// The minutes typed into the box's edit field and its OK button end the recording that many
// minutes later; zero is refused with the box's message, in both languages alike.
TEST_F(RecordBoxTest, TheTimedRecordBoxTakesMinutesFromTheKeyboard) {
    for (LANGID lang : {LANGID(0x0409), LANGID(0x0412)}) {
        SCOPED_TRACE(lang);
        WpMachineSetLangId(lang);
        Reopen();
        StartRecording();
        EXPECT_EQ(3u, frame->Button(1135)->state) << "clickable while recording";
        RECT r;
        ASSERT_TRUE(frame->ControlBar()->GetItemRect(nullptr, 1135, &r));
        WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, MK_LBUTTON);
        PumpMessages();
        CBarCtrl* box = frame->TimedRecordBox();
        ASSERT_TRUE(Shown(box));
        HWND edit = box->EditWindow();
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit, GetFocus());
        EXPECT_EQ(39, int(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)));

        const struct {
            const char* typed;
            const char* status;
            ULONGLONG end_s;  // 0: no end
        } rows[] = {{"0", " Time value error !", 0}, {"2", " + 2 \xBA\xD0", 120}, {"15", " + 15 \xBA\xD0", 900}};
        int x = -5;                      // clicks at one point in quick succession would make a double click
        ULONGLONG okFrom = 0, okTo = 0;  // the clock runs: the last OK click came between these
        for (const auto& row : rows) {
            SCOPED_TRACE(row.typed);
            if (!Shown(box)) {
                Command(1135);
                UpdateWindow(box->Window());
            }
            SetFocus(edit);
            SetWindowTextA(edit, "");
            WpSimType(row.typed);
            PumpMessages();
            char text[40];
            GetWindowTextA(edit, text, sizeof(text));
            EXPECT_STREQ(row.typed, text);
            ASSERT_TRUE(box->GetItemRect(nullptr, 1152, &r));
            okFrom = LocalUnits();
            WpSimClick((r.left + r.right) / 2 + x, (r.top + r.bottom) / 2, MK_LBUTTON);
            x += 5;
            PumpMessages();
            okTo = LocalUnits();
            EXPECT_FALSE(Shown(box)) << "OK closes the box";
            EXPECT_STREQ(row.status, frame->Shown().status);
            EXPECT_EQ(5000u, frame->Shown().statusMs);
        }
        // 15 minutes from the click: still recording a second before, stopped a second after.
        SetLocalUnits(okFrom + 899 * kUnitsPerSecond);
        Tick();
        EXPECT_EQ(3u, frame->RecordState());
        SetLocalUnits(okTo + 901 * kUnitsPerSecond);
        Tick();
        EXPECT_EQ(0u, frame->RecordState());
        // Cancel closes the box and sets nothing.
        StartRecording();
        Command(1135);
        UpdateWindow(box->Window());
        EXPECT_EQ(edit, GetFocus());
        ASSERT_TRUE(box->GetItemRect(nullptr, 1153, &r));
        WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, MK_LBUTTON);
        PumpMessages();
        EXPECT_FALSE(Shown(box));
        SetTime(3600 * 5);
        Tick();
        EXPECT_EQ(3u, frame->RecordState());
        // The closed box leaves the keys to the main window: its Record key stops the recording.
        EXPECT_EQ(frame->OuterWindow(), GetFocus());
        WpSimKey('R', FALSE, FALSE, FALSE);
        EXPECT_TRUE(PumpUntilStopped());
    }
}

class RecordBoxUiTest : public RecordBoxTest, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        WpMachineSetLangId(GetParam().id);
        RecordBoxTest::SetUp();
    }
};

// A recording of 1:02:03 into 12.3 MB with the timed-record box open.
TEST_P(RecordBoxUiTest, TheMainWindowWhileRecording) {
    Main().m_DispRecSize = 1;
    StartRecording();
    SetTime(3723, 500);
    api.recordSize = 12345678;
    Tick();
    Command(1135);
    HWND outer = frame->OuterWindow();
    RedrawWindow(outer, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(outer, std::string("main_window_recording_") + GetParam().name, 0));
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordBoxUiTest,
                         ::testing::Values(Language{0x0409, "english"}, Language{0x0412, "korean"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace
