#pragma once
// The uncompressed video formats of quartz.dll, in one table, and the one conversion between
// them, used by the video mixer and the Color Converter DMO. A picture is read into
// full-resolution planes (Y, U, V or R, G, B, and alpha): chroma shared by pixel pairs or row
// pairs is repeated, and averaged again when written. YUV and RGB meet through the ITU-R BT.601
// studio-range equations in 8.8 fixed point.
#include "quartz.h"
#include <dvdmedia.h>
#include <vector>

enum class PixelKind { Rgb32, Argb32, Rgb24, Argb4444, Ayuv, Yuy2, Uyvy, Nv12, Yv12, Rgb565, Rgb555 };

struct PixelFormat {
    PixelKind kind;
    const GUID* subtype;
    WORD bits;
    DWORD compression;  // biCompression: the FOURCC of a YUV format, BI_RGB for RGB
    bool bitfields;     // BI_BITFIELDS names it too
    bool alpha;         // pixels carry their own alpha
    bool pairs;         // chroma shared by pixel pairs
    bool rowPairs;      // and by row pairs (4:2:0, planar)
    bool Yuv() const { return compression != BI_RGB; }
};

const LONG kMaxPictureSide = 8192;

const PixelFormat* FindPixelFormat(const GUID& subtype);
const PixelFormat& PixelFormatOf(PixelKind kind);

// ITU-R BT.601 studio range in 8.8 fixed point: the rows give Y - 16, Cb - 128 and Cr - 128 from
// R, G and B, times 256.
const int kBt601FromRgb[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
// The 0xAARRGGBB pixel of a studio-range Y, Cb, Cr, rounded and clipped.
DWORD Bt601ToArgb(int y, int cb, int cr, DWORD alpha);

// A picture in memory: its format, the bitmap's size and whether its rows run bottom up (RGB
// with a positive height does; YUV never).
struct VideoPicture {
    const PixelFormat* format = NULL;
    LONG width = 0, height = 0;
    bool bottomUp = false;
    // Bytes of one frame; packed rows are padded to four bytes.
    DWORD FrameBytes() const;
};

// The bitmap header and source rectangle of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type; NULL
// when the format block is neither or too short.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE* mt);
const RECT* VideoSourceRect(const AM_MEDIA_TYPE* mt);

// The picture a media type describes, when its subtype is in the table, its size within
// kMaxPictureSide and even where chroma is shared. Bit count and compression are not checked.
bool DescribePicture(const AM_MEDIA_TYPE* mt, VideoPicture* pic);

// `src` (a frame of `in`) as a frame of `out`, of the same size.
void ConvertPicture(const VideoPicture& in, const BYTE* src, const VideoPicture& out, BYTE* dst);
// The `area` of `src` (a frame of `pic`) as 0xAARRGGBB pixels, top row first; formats without
// alpha are opaque.
void PictureToArgb(const VideoPicture& pic, const BYTE* src, const RECT& area, std::vector<DWORD>* out);

// Rows of a YUV picture without alpha (YUY2, UYVY, NV12, YV12) as 0xAARRGGBB pixels one at a
// time, the pixels PictureToArgb gives.
class CArgbRows {
public:
    static bool Takes(const PixelFormat& f) { return f.Yuv() && !f.alpha && f.pairs; }
    // Rows of the `area` of `src` (a frame of `pic`, kept by the caller); false when the format
    // is not one converted by rows.
    bool Start(const VideoPicture& pic, const BYTE* src, const RECT& area);
    // Row `r` of the area (0: its top) into `out`, as many pixels as the area is wide.
    void Row(LONG r, DWORD* out);
    // Pixels x .. x + n - 1 of that row (within the area) into `out`.
    void Span(LONG r, LONG x, LONG n, DWORD* out);

private:
    VideoPicture m_pic;
    const BYTE* m_src = NULL;
    RECT m_area = {};
    std::vector<BYTE> m_rows;  // a YV12 row's Cb and Cr at full width
};
