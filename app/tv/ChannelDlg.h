// The channel manager's small modeless dialogs: the common dialog shell, the add dialog (scans
// one RF channel and inserts what it finds), the edit dialog (number, name, guide flag) and the
// delete dialog; and the readers of the capture API's scan-message blocks.
#pragma once

#include <windows.h>

#include <CapRecords.h>

#include <functional>

class CCapApi;
class CChManagerDlg;

// The text of a scan message block (kinds 1 and 3), bounded by the block; the block is freed.
void TakeScanText(HGLOBAL block, char* text, int size);
// Hands each record of a scan result (kind 4) to `found` in order, then frees the records and
// the block. Counts and records are bounded by the blocks' own sizes.
void TakeScanRecords(HGLOBAL block, const std::function<void(const CapChannelInfo&)>& found);
// The progress lists of the scans: a new line, selected; text appended to the last line.
int AddProgressLine(HWND list, const char* text);
void AppendToLastLine(HWND list, const char* text);
// Makes a record from outside safe to keep: terminated name, counts inside their arrays.
void SanitizeChannel(CapChannelInfo* ch);

class CChChildDlg {
public:
    CChChildDlg(int englishTemplate, int koreanTemplate) : m_Template{englishTemplate, koreanTemplate} {}
    virtual ~CChChildDlg();
    virtual BOOL OnInitDialog();

    // Creates the dialog (owned by the manager's window) when it is not open.
    void Show(HINSTANCE module, CChManagerDlg* manager);
    void Destroy();
    BOOL IsOpen() const { return m_Dlg != nullptr; }
    HWND Window() const { return m_Dlg; }

protected:
    // Close and Cancel destroy the dialog; OK is the dialog's own.
    virtual INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void OnOk() {}
    virtual void OnDestroyed() {}
    int ShowMessage(const char* english, const char* korean, const char* titleEnglish, const char* titleKorean);
    void FocusManagerList();
    // Stops the scan this dialog started, for a dialog that goes away while it scans.
    static void StopScanOfClosedDialog(CCapApi* api);

    HWND m_Dlg = nullptr;
    CChManagerDlg* m_Manager = nullptr;
    HINSTANCE m_Module = nullptr;
    int m_Band = 0;

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    int m_Template[2];
};

// Control ids of the add, edit and delete dialogs.
enum ChDlgId : int {
    kChRfEdit = 1050,
    kChNumberEdit = 1050,
    kChNameEdit = 1051,
    kChAddProgress = 1204,
    kChUntilReceive = 1055,
    kChInfoText = 1161,
    kChVideoPids = 1219,
    kChAudioPids = 1007,
    kChOtherPids = 1221,
    kChGuideOffCheck = 1222,
    kChVolumeTrim = 1169,
    kChAlwaysMono = 1179,
    kChAddStart = 1,
    kChAddStop = 2,
    kChAddClose = 3,
};

class CAddChDlg : public CChChildDlg {
public:
    CAddChDlg() : CChChildDlg(270, 236) {}
    ~CAddChDlg() override;
    BOOL OnInitDialog() override;
    int FoundCount() const { return m_Found; }
    UINT ScanMessage() const { return m_ScanMsg; }

protected:
    INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroyed() override;

private:
    void OnStart();
    void OnScanMessage(DWORD kind, HGLOBAL block);

    UINT m_ScanMsg = 0;
    int m_InsertRow = -1, m_InsertIndex = -1;
    int m_Lines = 0;
    int m_Found = 0;
    int m_LastInserted = -1;
    BOOL m_UntilReceive = FALSE;
    BOOL m_StopRequested = FALSE;
    BOOL m_Scanning = FALSE;
};

class CEditChDlg : public CChChildDlg {
public:
    CEditChDlg() : CChChildDlg(269, 235) {}
    ~CEditChDlg() override {}
    BOOL OnInitDialog() override;
    void Fill(int band, HWND list, int row);

protected:
    void OnOk() override;

private:
    int m_Row = -1, m_Index = -1;
};

class CDeleteChDlg : public CChChildDlg {
public:
    CDeleteChDlg() : CChChildDlg(277, 237) {}
    ~CDeleteChDlg() override {}

protected:
    void OnOk() override;
};
