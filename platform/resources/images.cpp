// Bitmaps, icons and cursors from resources and files: LoadBitmap, LoadImage, LoadIcon,
// LoadCursor, and drawing icons.
#include "resources.h"

#include <wp/gdi_objects.h>
#include <wp/kobject.h>

#include <png.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

using namespace wp::gdi;

namespace {

constexpr WORD kRtCursor = 1, kRtBitmap = 2, kRtIcon = 3, kRtGroupCursor = 12, kRtGroupIcon = 14;
constexpr size_t kMaxImageFile = 64u << 20;

bool ReadFile(const char* windows_path, std::vector<uint8_t>* out) {
    std::ifstream f(wp::MapPath(windows_path), std::ios::binary);
    if (!f)
        return false;
    f.seekg(0, std::ios::end);
    std::streamoff n = f.tellg();
    if (n < 0 || size_t(n) > kMaxImageFile)
        return false;
    f.seekg(0);
    out->resize(size_t(n));
    return bool(f.read(reinterpret_cast<char*>(out->data()), n)) || n == 0;
}

const uint8_t* ResourceBytes(HINSTANCE inst, WORD type, LPCSTR name, DWORD* size) {
    wp::res::Id t{true, type, {}}, n;
    if (!wp::res::IdFromA(name, &n)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    HRSRC r = wp::res::Find(inst, t, n, 0);
    return r ? wp::res::Data(r, size) : nullptr;
}

std::shared_ptr<wp::Surface> Scaled(const wp::Surface& s, int w, int h) {
    if ((w == 0 || w == s.width) && (h == 0 || h == s.height))
        return nullptr;
    w = w ? w : s.width;
    h = h ? h : s.height;
    auto out = wp::CreateSurface(w, h, s.bpp);
    if (!out)
        return nullptr;
    out->palette = s.palette;
    out->monochrome_ddb = s.monochrome_ddb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out->Put(x, y, s.Get(x * s.width / w, y * s.height / h));
    return out;
}

void Recolour(wp::Surface& s, UINT flags) {
    uint32_t key = s.Get(0, 0);
    uint32_t window = ToRgb(GetSysColor(COLOR_WINDOW));
    const uint32_t grey = 0x808080, silver = 0xC0C0C0, light = 0xDFDFDF;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            uint32_t c = s.Get(x, y);
            if ((flags & LR_LOADTRANSPARENT) && c == key) {
                s.Put(x, y, window);
                continue;
            }
            if (flags & LR_LOADMAP3DCOLORS) {
                if (c == grey)
                    s.Put(x, y, ToRgb(GetSysColor(COLOR_BTNSHADOW)));
                else if (c == silver)
                    s.Put(x, y, ToRgb(GetSysColor(COLOR_BTNFACE)));
                else if (c == light)
                    s.Put(x, y, ToRgb(GetSysColor(COLOR_3DLIGHT)));
            }
        }
}

HBITMAP MakeBitmap(std::shared_ptr<wp::Surface> s, UINT flags, int cx, int cy) {
    if (auto scaled = Scaled(*s, cx, cy))
        s = scaled;
    if (flags & (LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS)) {
        // Recolouring applies to the colours as loaded; palettised images become 32-bit first.
        if (s->bpp <= 8)
            s = ConvertSurface(*s, 32);
        if (!s)
            return nullptr;
        Recolour(*s, flags);
    }
    if (flags & LR_CREATEDIBSECTION) {
        // Keep the file's depth in a bottom-up DIB section, as the file stored it.
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[256];
        } bi{};
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = s->width;
        bi.h.biHeight = s->height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = WORD(s->bpp);
        if (s->bpp == 16 && s->rgb565) {
            bi.h.biCompression = BI_BITFIELDS;
            DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
            memcpy(bi.colors, masks, sizeof(masks));
        }
        if (s->bpp <= 8) {
            bi.h.biClrUsed = DWORD(s->palette.size());
            std::copy(s->palette.begin(), s->palette.end(), bi.colors);
        }
        void* bits = nullptr;
        HBITMAP hbm = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!hbm)
            return nullptr;
        auto target = wp::SurfaceOfBitmap(hbm);
        size_t rb = wp::DibStride(s->width, s->bpp);
        for (int y = 0; y < s->height; ++y)
            memcpy(target->Row(y), s->Row(y), rb);
        return hbm;
    }
    if ((flags & LR_MONOCHROME) || (s->bpp == 1 && !(flags & LR_COLOR))) {
        auto mono = wp::CreateSurface(s->width, s->height, 1);
        if (!mono)
            return nullptr;
        mono->monochrome_ddb = true;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                mono->Put(x, y, s->Get(x, y));
        return NewBitmap(mono, false, nullptr);
    }
    return NewBitmap(s->bpp == 32 ? OwnedCopy(*s) : ConvertSurface(*s, 32), false, nullptr);
}

// Icons.

std::shared_ptr<wp::Surface> DecodePng(const uint8_t* data, size_t size) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size))
        return nullptr;
    img.format = PNG_FORMAT_BGRA;
    auto s = wp::CreateSurface(int(img.width), int(img.height), 32);
    if (!s || !png_image_finish_read(&img, nullptr, s->bits, png_int_32(s->stride), nullptr)) {
        png_image_free(&img);
        return nullptr;
    }
    // Icons draw premultiplied, as AlphaBlend expects.
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) {
            uint32_t& p = s->Row32(y)[x];
            uint32_t a = p >> 24;
            p = (a << 24) | ((((p >> 16) & 255) * a / 255) << 16) | ((((p >> 8) & 255) * a / 255) << 8) |
                ((p & 255) * a / 255);
        }
    return s;
}

// One icon image: a DIB whose height covers the colour rows and then the AND mask, or a PNG.
std::shared_ptr<Icon> DecodeIconImage(const uint8_t* data, size_t size, bool cursor, DWORD* error) {
    *error = ERROR_INVALID_DATA;
    auto icon = std::make_shared<Icon>();
    icon->is_cursor = cursor;
    if (cursor) {
        if (size < 4)
            return nullptr;
        icon->hotspot = POINT{LONG(data[0] | (data[1] << 8)), LONG(data[2] | (data[3] << 8))};
        data += 4;
        size -= 4;
    }
    if (size >= 8 && !memcmp(data, "\x89PNG", 4)) {
        icon->color = DecodePng(data, size);
        icon->has_alpha = true;
        return icon->color ? icon : nullptr;
    }
    if (size < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER h;
    memcpy(&h, data, sizeof(h));
    if (h.biHeight <= 0 || (h.biHeight & 1))
        return nullptr;
    int rows = h.biHeight / 2;
    h.biHeight = rows;
    h.biSizeImage = 0;
    size_t image = 0, colors = 0;
    if (!CheckDibHeader(h, &image, &colors, error))
        return nullptr;
    size_t table = h.biSize + colors * 4;
    size_t mask_bytes = wp::DibStride(h.biWidth, 1) * size_t(rows);
    if (table > size || size - table < image) {
        *error = ERROR_INVALID_DATA;
        return nullptr;
    }
    std::vector<uint8_t> packed(data, data + size);
    memcpy(packed.data(), &h, sizeof(h));
    auto color = DecodePackedDib(packed.data(), table + image, error);
    if (!color)
        return nullptr;
    icon->color = ConvertSurface(*color, 32);
    if (!icon->color) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (color->bpp == 32) {
        for (int y = 0; y < rows; ++y)
            memcpy(icon->color->Row(y), color->Row(y), size_t(h.biWidth) * 4);
        bool any_alpha = false;
        for (int y = 0; y < rows && !any_alpha; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                if (icon->color->Row32(y)[x] >> 24)
                    any_alpha = true;
        icon->has_alpha = any_alpha;
        if (any_alpha) {
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < h.biWidth; ++x) {
                    uint32_t& p = icon->color->Row32(y)[x];
                    uint32_t a = p >> 24;
                    p = (a << 24) | ((((p >> 16) & 255) * a / 255) << 16) | ((((p >> 8) & 255) * a / 255) << 8) |
                        ((p & 255) * a / 255);
                }
        }
    }
    if (size - table - image >= mask_bytes && mask_bytes <= wp::kMaxSurfaceBytes) {
        // The AND mask: bottom-up, 1 bit per pixel, 1 = transparent.
        icon->mask = wp::CreateSurface(h.biWidth, rows, 1);
        if (!icon->mask) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        const uint8_t* m = data + table + image;
        size_t rb = wp::DibStride(h.biWidth, 1);
        for (int y = 0; y < rows; ++y)
            memcpy(icon->mask->Row(y), m + size_t(rows - 1 - y) * rb, rb);
    }
    return icon;
}

struct DirEntry {
    int width, height, bits;
    WORD id;             // resource directories
    DWORD size, offset;  // icon files
};

// The directory entry closest to the wanted size, deepest colour first among equals.
const DirEntry* Best(const std::vector<DirEntry>& entries, int cx, int cy) {
    const DirEntry* best = nullptr;
    long best_score = 0;
    for (const DirEntry& e : entries) {
        long score = std::abs(e.width - cx) + std::abs(e.height - cy);
        score = score * 64 - e.bits;
        if (!best || score < best_score) {
            best = &e;
            best_score = score;
        }
    }
    return best;
}

HANDLE InsertIcon(std::shared_ptr<Icon> icon, int cx, int cy) {
    if (cx && cy && (icon->color->width != cx || icon->color->height != cy)) {
        if (auto s = Scaled(*icon->color, cx, cy))
            icon->color = s;
        if (icon->mask)
            if (auto m = Scaled(*icon->mask, cx, cy))
                icon->mask = m;
    }
    return Insert(icon);
}

HANDLE LoadIconResource(HINSTANCE inst, LPCSTR name, bool cursor, int cx, int cy) {
    DWORD size = 0;
    const uint8_t* dir = ResourceBytes(inst, cursor ? kRtGroupCursor : kRtGroupIcon, name, &size);
    if (!dir)
        return nullptr;
    if (size < 6 || dir[2] != (cursor ? 2 : 1)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    size_t count = dir[4] | (dir[5] << 8);
    if (6 + count * 14 > size) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::vector<DirEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = dir + 6 + i * 14;
        DirEntry d{};
        if (cursor) {
            d.width = e[0] | (e[1] << 8);
            d.height = (e[2] | (e[3] << 8)) / 2;
        } else {
            d.width = e[0] ? e[0] : 256;
            d.height = e[1] ? e[1] : 256;
        }
        d.bits = e[6] | (e[7] << 8);
        d.id = WORD(e[12] | (e[13] << 8));
        entries.push_back(d);
    }
    const DirEntry* pick = Best(entries, cx ? cx : 32, cy ? cy : 32);
    if (!pick) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    DWORD isize = 0;
    const uint8_t* img = ResourceBytes(inst, cursor ? kRtCursor : kRtIcon, MAKEINTRESOURCEA(pick->id), &isize);
    if (!img)
        return nullptr;
    DWORD err = 0;
    auto icon = DecodeIconImage(img, isize, cursor, &err);
    if (!icon) {
        SetLastError(err);
        return nullptr;
    }
    return InsertIcon(icon, cx, cy);
}

HANDLE LoadIconFile(LPCSTR path, bool cursor, int cx, int cy) {
    std::vector<uint8_t> file;
    if (!ReadFile(path, &file)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const uint8_t* p = file.data();
    size_t size = file.size();
    if (size < 6 || p[2] != (cursor ? 2 : 1)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    size_t count = p[4] | (p[5] << 8);
    if (6 + count * 16 > size) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::vector<DirEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = p + 6 + i * 16;
        DirEntry d{};
        d.width = e[0] ? e[0] : 256;
        d.height = e[1] ? e[1] : 256;
        d.bits = cursor ? 32 : (e[6] | (e[7] << 8));
        d.size = e[8] | (e[9] << 8) | (e[10] << 16) | (DWORD(e[11]) << 24);
        d.offset = e[12] | (e[13] << 8) | (e[14] << 16) | (DWORD(e[15]) << 24);
        d.id = WORD(i);  // its place in the file's directory
        if (d.size == 0 || d.offset > size || d.size > size - d.offset)
            continue;
        entries.push_back(d);
    }
    const DirEntry* pick = Best(entries, cx ? cx : 32, cy ? cy : 32);
    if (!pick) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // File entries keep a cursor's hot spot in the directory; resources keep it before the image.
    size_t lead = cursor ? 4 : 0;
    std::vector<uint8_t> img(lead + pick->size);
    if (cursor)
        memcpy(img.data(), p + 6 + size_t(pick->id) * 16 + 4, 4);
    memcpy(img.data() + lead, p + pick->offset, pick->size);
    DWORD err = 0;
    auto icon = DecodeIconImage(img.data(), img.size(), cursor, &err);
    if (!icon) {
        SetLastError(err);
        return nullptr;
    }
    return InsertIcon(icon, cx, cy);
}

// The system's own icons and cursors: simple drawn shapes, one shared handle each.
HANDLE StockImage(WORD id, bool cursor) {
    static auto* stock = new std::map<std::pair<bool, WORD>, HANDLE>;
    bool known = cursor ? ((id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651)) : (id >= 32512 && id <= 32518);
    if (!known) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto key = std::make_pair(cursor, id);
    auto it = stock->find(key);
    if (it != stock->end())
        return it->second;
    auto icon = std::make_shared<Icon>();
    icon->stock = true;
    icon->is_cursor = cursor;
    icon->has_alpha = true;
    icon->color = wp::CreateSurface(32, 32, 32);
    // An arrow for cursors; a disc in a colour per id for icons.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint32_t v = 0;
            if (cursor) {
                if (x <= y / 2 && y < 20)
                    v = (x == 0 || x == y / 2 || y == 19) ? 0xFF000000 : 0xFFFFFFFF;
            } else {
                int dx = x - 16, dy = y - 16;
                static const uint32_t colours[] = {0xFF2060C0, 0xFFC02020, 0xFF2080C0, 0xFFE0C000,
                                                   0xFF2060C0, 0xFF20A040, 0xFF2060C0};
                if (dx * dx + dy * dy < 196)
                    v = colours[id - 32512];
            }
            icon->color->Row32(y)[x] = v;
        }
    HANDLE h = Insert(icon);
    (*stock)[key] = h;
    return h;
}

HANDLE LoadIconOrCursor(HINSTANCE inst, LPCSTR name, bool cursor, int cx, int cy, UINT flags) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & LR_LOADFROMFILE)
        return LoadIconFile(name, cursor, cx, cy);
    if (!inst && IS_INTRESOURCE(name))
        return StockImage(WORD(reinterpret_cast<uintptr_t>(name)), cursor);
    return LoadIconResource(inst, name, cursor, cx, cy);
}

}  // namespace

extern "C" HBITMAP WINAPI LoadBitmapA(HINSTANCE inst, LPCSTR name) {
    return static_cast<HBITMAP>(LoadImageA(inst, name, IMAGE_BITMAP, 0, 0, 0));
}

extern "C" HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    std::lock_guard<GdiLock> g(Lock());
    if (!name || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // LR_SHARED loads of the same image hand back the same handle.
    static auto* shared = new std::map<std::tuple<HINSTANCE, std::string, UINT, int, int>, HANDLE>;
    std::string key_name = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name;
    auto key = std::make_tuple(inst, key_name, type, cx, cy);
    if (flags & LR_SHARED) {
        auto it = shared->find(key);
        if (it != shared->end() && Find(it->second))
            return it->second;
    }
    HANDLE result = nullptr;
    if (type == IMAGE_BITMAP) {
        DWORD err = ERROR_INVALID_DATA;
        std::shared_ptr<wp::Surface> s;
        if (flags & LR_LOADFROMFILE) {
            std::vector<uint8_t> file;
            if (!ReadFile(name, &file)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            s = DecodeBmpFile(file.data(), file.size(), &err);
        } else if (!inst) {
            // The OBM_ system bitmaps are not provided.
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        } else {
            DWORD size = 0;
            const uint8_t* data = ResourceBytes(inst, kRtBitmap, name, &size);
            if (!data)
                return nullptr;
            s = DecodePackedDib(data, size, &err);
        }
        if (!s) {
            SetLastError(err);
            return nullptr;
        }
        result = MakeBitmap(s, flags, cx, cy);
    } else if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        if (flags & LR_DEFAULTSIZE) {
            cx = cx ? cx : 32;
            cy = cy ? cy : 32;
        }
        result = LoadIconOrCursor(inst, name, type == IMAGE_CURSOR, cx, cy, flags);
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (result && (flags & LR_SHARED)) {
        if (auto o = Find(result))
            o->stock = true;  // shared images are not destroyed by their users
        (*shared)[key] = result;
    }
    return result;
}

extern "C" HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
    return static_cast<HICON>(LoadImageA(inst, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

extern "C" HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
    return static_cast<HCURSOR>(LoadImageA(inst, name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

extern "C" BOOL WINAPI DestroyIcon(HICON h) {
    std::lock_guard<GdiLock> g(Lock());
    auto icon = Get<Icon>(h, Kind::Icon);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!icon->stock)
        Remove(h);
    return TRUE;
}

extern "C" BOOL WINAPI DestroyCursor(HCURSOR h) { return DestroyIcon(h); }

extern "C" BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON h, int cx, int cy, UINT step, HBRUSH flicker,
                                  UINT flags) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = GetDC(hdc);
    auto icon = Get<Icon>(h, Kind::Icon);
    if (!dc || !icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    wp::Surface* d = dc->Target();
    if (!d)
        return FALSE;
    if (!(flags & DI_NORMAL))
        flags |= DI_NORMAL;
    const wp::Surface& c = *icon->color;
    int w = cx ? cx : ((flags & DI_DEFAULTSIZE) ? 32 : c.width);
    int hgt = cy ? cy : ((flags & DI_DEFAULTSIZE) ? 32 : c.height);
    int dx0 = dc->DevX(x), dy0 = dc->DevY(y);
    RECT dest{dx0, dy0, ClampCoord((long long)dx0 + w), ClampCoord((long long)dy0 + hgt)};
    std::vector<RECT> vis = IntersectRects(dc->VisibleRects(), {dest});
    for (const RECT& r : vis)
        for (int yy = r.top; yy < r.bottom; ++yy)
            for (int xx = r.left; xx < r.right; ++xx) {
                int sx = int((long long)(xx - dx0) * c.width / w), sy = int((long long)(yy - dy0) * c.height / hgt);
                uint32_t src = c.Row32(sy)[sx];
                uint32_t dst = d->Get(xx, yy);
                if (icon->has_alpha) {
                    // Premultiplied colour over the destination.
                    uint32_t a = src >> 24, out = 0;
                    for (int sh = 0; sh < 24; sh += 8) {
                        uint32_t v = ((src >> sh) & 255) + ((dst >> sh) & 255) * (255 - a) / 255;
                        out |= std::min<uint32_t>(v, 255) << sh;
                    }
                    d->Put(xx, yy, out);
                    continue;
                }
                bool transparent =
                    icon->mask && (flags & DI_MASK) &&
                    icon->mask->Get(sx * icon->mask->width / c.width, sy * icon->mask->height / c.height);
                // The mask keeps the destination; the colour image is XORed over what stays.
                uint32_t color = (flags & DI_IMAGE) ? (src & 0xFFFFFF) : 0;
                d->Put(xx, yy, transparent ? (dst ^ color) : color);
            }
    return TRUE;
}

extern "C" BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON h) {
    return DrawIconEx(hdc, x, y, h, 0, 0, 0, nullptr, DI_NORMAL);
}

extern "C" BOOL WINAPI GetIconInfo(HICON h, PICONINFO info) {
    std::lock_guard<GdiLock> g(Lock());
    auto icon = Get<Icon>(h, Kind::Icon);
    if (!icon || !info) {
        SetLastError(icon ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const wp::Surface& c = *icon->color;
    info->fIcon = icon->is_cursor ? FALSE : TRUE;
    // Icons report their centre as the hot spot.
    info->xHotspot = DWORD(icon->is_cursor ? icon->hotspot.x : c.width / 2);
    info->yHotspot = DWORD(icon->is_cursor ? icon->hotspot.y : c.height / 2);
    // The caller owns copies of both bitmaps; a missing mask means fully opaque.
    auto mask = icon->mask ? OwnedCopy(*icon->mask) : wp::CreateSurface(c.width, c.height, 1);
    if (!mask) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    mask->monochrome_ddb = true;
    mask->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    info->hbmMask = NewBitmap(mask, false, nullptr);
    info->hbmColor = NewBitmap(OwnedCopy(c), false, nullptr);
    return TRUE;
}

extern "C" HICON WINAPI CopyIcon(HICON h) {
    std::lock_guard<GdiLock> g(Lock());
    auto icon = Get<Icon>(h, Kind::Icon);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto copy = std::make_shared<Icon>(*icon);
    copy->stock = false;
    copy->selected = 0;
    return static_cast<HICON>(Insert(copy));
}
