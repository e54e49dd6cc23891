#pragma once
// Text conversions of the registry and COM: Windows text is UTF-16, names are kept in UTF-8
// inside, and the A functions take ANSI code page text.
#include <windows.h>

#include <string>

namespace wpadv {

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);
// ANSI (CP_ACP) <-> UTF-16. Every character is converted, embedded NULs included.
std::u16string AnsiToUtf16(const char* s, size_t len);
std::string Utf16ToAnsi(const char16_t* s, size_t len);
inline std::string AnsiToUtf8(const char* s) { return s ? Utf16ToUtf8(AnsiToUtf16(s, strlen(s))) : std::string(); }
inline std::string WideToUtf8(const WCHAR* s) {
    if (!s)
        return std::string();
    size_t n = 0;
    while (s[n])
        ++n;
    return Utf16ToUtf8(std::u16string(s, n));
}

}  // namespace wpadv
