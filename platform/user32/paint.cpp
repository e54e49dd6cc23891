// Painting: update rectangles, WM_PAINT and WM_ERASEBKGND, and device contexts over the pixels
// of a window. Each top-level window keeps its own 32-bit surface the size of its window
// rectangle; its children draw into it at their place. The screen is composed from these
// surfaces (screen.cpp).
#include "paint_internal.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace wpuser {

namespace {

std::mutex g_screenDCsLock;
std::set<HDC> g_screenDCs;  // DCs GetDC(NULL) handed out, deleted by ReleaseDC

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT client_box(const Window* w) {
    return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

bool has_frame(const Window* w) {
    return w->rect.left != w->client.left || w->rect.top != w->client.top || w->rect.right != w->client.right ||
           w->rect.bottom != w->client.bottom;
}

void union_update(Window* w, const RECT& r, bool erase) {
    RECT c = client_box(w);
    RECT add;
    if (!IntersectRect(&add, &r, &c))
        return;
    if (empty(w->update))
        w->update = add;
    else
        UnionRect(&w->update, &w->update, &add);
    w->updateErase = w->updateErase || erase;
    if (w->queue) {
        std::lock_guard<std::mutex> qlk(w->queue->lock);
        w->queue->signal(QS_PAINT);
    }
}

void invalidate_tree(Window* w, bool erase) {
    union_update(w, client_box(w), erase);
    if (has_frame(w))
        w->ncUpdate = true;
    for (HWND c : w->children)
        if (Window* cw = find_window(c))
            invalidate_tree(cw, erase);
}

PaintState* state_of(Window* w) {
    if (!w->surface)
        w->surface = new PaintState();
    return static_cast<PaintState*>(w->surface);
}

void drop_state(Window* w) {
    delete static_cast<PaintState*>(w->surface);  // the pixels' mapping goes with the surface
    w->surface = nullptr;
    if (w->region) {
        DeleteObject(w->region);
        w->region = nullptr;
    }
}

// A zeroed 32-bit surface in a memory file other processes map through its descriptor, its guard
// on the page after the pixels; the descriptor lives as long as the surface.
std::shared_ptr<wp::Surface> shared_surface(int width, int height, int* fd) {
    const size_t stride = wp::DibStride(width, 32), pixels = stride * (size_t)height;
    if (pixels / stride != (size_t)height || pixels > wp::kMaxSurfaceBytes)
        return nullptr;
    const size_t guard = wp::GuardOffset(pixels), bytes = guard + wp::kGuardPageBytes;
    int f = memfd_create("wp-window", MFD_CLOEXEC);
    if (f < 0)
        return nullptr;
    void* p = MAP_FAILED;
    if (ftruncate(f, (off_t)bytes) == 0)
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
    if (p == MAP_FAILED) {
        close(f);
        return nullptr;
    }
    std::shared_ptr<wp::Surface> s(new (std::nothrow) wp::Surface, [p, bytes, f](wp::Surface* x) {
        munmap(p, bytes);
        close(f);
        delete x;
    });
    if (!s)
        return nullptr;
    s->width = width;
    s->height = height;
    s->bpp = 32;
    s->bits = static_cast<uint8_t*>(p);
    s->stride = (ptrdiff_t)stride;
    auto* g = reinterpret_cast<wp::SurfaceGuard*>(s->bits + guard);
    if (wp::InitSurfaceGuard(g))
        s->guard = g;
    *fd = f;
    return s;
}

// Ensures the window's top-level surface matches its size; a new or resized surface keeps the
// pixels that still fit and asks the whole tree to paint again.
void ensure_root_surface(Window* root) {
    ensure_screen_composer();
    PaintState* ps = state_of(root);
    int wdt = root->rect.right - root->rect.left, hgt = root->rect.bottom - root->rect.top;
    if (wdt <= 0 || hgt <= 0)
        return;
    if (ps->pixels && ps->pixels->width == wdt && ps->pixels->height == hgt)
        return;
    int fd = -1;
    auto s = shared_surface(wdt, hgt, &fd);
    if (!s)
        s = wp::CreateSurface(wdt, hgt, 32);
    if (!s)
        return;
    if (ps->pixels) {
        int cw = std::min(wdt, ps->pixels->width), ch = std::min(hgt, ps->pixels->height);
        for (int y = 0; y < ch; ++y)
            std::copy(ps->pixels->Row32(y), ps->pixels->Row32(y) + cw, s->Row32(y));
    }
    ps->pixels = s;
    ps->fd = fd;
    invalidate_tree(root, true);
}

bool visible_chain(const Window* w) {
    for (const Window* p = w; p && !is_desktop(p->hwnd); p = find_window(p->parent))
        if (!(p->style & WS_VISIBLE) || p->minimized)
            return false;
    return true;
}

}  // namespace

Window* root_of(Window* w) {
    while (w && w->parent && !is_desktop(w->parent)) {
        Window* p = find_window(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w;
}

std::shared_ptr<wp::Surface> root_surface(Window* root) {
    ensure_root_surface(root);
    return root->surface ? static_cast<PaintState*>(root->surface)->pixels : nullptr;
}

bool dc_target(HWND hwnd, bool whole, DcTarget* t) {
    Window* w = get_window(hwnd);
    if (!w || is_desktop(hwnd) || w->messageOnly) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Window* root = root_of(w);
    t->surface = root_surface(root);
    if (!t->surface) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    RECT rs = window_rect_screen(root);
    POINT o = whole ? POINT{window_rect_screen(w).left, window_rect_screen(w).top} : client_origin(w);
    t->origin = POINT{o.x - rs.left, o.y - rs.top};
    // Bounds: the window (or its client area) within each ancestor's client area.
    RECT own = whole ? window_rect_screen(w)
                     : RECT{o.x, o.y, o.x + w->client.right - w->client.left, o.y + w->client.bottom - w->client.top};
    for (Window* p = find_window(w->parent); p && !is_desktop(p->hwnd); p = find_window(p->parent)) {
        POINT po = client_origin(p);
        RECT pc{po.x, po.y, po.x + p->client.right - p->client.left, po.y + p->client.bottom - p->client.top};
        if (!IntersectRect(&own, &own, &pc))
            own = RECT{0, 0, 0, 0};
    }
    OffsetRect(&own, -rs.left, -rs.top);
    t->bounds = own;
    // What lies above the window is left alone: its children (always, as with WS_CLIPCHILDREN:
    // they keep their own pixels in the shared surface and would not paint again), and the
    // siblings higher in z-order of the window and of each ancestor that clips its siblings.
    t->exclude.clear();
    auto leave_out = [&](const Window* x) {
        if (!(x->style & WS_VISIBLE))
            return;
        RECT r = window_rect_screen(x);
        OffsetRect(&r, -o.x, -o.y);
        t->exclude.push_back(r);
    };
    for (HWND c : w->children)
        if (Window* cw = find_window(c))
            leave_out(cw);
    for (Window* x = w; x != root; x = find_window(x->parent)) {
        Window* p = find_window(x->parent);
        if (!p)
            break;
        if (!(x->style & WS_CLIPSIBLINGS))
            continue;
        for (HWND s : p->children) {
            if (s == x->hwnd)
                break;  // the rest lie below
            if (Window* sw = find_window(s))
                leave_out(sw);
        }
    }
    return true;
}

HDC make_dc(HWND hwnd, const DcTarget& t, const RECT* limit) {
    HDC hdc = wp::CreateSurfaceDC(t.surface, t.origin, t.bounds, hwnd);
    if (!hdc)
        return nullptr;
    if (limit || !t.exclude.empty()) {
        HRGN clip = limit ? CreateRectRgnIndirect(limit) : CreateRectRgn(-32768, -32768, 32767, 32767);
        for (const RECT& r : t.exclude) {
            HRGN x = CreateRectRgnIndirect(&r);
            CombineRgn(clip, clip, x, RGN_DIFF);
            DeleteObject(x);
        }
        SelectClipRgn(hdc, clip);
        DeleteObject(clip);
    }
    return hdc;
}

namespace {

// The next window of a thread that wants WM_PAINT, parents before their children.
HWND find_dirty(Window* w, DWORD tid, HWND filter) {
    if (!is_desktop(w->hwnd)) {
        if (!visible_chain(w) || w->messageOnly)
            return nullptr;
        if (!w->parent || is_desktop(w->parent))
            ensure_root_surface(w);
        if (w->tid == tid && (!empty(w->update) || w->ncUpdate) &&
            (!filter || filter == w->hwnd || IsChild(filter, w->hwnd)))
            return w->hwnd;
    }
    for (HWND c : w->children)
        if (Window* cw = find_window(c))
            if (HWND h = find_dirty(cw, tid, filter))
                return h;
    return nullptr;
}

// A class background is a brush, or a system colour index plus one. Small brush handles share
// those numbers, so a live brush object wins, and it is painted without FillRect's reading.
LRESULT erase_with(HDC hdc, const RECT& c, HBRUSH br) {
    uintptr_t v = reinterpret_cast<uintptr_t>(br);
    if (GetObjectType(br) != OBJ_BRUSH) {
        if (v < 1 || v > 31)
            return 0;
        br = GetSysColorBrush(int(v - 1));
    }
    HGDIOBJ old = SelectObject(hdc, br);
    BOOL ok = PatBlt(hdc, c.left, c.top, c.right - c.left, c.bottom - c.top, PATCOPY);
    SelectObject(hdc, old);
    return ok ? 1 : 0;
}

bool paint_hook(DWORD tid, HWND filter, MSG* out) {
    for (;;) {
        HWND frame;
        {
            std::lock_guard<std::recursive_mutex> lk(wm_lock());
            if (filter && !find_window(filter))
                return false;
            HWND h = find_dirty(find_window(desktop_hwnd()), tid, filter);
            if (!h)
                return false;
            Window* w = find_window(h);
            if (!w->ncUpdate) {
                *out = MSG{};
                out->hwnd = h;
                out->message = WM_PAINT;
                out->time = GetTickCount();
                out->pt = cursor_pos();
                return true;
            }
            // The frame is drawn first, then the client area gets its WM_PAINT.
            w->ncUpdate = false;
            frame = h;
        }
        SendMessageA(frame, WM_NCPAINT, 1, 0);
    }
}

bool defproc_hook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (BeginPaint(hwnd, &ps))
            EndPaint(hwnd, &ps);
        *result = 0;
        return true;
    }
    case WM_ERASEBKGND: {
        HBRUSH br;
        RECT c;
        {
            std::lock_guard<std::recursive_mutex> lk(wm_lock());
            Window* w = find_window(hwnd);
            if (!w || !w->cls) {
                *result = 0;
                return true;
            }
            br = w->cls->background;
            c = client_box(w);
        }
        *result = br && wParam ? erase_with((HDC)wParam, c, br) : 0;
        return true;
    }
    default: break;
    }
    if (nonclient_defproc(hwnd, msg, wParam, lParam, result))
        return true;
    return dialog_defproc(hwnd, msg, wParam, lParam, result);
}

void destroy_hook(Window* w) { drop_state(w); }

struct Registration {
    Registration() {
        set_paint_hook(paint_hook);
        set_defproc_hook(defproc_hook);
        add_destroy_hook(destroy_hook);
    }
} g_registration;

}  // namespace

void invalidate_window_tree(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    if (Window* w = find_window(hwnd))
        invalidate_tree(w, true);
}

void invalidate_frame(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    Window* w = find_window(hwnd);
    if (!w || !has_frame(w))
        return;
    w->ncUpdate = true;
    if (w->queue) {
        std::lock_guard<std::mutex> qlk(w->queue->lock);
        w->queue->signal(QS_PAINT);
    }
}

bool is_screen_dc(HDC hdc) {
    std::lock_guard<std::mutex> lk(g_screenDCsLock);
    return g_screenDCs.count(hdc) != 0;
}

// Composed on read: a grab composes the area it takes, a DC taken for text metrics composes
// nothing.
HDC screen_dc() {
    // The screen a process reads shows every process's windows, also before it has one.
    ensure_screen_composer();
    HDC hdc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (hdc) {
        wp::SetComposedOnRead(hdc);
        std::lock_guard<std::mutex> lk(g_screenDCsLock);
        g_screenDCs.insert(hdc);
    }
    return hdc;
}

bool forget_screen_dc(HDC hdc) {
    std::lock_guard<std::mutex> lk(g_screenDCsLock);
    return g_screenDCs.erase(hdc) != 0;
}

}  // namespace wpuser

using namespace wpuser;

namespace {

HDC window_dc(HWND hWnd, bool whole, const RECT* limit) {
    if (!hWnd || is_desktop(hWnd))
        return screen_dc();
    DcTarget t;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        if (!dc_target(hWnd, whole, &t))
            return nullptr;
    }
    return make_dc(hWnd, t, limit);
}

bool update_region_op(HWND hWnd, const RECT* r, bool erase, bool validate) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    if (!hWnd) {
        if (validate)
            return false;
        for (HWND h : find_window(desktop_hwnd())->children)
            if (Window* w = find_window(h))
                invalidate_tree(w, erase);
        return true;
    }
    Window* w = get_window(hWnd);
    if (!w)
        return false;
    RECT full = client_box(w);
    RECT area = r ? *r : full;
    if (!validate) {
        union_update(w, area, erase);
        return true;
    }
    RECT left;
    if (!r || (area.left <= w->update.left && area.top <= w->update.top && area.right >= w->update.right &&
               area.bottom >= w->update.bottom)) {
        w->update = RECT{0, 0, 0, 0};
        w->updateErase = false;
    } else if (SubtractRect(&left, &w->update, &area)) {
        w->update = left;  // what a rectangle cannot express stays pending
    }
    return true;
}

RECT region_box(HRGN rgn) {
    RECT b{0, 0, 0, 0};
    GetRgnBox(rgn, &b);
    return b;
}

}  // namespace

extern "C" {

HDC WINAPI GetDC(HWND hWnd) { return window_dc(hWnd, false, nullptr); }

HDC WINAPI GetWindowDC(HWND hWnd) { return window_dc(hWnd, true, nullptr); }

HDC WINAPI GetDCEx(HWND hWnd, HRGN hrgnClip, DWORD flags) {
    RECT lim;
    bool limited = hrgnClip && (flags & DCX_INTERSECTRGN);
    if (limited)
        lim = region_box(hrgnClip);
    return window_dc(hWnd, (flags & DCX_WINDOW) != 0, limited ? &lim : nullptr);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    if (forget_screen_dc(hDC))
        return DeleteDC(hDC) ? 1 : 0;
    HWND owner = wp::WindowOfDC(hDC);
    if (!owner || (hWnd && owner != hWnd))
        return 0;  // not a DC of this window: nothing released
    return wp::ReleaseSurfaceDC(hDC) ? 1 : 0;
}

HWND WINAPI WindowFromDC(HDC hDC) {
    if (is_screen_dc(hDC))
        return desktop_hwnd();
    return wp::WindowOfDC(hDC);
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DcTarget t;
    RECT upd;
    bool erase, frame;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        if (!dc_target(hWnd, false, &t))
            return nullptr;
        Window* w = find_window(hWnd);
        frame = w->ncUpdate;
        w->ncUpdate = false;
        upd = w->update;
        erase = w->updateErase;
        w->update = RECT{0, 0, 0, 0};
        w->updateErase = false;
    }
    if (frame)
        SendMessageA(hWnd, WM_NCPAINT, 1, 0);
    if (empty(upd))
        upd = RECT{0, 0, 0, 0};
    HDC hdc = make_dc(hWnd, t, &upd);
    if (!hdc)
        return nullptr;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = upd;
    lpPaint->fErase = TRUE;
    if (erase && !empty(upd))
        lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, (WPARAM)hdc, 0) ? FALSE : TRUE;
    return hdc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint || !lpPaint->hdc)
        return FALSE;
    return ReleaseDC(hWnd, lpPaint->hdc) ? TRUE : FALSE;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    return update_region_op(hWnd, lpRect, bErase != FALSE, false);
}

BOOL WINAPI InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    if (!hRgn)
        return InvalidateRect(hWnd, nullptr, bErase);
    RECT b = region_box(hRgn);
    return InvalidateRect(hWnd, &b, bErase);
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) { return update_region_op(hWnd, lpRect, false, true); }

BOOL WINAPI ValidateRgn(HWND hWnd, HRGN hRgn) {
    if (!hRgn)
        return ValidateRect(hWnd, nullptr);
    RECT b = region_box(hRgn);
    return ValidateRect(hWnd, &b);
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    bool erase;
    BOOL any;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        if (!w->parent || is_desktop(w->parent))
            ensure_root_surface(w);
        any = !empty(w->update);
        if (lpRect)
            *lpRect = any ? w->update : RECT{0, 0, 0, 0};
        erase = any && w->updateErase && bErase;
    }
    if (erase) {
        // The erase happens now, as asked, and not again at BeginPaint.
        HDC hdc = GetDC(hWnd);
        if (hdc) {
            SendMessageA(hWnd, WM_ERASEBKGND, (WPARAM)hdc, 0);
            ReleaseDC(hWnd, hdc);
        }
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        if (Window* w = find_window(hWnd))
            w->updateErase = false;
    }
    return any;
}

int WINAPI GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    RECT r;
    if (!hRgn) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return ERROR;
    }
    BOOL any = GetUpdateRect(hWnd, &r, bErase);
    if (!SetRectRgn(hRgn, r.left, r.top, r.right, r.bottom))
        return ERROR;
    return any ? SIMPLEREGION : NULLREGION;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    std::vector<HWND> dirty;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        // This window and its children that wait for paint, parents first.
        std::vector<Window*> stack{w};
        while (!stack.empty()) {
            Window* x = stack.back();
            stack.pop_back();
            if (!visible_chain(x))
                continue;
            if (!x->parent || is_desktop(x->parent))
                ensure_root_surface(x);
            if (!empty(x->update))
                dirty.push_back(x->hwnd);
            for (auto it = x->children.rbegin(); it != x->children.rend(); ++it)
                if (Window* c = find_window(*it))
                    stack.push_back(c);
        }
    }
    for (HWND h : dirty)
        if (IsWindow(h))
            SendMessageA(h, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    RECT b;
    const RECT* r = lprcUpdate;
    if (!r && hrgnUpdate) {
        b = region_box(hrgnUpdate);
        r = &b;
    }
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & RDW_INVALIDATE)
        update_region_op(hWnd, r, (flags & RDW_ERASE) != 0, false);
    if (flags & RDW_VALIDATE)
        update_region_op(hWnd, r, false, true);
    if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) && hWnd)
        UpdateWindow(hWnd);
    return TRUE;
}

int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
    HRGN old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        Window* w = get_window(hWnd);
        if (!w)
            return 0;
        old = w->region;
        w->region = hRgn;  // the window owns the region from now on
        if (bRedraw)
            invalidate_tree(w, true);
    }
    if (old && old != hRgn)
        DeleteObject(old);
    return 1;
}

int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn) {
    HRGN own;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        Window* w = get_window(hWnd);
        if (!w)
            return ERROR;
        own = w->region;
    }
    if (!own || !hRgn)
        return ERROR;
    return CombineRgn(hRgn, own, nullptr, RGN_COPY);
}

}  // extern "C"
