#pragma once
// The GDI object table and the objects behind the handles: gdi32 keeps them; the resource
// loader (bitmaps, icons and cursors from modules) builds its objects with them.
#include <wp/surface.h>

#include <wingdi.h>
#include <winuser_res.h>

#include <atomic>
#include <string>

namespace wp::gdi {

// Device coordinates are kept within 27 bits, the range GDI transforms in: nothing past it is
// ever on a surface, and sums of such coordinates and surface sizes stay inside int.
constexpr long long kMaxCoord = (1 << 27) - 1;
inline int ClampCoord(long long v) { return int(v < -kMaxCoord ? -kMaxCoord : v > kMaxCoord ? kMaxCoord : v); }

enum class Kind : uint8_t { None, DC, Bitmap, Brush, Pen, Font, Region, Icon };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int selected = 0;  // how many DCs hold it selected (bitmaps may be selected in one DC only)
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    std::shared_ptr<Surface> surface;
    bool dib_section = false;
    BITMAPINFOHEADER dib_header{};  // as given to CreateDIBSection (biSizeImage filled in)
    DWORD bitfields[3] = {};
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    ULONG_PTR hatch = 0;
    // Pattern brushes copy the bitmap: later changes to it do not show, as on Windows.
    std::shared_ptr<Surface> pattern;
    bool pattern_mono = false;  // mono pattern: 0 bits take the text colour, 1 bits the background
    bool dc_brush = false;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dc_pen = false;
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA logfont{};
    std::u16string face;  // decoded face name
};

// A region as non-overlapping rectangles.
struct Region : Object {
    Region() : Object(Kind::Region) {}
    std::vector<RECT> rects;
    RECT Box() const;
    int Complexity() const { return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }
};

struct Icon : Object {
    Icon() : Object(Kind::Icon) {}
    std::shared_ptr<Surface> color;  // 32 bits; alpha used when has_alpha
    std::shared_ptr<Surface> mask;   // 1 = transparent (may be null)
    bool has_alpha = false;
    bool is_cursor = false;
    POINT hotspot{};
};

struct DCState {
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    COLORREF dc_brush_color = RGB(255, 255, 255);
    COLORREF dc_pen_color = RGB(0, 0, 0);
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretch_mode = BLACKONWHITE;
    UINT text_align = TA_LEFT | TA_TOP;
    int char_extra = 0;
    POINT viewport_org{};
    POINT window_org{};
    POINT brush_org{};
    POINT current{};
    bool has_clip = false;
    std::vector<RECT> clip;  // device coordinates relative to the DC origin
};

struct DC : Object {
    DC() : Object(Kind::DC) {}
    enum Type { Memory, Surface, Screen } type = Memory;
    std::shared_ptr<wp::Surface> surface;  // external or screen surface; memory DCs use state.bitmap
    POINT origin{};
    RECT bounds{};  // surface-coordinate limit of external DCs
    HWND hwnd = nullptr;
    bool composed_on_read = false;  // a screen DC of GetDC(NULL): see wp::ComposeScreen
    DCState state;
    std::vector<DCState> saved;

    wp::Surface* Target() const;
    std::shared_ptr<wp::Surface> TargetShared() const;
    // Logical to surface coordinates.
    int DevX(long long x) const { return ClampCoord(x - state.window_org.x + state.viewport_org.x + origin.x); }
    int DevY(long long y) const { return ClampCoord(y - state.window_org.y + state.viewport_org.y + origin.y); }
    // Visible rectangles in surface coordinates (surface size, DC bounds, clip region).
    std::vector<RECT> VisibleRects() const;
    // The same into `out`, whose storage is kept (drawing a character a call lists them often).
    void VisibleRects(std::vector<RECT>* out) const;
};

// All GDI calls run under this lock: objects are shared between the threads of a process.
// Held, it also holds the guards of the shared window pixels a call draws on, from the call's
// first look at them (DC::Target) to the lock's last release, so a screen read, which copies a
// window under its guard, never shows half of a call (Surface::guard).
class GdiLock {
public:
    void lock();
    void unlock();
    // True when the calling thread holds the lock.
    bool HeldHere() const;
    // The lock held by this thread: `s` is drawn on until its last release.
    void Drawing(const std::shared_ptr<wp::Surface>& s);

private:
    std::recursive_mutex m_;
    std::atomic<DWORD> owner_{0};
    int depth_ = 0;
    std::vector<std::shared_ptr<wp::Surface>> guarded_;  // kept mapped until their guards go
    std::vector<const wp::Surface*> seen_;               // this hold's, guarded or not
};
GdiLock& Lock();
// Before a read of w x h logical units at (x, y) from a DC: a screen DC composed on read gets
// that area composed (with a pixel of margin for scaled reads). Called without the lock.
void ComposeRead(HDC hdc, int x, int y, int w, int h);

HGDIOBJ Insert(std::shared_ptr<Object> obj);
std::shared_ptr<Object> Find(HANDLE h);
template <class T>
std::shared_ptr<T> Get(HANDLE h, Kind k) {
    auto o = Find(h);
    if (!o || o->kind != k)
        return nullptr;
    return std::static_pointer_cast<T>(o);
}
inline std::shared_ptr<DC> GetDC(HDC h) { return Get<DC>(h, Kind::DC); }
// The DC behind a handle, or nullptr with ERROR_INVALID_HANDLE as the thread error.
std::shared_ptr<DC> CheckedDC(HDC hdc);
inline std::shared_ptr<Bitmap> GetBitmap(HANDLE h) { return Get<Bitmap>(h, Kind::Bitmap); }
void Remove(HANDLE h);
void InitStock();
HGDIOBJ Stock(int index);

// The error of the calling thread.
void SetError(DWORD code);

// Colours.
inline uint32_t ToRgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF ToColorRef(uint32_t rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }

// Pixels: the brush colour at a surface position, ternary raster operations, span filling.
struct BrushPaint {
    bool null = true;
    bool solid = true;
    uint32_t rgb = 0;
    std::shared_ptr<Surface> pattern;
    bool mono = false;
    uint32_t fore = 0, back = 0;  // mono pattern colours
    bool clear_back = false;      // hatches in TRANSPARENT mode leave their gaps alone
    POINT org{};
    uint32_t At(int x, int y) const;
    bool Gap(int x, int y) const;
};
BrushPaint MakePaint(const DC& dc, HBRUSH brush);
uint32_t Rop3(DWORD rop, uint32_t p, uint32_t s, uint32_t d);
uint32_t Rop2(int rop2, uint32_t pen, uint32_t d);
bool RopUsesSource(DWORD rop);
bool RopUsesPattern(DWORD rop);
// Fills one row span [x0, x1) in surface coordinates with a brush under a raster operation, clipped.
void FillSpanRop(Surface& s, const std::vector<RECT>& vis, int y, int x0, int x1, const BrushPaint& paint, DWORD rop);
void FillRectRop(DC& dc, const RECT& device_rect, const BrushPaint& paint, DWORD rop);
// Pen pixels (R2 raster operation), clipped.
void PlotPen(Surface& s, const std::vector<RECT>& vis, int x, int y, uint32_t rgb, int rop2);
RECT Intersect(const RECT& a, const RECT& b);
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Region arithmetic on rectangle lists.
std::vector<RECT> Subtract(const std::vector<RECT>& a, const std::vector<RECT>& b);
std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const std::vector<RECT>& b);
std::vector<RECT> Union(const std::vector<RECT>& a, const std::vector<RECT>& b);

// Bitmaps.
HBITMAP NewBitmap(std::shared_ptr<Surface> surface, bool dib_section, const BITMAPINFOHEADER* header);
// A surface from packed DIB bits in any supported layout (copy). Fails on bad headers.
std::shared_ptr<Surface> SurfaceFromDib(const BITMAPINFO* bmi, const void* bits, size_t bits_size, UINT usage,
                                        DWORD* error);
// Validates a BITMAPINFOHEADER for the depths we support; size of the pixel array in bytes.
bool CheckDibHeader(const BITMAPINFOHEADER& h, size_t* image_size, size_t* colors, DWORD* error);
// Reads a BMP file image in memory (file header + DIB).
std::shared_ptr<Surface> DecodeBmpFile(const uint8_t* data, size_t size, DWORD* error);
// Reads a packed DIB (header + colours + bits), as bitmap resources store them.
std::shared_ptr<Surface> DecodePackedDib(const uint8_t* data, size_t size, DWORD* error);
std::shared_ptr<Surface> ConvertSurface(const Surface& src, int bpp);
// A top-down copy with its own pixels, in the same format.
std::shared_ptr<Surface> OwnedCopy(const Surface& src);
// A surface viewing caller-owned DIB bits (no copy); false on a bad header.
bool DibView(const BITMAPINFO* bmi, const void* bits, UINT usage, Surface* view, DWORD* error);
// DibView of bits a caller passed in: false with the thread error set when they are missing or bad.
bool CallerDib(const BITMAPINFO* bmi, const void* bits, UINT usage, Surface* view);

}  // namespace wp::gdi
