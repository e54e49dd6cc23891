// The driver's access property as the library asks it of the simulated card's capture filter,
// through the kernel-streaming proxy: the version the card graph reads, the bus texts and words,
// and the input's video status for an interlaced HDMI source.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/card.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "DriverAccess.h"
#include "card_rig.h"
#include "standin_filters.h"

namespace {

class CAccessCardModule : public CCardModule {
public:
    CDriverAccess* Access() { return m_Access; }
};

class CardAccessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpCardMachine("device=1236\nhdmi=1080i59.94\n"); }
};

// A 16- or 32-bit little-endian word of the card's configuration space.
ULONG ConfigWord(wpcard::Card* card, uint32_t offset, uint32_t bytes) {
    ULONG v = 0;
    card->ReadConfig(offset, &v, bytes);
    return v;
}

TEST_F(CardAccessTest, VersionBusAndInterlacedInputThroughTheDriver) {
    HWND window = VideoWindow();
    CAccessCardModule m;
    m.ChooseRenderers(window);
    m.Config().graphMode = CapGraphCard;
    m.Config().drv.videoInput = 4;
    m.Config().drv.audioInput = 3;
    m.Config().drv.videoFormatIndex = 0;
    for (DWORD& p : m.Config().drv.picture)
        p = kCapPictureNotSet;
    m.BuildGraph(0);
    ASSERT_NE(nullptr, m.Access()) << "the card recipe wraps the capture filter";

    // Version 2: the driver delivers messages.
    DWORD version = 0;
    EXPECT_EQ(1, m.GetDriverVersion(&version));
    EXPECT_EQ(2u, version);
    EXPECT_EQ(1, m.DriverMessages());

    // The bus type as text after the 40 bytes of words; the bus speed as the link word, the
    // link status (high half) and capabilities (low half) of the card's PCI Express capability.
    char status[80];
    memset(status, 0x55, sizeof status);
    ASSERT_EQ(1, m.GetHwStatus(status, HW_STATUS_BUS_TYPE, 0));
    EXPECT_STREQ("PCI Express", status + 40);
    wpcard::Card* card = wpcard::MachineCard(0);
    ASSERT_NE(nullptr, card);
    const uint32_t capability = 0x70;
    ASSERT_EQ(0x10u, ConfigWord(card, capability, 1)) << "the PCI Express capability";
    const ULONG link = ConfigWord(card, capability + 0x12, 2) << 16 | (ConfigWord(card, capability + 0x0C, 4) & 0xFFFF);
    memset(status, 0x55, sizeof status);
    ASSERT_EQ(1, m.GetHwStatus(status, HW_STATUS_BUS_SPEED, 0));
    ULONG word = 0;
    memcpy(&word, status, 4);
    EXPECT_EQ(link, word);

    // 1080i at 29.97 frames per second once the driver's input monitor has locked on it
    // (generous platform time): interlace 2, and the frame height the driver's format record
    // holds.
    ASSERT_EQ(1, m.RunGraph());
    DWORD locked = 0, rate = 0, duration = 0, interlace = 0;
    RECT rect = {};
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        ASSERT_EQ(1, m.Access()->GetInputVideoInfo(&locked, &rate, &duration, &interlace, &rect));
        if (locked && interlace)
            break;
        NotifyWindow::Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_EQ(1u, locked);
    EXPECT_EQ(2u, interlace);
    EXPECT_EQ(0x1234u, rate & 0xFFFF);
    // The driver measures the input's rate, which moves by a hundredth of a frame per second.
    EXPECT_NEAR(2997.0, double(rate >> 16), 1.0);
    EXPECT_NEAR(333667.0, double(duration), 150.0);
    EXPECT_EQ(0, rect.left);
    EXPECT_EQ(0, rect.top);
    EXPECT_EQ(1920, rect.right);
    EXPECT_EQ(1080, rect.bottom);
    DWORD sample_rate_hz = 0;
    EXPECT_EQ(1, m.Access()->GetAudioSampleRate(&sample_rate_hz));
    EXPECT_EQ(48000u, sample_rate_hz);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
}

// The commands that carry no parameters: a get of the 88 bytes from Command on, the command in
// the first word and zeros after it.
TEST(ScriptedAccess, RequestBytesOfTheQueries) {
    kit::DriverStandIn* d = nullptr;
    IBaseFilter* f = kit::NewStandIn(&d);
    CDriverAccess* access = nullptr;
    ASSERT_EQ(1, CDriverAccess::Create(&access, f));
    std::unique_ptr<CDriverAccess> own(access);
    DWORD a = 0, b = 0, c = 0, e = 0, pair[2] = {};
    RECT rect;
    DRV_APP_MSG msg;
    struct Query {
        ULONG command;
        std::function<int()> ask;
    } queries[] = {
        {GET_INPUT_VIDEO_INFO, [&] { return access->GetInputVideoInfo(&a, &b, &c, &e, &rect); }},
        {GET_AUDIO_SAMPLE_RATE, [&] { return access->GetAudioSampleRate(&a); }},
        {GET_VERSION, [&] { return access->GetVersion(&a); }},
        {GET_EVENT_INFO, [&] { return access->GetEventInfo(&msg); }},
        {GET_SP_FORCED_EDID, [&] { return access->GetSpForcedEdid(pair); }},
    };
    for (const Query& q : queries) {
        d->requests.clear();
        EXPECT_EQ(1, q.ask()) << q.command;
        ASSERT_EQ(1u, d->requests.size()) << q.command;
        const std::vector<BYTE>& r = d->requests[0];
        ASSERT_EQ(88u, r.size()) << q.command;
        ULONG command = 0;
        memcpy(&command, r.data(), 4);
        EXPECT_EQ(q.command, command);
        for (size_t i = 4; i < r.size(); ++i)
            ASSERT_EQ(0, r[i]) << q.command << " byte " << i;
    }
    EXPECT_EQ(0, d->sets);
    f->Release();
}

}  // namespace
