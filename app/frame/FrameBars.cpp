// The main window's bars: the title, control, status and seek bars, their panes and items, and
// the seven columns of the status bar.
#include "CaptureFrame.h"

#include "ChManager.h"
#include "GrpFrameWnd.h"
#include "ImageBar.h"
#include "StatusMsgStack.h"

#include <SettingsSheet.h>

#include <new>

namespace {

const COLORREF kColumnGrey = 0x787878, kNoticeColour = 0xA0A0A0, kFormatColour = 0x969696, kSizeColour = 0x6E6E6E;
const COLORREF kVolumeTrack[2] = {0x0A0A82, 0x0A0AA0};
const int kVolumeLength = 50;
const char kWidestSizeText[] = " 3840 x 2160  160 : 900 ";

BarItemDef Item(DWORD command, DWORD normal, DWORD hot, DWORD flags, const char* tip) {
    BarItemDef d = {};
    d.kind = kItemButton;
    d.flags = flags;
    d.command = command;
    d.ids[0] = normal;
    d.ids[1] = hot;
    lstrcpynA(d.tip, tip ? tip : "", sizeof(d.tip));
    return d;
}

DWORD ItemShown(bool on) { return on ? DWORD(kItemShown) : DWORD(kItemHidden); }

// Pane 3's placement flags by the control-bar alignment.
DWORD ToolPaneFlags(DWORD align) { return align == 1 ? 0x11u : align == 2 ? 0x12u : DWORD(kPaneSpread); }

int ClientWidth(HWND w) {
    RECT r = {0, 0, 0, 0};
    if (w)
        GetClientRect(w, &r);
    return r.right;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Status messages

void CCaptureFrame::ShowStatusMessage(const char* text, int seconds) {
    if (m_StatusStack)
        m_StatusStack->Push(3, text, CStatusMsgStack::LocalNow() + ULONGLONG(seconds) * 10000000ULL, kNoticeColour, 0,
                            FALSE);
}

// ---------------------------------------------------------------------------------------------
// Title bar

void CCaptureFrame::BuildTitleBar() {
    delete m_TitleBar;
    m_TitleBar = new (std::nothrow) CBarCtrl(m_Module, m_WorkFolder, kBarImage);
    if (!m_TitleBar)
        return;
    LayoutTitleBar();
    m_TitleBar->SetPaneText(0, "\tOrla Capture Program");
    BarItemDef items[3] = {
        Item(1140, 156, 157, kItemShown, Text(kTxtMinimize)),
        IsMaximized() ? Item(1141, 184, 185, kItemShown, Text(kTxtScreenRestore))
                      : Item(1141, 148, 143, kItemShown, Text(kTxtMaximize)),
        Item(1142, 160, 159, kItemShown, Text(kTxtCloseProgram)),
    };
    m_TitleBar->SetItems(1, 3, items, kPaneSpread);
    CreateTitleBar(FALSE);
}

void CCaptureFrame::LayoutTitleBar() {
    if (!m_TitleBar)
        return;
    int W = ClientWidth(m_TitleBar->Window() ? m_TitleBar->Window() : m_FrameWnd);
    int w = m_TitleBar->GetPaneItemsWidth(1);
    int edges[2] = {W - w - 8, W};
    m_TitleBar->SetPanes(2, edges);
}

void CCaptureFrame::CreateTitleBar(BOOL relayout) {
    if (!m_TitleBar)
        return;
    m_TitleBar->DestroyBar();
    DWORD mode = m_Main->m_BarView[0];
    if (mode == 1 || mode == 2) {
        HWND w = m_TitleBar->Create(this, m_FrameWnd, WS_CHILD | WS_CLIPSIBLINGS, kPlaceTop, m_Main->m_BarSize);
        if (w && mode == 1)
            ShowWindow(w, SW_SHOWNOACTIVATE);
    }
    if (relayout)
        RelayoutAndResize();
}

// Lays the bars out over the frame child window and sizes the window for the current view.
void CCaptureFrame::RelayoutAndResize() {
    RECT client;
    GetClientRect(m_FrameWnd, &client);
    LayoutBars(client);
    RECT view;
    if (GetCurrentViewClient(&view))
        ResizeVideoArea(view.right, view.bottom);
}

// ---------------------------------------------------------------------------------------------
// Control bar

void CCaptureFrame::BuildControlBar() {
    delete m_ControlBar;
    m_ControlBar = nullptr;
    DWORD caps = m_HwCaps;
    BarItemDef volume[2] = {m_Muted ? Item(1127, 144, 145, kItemShown, Text(kTxtAudioMute))
                                    : Item(1127, 146, 147, kItemShown, Text(kTxtAudioMute)),
                            Item(1143, 149, 150, kItemShown, Text(kTxtAudioVolume))};
    volume[1].kind = kItemSlider;
    volume[1].sliderLength = kVolumeLength;
    volume[1].sliderValue = LONG(m_Main->m_CapConfig.volume * kVolumeLength / 100);
    volume[1].ids[2] = kVolumeTrack[0];
    volume[1].ids[3] = kVolumeTrack[1];

    BarItemDef sources[kPaneItems];
    int n = 0;
    sources[n++] = Item(1130, 196, 197, ItemShown(caps & CapHwDigitalTv), "DTV");
    sources[n++] = Item(1131, 198, 199, ItemShown(caps & CapHwAnalogTuner), "ATV");
    const struct {
        DWORD bit, command, normal;
        const char* tip;
    } inputs[] = {{CapHwComposite, 1132, 200, "Video"},
                  {CapHwSVideo, 1137, 202, "SVideo"},
                  {CapHwComponent, 1138, 204, "Component"},
                  {CapHwHdmiVideo, 1139, 206, "HDMI"}};
    for (const auto& in : inputs)
        if (caps & in.bit)
            sources[n++] = Item(in.command, in.normal, in.normal + 1, kItemShown, in.tip);
    sources[n++] = Item(1155, 258, 259, kItemShown, "Screen");
    if (caps & CapHwHdmi2Video)
        sources[n++] = Item(1156, 206, 207, kItemShown, "HDMI2");

    BarItemDef play[3] = {Item(1150, 240, 241, kItemHidden, Text(kTxtSeekToStart)),
                          Item(1148, 141, 137, kItemHidden, Text(kTxtPause)),
                          Item(1151, 242, 243, kItemHidden, Text(kTxtSeekToEnd))};

    char deinterlace[40];
    wsprintfA(deinterlace, m_Main->m_CapConfig.deinterlace ? "%s Off" : "%s On", Text(kTxtDeinterlace));
    BarItemDef tools[7] = {
        Item(1149, 231, 232, kItemShown, Text(kTxtOpenFile)),
        Item(1144, 208, 209, ItemShown(caps & (CapHwDigitalTv | CapHwAnalogTuner)), Text(kTxtChManager)),
        Item(1145, 210, 211, kItemShown, Text(kTxtSchedule)),
        Item(1147, 219, 220, kItemHidden, Text(kTxtTimeshift)),
        Item(1134, 167, 168, kItemShown, deinterlace),
        Item(1136, 183, 182, kItemShown, Text(kTxtScreenRatio)),
        Item(1133, 163, 166, kItemShown, Text(kTxtConfig))};

    char format[16], recordTip[40];
    CurrentRecordFormat(format, sizeof(format));
    wsprintfA(recordTip, " %s %s", format, Text(kTxtRecord));
    BarItemDef record[3] = {Item(1129, 215, 216, kItemShown, Text(kTxtFrameCapture)),
                            Item(1128, 140, 139, kItemShown, recordTip),
                            Item(1135, 169, 170, kItemDrawn, Text(kTxtRecordingTime))};

    m_ControlBar = new (std::nothrow) CBarCtrl(m_Module, m_WorkFolder, kBarImage);
    if (!m_ControlBar)
        return;
    m_ControlBar->SetItems(0, 2, volume, kPaneLeft);
    m_ControlBar->SetItems(1, n, sources, kPaneLeft);
    m_ControlBar->SetItems(2, 3, play, kPaneLeft);
    m_ControlBar->SetItems(3, 7, tools, ToolPaneFlags(m_Main->m_CtrlAlign));
    m_ControlBar->SetItems(4, 3, record, kPaneLeft);
    LayoutControlBar();
    CreateControlBar(FALSE);
}

void CCaptureFrame::LayoutControlBar() {
    if (!m_ControlBar)
        return;
    int w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = m_ControlBar->GetPaneItemsWidth(i);
    int W = ClientWidth(m_ControlBar->Window() ? m_ControlBar->Window() : m_FrameWnd);
    int e[5];
    e[4] = W;
    e[3] = W - w[4];
    e[2] = std::min(w[0] + w[1] + w[2], e[3]);
    e[1] = std::min(w[0] + w[1], e[2]);
    e[0] = std::min(w[0], e[1]);
    m_ControlBar->SetPanes(5, e);
}

void CCaptureFrame::UpdateRecFormatText() {
    if (!m_ControlBar || !m_ControlBar->Window())
        return;
    if (const BarItemDef* rec = m_ControlBar->ItemDef(1128)) {
        BarItemDef def = *rec;
        char format[16];
        CurrentRecordFormat(format, sizeof(format));
        wsprintfA(def.tip, " %s %s", format, Text(kTxtRecord));
        m_ControlBar->SetItemImage(1128, def);
    }
    m_ControlBar->SetItemFlags(1131, ItemShown(m_HwCaps & CapHwAnalogTuner));
    LayoutControlBar();
}

void CCaptureFrame::UpdateCtrlAlignButton() {
    if (m_ControlBar)
        m_ControlBar->SetPaneFlags(3, ToolPaneFlags(m_Main->m_CtrlAlign));
}

// Bottom bars: word 1 shown, 2-4 created hidden, 0 none; then the layout code again.
void CCaptureFrame::CreateBottomBar(CBarCtrl* bar, DWORD mode, BOOL relayout) {
    if (bar) {
        bar->DestroyBar();
        if (mode >= 1 && mode <= 4) {
            HWND w = bar->Create(this, m_FrameWnd, WS_CHILD | WS_CLIPSIBLINGS, kPlaceBottom, m_Main->m_BarSize);
            if (w && mode == 1)
                ShowWindow(w, SW_SHOWNOACTIVATE);
        }
    }
    m_LayoutCode = ComputeLayoutCode();
    if (relayout)
        RelayoutAndResize();
}

void CCaptureFrame::CreateControlBar(BOOL relayout) { CreateBottomBar(m_ControlBar, m_Main->m_BarView[1], relayout); }

// ---------------------------------------------------------------------------------------------
// Status bar

void CCaptureFrame::BuildStatusBar() {
    delete m_StatusBar;
    m_StatusBar = new (std::nothrow) CBarCtrl(m_Module, m_WorkFolder, kBarImage);
    if (!m_StatusBar)
        return;
    LayoutStatusBar();
    CreateStatusBar(FALSE);
}

void CCaptureFrame::CreateStatusBar(BOOL relayout) { CreateBottomBar(m_StatusBar, m_Main->m_BarView[2], relayout); }

void CCaptureFrame::StatusColumnEdges(int W, int widest, int* e) const {
    int a = IsTvSource() ? 12 : 13, b = IsTvSource() ? 12 : 8;
    int C = a + b + 44;
    int six = W * 10 / C;
    if (six > widest) {
        six = widest;
        W -= widest;
        C -= 10;
    }
    const int weights[6] = {b, a, 7, 10, 5, 12};
    int edge = 0;
    for (int i = 0; i < 6; ++i) {
        edge += weights[i] * W / C;
        e[i] = edge;
    }
    e[6] = e[5] + six;
}

void CCaptureFrame::LayoutStatusBar() {
    if (!m_StatusBar)
        return;
    int W = ClientWidth(m_StatusBar->Window() ? m_StatusBar->Window() : m_FrameWnd);
    int e[7];
    StatusColumnEdges(W, m_StatusBar->MeasureText(kWidestSizeText, -1), e);
    m_StatusBar->SetPanes(7, e);
}

void CCaptureFrame::RebuildBars() {
    CreateTitleBar(TRUE);
    CreateControlBar(TRUE);
    CreateStatusBar(TRUE);
    RebuildRecordBoxes();
}

// ---------------------------------------------------------------------------------------------
// Seek bar

void CCaptureFrame::ShowSeekBar(BOOL remove) {
    delete m_SeekBar;
    m_SeekBar = nullptr;
    if (remove)
        return;
    m_SeekBar = new (std::nothrow) CBarCtrl(m_Module, m_WorkFolder, kBarSeek);
    if (!m_SeekBar)
        return;
    LayoutSeekBar();
    m_SeekBar->Create(this, m_FrameWnd, WS_CHILD | WS_CLIPSIBLINGS, kPlaceBottom, m_Main->m_BarSize);
    BarItemDef thumb = Item(1146, 217, 218, kItemShown, "");
    m_SeekBar->SetItems(0, 1, &thumb, kPaneLeft);
    m_SeekBar->SetHeight(2);
    m_SeekBar->SetZOrder(nullptr, SWP_SHOWWINDOW);
    if (m_SeekBar->Window())
        BringWindowToTop(m_SeekBar->Window());
    RECT client;
    GetClientRect(m_FrameWnd, &client);
    LayoutBars(client);
}

void CCaptureFrame::UpdateSeekBar(int position_ms, int duration_ms) {
    if (!m_SeekBar)
        return;
    if (IsTimeshiftOn())
        m_SeekBar->SetSeekPositions(0, position_ms, duration_ms, int(m_Main->m_TimeshiftTime * 60000));
    else if (IsFilePlayback() && duration_ms > 0)
        m_SeekBar->SetSeekPositions(0, position_ms, duration_ms, duration_ms);
}

void CCaptureFrame::LayoutSeekBar() {
    if (!m_SeekBar)
        return;
    int edge = ClientWidth(m_SeekBar->Window() ? m_SeekBar->Window() : m_FrameWnd);
    m_SeekBar->SetPanes(1, &edge);
}

// ---------------------------------------------------------------------------------------------
// Status columns

void CCaptureFrame::SetColumn(int column, const char* text) {
    if (m_StatusBar)
        m_StatusBar->SetPaneText(column, text);
}

void CCaptureFrame::SetColumnStyle(int column, int fontSize, COLORREF colour) {
    if (m_StatusBar)
        m_StatusBar->SetPaneStyle(column, fontSize, &colour, 1);
}

void CCaptureFrame::ShowSourceColumn(BOOL withOsd) {
    if (!m_StatusBar)
        return;
    char text[128] = "", shortName[32] = "";
    if (IsScreenSource()) {
        lstrcpyA(text, "\tScreen");
        lstrcpyA(shortName, "Screen");
    } else if (IsFilePlayback()) {
        lstrcpyA(text, "\tFILE (V)");
        lstrcpyA(shortName, "File");
    } else if (IsTvSource()) {
        char band[32] = "", number[32] = "", name[64] = "", codec[16] = "";
        GetChannelTexts(band, number, name, codec);
        wsprintfA(text, "\t%s \a%s  %s", band, number, name);
        lstrcpynA(shortName, band, sizeof(shortName));
        COLORREF colours[2];
        int count = 0, font = 0;
        m_StatusBar->GetPaneStyle(0, &font, colours, &count);
        colours[1] = kColumnGrey;
        m_StatusBar->SetPaneStyle(0, 0, colours, 2);
    } else {
        static const char* const kInputs[6][2] = {{nullptr, nullptr},       {"\tVideo", "Video"},
                                                  {"\tS-Video", "S-Video"}, {"\tComponent", "Component"},
                                                  {"\tHDMI (V)", "HDMI"},   {"\tHDMI2 (V)", "HDMI2"}};
        DWORD input = m_Driver->m_DrvParam.videoInput;
        if (input < 6 && kInputs[input][0]) {
            lstrcpyA(text, kInputs[input][0]);
            lstrcpyA(shortName, kInputs[input][1]);
        }
    }
    if (withOsd && shortName[0])
        ShowOsdText(10, 5, 30, 8, shortName, 4000);
    SetColumn(0, text);
}

void CCaptureFrame::ShowVideoColumn(int width, int height, int bits, int interlaced, int rate_x100, int extra_x100) {
    m_SourceWidth = width;
    m_SourceHeight = height;
    if (!m_StatusBar)
        return;
    char c = interlaced ? 'i' : 'p';
    char text[160] = "", part[48];
    if (IsDtv()) {
        char band[32] = "", number[32] = "", name[64] = "", codec[16] = "";
        GetChannelTexts(band, number, name, codec);
        if (rate_x100)
            wsprintfA(text, "\t %s %d x %d%c %d.%d fr %d.%02d db", codec, width, height, c, rate_x100 / 100,
                      rate_x100 % 100, extra_x100 / 100, extra_x100 % 100);
        else
            wsprintfA(text, "\t %s %d x %d%c %d.%02d db", codec, width, height, c, extra_x100 / 100, extra_x100 % 100);
    } else {
        wsprintfA(text, "\t %d x %d %c", width, height, c);
        if (bits) {
            wsprintfA(part, " %dbit", bits);
            lstrcatA(text, part);
        }
        if (IsFilePlayback()) {
            if (extra_x100) {
                wsprintfA(part, " %d.%02d/", extra_x100 / 100, extra_x100 % 100);
                lstrcatA(text, part);
            }
            wsprintfA(part, " %d.%d fr", rate_x100 / 100, rate_x100 % 100);
        } else {
            wsprintfA(part, " %d.%02d /%d.%d fr", extra_x100 / 100, extra_x100 % 100, rate_x100 / 100, rate_x100 % 100);
        }
        lstrcatA(text, part);
    }
    SetColumnStyle(1, -1, kFormatColour);
    SetColumn(1, text);
}

// A device name with a blank before every "(", as "\t%s".
static void DeviceColumnText(char* out, const char* name) {
    char* o = out;
    *o++ = '\t';
    for (const char* p = name; *p && o < out + 120; ++p) {
        if (*p == '(')
            *o++ = ' ';
        *o++ = *p;
    }
    *o = 0;
}

void CCaptureFrame::ShowAudioInputColumn() {
    if (!m_StatusBar)
        return;
    char text[128] = "";
    bool vista = GetOsMajorVersion() >= 6;
    if (IsScreenSource()) {
        if (vista)
            DeviceColumnText(text, m_ExtDevice->m_ScrAudio);
    } else if (m_SourceKind == kSrcCard && m_ExtDevice->m_UseExtAudio) {
        const CfgExtAudio& audio = m_ExtDevice->m_ExtAudioFields;
        char line[64] = "";
        DWORD mixer = audio.mixerIndex < 16 ? audio.mixerIndex : 0;
        // Before version 6 the device is its mixer, and the column names the line it records.
        if (vista)
            DeviceColumnText(text, audio.name);
        else if (m_Settings && m_Settings->ExtDevicePage().GetAudioLineName(int(mixer), int(audio.line[mixer]), line))
            wsprintfA(text, "\t%s", line);
    } else if (IsFilePlayback()) {
        lstrcpyA(text, "\tFILE (A)");
    } else if (m_Driver->m_DrvParam.videoInput == 0) {
        lstrcpyA(text, "\tTuner");
    } else {
        static const char* const kInputs[5] = {nullptr, "\tLine In", "\tS/PDIF", "\tHDMI (A)", "\tHDMI2 (A)"};
        DWORD input = m_Driver->m_DrvParam.audioInput;
        if (input < 5 && kInputs[input])
            lstrcpyA(text, kInputs[input]);
    }
    SetColumn(2, text);
}

int CCaptureFrame::ShowAudioFormatColumn(int codec, int channels, int rateA, int rateB) {
    DWORD fileKind = m_Main->m_CapConfig.fileKind;
    bool mpegFile = IsFilePlayback() && (fileKind == 2 || fileKind == 3);
    int rate = IsDtv() || mpegFile ? rateA : rateB;
    if (!m_StatusBar)
        return rate;
    static const char* const kCodecs[10] = {"PCM",  "AC3", "DTS", "MPL1", "MPL2",
                                            "MPL3", "AAC", "WMA", "FLAC", "VORBIS"};
    const char* name = codec >= 0 && codec < 10 ? kCodecs[codec] : "Unknown";
    char text[96];
    if (rate)
        wsprintfA(text, "\t %s %d ch %d.%03d Khz", name, channels, rate / 1000, rate % 1000);
    else if (IsFilePlayback())
        wsprintfA(text, "\t %s", name);
    else
        lstrcpyA(text, "\t No Audio data");
    SetColumnStyle(3, -1, kFormatColour);
    SetColumn(3, text);
    return rate;
}

void CCaptureFrame::ShowGraphState(int state) {
    const char* text = GraphStateText(state);
    if (!text)
        return;
    m_GraphState = DWORD(state);
    lstrcpynA(m_GraphStateText, text, sizeof(m_GraphStateText));
    SetColumn(4, text);
}

void CCaptureFrame::RatioText(DWORD X, DWORD Y, char* out) {
    if (X % 100 == 0 && Y % 100 == 0) {
        wsprintfA(out, " %d : %d", int(X / 100), int(Y / 100));
        return;
    }
    DWORD d = 100;
    if (X % 160 == 0 && Y % 160 == 0)
        d = 160;
    else if (X % 120 == 0 && Y % 120 == 0)
        d = 120;
    else if (X % 80 == 0 && Y % 80 == 0)
        d = 80;
    else if (X % 120 == 0)
        d = 120;
    else if (X % 80 == 0)
        d = 80;
    int qx = int(X / d), rx = int((X % d) * 10 / d), qy = int(Y / d), ry = int((Y % d) * 10 / d);
    bool hasX = X % d != 0, hasY = Y % d != 0;
    if (!hasX && !hasY)
        wsprintfA(out, " %d : %d", qx, qy);
    else if (!hasX)
        wsprintfA(out, " %d : %d.%d", qx, qy, ry);
    else if (!hasY)
        wsprintfA(out, " %d.%d : %d", qx, rx, qy);
    else
        wsprintfA(out, " %d.%d : %d.%d", qx, rx, qy, ry);
}

void CCaptureFrame::ShowSizeColumn() {
    if (!m_StatusBar)
        return;
    RECT view = {0, 0, 0, 0};
    GetCurrentViewClient(&view);
    char text[96];
    if (!m_Main->m_ScrRatioMode) {
        wsprintfA(text, "  %d x %d  free", int(view.right), int(view.bottom));
    } else {
        char ratio[40];
        RatioText(m_Main->m_ScrRatioX, m_Main->m_ScrRatioY, ratio);
        wsprintfA(text, "\t%d x %d%s", int(view.right), int(view.bottom), ratio);
    }
    SetColumnStyle(6, -1, kSizeColour);
    SetColumn(6, text);
}

// The channel manager's texts of the current channel; without a channel manager all are empty.
void CCaptureFrame::GetChannelTexts(char* band, char* number, char* name, char* codec) const {
    band[0] = number[0] = name[0] = codec[0] = 0;
    if (m_ChManager)
        m_ChManager->GetChannelTexts(band, number, name, codec);
}
