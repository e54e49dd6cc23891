// Choosing the source filter of a file, as the graph's RenderFile and AddSourceFilter do: the
// extension's registration (HKCR\Media Type\Extensions\.ext), then the byte checks registered
// under HKCR\Media Type\{major}\{subtype} ("offset,count,mask,value" quadruples, all of one value
// to match), else File Source (Async.) with an unknown stream type.
#include "quartz.h"
#include "sourcesel.h"
#include <ctype.h>

namespace {

// Converts through the ANSI code page. A path that does not fit the buffer makes the conversion
// return 0 and gives an empty string; ByExtension then finds no dot in it and the choice falls to
// the byte checks.
std::string Narrow(LPCWSTR w) {
    char buf[1024];
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, buf, sizeof buf, NULL, NULL);
    return n > 0 ? std::string(buf) : std::string();
}

// Succeeds only for REG_SZ values of at most 511 bytes. A missing, longer or differently typed
// value returns false and leaves *out as it was.
bool ReadString(HKEY key, const char* name, std::string* out) {
    char buf[512];
    // One byte is held back because the registry may store a string without its terminator;
    // buf[size] = 0 then still lands inside the buffer.
    DWORD type = 0, size = sizeof buf - 1;
    if (RegQueryValueExA(key, name, NULL, &type, (BYTE*)buf, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    buf[size] = 0;
    *out = buf;
    return true;
}

bool ParseGuid(const std::string& s, GUID* g) {
    // Widening char by char is enough here, as the text form of a GUID is pure ASCII.
    std::u16string w(s.begin(), s.end());
    return SUCCEEDED(CLSIDFromString((LPCOLESTR)w.c_str(), g));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Whitespace is dropped before pairing, so "52 49" and "5249" both give two bytes. An empty string
// succeeds with no bytes, which Matches relies on for an omitted mask. On a bad digit, out keeps
// the bytes decoded so far.
bool ParseHex(const std::string& s, std::vector<BYTE>* out) {
    out->clear();
    std::string t;
    for (char c : s)
        if (!isspace((unsigned char)c))
            t.push_back(c);
    if (t.size() % 2)
        return false;
    for (size_t i = 0; i < t.size(); i += 2) {
        int a = HexValue(t[i]), b = HexValue(t[i + 1]);
        if (a < 0 || b < 0)
            return false;
        out->push_back((BYTE)(a * 16 + b));
    }
    return true;
}

// Keeps empty fields, so "0,4,,52494646" gives four parts with the third empty. The result has at
// least one part, even for an empty string.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t c = s.find(',', start);
        parts.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos)
            return parts;
        start = c + 1;
    }
}

// One check value against the file; a malformed value matches nothing.
bool Matches(HANDLE file, LONGLONG size, const std::string& check) {
    std::vector<std::string> f = Split(check);
    if (f.size() % 4 != 0 || f.empty())
        return false;
    // Each group of four fields is one comparison and all must hold. For "0,4,,52494646" the four
    // bytes at offset 0 must be 52 49 46 46 exactly, since the mask is empty.
    for (size_t i = 0; i < f.size(); i += 4) {
        char* end = NULL;
        long long offset = strtoll(f[i].c_str(), &end, 10);
        long count = strtol(f[i + 1].c_str(), NULL, 10);
        std::vector<BYTE> mask, value;
        // The count must agree with the decoded value, and with the mask if there is one; the byte
        // loop below indexes both up to count without checking again.
        if (count <= 0 || count > 256 || !ParseHex(f[i + 3], &value) || (long)value.size() != count ||
            !ParseHex(f[i + 2], &mask) || (!mask.empty() && (long)mask.size() != count))
            return false;
        // An offset of -128 in a file of 1000 bytes becomes 872. In a file of 100 bytes it stays
        // negative and the check fails below.
        if (offset < 0)
            offset += size;  // counted from the end of the file
        if (offset < 0 || offset + count > size)
            return false;
        LARGE_INTEGER li;
        li.QuadPart = offset;
        std::vector<BYTE> got(count);
        DWORD n = 0;
        if (!SetFilePointerEx(file, li, NULL, FILE_BEGIN) || !ReadFile(file, got.data(), (DWORD)count, &n, NULL) ||
            n != (DWORD)count)
            return false;
        for (long k = 0; k < count; k++) {
            // Bits cleared in the mask are ignored on both sides: with mask F0 and value 47, a
            // file byte 4A matches, as both reduce to 40.
            BYTE m = mask.empty() ? 0xFF : mask[k];
            if ((got[k] & m) != (value[k] & m))
                return false;
        }
    }
    return true;
}

// Collects the names before the caller opens or reads anything below the key. Enumeration ends at
// the first error, which includes the normal end of the list.
std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; i++) {
        char name[260];
        // RegEnumKeyExA overwrites len with the length of the name it returned, so the buffer size
        // has to be set again for each key.
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, i, name, &len, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, len));
    }
    return names;
}

// The registration counts only if it has a readable "Source Filter"; the two type values are
// optional, and without them major and subtype keep what the caller put there.
bool ByExtension(const std::string& path, SourceChoice* choice) {
    // A dot before the last separator belongs to a folder: in C:\dir.v1\clip the dot is at 6 and
    // the slash at 9, so the file has no extension.
    size_t dot = path.rfind('.'), slash = path.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string key = "Media Type\\Extensions\\" + path.substr(dot);
    HKEY h = NULL;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    std::string s;
    bool ok = ReadString(h, "Source Filter", &s) && ParseGuid(s, &choice->clsid);
    GUID g;
    if (ok && ReadString(h, "Media Type", &s) && ParseGuid(s, &g))
        choice->major = g;
    if (ok && ReadString(h, "Subtype", &s) && ParseGuid(s, &g))
        choice->subtype = g;
    RegCloseKey(h);
    choice->known = ok;
    return ok;
}

// Walks major types, then subtypes, in registry enumeration order; the first matching check wins.
// Once found is set the loops only run out, so that every opened key is still closed.
bool ByContent(HANDLE file, LONGLONG size, SourceChoice* choice) {
    HKEY root = NULL;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Media Type", 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (const std::string& major : SubKeys(root)) {
        GUID gMajor;
        // Names that are not GUIDs are skipped, among them the Extensions key, which sits beside
        // the major types.
        if (found || !ParseGuid(major, &gMajor))
            continue;
        HKEY hm = NULL;
        if (RegOpenKeyExA(root, major.c_str(), 0, KEY_READ, &hm) != ERROR_SUCCESS)
            continue;
        for (const std::string& sub : SubKeys(hm)) {
            GUID gSub;
            HKEY hs = NULL;
            // The key is opened last in this condition, so the earlier tests can skip a subtype
            // without leaving a handle to close.
            if (found || !ParseGuid(sub, &gSub) || RegOpenKeyExA(hm, sub.c_str(), 0, KEY_READ, &hs) != ERROR_SUCCESS)
                continue;
            // Checks are values named "0", "1", "2" and so on, and one match is enough. Reading
            // stops at the first missing number, so a check after a gap is not seen.
            for (int i = 0; !found && i < 100; i++) {
                std::string check;
                if (!ReadString(hs, std::to_string(i).c_str(), &check))
                    break;
                if (Matches(file, size, check)) {
                    std::string s;
                    // A subtype without a "Source Filter" value is read by File Source (Async.).
                    GUID clsid = CLSID_AsyncReader;
                    if (ReadString(hs, "Source Filter", &s))
                        ParseGuid(s, &clsid);
                    choice->clsid = clsid;
                    choice->major = gMajor;
                    choice->subtype = gSub;
                    choice->known = true;
                    found = true;
                }
            }
            RegCloseKey(hs);
        }
        RegCloseKey(hm);
    }
    RegCloseKey(root);
    return found;
}

}  // namespace

// Finding no registration is not an error: the result is S_OK with known still false. Failures
// come only from opening the file, which happens first so that a missing file is reported whatever
// its extension.
HRESULT QuartzChooseSourceFilter(LPCWSTR file, SourceChoice* choice) {
    *choice = SourceChoice();
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? VFW_E_NOT_FOUND : HRESULT_FROM_WIN32(e);
    }
    LARGE_INTEGER size;
    // If the size cannot be read it stays 0, and no byte check can then fit in the file.
    size.QuadPart = 0;
    GetFileSizeEx(h, &size);
    // The extension has precedence; the contents are not examined once it has named a filter.
    if (!ByExtension(Narrow(file), choice))
        ByContent(h, size.QuadPart, choice);
    CloseHandle(h);
    return S_OK;
}

// Registers the check as value "0", so a second call for the same type pair replaces the first
// check.
HRESULT QuartzRegisterByteCheck(REFGUID major, REFGUID subtype, const char* check, BOOL bRegister) {
    std::string key = "Media Type\\" + QuartzGuidString(major) + "\\" + QuartzGuidString(subtype);
    if (!bRegister) {
        // Removes the whole subtype key with all its values, not just check "0". A key that was
        // not there also counts as success.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
        return S_OK;
    }
    HKEY h = NULL;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    std::string src = QuartzGuidString(CLSID_AsyncReader);
    // The length given for a REG_SZ includes the terminator, hence the + 1 here and below.
    LONG l = RegSetValueExA(h, "0", 0, REG_SZ, (const BYTE*)check, (DWORD)strlen(check) + 1);
    if (l == ERROR_SUCCESS)
        l = RegSetValueExA(h, "Source Filter", 0, REG_SZ, (const BYTE*)src.c_str(), (DWORD)src.size() + 1);
    RegCloseKey(h);
    return l == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(l);
}
