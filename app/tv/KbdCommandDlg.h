// CKbdCommandDlg: the key table of the main window's key commands, kept in "HotKey.def", and the
// key-command window that lists the commands and gives one a new key when the user presses it.
#pragma once

#include <AppBase.h>

#include "HotKeys.h"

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

    const HotKeyEntry* Table() const { return m_Keys; }
    const char* CommandName(int index) const { return m_Names[index]; }
    int TemplateId() const { return m_TemplateId; }

private:
    HotKeyEntry m_Keys[kHotKeyCount];
    const char* const* m_Names;
    int m_TemplateId;
    char m_Path[MAX_PATH] = "";
};
