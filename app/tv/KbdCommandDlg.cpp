#include "KbdCommandDlg.h"

#include <cstring>

namespace {

const int kTemplateKorean = 239, kTemplateEnglish = 641;

}  // namespace

CKbdCommandDlg::CKbdCommandDlg() {
    memcpy(m_Keys, hotkeys::Defaults(), sizeof(m_Keys));
    bool korean = IsKoreanUi() != FALSE;
    m_Names = hotkeys::CommandNames(korean);
    m_TemplateId = korean ? kTemplateKorean : kTemplateEnglish;
}

CKbdCommandDlg::~CKbdCommandDlg() {}

int CKbdCommandDlg::LoadKeyFile(const char* path) {
    if (!path || strlen(path) >= sizeof(m_Path))
        return 0;
    strcpy(m_Path, path);
    return hotkeys::LoadFile(path, m_Keys);
}

int CKbdCommandDlg::SaveKeyFile() { return m_Path[0] ? hotkeys::SaveFile(m_Path, m_Keys) : 0; }

int CKbdCommandDlg::FindCommand(DWORD modifiers, DWORD vk, DWORD scan, int* index) {
    return hotkeys::Find(m_Keys, modifiers, vk, scan, index);
}

void CKbdCommandDlg::KeyText(int index, char* text) {
    text[0] = 0;
    if (index >= 0 && index < kHotKeyCount)
        hotkeys::EntryText(m_Keys[index], text);
}
