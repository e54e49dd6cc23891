// CCaptureFrame: the main window object. It owns the capture API instance, the settings store
// and records, the message boxes, the about dialog, the outer frame and the frame child window,
// whose window procedure takes the user's commands, the timers and the capture API's
// notifications. The operation gate's busy bits say what is under way; source switching fills
// the capture settings record and queues the build and run commands.
#pragma once

#include "AppBase.h"
#include "FrameOwner.h"
#include "MsgBoxWnd.h"
#include "OsdWnd.h"
#include "UiTexts.h"

#include <AREngine.h>
#include <CfgRecords.h>
#include <ScheduleDlg.h>
#include <ScheduleList.h>

class CCapApi;
class CGrpFrameWnd;
class CAboutDlg;
class CHwMonitorDlg;
class CSettingsSheet;
class CKbdCommandDlg;
class CImageView;
class CPreviewWnd;
class CChManagerDlg;
class CBarCtrl;
class CStatusMsgStack;

// Busy bits of the operation gate.
enum FrameBusy : DWORD {
    kBusyRecord = 1,
    kBusyScan = 2,
    kBusyChannel = 4,
    kBusyMode = 8,
    kBusyClosing = 16,
    kBusySeek = 32,
    kBusyTimeshift = 64,
    kBusyTimeshiftPause = 128,
    kBusyFilePause = 256,
    kBusyPlayRate = 512,
    kBusyCaptions = 1024,
    kBusyOpenDialog = 2048,
};

// Source kinds.
enum SourceKind : DWORD { kSrcTv = 1, kSrcCard = 2, kSrcFile = 3, kSrcScreen = 4 };

// Window timers of the frame child window.
enum FrameTimer : UINT {
    kTimerMouse = 4096,
    kTimerSecond = 4097,
    kTimerPosition = 4099,
    kTimerStatus = 4100,
    kTimerOneShot = 4102,
    kTimerSleep = 4103,
    kTimerSignal = 4104,
};

const UINT kViewCloseMsg = WM_USER + 1001;  // a video view asks its parent to close it
const int kStopWaitTries = 50;              // queue-room tests before the stop command, 100 ms apart
const int kMinCommandRoom = 15;             // free command records a switch or a stop needs
const int kNotifyCommandRoom = 5;           // free records a synchronous notification query needs
const int kLogSlots = 10;
const COLORREF kStatusNameColour = 0x787878;  // status level 1: the file name or the guide line
const int kNoAudioCodec = 0x8000;             // the audio column before a format is known

// Argument of SwitchSource.
struct SourceRequest {
    DWORD mode;  // CapGraphMode
    const char* fileName;
    DWORD videoInput;  // 7 keeps the current one
    DWORD audioInput;  // 100 keeps the current one
    DWORD fileKind;
    DWORD tvFlag;
};
const DWORD kKeepVideoInput = 7;
const DWORD kKeepAudioInput = 100;

// What the API instance is: made here (and destroyed with the object), or lent by the caller.
struct FrameLinks {
    CScheduleList* schedule = nullptr;  // the resident's list, or null for an own one
    CCapApi* api = nullptr;             // a caller's instance, or null to create one
    const DWORD* hwCaps = nullptr;      // a caller's capability word, or null to ask the card
    CCapApi* previewApi = nullptr;      // with a caller's instance: the preview's, or null for none
};

class CCaptureFrame : public CAppBase, public IFrameOwner {
public:
    CCaptureFrame(HINSTANCE module, const char* workFolder, const char* dataFolder,
                  const FrameLinks& links = FrameLinks());
    ~CCaptureFrame() override;

    // Whether the capture API instance exists; without it the main window is not opened.
    BOOL HasApi() const { return m_Api != nullptr; }

    HWND Create(HWND parent, DWORD styleBits, DWORD frameOption, COLORREF colour, int x, int y, int width, int height);
    void SetAppLink(HWND resident, UINT closeMessage);
    void Start(const char* commandLine);
    BOOL PreTranslateMessage(MSG* msg);
    int StopCapture();
    int Shutdown();
    int DestroyFrame();
    int SaveSettings();

    // The operation gate.
    int BeginOperation(DWORD bit);
    void EndOperation(DWORD bits) { m_Busy &= ~bits; }
    DWORD BusyBits() const { return m_Busy; }

    int SwitchSource(const SourceRequest& request);
    int RestartSource();
    int OpenFile(const char* path, DWORD fileKind);
    int ChooseAndOpenFile();

    // Tool windows: opened at the main window's top-left corner plus their stored offset, which
    // they leave in the same offset when they close.
    POINT ToolWindowPlace(POINT offset) const;
    void StoreToolOffset(HWND tool, POINT* offset) const;
    void ShowKbdCommandDlg();
    // The settings sheet: opened on the page shown last, or closed when it is open; while it is
    // open the messages go to its pages' property windows and to the sheet first.
    void ToggleSettingsSheet();
    BOOL PreTranslateSettings(MSG* msg);
    CSettingsSheet* Settings() const { return m_Settings; }

    // The hardware monitor: opened unless it is open; closed by its close message.
    void ShowHwMonitor();
    CHwMonitorDlg* HwMonitor() const { return m_HwMonitor; }

    // The video views (slot 0 is made with the frame child window) and what they reach.
    int CreateView();
    void DestroyView(int index);
    CImageView* CurrentView() const { return m_CurrentView >= 0 ? m_Views[m_CurrentView] : nullptr; }
    HWND VideoWindow() const;
    void PlaceOsd();
    CPreviewWnd* Preview() const { return m_Preview; }
    // The decoder choices of the main window, handed to the preview's instance as well.
    void MirrorDecodersToPreview();
    void FollowChannelInPreview();
    // A text on the on-screen display: a filled box at the grid rectangle, opacity 0-255.
    void ShowOsdBox(const RECT& grid, const char* text, DWORD ms, DWORD alpha, COLORREF textColour, COLORREF outline,
                    COLORREF back);
    void ShowCursorAgain();
    // 0: a menu or tool window holds the cursor; 1: it lets it go.
    void CountToolWindow(int release);
    int ToolWindowCount() const { return m_ToolWindows; }
    int OnMenuCommand(WPARAM wParam, LPARAM lParam);
    void OnMouseMove(WPARAM ignored, LPARAM screenPos);
    void OnSize(HWND hwnd, WPARAM type, LPARAM size);
    void MaximizeKeepRatio();
    void RestoreWindow();
    void ApplyAspect();
    DWORD HwCaps() const { return m_HwCaps; }
    DWORD FrameOption() const { return m_FrameOption; }
    DWORD CaptionChoice() const { return m_CaptionChoice; }
    DWORD SubtitleChoice() const { return m_SubtitleChoice; }
    DWORD AudioChoice() const { return m_AudioChoice; }
    DWORD SleepIndex() const { return m_SleepIndex; }
    DWORD MagnifierShown() const { return m_MagnifierShown; }
    const CapChannelTable& Channels() const { return m_Channels; }
    // The channel manager window: opened at its offset from the main window (closed when it is
    // open already); the close handler keeps its offset and destroys it.
    void ShowChannelManager();
    void CloseChannelManager();
    // The channel display of a tuner source.
    void ShowChannelOsd(int band, int index, BOOL cycle);
    // Tunes the channel manager's current channel again after a source switch.
    void SelectCurrentChannelAgain();
    CChManagerDlg* ChManager() const { return m_ChManager; }
    CCfgChManager* CfgChManager() const { return m_CfgChManager; }
    // Opens the reservation window, or asks it to close when it is open.
    void ShowScheduleDlg(int open);

    // The main window's reservation runner, once a second.
    void RunReservations();

    // Recording, timeshift, snapshots and play speed.
    int ToggleRecord();
    int RecordWithoutRenderers();
    void OnRecordStarted();
    void OnRecordFailed();
    // The next free name in the folder for a recording or a snapshot; 0 when none is free.
    int MakeRecordFileName(const char* folder, BOOL snapshot, char* path);
    int CaptureImage(int count);
    int SaveSnapshot(const BITMAPINFOHEADER* dib, const char* path);
    int SetTimeshift(BOOL on, BOOL queued);
    int ToggleTimeshift();
    int TogglePause();
    int SeekTo(int positionMs);
    int SetPlayRate(DWORD code);
    int ApplyCaptionSettings(BOOL toggle);
    void SetDeinterlace(BOOL on);
    // The record format of the current source and its text ("mkv", "mpg->mkv"); -1 and "" when
    // the source records nothing.
    int CurrentRecordFormat(char* text, int size) const;
    // The timed-record box's OK: n minutes from now end the recording.
    int SetTimedRecord(const char* text);
    void SetReservationTitle(const char* title);
    // Status level 1 from the guide of the current channel (its event on air or the next one),
    // or "No EPG"; the event's title becomes the window's title text.
    void ShowGuideLine();
    const char* GuideTitle() const { return m_GuideTitle; }
    // The record-time and record-size boxes' texts.
    void RecordTimeText(char* text, int size) const;
    void RecordSizeText(char* text, int size);
    // The record boxes: bars made when first shown, above the bottom bars at the right end.
    CBarCtrl* RecordTimeBox() const { return m_RecTimeBox; }
    CBarCtrl* RecordSizeBox() const { return m_RecSizeBox; }
    CBarCtrl* TimedRecordBox() const { return m_TimedBox; }
    void UpdateRecordBoxes();
    void PlaceRecordBoxes(const RECT& client);
    // The timed-record box's edit field (EN_CHANGE) and its two buttons.
    int OnTimedRecordCommand(UINT id, UINT code, HWND from);
    DWORD RecordState() const { return m_RecordState; }
    int PlayRateHundredths() const { return m_PlayRate; }

    // Commands: the key table's, the control bar's, the popup menu's and the remote control's.
    int FindKeyCommand(DWORD modifiers, DWORD vk, DWORD scan, int* index);
    int RunKeyCommand(int command);
    LRESULT OnBarCommand(WPARAM wParam, LPARAM lParam);
    int ExecKeyCommand(int key);
    void ChangeVolume(int step);
    void SetMute(BOOL on);
    BOOL IsMuted() const { return m_Muted; }
    void CycleAspect();
    void CycleSourceOsd();
    void CycleSleepTimer();
    typedef void (*OneShotCallback)(CCaptureFrame* frame, int argument);
    void SetOneShotTimer(DWORD ms, int argument, OneShotCallback callback);
    void RunOneShot();
    void AddChannelDigit(char c);
    // The channel number of a numeric entry ("12-5"); 0 when it names none.
    int TuneByNumberText(const char* text);
    int TunedMajor() const { return m_TunedMajor; }
    int TunedMinor() const { return m_TunedMinor; }
    void SetAlwaysOnTop(BOOL toggle);
    void ShowAbout();
    void CycleAudioTrack();
    void SelectAudio(int track);
    // A key stroke for the focused window: down, 90 ms, up.
    static void InjectKey(BYTE vk, BYTE scan, DWORD flags);

    // What the bars and the on-screen display show of the frame's state; the bars draw from it.
    struct ButtonLook {
        char text[64];
        int image[2];
        DWORD state;
    };
    enum RecordBox : DWORD { kBoxRecordTime = 1, kBoxRecordSize = 2, kBoxTimedRecord = 4 };
    struct FrameShown {
        ButtonLook buttons[30];  // ids 1127 to 1156
        DWORD boxes;             // RecordBox bits
        BOOL seekBar;
        char status[128];
        DWORD statusMs;
        char osd[64];
        DWORD osdMs;
    };
    const FrameShown& Shown() const { return m_Shown; }
    const ButtonLook* Button(UINT id) const;
    void SetButton(UINT id, const char* text, int image, int imageDown);
    void SetButtonState(UINT id, DWORD state);
    void ShowBoxes(DWORD boxes, BOOL show);
    void PushStatus(const char* text, DWORD ms);
    void ShowOsdText(int x, int y, int width, int height, const char* text, DWORD ms, int opacity = -1);

    LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void DrainMessageLog();

    // The bars and the status bar's columns.
    CStatusMsgStack* StatusStack() const { return m_StatusStack; }
    CBarCtrl* TitleBar() const { return m_TitleBar; }
    CBarCtrl* ControlBar() const { return m_ControlBar; }
    CBarCtrl* StatusBar() const { return m_StatusBar; }
    CBarCtrl* SeekBar() const { return m_SeekBar; }
    void ShowStatusMessage(const char* text, int seconds);
    void BuildTitleBar();
    void LayoutTitleBar();
    void CreateTitleBar(BOOL relayout);
    void BuildControlBar();
    void LayoutControlBar();
    void UpdateRecFormatText();
    void UpdateCtrlAlignButton();
    void CreateControlBar(BOOL relayout);
    void BuildStatusBar();
    void CreateStatusBar(BOOL relayout);
    void LayoutStatusBar();
    void RebuildBars();
    void ShowSeekBar(BOOL remove);
    // A play position reply: the seek bar's played part and end.
    void UpdateSeekBar(int position_ms, int duration_ms);
    void LayoutSeekBar();
    void ShowSourceColumn(BOOL withOsd);
    void ShowVideoColumn(int width, int height, int bits, int interlaced, int rate_x100, int extra_x100);
    void ShowAudioInputColumn();
    // Returns the sample rate in Hz the column shows (0: none).
    int ShowAudioFormatColumn(int codec, int channels, int rateA, int rateB);
    void ShowGraphState(int state);
    void ShowSizeColumn();
    // The size column's ratio text of X : Y, as " 16 : 9".
    static void RatioText(DWORD X, DWORD Y, char* out);
    // The right edges of the seven status columns for a bar W wide whose size column needs at
    // most `widest` pixels.
    void StatusColumnEdges(int W, int widest, int* edges) const;
    void GetChannelTexts(char* band, char* number, char* name, char* codec) const;

    // Layout, aspect sizing, bars shown on mouse and the cursor.
    static DWORD LayoutCodeOf(DWORD statusMode, DWORD controlMode);
    DWORD ComputeLayoutCode() const;
    DWORD LayoutCode() const { return m_LayoutCode; }
    DWORD LayoutState() const { return m_LayoutState; }
    void LayoutBars(const RECT& client);
    void PlaceSeekBar(const RECT& bar);
    void PlaceVideoView(HWND window, int mode, RECT* out, const RECT* area);
    BOOL IsAutoBarWindow(HWND window) const;
    void MeasureFixedBars(HWND window, int* width, int* height) const;
    static void MoveChildWindow(HDWP* defer, HWND window, const RECT& r);
    int ResizeVideoArea(int w, int h);
    void MaximizeFree();
    void ToggleMinimize();
    void TrackMouse(POINT p, BOOL moved);
    BOOL IsOverBar(POINT p) const;
    BOOL GetCurrentViewClient(RECT* out) const;
    HWND CurrentViewWindow() const;
    int CursorCountdown() const { return m_CursorCountdown; }
    // The seek bar's picture of a position, shown by the preview window.
    void PreviewSeekPicture(int position_ms, POINT barTop);
    void HideSeekPreview();

    // IFrameOwner.
    RECT* OnFrameSizing(RECT* proposed, int extraWidth, int extraHeight, int edge) override;
    void OnFrameMoved() override;
    void OnFrameSized() override {}
    LRESULT OnFrameActivate(WPARAM, LPARAM) override { return 0; }
    LRESULT OnFrameKey(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL CanTrackMouse() override { return m_LayoutState == 0; }
    void OnFrameClose(int endAction) override;

    // Source predicates.
    BOOL IsTvSource() const { return m_SourceKind == kSrcTv; }
    BOOL IsScreenSource() const { return m_SourceKind == kSrcScreen; }
    BOOL IsFilePlayback() const { return m_SourceKind == kSrcFile; }
    BOOL IsDtv() const;
    BOOL IsTimeshiftOn() const;
    BOOL IsRecording() const { return m_RecordState != 0; }
    BOOL IsMaximized() const { return m_LayoutState == 1 || m_LayoutState == 2; }

    const char* Text(UiText id) const { return m_Texts[id]; }
    HWND FrameWindow() const { return m_FrameWnd; }
    HWND OuterWindow() const;
    CCapApi* Api() const { return m_Api; }
    CCfgMain* Main() const { return m_Main; }
    CCfgDriver* Driver() const { return m_Driver; }
    CCfgExtDevice* ExtDevice() const { return m_ExtDevice; }
    CCfgDecoder30* Decoder() const { return m_Decoder; }
    CCfgEncoder30* Encoder() const { return m_Encoder; }
    CCfgRenderer30* Renderer() const { return m_Renderer; }
    // A bit of the capability word set or cleared (the tuner bit while analog TV is disabled).
    void SetHwCapsBit(DWORD bit, BOOL on) { m_HwCaps = on ? (m_HwCaps | bit) : (m_HwCaps & ~bit); }
    CScheduleList* Schedule() const { return m_Schedule; }
    CKbdCommandDlg* KbdCommand() const { return m_KbdCommand; }
    CCfgHotKey* CfgHotKey() const { return m_CfgHotKey; }
    CCfgSchedule* CfgSchedule() const { return m_CfgSchedule; }
    CScheduleDlg& ScheduleDlg() { return m_ScheduleDlg; }
    CMsgBoxWnd& MsgBoxes() { return m_MsgBox; }
    CWinOsd& Osd() { return m_Osd; }
    DWORD SourceKind() const { return m_SourceKind; }
    DWORD PlayState() const { return m_PlayState; }
    const char* CommandLineFile() const { return m_CmdFile; }
    const char* DataFolder() const { return m_DataFolder; }

    // The registered messages, in the order they are registered.
    UINT m_InitMsg, m_CfgNotifyMsg, m_ApiCallBackMsg, m_StreamPosMsg, m_SchCloseMsg, m_ChManCloseMsg, m_HotKeyCloseMsg,
        m_HwMonitorCloseMsg, m_ProgInfoCloseMsg, m_CapNotifyMsg, m_TsNotifyMsg, m_LoupexMsg;

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void OnTimer(UINT id);
    LRESULT OnNotify(WPARAM code, LPARAM value);
    void OnUiStep(DWORD step);
    void OnSignalStatus(DWORD report);
    void OnFrameNotify(LPARAM block);
    void ShowError(const char* text);
    void FillConfigInputs(DWORD videoInput, DWORD audioInput);
    void SendConfig();
    BOOL OwnsGlobalBlock(LPARAM block, DWORD headerSize);
    void StoreRecord(UINT index, const ScheduleRec& rec);
    void RunInputReservations(ULONGLONG now);
    void RunCommandReservations(ULONGLONG now);
    void SetExtDeviceDefaults();
    // A tool window closed: the tool-window and cursor-hide counters go down, not below 0.
    void OnToolWindowClosed();
    void RelayoutAndResize();
    void CreateBottomBar(CBarCtrl* bar, DWORD mode, BOOL relayout);
    void SetColumn(int column, const char* text);
    void SetColumnStyle(int column, int fontSize, COLORREF colour);
    static const char* GraphStateText(int state);
    void SetMaximizeItem(BOOL maximized);
    void EnterMaximized(DWORD statusMode);
    void CentreView(BOOL keepRatio);
    void SeekOn(const RECT& bar);
    void SeekAtBottom();
    void TrackOneBar(CBarCtrl* bar, bool over, BOOL moved, DWORD now, bool late, CBarCtrl* other);
    void HideIdleCursor();
    void RefreshStatusColumns();
    void SetPlayControls(DWORD flags);
    void FinishSwitchBars();
    CBarCtrl* MakeRecordBox(DWORD box);
    void DestroyRecordBoxes();
    // Made again at the bars' size, the shown ones shown again.
    void RebuildRecordBoxes();
    // Whether a child window of the frame child window takes room from the video view.
    BOOL TakesVideoRoom(HWND child) const;

    // Embedded objects.
    CWinOsd m_Osd;
    CScheduleDlg m_ScheduleDlg;
    CSettingsSheet* m_Settings = nullptr;
    CMsgBoxWnd m_MsgBox;

    // Start parameters.
    HINSTANCE m_Module;
    char m_DataFolder[MAX_PATH];
    char m_WorkFolder[MAX_PATH];

    const char* const* m_Texts;

    // Owned objects.
    CAREngine* m_Engine = nullptr;
    CHwMonitorDlg* m_HwMonitor = nullptr;
    CAboutDlg* m_About = nullptr;
    CKbdCommandDlg* m_KbdCommand = nullptr;
    CCfgHotKey* m_CfgHotKey = nullptr;
    CScheduleList* m_Schedule = nullptr;
    BOOL m_OwnSchedule = FALSE;
    CCfgSchedule* m_CfgSchedule = nullptr;
    CCfgChManager* m_CfgChManager = nullptr;
    DWORD m_HwCaps = 0;
    CCapApi* m_Api = nullptr;
    CPreviewWnd* m_Preview = nullptr;
    BOOL m_OwnApi = FALSE;
    CCfgMain* m_Main = nullptr;
    CCfgDecoder30* m_Decoder = nullptr;
    CCfgEncoder30* m_Encoder = nullptr;
    CCfgRenderer30* m_Renderer = nullptr;
    CCfgDriver* m_Driver = nullptr;
    CCfgExtDevice* m_ExtDevice = nullptr;

    // Created by Create.
    CChManagerDlg* m_ChManager = nullptr;
    CStatusMsgStack* m_StatusStack = nullptr;
    CBarCtrl* m_TitleBar = nullptr;
    CBarCtrl* m_ControlBar = nullptr;
    CBarCtrl* m_StatusBar = nullptr;
    CBarCtrl* m_SeekBar = nullptr;
    CBarCtrl* m_RecTimeBox = nullptr;
    CBarCtrl* m_RecSizeBox = nullptr;
    CBarCtrl* m_TimedBox = nullptr;
    CGrpFrameWnd* m_Grp = nullptr;
    HWND m_FrameWnd = nullptr;
    CImageView* m_Views[8] = {};
    int m_CurrentView = -1;
    HWND m_Resident = nullptr;
    UINT m_ResidentCloseMsg = 0;
    DWORD m_FrameOption = 0;

    // Run-time state.
    DWORD m_SourceKind = 0;
    DWORD m_Busy = 0;
    DWORD m_RecordState = 0;
    DWORD m_PlayState = 0;
    int m_PlayRate = 100;  // hundredths: tenth steps stay exact
    DWORD m_LayoutState = 0;
    int m_ToolWindows = 0;
    int m_CursorHide = 0;
    int m_SnapshotsOwed = 0;
    int m_FrameSecCountdown = 0;
    int m_SignalCountdown = 0;
    DWORD m_MagnifierShown = 0;
    DWORD m_CaptionChoice = 0;
    DWORD m_SubtitleChoice = 1;
    DWORD m_AudioChoice = 0;
    DWORD m_SleepIndex = 0;
    DWORD m_SavedRatio[3] = {0, 0, 0};  // m_ScrRatioX, m_ScrRatioY, m_ScrRatioMode before a file
    BOOL m_RatioSaved = FALSE;
    char m_ReservationTitle[32] = "";
    char m_GuideTitle[33] = "";
    int m_LastPosition = 0;
    CapChannelTable m_Channels;
    char m_CmdFile[MAX_PATH + 1] = "";
    char m_GraphStateText[16] = "";

    // Recording and snapshots.
    ULONGLONG m_RecordStart = 0;     // local time, 100 ns units
    ULONGLONG m_TimedRecordEnd = 0;  // 0: none
    DWORD m_RendererSwap = 0;        // 2 while "Record(s)" holds the renderers' choices
    DWORD m_SavedRenderer[2] = {0, 0};
    BOOL m_SeriesRunning = FALSE;
    char m_TimedText[40] = "";  // the timed-record box's minutes, as last typed
    FrameShown m_Shown = {};

    // Commands.
    BOOL m_Muted = FALSE;
    DWORD m_LastSourcePress = 0, m_LastSleepPress = 0, m_LastAudioPress = 0;  // timeGetTime, 0: none yet
    int m_CycleIndex = 0;
    int m_EntryCount = 0;
    char m_Entry[20] = "";
    OneShotCallback m_OneShot = nullptr;
    int m_OneShotArgument = 0;
    int m_TunedMajor = 0, m_TunedMinor = 0;
    SIZE m_SourceSize = {0, 0};  // of the last video format reported
    DWORD m_GraphState = 0;
    DWORD m_LayoutCode = 0;
    DWORD m_SavedBarView[4] = {0, 0, 0, 0};  // the bar modes of the normal layout while maximized
    DWORD m_LastBarMouse_ms = 0;
    POINT m_LastMouse = {-1, -1};
    int m_CursorCountdown = 0;
    int m_SourceWidth = 0, m_SourceHeight = 0;
    RECT m_MaximizedView = {0, 0, 0, 0};
};
