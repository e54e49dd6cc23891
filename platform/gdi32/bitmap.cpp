// Bitmaps and DIBs: creation, DIB sections, format conversion, GetDIBits/SetDIBits, BMP decoding.
#include <wp/gdi_objects.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace wp::gdi {

namespace {

// The smallest header after the 40-byte one: it adds the three colour masks.
constexpr DWORD kMaskedHeaderSize = sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD);

bool SupportedDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// The colour table a palettised bitmap gets when nobody supplied one.
std::vector<RGBQUAD> DefaultPalette(int bpp) {
    // All entries start as black, so the one-bit table needs just its second entry set. The shift
    // gives 2, 16 or 256 entries for depths 1, 4 and 8; the last branch fills indexes up to 255
    // and so needs depth 8.
    std::vector<RGBQUAD> pal(size_t(1) << bpp);
    if (bpp == 1) {
        pal[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bpp == 4) {
        static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                           {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                           {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        // The rows of the table are red, green, blue, while RGBQUAD begins with blue, hence the
        // reversed indexes.
        for (int i = 0; i < 16; ++i)
            pal[i] = RGBQUAD{vga[i][2], vga[i][1], vga[i][0], 0};
    } else {
        // A 6x6x6 colour cube followed by a grey ramp.
        for (int i = 0; i < 216; ++i)
            pal[i] = RGBQUAD{uint8_t((i % 6) * 51), uint8_t(((i / 6) % 6) * 51), uint8_t((i / 36) * 51), 0};
        for (int i = 216; i < 256; ++i) {
            // Spreads the 40 entries left after the cube evenly over the greys: index 216 gives 0,
            // 217 gives 255 / 39 = 6 and 255 gives exactly 255.
            uint8_t v = uint8_t((i - 216) * 255 / 39);
            pal[i] = RGBQUAD{v, v, v, 0};
        }
    }
    return pal;
}

}  // namespace

// Gate for DIB headers that come from callers or files: sizes and table lengths are computed from
// a header once it has passed here. The two results are written on success alone, when the error
// is also cleared to 0. A 24-bit header of 10 by -4 yields no colours and 4 rows of 32 bytes, 128
// in all.
bool CheckDibHeader(const BITMAPINFOHEADER& h, size_t* image_size, size_t* colors, DWORD* error) {
    *error = ERROR_INVALID_PARAMETER;
    // Headers larger than the 40-byte one hold at least the three colour masks (52 bytes).
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 ||
        (h.biSize > sizeof(BITMAPINFOHEADER) && h.biSize < kMaskedHeaderSize))
        return false;
    // A negative height marks a top-down DIB and is valid; zero is not. The bounds also make
    // negating the height harmless and keep the largest 32-bit image at 16384 * 16384 * 4 bytes,
    // which is 1 GiB.
    if (h.biWidth <= 0 || h.biWidth > 16384 || h.biHeight == 0 || h.biHeight < -16384 || h.biHeight > 16384)
        return false;
    if (h.biPlanes != 1 || !SupportedDepth(h.biBitCount))
        return false;
    // These formats are recognised but not decoded, so they get an error of their own instead of
    // the invalid parameter set at the top.
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4 || h.biCompression == BI_JPEG ||
        h.biCompression == BI_PNG) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    // Masks make sense just for 16 and 32 bits; with another depth the header is refused as
    // invalid.
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return false;
    size_t n = 0;
    if (h.biBitCount <= 8) {
        size_t max = size_t(1) << h.biBitCount;
        // Zero colours used stands for a full table. At 4 bits that is 16 entries; a count of 5 is
        // taken as it is and a count of 20 is refused.
        n = h.biClrUsed ? h.biClrUsed : max;
        if (n > max)
            return false;
    }
    // Three DWORD masks follow a plain 40-byte header; larger headers carry them inside.
    if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER))
        n = 3;
    *colors = n;
    *image_size = DibStride(h.biWidth, h.biBitCount) * size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    *error = 0;
    return true;
}

namespace {

// The red, green and blue masks of a BI_BITFIELDS DIB: the colour table of a 40-byte header,
// inside any larger one (a checked header of another size has at least kMaskedHeaderSize bytes).
const uint8_t* DibMasks(const BITMAPINFO* bmi) {
    return reinterpret_cast<const uint8_t*>(bmi) + sizeof(BITMAPINFOHEADER);
}

// Reads the masks of a BI_BITFIELDS DIB; only the layouts Windows itself produces are accepted.
bool ApplyMasks(const BITMAPINFOHEADER& h, const DWORD* masks, Surface* s) {
    // Without masks the surface keeps its default channel layout.
    if (h.biCompression != BI_BITFIELDS)
        return true;
    // These masks describe the same byte order as an uncompressed 32-bit DIB, so the surface needs
    // no flag for them.
    if (h.biBitCount == 32)
        return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    // 16-bit pixels come in two layouts, and the flag tells them apart later. Five bits for each
    // channel is what an uncompressed 16-bit DIB means, so that case below passes without a flag.
    if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
        s->rgb565 = true;
        return true;
    }
    return masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F;
}

}  // namespace

// Describes a DIB as a surface without copying its pixels: the view borrows the caller's buffer
// and is valid no longer than that buffer. Null bits are allowed, which CreateDIBSection uses to
// parse a header alone. The length of the buffer is not known here; SurfaceFromDib compares it for
// the decoders.
bool DibView(const BITMAPINFO* bmi, const void* bits, UINT usage, Surface* view, DWORD* error) {
    size_t image = 0, colors = 0;
    if (!bmi || !CheckDibHeader(bmi->bmiHeader, &image, &colors, error))
        return false;
    if (usage != DIB_RGB_COLORS) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    // The colour table starts after the header's own stated size, which may exceed 40 bytes.
    const uint8_t* table = reinterpret_cast<const uint8_t*>(bmi) + h.biSize;
    *view = Surface{};
    view->width = h.biWidth;
    view->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    view->bpp = h.biBitCount;
    ptrdiff_t stride = ptrdiff_t(DibStride(view->width, view->bpp));
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    // Row 0 of a surface is the top one, but a bottom-up DIB stores it last. With 3 rows of 16
    // bytes the view starts at byte 32 and steps by -16, so row 2 lands on byte 0.
    if (h.biHeight > 0) {
        view->bits = base ? base + (view->height - 1) * stride : nullptr;
        view->stride = -stride;
    } else {
        view->bits = base;
        view->stride = stride;
    }
    if (h.biBitCount <= 8) {
        // The palette is copied, unlike the pixels. The caller's memory must hold this many
        // entries behind the header.
        view->palette.resize(colors);
        memcpy(view->palette.data(), table, colors * sizeof(RGBQUAD));
    }
    DWORD masks[3] = {0, 0, 0};
    if (h.biCompression == BI_BITFIELDS)
        memcpy(masks, DibMasks(bmi), sizeof(masks));
    if (!ApplyMasks(h, masks, view)) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    return true;
}

// DibView for the API functions that need pixels, with failure reported through SetError. The code
// is still 0 when the bits or the header pointer is null, and then becomes an invalid parameter.
bool CallerDib(const BITMAPINFO* bmi, const void* bits, UINT usage, Surface* view) {
    DWORD err = 0;
    if (bits && DibView(bmi, bits, usage, view, &err))
        return true;
    SetError(err ? err : ERROR_INVALID_PARAMETER);
    return false;
}

// Detaches a view from the memory it borrows, keeping depth, palette and channel layout. Returns
// null when no surface can be created.
std::shared_ptr<Surface> OwnedCopy(const Surface& src) {
    auto s = CreateSurface(src.width, src.height, src.bpp);
    if (!s)
        return nullptr;
    s->palette = src.palette;
    s->rgb565 = src.rgb565;
    s->monochrome_ddb = src.monochrome_ddb;
    size_t rb = DibStride(src.width, src.bpp);
    // Rows are copied one by one because the source may run bottom-up with a negative stride, so
    // one block copy would turn the picture upside down.
    for (int y = 0; y < src.height; ++y)
        memcpy(s->Row(y), src.Row(y), rb);
    return s;
}

// Makes a new surface of another depth by passing each pixel through Get and Put; the source is
// left as it was.
std::shared_ptr<Surface> ConvertSurface(const Surface& src, int bpp) {
    auto s = CreateSurface(src.width, src.height, bpp);
    if (!s)
        return nullptr;
    for (int y = 0; y < src.height; ++y) {
        // Between 32-bit surfaces the four bytes of each pixel are copied unchanged, with no trip
        // through a colour value.
        if (bpp == 32 && src.bpp == 32) {
            memcpy(s->Row(y), src.Row(y), size_t(src.width) * 4);
            continue;
        }
        for (int x = 0; x < src.width; ++x)
            s->Put(x, y, src.Get(x, y));
    }
    return s;
}

std::shared_ptr<Surface> SurfaceFromDib(const BITMAPINFO* bmi, const void* bits, size_t bits_size, UINT usage,
                                        DWORD* error) {
    Surface view;
    // This may run before the null check on the bits, since building the view computes addresses
    // but reads no pixels.
    if (!DibView(bmi, bits, usage, &view, error))
        return nullptr;
    size_t image = DibStride(view.width, view.bpp) * size_t(view.height);
    // The whole image must be present before OwnedCopy reads it; a longer buffer is fine and its
    // tail is ignored.
    if (!bits || bits_size < image) {
        *error = ERROR_INVALID_DATA;
        return nullptr;
    }
    return OwnedCopy(view);
}

// Decodes a DIB whose header, colour table or masks, and pixels lie directly behind one another,
// as in a BMP file without its file header. The result owns its pixels, so the input may be freed
// afterwards.
std::shared_ptr<Surface> DecodePackedDib(const uint8_t* data, size_t size, DWORD* error) {
    *error = ERROR_INVALID_DATA;
    if (!data || size < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER h;
    // Copied out because the input bytes may have any alignment.
    memcpy(&h, data, sizeof(h));
    if (h.biSize == 12) {
        *error = ERROR_NOT_SUPPORTED;  // OS/2 core headers are not used by anything here
        return nullptr;
    }
    size_t image = 0, colors = 0;
    if (!CheckDibHeader(h, &image, &colors, error))
        return nullptr;
    // An 8-bit DIB with a 40-byte header and a full table has its pixels at 40 + 256 * 4 = 1064.
    size_t table = size_t(h.biSize) + colors * 4;
    // The first test must come first: it keeps the unsigned subtraction in the second from
    // wrapping round.
    if (table > size || size - table < image) {
        *error = ERROR_INVALID_DATA;
        return nullptr;
    }
    // Copy the header and table into aligned storage before viewing them.
    std::vector<uint8_t> info(table);
    memcpy(info.data(), data, table);
    return SurfaceFromDib(reinterpret_cast<const BITMAPINFO*>(info.data()), data + table, size - table, DIB_RGB_COLORS,
                          error);
}

// Like DecodePackedDib, but the file header says where the pixels begin, so a gap between the
// table and the pixels is accepted.
std::shared_ptr<Surface> DecodeBmpFile(const uint8_t* data, size_t size, DWORD* error) {
    *error = ERROR_INVALID_DATA;
    if (!data || size < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPFILEHEADER fh;
    memcpy(&fh, data, sizeof(fh));
    if (fh.bfType != 0x4D42)
        return nullptr;  // "BM"
    BITMAPINFOHEADER h;
    memcpy(&h, data + sizeof(fh), sizeof(h));
    size_t image = 0, colors = 0;
    if (h.biSize == 12) {
        *error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    if (!CheckDibHeader(h, &image, &colors, error))
        return nullptr;
    // For a palettised file the pixel offset may fall inside the declared table but not inside the
    // header. With 8 bits, a 40-byte header and a full table, the table ends at 14 + 40 + 1024 =
    // 1078 and offsets from 54 pass. With masks behind a 40-byte header the offset must be at
    // least 66.
    size_t table_end = sizeof(fh) + size_t(h.biSize) + colors * 4;
    if (table_end > size || fh.bfOffBits < table_end - (h.biBitCount <= 8 ? colors * 4 : 0) || fh.bfOffBits > size ||
        size - fh.bfOffBits < image) {
        *error = ERROR_INVALID_DATA;
        return nullptr;
    }
    // Header and table without the file header, in aligned storage that can be read as a
    // BITMAPINFO.
    std::vector<uint8_t> info(table_end - sizeof(fh));
    memcpy(info.data(), data + sizeof(fh), info.size());
    return SurfaceFromDib(reinterpret_cast<const BITMAPINFO*>(info.data()), data + fh.bfOffBits, size - fh.bfOffBits,
                          DIB_RGB_COLORS, error);
}

}  // namespace wp::gdi

using namespace wp::gdi;

extern "C" HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    // Four bits are refused here although DIBs may have them.
    if (planes != 1 || !(bpp == 1 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size is no error: the caller gets a stock bitmap and no new one is made.
    if (w == 0 || h == 0)
        return static_cast<HBITMAP>(Stock(-1));
    // DDBs other than monochrome are kept as 32-bit pixels, like the display's.
    int store = bpp == 1 ? 1 : 32;
    long long cx = std::llabs(w), cy = std::llabs(h);  // INT_MIN has no int magnitude
    // Negative sizes count by their magnitude, so -5 by 3 makes 5 by 3. The limit matches the one
    // for DIB headers and lets the values go back to int without loss.
    if (cx > 16384 || cy > 16384) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = wp::CreateSurface(int(cx), int(cy), store);
    if (!s) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // CreateCompatibleBitmap reads this flag from the bitmap a memory DC holds to decide whether
    // its result is monochrome.
    s->monochrome_ddb = bpp == 1;
    if (bits) {
        // Caller rows are WORD aligned, top-down.
        size_t src_stride = ((size_t(s->width) * bpp + 15) / 16) * 2;
        // A one-row window in the caller's depth that is moved down the input, so Get can decode
        // each pixel for the 32-bit store.
        wp::Surface src;
        src.width = s->width;
        src.height = 1;
        src.bpp = int(bpp);
        src.palette = s->palette;
        for (int y = 0; y < s->height; ++y) {
            // Caller rows may be shorter than DIB rows: 3 pixels of 24 bits take 9 bytes, padded
            // to 10 here and to 12 in a DIB.
            src.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits)) + y * src_stride;
            if (store == 1)
                memcpy(s->Row(y), src.bits, (size_t(s->width) + 7) / 8);
            else
                for (int x = 0; x < s->width; ++x)
                    s->Put(x, y, src.Get(x, 0));
        }
    }
    return NewBitmap(s, false, nullptr);
}

extern "C" HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* bm) {
    if (!bm) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}

extern "C" HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    std::lock_guard<GdiLock> g(Lock());
    // This GetDC looks up the DC object behind a handle; it is not the window function of the same
    // name. The handle is checked before the size, so a bad DC fails even for an empty bitmap.
    auto dc = GetDC(hdc);
    if (!dc) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (cx == 0 || cy == 0)
        return static_cast<HBITMAP>(Stock(-1));
    // A memory DC still holding its initial bitmap is monochrome, and so is what it makes.
    wp::Surface* target = dc->Target();
    bool mono = dc->type == DC::Memory && target && target->monochrome_ddb;
    return CreateBitmap(cx, cy, 1, mono ? 1 : 32, nullptr);
}

extern "C" HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** ppv, HANDLE section,
                                           DWORD offset) {
    // Cleared first, so that each failure below leaves the caller with a null pointer.
    if (ppv)
        *ppv = nullptr;
    if (section) {
        SetError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    wp::Surface view;
    DWORD err = 0;
    // With null bits this validates the header and takes over its size, depth, palette and channel
    // layout; the pixel memory is attached below.
    if (!DibView(bmi, nullptr, usage, &view, &err)) {
        SetError(err);
        return nullptr;
    }
    auto s = std::make_shared<wp::Surface>(view);
    size_t stride = wp::DibStride(s->width, s->bpp);
    if (stride * size_t(s->height) > wp::kMaxSurfaceBytes) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        // The pixels start as zeros. The row pointers must be set after this, since they point
        // into the storage, which must not be resized while the caller holds its address.
        s->storage.assign(stride * size_t(s->height), 0);
    } catch (const std::bad_alloc&) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uint8_t* base = s->storage.data();
    if (bmi->bmiHeader.biHeight > 0) {
        s->bits = base + (s->height - 1) * ptrdiff_t(stride);
        s->stride = -ptrdiff_t(stride);
    } else {
        s->bits = base;
        s->stride = ptrdiff_t(stride);
    }
    BITMAPINFOHEADER h = bmi->bmiHeader;
    // The header kept with the bitmap is cut to the plain 40 bytes, so masks that lay inside a
    // larger one are stored apart in bitfields.
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biSizeImage = DWORD(stride * size_t(s->height));
    if (h.biBitCount <= 8 && !h.biClrUsed)
        h.biClrUsed = 0;
    HBITMAP hbm = NewBitmap(s, true, &h);
    if (h.biCompression == BI_BITFIELDS) {
        auto bm = GetBitmap(hbm);
        memcpy(bm->bitfields, DibMasks(bmi), sizeof(bm->bitfields));
    }
    // The caller gets the start of the memory, which for a bottom-up section is the bottom row and
    // not the surface's row 0.
    if (ppv)
        *ppv = base;
    return hbm;
}

extern "C" HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* h, DWORD init, const void* bits,
                                         const BITMAPINFO* bmi, UINT usage) {
    if (!h) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HBITMAP hbm =
        CreateBitmap(h->biWidth, h->biHeight < 0 ? -h->biHeight : h->biHeight, 1, h->biBitCount == 1 ? 1 : 32, nullptr);
    if (hbm && (init & CBM_INIT) && bits && bmi) {
        int lines = h->biHeight < 0 ? -h->biHeight : h->biHeight;
        // Size and target depth came from the first header, while the pixels are read by the
        // format in bmi. Zero lines means nothing was written, so the new bitmap is released
        // rather than leaked.
        if (!SetDIBits(hdc, hbm, 0, UINT(lines), bits, bmi, usage)) {
            DeleteObject(hbm);
            return nullptr;
        }
    }
    return hbm;
}

namespace {

// The bitmap row that DIB scan line `scan` of a `height`-row DIB shows.
int RowOfScan(int scan, int height, bool bottom_up) { return bottom_up ? height - 1 - scan : scan; }

}  // namespace

extern "C" int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi,
                                UINT usage) {
    std::lock_guard<GdiLock> g(Lock());
    auto bm = GetBitmap(hbm);
    // The DC has to be valid, but nothing is taken from it.
    if (!GetDC(hdc) || !bm) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const wp::Surface& s = *bm->surface;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    // Query form: a bit count of 0 without a buffer asks for the bitmap's own format. The positive
    // height reports it as bottom-up, and no colour table is written.
    if (!bits && h.biBitCount == 0) {
        // Describe the bitmap.
        h.biWidth = s.width;
        h.biHeight = s.height;
        h.biPlanes = 1;
        h.biBitCount = WORD(s.bpp);
        h.biCompression = s.bpp == 16 && s.rgb565 ? BI_BITFIELDS : BI_RGB;
        h.biSizeImage = DWORD(wp::DibStride(s.width, s.bpp) * size_t(s.height));
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return s.height;
    }
    size_t image = 0, colors = 0;
    DWORD err = 0;
    // Output is uncompressed only. A valid header with masks leaves the code at 0, hence the
    // fallback to not supported.
    if (!CheckDibHeader(h, &image, &colors, &err) || h.biCompression != BI_RGB) {
        SetError(err ? err : ERROR_NOT_SUPPORTED);
        return 0;
    }
    if (h.biWidth != s.width) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int dib_h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    bool bottom_up = h.biHeight > 0;
    std::vector<RGBQUAD> pal;
    if (h.biBitCount <= 8) {
        // The bitmap's own palette serves when the depths match, otherwise the default one. The
        // full table is written whatever the header's colour count says, so the caller needs room
        // for 256 entries, 1024 bytes, at 8 bits.
        pal = (s.bpp == h.biBitCount && !s.palette.empty()) ? s.palette : DefaultPalette(h.biBitCount);
        pal.resize(size_t(1) << h.biBitCount);
        memcpy(bmi->bmiColors, pal.data(), pal.size() * sizeof(RGBQUAD));
    }
    h.biSizeImage = DWORD(image);
    // With a filled-in header and no buffer, the caller gets just the colour table, the image size
    // and the number of lines available.
    if (!bits)
        return int(std::min<int>(dib_h, s.height));
    if (start >= UINT(dib_h))
        return 0;
    UINT n = std::min<UINT>(lines, UINT(dib_h) - start);
    size_t stride = wp::DibStride(s.width, h.biBitCount);
    // A one-row surface placed over each output line in turn, because the buffer holds the
    // requested lines and not the whole image.
    wp::Surface out;
    out.width = s.width;
    out.height = 1;
    out.bpp = h.biBitCount;
    out.palette = pal;
    int copied = 0;
    for (UINT i = 0; i < n; ++i) {
        int scan = int(start + i);
        // Bottom-up scan lines count from the bottom of the bitmap; the buffer holds lines start.. in order.
        int row = bottom_up ? s.height - 1 - scan : scan;
        // A DIB taller than the bitmap has lines with no source row. Their place in the buffer is
        // left untouched and they are not counted.
        if (row < 0 || row >= s.height)
            continue;
        out.bits = static_cast<uint8_t*>(bits) + size_t(i) * stride;
        if (h.biBitCount == 32 && s.bpp == 32) {
            memcpy(out.bits, s.Row(row), size_t(s.width) * 4);
        } else {
            for (int x = 0; x < s.width; ++x)
                out.Put(x, 0, s.Get(x, row));
        }
        ++copied;
    }
    return copied;
}

extern "C" int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
                                UINT usage) {
    std::lock_guard<GdiLock> g(Lock());
    auto bm = GetBitmap(hbm);
    if (!bm) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    wp::Surface view;
    if (!CallerDib(bmi, bits, usage, &view))
        return 0;
    wp::Surface& s = *bm->surface;
    bool bottom_up = bmi->bmiHeader.biHeight > 0;
    if (start >= UINT(view.height))
        return 0;
    UINT n = std::min<UINT>(lines, UINT(view.height) - start);
    // `bits` holds scan lines start..start+n-1 only.
    size_t stride = wp::DibStride(view.width, view.bpp);
    // Keeps the depth, palette and channel layout of the view but not its row addresses, which
    // assume a buffer with the whole image.
    wp::Surface line = view;
    line.height = 1;
    // Pixels beyond the narrower of the two widths are neither read nor written.
    int w = std::min(view.width, s.width);
    for (UINT i = 0; i < n; ++i) {
        int scan = int(start + i);
        int row = RowOfScan(scan, view.height, bottom_up);
        int dst_row = row;  // same top-down row in the bitmap
        if (dst_row < 0 || dst_row >= s.height)
            continue;
        line.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits)) + size_t(i) * stride;
        for (int x = 0; x < w; ++x)
            s.Put(x, dst_row, line.Get(x, 0));
    }
    return int(n);
}

extern "C" LONG WINAPI GetBitmapBits(HBITMAP hbm, LONG cb, LPVOID out) {
    std::lock_guard<GdiLock> g(Lock());
    auto bm = GetBitmap(hbm);
    if (!bm) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const wp::Surface& s = *bm->surface;
    // The row size follows the depth the bitmap is stored in, so one created with 24 bits and kept
    // as 32 gives 4 bytes for each pixel.
    size_t rb = ((size_t(s.width) * s.bpp + 15) / 16) * 2;  // WORD-aligned DDB rows
    size_t total = rb * size_t(s.height);
    // Without a buffer the answer is the size needed for all rows.
    if (!out)
        return LONG(total);
    size_t n = std::min(total, size_t(std::max<LONG>(cb, 0)));
    auto* dst = static_cast<uint8_t*>(out);
    // The last row may be cut short. Ten 24-bit pixels make 30-byte rows, so a limit of 50 copies
    // row 0 and the first 20 bytes of row 1.
    for (size_t off = 0; off < n; off += rb) {
        size_t y = off / rb;
        memcpy(dst + off, s.Row(int(y)), std::min(rb, n - off));
    }
    return LONG(n);
}

extern "C" LONG WINAPI SetBitmapBits(HBITMAP hbm, DWORD cb, const void* in) {
    std::lock_guard<GdiLock> g(Lock());
    auto bm = GetBitmap(hbm);
    if (!bm || !in) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    wp::Surface& s = *bm->surface;
    size_t rb = ((size_t(s.width) * s.bpp + 15) / 16) * 2;
    // Surplus input is ignored; with too little, the rest of the bitmap keeps its pixels, even
    // within a partly written row.
    size_t total = std::min(rb * size_t(s.height), size_t(cb));
    const auto* src = static_cast<const uint8_t*>(in);
    for (size_t off = 0; off < total; off += rb)
        memcpy(s.Row(int(off / rb)), src + off, std::min(rb, total - off));
    return LONG(total);
}
