// CKbdCommandDlg: the key table of the main window's key commands, kept in "HotKey.def", and the
// key-command window that lists the commands and gives one a new key when the user presses it.
#pragma once

#include <AppBase.h>

#include "HotKeys.h"

class CCaptureFrame;
class CCfgHotKey;

// Controls of the key-command window.
const int kKbdList = 1126;
const int kKbdKeyEdit = 6130;
const int kKbdCommandEdit = 6131;

class CKbdCommandDlg : public CAppBase {
public:
    CKbdCommandDlg();
    ~CKbdCommandDlg() override;

    // Reads the key file over the current table and remembers its path; 0 when it could not be
    // opened (the table stays as it is).
    int LoadKeyFile(const char* path);
    // Writes the table to the remembered path; 0 when the file could not be written.
    int SaveKeyFile();
    // 1 and the index of the first command whose key has exactly these modifiers (Ctrl 1, Alt 2,
    // Shift 4), virtual key and scan code (lParam bits 16-24); else 0.
    int FindCommand(DWORD modifiers, DWORD vk, DWORD scan, int* index);
    // The command's key as the list shows it; text holds kKeyTextSize characters.
    void KeyText(int index, char* text);

    // Opens the window (modeless, owned by owner) at (x, y) unless it is open; it posts closeMsg
    // (0, 0) to the owner when the user closes it, and the owner destroys it.
    void Show(HINSTANCE module, HWND owner, UINT closeMsg, CCaptureFrame* frame, int x, int y);
    // Takes the key messages of the key edit: the key pressed there becomes the selected command's.
    BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnInitDialog(HWND dlg);
    HWND Window() const { return m_Dlg; }
    int SelectedRow() const { return m_Selected; }

    const HotKeyEntry* Table() const { return m_Keys; }
    const char* CommandName(int index) const { return m_Names[index]; }
    int TemplateId() const { return m_TemplateId; }

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    void FillList();
    void WriteRow(int row);
    void OnRowClick();
    void OnDestroy();
    void OnSize();

    HotKeyEntry m_Keys[kHotKeyCount];
    const char* const* m_Names;
    int m_TemplateId;
    char m_Path[MAX_PATH] = "";
    HWND m_Dlg = nullptr;
    HWND m_Owner = nullptr;
    UINT m_CloseMsg = 0;
    HINSTANCE m_Module = nullptr;
    CCaptureFrame* m_Frame = nullptr;
    CCfgHotKey* m_Cfg = nullptr;
    POINT m_Pos = {0, 0};
    int m_Selected = -1;
    LPARAM m_LastKey = 0;
};
