// Device contexts: memory, screen and window (surface) DCs, their attributes and clipping.
#include <wp/gdi_objects.h>

#include <algorithm>
#include <climits>

namespace wp::gdi {

// Finds the surface that drawing goes to. A memory DC stores no surface of its own: its bitmap
// handle is looked up on each call, so a newly selected bitmap takes effect at once, and a handle
// that no longer resolves gives null. The raw pointer does not keep the surface alive; callers
// that hold on to it need TargetShared.
wp::Surface* DC::Target() const {
    if (type == Surface && surface)
        Lock().Drawing(surface);
    if (type != Memory)
        return surface.get();
    auto bm = GetBitmap(state.bitmap);
    return bm ? bm->surface.get() : nullptr;
}

// Takes the same path as Target, including the Drawing call for window surfaces, but shares
// ownership. The two must pick the same surface for each DC type, so change them together.
std::shared_ptr<wp::Surface> DC::TargetShared() const {
    if (type == Surface && surface)
        Lock().Drawing(surface);
    if (type != Memory)
        return surface;
    auto bm = GetBitmap(state.bitmap);
    return bm ? bm->surface : nullptr;
}

std::vector<RECT> DC::VisibleRects() const {
    std::vector<RECT> v;
    VisibleRects(&v);
    return v;
}

// Produces the drawable area in surface coordinates, while state.clip is held relative to the DC's
// origin. An empty result means nothing may be drawn, whether for lack of a target, empty bounds
// or an empty clip.
void DC::VisibleRects(std::vector<RECT>* out) const {
    // Cleared first, because the early returns below must leave an empty list even when the caller
    // reuses a vector.
    out->clear();
    wp::Surface* s = Target();
    if (!s)
        return;
    RECT r = RECT{0, 0, s->width, s->height};
    // Only window DCs are cut down to bounds, which are already in surface coordinates and so are
    // not shifted by the origin.
    if (type == Surface)
        r = Intersect(r, bounds);
    if (Empty(r))
        return;
    // The flag, not the list, says whether a clip exists: has_clip with an empty list hides
    // everything, while no clip leaves the whole rectangle visible.
    if (!state.has_clip) {
        out->push_back(r);
        return;
    }
    std::vector<RECT> clip;
    // Moves each clip rectangle from DC to surface coordinates. With origin (10,20), a clip of
    // (0,0,50,30) becomes (10,20,60,50).
    for (const RECT& c : state.clip)
        clip.push_back(RECT{c.left + origin.x, c.top + origin.y, c.right + origin.x, c.bottom + origin.y});
    *out = IntersectRects({r}, clip);
}

namespace {

// Builds a DC with the default stock selections but does not register it. The caller fills in the
// surface or bitmap details and then calls Insert to get a handle. InitStock has to run before the
// Stock lookups.
std::shared_ptr<DC> NewDC(DC::Type type) {
    InitStock();
    auto dc = std::make_shared<DC>();
    dc->type = type;
    dc->state.brush = static_cast<HBRUSH>(Stock(WHITE_BRUSH));
    dc->state.pen = static_cast<HPEN>(Stock(BLACK_PEN));
    dc->state.font = static_cast<HFONT>(Stock(SYSTEM_FONT));
    // Only memory DCs draw through a bitmap, so the other types keep whatever bitmap handle
    // DCState starts with.
    if (type == DC::Memory)
        dc->state.bitmap = static_cast<HBITMAP>(Stock(-1));
    return dc;
}

// Lowers the selected count of each object the DC still refers to, skipping handles that no longer
// resolve. Saved states give back brush, pen and font only, because SaveDC never counts the
// bitmap.
void ReleaseSelections(DC& dc) {
    for (HGDIOBJ h : {HGDIOBJ(dc.state.bitmap), HGDIOBJ(dc.state.brush), HGDIOBJ(dc.state.pen), HGDIOBJ(dc.state.font)})
        if (auto o = Find(h))
            --o->selected;
    // States still saved hold their objects too.
    for (const DCState& st : dc.saved)
        for (HGDIOBJ h : {HGDIOBJ(st.brush), HGDIOBJ(st.pen), HGDIOBJ(st.font)})
            if (auto o = Find(h))
                --o->selected;
    dc.saved.clear();
}

}  // namespace

// Looks up a DC and records ERROR_INVALID_HANDLE on failure, so callers need only return their own
// failure value. Plain GetDC is for callers that report the error themselves or leave the last
// error alone.
std::shared_ptr<DC> CheckedDC(HDC hdc) {
    auto dc = GetDC(hdc);
    if (!dc)
        SetError(ERROR_INVALID_HANDLE);
    return dc;
}

}  // namespace wp::gdi

using namespace wp::gdi;

namespace wp {

// The origin is where the DC's device point (0,0) lies on the surface, and clip becomes the bounds
// that VisibleRects applies, in surface coordinates. The DC shares ownership of the surface, so
// the surface lives at least as long as the DC.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const RECT& clip, HWND hwnd) {
    if (!surface) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<GdiLock> g(Lock());
    auto dc = NewDC(DC::Surface);
    dc->surface = std::move(surface);
    dc->origin = origin;
    dc->bounds = clip;
    dc->hwnd = hwnd;
    return static_cast<HDC>(Insert(dc));
}

BOOL ReleaseSurfaceDC(HDC hdc) { return DeleteDC(hdc); }

HWND WindowOfDC(HDC hdc) {
    auto dc = GetDC(hdc);
    return dc ? dc->hwnd : nullptr;
}

// Hands out shared ownership, so the surface stays valid for the caller even if the DC is deleted
// afterwards.
std::shared_ptr<Surface> SurfaceOfDC(HDC hdc) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = GetDC(hdc);
    return dc ? dc->TargetShared() : nullptr;
}

std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP hbm) {
    auto bm = GetBitmap(hbm);
    return bm ? bm->surface : nullptr;
}

}  // namespace wp

extern "C" HDC WINAPI CreateCompatibleDC(HDC hdc) {
    std::lock_guard<GdiLock> g(Lock());
    // A null handle is accepted. A non-null one is only checked for validity; nothing is copied
    // from it into the new DC.
    if (hdc && !GetDC(hdc)) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = NewDC(DC::Memory);
    // The count marks the default bitmap as selected here; ReleaseSelections lowers the count of
    // whichever bitmap is selected when the DC is deleted.
    ++Find(dc->state.bitmap)->selected;
    return static_cast<HDC>(Insert(dc));
}

// Only the driver name "DISPLAY", in any letter case, is accepted; the device, port and mode
// arguments are ignored.
extern "C" HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* pdm) {
    if (!driver || strcasecmp(driver, "DISPLAY") != 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto screen = wp::ScreenSurface();
    std::lock_guard<GdiLock> g(Lock());
    auto dc = NewDC(DC::Screen);
    dc->surface = screen;
    dc->bounds = RECT{0, 0, screen->width, screen->height};
    return static_cast<HDC>(Insert(dc));
}

extern "C" BOOL WINAPI DeleteDC(HDC hdc) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    // Selections are given back while the state is still intact, before the handle is removed. The
    // local shared pointer keeps the object alive through both steps.
    ReleaseSelections(*dc);
    Remove(hdc);
    return TRUE;
}

// Pushes a copy of the whole state and returns the new depth, which is also the level number
// RestoreDC accepts. The first save returns 1, leaving 0 free to mean failure.
extern "C" int WINAPI SaveDC(HDC hdc) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    // The saved copy holds its own count on these objects, so selecting something else into the DC
    // does not make them look unused. The bitmap is left out because RestoreDC never brings it
    // back.
    for (HGDIOBJ h : {HGDIOBJ(dc->state.brush), HGDIOBJ(dc->state.pen), HGDIOBJ(dc->state.font)})
        if (auto o = Find(h))
            ++o->selected;
    return int(dc->saved.size());
}

// Returns to a saved level and discards that level and the ones above it. Every count taken by
// SaveDC must be either dropped here or handed over to the live state.
extern "C" BOOL WINAPI RestoreDC(HDC hdc, int n) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    int depth = int(dc->saved.size());
    // With three saves, -1 gives 3 + (-1) + 1 = 3, the latest, and -3 gives 1, the oldest. Zero
    // stays 0 and is rejected by the range check, as is anything beyond the depth.
    int target = n < 0 ? depth + n + 1 : n;  // negative: relative to the most recent save
    if (target < 1 || target > depth) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HBITMAP current_bitmap = dc->state.bitmap;
    // Levels newer than the target are dropped together with their counts. With depth 3 and target
    // 1, levels 3 and 2 go and level 1 is left at the back.
    for (int i = depth; i > target; --i) {
        for (HGDIOBJ h :
             {HGDIOBJ(dc->saved.back().brush), HGDIOBJ(dc->saved.back().pen), HGDIOBJ(dc->saved.back().font)})
            if (auto o = Find(h))
                --o->selected;
        dc->saved.pop_back();
    }
    // The live state is about to be overwritten, so its counts are released first.
    for (HGDIOBJ h : {HGDIOBJ(dc->state.brush), HGDIOBJ(dc->state.pen), HGDIOBJ(dc->state.font)})
        if (auto o = Find(h))
            --o->selected;
    // No counts are raised here: those SaveDC took for this level now belong to the live state.
    // Raising them again would leave the objects marked as selected for good.
    dc->state = dc->saved.back();
    dc->saved.pop_back();
    // The bitmap selection is not part of the saved state we restore: the bitmap cannot be in two DCs.
    dc->state.bitmap = current_bitmap;
    return TRUE;
}

// The DC is only validated; the sizes come from the screen for every DC type, memory DCs included.
extern "C" int WINAPI GetDeviceCaps(HDC hdc, int index) {
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    auto screen = wp::ScreenSurface();
    switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES:
    case DESKTOPHORZRES: return screen->width;
    case VERTRES:
    case DESKTOPVERTRES: return screen->height;
    // One inch is 96 pixels or 25.4 mm, so a width of 1920 gives 1920 * 254 / 960 = 508.
    // Multiplying first keeps the precision, and the division truncates: a height of 1080 gives
    // 285, not 285.75.
    case HORZSIZE: return screen->width * 254 / 960;  // millimetres at 96 dpi
    case VERTSIZE: return screen->height * 254 / 960;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE:
    case NUMRESERVED: return 0;
    case COLORRES: return 24;
    case VREFRESH: return 60;
    case BLTALIGNMENT: return 0;
    // An unknown index returns 0 without setting an error, so callers cannot tell it from a
    // capability whose value is zero.
    default: return 0;
    }
}

// Generates a setter and getter pair for one DCState field. The setter stores any value unchecked
// and returns the previous one; fail is returned when the handle is bad. Fields that need a range
// check use WP_DC_MODE instead.
#define WP_DC_ATTR(Type, SetName, GetName, field, fail)   \
    extern "C" Type WINAPI SetName(HDC hdc, Type value) { \
        std::lock_guard<GdiLock> g(Lock());               \
        auto dc = CheckedDC(hdc);                         \
        if (!dc)                                          \
            return fail;                                  \
        Type old = dc->state.field;                       \
        dc->state.field = value;                          \
        return old;                                       \
    }                                                     \
    extern "C" Type WINAPI GetName(HDC hdc) {             \
        std::lock_guard<GdiLock> g(Lock());               \
        auto dc = CheckedDC(hdc);                         \
        return dc ? dc->state.field : fail;               \
    }

// Zero is black, a valid colour, and also a valid alignment, so failure needs a distinct value in
// these three pairs.
WP_DC_ATTR(COLORREF, SetTextColor, GetTextColor, text_color, CLR_INVALID)
WP_DC_ATTR(COLORREF, SetBkColor, GetBkColor, bk_color, CLR_INVALID)
WP_DC_ATTR(UINT, SetTextAlign, GetTextAlign, text_align, GDI_ERROR)

#define WP_DC_MODE(SetName, GetName, field, lo, hi)     \
    extern "C" int WINAPI SetName(HDC hdc, int value) { \
        std::lock_guard<GdiLock> g(Lock());             \
        auto dc = CheckedDC(hdc);                       \
        if (!dc)                                        \
            return 0;                                   \
        if (value < lo || value > hi) {                 \
            SetError(ERROR_INVALID_PARAMETER);          \
            return 0;                                   \
        }                                               \
        int old = dc->state.field;                      \
        dc->state.field = value;                        \
        return old;                                     \
    }                                                   \
    extern "C" int WINAPI GetName(HDC hdc) {            \
        auto dc = CheckedDC(hdc);                       \
        return dc ? dc->state.field : 0;                \
    }

WP_DC_MODE(SetBkMode, GetBkMode, bk_mode, TRANSPARENT, OPAQUE)
WP_DC_MODE(SetROP2, GetROP2, rop2, R2_BLACK, R2_WHITE)
WP_DC_MODE(SetStretchBltMode, GetStretchBltMode, stretch_mode, BLACKONWHITE, HALFTONE)

extern "C" int WINAPI SetTextCharacterExtra(HDC hdc, int extra) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    // The failure value is the lowest int, because zero and small negative spacings are legitimate
    // previous values.
    if (!dc)
        return int(0x80000000);
    int old = dc->state.char_extra;
    dc->state.char_extra = extra;
    return old;
}

// The colour lives in DCState, so SaveDC and RestoreDC carry it along with the other attributes.
extern "C" COLORREF WINAPI SetDCBrushColor(HDC hdc, COLORREF color) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->state.dc_brush_color;
    dc->state.dc_brush_color = color;
    return old;
}

extern "C" COLORREF WINAPI SetDCPenColor(HDC hdc, COLORREF color) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->state.dc_pen_color;
    dc->state.dc_pen_color = color;
    return old;
}

// Nothing is stored, since MM_TEXT is the only mode a DC can be in. The previous mode returned on
// success is therefore constant.
extern "C" int WINAPI SetMapMode(HDC hdc, int mode) {
    // Only MM_TEXT: the programs draw in pixels.
    if (!CheckedDC(hdc))
        return 0;
    if (mode != MM_TEXT) {
        SetError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return MM_TEXT;
}

extern "C" int WINAPI GetMapMode(HDC hdc) { return CheckedDC(hdc) ? MM_TEXT : 0; }

namespace {
// Shared body of the origin setters; the member pointer selects which point of the state is
// changed. Relative calls add to the current value, others replace it.
BOOL SetPoint(HDC hdc, POINT DCState::*field, int x, int y, LPPOINT old, bool relative) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    POINT& p = dc->state.*field;
    // The old value must be copied out before the update, because p refers to the live field.
    // Callers may pass null if they don't want it.
    if (old)
        *old = p;
    if (relative) {
        p.x += x;
        p.y += y;
    } else {
        p = POINT{x, y};
    }
    return TRUE;
}
// A null output pointer fails without setting an error; only a bad handle does that.
BOOL GetPoint(HDC hdc, POINT DCState::*field, LPPOINT out) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc || !out)
        return FALSE;
    *out = dc->state.*field;
    return TRUE;
}
}  // namespace

extern "C" BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DCState::viewport_org, x, y, p, false);
}
extern "C" BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DCState::viewport_org, x, y, p, true);
}
extern "C" BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) { return GetPoint(hdc, &DCState::viewport_org, p); }
extern "C" BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DCState::window_org, x, y, p, false);
}
extern "C" BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT p) { return GetPoint(hdc, &DCState::window_org, p); }
extern "C" BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DCState::brush_org, x, y, p, false);
}
extern "C" BOOL WINAPI GetBrushOrgEx(HDC hdc, LPPOINT p) { return GetPoint(hdc, &DCState::brush_org, p); }
extern "C" BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT p) { return GetPoint(hdc, &DCState::current, p); }

// Regions.

namespace {
std::shared_ptr<Region> CheckedRgn(HRGN h) {
    auto r = Get<Region>(h, Kind::Region);
    if (!r)
        SetError(ERROR_INVALID_HANDLE);
    return r;
}
// Accepts corners in any order: (50,40,10,5) becomes (10,5,50,40). Later code relies on left <=
// right and top <= bottom.
RECT Ordered(int l, int t, int r, int b) {
    return RECT{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}
}  // namespace

extern "C" HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
    auto rg = std::make_shared<Region>();
    RECT r = Ordered(x1, y1, x2, y2);
    // Empty rectangles are never stored, so an empty region is one with no rectangles. The caller
    // still gets a valid handle to it.
    if (!Empty(r))
        rg->rects.push_back(r);
    return static_cast<HRGN>(Insert(rg));
}

extern "C" HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
    if (!r) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

extern "C" BOOL WINAPI SetRectRgn(HRGN h, int l, int t, int r, int b) {
    std::lock_guard<GdiLock> g(Lock());
    auto rg = CheckedRgn(h);
    if (!rg)
        return FALSE;
    rg->rects.clear();
    RECT rc = Ordered(l, t, r, b);
    if (!Empty(rc))
        rg->rects.push_back(rc);
    return TRUE;
}

// Computes a set operation on two rectangle lists and replaces the contents of dst, which must
// already exist. For RGN_COPY src2 is neither looked up nor required.
extern "C" int WINAPI CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    std::lock_guard<GdiLock> g(Lock());
    auto d = CheckedRgn(dst);
    auto a = CheckedRgn(src1);
    if (!d || !a)
        return ERROR;
    std::shared_ptr<Region> b;
    if (mode != RGN_COPY) {
        b = CheckedRgn(src2);
        if (!b)
            return ERROR;
    }
    // The result is built separately because dst may be the same region as a source, and so that
    // an unknown mode returns with dst unchanged.
    std::vector<RECT> out;
    switch (mode) {
    case RGN_AND: out = IntersectRects(a->rects, b->rects); break;
    case RGN_OR: out = Union(a->rects, b->rects); break;
    // What is only in a plus what is only in b; the two parts cannot overlap.
    case RGN_XOR: out = Union(Subtract(a->rects, b->rects), Subtract(b->rects, a->rects)); break;
    case RGN_DIFF: out = Subtract(a->rects, b->rects); break;
    case RGN_COPY: out = a->rects; break;
    default: SetError(ERROR_INVALID_PARAMETER); return ERROR;
    }
    d->rects = std::move(out);
    return d->Complexity();
}

extern "C" int WINAPI OffsetRgn(HRGN h, int x, int y) {
    std::lock_guard<GdiLock> g(Lock());
    auto rg = CheckedRgn(h);
    if (!rg)
        return ERROR;
    // An offset that would carry a rectangle past the int range fails, the region unchanged.
    RECT box = rg->Box();
    // The sums are done in long long so that the test itself cannot overflow. With a right edge of
    // INT_MAX - 5 and an offset of 10, the sum is 5 too large and the call fails.
    auto fits = [](long long lo, long long hi, int d) { return lo + d >= INT_MIN && hi + d <= INT_MAX; };
    // Checking the bounding box is enough, since no rectangle reaches outside it, and doing so
    // before the loop avoids a half-moved region. An empty region has nothing to overflow and
    // takes any offset.
    if (!rg->rects.empty() && !(fits(box.left, box.right, x) && fits(box.top, box.bottom, y))) {
        SetError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    for (RECT& r : rg->rects) {
        r.left += x;
        r.right += x;
        r.top += y;
        r.bottom += y;
    }
    return rg->Complexity();
}

extern "C" int WINAPI GetRgnBox(HRGN h, LPRECT out) {
    std::lock_guard<GdiLock> g(Lock());
    auto rg = CheckedRgn(h);
    if (!rg || !out)
        return ERROR;
    *out = rg->Box();
    return rg->Complexity();
}

extern "C" BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
    std::lock_guard<GdiLock> g(Lock());
    auto rg = CheckedRgn(h);
    if (!rg)
        return FALSE;
    // Right and bottom edges are exclusive: (0,0,10,10) contains (9,9) but not (10,10).
    for (const RECT& r : rg->rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return TRUE;
    return FALSE;
}

extern "C" BOOL WINAPI EqualRgn(HRGN h1, HRGN h2) {
    std::lock_guard<GdiLock> g(Lock());
    auto a = CheckedRgn(h1);
    auto b = CheckedRgn(h2);
    if (!a || !b)
        return ERROR;
    // Compares the covered area rather than the lists, as the same area can be split differently.
    // (0,0,10,10) equals (0,0,5,10) plus (5,0,10,10), because neither difference leaves anything.
    return Subtract(a->rects, b->rects).empty() && Subtract(b->rects, a->rects).empty();
}

// Meant to be called twice: with null data it returns the size needed, ignoring count, and then it
// fills a buffer of at least that size. Two rectangles need a 32-byte header plus 2 * 16 bytes, so
// 64.
extern "C" DWORD WINAPI GetRegionData(HRGN h, DWORD count, LPRGNDATA data) {
    std::lock_guard<GdiLock> g(Lock());
    auto rg = CheckedRgn(h);
    if (!rg)
        return 0;
    DWORD need = sizeof(RGNDATAHEADER) + DWORD(rg->rects.size() * sizeof(RECT));
    if (!data)
        return need;
    // Checked before any write, so a buffer that is too small is left untouched.
    if (count < need) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = DWORD(rg->rects.size());
    data->rdh.nRgnSize = DWORD(rg->rects.size() * sizeof(RECT));
    data->rdh.rcBound = rg->Box();
    memcpy(data->Buffer, rg->rects.data(), rg->rects.size() * sizeof(RECT));
    return need;
}

extern "C" int WINAPI SelectClipRgn(HDC hdc, HRGN h) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return ERROR;
    // A null region removes the clip altogether, unlike an empty region, which sets a clip that
    // hides everything.
    if (!h) {
        dc->state.has_clip = false;
        dc->state.clip.clear();
        return SIMPLEREGION;
    }
    auto rg = CheckedRgn(h);
    if (!rg)
        return ERROR;
    dc->state.has_clip = true;
    // The rectangles are copied, so the caller may change or delete the region afterwards without
    // affecting the DC. They are taken as device coordinates; the viewport and window origins are
    // not applied.
    dc->state.clip = rg->rects;
    return rg->Complexity();
}

namespace {
// The current clip as a rectangle list in DC device coordinates (no clip = the whole surface).
std::vector<RECT> CurrentClip(const DC& dc) {
    if (dc.state.has_clip)
        return dc.state.clip;
    wp::Surface* s = dc.Target();
    if (!s)
        return {};
    // Expresses the whole surface relative to the DC, so that VisibleRects gets back the surface
    // rectangle when it adds the origin. With origin (10,20) and a 100x80 surface this is
    // (-10,-20,90,60). The bounds are left for VisibleRects to apply.
    return {RECT{-dc.origin.x, -dc.origin.y, s->width - dc.origin.x, s->height - dc.origin.y}};
}
int ClipComplexity(const std::vector<RECT>& r) {
    return r.empty() ? NULLREGION : r.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
// Shifts by viewport origin minus window origin; there is no scaling because only MM_TEXT exists.
// With window origin x = 100 and viewport origin x = 0, logical x = 120 maps to 20. Corners may
// come in any order.
RECT LogicalToDevice(const DC& dc, int l, int t, int r, int b) {
    int ox = dc.state.viewport_org.x - dc.state.window_org.x, oy = dc.state.viewport_org.y - dc.state.window_org.y;
    return Ordered(l + ox, t + oy, r + ox, b + oy);
}
}  // namespace

extern "C" int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return ERROR;
    // CurrentClip reads has_clip, so the flag may be set only after this line. Setting it first on
    // an unclipped DC would return the stored list instead of the whole surface. The result is in
    // device coordinates, so later origin changes do not move it.
    dc->state.clip = IntersectRects(CurrentClip(*dc), {LogicalToDevice(*dc, l, t, r, b)});
    dc->state.has_clip = true;
    return ClipComplexity(dc->state.clip);
}

extern "C" int WINAPI ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return ERROR;
    // Cutting a hole out of the middle of one rectangle leaves several pieces, which is then
    // reported as COMPLEXREGION. As in IntersectClipRect, has_clip is set only once CurrentClip
    // has been read.
    dc->state.clip = Subtract(CurrentClip(*dc), {LogicalToDevice(*dc, l, t, r, b)});
    dc->state.has_clip = true;
    return ClipComplexity(dc->state.clip);
}

// Reports the bounding box of what is really visible, so surface size and window bounds count as
// well as the selected clip. The complexity returned describes the visible list, not the box.
extern "C" int WINAPI GetClipBox(HDC hdc, LPRECT out) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc || !out)
        return ERROR;
    std::vector<RECT> vis = dc->VisibleRects();
    // A temporary region, never given a handle, lends its Box and Complexity to the list.
    Region tmp;
    tmp.rects = vis;
    RECT box = tmp.Box();
    // Back to logical coordinates.
    int ox = dc->origin.x + dc->state.viewport_org.x - dc->state.window_org.x;
    int oy = dc->origin.y + dc->state.viewport_org.y - dc->state.window_org.y;
    // Subtracting the combined offset undoes both the DC origin and the logical mapping. With DC
    // origin x = 10, viewport origin x = 5 and window origin x = 0, a surface x of 40 becomes 25.
    // An empty result is written as all zeros rather than shifted by the offset.
    if (!vis.empty())
        *out = RECT{box.left - ox, box.top - oy, box.right - ox, box.bottom - oy};
    else
        *out = RECT{0, 0, 0, 0};
    return tmp.Complexity();
}
