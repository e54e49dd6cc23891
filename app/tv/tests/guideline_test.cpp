// The main window's status line from the guide of the current channel: its event on air or the
// next one, or "No EPG", and the event's title as the window's title text.
#include "ChannelFixture.h"

#include <ImageBar.h>
#include <EpgStore.h>

#include <string>

namespace {

class GuideLineTest : public ChannelTest {
protected:
    FILETIME Local(int hour, int minute) {
        SYSTEMTIME st = {2026, 12, 0, 20, WORD(hour), WORD(minute), 0, 0};
        FILETIME ft = {};
        SystemTimeToFileTime(&st, &ft);
        return ft;
    }
    HGLOBAL Event(int hour, int minute, DWORD duration_s, const std::string& title) {
        HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(EpgEventRec));
        auto* r = static_cast<EpgEventRec*>(h);
        r->kind = 1;
        FILETIME start = Local(hour, minute);
        r->startLow = start.dwLowDateTime;
        r->startHigh = start.dwHighDateTime;
        r->duration_s = duration_s;
        const BYTE head[8] = {1, 'e', 'n', 'g', 1, 0, 0, BYTE(title.size())};
        memcpy(r->title, head, sizeof(head));
        memcpy(r->title + 8, title.data(), title.size());
        r->titleLength = DWORD(8 + title.size());
        return h;
    }
    const char* Column5() { return frame->StatusBar()->PaneText(5); }
};

TEST_F(GuideLineTest, TheStatusLineFollowsTheCurrentChannelsGuide) {
    SYSTEMTIME now = {2026, 12, 0, 20, 18, 10, 30, 0};  // 49 whole minutes and 30 s to 19:00
    ASSERT_TRUE(WpClockSetLocalTime(&now));
    frame->Main()->m_BarView[2] = 1;
    Open();
    CloseBoxes();
    Cfg()->m_CurTvMode = 0;
    for (DWORD minor : {1u, 2u}) {
        CapChannelInfo ch = Channel(14, minor, 7, minor, "KBS");
        ch.flags = kChInUse;
        Chm()->AppendRecord(0, ch);
    }
    Chm()->TuneChannel(0, 0, FALSE);
    PsiEvent block = {};
    block.blockStart = Local(18, 0);
    block.version = 1;
    block.count = 2;
    block.event[0] = Event(18, 0, 3600, "News");
    block.event[1] = Event(19, 0, 1800, "Weather");
    ASSERT_EQ(Chm()->EpgStore()->WriteBlock(0, 7, 1, &block, 0) & kEpgStored, kEpgStored);

    frame->ShowGuideLine();
    EXPECT_STREQ(Column5(), "\tNews\r +49");
    EXPECT_STREQ(frame->GuideTitle(), "News");

    // A channel without a guide.
    Chm()->TuneChannel(0, 1, FALSE);
    frame->ShowGuideLine();
    EXPECT_STREQ(Column5(), "\tNo EPG");
    EXPECT_STREQ(frame->GuideTitle(), "");
}

}  // namespace
