// The dialog manager: the calls that reach a dialog's controls by their ids.
#include "paint_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

namespace wpuser {

bool dialog_defproc(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

}  // namespace wpuser

using namespace wpuser;

extern "C" {

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    Window* d = get_window(hDlg);
    if (!d)
        return nullptr;
    for (HWND c : d->children)
        if (Window* cw = find_window(c))
            if ((int)cw->id == nIDDlgItem)
                return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    Window* w = get_window(hWnd);
    if (!w || !(w->style & WS_CHILD))
        return 0;  // top-level windows have a menu there, not an id
    return (int)w->id;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageA(item, Msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextA(item, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    if (lpString && cchMax > 0)
        lpString[0] = 0;  // an empty string when the item is missing
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? (UINT)GetWindowTextA(item, lpString, cchMax) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    char buf[16];
    if (bSigned)
        snprintf(buf, sizeof buf, "%d", (int)uValue);
    else
        snprintf(buf, sizeof buf, "%u", uValue);
    return SetDlgItemTextA(hDlg, nIDDlgItem, buf);
}

UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    if (lpTranslated)
        *lpTranslated = FALSE;
    char buf[64];
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item)
        return 0;
    int n = GetWindowTextA(item, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (bSigned && *p == '-') {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9' || n >= (int)sizeof buf - 1)
        return 0;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + unsigned(*p - '0');
        if (v > 0xFFFFFFFFull)
            return 0;  // does not fit: not translated
    }
    while (*p == ' ')
        ++p;
    if (*p)
        return 0;  // trailing characters that are not a number
    if (bSigned && v > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return 0;
    if (lpTranslated)
        *lpTranslated = TRUE;
    return negative ? (UINT)(0u - (UINT)v) : (UINT)v;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item)
        return FALSE;
    SendMessageA(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? (UINT)SendMessageA(item, BM_GETCHECK, 0, 0) : 0;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!IsWindow(hDlg) || nIDFirstButton > nIDLastButton || nIDCheckButton < nIDFirstButton ||
        nIDCheckButton > nIDLastButton) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = GetDlgItem(hDlg, id))
            SendMessageA(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

}  // extern "C"
