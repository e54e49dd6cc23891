// The settings pages: what every page of the settings sheet does, the main window's operations
// the pages call (CSettingsHost), and the filter-choice lists of the Decoder, Encoder and
// Renderer pages. A page changes the library and the main window at once; its Apply and Cancel
// only finish or roll back its record.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <CapRecords.h>

class CCapApi;
class CCaptureFrame;
class CCfgMain;
class CCfgDriver;
class CCfgExtDevice;
class CCfgDecoder30;
class CCfgEncoder30;
class CCfgRenderer30;
class CCfgChManager;

// The main window's operations and records as the pages reach them.
class CSettingsHost {
public:
    explicit CSettingsHost(CCaptureFrame* frame) : m_Frame(frame) {}
    virtual ~CSettingsHost() {}

    CCaptureFrame* Frame() const { return m_Frame; }
    virtual CCapApi* Api();
    virtual CCfgMain* Main();
    virtual CCfgDriver* Driver();
    virtual CCfgExtDevice* ExtDevice();
    virtual CCfgDecoder30* Decoder();
    virtual CCfgEncoder30* Encoder();
    virtual CCfgRenderer30* Renderer();
    virtual CCfgChManager* ChManager();
    // The card's capability word as the main window keeps it, and a bit of it set or cleared.
    virtual DWORD HwCaps();
    virtual void SetHwCapsBit(DWORD bit, BOOL on);
    // The card's own capability word (GetHWCapability).
    virtual DWORD CardCaps();

    // The operation gate's mode change: nonzero when admitted; EndMode ends it.
    virtual int BeginMode();
    virtual void EndMode();
    virtual int RestartSource();
    virtual void UpdateRecFormatText();
    // The bars: 0 title, 1 control, 2 status.
    virtual BOOL IsFullScreen();
    virtual void SetFullScreenBar(int bar, DWORD view);
    virtual void CreateBar(int bar);
    virtual void UpdateCtrlAlignButton();
    virtual void LayoutControlBar();
    virtual void RebuildBars();
    virtual void ApplyCaptionSettings();
    virtual BOOL IsTimeshiftOn();
    virtual void ToggleTimeshift();
    // A card input in play mode 1, and screen capture.
    virtual BOOL IsHwPlayMode1();
    virtual BOOL IsScreenSource();
    // The shell's folder browser (file-system folders only); FALSE when nothing is chosen.
    virtual BOOL BrowseFolder(HWND owner, char* path);
    // Runs the filter dialog (a template of `module`) on a category; 1 with the chosen filter.
    virtual int ChooseFilter(HINSTANCE module, HWND owner, const GUID& category, CapFilterEntry* chosen);

private:
    CCaptureFrame* m_Frame;
};

// Capability bits the pages offer their choices by.
enum CfgPageCaps : DWORD {
    kCapsTuner = 0x2,
    kCapsComposite = 0x4,
    kCapsSVideo = 0x8,
    kCapsComponent = 0x10,
    kCapsHdmiVideo = 0x20,
    kCapsHdmiAudio = 0x40,
    kCapsSpdif = 0x80,
    kCapsLineIn = 0x100,
    kCapsRgb24 = 0x800,
    kCapsRateControl = 0x10000,
};

// The notification that a page became the active one (wParam 14, lParam the page's index).
const WPARAM kCfgNotifyPageShown = 14;
// A drop-down list's selection change is posted back as its command with this code.
const int kCfgSelectionPosted = 101;

class CCfgPage {
public:
    CCfgPage(int englishTemplate, int koreanTemplate);
    virtual ~CCfgPage();
    virtual void Apply() {}
    virtual void Cancel() {}

    // Remembers the arguments and fills the sheet's description of the page.
    void InitPage(HINSTANCE instance, HWND notifyWindow, CSettingsHost* host, PROPSHEETPAGEA* page, UINT notifyMessage,
                  int index);
    HWND Window() const { return m_Wnd; }
    int TemplateId() const { return m_Template; }
    BOOL IsActive() const { return m_Active; }

protected:
    virtual void OnInit() = 0;
    virtual BOOL OnCommand(int id, int code, HWND control) { return FALSE; }
    virtual void OnScroll(HWND bar, int code, int position) {}
    virtual BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return FALSE; }

    // Control helpers.
    HWND Item(int id) const { return GetDlgItem(m_Wnd, id); }
    int AddItem(int combo, const char* text, LPARAM data);
    // Selects the item whose data is `data` among the first `within` items; the first item when
    // none has it and `firstWhenNone`, else none. The index selected, or -1.
    int SelectByData(int combo, LPARAM data, BOOL firstWhenNone, int within = 0x7FFFFFFF);
    LPARAM SelectedData(int combo, LPARAM none = -1) const;
    void Check(int id, BOOL on) { CheckDlgButton(m_Wnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
    BOOL IsChecked(int id) const { return IsDlgButtonChecked(m_Wnd, id) == BST_CHECKED; }
    void ShowItem(int id, BOOL on) { ShowWindow(Item(id), on ? SW_SHOW : SW_HIDE); }
    void EnableItem(int id, BOOL on) { EnableWindow(Item(id), on); }
    void SetNumber(int id, int value, const char* format = "%d");
    // Sets a scroll bar's range and position.
    void SetScroll(int id, int minimum, int maximum, int position);
    // A scroll code's new value: a line step moves it by one, a thumb drag takes the thumb's
    // position; FALSE for the codes that change nothing.
    static BOOL ScrollValue(int code, int thumb, int minimum, int maximum, int* value);
    void PostSelection(int id, HWND control);

    HINSTANCE m_Inst = nullptr;
    int m_Template;
    HWND m_Wnd = nullptr;
    CSettingsHost* m_Host = nullptr;
    HWND m_NotifyWnd = nullptr;
    UINT m_NotifyMsg = 0;
    int m_Index = 0;
    BOOL m_Active = FALSE;

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
};

// One property window slot of a "Config" button: an open count kept by the page, then the
// choice id, the window and three words of the library's.
struct CfgProbeSlot {
    CapProbeRecord record;
    DWORD& OpenCount() { return record.word[0]; }
    HWND Window() const { return reinterpret_cast<HWND>(UINT_PTR(record.word[2])); }
};

// The base of the pages that choose filters: the lists of CapFilterChoice records, " User
// define" through the filter dialog, and the "Config" property windows.
class CCfgChoicePage : public CCfgPage {
public:
    CCfgChoicePage(int englishTemplate, int koreanTemplate) : CCfgPage(englishTemplate, koreanTemplate) {}
    // Offers a message to each open property window in slot order; nonzero when one took it.
    BOOL PreTranslateMessage(MSG* msg);

protected:
    // One filter choice of the page: its list, its "Config" button, its record and id.
    struct Choice {
        int list;
        int config;
        DWORD id;
        CapFilterChoice* record;
        const GUID* userCategory;  // null: the category of the record's entry 4
    };
    // The page's choices and slots (Decoder eight slots, the others three).
    virtual int ChoiceCount() const = 0;
    virtual Choice ChoiceAt(int i) = 0;
    // The choice was changed by the user: hand it to the library.
    virtual void ApplyChoice(int i) = 0;
    // A property window of the choice closed.
    virtual void OnProbeClosed(int i) {}

    void FillChoiceList(int i, const char* notUsed = " Not used");
    void OnChoiceSelected(int i);
    void OnConfig(int i);
    BOOL ChoiceCommand(int id, int code, HWND control);

    CfgProbeSlot m_Slots[8] = {};
};

// The per-kind applications of one decoder, renderer or encoder choice, at once.
void ApplyDecoderChoice(CSettingsHost* host, DWORD id);
void ApplyRendererChoice(CSettingsHost* host, DWORD id);
// The role (0 multiplexer, 1 video encoder, 2 audio encoder) of every recording format.
void ApplyEncoderRole(CSettingsHost* host, int role);
// Frame rates in hundredths of a hertz as the Driver page shows and reads them: "59.94", "144".
void FormatRate(DWORD rate_x100, char* text, int size);
DWORD ParseRate(const char* text);
