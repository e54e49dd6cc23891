// Dialog-template walker: every field is read through a bounded cursor whose error is sticky.
#include "dlgwalk.h"

#include <cstring>

namespace wpcc {
namespace {

struct Cursor {
    const BYTE* base;
    size_t limit, at = 0;
    bool bad = false;
    WORD word() {
        if (bad || at + 2 > limit) {
            bad = true;
            return 0;
        }
        WORD w;
        std::memcpy(&w, base + at, 2);
        at += 2;
        return w;
    }
    DWORD dword() {
        WORD lo = word(), hi = word();
        return lo | ((DWORD)hi << 16);
    }
    void skip(size_t n) {
        if (bad || at + n > limit)
            bad = true;
        else
            at += n;
    }
    void sz() {  // zero-terminated UTF-16 string
        while (!bad && word() != 0) {
        }
    }
    void sz_or_ord() {
        WORD w = word();
        if (w == 0xFFFF)
            word();
        else if (w != 0)
            sz();
    }
    void align4() { skip((4 - (at & 3)) & 3); }
};

}  // namespace

bool walk_template(const void* tmpl, size_t limit, TemplateInfo* out) {
    if (!tmpl || !out)
        return false;
    Cursor c{static_cast<const BYTE*>(tmpl), limit};
    TemplateInfo info;
    WORD first = c.word(), second = c.word();
    info.extended = first == 1 && second == 0xFFFF;
    int count;
    if (info.extended) {
        c.dword();  // help id
        c.dword();  // extended style
        info.style = c.dword();
        count = c.word();
        c.word();
        c.word();
        info.cx = (short)c.word();
        info.cy = (short)c.word();
    } else {
        info.style = first | ((DWORD)second << 16);
        c.dword();  // extended style
        count = c.word();
        c.word();
        c.word();
        info.cx = (short)c.word();
        info.cy = (short)c.word();
    }
    c.sz_or_ord();  // menu
    c.sz_or_ord();  // class
    c.sz();         // title
    if (info.style & DS_SETFONT) {
        c.word();  // point size
        if (info.extended) {
            c.word();   // weight
            c.skip(2);  // italic, charset
        }
        c.sz();
    }
    for (int i = 0; i < count && !c.bad; ++i) {
        c.align4();
        c.skip(info.extended ? 24 : 18);
        c.sz_or_ord();  // class
        c.sz_or_ord();  // title
        WORD extra = c.word();
        c.skip(extra);
    }
    if (c.bad)
        return false;
    info.length = c.at;
    *out = info;
    return true;
}

}  // namespace wpcc
