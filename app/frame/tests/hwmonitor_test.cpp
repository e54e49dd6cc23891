// The audio mixer wrapper over the machine's simulated wave-in mixers, and the hardware monitor
// over a capture API that answers the driver's status requests from a table.
#include "FrameFixture.h"

#include <golden_image.h>
#include <sim/winmm.h>

#include <map>
#include <utility>

#include "AudioMixer.h"
#include "HwMonitorDlg.h"

namespace {

// The MUX items of mixer 0 as the mixer reports them.
std::vector<DWORD> MuxItems(const CAudioMixer& mixer) {
    // The wrapper only supplies the control's id and item count. The values come straight from the
    // mixer API, so a test sees the device's state and not what the wrapper believes. An empty
    // result means that there is no MUX control or that the query failed.
    const MixerControlEntry* mux = nullptr;
    if (!mixer.FindControl(MIXERCONTROL_CONTROLTYPE_MUX, nullptr, &mux))
        return {};
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> items(mux->items);
    MIXERCONTROLDETAILS d = {};
    d.cbStruct = sizeof(d);
    d.dwControlID = mux->id;
    d.cChannels = 1;
    d.cMultipleItems = mux->items;
    // This is the size of one item, not of the buffer. The call fills channels times items
    // structures, here 1 times mux->items, which is what the vector was sized for.
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    d.paDetails = items.data();
    // With MIXER_OBJECTF_MIXER the first argument is a device number, not a handle, so the zero
    // means the first mixer and no open handle is needed.
    if (mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(UINT_PTR(0)), &d,
                                MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
        return {};
    std::vector<DWORD> out;
    for (const auto& i : items)
        out.push_back(DWORD(i.fValue));
    return out;
}

class AudioMixerTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops early does not keep its own device
    // description in place for the next one.
    void TearDown() override { WpWaveInSetDevices(nullptr); }
};

TEST_F(AudioMixerTest, TheLineTableHoldsTheDestinationAndTheActiveSourcesInKindOrder) {
    // A blank line separates the two mixers. In the first one cd and analog are absent, which
    // leaves two active sources.
    ASSERT_TRUE(WpWaveInSetDevices("name=Capture Deck\nline=silence\ncd=none\nmic=ramp\nanalog=none\n\n"
                                   "name=Second Deck\n"));
    CAudioMixer mixer;
    EXPECT_EQ(0, mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)) << "no mixer plays to speakers";
    ASSERT_EQ(2, mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
    char name[64] = "";
    EXPECT_EQ(1, mixer.GetDeviceName(1, name));
    EXPECT_STREQ("Second Deck", name);
    // Two mixers have the indexes 0 and 1, so 2 is the first one out of range, for the name as
    // well as for Open.
    EXPECT_EQ(0, mixer.GetDeviceName(2, name));
    EXPECT_EQ(0, mixer.Open(2));
    ASSERT_EQ(1, mixer.Open(0));
    const MixerLineTable& table = mixer.GetLineTable();
    // One destination line plus the line and microphone sources.
    ASSERT_EQ(3u, table.count);
    EXPECT_EQ(DWORD(MIXERLINE_COMPONENTTYPE_DST_WAVEIN), table.lines[0].componentType);
    EXPECT_EQ(DWORD(MIXERLINE_COMPONENTTYPE_SRC_LINE), table.lines[1].componentType);
    EXPECT_EQ(DWORD(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE), table.lines[2].componentType);
    // The source number also counts inactive sources: line is 0, cd 1, microphone 2. It equals the
    // table row here only because the destination takes row 0 and cd has no row.
    EXPECT_EQ(2u, table.lines[2].source);
    // The destination keeps its input select and volume, each source its mute and volume.
    std::vector<DWORD> destination, microphone;
    for (DWORD c = 0; c < table.lines[0].stored; ++c)
        destination.push_back(table.lines[0].controls[c].type);
    for (DWORD c = 0; c < table.lines[2].stored; ++c)
        microphone.push_back(table.lines[2].controls[c].type);
    // The order of a line's controls is not under test. After sorting, the expected lists must be
    // in ascending numeric order of the type constants: mute, volume, mux.
    std::sort(destination.begin(), destination.end());
    std::sort(microphone.begin(), microphone.end());
    EXPECT_EQ((std::vector<DWORD>{MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_MUX}), destination);
    EXPECT_EQ((std::vector<DWORD>{MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLTYPE_VOLUME}), microphone);
    mixer.Close();
    EXPECT_EQ(0u, mixer.GetLineTable().count);
    EXPECT_EQ(0, mixer.SelectLine(MIXERLINE_COMPONENTTYPE_SRC_LINE)) << "nothing is open";
}

// The input-select control lists the sources in reverse order: source i is item (items - 1 - i).
TEST_F(AudioMixerTest, SelectingASourceSetsItsInputSelectItemAlone) {
    ASSERT_TRUE(WpWaveInSetDevices("name=Capture Deck\nline=silence\ncd=ramp\nmic=silence\nanalog=silence\n"));
    // For example, the compact disc is source 1 of 4, so its item is 4 - 1 - 1 = 2 and the
    // expected list is 0, 0, 1, 0.
    const struct {
        DWORD type;
        std::vector<DWORD> items;
    } cases[] = {
        {MIXERLINE_COMPONENTTYPE_SRC_LINE, {0, 0, 0, 1}},
        {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, {0, 0, 1, 0}},
        {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, {0, 1, 0, 0}},
        {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, {1, 0, 0, 0}},
    };
    // One mixer stays open through all the cases, so each selection must also clear the item that
    // the case before it set.
    CAudioMixer mixer;
    ASSERT_EQ(1, mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
    ASSERT_EQ(1, mixer.Open(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(1, mixer.SelectLine(c.type));
        EXPECT_EQ(c.items, MuxItems(mixer));
    }
    // The analog source is still selected from the last case. A refused selection must return 0
    // and write nothing to the device.
    std::vector<DWORD> before = MuxItems(mixer);
    EXPECT_EQ(0, mixer.SelectLine(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER)) << "no such source";
    EXPECT_EQ(before, MuxItems(mixer));
}

TEST_F(AudioMixerTest, AnInactiveSourceIsNeitherListedNorSelected) {
    ASSERT_TRUE(WpWaveInSetDevices("name=Capture Deck\nline=none\ncd=silence\nmic=silence\nanalog=silence\nmux=mic\n"));
    CAudioMixer mixer;
    ASSERT_EQ(1, mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
    ASSERT_EQ(1, mixer.Open(0));
    // The destination plus cd, microphone and analog; the line source has no row.
    EXPECT_EQ(4u, mixer.GetLineTable().count);
    std::vector<DWORD> before = MuxItems(mixer);
    EXPECT_EQ(0, mixer.SelectLine(MIXERLINE_COMPONENTTYPE_SRC_LINE));
    EXPECT_EQ(before, MuxItems(mixer));
}

TEST(HwMonitorText, BusSpeedByLinkWord) {
    const struct {
        DWORD speed, lanes, width;
        const char* text;  // null: the field is left as it was
    } cases[] = {
        {2, 4, 4, "12.5 Gbps, 3840 x 2160p 60 Hz (Max)"},
        {2, 1, 4, "3.1 Gbps, 3840 x 2160p 30 Hz (Max)"},
        {1, 1, 2, "1.5 Gbps, 1920 x 1080p 30 Hz (Max)"},
        {1, 2, 2, "3.1 Gbps, 1920 x 1080p 60 Hz (Max)"},
        {3, 8, 4, "40.0 Gbps, 3840 x 2160p 60 Hz (Max)"},
        {3, 4, 2, "20.0 Gbps, 1920 x 1080p 60 Hz (Max)"},
        {2, 4, 3, nullptr},
        {0, 4, 4, nullptr},
        {4, 4, 4, nullptr},
    };
    for (const auto& c : cases) {
        // Speed starts at bit 16, lanes at bit 20 and width at bit 4. The first case, 2, 4, 4,
        // gives 0x20000 + 0x400000 + 0x40 = 0x420040.
        DWORD word = (c.speed << 16) | (c.lanes << 20) | (c.width << 4);
        char text[64] = "";
        SCOPED_TRACE(word);
        // Speeds 0 and 4 and width 3 must be refused through the return value; the text is
        // compared only where one is expected.
        EXPECT_EQ(c.text != nullptr, FormatBusSpeed(word, text, sizeof(text)));
        if (c.text) {
            EXPECT_STREQ(c.text, text);
        }
    }
}

// The driver's status answers: per (sub-query, index) the first result word and the text, or
// absent for a request that fails.
class MonitorApi : public FrameApi {
public:
    std::map<std::pair<int, int>, std::pair<DWORD, std::string>> status;
    int GetHwStatus(char* buffer80, int subQuery, int index) override {
        Note("GetHwStatus", subQuery, index);
        auto it = status.find({subQuery, index});
        // A missing entry returns before the buffer is touched, as a failed request.
        if (it == status.end())
            return 0;
        memset(buffer80, 0, 80);
        memcpy(buffer80, &it->second.first, 4);
        // The text takes the second half of the 80 bytes. The limit of 40 includes the terminator,
        // so at most 39 characters are copied.
        lstrcpynA(buffer80 + 40, it->second.second.c_str(), 40);
        return 1;
    }
};

class HwMonitorTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Destroys the base fixture's frame first. With the later reset alone, the new frame would
        // be constructed while the old one still existed.
        frame.reset();
        FrameLinks links;
        links.api = &monitorApi;
        frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
        monitorApi.status = {
            {{1, 0}, {0, "PCIe"}},       {{2, 0}, {(2u << 16) | (4u << 20) | (4u << 4), ""}},
            {{3, 1}, {0, "HDMI 5V ok"}}, {{3, 2}, {0, "YPbPr lock"}},
            {{3, 5}, {0, "sync"}},       {{4, 1}, {0, "1080p60"}},
            {{5, 1}, {0, "ready"}},      {{5, 4}, {0, "port A"}},
            {{5, 5}, {0, "port B"}},
        };
    }
    std::string Field(int id) {
        char text[96] = "";
        GetDlgItemTextA(frame->HwMonitor()->Window(), id, text, sizeof(text));
        return text;
    }
    MonitorApi monitorApi;
};

TEST_F(HwMonitorTest, FieldsFollowTheDriversAnswersAndTheVideoInput) {
    Open();
    const struct {
        DWORD input;
        const char* receiver;
    } cases[] = {{4, "   I2C_MH_HDMI 5V ok"}, {3, "   I2C_MC_YPbPr lock"}, {1, ""}};
    // Input 4 shows the answer for (3, 1) and input 3 the one for (3, 2), each behind its own
    // prefix; input 1 shows neither. Every pass opens a new dialog, so that empty field cannot be
    // a leftover.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        frame->Driver()->m_DrvParam.videoInput = c.input;
        frame->ShowHwMonitor();
        ASSERT_TRUE(frame->HwMonitor()->Window());
        frame->HwMonitor()->Refresh();
        EXPECT_EQ("PCIe", Field(kHwBusType));
        EXPECT_EQ("12.5 Gbps, 3840 x 2160p 60 Hz (Max)", Field(kHwBusSpeed));
        EXPECT_EQ(c.receiver, Field(kHwReceiverInput));
        EXPECT_EQ("   I2C_MS_sync", Field(kHwReceiverStatus));
        EXPECT_EQ("   1080p60", Field(kHwReceiverVideo));
        EXPECT_EQ("   ready", Field(kHwSplitterStatus));
        EXPECT_EQ("   port A", Field(kHwSplitterOut));
        EXPECT_EQ("   port B", Field(kHwSplitterIn));
        // A request that fails leaves what the field showed.
        monitorApi.status.erase({4, 1});
        // Changing another answer in the same step proves that the second refresh ran, so the
        // unchanged video field was really kept.
        monitorApi.status[{1, 0}] = {0, "PCIe x4"};
        frame->HwMonitor()->Refresh();
        EXPECT_EQ("   1080p60", Field(kHwReceiverVideo));
        EXPECT_EQ("PCIe x4", Field(kHwBusType));
        // The answers are shared by all passes, so both are put back before the next input is
        // tried.
        monitorApi.status[{4, 1}] = {0, "1080p60"};
        monitorApi.status[{1, 0}] = {0, "PCIe"};
        // Cancel asks the owner to close it with 1, and the owner destroys it.
        SendMessageA(frame->HwMonitor()->Window(), WM_COMMAND, IDCANCEL, 0);
        MSG m;
        // PM_NOREMOVE leaves the message queued. PumpMessages below must still deliver it, or the
        // dialog would not be destroyed.
        ASSERT_TRUE(PeekMessageA(&m, frame->FrameWindow(), frame->m_HwMonitorCloseMsg, frame->m_HwMonitorCloseMsg,
                                 PM_NOREMOVE));
        EXPECT_EQ(1, m.lParam);
        PumpMessages();
        EXPECT_FALSE(frame->HwMonitor()->Window());
    }
}

TEST_F(HwMonitorTest, Picture) {
    Open();
    // Selects the input whose receiver answer is the HDMI text, so that line is part of the
    // picture.
    frame->Driver()->m_DrvParam.videoInput = 4;
    frame->ShowHwMonitor();
    HWND dlg = frame->HwMonitor()->Window();
    ASSERT_TRUE(dlg);
    frame->HwMonitor()->Refresh();
    // Paints what the refresh invalidated before the window is compared.
    UpdateWindow(dlg);
    PumpMessages();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(dlg, "hw_monitor", 40));
}

TEST_F(HwMonitorTest, TheTimerRefreshesOnItsOwnAndStopsWithTheDialog) {
    Open();
    frame->ShowHwMonitor();
    HWND dlg = frame->HwMonitor()->Window();
    ASSERT_TRUE(dlg);
    // Opened with its centre at the pointer and its top 10 pixels above it.
    POINT p;
    GetCursorPos(&p);
    RECT r;
    GetWindowRect(dlg, &r);
    EXPECT_EQ(p.x, (r.left + r.right) / 2);
    EXPECT_EQ(p.y - 10, r.top);
    monitorApi.Clear();
    DWORD start = GetTickCount();
    // Nothing here calls Refresh, so only the dialog's timer can fill the field. Each turn waits
    // up to 100 ms for input and then dispatches it, for at most about 20 seconds; the unsigned
    // subtraction stays right if the tick count wraps.
    while (Field(kHwBusType).empty() && GetTickCount() - start < 20000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        PumpMessages();
    }
    EXPECT_EQ("PCIe", Field(kHwBusType));
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    PumpMessages();
    // The handle saved earlier shows that the window itself is gone; the next check shows that the
    // monitor object no longer holds one.
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_FALSE(frame->HwMonitor()->Window());
}

}  // namespace
