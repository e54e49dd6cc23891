// Fonts: the face table mapping the names programs ask for onto installed font files, font
// objects, FreeType faces and glyph rendering.
//
// Face table (names compared without regard to case):
//   Latin sans  -> DejaVu Sans:      Tahoma, Arial, MS Sans Serif, MS Shell Dlg (2), Microsoft Sans Serif,
//                                    System, Segoe UI, Verdana, Helvetica, and any unknown name
//   Latin mono  -> DejaVu Sans Mono: Courier New, Courier, Lucida Console, Consolas, Fixedsys, Terminal,
//                                    and unknown names asking for FIXED_PITCH or FF_MODERN
//   Hangul      -> NanumGothic:      굴림, Gulim, 굴림체, GulimChe, 돋움, Dotum, 돋움체, DotumChe, 바탕, Batang,
//                                    맑은 고딕, Malgun Gothic, 새굴림, MS UI Gothic, MS Gothic,
//                                    and unknown names asking for HANGUL_CHARSET
//   Hangul serif -> NanumMyeongjo:   명조, 궁서, 바탕체
// Bold (weight >= 600) and italic pick the matching file of the family; NanumGothic has no italic
// file, so its italics are sheared.
#include "text_internal.h"

#include FT_TRUETYPE_TABLES_H
#include <wp/kobject.h>

#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

namespace wp::gdi {

namespace {

enum class Family { Sans, Mono, Hangul, HangulSerif };

struct FamilyFiles {
    const char* regular;
    const char* bold;
    const char* italic;  // nullptr: shear the regular outline
    const char* bold_italic;
};

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";
const char kNanum[] = "/usr/share/fonts/truetype/nanum/";

FamilyFiles FilesOf(Family f) {
    switch (f) {
    case Family::Mono:
        return {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                "DejaVuSansMono-BoldOblique.ttf"};
    case Family::Hangul: return {"NanumGothic.ttf", "NanumGothicBold.ttf", nullptr, nullptr};
    case Family::HangulSerif: return {"NanumMyeongjo.ttf", "NanumMyeongjoBold.ttf", nullptr, nullptr};
    default: return {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"};
    }
}

std::string Dir(Family f) { return (f == Family::Hangul || f == Family::HangulSerif) ? kNanum : kDejaVu; }

struct FaceRule {
    const char16_t* name;
    Family family;
};

const FaceRule kFaceTable[] = {
    {u"Tahoma", Family::Sans},
    {u"Arial", Family::Sans},
    {u"MS Sans Serif", Family::Sans},
    {u"MS Shell Dlg", Family::Sans},
    {u"MS Shell Dlg 2", Family::Sans},
    {u"Microsoft Sans Serif", Family::Sans},
    {u"System", Family::Sans},
    {u"Segoe UI", Family::Sans},
    {u"Verdana", Family::Sans},
    {u"Helvetica", Family::Sans},
    {u"Courier New", Family::Mono},
    {u"Courier", Family::Mono},
    {u"Lucida Console", Family::Mono},
    {u"Consolas", Family::Mono},
    {u"Fixedsys", Family::Mono},
    {u"Terminal", Family::Mono},
    {u"\uAD74\uB9BC", Family::Hangul},
    {u"Gulim", Family::Hangul},
    {u"\uAD74\uB9BC\uCCB4", Family::Hangul},
    {u"GulimChe", Family::Hangul},
    {u"\uB3CB\uC6C0", Family::Hangul},
    {u"Dotum", Family::Hangul},
    {u"\uB3CB\uC6C0\uCCB4", Family::Hangul},
    {u"DotumChe", Family::Hangul},
    {u"\uBC14\uD0D5", Family::Hangul},
    {u"Batang", Family::Hangul},
    {u"\uB9D1\uC740 \uACE0\uB515", Family::Hangul},
    {u"Malgun Gothic", Family::Hangul},
    {u"\uC0C8\uAD74\uB9BC", Family::Hangul},
    {u"MS UI Gothic", Family::Hangul},
    {u"MS Gothic", Family::Hangul},
    {u"\uBA85\uC870", Family::HangulSerif},
    {u"\uAD81\uC11C", Family::HangulSerif},
    {u"\uBC14\uD0D5\uCCB4", Family::HangulSerif},
};

bool SameName(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i], y = b[i];
        if (x < 128)
            x = char16_t(tolower(x));
        if (y < 128)
            y = char16_t(tolower(y));
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

Family FamilyOf(const std::u16string& face, BYTE charset, BYTE pitch_family) {
    for (const FaceRule& r : kFaceTable)
        if (SameName(face, r.name))
            return r.family;
    if (charset == HANGUL_CHARSET)
        return Family::Hangul;
    if ((pitch_family & 3) == FIXED_PITCH || (pitch_family & 0xF0) == FF_MODERN)
        return Family::Mono;
    return Family::Sans;
}

FT_Library Library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l))
            l = nullptr;
        return l;
    }();
    return lib;
}

// Faces are opened once per file and kept: every font of the process shares them.
FT_Face OpenFace(const std::string& path) {
    static auto* faces = new std::map<std::string, FT_Face>;
    auto it = faces->find(path);
    if (it != faces->end())
        return it->second;
    FT_Face f = nullptr;
    if (!Library() || FT_New_Face(Library(), path.c_str(), 0, &f))
        f = nullptr;
    (*faces)[path] = f;
    return f;
}

int Scale(long units, int ppem, int upem) { return int(std::lround(double(units) * ppem / upem)); }

std::shared_ptr<FontInstance> Resolve(const LOGFONTA& lf, const std::u16string& face) {
    bool bold = lf.lfWeight >= 600;
    bool italic = lf.lfItalic != 0;
    Family fam = FamilyOf(face, lf.lfCharSet, lf.lfPitchAndFamily);
    auto inst = std::make_shared<FontInstance>();
    inst->path = FaceFile(face, bold, italic, lf.lfCharSet, lf.lfPitchAndFamily);
    inst->face = OpenFace(inst->path);
    if (!inst->face) {
        // A missing italic or bold file falls back to the regular one.
        inst->path = Dir(fam) + FilesOf(fam).regular;
        inst->face = OpenFace(inst->path);
    }
    if (!inst->face)
        return nullptr;
    Family fb = (fam == Family::Hangul || fam == Family::HangulSerif) ? Family::Sans : Family::Hangul;
    FamilyFiles ff = FilesOf(fb);
    inst->fallback = OpenFace(Dir(fb) + (bold ? ff.bold : ff.regular));
    inst->italic_shear = italic && !FilesOf(fam).italic;
    inst->underline = lf.lfUnderline != 0;
    inst->strikeout = lf.lfStrikeOut != 0;
    inst->mono_quality = lf.lfQuality == NONANTIALIASED_QUALITY;

    FT_Face f = inst->face;
    int upem = f->units_per_EM ? f->units_per_EM : 2048;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    long asc = os2 ? os2->usWinAscent : f->ascender;
    long desc = os2 ? os2->usWinDescent : -f->descender;
    long avg = os2 && os2->xAvgCharWidth ? os2->xAvgCharWidth : upem / 2;
    // Negative heights ask for the character (em) height, positive ones for the cell height.
    long h = lf.lfHeight;
    if (h < 0)
        inst->ppem = int(-h);
    else if (h > 0)
        inst->ppem = std::max(1, int(std::lround(double(h) * upem / double(asc + desc))));
    else
        inst->ppem = 12;
    inst->ppem = std::min(inst->ppem, 2048);
    // The width is matched by its magnitude, as the height's sign only picks what it measures.
    double width = std::fabs(double(lf.lfWidth));
    inst->x_ppem =
        width > 0 ? int(std::min(2048.0, std::max(1.0, std::round(width * upem / double(avg))))) : inst->ppem;
    inst->x_ppem = std::min(inst->x_ppem, 2048);

    TEXTMETRICW& tm = inst->tm;
    tm.tmAscent = Scale(asc, inst->ppem, upem);
    tm.tmDescent = Scale(desc, inst->ppem, upem);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - inst->ppem);
    tm.tmExternalLeading = 0;
    tm.tmAveCharWidth = std::max(1, Scale(avg, inst->x_ppem, upem));
    tm.tmMaxCharWidth = std::max(1, Scale(f->bbox.xMax - f->bbox.xMin, inst->x_ppem, upem));
    tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = italic ? 255 : 0;
    tm.tmUnderlined = inst->underline ? 255 : 0;
    tm.tmStruckOut = inst->strikeout ? 255 : 0;
    bool fixed = fam == Family::Mono;
    // TMPF_FIXED_PITCH set means a variable-pitch font (the name is historical).
    tm.tmPitchAndFamily =
        BYTE((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | (fixed ? FF_MODERN : FF_SWISS));
    tm.tmCharSet = (fam == Family::Hangul || fam == Family::HangulSerif) ? HANGUL_CHARSET
                   : lf.lfCharSet == DEFAULT_CHARSET                     ? ANSI_CHARSET
                                                                         : lf.lfCharSet;
    inst->underline_pos = std::max(1, -Scale(f->underline_position, inst->ppem, upem));
    inst->underline_thickness = std::max(1, Scale(f->underline_thickness, inst->ppem, upem));
    inst->strike_pos = os2 ? Scale(os2->yStrikeoutPosition, inst->ppem, upem) : tm.tmAscent / 3;
    return inst;
}

struct GlyphKey {
    FT_Face face;
    int ppem, x_ppem;
    unsigned index;
    bool shear, mono;
    bool operator==(const GlyphKey& o) const {
        return face == o.face && ppem == o.ppem && x_ppem == o.x_ppem && index == o.index && shear == o.shear &&
               mono == o.mono;
    }
};
struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        return std::hash<const void*>()(k.face) ^ (size_t(k.ppem) << 20) ^ (size_t(k.x_ppem) << 8) ^
               (size_t(k.index) * 2654435761u) ^ (k.shear ? 1 : 0) ^ (k.mono ? 2 : 0);
    }
};

}  // namespace

std::string FaceFile(const std::u16string& face, bool bold, bool italic, BYTE charset, BYTE pitch_family) {
    Family fam = FamilyOf(face, charset, pitch_family);
    FamilyFiles f = FilesOf(fam);
    const char* file = f.regular;
    if (bold && italic && f.bold_italic)
        file = f.bold_italic;
    else if (bold)
        file = f.bold;
    else if (italic && f.italic)
        file = f.italic;
    return Dir(fam) + file;
}

std::shared_ptr<FontInstance> InstanceOf(HFONT hfont) {
    auto font = Get<Font>(hfont, Kind::Font);
    if (!font)
        font = Get<Font>(Stock(SYSTEM_FONT), Kind::Font);
    if (!font)
        return nullptr;
    std::lock_guard<GdiLock> g(Lock());
    // Text is often drawn a character a call: the instances of the fonts used last are found by
    // their objects (an object still alive is the one at its address).
    struct Recent {
        const Font* object = nullptr;
        std::weak_ptr<Font> alive;
        std::shared_ptr<FontInstance> inst;
    };
    static auto* recent = new std::array<Recent, 16>;
    static size_t next_recent = 0;
    for (const Recent& r : *recent)
        if (r.object == font.get() && !r.alive.expired())
            return r.inst;
    // Instances are cached by the attributes that shape them.
    static auto* cache = new std::map<std::string, std::shared_ptr<FontInstance>>;
    std::string key(reinterpret_cast<const char*>(&font->logfont), offsetof(LOGFONTA, lfFaceName));
    key.append(reinterpret_cast<const char*>(font->face.data()), font->face.size() * 2);
    auto it = cache->find(key);
    std::shared_ptr<FontInstance> inst = it != cache->end() ? it->second : Resolve(font->logfont, font->face);
    if (!inst)
        return nullptr;
    (*cache)[key] = inst;
    (*recent)[next_recent] = Recent{font.get(), font, inst};
    next_recent = (next_recent + 1) % recent->size();
    return inst;
}

const Glyph& GlyphOf(const FontInstance& inst, char32_t ch) {
    // Cached glyphs stay where they are (the cache only grows), so an instance keeps its Latin ones at hand.
    const bool latin = ch < inst.latin.size();
    if (latin && inst.latin[ch])
        return *inst.latin[ch];
    static auto* cache = new std::unordered_map<GlyphKey, Glyph, GlyphKeyHash>;
    FT_Face face = inst.face;
    unsigned index = FT_Get_Char_Index(face, ch);
    if (!index && inst.fallback) {
        unsigned fi = FT_Get_Char_Index(inst.fallback, ch);
        if (fi) {
            face = inst.fallback;
            index = fi;
        }
    }
    GlyphKey key{face, inst.ppem, inst.x_ppem, index, inst.italic_shear, inst.mono_quality};
    auto it = cache->find(key);
    if (it != cache->end()) {
        if (latin)
            inst.latin[ch] = &it->second;
        return it->second;
    }
    Glyph g;
    FT_Set_Pixel_Sizes(face, FT_UInt(inst.x_ppem), FT_UInt(inst.ppem));
    if (inst.italic_shear) {
        FT_Matrix m{0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
        FT_Set_Transform(face, &m, nullptr);
    } else {
        FT_Set_Transform(face, nullptr, nullptr);
    }
    // Light hinting keeps the advances of the unhinted outlines, rounded to whole pixels, so text
    // widths depend only on the font file and the size. Embedded bitmaps are skipped for the same reason.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (inst.mono_quality ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_LIGHT);
    if (!FT_Load_Glyph(face, index, flags) &&
        !FT_Render_Glyph(face->glyph, inst.mono_quality ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL)) {
        FT_GlyphSlot slot = face->glyph;
        g.advance = int((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(slot->bitmap.width);
        g.rows = int(slot->bitmap.rows);
        g.coverage.resize(size_t(g.width) * g.rows);
        for (int y = 0; y < g.rows; ++y) {
            const uint8_t* src = slot->bitmap.buffer + y * slot->bitmap.pitch;
            for (int x = 0; x < g.width; ++x) {
                uint8_t v = inst.mono_quality ? ((src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : src[x];
                g.coverage[size_t(y) * g.width + x] = v;
            }
        }
    }
    FT_Set_Transform(face, nullptr, nullptr);
    const Glyph& stored = (*cache)[key] = std::move(g);
    if (latin)
        inst.latin[ch] = &stored;
    return stored;
}

}  // namespace wp::gdi

using namespace wp::gdi;

extern "C" HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->logfont = *lf;
    f->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
    size_t bad;
    f->face = wp::AnsiToUtf16(f->logfont.lfFaceName, strlen(f->logfont.lfFaceName), &bad);
    if (bad) {
        SetError(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    return static_cast<HFONT>(Insert(f));
}

extern "C" HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    memcpy(&f->logfont, lf, offsetof(LOGFONTA, lfFaceName));
    for (int i = 0; i < LF_FACESIZE && lf->lfFaceName[i]; ++i)
        f->face.push_back(lf->lfFaceName[i]);
    // Characters the code page lacks become its default character, as on Windows.
    std::string ansi = wp::Utf16ToAnsi(f->face.data(), f->face.size());
    strncpy(f->logfont.lfFaceName, ansi.c_str(), LF_FACESIZE - 1);
    return static_cast<HFONT>(Insert(f));
}

extern "C" HFONT WINAPI CreateFontA(int height, int width, int esc, int orient, int weight, DWORD italic,
                                    DWORD underline, DWORD strike, DWORD charset, DWORD out_prec, DWORD clip_prec,
                                    DWORD quality, DWORD pitch, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = esc;
    lf.lfOrientation = orient;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strike);
    lf.lfCharSet = BYTE(charset);
    lf.lfOutPrecision = BYTE(out_prec);
    lf.lfClipPrecision = BYTE(clip_prec);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitch);
    if (face)
        strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}
