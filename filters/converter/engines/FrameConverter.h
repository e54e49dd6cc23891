// Video conversion engine of the stream manager: pixel formats, row dropping, flip,
// de-interlace, single-field weave/doubling and 3D frame packing.
#pragma once

#include <windef.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RowSimd.h"

namespace calyx {

// ConvFormat codes shared with the filter and its control interface.
enum ConvFormat : int {
    kFmtNone = 0,
    kFmtYuy2 = 1,
    kFmtUyvy = 2,  // also YVYU
    kFmtRgb24 = 3,
    kFmtRgb32 = 4,  // also ARGB32
    kFmtYv12 = 5,
    kFmtNv12 = 6,
    kFmtAyuv = 7,
    kFmtP010 = 8,
};

// ConvFlags byte of an output.
enum ConvFlags : BYTE {
    kConvDeinterlace = 0x01,
    kConvNegative = 0x02,
    kConvAnaglyph = 0x08,
    kConvSideBySide = 0x10,
    kConvTopBottom = 0x20,
    kConvFieldDouble = 0x40,
    kConvFieldWeave = 0x80,
};

// The input picture as the engine reads it.
struct SourceDesc {
    int format = kFmtNone;
    int width = 0;
    int height = 0;  // rows in this sample (field rows for single-field input)
    int stride = 0;  // bytes per row
    int bit_count = 0;
    bool single_field = false;
    int field_parity = 1;  // 1 for the first field of a pair
    bool bottom_up = false;
};

// An output's (or a still image's) picture.
struct TargetDesc {
    int format = kFmtNone;
    int stride = 0;  // bytes per row of packed targets
    BYTE flags = 0;
    bool flip = false;
    int view_order = 0;
    int stretch = 0;  // always 0
    int width = 0;
    int height = 0;
};

class CFrameConverter {
public:
    // fast = false runs only the plain row converters (the reference the SIMD code is checked against).
    explicit CFrameConverter(bool fast = true);
    // At most the given instruction set (never more than the CPU has).
    explicit CFrameConverter(simd::Level level);
    ~CFrameConverter();
    CFrameConverter(const CFrameConverter&) = delete;
    CFrameConverter& operator=(const CFrameConverter&) = delete;

    // Writes the target picture. Returns false (and writes nothing) for combinations the engine
    // does not convert and for pictures whose sizes do not fit their strides.
    bool Convert(const SourceDesc& src, const TargetDesc& dst, const BYTE* src_pixels, BYTE* dst_pixels);
    static void Copy(const BYTE* src, BYTE* dst, size_t bytes);

    // Tables, as built by the constructor.
    BYTE Clamp(uint16_t v) const { return clamp_[v]; }
    uint32_t ColourEntry(int y, int u, int v) const { return colour_[((y >> 1) * 64 + (u >> 2)) * 64 + (v >> 2)]; }
    size_t LineBufferSize() const { return line_.size(); }

    static constexpr size_t kColourEntries = 524288;
    static constexpr size_t kLineBufferBytes = 12288;
    simd::Level Level() const { return level_; }

private:
    // One source row (raw source bytes) to one target row.
    using RowFn = void (CFrameConverter::*)(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags);

    bool ConvertPicture(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp);
    bool ConvertSame(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, int src_row);
    bool Convert3D(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp);
    bool ConvertPlanar(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp);

    // adjacent: -1 hands each row the source row above, +1 the row below, 0 none.
    void DropRows(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width, BYTE flags,
                  int adjacent);
    void Weave(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width, BYTE flags);
    void Double(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width, BYTE flags,
                int src_row_bytes);
    BYTE* TargetRow(const TargetDesc& t, BYTE* dp, int row, int rows, bool reverse) const;

    // Row converters.
    void RowCopy(const BYTE* s, const BYTE* above, BYTE* d, int bytes, BYTE flags);
    void RowYuy2Average(const BYTE* s, const BYTE* below, BYTE* d, int width, BYTE flags);
    void RowYuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags, int bpp);
    void RowYuy2ToRgb24(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags);
    void RowYuy2ToRgb32(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags);
    void RowRgb24ToRgb32(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags);
    void RowRgb32ToRgb24(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags);

    void PrepPair(const BYTE* s, const BYTE* above, int i, BYTE flags, int& y0, int& u, int& y1, int& v) const;
    void YuvToRgb(int y, int u, int v, int& r, int& g, int& b) const;

    simd::Level level_;
    bool fast_;
    BYTE* clamp_ = nullptr;        // 65536 bytes
    uint32_t* colour_ = nullptr;   // kColourEntries
    std::vector<BYTE> line_;       // saved first row of a parity-1 field
    std::vector<BYTE> blend_;      // blended row of row dropping with blending
    std::vector<BYTE> blend2_;     // second view half of top-and-bottom blending
    const BYTE* ahead_ = nullptr;  // source row the row kernels prefetch (row dropping only)
    bool stream_ = false;          // this picture's stores go past the caches (see Convert)
};

}  // namespace calyx
