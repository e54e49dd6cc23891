#pragma once
// Fonts resolved onto installed font files, and the glyph runs text is drawn from.
#include <wp/gdi_objects.h>

#include <array>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace wp::gdi {

struct Glyph;

// A font as it draws: a FreeType face at one pixel size, with a fallback face for characters the
// first one lacks (Hangul in the Latin faces, Latin in the Hangul ones).
struct FontInstance {
    FT_Face face = nullptr;
    FT_Face fallback = nullptr;
    int ppem = 12;    // em height in pixels
    int x_ppem = 12;  // em width in pixels (differs when lfWidth asks for narrower glyphs)
    bool italic_shear = false;
    bool underline = false;
    bool strikeout = false;
    bool mono_quality = false;  // NONANTIALIASED_QUALITY
    int underline_pos = 1;      // pixels below the baseline
    int underline_thickness = 1;
    int strike_pos = 3;  // pixels above the baseline
    TEXTMETRICW tm{};
    std::string path;
    mutable std::array<const Glyph*, 256> latin{};  // GlyphOf's glyphs of U+0000-U+00FF
};

struct Glyph {
    int advance = 0;
    int left = 0;  // bitmap offset from the pen position
    int top = 0;   // bitmap top above the baseline
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // rows x width, 0..255
};

// The instance of the font selected into a DC (the system font when none).
std::shared_ptr<FontInstance> InstanceOf(HFONT font);
// A glyph of a character (UTF-32) of an instance, rendered and cached.
const Glyph& GlyphOf(const FontInstance& inst, char32_t ch);
// Which installed file the face table maps a face name and its flags to.
std::string FaceFile(const std::u16string& face, bool bold, bool italic, BYTE charset, BYTE pitch_family);

}  // namespace wp::gdi
