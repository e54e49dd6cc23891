// The main window's reservation runner under a set wall clock, second by second.
#include "FrameFixture.h"

#include <ScheduleTime.h>

#include <cstring>

namespace {

SYSTEMTIME At(int hour, int minute, int second, int day = 19) {
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    return t;
}

class RunnerTest : public FrameTest {
protected:
    void SetUp() override {
        SYSTEMTIME start = At(19, 0, 0);
        WpClockSetLocalTime(&start);
        FrameTest::SetUp();
        Open();
        api.Clear();
    }
    ScheduleRec Input(int hour, int minute, DWORD duration_s, DWORD input, DWORD endAction) {
        ScheduleRec r = {};
        r.m_State = kSchReady;
        r.m_StartTime = At(hour, minute, 0);
        r.m_Duration = duration_s;
        r.m_Input = input;
        r.m_StartAction = 0;
        r.m_EndAction = endAction;
        strcpy(r.m_Title, "News");
        return r;
    }
    ScheduleRec Message(int hour, int minute, DWORD duration_s, DWORD repeat) {
        ScheduleRec r = Input(hour, minute, duration_s, kInputCommand, 1);
        r.m_State = kSchCmdReady;
        r.m_Repeat = repeat;
        if (repeat == kRepeatWeekly)
            r.m_WeekDays = kWeekMaskForm | kWeekDayBits;
        r.m_CmdKind = 16;
        strcpy(r.m_CmdText, "Time to go");
        return r;
    }
    UINT Add(ScheduleRec rec) {
        UINT index = 0;
        EXPECT_EQ(frame->Schedule()->AddItem(&rec, &index), kAddAdded);
        return index;
    }
    ScheduleRec Get(UINT index) {
        ScheduleRec rec = {};
        frame->Schedule()->GetItem(index, &rec, nullptr);
        return rec;
    }
    // Sets the wall clock to each second from..to (inclusive) and runs the runner once at each.
    void Tick(const SYSTEMTIME& t) {
        WpClockSetLocalTime(&t);
        frame->RunReservations();
        PumpMessages();
    }
};

TEST_F(RunnerTest, AOneHourReservationAtEightSecondBySecond) {
    UINT i = Add(Input(20, 0, 3600, 1, 2));
    struct Step {
        SYSTEMTIME at;
        DWORD state;
        size_t configs;  // capture settings records sent so far
        size_t closes;
    } steps[] = {
        {At(19, 59, 54), kSchReady, 0, 0}, {At(19, 59, 55), kSchSwitched, 1, 0}, {At(19, 59, 59), kSchSwitched, 1, 0},
        {At(20, 0, 0), kSchDoing, 1, 0},   {At(20, 30, 0), kSchDoing, 1, 0},     {At(20, 59, 59), kSchDoing, 1, 0},
        {At(21, 0, 0), kSchDone, 1, 1},
    };
    api.configs.clear();
    for (const Step& s : steps) {
        Tick(s.at);
        EXPECT_EQ(Get(i).m_State, s.state) << s.at.wHour << ":" << s.at.wMinute << ":" << s.at.wSecond;
        EXPECT_EQ(api.configs.size(), s.configs) << s.at.wMinute << ":" << s.at.wSecond;
        EXPECT_EQ(s_closes.size(), s.closes) << s.at.wMinute << ":" << s.at.wSecond;
    }
    ASSERT_FALSE(api.configs.empty());
    EXPECT_EQ(api.configs[0].drv.videoInput, 1u);
    EXPECT_EQ(s_closes, std::vector<int>{0}) << "\"Close\" closes the main window without a power action";
    EXPECT_EQ(frame->BusyBits() & ~DWORD(kBusyClosing), 0u) << "the channel-change bit ends with the switch";
}

// "Record" and "Record(s)" reservations record from their start to their end; a recording the
// user started gives way to the reservation's own.
TEST_F(RunnerTest, RecordReservationsRecordFromTheirStartToTheirEnd) {
    CreateDirectoryA("C:\\Data\\Record", nullptr);
    for (DWORD action : {1u, 2u, 4u}) {
        SCOPED_TRACE(action);
        SYSTEMTIME before = At(19, 0, 0);
        WpClockSetLocalTime(&before);
        ScheduleRec rec = Input(20, 0, 60, 1, 1);
        rec.m_StartAction = action;
        UINT i = Add(rec);
        ASSERT_EQ(1, frame->ToggleRecord()) << "the user's own recording";
        api.records.clear();
        Tick(At(19, 59, 55));
        ASSERT_EQ(kSchSwitched, Get(i).m_State);
        ASSERT_EQ(1u, api.records.size());
        EXPECT_EQ(0, api.records[0].start) << "the user's recording is stopped before the switch";
        Tick(At(20, 0, 0));
        EXPECT_EQ(kSchDoing, Get(i).m_State);
        ASSERT_EQ(2u, api.records.size());
        EXPECT_EQ(1, api.records[1].start);
        EXPECT_EQ(action == 2 ? 1 : 0, api.Count("SetRendererChoiceAsync(500,7)")) << "Record(s) has no renderers";
        Notify(CapNotifyProgress, CapProgressRecordStarted);
        Tick(At(20, 0, 30));
        EXPECT_EQ(kSchDoing, Get(i).m_State);
        Tick(At(20, 1, 0));
        EXPECT_EQ(kSchDone, Get(i).m_State);
        ASSERT_EQ(3u, api.records.size());
        EXPECT_EQ(0, api.records[2].start);
        EXPECT_FALSE(frame->IsRecording());
        frame->Schedule()->DeleteItem(i);
        api.Clear();
    }
}

TEST_F(RunnerTest, EndActionsWaitForTheirGuards) {
    struct Case {
        DWORD endAction;
        int nextMinute;  // another reservation at 21:nextMinute, or -1
        std::vector<int> closes;
    } cases[] = {
        {4, 5, {}},    // "PC Close" with another reservation 5 minutes later
        {4, 7, {1}},   // 7 minutes later: beyond the 360 s guard
        {3, 2, {}},    // "Hibernate" 2 minutes before the next
        {3, -1, {2}},  // "Hibernate" with nothing after it
        {2, 0, {}},    // "Close" when the next starts with the end
        {1, -1, {}},   // "Stay"
    };
    for (const Case& c : cases) {
        for (UINT n = 0; frame->Schedule()->GetItem(0, nullptr, &n), n > 0;)
            frame->Schedule()->DeleteItem(0);
        SYSTEMTIME early = At(19, 0, 0);
        WpClockSetLocalTime(&early);
        UINT i = Add(Input(20, 0, 3600, kInputHdmi, c.endAction));
        if (c.nextMinute >= 0)
            Add(Input(21, c.nextMinute, 600, 1, 1));
        s_closes.clear();
        frame->EndOperation(~0u);
        for (const SYSTEMTIME& t : {At(19, 59, 55), At(20, 0, 0), At(21, 0, 0)})
            Tick(t);
        EXPECT_EQ(Get(i).m_State, kSchDone) << c.endAction;
        EXPECT_EQ(s_closes, c.closes) << c.endAction << " " << c.nextMinute;
    }
}

TEST_F(RunnerTest, AMissedReservationIsCancelledAndARefusedSwitchIsTriedAgain) {
    UINT missed = Add(Input(19, 10, 60, kInputHdmi, 1));
    Tick(At(19, 12, 0));
    EXPECT_EQ(Get(missed).m_State, kSchCancel);

    UINT i = Add(Input(20, 0, 600, 1, 1));
    ASSERT_EQ(frame->BeginOperation(kBusyScan), 1);  // a channel scan holds the gate
    Tick(At(19, 59, 56));
    EXPECT_EQ(Get(i).m_State, kSchReady);
    frame->EndOperation(kBusyScan);
    Tick(At(19, 59, 57));
    EXPECT_EQ(Get(i).m_State, kSchSwitched);
}

TEST_F(RunnerTest, ARepeatingCommandRunsOncePerOccurrence) {
    UINT i = Add(Message(20, 0, 0, kRepeatDaily));
    int shown = 0;
    for (int s = 50; s < 70; ++s) {
        int before = frame->MsgBoxes().OpenCount();
        Tick(s < 60 ? At(19, 59, s) : At(20, 0, s - 60));
        shown += frame->MsgBoxes().OpenCount() > before ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
    ScheduleRec rec = Get(i);
    EXPECT_EQ(rec.m_State, kSchCmdReady);
    EXPECT_EQ(rec.m_StartTime.wDay, 20) << "moved to the next day's occurrence";
}

TEST_F(RunnerTest, AMessageClosedEarlyStopsThenIsDoneAtItsEnd) {
    UINT i = Add(Message(20, 0, 60, kRepeatOnce));
    Tick(At(19, 59, 55));
    ASSERT_EQ(Get(i).m_State, kSchCmdRun);
    std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], " Message time ( 20 : 00 )\r\n\r\nTime to go");
    CloseBoxes();
    Tick(At(19, 59, 56));
    EXPECT_EQ(Get(i).m_State, kSchCmdStop);
    Tick(At(20, 1, 0));
    EXPECT_EQ(Get(i).m_State, kSchCmdDone);
}

}  // namespace
