// Dialog template reader. Layouts as documented for DLGTEMPLATE/DLGITEMTEMPLATE and their
// extended forms: fixed header, then menu, class and title fields (each 0x0000, 0xFFFF plus an
// ordinal, or a NUL-terminated UTF-16 string), the font when DS_SETFONT is set, then the items,
// each aligned on a DWORD boundary from the start of the template.
#include "dlgtemplate.h"

#include <cstring>

namespace wpuser {

namespace {

// Bounded little-endian reader; the first overrun makes every later read fail.
class Reader {
public:
    Reader(const BYTE* base, size_t size) : base_(base), size_(size) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    const BYTE* here() const { return base_ + pos_; }

    bool need(size_t n) {
        if (!ok_ || n > size_ - pos_)
            ok_ = false;
        return ok_;
    }
    WORD word() {
        if (!need(2))
            return 0;
        WORD v = WORD(base_[pos_] | (base_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    DWORD dword() {
        WORD lo = word();
        WORD hi = word();
        return DWORD(lo) | (DWORD(hi) << 16);
    }
    BYTE byte() {
        if (!need(1))
            return 0;
        return base_[pos_++];
    }
    void skip(size_t n) {
        if (need(n))
            pos_ += n;
    }
    void align4() {
        size_t pad = (4 - (pos_ & 3)) & 3;
        if (pad && pad > size_ - pos_)
            pos_ = size_;  // the last item may end the template unpadded
        else
            pos_ += pad;
    }
    bool string(std::u16string* out) {
        out->clear();
        for (;;) {
            WORD c = word();
            if (!ok_)
                return false;
            if (!c)
                return true;
            out->push_back(char16_t(c));
        }
    }
    // A menu, class or title field.
    bool sz_or_ord(SzOrOrd* f) {
        *f = SzOrOrd{};
        if (!need(2))
            return false;
        WORD first = WORD(base_[pos_] | (base_[pos_ + 1] << 8));
        if (first == 0x0000) {
            pos_ += 2;
            return true;
        }
        f->present = true;
        if (first == 0xFFFF) {
            pos_ += 2;
            f->is_ord = true;
            f->ord = word();
            return ok_;
        }
        return string(&f->text);
    }

private:
    const BYTE* base_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

const char* control_class_for_ordinal(WORD ord) {
    static const char* const kNames[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
    return ord >= 0x80 && ord <= 0x85 ? kNames[ord - 0x80] : nullptr;
}

bool parse_dlg_template(const void* data, size_t size, DlgTemplate* out) {
    *out = DlgTemplate{};
    if (!data)
        return false;
    Reader r(static_cast<const BYTE*>(data), size);
    DlgTemplate& t = *out;
    if (!r.need(4))
        return false;
    const BYTE* p = r.here();
    t.extended = p[0] == 1 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF;
    WORD count;
    if (t.extended) {
        r.skip(4);
        t.helpId = r.dword();
        t.exStyle = r.dword();
        t.style = r.dword();
    } else {
        t.style = r.dword();
        t.exStyle = r.dword();
    }
    count = r.word();
    t.x = (short)r.word();
    t.y = (short)r.word();
    t.cx = (short)r.word();
    t.cy = (short)r.word();
    if (!r.sz_or_ord(&t.menu) || !r.sz_or_ord(&t.cls) || !r.sz_or_ord(&t.title))
        return false;
    // Titles are strings; an ordinal there is not a template any caller makes.
    if (t.title.is_ord)
        return false;
    if (t.style & DS_SETFONT) {
        t.hasFont = true;
        t.pointSize = r.word();
        if (t.extended) {
            t.weight = r.word();
            t.italic = r.byte();
            t.charset = r.byte();
        }
        if (!r.string(&t.face))
            return false;
    }
    if (!r.ok())
        return false;
    t.items.reserve(count < 256 ? count : 256);
    for (WORD i = 0; i < count; ++i) {
        r.align4();
        DlgItem it;
        if (t.extended) {
            it.helpId = r.dword();
            it.exStyle = r.dword();
            it.style = r.dword();
        } else {
            it.style = r.dword();
            it.exStyle = r.dword();
        }
        it.x = (short)r.word();
        it.y = (short)r.word();
        it.cx = (short)r.word();
        it.cy = (short)r.word();
        if (t.extended)
            it.id = r.dword();
        else
            it.id = r.word();
        if (!r.sz_or_ord(&it.cls) || !r.sz_or_ord(&it.title) || !it.cls.present)
            return false;
        const BYTE* sizeWord = r.here();
        WORD n = r.word();
        if (!r.ok())
            return false;
        if (t.extended) {
            // extraCount: the bytes that follow it.
            if (n) {
                it.data = sizeWord;
                it.dataSize = n;
            }
            r.skip(n);
        } else if (n) {
            // The size counts its own word.
            if (n < 2)
                return false;
            it.data = sizeWord;
            it.dataSize = WORD(n - 2);
            r.skip(n - 2);
        }
        if (!r.ok())
            return false;
        t.items.push_back(std::move(it));
    }
    return r.ok();
}

}  // namespace wpuser
