// Character helpers of the user layer, over the ANSI code page (double-byte for Korean).
#include "window.h"

#include <cctype>

extern "C" {

LPSTR WINAPI CharNextA(LPCSTR lpsz) {
    if (!lpsz || !*lpsz)
        return (LPSTR)lpsz;
    if (IsDBCSLeadByte((BYTE)*lpsz) && lpsz[1])
        return (LPSTR)(lpsz + 2);
    return (LPSTR)(lpsz + 1);
}

LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
    if (!lpszStart || !lpszCurrent || lpszCurrent <= lpszStart)
        return (LPSTR)lpszStart;
    // Walk from the start: a trail byte can look like a lead byte.
    LPCSTR p = lpszStart, prev = lpszStart;
    while (p < lpszCurrent && *p) {
        prev = p;
        p = CharNextA(p);
    }
    return (LPSTR)prev;
}

static LPSTR map_case(LPSTR s, int (*fn)(int)) {
    if (IS_INTRESOURCE(s)) {  // a single character in the low word
        return (LPSTR)(UINT_PTR)(BYTE)fn((BYTE)(UINT_PTR)s);
    }
    for (char* p = s; *p;) {
        if (IsDBCSLeadByte((BYTE)*p) && p[1]) {
            p += 2;
            continue;
        }
        if ((BYTE)*p < 0x80)
            *p = (char)fn((BYTE)*p);
        ++p;
    }
    return s;
}

LPSTR WINAPI CharUpperA(LPSTR lpsz) { return lpsz ? map_case(lpsz, toupper) : nullptr; }
LPSTR WINAPI CharLowerA(LPSTR lpsz) { return lpsz ? map_case(lpsz, tolower) : nullptr; }
BOOL WINAPI IsCharAlphaA(CHAR ch) { return isalpha((BYTE)ch) && (BYTE)ch < 0x80; }
BOOL WINAPI IsCharAlphaNumericA(CHAR ch) { return isalnum((BYTE)ch) && (BYTE)ch < 0x80; }

}  // extern "C"
