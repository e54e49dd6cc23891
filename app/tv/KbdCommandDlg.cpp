#include "KbdCommandDlg.h"
#include "ToolWindowPlace.h"

#include <CaptureFrame.h>
#include <commctrl.h>

#include <cstring>

namespace {

const int kTemplateKorean = 239, kTemplateEnglish = 641;

CKbdCommandDlg* g_creating = nullptr;  // the object whose window is being created

// The width of a sample text in the window's font.
int TextWidth(HWND dlg, const char* text) {
    HDC dc = GetDC(dlg);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    return size.cx;
}

void SetCell(HWND list, int row, int column, const char* text) {
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text);
    SendMessageA(list, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
}

void AddColumn(HWND list, int column, const char* text, int format, int width) {
    LVCOLUMNA col = {};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = format;
    col.cx = width;
    col.pszText = const_cast<char*>(text);
    col.iSubItem = column;
    SendMessageA(list, LVM_INSERTCOLUMNA, column, reinterpret_cast<LPARAM>(&col));
}

DWORD ModifiersDown() {
    DWORD m = 0;
    if (GetKeyState(VK_CONTROL) < 0)
        m |= kModCtrl;
    if (GetKeyState(VK_MENU) < 0)
        m |= kModAlt;
    if (GetKeyState(VK_SHIFT) < 0)
        m |= kModShift;
    return m;
}

}  // namespace

CKbdCommandDlg::CKbdCommandDlg() {
    memcpy(m_Keys, hotkeys::Defaults(), sizeof(m_Keys));
    bool korean = IsKoreanUi() != FALSE;
    m_Names = hotkeys::CommandNames(korean);
    m_TemplateId = korean ? kTemplateKorean : kTemplateEnglish;
}

CKbdCommandDlg::~CKbdCommandDlg() {
    if (m_Dlg && IsWindow(m_Dlg))
        DestroyWindow(m_Dlg);
}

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

void CKbdCommandDlg::Show(HINSTANCE module, HWND owner, UINT closeMsg, CCaptureFrame* frame, int x, int y) {
    m_Module = module;
    m_Owner = owner;
    m_CloseMsg = closeMsg;
    m_Frame = frame;
    m_Cfg = frame ? frame->CfgHotKey() : nullptr;
    m_Pos = {x, y};
    m_Selected = -1;
    m_LastKey = 0;
    if (m_Dlg)
        return;
    g_creating = this;
    CreateDialogParamA(module, MAKEINTRESOURCEA(m_TemplateId), owner, DlgProc, reinterpret_cast<LPARAM>(this));
    g_creating = nullptr;
}

BOOL CKbdCommandDlg::OnInitDialog(HWND dlg) {
    m_Dlg = dlg;
    PlaceToolWindow(dlg, m_Pos, m_Cfg ? m_Cfg->m_HotKeyRecSize : nullptr);

    HWND list = GetDlgItem(dlg, kKbdList);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    const DWORD* stored = m_Cfg ? m_Cfg->m_HotKeyColWd : nullptr;
    int commandWidth = stored && stored[0] ? int(stored[0]) : TextWidth(dlg, " Maximize(Ratio) ");
    int keyWidth = stored && stored[1] ? int(stored[1]) : TextWidth(dlg, " Ctrl + Shift + Space ");
    AddColumn(list, 0, "", LVCFMT_LEFT, 0);
    AddColumn(list, 1, m_Frame ? m_Frame->Text(kTxtCommand) : "Command", LVCFMT_CENTER, commandWidth);
    AddColumn(list, 2, m_Frame ? m_Frame->Text(kTxtKbd) : "KBD", LVCFMT_CENTER, keyWidth);
    FillList();
    OnSize();
    return TRUE;
}

void CKbdCommandDlg::FillList() {
    HWND list = GetDlgItem(m_Dlg, kKbdList);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < kHotKeyCount; ++i) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<char*>("");
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        WriteRow(i);
    }
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
}

void CKbdCommandDlg::WriteRow(int row) {
    HWND list = GetDlgItem(m_Dlg, kKbdList);
    char text[kKeyTextSize];
    KeyText(row, text);
    SetCell(list, row, 1, m_Names[row]);
    SetCell(list, row, 2, text);
}

void CKbdCommandDlg::OnRowClick() {
    int row = int(SendMessageA(GetDlgItem(m_Dlg, kKbdList), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0 || row >= kHotKeyCount)
        return;
    m_Selected = row;
    char text[kKeyTextSize];
    KeyText(row, text);
    SetDlgItemTextA(m_Dlg, kKbdCommandEdit, m_Names[row]);
    SetDlgItemTextA(m_Dlg, kKbdKeyEdit, text);
    SetFocus(GetDlgItem(m_Dlg, kKbdKeyEdit));
}

BOOL CKbdCommandDlg::PreTranslateMessage(MSG* msg) {
    if (!m_Dlg || !msg || msg->hwnd != GetDlgItem(m_Dlg, kKbdKeyEdit))
        return FALSE;
    UINT m = msg->message;
    bool up = m == WM_KEYUP || m == WM_SYSKEYUP;
    if (!up && m != WM_KEYDOWN && m != WM_SYSKEYDOWN)
        return FALSE;
    DWORD modifiers = ModifiersDown();
    char text[kKeyTextSize];
    hotkeys::ModifierText(modifiers, text);
    // A held key repeats its message unchanged: nothing new to show or store.
    if (msg->lParam == m_LastKey)
        return TRUE;
    m_LastKey = msg->lParam;
    DWORD vk = DWORD(msg->wParam), scan = DWORD(msg->lParam >> 16) & 0x1FF;
    bool found = false;
    if (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU) {
        if (const char* name = hotkeys::KeyName(scan, vk)) {
            hotkeys::AppendKeyText(text, name);
            found = true;
        }
    }
    SetWindowTextA(msg->hwnd, text);
    if (up && m_Selected >= 0) {
        if (found) {
            m_Keys[m_Selected] = {modifiers, scan, vk};
            WriteRow(m_Selected);
        }
        KeyText(m_Selected, text);
        SetWindowTextA(msg->hwnd, text);
    }
    return TRUE;
}

void CKbdCommandDlg::OnSize() {
    HWND list = GetDlgItem(m_Dlg, kKbdList);
    RECT client, r;
    GetClientRect(m_Dlg, &client);
    GetWindowRect(list, &r);
    POINT top = {r.left, r.top};
    ScreenToClient(m_Dlg, &top);
    MoveWindow(list, client.left, top.y, client.right - client.left, client.bottom - top.y, TRUE);
}

void CKbdCommandDlg::OnDestroy() {
    if (m_Cfg) {
        RECT r;
        GetWindowRect(m_Dlg, &r);
        if (r.right - r.left)
            m_Cfg->m_HotKeyRecSize[0] = DWORD(r.right - r.left);
        if (r.bottom - r.top)
            m_Cfg->m_HotKeyRecSize[1] = DWORD(r.bottom - r.top);
        HWND list = GetDlgItem(m_Dlg, kKbdList);
        m_Cfg->m_HotKeyColWd[0] = DWORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0));
        m_Cfg->m_HotKeyColWd[1] = DWORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, 2, 0));
    }
    m_Dlg = nullptr;
}

INT_PTR CALLBACK CKbdCommandDlg::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CKbdCommandDlg*>(GetWindowLongA(dlg, DWL_USER));
    switch (msg) {
    case WM_INITDIALOG:
        self = g_creating;
        SetWindowLongA(dlg, DWL_USER, LONG(reinterpret_cast<LONG_PTR>(self)));
        return self ? self->OnInitDialog(dlg) : TRUE;
    case WM_COMMAND:
        if (self && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            PostMessageA(self->m_Owner, self->m_CloseMsg, 0, 0);
            return TRUE;
        }
        break;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (self && hdr && hdr->idFrom == UINT_PTR(kKbdList) && hdr->code == UINT(NM_CLICK))
            self->OnRowClick();
        break;
    }
    case WM_SIZE:
        if (self && self->m_Dlg)
            self->OnSize();
        break;
    case WM_DESTROY:
        if (self)
            self->OnDestroy();
        break;
    }
    return FALSE;
}
