// CChManagerDlg: the application's four channel lists (one per band) with their files, tuning a
// listed channel through the capture API, channel up and down, the channel history, the
// favourite and scrambled-channel views and the scan backup; and the channel manager window that
// shows one band's list at a time and opens the scan, add, edit and delete dialogs.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <CapRecords.h>

#include "ChannelDlg.h"
#include "EpgGuideDlg.h"
#include "EpgStore.h"
#include "ScanDlg.h"

class CCaptureFrame;
class CCfgChManager;
class CCapApi;

// Bands, in tab order: bit 1 means air (antenna), bit 0 analog.
enum ChBand : int { kBandDtvCable = 0, kBandAtvCable = 1, kBandDtvAir = 2, kBandAtvAir = 3, kBandCount = 4 };

// The application's words of CapChannelInfo.
const DWORD kChInUse = 1;
const DWORD kChGuideOff = 2;
const DWORD kChFavorite = 0x4000;

const int kChCapacity[kBandCount] = {804, 164, 408, 98};
const int kChEndRow = -2;  // item data of the list's end row
const int kChMaxHistory = 8;

// Channel-list file header.
struct ChListHeader {
    DWORD magic;    // 0x12345678
    DWORD version;  // 256
    DWORD count;
};
static_assert(sizeof(ChListHeader) == 12, "channel-list header is 12 bytes");
const DWORD kChListMagic = 0x12345678;
const DWORD kChListVersion = 256;

// Control ids of the channel manager window.
enum ChManagerId : int {
    kChmTab = 1001,
    kChmList = 1002,
    kChmScan = 1003,
    kChmEdit = 1038,
    kChmAdd = 1008,
    kChmDelete = 1059,
    kChmFavorite = 1049,
    kChmSchedule = 1117,
    kChmFavoritesView = 1048,
    kChmPayView = 1037,
    kChmEpg = 1116,
};

class CChManagerDlg : public IEpgGuideOwner {
public:
    CChManagerDlg(const char* dataFolder, CCaptureFrame* frame, CCfgChManager* cfg);
    virtual ~CChManagerDlg();

    // Lists and files.
    void LoadChannelLists();
    void SaveChannelLists();
    BOOL LoadBand(int band);
    void SaveBand(int band);
    static void ListFileName(char* out, const char* dataFolder, int band);

    // Tuning.
    void TuneChannel(int band, int index, BOOL showOsd);
    BOOL StepChannel(int step);
    void SelectChannelByNumber(int band, DWORD major, DWORD minor);
    void RecallPreviousChannel();
    int FindNextChannel(int band, int index, int step, int* first) const;
    void SetTvModeForSource(DWORD mode, DWORD videoInput, DWORD audioInput, DWORD flag);
    int OnChannelChanged(LONG serial);
    void UpdateAudioTracks(const CapChannelTable* table);
    void SelectAudioTrack(int track);

    // Queries.
    void GetCurrentChannel(int* band, DWORD* major, DWORD* minor, char* name) const;
    CapChannelInfo* GetChannel(int band, int index) const;
    BOOL GetCurrentChannelInfo(CapChannelInfo* out) const;
    int GetAudioTrackCount() const;
    DWORD GetVideoStreamType() const;
    void GetChannelTexts(char* bandName, char* numberText, char* name, char* codecText) const;
    static void FormatChannelNumber(DWORD major, DWORD minor, char* out);
    BOOL IsEligible(const CapChannelInfo& ch) const;
    BOOL IsGuideAllowed() const { return m_GuideAllowed; }

    // The programme guide: the store the guide blocks of the capture API go to, and the poll of
    // the main window's timer that fetches them for the current channel.
    void PollEpg();
    CEpgStore* EpgStore() { return &m_Epg; }

    int CurrentBand() const;
    int Count(int band) const { return ValidBand(band) ? m_Count[band] : 0; }
    int CurrentIndex(int band) const { return ValidBand(band) ? m_Current[band] : -1; }
    void SetCurrentIndex(int band, int index) {
        if (ValidBand(band))
            m_Current[band] = index;
    }
    const int* History(int* count) const {
        *count = m_HistoryCount;
        return m_History;
    }
    void ClearHistory() { m_HistoryCount = 0; }
    LONG TuneSerial() const { return m_TuneSerial; }
    int SelectedAudioTrack() const { return m_AudioTrack; }

    // Table edits. Append and insert refuse a record when the band is full; an insert before the
    // current channel moves the current index with its record.
    BOOL AppendRecord(int band, const CapChannelInfo& ch);
    BOOL InsertRecord(int band, int index, const CapChannelInfo& ch);
    BOOL RemoveRecord(int band, int index, CapChannelInfo* out = nullptr);
    void ClearBand(int band);
    BOOL HasNumber(int band, DWORD major, DWORD minor) const;
    void TakeScanBackup();
    void RecoverScanBackup();
    void RecoverBand(int band);
    void MergeWithBackup(int band);
    void FreeScanBackup();
    BOOL HasScanBackup() const;

    // The window.
    void Show(HINSTANCE module, HWND owner, UINT closeMessage, int x, int y);
    void Destroy();
    HWND Window() const { return m_Dlg; }
    HWND ListWindow() const { return m_Dlg ? GetDlgItem(m_Dlg, kChmList) : nullptr; }
    HINSTANCE Module() const { return m_Module; }
    CCaptureFrame* Frame() const { return m_Frame; }
    CCfgChManager* Cfg() const { return m_Cfg; }
    const char* DataFolder() const { return m_DataFolder; }
    BOOL PreTranslateMessage(MSG* msg);
    void PlaceChildDialog(HWND dialog);
    // Opens the reservation window, hands it the channel and the programme and adds the
    // reservation (a local FILETIME start, a duration in seconds).
    void ReserveProgramme(int band, DWORD major, DWORD minor, ULONGLONG start, DWORD duration_s, const char* title);
    int ShownBand() const { return m_ShownBand; }
    void ShowBand(int band);
    void FillList(int band);
    void SelectChannelRow(int index);
    void InsertChannelRow(int row, int index, BOOL select);
    void RedrawRow(int row);
    // Makes a band current as a double click does: switches the source and empties the history
    // when the switch went through to another band.
    BOOL MakeBandCurrent(int band);
    int SelectedRows(int* rows, int max) const;
    int RowData(int row) const;
    // Row item data at or after `fromIndex` moves by `delta` after a record was inserted.
    void ShiftRowData(int fromIndex, int delta);

    // The programme-guide pane under the list ("EPG").
    void ShowGuide(BOOL show);
    CEpgGuideDlg& Guide() { return m_Guide; }
    HWND GuideParent() override { return m_Dlg; }
    CEpgStore* GuideStore() override { return &m_Epg; }
    RECT* GuideRect() override;
    DWORD* GuideColumns() override;
    void GuideHeight(int height) override;
    void GuideLayout() override { Layout(); }
    int GuideCurrentChannel(int* band, int* major, int* minor) override;
    void ReserveProgramme(int band, int major, int minor, const FILETIME& start, DWORD duration_s,
                          const char* title) override;

    CScanChDlg m_ScanDlg;
    CEditChDlg m_EditDlg;
    CAddChDlg m_AddDlg;
    CDeleteChDlg m_DeleteDlg;

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnCommand(int id, int code);
    LRESULT OnNotify(NMHDR* hdr);
    void OnDestroy();
    void OnRowActivated(int row);
    void TellScheduleWindow(int index);
    void OnRowDoubleClicked(int row);
    void ToggleFavorites();
    void BeginDrag();
    void OnDragMove(POINT client);
    void OnDragEnd(POINT client);
    void DrawMarker(int row);
    int RowAt(POINT client) const;
    void RowText(const CapChannelInfo& ch, char* text) const;
    int RowIcon(int band, const CapChannelInfo& ch) const;
    void Layout();
    void SetFavoriteButtonText(BOOL favoritesView);

    static bool ValidBand(int band) { return band >= 0 && band < kBandCount; }
    void PushHistory(int index);
    void BuildTuneRequest(const CapChannelInfo& ch, int band, CapTuneRequest* request) const;

    struct Backup {
        CapChannelInfo* table = nullptr;
        int count = 0;
        int current = -1;
        BOOL taken = FALSE;
    };

    char m_DataFolder[MAX_PATH];
    CCaptureFrame* m_Frame;
    CCfgChManager* m_Cfg;
    CapChannelInfo* m_Table[kBandCount] = {};
    int m_Count[kBandCount] = {};
    int m_Current[kBandCount] = {-1, -1, -1, -1};
    Backup m_Backup[kBandCount];
    int m_History[kChMaxHistory] = {};
    int m_HistoryCount = 0;
    LONG m_TuneSerial = 0;
    int m_AudioTrack = 0;
    BOOL m_GuideAllowed = FALSE;
    CEpgStore m_Epg;

    // Window state.
    HWND m_Dlg = nullptr;
    HINSTANCE m_Module = nullptr;
    HWND m_Owner = nullptr;
    UINT m_CloseMsg = 0;
    int m_X = 0, m_Y = 0;
    int m_ShownBand = 0;
    HIMAGELIST m_Images = nullptr;
    BOOL m_Dragging = FALSE;
    HCURSOR m_NoDropCursor = nullptr, m_DropCursor = nullptr, m_OldCursor = nullptr;
    RECT m_DragRect = {};
    int m_MarkerRow = -1;
    HBRUSH m_MarkerBrush = nullptr;
    HBITMAP m_MarkerBitmap = nullptr;
    CEpgGuideDlg m_Guide;
    int m_GuideHeight = 0;
};
