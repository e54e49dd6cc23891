// The GDI handle table, stock objects, object selection and queries.
#include <wp/gdi_objects.h>

#include <algorithm>
#include <unordered_map>

namespace wp::gdi {

namespace {

// One process-wide table maps handle values to shared objects, so an object got through Find lives
// on in the caller's hands even after Remove drops its entry. Insert, Find, Remove, InitStock and
// LiveObjectCount take Lock() before touching the map. The stock fields are filled once by
// InitStock, which Stock and SysBrush call before they read them.
struct Table {
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uint32_t next = 1;
    // Indexed by the GetStockObject constants. An index that InitStock does not fill, such as
    // DEFAULT_PALETTE, stays null, and GetStockObject then reports an invalid parameter.
    HGDIOBJ stock[DC_PEN + 1] = {};
    HGDIOBJ stock_bitmap = nullptr;
    HBRUSH sys_brushes[31] = {};
    bool stock_ready = false;
};

Table& T() {
    static Table* t = new Table;  // never destroyed: handles may be used from exit handlers
    return *t;
}

// Handle values carry the object kind in their low bits so that a stray value is easy to spot.
// Values up to 0xFF are never handed out: brush arguments 1..31 mean (HBRUSH)(COLOR_x + 1).
uintptr_t NewHandleValue(Kind k) {
    // The caller must hold Lock() until the value is in the map, as Insert does; otherwise two
    // threads could pick the same one.
    Table& t = T();
    for (;;) {
        // The counter sits above four kind bits: counter 0x12 with kind 3 gives 0x123. Counters 1
        // to 15 give at most 0xFF and are skipped below, so the first handle comes from counter
        // 16, as 0x100 plus the kind. A kind above 15 would run into the counter.
        uintptr_t v = (uintptr_t(t.next & 0x00FFFFFF) << 4) | uintptr_t(k);
        if (++t.next > 0x00FFFFFF)
            t.next = 1;
        // After the counter wraps, old values come round again; the lookup passes over those still
        // in use.
        if (v > 0xFF && !t.objects.count(v))
            return v;
    }
}

// The flag is set before the object enters the table, so DeleteObject and LiveObjectCount see it
// as stock from the start.
HGDIOBJ MakeStock(std::shared_ptr<Object> o) {
    o->stock = true;
    return Insert(std::move(o));
}

HGDIOBJ StockBrush(COLORREF c, UINT style = BS_SOLID) {
    auto b = std::make_shared<Brush>();
    b->style = style;
    b->color = c;
    return MakeStock(b);
}

HGDIOBJ StockPen(COLORREF c, UINT style = PS_SOLID) {
    auto p = std::make_shared<Pen>();
    p->style = style;
    p->color = c;
    return MakeStock(p);
}

// The face is stored twice: as bytes in logfont, which GetObjectA copies out, and as UTF-16 in
// face, which GetObjectW reads. The widening is one char to one unit, so it suits plain ASCII
// names only. A positive height means the cell height, a negative one the character height.
HGDIOBJ StockFont(const char* face, LONG height, BYTE pitch) {
    auto f = std::make_shared<Font>();
    f->logfont.lfHeight = height;
    f->logfont.lfWeight = FW_NORMAL;
    f->logfont.lfCharSet = DEFAULT_CHARSET;
    f->logfont.lfPitchAndFamily = pitch;
    strncpy(f->logfont.lfFaceName, face, LF_FACESIZE - 1);
    for (const char* c = face; *c; ++c)
        f->face.push_back(char16_t(*c));
    return MakeStock(f);
}

// Indexed by the COLOR_ constants, so the order matters: entry 15 is COLOR_BTNFACE. The size 31 is
// repeated in sys_brushes, InitStock, GetSysColor, SysBrush and ResolveBrush, which must change
// together with it.
const COLORREF kSysColors[31] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240),
};

}  // namespace

// Allocated once and never freed, like the table, so that exit handlers can still take it.
GdiLock& Lock() {
    static GdiLock* m = new GdiLock;
    return *m;
}

// The lock nests: a public call holds it while Find or Insert takes it again. Only the outermost
// level records the owner, and depth_ is touched only with m_ held.
void GdiLock::lock() {
    m_.lock();
    if (depth_++ == 0)
        owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

// An inner unlock just lowers the depth; surface guards stay held until the outermost one, so a
// helper's return cannot expose a half-drawn call.
void GdiLock::unlock() {
    if (--depth_ == 0) {
        // What the call drew is complete: screen reads may take it from here on.
        for (const auto& g : guarded_)
            UnlockSurfaceGuard(g->guard);
        guarded_.clear();
        seen_.clear();
        // The owner must be cleared before m_ is released. Done afterwards, it could wipe out the
        // id that the next thread has just stored.
        owner_.store(0, std::memory_order_relaxed);
    }
    m_.unlock();
}

// Relaxed order is enough: a thread finds its own id here only if it stored it itself, and a stale
// value from another thread still compares unequal.
bool GdiLock::HeldHere() const { return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

// Takes a surface's guard at the first drawing under the current outermost lock. Without the lock
// held here nothing is taken, since no unlock would follow to give it back.
void GdiLock::Drawing(const std::shared_ptr<wp::Surface>& s) {
    if (!s->guard || !HeldHere() || std::find(seen_.begin(), seen_.end(), s.get()) != seen_.end())
        return;
    // Noted before the attempt, so a guard that could not be locked is not tried again for each
    // further drawing step. guarded_ gets only those that were locked, and its shared pointers
    // keep the surfaces alive until unlock.
    seen_.push_back(s.get());
    if (LockSurfaceGuard(s->guard, false))
        guarded_.push_back(s);
}

HGDIOBJ Insert(std::shared_ptr<Object> obj) {
    std::lock_guard<GdiLock> g(Lock());
    uintptr_t v = NewHandleValue(obj->kind);
    T().objects.emplace(v, std::move(obj));
    return reinterpret_cast<HGDIOBJ>(v);
}

// Returns a shared reference, or null for an unknown handle. A null handle is never found, because
// values up to 0xFF are not given out.
std::shared_ptr<Object> Find(HANDLE h) {
    std::lock_guard<GdiLock> g(Lock());
    auto& objs = T().objects;
    auto it = objs.find(reinterpret_cast<uintptr_t>(h));
    return it == objs.end() ? nullptr : it->second;
}

void Remove(HANDLE h) {
    std::lock_guard<GdiLock> g(Lock());
    T().objects.erase(reinterpret_cast<uintptr_t>(h));
}

// Runs its body once; later calls return at the flag. The lock is held throughout, so another
// thread cannot see the flag set while the arrays are still partly filled.
void InitStock() {
    std::lock_guard<GdiLock> g(Lock());
    Table& t = T();
    if (t.stock_ready)
        return;
    t.stock_ready = true;
    t.stock[WHITE_BRUSH] = StockBrush(RGB(255, 255, 255));
    t.stock[LTGRAY_BRUSH] = StockBrush(RGB(192, 192, 192));
    t.stock[GRAY_BRUSH] = StockBrush(RGB(128, 128, 128));
    t.stock[DKGRAY_BRUSH] = StockBrush(RGB(64, 64, 64));
    t.stock[BLACK_BRUSH] = StockBrush(RGB(0, 0, 0));
    t.stock[NULL_BRUSH] = StockBrush(0, BS_NULL);
    t.stock[WHITE_PEN] = StockPen(RGB(255, 255, 255));
    t.stock[BLACK_PEN] = StockPen(RGB(0, 0, 0));
    t.stock[NULL_PEN] = StockPen(0, PS_NULL);
    t.stock[OEM_FIXED_FONT] = StockFont("Terminal", 12, FIXED_PITCH | FF_MODERN);
    t.stock[ANSI_FIXED_FONT] = StockFont("Courier", 13, FIXED_PITCH | FF_MODERN);
    t.stock[ANSI_VAR_FONT] = StockFont("MS Sans Serif", 13, VARIABLE_PITCH | FF_SWISS);
    t.stock[SYSTEM_FONT] = StockFont("System", 16, VARIABLE_PITCH | FF_SWISS);
    t.stock[DEVICE_DEFAULT_FONT] = StockFont("System", 16, VARIABLE_PITCH | FF_SWISS);
    t.stock[SYSTEM_FIXED_FONT] = StockFont("Fixedsys", 15, FIXED_PITCH | FF_MODERN);
    t.stock[DEFAULT_GUI_FONT] = StockFont("MS Shell Dlg", -11, VARIABLE_PITCH | FF_SWISS);
    auto dcb = std::make_shared<Brush>();
    // These two carry no colour of their own: MakePaint and MakePen look up the DC's current brush
    // or pen colour when they see the flag.
    dcb->dc_brush = true;
    t.stock[DC_BRUSH] = MakeStock(dcb);
    auto dcp = std::make_shared<Pen>();
    dcp->dc_pen = true;
    t.stock[DC_PEN] = MakeStock(dcp);
    // The 1x1 monochrome bitmap every new memory DC starts with.
    auto mono = CreateSurface(1, 1, 1);
    mono->monochrome_ddb = true;
    mono->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    auto bm = std::make_shared<Bitmap>();
    bm->surface = mono;
    t.stock_bitmap = MakeStock(bm);
    // Made as stock objects, so a program that deletes a system colour brush does no harm to later
    // users of the same handle.
    for (int i = 0; i < 31; ++i)
        t.sys_brushes[i] = reinterpret_cast<HBRUSH>(StockBrush(kSysColors[i]));
}

// Index -1 is an addition to the Windows constants and gives the default bitmap of memory DCs.
HGDIOBJ Stock(int index) {
    InitStock();
    if (index == -1)
        return T().stock_bitmap;
    if (index < 0 || index > DC_PEN)
        return nullptr;
    return T().stock[index];
}

HBRUSH SysBrush(int index) {
    InitStock();
    if (index < 0 || index >= 31)
        return nullptr;
    return T().sys_brushes[index];
}

// Walks the whole table, and leaves out stock objects so that the figure shows what the program
// itself holds.
DWORD LiveObjectCount() {
    std::lock_guard<GdiLock> g(Lock());
    DWORD n = 0;
    for (auto& kv : T().objects)
        if (!kv.second->stock)
            ++n;
    return n;
}

// A null surface is reported as lack of memory, so the result of a surface allocation can be
// passed straight in. The header is optional and is what GetObject later returns in a DIBSECTION.
HBITMAP NewBitmap(std::shared_ptr<Surface> surface, bool dib_section, const BITMAPINFOHEADER* header) {
    if (!surface) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto bm = std::make_shared<Bitmap>();
    bm->surface = std::move(surface);
    bm->dib_section = dib_section;
    if (header)
        bm->dib_header = *header;
    return reinterpret_cast<HBITMAP>(Insert(bm));
}

// The union of all rectangles: {0,0,10,5} and {20,3,30,9} give {0,0,30,9}. An empty region gives
// an all-zero box.
RECT Region::Box() const {
    if (rects.empty())
        return RECT{0, 0, 0, 0};
    RECT b = rects[0];
    for (const RECT& r : rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

}  // namespace wp::gdi

using namespace wp::gdi;

extern "C" DWORD WpGdiObjectCount(void) { return LiveObjectCount(); }

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
    HGDIOBJ h = Stock(i);
    if (!h)
        SetError(ERROR_INVALID_PARAMETER);
    return h;
}

// A bad index gives 0, which is also the value of black, and sets no error.
extern "C" DWORD WINAPI GetSysColor(int nIndex) {
    if (nIndex < 0 || nIndex >= 31)
        return 0;
    return kSysColors[nIndex];
}

extern "C" HBRUSH WINAPI GetSysColorBrush(int nIndex) { return SysBrush(nIndex); }

extern "C" DWORD WINAPI GetObjectType(HGDIOBJ h) {
    auto o = Find(h);
    if (!o) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->kind) {
    case Kind::DC: return static_cast<DC&>(*o).type == DC::Memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Font: return OBJ_FONT;
    case Kind::Region: return OBJ_REGION;
    default: return 0;
    }
}

// The lock covers the whole exchange, so the DC's handle and the selected counts change together;
// DeleteObject relies on those counts.
extern "C" HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = GetDC(hdc);
    auto o = Find(h);
    if (!dc || !o) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DCState& st = dc->state;
    HGDIOBJ old = nullptr;
    switch (o->kind) {
    case Kind::Bitmap: {
        // Only memory DCs take bitmaps, and a bitmap lives in one DC at a time.
        if (dc->type != DC::Memory) {
            SetError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Must come before the test below, which would otherwise refuse the bitmap because of its
        // own selection in this DC.
        if (h == st.bitmap)
            return h;
        // Stock is exempt because the default 1x1 bitmap sits in many memory DCs at once.
        if (o->selected && !o->stock) {
            SetError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        old = st.bitmap;
        if (auto ob = Find(old))
            --ob->selected;
        st.bitmap = static_cast<HBITMAP>(h);
        ++o->selected;
        return old;
    }
    case Kind::Brush:
        old = st.brush;
        st.brush = static_cast<HBRUSH>(h);
        break;
    case Kind::Pen:
        old = st.pen;
        st.pen = static_cast<HPEN>(h);
        break;
    case Kind::Font:
        old = st.font;
        st.font = static_cast<HFONT>(h);
        break;
    case Kind::Region: {
        // Selecting a region sets the clip region to a copy; the result is the region type.
        auto& rg = static_cast<Region&>(*o);
        st.has_clip = true;
        st.clip = rg.rects;
        // Returns without touching the selected count: the DC holds no reference to the region, so
        // it can be deleted at once.
        return reinterpret_cast<HGDIOBJ>(static_cast<INT_PTR>(rg.Complexity()));
    }
    default: SetError(ERROR_INVALID_HANDLE); return nullptr;
    }
    // Selecting the current object again lowers its count and then raises it, leaving it
    // unchanged.
    if (auto oo = Find(old))
        --oo->selected;
    ++o->selected;
    return old;
}

extern "C" HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    auto dc = GetDC(hdc);
    if (!dc) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_PEN: return dc->state.pen;
    case OBJ_FONT: return dc->state.font;
    default: SetError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ h) {
    std::lock_guard<GdiLock> g(Lock());
    auto o = Find(h);
    if (!o || o->kind == Kind::DC || o->kind == Kind::Icon) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Tested before the selected count, so deleting a stock object succeeds even while a DC uses
    // it.
    if (o->stock)
        return TRUE;  // deleting a stock object is allowed and does nothing
    // A selected object is not deleted (Windows refuses it too): the DC still draws with it.
    if (o->selected)
        return FALSE;
    // Drops only the table's reference; code that still holds the shared pointer keeps a valid
    // object.
    Remove(h);
    return TRUE;
}

namespace {

// A null buffer asks for the size needed. Leaving the switch by break means the buffer was too
// small and ends in the error at the bottom. The wide flag matters for fonts only.
int GetObjectCommon(HANDLE h, int c, LPVOID pv, bool wide) {
    auto o = Find(h);
    if (!o) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->kind) {
    case Kind::Bitmap: {
        auto& bm = static_cast<Bitmap&>(*o);
        const wp::Surface& s = *bm.surface;
        BITMAP b{};
        b.bmType = 0;
        b.bmWidth = s.width;
        b.bmHeight = s.height;
        // DDB rows are WORD aligned; DIB sections report their DWORD-aligned rows.
        b.bmWidthBytes = bm.dib_section ? LONG(wp::DibStride(s.width, s.bpp)) : LONG(((s.width * s.bpp + 15) / 16) * 2);
        b.bmPlanes = 1;
        b.bmBitsPixel = WORD(s.bpp);
        // bmBits must be the lowest address of the pixel memory. With a negative stride that is
        // the last row: height 3 and stride -8 give bits - 16.
        b.bmBits = bm.dib_section ? (s.stride < 0 ? s.bits + (s.height - 1) * s.stride : s.bits) : nullptr;
        if (!pv)
            return bm.dib_section ? sizeof(DIBSECTION) : sizeof(BITMAP);
        // A DIB section fills the larger structure only when the caller has room for it; with a
        // smaller buffer it answers as a plain BITMAP.
        if (bm.dib_section && c >= int(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = b;
            ds.dsBmih = bm.dib_header;
            memcpy(ds.dsBitfields, bm.bitfields, sizeof(ds.dsBitfields));
            memcpy(pv, &ds, sizeof(ds));
            return sizeof(DIBSECTION);
        }
        if (c < int(sizeof(BITMAP)))
            break;
        memcpy(pv, &b, sizeof(b));
        return sizeof(BITMAP);
    }
    case Kind::Brush: {
        auto& br = static_cast<Brush&>(*o);
        if (!pv)
            return sizeof(LOGBRUSH);
        if (c < int(sizeof(LOGBRUSH)))
            break;
        LOGBRUSH lb{br.style, br.color, br.hatch};
        memcpy(pv, &lb, sizeof(lb));
        return sizeof(LOGBRUSH);
    }
    case Kind::Pen: {
        auto& pn = static_cast<Pen&>(*o);
        if (!pv)
            return sizeof(LOGPEN);
        if (c < int(sizeof(LOGPEN)))
            break;
        LOGPEN lp{pn.style, POINT{pn.width, 0}, pn.color};
        memcpy(pv, &lp, sizeof(lp));
        return sizeof(LOGPEN);
    }
    case Kind::Font: {
        auto& f = static_cast<Font&>(*o);
        if (!wide) {
            if (!pv)
                return sizeof(LOGFONTA);
            // Unlike the other kinds, a font fills a short buffer with as much as fits and returns
            // that count.
            int n = std::min<int>(c, sizeof(LOGFONTA));
            if (n <= 0)
                break;
            memcpy(pv, &f.logfont, n);
            return n;
        }
        LOGFONTW lw{};
        // The two structures agree up to the face name, so only the name needs converting. It is
        // cut to LF_FACESIZE - 1 units, and the zeroed structure supplies the terminator.
        memcpy(&lw, &f.logfont, offsetof(LOGFONTA, lfFaceName));
        for (size_t i = 0; i < f.face.size() && i < LF_FACESIZE - 1; ++i)
            lw.lfFaceName[i] = f.face[i];
        if (!pv)
            return sizeof(LOGFONTW);
        int n = std::min<int>(c, sizeof(LOGFONTW));
        if (n <= 0)
            break;
        memcpy(pv, &lw, n);
        return n;
    }
    default: SetError(ERROR_INVALID_HANDLE); return 0;
    }
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

}  // namespace

extern "C" int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) { return GetObjectCommon(h, c, pv, false); }
extern "C" int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) { return GetObjectCommon(h, c, pv, true); }
extern "C" BOOL WINAPI GdiFlush(void) { return TRUE; }
