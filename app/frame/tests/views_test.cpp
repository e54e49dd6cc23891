// The main window's video view over the recording capture API: its place in the frame, what it
// tells the API about its size and paint, its closing, and its context menu by capability and
// state.
#include "FrameFixture.h"
#include "ImageBar.h"

#include <sim/machine.h>

#include "ChManager.h"
#include "VideoView.h"
#include "resource.h"

#include <set>

namespace {

// The API answers the view's calls depend on, and what it was told.
class ViewApi : public FrameApi {
public:
    std::vector<RECT> videoRects;
    COLORREF paint = CLR_INVALID;  // what RepaintVideo draws; CLR_INVALID: it fails
    std::vector<DWORD> rendererOwners;
    CapTrackInfo tracks = {};
    DWORD driverVersion = 0x30002;

    int SetVideoWindowSync(const RECT* rect) override {
        videoRects.push_back(*rect);
        return FrameApi::SetVideoWindowSync(rect);
    }
    int RepaintVideo(HWND window, HDC dc) override {
        Note("RepaintVideo");
        if (paint == CLR_INVALID)
            return 0;
        RECT r;
        GetClientRect(window, &r);
        HBRUSH brush = CreateSolidBrush(paint);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        return 1;
    }
    int SetRendererChoiceAsync(int id, const CapFilterChoice* choice) override {
        if (id == 500)
            rendererOwners.push_back(choice->owner);
        return FrameApi::SetRendererChoiceAsync(id, choice);
    }
    int GetTrackInfo(CapTrackInfo* info) override {
        Note("GetTrackInfo");
        *info = tracks;
        return 1;
    }
    int GetDriverVersion(DWORD* value) override {
        *value = driverVersion;
        return 1;
    }
};

class ViewTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        Remake(kCapHwCapsThisCard);
    }
    void TearDown() override {
        FrameTest::TearDown();
        WpMachineSetLangId(0x0409);
    }
    // A new main window object that takes this capability word.
    void Remake(DWORD caps) {
        frame.reset();
        m_caps = caps;
        FrameLinks links;
        links.api = &view;
        links.hwCaps = &m_caps;
        frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
    }
    CImageView* View() { return frame->CurrentView(); }
    HMENU Prepared() {
        View()->PrepareMenu();
        return View()->Popup();
    }
    static std::set<UINT> Ids(HMENU menu) {
        std::set<UINT> ids;
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            if (UINT id = GetMenuItemID(menu, i); id != UINT(-1) && id != 0)
                ids.insert(id);
        return ids;
    }
    static std::vector<std::string> Texts(HMENU menu) {
        std::vector<std::string> out;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            char text[128] = "";
            GetMenuStringA(menu, UINT(i), text, sizeof(text), MF_BYPOSITION);
            out.push_back(text);
        }
        return out;
    }
    static UINT State(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND); }
    static std::set<UINT> Checked(HMENU menu) {
        std::set<UINT> out;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            UINT id = GetMenuItemID(menu, i);
            if (id != UINT(-1) && (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_CHECKED))
                out.insert(id);
            if (HMENU sub = GetSubMenu(menu, i))
                for (UINT c : Checked(sub))
                    out.insert(c);
        }
        return out;
    }
    // A playing media file of the given kind, as the user opens it.
    void PlayFile(DWORD kind) {
        frame->OpenFile("C:\\My Media\\clip.mkv", kind);
        PumpMessages();
        ASSERT_TRUE(frame->IsFilePlayback());
    }

    ViewApi view;
    DWORD m_caps = 0;
};

TEST_F(ViewTest, TheViewFillsTheFrameAndCarriesTheRenderer) {
    Open();
    HWND v = frame->VideoWindow();
    ASSERT_TRUE(v);
    EXPECT_EQ(GetParent(v), frame->FrameWindow());
    char cls[64] = "";
    GetClassNameA(v, cls, sizeof(cls));
    EXPECT_STREQ(cls, "ImageView Class(1)");
    EXPECT_EQ(View()->Index(), 0);
    RECT frameClient, viewClient;
    GetClientRect(frame->FrameWindow(), &frameClient);
    GetClientRect(v, &viewClient);
    // The view takes the frame down to the fixed bars at the bottom.
    auto barsTop = [&] {
        return std::min(frame->ControlBar()->PlacedRect().top, frame->StatusBar()->PlacedRect().top);
    };
    EXPECT_EQ(viewClient.right, frameClient.right);
    EXPECT_EQ(viewClient.bottom, barsTop());
    // The renderer draws into the view.
    ASSERT_FALSE(view.rendererOwners.empty());
    EXPECT_EQ(view.rendererOwners.back(), DWORD(reinterpret_cast<UINT_PTR>(v)));

    // A new size of the main window is the API's new video rectangle.
    view.videoRects.clear();
    RECT outer;
    GetWindowRect(frame->OuterWindow(), &outer);
    SetWindowPos(frame->OuterWindow(), nullptr, 0, 0, outer.right - outer.left + 40, outer.bottom - outer.top + 30,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
    GetClientRect(frame->FrameWindow(), &frameClient);
    ASSERT_FALSE(view.videoRects.empty());
    const RECT& told = view.videoRects.back();
    EXPECT_EQ(told.left, 0);
    EXPECT_EQ(told.top, 0);
    EXPECT_EQ(told.right, frameClient.right);
    EXPECT_EQ(told.bottom, barsTop());
}

TEST_F(ViewTest, PaintingRepaintsTheVideoOrFillsBlack) {
    Open();
    CloseBoxes();
    HWND v = frame->VideoWindow();
    RECT r;
    GetClientRect(v, &r);
    const struct {
        COLORREF drawn;
        COLORREF shown;
    } cases[] = {{RGB(200, 30, 60), RGB(200, 30, 60)}, {CLR_INVALID, RGB(0, 0, 0)}};
    for (const auto& c : cases) {
        // A known colour first, so that black is the view's own fill.
        HDC dc = GetDC(v);
        HBRUSH grey = CreateSolidBrush(RGB(90, 90, 90));
        FillRect(dc, &r, grey);
        DeleteObject(grey);
        ReleaseDC(v, dc);
        view.paint = c.drawn;
        view.Clear();
        InvalidateRect(v, nullptr, FALSE);
        UpdateWindow(v);
        EXPECT_EQ(view.Count("RepaintVideo"), 1);
        dc = GetDC(v);
        EXPECT_EQ(GetPixel(dc, r.right / 2, r.bottom / 2), c.shown);
        EXPECT_EQ(GetPixel(dc, 1, r.bottom - 2), c.shown);
        ReleaseDC(v, dc);
    }
}

TEST_F(ViewTest, ClosingTheViewFreesItsSlot) {
    Open();
    HWND v = frame->VideoWindow();
    SendMessageA(v, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(v)) << "the frame child window destroys it when it takes the message";
    PumpMessages();
    EXPECT_FALSE(IsWindow(v));
    EXPECT_EQ(frame->CurrentView(), nullptr);
    // The next view takes the free slot again.
    EXPECT_EQ(frame->CreateView(), 0);
    EXPECT_TRUE(IsWindow(frame->VideoWindow()));
}

// The source submenu keeps what the card has; "Ch Manager" needs a tuner.
TEST_F(ViewTest, SourceEntriesFollowTheCapabilities) {
    const UINT all[] = {ID_SRC_DTV,   ID_SRC_ATV,    ID_SRC_VIDEO,  ID_SRC_SVIDEO, ID_SRC_COMPONENT, ID_SRC_HDMI,
                        ID_SRC_HDMI2, ID_SRC_SCREEN, ID_AUD_LINEIN, ID_AUD_SPDIF,  ID_AUD_HDMI,      ID_AUD_HDMI2};
    const struct {
        LANGID language;
        DWORD caps;
        std::set<UINT> kept;
        bool chManager;
    } cases[] = {
        {0x0409, kCapHwCapsThisCard, {ID_SRC_COMPONENT, ID_SRC_HDMI, ID_SRC_SCREEN, ID_AUD_LINEIN, ID_AUD_HDMI}, false},
        {0x0412, kCapHwCapsThisCard, {ID_SRC_COMPONENT, ID_SRC_HDMI, ID_SRC_SCREEN, ID_AUD_LINEIN, ID_AUD_HDMI}, false},
        {0x0412,
         CapHwAnalogTuner | CapHwComposite | CapHwHdmi2Video | CapHwHdmi2Audio | CapHwSpdif,
         {ID_SRC_ATV, ID_SRC_VIDEO, ID_SRC_HDMI2, ID_SRC_SCREEN, ID_AUD_SPDIF, ID_AUD_HDMI2},
         true},
        {0x0409, CapHwDigitalTv | CapHwSVideo, {ID_SRC_DTV, ID_SRC_SVIDEO, ID_SRC_SCREEN}, true},
        {0x0409, 0, {ID_SRC_SCREEN}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "caps 0x" << std::hex << c.caps << " language 0x" << c.language);
        WpMachineSetLangId(c.language);
        Remake(c.caps);
        Open();
        HMENU popup = Prepared();
        ASSERT_TRUE(popup);
        EXPECT_EQ(GetMenuItemCount(popup), 29);
        std::set<UINT> present = Ids(GetSubMenu(popup, 6));
        std::set<UINT> kept;
        for (UINT id : all)
            if (present.count(id))
                kept.insert(id);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ((State(popup, ID_VIEW_CHMANAGER) & MF_GRAYED) == 0, c.chManager);
        frame.reset();
    }
}

// Checks and grey entries by the current state.
TEST_F(ViewTest, ChecksShowTheCurrentState) {
    // The Korean menu has the second HDMI entries.
    WpMachineSetLangId(0x0412);
    Remake(0xFFFFFFFFu);
    Open();
    CCfgMain* main = frame->Main();
    CCfgDriver* driver = frame->Driver();
    const struct {
        DWORD video, audio, deinterlace, ratio, onTop;
        std::set<UINT> checked;
    } cases[] = {
        {4, 3, 1, 3, 1, {ID_SRC_HDMI, ID_AUD_HDMI, ID_DEINTERLACE_ON, ID_RATIO_16_9, ID_VIEW_ALWAYS_ON_TOP}},
        {3, 1, 0, 0, 0, {ID_SRC_COMPONENT, ID_AUD_LINEIN, ID_DEINTERLACE_OFF, ID_RATIO_FREE}},
        {5, 4, 7, 5, 0, {ID_SRC_HDMI2, ID_AUD_HDMI2, ID_RATIO_USER}},
        {1, 2, 1, 9, 0, {ID_SRC_VIDEO, ID_AUD_SPDIF, ID_DEINTERLACE_ON}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "video input " << c.video);
        driver->m_DrvParam.videoInput = c.video;
        driver->m_DrvParam.audioInput = c.audio;
        main->m_CapConfig.deinterlace = c.deinterlace;
        main->m_ScrRatioMode = c.ratio;
        main->m_AlwaysOnTop = c.onTop;
        HMENU popup = Prepared();
        std::set<UINT> checked = Checked(popup);
        // The choice submenus and the sleep timer start at their first entries.
        for (UINT id : {UINT(ID_CAPTION_FIRST), UINT(ID_SUBTITLE_FIRST + 1), UINT(ID_SLEEP_OFF)})
            EXPECT_EQ(checked.erase(id), id == ID_SUBTITLE_FIRST + 1 ? 0u : 1u) << id;
        EXPECT_EQ(checked, c.checked);
        // A live card source: de-interlacing is offered, timeshift and play speeds are not.
        EXPECT_EQ(State(popup, ID_DEINTERLACE_ON) & MF_GRAYED, 0u);
        EXPECT_NE(State(popup, ID_VIEW_TIMESHIFT) & MF_GRAYED, 0u);
        EXPECT_NE(State(popup, ID_SPEED_FASTER) & MF_GRAYED, 0u);
        EXPECT_NE(State(popup, ID_SPEED_SLOWER) & MF_GRAYED, 0u);
    }
    // File playback: no source is checked, de-interlacing is grey and play speeds are offered.
    PlayFile(1);
    HMENU popup = Prepared();
    for (UINT id : {ID_SRC_HDMI2, ID_AUD_HDMI2, ID_SRC_SCREEN})
        EXPECT_EQ(State(popup, id) & MF_CHECKED, 0u) << id;
    EXPECT_NE(State(popup, ID_DEINTERLACE_ON) & MF_GRAYED, 0u);
    EXPECT_NE(State(popup, ID_DEINTERLACE_OFF) & MF_GRAYED, 0u);
    EXPECT_EQ(State(popup, ID_SPEED_FASTER) & MF_GRAYED, 0u);
}

// The caption, subtitle and language submenus are rebuilt from the playing file's tracks.
TEST_F(ViewTest, ChoiceSubmenusComeFromTheTracks) {
    Open();
    HMENU popup = Prepared();
    EXPECT_EQ(Texts(GetSubMenu(popup, 9)), std::vector<std::string>{"NONE"});
    EXPECT_EQ(Texts(GetSubMenu(popup, 10)), std::vector<std::string>{"NONE"});
    EXPECT_EQ(Texts(GetSubMenu(popup, 11)), std::vector<std::string>{});
    EXPECT_EQ(view.Count("GetTrackInfo"), 0) << "no file plays";

    view.tracks.subtitleCount = 2;
    view.tracks.subtitle[0] = {{'S', '_', 'T', 'X'}, 3, {'e', 'n', 'g', 0}, 0};
    view.tracks.subtitle[1] = {{'S', 'S', 'A', ' '}, 4, {'k', 'o', 'r', 0}, 0};
    view.tracks.audioCount = 2;
    view.tracks.audio[0] = {{'A', 'C', '-', '3'}, 1, {'e', 'n', 'g', 0}, 0, 6, 48000, 0};
    view.tracks.audio[1] = {{'A', 'A', 'C', ' '}, 2, {'f', 'r', 'a', 0}, 0, 2, 48000, 0};
    PlayFile(0);
    popup = Prepared();
    EXPECT_EQ(Texts(GetSubMenu(popup, 9)), (std::vector<std::string>{"NONE", "SubTitle( kor )"}));
    EXPECT_EQ(Texts(GetSubMenu(popup, 10)),
              (std::vector<std::string>{"NONE", "SubTitle( eng ) : S_TX", "SubTitle( kor ) : SSA "}));
    EXPECT_EQ(GetMenuItemID(GetSubMenu(popup, 10), 2), UINT(ID_SUBTITLE_FIRST + 2));
    EXPECT_EQ(Texts(GetSubMenu(popup, 11)), (std::vector<std::string>{"Lan( eng )", "Lan( fra )"}));
    EXPECT_EQ(GetMenuItemID(GetSubMenu(popup, 11), 1), UINT(ID_LANGUAGE_FIRST + 1));
    // The main window's choices are checked: subtitle 1 and language 0 at first.
    EXPECT_NE(State(popup, ID_SUBTITLE_FIRST + 1) & MF_CHECKED, 0u);
    EXPECT_NE(State(popup, ID_LANGUAGE_FIRST) & MF_CHECKED, 0u);

    // A track list beyond its entries, as a damaged file may report it, stays within the
    // submenus' command ranges.
    view.tracks.subtitleCount = 1000;
    view.tracks.audioCount = 1000;
    popup = Prepared();
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(popup, 10)), 33);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(popup, 11)), 8);
    EXPECT_LT(GetMenuItemID(GetSubMenu(popup, 11), 7), UINT(ID_CAPTION_FIRST));
}

// In digital TV the language entries are the current channel's sound streams; the channel
// manager's current stream is checked, and choosing an entry points the demultiplexer at it.
TEST_F(ViewTest, DigitalTvLanguagesAreTheChannelsSoundStreams) {
    Open();
    CloseBoxes();
    frame->Main()->m_CapConfig.graphMode = CapGraphDigitalTv;
    frame->Driver()->m_DrvParam.videoInput = 0;
    SourceRequest dtv = {CapGraphDigitalTv, nullptr, 0, kKeepAudioInput, 0, 2};
    ASSERT_EQ(frame->SwitchSource(dtv), 1);
    CChManagerDlg* chm = frame->ChManager();
    ASSERT_TRUE(chm);
    EXPECT_EQ(Texts(GetSubMenu(Prepared(), 11)), std::vector<std::string>{}) << "no channel";
    CapChannelInfo channel = {};
    channel.programNumber = 3;
    channel.pcrPid = 0x100;
    channel.audioCount = 2;
    channel.audio[0] = {0x101, 0x81, 0, {'e', 'n', 'g', 0}};
    channel.audio[1] = {0x102, 0x81, 0, {'k', 'o', 'r', 0}};
    ASSERT_TRUE(chm->AppendRecord(chm->CurrentBand(), channel));
    // A file's track list is not asked in digital TV.
    view.tracks.audioCount = 1;
    view.tracks.audio[0] = {{'A', 'A', 'C', ' '}, 1, {'f', 'r', 'a', 0}, 0, 2, 48000, 0};
    HMENU popup = Prepared();
    EXPECT_EQ(Texts(GetSubMenu(popup, 11)), (std::vector<std::string>{"Lan( eng )", "Lan( kor )"}));
    EXPECT_NE(State(popup, ID_LANGUAGE_FIRST) & MF_CHECKED, 0u);
    view.Clear();
    SendMessageA(View()->Window(), WM_COMMAND, ID_LANGUAGE_FIRST + 1, 0);
    EXPECT_EQ(view.Count("SetDemuxChannelAsync(3,256,-1,-1,258,129)"), 1);
    EXPECT_EQ(chm->SelectedAudioTrack(), 1);
    popup = Prepared();
    EXPECT_EQ(State(popup, ID_LANGUAGE_FIRST) & MF_CHECKED, 0u);
    EXPECT_NE(State(popup, ID_LANGUAGE_FIRST + 1) & MF_CHECKED, 0u);
}

TEST_F(ViewTest, MagnifierAndMonitorEntries) {
    Open();
    HMENU popup = Prepared();
    HMENU zoom = GetSubMenu(popup, 25);
    EXPECT_EQ(Texts(zoom), (std::vector<std::string>{"Run()", "Hide() : shift double click"}));
    EXPECT_NE(State(popup, ID_VIEW_HW_MONITOR), UINT(-1));

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Class_Loupex";
    RegisterClassA(&wc);
    HWND loupex = CreateWindowExA(0, "Class_Loupex", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Prepared();
    EXPECT_EQ(Texts(zoom), (std::vector<std::string>{"Close()", "Show() : shift double click"}));
    SendMessageA(frame->FrameWindow(), frame->m_LoupexMsg, 1, 1);
    Prepared();
    EXPECT_EQ(Texts(zoom), (std::vector<std::string>{"Close()", "Hide() : shift double click"}));
    DestroyWindow(loupex);
    UnregisterClassA("Class_Loupex", nullptr);

    // Without a driver version there is no hardware monitor.
    view.driverVersion = 0;
    popup = Prepared();
    EXPECT_EQ(State(popup, ID_VIEW_HW_MONITOR), UINT(-1));
    EXPECT_EQ(GetMenuItemCount(popup), 28);
}

// The driver's HDR report shows on the on-screen display over the view, and the box follows the
// view when the main window is sized or moved.
TEST_F(ViewTest, TheDisplayFollowsTheView) {
    Open();
    CloseBoxes();
    CWinOsd& osd = frame->Osd();
    osd.HideAll();  // the source's name that the start-up switch shows
    Notify(CapNotifyDriverEvent, 1);
    ASSERT_EQ(osd.OpenCount(), 1);
    int slot = 0;
    while (!osd.BackWindow(slot))
        ++slot;
    EXPECT_STREQ(osd.Item(slot).text, "HDR On");
    auto expected = [&] {
        HWND v = frame->VideoWindow();
        RECT c;
        GetClientRect(v, &c);
        POINT o = {0, 0};
        ClientToScreen(v, &o);
        return RECT{o.x + c.right * 123 / 160, o.y + c.bottom * 5 / 90, o.x + c.right * 153 / 160,
                    o.y + c.bottom * 13 / 90};
    };
    auto placed = [&] {
        RECT r;
        GetWindowRect(osd.TextWindow(slot), &r);
        RECT e = expected();
        return EqualRect(&r, &e) != FALSE;
    };
    EXPECT_TRUE(placed());
    HWND outer = frame->OuterWindow();
    RECT w;
    GetWindowRect(outer, &w);
    SetWindowPos(outer, nullptr, 0, 0, w.right - w.left + 80, w.bottom - w.top + 40,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
    EXPECT_TRUE(placed()) << "sized";
    SetWindowPos(outer, nullptr, w.left + 30, w.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
    EXPECT_TRUE(placed()) << "moved";
    // The box is opaque in its own colour over the picture.
    UpdateWindow(osd.BackWindow(slot));
    RECT e = expected();
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetPixel(screen, e.left + 1, e.top + 1), COLORREF(0x946800));
    ReleaseDC(nullptr, screen);
    // A second report at the same place replaces the text.
    Notify(CapNotifyDriverEvent, 0);
    EXPECT_EQ(osd.OpenCount(), 1);
    EXPECT_STREQ(osd.Item(slot).text, "HDR Off");
}

// Digital TV's signal reports: after a channel change five pass in silence, the fifth asking the
// stream source once; then an unlocked report says "No signal" on the display for 2 s (a locked
// one does not), and a stream source that answers its word set pushes " TS stream error !".
TEST_F(ViewTest, AnUnlockedSignalAfterTheQuietReportsSaysNoSignal) {
    Open();
    CloseBoxes();
    frame->Main()->m_CapConfig.graphMode = CapGraphDigitalTv;
    frame->Driver()->m_DrvParam.videoInput = 0;
    SourceRequest r = {CapGraphDigitalTv, nullptr, 0, kKeepAudioInput, 0, 2};
    frame->SwitchSource(r);
    CWinOsd& osd = frame->Osd();
    osd.HideAll();
    bool broken = false;
    int asked = 0;
    view.onStreamSourceValue = [&](int value) {
        ++asked;
        DWORD* word = reinterpret_cast<DWORD*>(UINT_PTR(value));
        EXPECT_NE(nullptr, word);
        EXPECT_EQ(0u, word ? *word : 1u) << "the source is handed a word set to 0";
        if (word && broken)
            *word = 1;
        return 0;
    };
    auto shownText = [&]() -> std::string {
        for (int slot = 0; slot < 10; ++slot)
            if (osd.BackWindow(slot))
                return osd.Item(slot).text;
        return "";
    };
    Notify(CapNotifyChannelChanged, 1);
    osd.HideAll();  // the channel's display
    for (int i = 1; i <= 5; ++i) {
        Notify(CapNotifySignalStatus, 0);
        EXPECT_EQ(osd.OpenCount(), 0) << i;
        EXPECT_EQ(asked, i == 5 ? 1 : 0) << i;
    }
    struct Report {
        LPARAM value;
        bool broken;
        const char* shown;
    } reports[] = {
        {MAKELPARAM(1, 90), false, ""},
        {MAKELPARAM(0, 0), false, "No signal"},
        {MAKELPARAM(0, 0), true, "No signal"},
    };
    for (const Report& k : reports) {
        osd.HideAll();
        CloseBoxes();
        broken = k.broken;
        asked = 0;
        frame->PushStatus("", 0);
        Notify(CapNotifySignalStatus, k.value);
        EXPECT_EQ(shownText(), k.shown) << k.value;
        EXPECT_EQ(asked, 1) << k.value;
        EXPECT_EQ(std::string(frame->Shown().status), k.broken ? " TS stream error !" : "") << k.value;
    }
}

// A right click opens the menu at the click: it holds the tool-window count while it is open
// and lets it go when it closes.
struct MenuWatch {
    static WNDPROC proc;
    static CCaptureFrame* frame;
    static int heldDuring;
    static HWND menuWindow;
    // The view's procedure sees the menu idle: note the count and close the menu.
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_ENTERIDLE && w == MSGF_MENU) {
            heldDuring = frame->ToolWindowCount();
            menuWindow = reinterpret_cast<HWND>(l);
            EndMenu();
            return 0;
        }
        return CallWindowProcA(proc, h, m, w, l);
    }
};
WNDPROC MenuWatch::proc;
CCaptureFrame* MenuWatch::frame;
int MenuWatch::heldDuring;
HWND MenuWatch::menuWindow;

TEST_F(ViewTest, RightClickTracksTheMenu) {
    Open();
    HWND v = frame->VideoWindow();
    MenuWatch::frame = frame.get();
    MenuWatch::heldDuring = -1;
    MenuWatch::menuWindow = nullptr;
    MenuWatch::proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(v, GWLP_WNDPROC, LONG_PTR(MenuWatch::Proc)));
    int before = frame->ToolWindowCount();
    SendMessageA(v, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
    PumpMessages();
    EXPECT_EQ(MenuWatch::heldDuring, before + 1);
    EXPECT_TRUE(MenuWatch::menuWindow);
    EXPECT_EQ(frame->ToolWindowCount(), before);
    SetWindowLongPtrA(v, GWLP_WNDPROC, LONG_PTR(MenuWatch::proc));
}

}  // namespace
