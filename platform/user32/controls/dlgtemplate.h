#pragma once
// Dialog templates: the DLGTEMPLATE and DLGTEMPLATEEX byte layouts read into one form. The
// reader is bounded: a template shorter than its own fields say fails instead of reading on.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wpuser {

// A menu, class or title field: absent, an ordinal (0xFFFF, n) or a string.
struct SzOrOrd {
    bool present = false;
    bool is_ord = false;
    WORD ord = 0;
    std::u16string text;
};

struct DlgItem {
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    SzOrOrd cls;
    SzOrOrd title;
    const BYTE* data = nullptr;  // creation data as it sits in the template (size word first)
    WORD dataSize = 0;           // bytes after the size word
};

struct DlgTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    SzOrOrd menu;
    SzOrOrd cls;
    SzOrOrd title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = FW_NORMAL;
    BYTE italic = 0;
    BYTE charset = DEFAULT_CHARSET;
    std::u16string face;
    std::vector<DlgItem> items;
};

// Reads a template of at most `size` bytes. False for a truncated or malformed one.
bool parse_dlg_template(const void* data, size_t size, DlgTemplate* out);

// The class name a standard control ordinal (0x80..0x85) stands for, or null.
const char* control_class_for_ordinal(WORD ord);

}  // namespace wpuser
