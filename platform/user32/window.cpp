// Window classes and windows: creation and destruction, the tree of parents, children and
// owners, z-order, styles, text, geometry, visibility and the focus/activation state.
//
// A window handle is a small number: the process number in bits 20-29, a generation in bits
// 12-19 and a slot index in bits 0-11, so handles of every process of the machine share one
// space and a handle of a destroyed window stays invalid until its slot has been reused 256
// times. Handles are only ever looked up in the table, never dereferenced.
#include "kbridge.h"
#include "window.h"
#include "paint_internal.h"

#include <wp/user_classes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <strings.h>

namespace wpuser {

namespace {

constexpr unsigned kIndexBits = 12;
constexpr unsigned kGenBits = 8;
constexpr unsigned kMaxSlots = 1u << kIndexBits;
constexpr uintptr_t kDesktop = 0x00001010;  // process 0: never a window of any process

struct Slot {
    std::unique_ptr<Window> w;
    uint8_t gen = 1;
};

// The tables live as long as the process: threads may still use them while it exits.
std::recursive_mutex& g_wm = *new std::recursive_mutex;
std::vector<Slot>& g_slots = *new std::vector<Slot>(kMaxSlots);
std::deque<unsigned>& g_free = *new std::deque<unsigned>;
bool g_freeInit = false;
std::vector<std::unique_ptr<WndClass>>& g_classes = *new std::vector<std::unique_ptr<WndClass>>;
ATOM g_nextAtom = 0xC000;
Window& g_desktop = *new Window;
HWND g_foreground = nullptr;
DefProcHook g_defHook = nullptr;

// Frame metrics: self-consistent values that AdjustWindowRectEx and client rectangles share.
constexpr int kBorder = 1, kDlgFrame = 3, kFrame = 4, kEdge = 2, kCaption = 19, kSmCaption = 15, kMenu = 19,
              kScroll = 17;

HWND make_hwnd(unsigned index, uint8_t gen) {
    return (HWND)(uintptr_t)((process_number() << (kIndexBits + kGenBits)) | ((uintptr_t)gen << kIndexBits) | index);
}

Window& desktop() {
    if (!g_desktop.hwnd) {
        g_desktop.hwnd = (HWND)kDesktop;
        g_desktop.style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    }
    // The desktop covers every monitor; the layout may change under a test.
    g_desktop.rect = g_desktop.client = virtual_screen_rect();
    return g_desktop;
}

bool name_is_atom(LPCSTR s) { return IS_INTRESOURCE(s); }

WndClass* find_class(LPCSTR name, HINSTANCE inst, bool exact) {
    ensure_system_classes();
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& c : g_classes) {
            bool hit = name_is_atom(name) ? c->atom == (ATOM)(uintptr_t)name : same_name(c->name, name);
            if (!hit)
                continue;
            if (pass == 0 && c->instance == inst)
                return c.get();
            if (pass == 1 && (c->system || (c->style & CS_GLOBALCLASS) || !exact))
                return c.get();
        }
    }
    return nullptr;
}

RECT insets(DWORD style, DWORD ex, bool menu, bool scrollbars) {
    RECT r{0, 0, 0, 0};
    int f = 0;
    if (style & WS_THICKFRAME)
        f = kFrame;
    else if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME))
        f = kDlgFrame;
    else if (style & WS_BORDER)
        f = kBorder;
    if (ex & WS_EX_CLIENTEDGE)
        f += kEdge;
    if (ex & WS_EX_STATICEDGE)
        f += kBorder;
    r.left = r.right = r.top = r.bottom = f;
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (ex & WS_EX_TOOLWINDOW) ? kSmCaption : kCaption;
    if (menu)
        r.top += kMenu;
    if (scrollbars) {
        if (style & WS_VSCROLL)
            r.right += kScroll;
        if (style & WS_HSCROLL)
            r.bottom += kScroll;
    }
    return r;
}

bool has_menu(const Window* w) { return !(w->style & WS_CHILD) && w->id != 0; }

RECT default_client(const Window* w, const RECT& wr) {
    RECT in = insets(w->style, w->exStyle, has_menu(w), true);
    RECT c{wr.left + in.left, wr.top + in.top, wr.right - in.right, wr.bottom - in.bottom};
    if (c.right < c.left)
        c.right = c.left;
    if (c.bottom < c.top)
        c.bottom = c.top;
    return c;
}

std::vector<HWND>& siblings(Window* w) {
    if (w->parent)
        if (Window* p = find_window(w->parent))
            return p->children;
    return desktop().children;
}

bool is_top_level(const Window* w) { return !w->parent; }

// Strictly rising within the process, and comparable between the machine's processes.
uint64_t zorder_stamp() {
    static uint64_t last = 0;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t now = (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
    last = std::max(last + 1, now);
    return last;
}

void unlink(Window* w) {
    auto& v = siblings(w);
    v.erase(std::remove(v.begin(), v.end(), w->hwnd), v.end());
}

// Links a window into its sibling list; top-level windows keep the topmost band first.
void link(Window* w, HWND after) {
    auto& v = siblings(w);
    v.erase(std::remove(v.begin(), v.end(), w->hwnd), v.end());
    bool top = is_top_level(w);
    bool topmost = top && (w->exStyle & WS_EX_TOPMOST);
    auto band_begin = v.begin(), band_end = v.end();
    if (top) {
        auto split = std::find_if(v.begin(), v.end(), [](HWND h) {
            Window* s = find_window(h);
            return !s || !(s->exStyle & WS_EX_TOPMOST);
        });
        if (topmost)
            band_end = split;
        else
            band_begin = split;
    }
    size_t b = band_begin - v.begin(), e = band_end - v.begin();
    size_t pos;
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
        pos = b;
    else if (after == HWND_BOTTOM)
        pos = e;
    else {
        auto it = std::find(v.begin(), v.end(), after);
        pos = it == v.end() ? b : std::min(std::max((size_t)(it - v.begin()) + 1, b), e);
    }
    v.insert(v.begin() + pos, w->hwnd);
    if (top) {
        // A window put below another takes that one's place in the interleaving.
        Window* above = pos > 0 ? find_window(v[pos - 1]) : nullptr;
        w->zstamp = pos == b || !above ? zorder_stamp() : above->zstamp;
    }
}

void free_window(Window* w) {
    HWND h = w->hwnd;
    unsigned index = (unsigned)((uintptr_t)h & (kMaxSlots - 1));
    purge_window(w->queue, h);
    on_window_destroyed(h);
    unlink(w);
    if (w->cls)
        w->cls->windows--;
    if (g_foreground == h)
        g_foreground = nullptr;
    Slot& s = g_slots[index];
    s.gen = (uint8_t)(s.gen + 1 ? s.gen + 1 : 1);
    s.w.reset();
    g_free.push_back(index);
}

void drop_tree(Window* w) {
    auto kids = w->children;
    for (HWND c : kids)
        if (Window* cw = find_window(c))
            drop_tree(cw);
    if (is_top_level(w) && !w->messageOnly)
        desktop_withdraw(w->hwnd);
    free_window(w);
}

LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return SendMessageA(h, msg, wp, lp); }

// Tells the parent chain that a child appeared or goes (the lock must not be held).
void parent_notify(HWND hwnd, UINT event) {
    WPARAM wp;
    LPARAM lp = (LPARAM)hwnd;
    std::vector<HWND> chain;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hwnd);
        if (!w || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY))
            return;
        wp = MAKEWPARAM(event, (WORD)w->id);
        HWND p = w->parent;
        while (p) {
            Window* pw = find_window(p);
            if (!pw)
                break;
            chain.push_back(p);
            if (!(pw->style & WS_CHILD) || (pw->exStyle & WS_EX_NOPARENTNOTIFY))
                break;
            p = pw->parent;
        }
    }
    for (HWND h : chain)
        send(h, WM_PARENTNOTIFY, wp, lp);
}

bool is_descendant(HWND ancestor, HWND h) {
    while (h) {
        if (h == ancestor)
            return true;
        Window* w = find_window(h);
        if (!w)
            return false;
        h = w->parent;
    }
    return false;
}

void send_destroy(HWND h) {
    send(h, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (Window* w = find_window(h))
            kids = w->children;
    }
    for (HWND c : kids)
        if (IsWindow(c))
            send_destroy(c);
}

void send_ncdestroy(HWND h) {
    std::vector<HWND> kids;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (Window* w = find_window(h))
            kids = w->children;
    }
    for (HWND c : kids)
        if (IsWindow(c))
            send_ncdestroy(c);
    send(h, WM_NCDESTROY, 0, 0);
}

void clear_state_for(HWND h) {
    auto q = current_queue();
    if (q->focus && is_descendant(h, q->focus))
        q->focus = nullptr;
    if (q->active == h)
        q->active = nullptr;
    if (q->capture && is_descendant(h, q->capture))
        q->capture = nullptr;
}

// Extra bytes of a class or window: an index outside them is ERROR_INVALID_INDEX.
bool extra_at(std::vector<BYTE>& extra, int index, size_t size, BYTE** at) {
    if (index < 0 || (size_t)index + size > extra.size()) {
        set_error(ERROR_INVALID_INDEX);
        return false;
    }
    *at = &extra[index];
    return true;
}

LONG read_extra(std::vector<BYTE>& extra, int index) {
    BYTE* at;
    LONG v = 0;
    if (extra_at(extra, index, 4, &at))
        memcpy(&v, at, 4);
    return v;
}

LONG swap_extra(std::vector<BYTE>& extra, int index, LONG value) {
    BYTE* at;
    LONG old = 0;
    if (extra_at(extra, index, 4, &at)) {
        memcpy(&old, at, 4);
        memcpy(at, &value, 4);
    }
    return old;
}

// Runs f on a live window under the lock; a bad handle gives fail (and the error).
template <class R, class F>
R on_window(HWND h, R fail, F f) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(h);
    return w ? f(w) : fail;
}

void copy_text(const std::string& s, LPSTR buf, int max, int* copied) {
    int n = std::min((int)s.size(), max - 1);
    if (n < 0)
        n = 0;
    if (max > 0) {
        memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    *copied = max > 0 ? n : 0;
}

}  // namespace

std::recursive_mutex& wm_lock() { return g_wm; }

bool same_name(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

HWND desktop_hwnd() { return desktop().hwnd; }
bool is_desktop(HWND hwnd) { return (uintptr_t)hwnd == kDesktop; }

bool is_remote(HWND hwnd) {
    uintptr_t v = (uintptr_t)hwnd;
    if (v >> 30)
        return false;
    uint32_t proc = (uint32_t)(v >> (kIndexBits + kGenBits));
    return proc != 0 && proc != known_process_number();
}

Window* find_window(HWND hwnd) {
    uintptr_t v = (uintptr_t)hwnd;
    if (v == kDesktop)
        return &desktop();
    if (!v || (v >> 30))
        return nullptr;
    uint32_t proc = (uint32_t)(v >> (kIndexBits + kGenBits));
    if (!proc || proc != known_process_number())
        return nullptr;
    unsigned index = (unsigned)(v & (kMaxSlots - 1));
    uint8_t gen = (uint8_t)((v >> kIndexBits) & ((1u << kGenBits) - 1));
    Slot& s = g_slots[index];
    if (!s.w || s.gen != gen)
        return nullptr;
    return s.w.get();
}

Window* get_window(HWND hwnd) {
    Window* w = find_window(hwnd);
    if (!w)
        set_error(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

HWND foreground_window() { return g_foreground; }

POINT client_origin(const Window* w) {
    POINT p{w->client.left, w->client.top};
    const Window* cur = w;
    while (cur->parent) {
        Window* pw = find_window(cur->parent);
        if (!pw)
            break;
        p.x += pw->client.left;
        p.y += pw->client.top;
        cur = pw;
    }
    return p;
}

RECT window_rect_screen(const Window* w) {
    RECT r = w->rect;
    if (w->parent)
        if (Window* pw = find_window(w->parent)) {
            POINT o = client_origin(pw);
            OffsetRect(&r, o.x, o.y);
        }
    return r;
}

bool window_takes_point(const Window* w, POINT screen) {
    RECT r = window_rect_screen(w);
    if (!PtInRect(&r, screen))
        return false;
    return !w->region || PtInRegion(w->region, screen.x - r.left, screen.y - r.top);
}

void set_defproc_hook(DefProcHook hook) { g_defHook = hook; }
static std::vector<DestroyHook>& destroy_hooks() {
    static auto& hooks = *new std::vector<DestroyHook>;
    return hooks;
}

void add_destroy_hook(DestroyHook hook) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    destroy_hooks().push_back(hook);
}

void on_window_destroyed(HWND hwnd) {
    if (Window* w = find_window(hwnd))
        for (DestroyHook h : destroy_hooks())
            h(w);
}

void drop_thread_windows(DWORD tid) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    for (auto& s : g_slots)
        if (s.w && s.w->tid == tid && s.w->hwnd)
            if (!s.w->parent || !find_window(s.w->parent) || find_window(s.w->parent)->tid != tid)
                drop_tree(s.w.get());
}

ATOM register_system_class(const WNDCLASSEXA& wc) {
    ATOM a = RegisterClassExA(&wc);
    if (a) {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        for (auto& c : g_classes)
            if (c->atom == a)
                c->system = true;
    }
    return a;
}

}  // namespace wpuser

using namespace wpuser;

extern "C" {

// ---- classes ----

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
        wc->cbClsExtra > 40000 || wc->cbWndExtra > 40000) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    std::string name = IS_INTRESOURCE(wc->lpszClassName) ? "#" + std::to_string((uintptr_t)wc->lpszClassName)
                                                         : std::string(wc->lpszClassName);
    for (auto& c : g_classes)
        if (same_name(c->name, name.c_str()) && (c->instance == wc->hInstance || (c->style & CS_GLOBALCLASS))) {
            set_error(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    auto c = std::make_unique<WndClass>();
    // Atoms are handed out once per name so a class registered again gets its old number.
    ATOM atom = 0;
    for (auto& o : g_classes)
        if (same_name(o->name, name.c_str()))
            atom = o->atom;
    c->atom = atom ? atom : g_nextAtom++;
    c->name = name;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->cbClsExtra = wc->cbClsExtra;
    c->cbWndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    if (wc->lpszMenuName) {
        if (IS_INTRESOURCE(wc->lpszMenuName))
            c->menuId = (UINT_PTR)wc->lpszMenuName;
        else
            c->menuName = wc->lpszMenuName;
    }
    c->extra.assign(wc->cbClsExtra, 0);
    ATOM a = c->atom;
    g_classes.push_back(std::move(c));
    return a;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof ex;
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    if (!lpClassName) {
        set_error(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
        WndClass* c = it->get();
        bool hit =
            IS_INTRESOURCE(lpClassName) ? c->atom == (ATOM)(uintptr_t)lpClassName : same_name(c->name, lpClassName);
        if (!hit || c->system || (c->instance != hInstance && !(c->style & CS_GLOBALCLASS)))
            continue;
        if (c->windows > 0) {
            set_error(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        g_classes.erase(it);
        return TRUE;
    }
    set_error(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEXA wc) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    WndClass* c = lpszClass ? find_class(lpszClass, hInstance, true) : nullptr;
    if (!c || !wc) {
        set_error(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = c->cbClsExtra;
    wc->cbWndExtra = c->cbWndExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hIconSm = c->iconSmall;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = c->menuId ? MAKEINTRESOURCEA(c->menuId) : (c->menuName.empty() ? nullptr : c->menuName.c_str());
    wc->lpszClassName = lpszClass;
    return c->atom;
}

BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA wc) {
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof ex;
    BOOL r = GetClassInfoExA(hInstance, lpClassName, &ex);
    if (r && wc) {
        wc->style = ex.style;
        wc->lpfnWndProc = ex.lpfnWndProc;
        wc->cbClsExtra = ex.cbClsExtra;
        wc->cbWndExtra = ex.cbWndExtra;
        wc->hInstance = ex.hInstance;
        wc->hIcon = ex.hIcon;
        wc->hCursor = ex.hCursor;
        wc->hbrBackground = ex.hbrBackground;
        wc->lpszMenuName = ex.lpszMenuName;
        wc->lpszClassName = ex.lpszClassName;
    }
    return r;
}

static bool class_field(WndClass* c, int idx, DWORD** field32, HANDLE** fieldH) {
    *field32 = nullptr;
    *fieldH = nullptr;
    switch (idx) {
    case GCL_HMODULE: *fieldH = (HANDLE*)&c->instance; return true;
    case GCL_WNDPROC: *fieldH = (HANDLE*)&c->proc; return true;
    case GCL_HBRBACKGROUND: *fieldH = (HANDLE*)&c->background; return true;
    case GCL_HCURSOR: *fieldH = (HANDLE*)&c->cursor; return true;
    case GCL_HICON: *fieldH = (HANDLE*)&c->icon; return true;
    case GCL_HICONSM: *fieldH = (HANDLE*)&c->iconSmall; return true;
    case GCL_STYLE: *field32 = (DWORD*)&c->style; return true;
    default: return false;
    }
}

DWORD WINAPI GetClassLongA(HWND hWnd, int nIndex) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    WndClass* c = w->cls;
    if (!c) {
        set_error(ERROR_INVALID_INDEX);
        return 0;
    }
    if (nIndex >= 0)
        return (DWORD)read_extra(c->extra, nIndex);
    DWORD* f32;
    HANDLE* fh;
    if (class_field(c, nIndex, &f32, &fh))
        return f32 ? *f32 : (DWORD)(uintptr_t)*fh;
    switch (nIndex) {
    case GCL_CBWNDEXTRA: return (DWORD)c->cbWndExtra;
    case GCL_CBCLSEXTRA: return (DWORD)c->cbClsExtra;
    case GCW_ATOM: return c->atom;
    case GCL_MENUNAME: return c->menuId ? (DWORD)c->menuId : (DWORD)(uintptr_t)c->menuName.c_str();
    }
    set_error(ERROR_INVALID_INDEX);
    return 0;
}

DWORD WINAPI SetClassLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    WndClass* c = w->cls;
    if (!c) {
        set_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    DWORD old;
    if (nIndex >= 0)
        return (DWORD)swap_extra(c->extra, nIndex, dwNewLong);
    DWORD* f32;
    HANDLE* fh;
    if (!class_field(c, nIndex, &f32, &fh)) {
        set_error(ERROR_INVALID_INDEX);
        return 0;
    }
    if (f32) {
        old = *f32;
        *f32 = (DWORD)dwNewLong;
    } else {
        old = (DWORD)(uintptr_t)*fh;
        *fh = (HANDLE)(uintptr_t)(DWORD)dwNewLong;
    }
    return old;
}

WORD WINAPI GetClassWord(HWND hWnd, int nIndex) { return (WORD)GetClassLongA(hWnd, nIndex); }

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    int n = 0;
    std::string remote;
    if (is_remote(hWnd)) {
        if (!remote_names(hWnd, &remote, nullptr)) {
            set_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (lpClassName)
            copy_text(remote, lpClassName, nMaxCount, &n);
        return n;
    }
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w || !lpClassName)
        return 0;
    copy_text(w->cls ? w->cls->name : std::string("#32769"), lpClassName, nMaxCount, &n);
    return n;
}

// ---- creation and destruction ----

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    HWND hwnd;
    bool visible = (dwStyle & WS_VISIBLE) != 0;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        WndClass* cls = lpClassName ? find_class(lpClassName, hInstance, false) : nullptr;
        if (!cls) {
            set_error(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        HWND parent = nullptr, owner = nullptr;
        bool messageOnly = false;
        if (hWndParent == HWND_MESSAGE) {
            messageOnly = true;
            visible = false;
        } else if (dwStyle & WS_CHILD) {
            Window* p = hWndParent ? get_window(hWndParent) : nullptr;
            if (!hWndParent) {
                set_error(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            if (!p)
                return nullptr;
            if (!is_desktop(hWndParent))
                parent = hWndParent;
        } else if (hWndParent && !is_desktop(hWndParent)) {
            Window* o = get_window(hWndParent);
            if (!o)
                return nullptr;
            while (o->parent && find_window(o->parent))  // owners are always top-level windows
                o = find_window(o->parent);
            owner = o->hwnd;
        }
        if (!g_freeInit) {
            for (unsigned i = 1; i < kMaxSlots; ++i)
                g_free.push_back(i);
            g_freeInit = true;
        }
        if (g_free.empty()) {
            set_error(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        unsigned index = g_free.front();
        g_free.pop_front();
        Slot& s = g_slots[index];
        s.w = std::make_unique<Window>();
        Window* w = s.w.get();
        w->hwnd = hwnd = make_hwnd(index, s.gen);
        w->tid = thread_id();
        w->queue = current_queue();
        w->cls = cls;
        cls->windows++;
        w->proc = cls->proc;
        w->style = dwStyle & ~WS_VISIBLE;
        if (!(dwStyle & (WS_CHILD | WS_POPUP)))
            w->style |= WS_CAPTION | WS_CLIPSIBLINGS;
        else if (!(dwStyle & WS_CHILD))
            w->style |= WS_CLIPSIBLINGS;
        w->exStyle = dwExStyle;
        w->parent = parent;
        w->owner = owner;
        w->messageOnly = messageOnly;
        w->id = (UINT_PTR)hMenu;
        w->instance = hInstance;
        w->extra.assign(cls->cbWndExtra, 0);
        if (!(dwStyle & (WS_CHILD | WS_POPUP))) {
            static int cascade = 0;
            if (X == CW_USEDEFAULT) {
                X = Y = 26 * (cascade++ % 8);
            }
            if (nWidth == CW_USEDEFAULT) {
                RECT p = primary_rect();
                nWidth = (p.right - p.left) * 3 / 4;
                nHeight = (p.bottom - p.top) * 3 / 4;
            }
        }
        if (X == CW_USEDEFAULT)
            X = Y = 0;
        if (nWidth == CW_USEDEFAULT)
            nWidth = nHeight = 0;
        if (nWidth < 0)
            nWidth = 0;
        if (nHeight < 0)
            nHeight = 0;
        w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
        w->client = default_client(w, w->rect);
        if (!messageOnly)  // message-only windows stay out of the z-order, enumeration and broadcasts
            link(w, (dwStyle & WS_CHILD) ? HWND_BOTTOM : HWND_TOP);
    }
    CREATESTRUCTA cs{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, (LONG)(dwStyle & ~WS_VISIBLE),
        lpWindowName, lpClassName, dwExStyle};
    if (!(dwStyle & WS_CHILD) && (dwStyle & (WS_THICKFRAME | WS_CAPTION))) {
        MINMAXINFO mmi{};
        RECT p = primary_rect();
        mmi.ptMaxSize = POINT{p.right - p.left, p.bottom - p.top};
        mmi.ptMinTrackSize = POINT{0, 0};
        mmi.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
        send(hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (Window* w = find_window(hwnd)) {
            LONG cx = std::max(mmi.ptMinTrackSize.x, std::min(mmi.ptMaxTrackSize.x, w->rect.right - w->rect.left));
            LONG cy = std::max(mmi.ptMinTrackSize.y, std::min(mmi.ptMaxTrackSize.y, w->rect.bottom - w->rect.top));
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
            cs.cx = cx;
            cs.cy = cy;
        }
    }
    if (!send(hwnd, WM_NCCREATE, 0, (LPARAM)&cs)) {
        if (IsWindow(hwnd)) {
            send(hwnd, WM_NCDESTROY, 0, 0);
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            if (Window* w = find_window(hwnd))
                drop_tree(w);
        }
        return nullptr;
    }
    {
        RECT r;
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = find_window(hwnd);
            if (!w)
                return nullptr;
            w->created = true;
            r = w->rect;
        }
        send(hwnd, WM_NCCALCSIZE, FALSE, (LPARAM)&r);
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (Window* w = find_window(hwnd))
            w->client = r;
    }
    if (send(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    {
        RECT c;
        GetClientRect(hwnd, &c);
        send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
        LPARAM pos;
        bool publish;
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = find_window(hwnd);
            if (!w)
                return nullptr;
            pos = MAKELPARAM(w->client.left, w->client.top);
            publish = !w->parent && !w->messageOnly;
        }
        send(hwnd, WM_MOVE, 0, pos);
        if (publish)
            desktop_publish(hwnd);
        parent_notify(hwnd, WM_CREATE);
    }
    if (visible && IsWindow(hwnd)) {
        if (dwStyle & WS_MAXIMIZE)
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        else if (dwStyle & WS_MINIMIZE)
            ShowWindow(hwnd, SW_SHOWMINIMIZED);
        else
            ShowWindow(hwnd, (dwExStyle & WS_EX_NOACTIVATE) || (dwStyle & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    std::vector<HWND> owned;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        if (is_desktop(hWnd) || w->tid != thread_id()) {
            set_error(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        for (HWND h : desktop().children)
            if (Window* o = find_window(h))
                if (o->owner == hWnd) {
                    if (o->tid == w->tid)
                        owned.push_back(h);
                    else
                        o->owner = nullptr;
                }
    }
    parent_notify(hWnd, WM_DESTROY);
    if (IsWindowVisible(hWnd) || (GetWindowLongA(hWnd, GWL_STYLE) & WS_VISIBLE))
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND o : owned)
        DestroyWindow(o);
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        clear_state_for(hWnd);
    }
    send_destroy(hWnd);
    send_ncdestroy(hWnd);
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    if (Window* w = find_window(hWnd)) {
        drop_tree(w);
    }
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    if (is_remote(hWnd))
        return remote_alive(hWnd, nullptr, nullptr) ? TRUE : FALSE;
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    return find_window(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    if (is_remote(hWnd))
        return remote_visible(hWnd) ? TRUE : FALSE;
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = find_window(hWnd);
    if (!w)
        return FALSE;
    for (;;) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (!w->parent)
            return TRUE;
        w = find_window(w->parent);
        if (!w)
            return FALSE;
    }
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    return on_window(hWnd, FALSE, [](Window* w) { return (w->style & WS_DISABLED) ? FALSE : TRUE; });
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    bool wasDisabled;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !bEnable)
            return wasDisabled;
        if (bEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (!bEnable && w->queue && w->queue->focus && is_descendant(hWnd, w->queue->focus))
            w->queue->focus = nullptr;
    }
    send(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    return on_window(hWnd, FALSE, [](Window* w) { return w->minimized ? TRUE : FALSE; });
}

BOOL WINAPI IsZoomed(HWND hWnd) {
    return on_window(hWnd, FALSE, [](Window* w) { return w->maximized ? TRUE : FALSE; });
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = find_window(hWnd);
    if (!w || !find_window(hWndParent) || hWndParent == hWnd)
        return FALSE;
    while (w && (w->style & WS_CHILD) && w->parent) {
        if (w->parent == hWndParent)
            return TRUE;
        w = find_window(w->parent);
    }
    return FALSE;
}

BOOL WINAPI IsWindowUnicode(HWND) { return FALSE; }

HWND WINAPI GetParent(HWND hWnd) {
    return on_window(hWnd, (HWND) nullptr, [](Window* w) -> HWND {
        if (w->style & WS_CHILD)
            return w->parent;
        return (w->style & WS_POPUP) ? w->owner : nullptr;
    });
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    bool wasTop, nowTop;
    HWND old;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWndChild);
        if (!w || is_desktop(hWndChild))
            return nullptr;
        if (is_desktop(hWndNewParent))
            hWndNewParent = nullptr;
        if (hWndNewParent) {
            if (!get_window(hWndNewParent))
                return nullptr;
            if (is_descendant(hWndChild, hWndNewParent)) {
                set_error(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        }
        old = w->parent ? w->parent : desktop_hwnd();
        wasTop = !w->parent && !w->messageOnly;
        unlink(w);
        w->parent = hWndNewParent;
        w->messageOnly = false;
        link(w, HWND_TOP);
        nowTop = !w->parent;
    }
    if (wasTop && !nowTop)
        desktop_withdraw(hWndChild);
    if (nowTop)
        desktop_publish(hWndChild);
    return old;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hwnd);
    if (!w || is_desktop(hwnd))
        return nullptr;
    switch (gaFlags) {
    case GA_PARENT: return w->parent ? w->parent : desktop_hwnd();
    case GA_ROOT:
    case GA_ROOTOWNER:
        while (w->parent && find_window(w->parent))
            w = find_window(w->parent);
        if (gaFlags == GA_ROOTOWNER)
            while ((w->style & WS_POPUP) && w->owner && find_window(w->owner))
                w = find_window(w->owner);
        return w->hwnd;
    }
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return nullptr;
    if (uCmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (uCmd == GW_OWNER)
        return w->owner;
    if (uCmd == GW_ENABLEDPOPUP) {
        for (HWND h : desktop().children)
            if (Window* o = find_window(h))
                if (o->owner == hWnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED))
                    return h;
        return nullptr;
    }
    if (uCmd > GW_CHILD) {
        set_error(ERROR_INVALID_GW_COMMAND);
        return nullptr;
    }
    if (is_desktop(hWnd))
        return nullptr;
    auto& v = siblings(w);
    auto it = std::find(v.begin(), v.end(), hWnd);
    if (it == v.end())
        return nullptr;
    switch (uCmd) {
    case GW_HWNDFIRST: return v.front();
    case GW_HWNDLAST: return v.back();
    case GW_HWNDNEXT: return it + 1 == v.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == v.begin() ? nullptr : *(it - 1);
    }
    return nullptr;
}

HWND WINAPI GetTopWindow(HWND hWnd) { return GetWindow(hWnd ? hWnd : desktop_hwnd(), GW_CHILD); }

HWND WINAPI GetDesktopWindow(void) { return desktop_hwnd(); }

HWND WINAPI GetLastActivePopup(HWND hWnd) {
    return on_window(hWnd, (HWND) nullptr,
                     [&](Window* w) { return find_window(w->lastActivePopup) ? w->lastActivePopup : hWnd; });
}

static BOOL enum_list(std::vector<HWND> list, WNDENUMPROC proc, LPARAM lp, bool* any) {
    *any = false;
    for (HWND h : list) {
        if (!IsWindow(h))
            continue;
        *any = true;
        if (!proc(h, lp))
            return FALSE;
    }
    return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
    if (!lpfn)
        return FALSE;
    std::vector<HWND> list;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        for (HWND h : desktop().children)
            if (Window* w = find_window(h))
                if (w->tid == dwThreadId)
                    list.push_back(h);
    }
    // A thread of another process of the machine has its top-level windows on the desktop too.
    if (list.empty())
        for (HWND h : desktop_windows()) {
            DWORD tid = 0;
            if (remote_alive(h, nullptr, &tid) && tid == dwThreadId)
                list.push_back(h);
        }
    bool any;
    BOOL r = enum_list(list, lpfn, lParam, &any);
    return any ? r : FALSE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc)
        return FALSE;
    std::vector<HWND> list;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        list = desktop().children;
    }
    bool any;
    return enum_list(list, lpEnumFunc, lParam, &any);
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc)
        return FALSE;
    std::vector<HWND> list;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* p = hWndParent ? get_window(hWndParent) : &desktop();
        if (!p)
            return FALSE;
        std::function<void(Window*)> walk = [&](Window* x) {
            for (HWND c : x->children)
                if (Window* cw = find_window(c)) {
                    list.push_back(c);
                    walk(cw);
                }
        };
        walk(p);
    }
    bool any;
    return enum_list(list, lpEnumFunc, lParam, &any);
}

static bool window_matches(Window* w, LPCSTR cls, LPCSTR title) {
    if (cls) {
        if (!w->cls)
            return false;
        if (IS_INTRESOURCE(cls) ? w->cls->atom != (ATOM)(uintptr_t)cls : !same_name(w->cls->name, cls))
            return false;
    }
    return !title || strcasecmp(w->text.c_str(), title) == 0;
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        bool messageOnly = hWndParent == HWND_MESSAGE;
        Window* p = (!hWndParent || messageOnly) ? &desktop() : get_window(hWndParent);
        if (!p)
            return nullptr;
        std::vector<HWND> list;
        if (messageOnly) {
            for (auto& s : g_slots)
                if (s.w && s.w->messageOnly)
                    list.push_back(s.w->hwnd);
        } else {
            list = p->children;
        }
        bool started = hWndChildAfter == nullptr;
        for (HWND h : list) {
            if (!started) {
                started = h == hWndChildAfter;
                continue;
            }
            if (Window* w = find_window(h))
                if (window_matches(w, lpszClass, lpszWindow) && (messageOnly || !w->messageOnly))
                    return h;
        }
        if (hWndParent || hWndChildAfter) {
            set_error(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    }
    HWND r = desktop_find(lpszClass, lpszWindow);
    if (!r)
        set_error(ERROR_FILE_NOT_FOUND);
    return r;
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    if (is_remote(hWnd)) {
        DWORD pid = 0, tid = 0;
        if (!remote_alive(hWnd, &pid, &tid)) {
            set_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (lpdwProcessId)
            *lpdwProcessId = pid;
        return tid;
    }
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    if (lpdwProcessId)
        *lpdwProcessId = process_id();
    return is_desktop(hWnd) ? 0 : w->tid;
}

// ---- window longs, properties, text ----

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    if (nIndex >= 0)
        return read_extra(w->extra, nIndex);
    switch (nIndex) {
    case GWL_WNDPROC: return (LONG)(uintptr_t)w->proc;
    case GWL_HINSTANCE: return (LONG)(uintptr_t)w->instance;
    case GWL_HWNDPARENT: return (LONG)(uintptr_t)((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_ID: return (LONG)w->id;
    case GWL_STYLE: return (LONG)w->style;
    case GWL_EXSTYLE: return (LONG)w->exStyle;
    case GWL_USERDATA: return (LONG)w->userData;
    }
    set_error(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) {
        STYLESTRUCT ss{};
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = get_window(hWnd);
            if (!w)
                return 0;
            if (is_desktop(hWnd)) {
                set_error(ERROR_ACCESS_DENIED);
                return 0;
            }
            ss.styleOld = nIndex == GWL_STYLE ? w->style : w->exStyle;
            ss.styleNew = (DWORD)dwNewLong;
        }
        send(hWnd, WM_STYLECHANGING, (WPARAM)nIndex, (LPARAM)&ss);
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = get_window(hWnd);
            if (!w)
                return 0;
            if (nIndex == GWL_STYLE)
                w->style = ss.styleNew;
            else  // the topmost band is changed only through SetWindowPos
                w->exStyle = (ss.styleNew & ~WS_EX_TOPMOST) | (w->exStyle & WS_EX_TOPMOST);
        }
        send(hWnd, WM_STYLECHANGED, (WPARAM)nIndex, (LPARAM)&ss);
        return (LONG)ss.styleOld;
    }
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    if (is_desktop(hWnd)) {
        set_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG old;
    if (nIndex >= 0)
        return swap_extra(w->extra, nIndex, dwNewLong);
    switch (nIndex) {
    case GWL_WNDPROC:
        old = (LONG)(uintptr_t)w->proc;
        w->proc = (WNDPROC)(uintptr_t)dwNewLong;
        return old;
    case GWL_HINSTANCE:
        old = (LONG)(uintptr_t)w->instance;
        w->instance = (HINSTANCE)(uintptr_t)dwNewLong;
        return old;
    case GWL_HWNDPARENT:
        old = (LONG)(uintptr_t)w->owner;
        w->owner = (HWND)(uintptr_t)dwNewLong;
        return old;
    case GWL_ID:
        old = (LONG)w->id;
        w->id = (UINT_PTR)(DWORD)dwNewLong;
        return old;
    case GWL_USERDATA:
        old = (LONG)w->userData;
        w->userData = dwNewLong;
        return old;
    }
    set_error(ERROR_INVALID_INDEX);
    return 0;
}

WORD WINAPI GetWindowWord(HWND hWnd, int nIndex) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w)
        return 0;
    BYTE* at;
    WORD v = 0;
    if (extra_at(w->extra, nIndex, 2, &at))
        memcpy(&v, at, 2);
    return v;
}

static std::string prop_key(LPCSTR s) {
    return IS_INTRESOURCE(s) ? "#" + std::to_string((uintptr_t)s) : std::string(s ? s : "");
}

BOOL WINAPI SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w || !lpString)
        return FALSE;
    std::string k = prop_key(lpString);
    for (auto& p : w->props)
        if (same_name(p.first, k.c_str())) {
            p.second = hData;
            return TRUE;
        }
    w->props.emplace_back(k, hData);
    return TRUE;
}

HANDLE WINAPI GetPropA(HWND hWnd, LPCSTR lpString) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = find_window(hWnd);
    if (!w || !lpString)
        return nullptr;
    std::string k = prop_key(lpString);
    for (auto& p : w->props)
        if (same_name(p.first, k.c_str()))
            return p.second;
    return nullptr;
}

HANDLE WINAPI RemovePropA(HWND hWnd, LPCSTR lpString) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = find_window(hWnd);
    if (!w || !lpString)
        return nullptr;
    std::string k = prop_key(lpString);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (same_name(it->first, k.c_str())) {
            HANDLE h = it->second;
            w->props.erase(it);
            return h;
        }
    return nullptr;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0)
        return 0;
    lpString[0] = 0;
    if (is_remote(hWnd)) {  // another process's window: its published title, nothing is sent
        std::string title;
        int n = 0;
        if (!remote_names(hWnd, nullptr, &title)) {
            set_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        copy_text(title, lpString, nMaxCount, &n);
        return n;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (!get_window(hWnd))
            return 0;
    }
    return (int)send(hWnd, WM_GETTEXT, (WPARAM)nMaxCount, (LPARAM)lpString);
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
    std::string title;
    if (is_remote(hWnd))
        return remote_names(hWnd, nullptr, &title) ? (int)title.size() : (set_error(ERROR_INVALID_WINDOW_HANDLE), 0);
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (!get_window(hWnd))
            return 0;
    }
    return (int)send(hWnd, WM_GETTEXTLENGTH, 0, 0);
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (!get_window(hWnd))
            return FALSE;
    }
    return (BOOL)send(hWnd, WM_SETTEXT, 0, (LPARAM)lpString);
}

// ---- geometry ----

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    return on_window(hWnd, FALSE, [&](Window* w) {
        if (!lpRect)
            return FALSE;
        *lpRect = is_desktop(hWnd) ? w->rect : window_rect_screen(w);
        return TRUE;
    });
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    return on_window(hWnd, FALSE, [&](Window* w) {
        if (!lpRect)
            return FALSE;
        *lpRect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
        return TRUE;
    });
}

static bool origin_of(HWND h, POINT* o) {
    if (!h || is_desktop(h)) {
        *o = POINT{0, 0};
        return true;
    }
    Window* w = get_window(h);
    if (!w)
        return false;
    *o = client_origin(w);
    return true;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    POINT o;
    if (!lpPoint || !get_window(hWnd) || !origin_of(hWnd, &o))
        return FALSE;
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    POINT o;
    if (!lpPoint || !get_window(hWnd) || !origin_of(hWnd, &o))
        return FALSE;
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    POINT a, b;
    if (!origin_of(hWndFrom, &a) || !origin_of(hWndTo, &b))
        return 0;
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    return MAKELONG((WORD)(SHORT)dx, (WORD)(SHORT)dy);
}

BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
    if (!lpRect) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT in = insets(dwStyle, dwExStyle, bMenu != FALSE, false);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
    return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    WINDOWPOS wp{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        if (is_desktop(hWnd)) {
            set_error(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!(uFlags & SWP_NOZORDER) && hWndInsertAfter != HWND_TOP && hWndInsertAfter != HWND_BOTTOM &&
            hWndInsertAfter != HWND_TOPMOST && hWndInsertAfter != HWND_NOTOPMOST) {
            Window* a = get_window(hWndInsertAfter);
            if (!a)
                return FALSE;
        }
        if (uFlags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (uFlags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(uFlags & SWP_NOSENDCHANGING))
        send(hWnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp);
    if (wp.cx < 0)
        wp.cx = 0;
    if (wp.cy < 0)
        wp.cy = 0;
    RECT newRect{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    RECT client;
    bool moved, sized, frame;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        moved = newRect.left != w->rect.left || newRect.top != w->rect.top;
        sized = (newRect.right - newRect.left) != (w->rect.right - w->rect.left) ||
                (newRect.bottom - newRect.top) != (w->rect.bottom - w->rect.top);
        frame = (uFlags & SWP_FRAMECHANGED) != 0;
        client = newRect;
    }
    if (sized || moved || frame)
        send(hWnd, WM_NCCALCSIZE, FALSE, (LPARAM)&client);
    bool shown = false, hidden = false, publish = false;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        if (sized || moved || frame) {
            w->rect = newRect;
            w->client = client;
        }
        if (!(wp.flags & SWP_NOZORDER)) {
            HWND after = wp.hwndInsertAfter;
            if (!w->parent) {
                if (after == HWND_TOPMOST)
                    w->exStyle |= WS_EX_TOPMOST;
                else if (after == HWND_NOTOPMOST)
                    w->exStyle &= ~WS_EX_TOPMOST;
            }
            link(w, after);
        }
        if ((wp.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if ((wp.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        if (hidden && w->queue) {
            if (w->queue->focus && is_descendant(hWnd, w->queue->focus))
                w->queue->focus = nullptr;
            if (w->queue->active == hWnd)
                w->queue->active = nullptr;
        }
        publish = !w->parent && !w->messageOnly;
    }
    WINDOWPOS done = wp;
    done.x = newRect.left;
    done.y = newRect.top;
    done.cx = newRect.right - newRect.left;
    done.cy = newRect.bottom - newRect.top;
    if (!moved)
        done.flags |= SWP_NOMOVE;
    if (!sized)
        done.flags |= SWP_NOSIZE;
    send(hWnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&done);
    // A window shown after its top-level window was first painted draws itself and its children:
    // nothing else would.
    if (shown && !(uFlags & SWP_NOREDRAW))
        invalidate_window_tree(hWnd);
    if (publish && (shown || hidden))  // the entry holds no geometry
        desktop_publish(hWnd);
    if (shown && publish && !(uFlags & SWP_NOACTIVATE) && !(GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) &&
        !(GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) {
        DWORD tid = GetWindowThreadProcessId(hWnd, nullptr);
        if (tid == thread_id())
            SetActiveWindow(hWnd);
    }
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

struct DeferList {
    std::vector<WINDOWPOS> items;
};

// Live deferral lists: a handle is looked up here before it is used.
static std::vector<DeferList*>& defer_lists() {
    static auto& lists = *new std::vector<DeferList*>;
    return lists;
}

static DeferList* take_defer(HDWP h, bool remove) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    auto& v = defer_lists();
    auto it = std::find(v.begin(), v.end(), (DeferList*)h);
    if (it == v.end()) {
        set_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DeferList* d = *it;
    if (remove)
        v.erase(it);
    return d;
}

HDWP WINAPI BeginDeferWindowPos(int nNumWindows) {
    if (nNumWindows < 0) {
        set_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* d = new DeferList;
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    defer_lists().push_back(d);
    return (HDWP)d;
}

HDWP WINAPI DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy,
                           UINT uFlags) {
    DeferList* d = take_defer(hWinPosInfo, false);
    if (!d)
        return nullptr;
    if (!IsWindow(hWnd)) {  // the whole deferral is abandoned, as on Windows
        set_error(ERROR_INVALID_WINDOW_HANDLE);
        delete take_defer(hWinPosInfo, true);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    d->items.push_back(WINDOWPOS{hWnd, hWndInsertAfter, x, y, cx, cy, uFlags});
    return hWinPosInfo;
}

BOOL WINAPI EndDeferWindowPos(HDWP hWinPosInfo) {
    DeferList* d = take_defer(hWinPosInfo, true);
    if (!d)
        return FALSE;
    BOOL ok = TRUE;
    for (auto& p : d->items)
        if (!SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags))
            ok = FALSE;
    delete d;
    return ok;
}

BOOL WINAPI BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    bool wasVisible;
    RECT target;
    UINT flags = SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
    bool child;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = get_window(hWnd);
        if (!w)
            return FALSE;
        if (is_desktop(hWnd)) {
            set_error(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
        target = w->rect;
        switch (nCmdShow) {
        case SW_HIDE:
            if (!wasVisible)
                return FALSE;
            flags |= SWP_HIDEWINDOW | SWP_NOACTIVATE;
            break;
        case SW_SHOWMAXIMIZED:
            if (!w->maximized) {
                if (!w->minimized)
                    w->restore = w->rect;
                w->maximized = true;
                w->minimized = false;
                w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
                RECT area = work_area_for(window_rect_screen(w));
                if (w->parent)
                    if (Window* p = find_window(w->parent))
                        area = RECT{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
                // The frame hangs off the edges, as on Windows, so the client fills the area.
                int f = insets(w->style, w->exStyle, false, false).left;
                target = area;
                InflateRect(&target, f, f);
                flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
            }
            flags |= SWP_SHOWWINDOW;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            if (!w->minimized) {
                if (!w->maximized)
                    w->restore = w->rect;
                w->minimized = true;
                w->style = (w->style | WS_MINIMIZE);
                target = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
                flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
            }
            flags |= SWP_SHOWWINDOW;
            if (nCmdShow != SW_SHOWMINIMIZED)
                flags |= SWP_NOACTIVATE;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            if (w->minimized || w->maximized) {
                w->minimized = false;
                w->maximized = false;
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
                target = w->restore;
                flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
            }
            flags |= SWP_SHOWWINDOW;
            break;
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA: flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE; break;
        case SW_SHOW:
        default: flags |= SWP_SHOWWINDOW; break;
        }
        if (child)
            flags |= SWP_NOACTIVATE;
    }
    bool becomesVisible = (flags & SWP_SHOWWINDOW) && !wasVisible;
    if (becomesVisible)
        send(hWnd, WM_SHOWWINDOW, TRUE, 0);
    else if (flags & SWP_HIDEWINDOW)
        send(hWnd, WM_SHOWWINDOW, FALSE, 0);
    if (!IsWindow(hWnd))
        return wasVisible;
    if (!becomesVisible && !(flags & SWP_HIDEWINDOW) && (flags & SWP_NOMOVE) && (flags & SWP_NOSIZE) &&
        (flags & SWP_NOACTIVATE))
        return wasVisible;
    SetWindowPos(hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top, flags);
    return wasVisible;
}

BOOL WINAPI ShowWindowAsync(HWND hWnd, int nCmdShow) {
    if (!IsWindow(hWnd)) {
        set_error(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL was = IsWindowVisible(hWnd);
    ShowWindow(hWnd, nCmdShow);
    return was;
}

BOOL WINAPI CloseWindow(HWND hWnd) { return IsWindow(hWnd) ? (ShowWindow(hWnd, SW_MINIMIZE), TRUE) : FALSE; }
BOOL WINAPI OpenIcon(HWND hWnd) { return IsWindow(hWnd) ? (ShowWindow(hWnd, SW_RESTORE), TRUE) : FALSE; }

BOOL WINAPI GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* wp) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* w = get_window(hWnd);
    if (!w || !wp)
        return FALSE;
    wp->length = sizeof *wp;
    wp->flags = 0;
    wp->showCmd = !(w->style & WS_VISIBLE) ? SW_HIDE
                  : w->minimized           ? SW_SHOWMINIMIZED
                  : w->maximized           ? SW_SHOWMAXIMIZED
                                           : SW_SHOWNORMAL;
    wp->ptMinPosition = POINT{-1, -1};
    wp->ptMaxPosition = POINT{-1, -1};
    wp->rcNormalPosition = (w->minimized || w->maximized) ? w->restore : w->rect;
    return TRUE;
}

BOOL WINAPI SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* wp) {
    if (!wp || !IsWindow(hWnd)) {
        set_error(wp ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT& r = wp->rcNormalPosition;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        if (w && (w->minimized || w->maximized))
            w->restore = r;
    }
    if (!IsIconic(hWnd) && !IsZoomed(hWnd))
        SetWindowPos(hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hWnd, (int)wp->showCmd);
    return TRUE;
}

static HWND child_at(Window* p, POINT pt, bool visibleOnly) {
    for (HWND c : p->children) {
        Window* cw = find_window(c);
        if (!cw || (visibleOnly && !(cw->style & WS_VISIBLE)) || cw->hitTransparent)
            continue;
        if (window_takes_point(cw, pt)) {
            HWND deeper = child_at(cw, pt, visibleOnly);
            return deeper ? deeper : c;
        }
    }
    return nullptr;
}

HWND WINAPI WindowFromPoint(POINT Point) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    HWND h = child_at(&desktop(), Point, true);
    return h;
}

HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    Window* p = get_window(hWndParent);
    if (!p)
        return nullptr;
    POINT o = client_origin(p);
    POINT s{Point.x + o.x, Point.y + o.y};
    for (HWND c : p->children)
        if (Window* cw = find_window(c)) {
            RECT r = window_rect_screen(cw);
            if (PtInRect(&r, s))
                return c;
        }
    RECT cr{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    return PtInRect(&cr, Point) ? hWndParent : nullptr;
}

// ---- focus, activation, capture (state and their notifications) ----

HWND WINAPI GetForegroundWindow(void) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    return find_window(g_foreground) ? g_foreground : nullptr;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    HWND root = GetAncestor(hWnd, GA_ROOT);
    if (!root)
        return FALSE;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        g_foreground = root;
    }
    if (GetWindowThreadProcessId(root, nullptr) == thread_id())
        SetActiveWindow(root);
    return TRUE;
}

HWND WINAPI GetActiveWindow(void) {
    auto q = current_queue();
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    return find_window(q->active) ? q->active : nullptr;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
    auto q = current_queue();
    HWND old, lostFocus = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = hWnd ? get_window(hWnd) : nullptr;
        if (hWnd && !w)
            return nullptr;
        if (w && (w->tid != thread_id() || (w->style & WS_CHILD))) {
            set_error(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        old = find_window(q->active) ? q->active : nullptr;
        if (old == hWnd)
            return old;
        q->active = hWnd;
        if (hWnd)
            g_foreground = hWnd;
        if (w && w->owner)
            if (Window* o = find_window(w->owner))
                o->lastActivePopup = hWnd;
        // The focus lives in the active window: a focus outside the newly active one is lost.
        Window* f = find_window(q->focus);
        if (f) {
            Window* r = f;
            while (r->parent && find_window(r->parent))
                r = find_window(r->parent);
            if (r->hwnd != hWnd) {
                lostFocus = q->focus;
                q->focus = nullptr;
            }
        }
    }
    // The frame shows the change first (WM_NCACTIVATE), then the window hears of it.
    if (old) {
        send(old, WM_NCACTIVATE, FALSE, 0);
        send(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)hWnd);
    }
    if (lostFocus)
        send(lostFocus, WM_KILLFOCUS, 0, 0);
    if (hWnd) {
        send(hWnd, WM_NCACTIVATE, TRUE, 0);
        send(hWnd, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
    }
    return old;
}

HWND WINAPI GetFocus(void) {
    auto q = current_queue();
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    return find_window(q->focus) ? q->focus : nullptr;
}

HWND WINAPI SetFocus(HWND hWnd) {
    std::shared_ptr<ThreadQueue> q;
    HWND old, root = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = hWnd ? get_window(hWnd) : nullptr;
        if (hWnd && (!w || is_desktop(hWnd)))
            return nullptr;
        q = w ? w->queue : current_queue();
        old = find_window(q->focus) ? q->focus : nullptr;
        if (old == hWnd)
            return old;
        q->focus = hWnd;
        if (w) {
            Window* r = w;
            while (r->parent && find_window(r->parent))
                r = find_window(r->parent);
            root = r->hwnd;
        }
    }
    if (root && root != GetActiveWindow() && GetWindowThreadProcessId(root, nullptr) == thread_id() &&
        !(GetWindowLongA(root, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
        SetActiveWindow(root);
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        q->focus = hWnd;  // activation may have moved the focus; the caller's choice wins
    }
    if (old)
        send(old, WM_KILLFOCUS, (WPARAM)hWnd, 0);
    if (hWnd)
        send(hWnd, WM_SETFOCUS, (WPARAM)old, 0);
    return old;
}

static HWND g_capture = nullptr;

HWND WINAPI GetCapture(void) {
    std::lock_guard<std::recursive_mutex> lk(g_wm);
    return find_window(g_capture) ? g_capture : nullptr;
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (hWnd && !get_window(hWnd))
            return nullptr;
        old = find_window(g_capture) ? g_capture : nullptr;
        g_capture = hWnd;
    }
    if (old && old != hWnd)
        send(old, WM_CAPTURECHANGED, 0, (LPARAM)hWnd);
    return old;
}

BOOL WINAPI ReleaseCapture(void) {
    HWND old;
    {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        old = find_window(g_capture) ? g_capture : nullptr;
        g_capture = nullptr;
    }
    if (old)
        send(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

// ---- layered windows (state for the drawing layer) ----

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags) {
    return on_window(hwnd, FALSE, [&](Window* w) {
        if (!(w->exStyle & WS_EX_LAYERED) || (dwFlags & ~(DWORD)(LWA_COLORKEY | LWA_ALPHA))) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        w->layeredKey = crKey;
        w->layeredAlpha = bAlpha;
        w->layeredFlags = dwFlags;
        return TRUE;
    });
}

BOOL WINAPI GetLayeredWindowAttributes(HWND hwnd, COLORREF* pcrKey, BYTE* pbAlpha, DWORD* pdwFlags) {
    return on_window(hwnd, FALSE, [&](Window* w) {
        if (!(w->exStyle & WS_EX_LAYERED)) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (pcrKey)
            *pcrKey = w->layeredKey;
        if (pbAlpha)
            *pbAlpha = w->layeredAlpha;
        if (pdwFlags)
            *pdwFlags = w->layeredFlags;
        return TRUE;
    });
}

// ---- default procedure ----

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (g_defHook) {
        LRESULT r;
        if (g_defHook(hWnd, Msg, wParam, lParam, &r))
            return r;
    }
    switch (Msg) {
    case WM_NCCREATE: {
        auto* cs = (CREATESTRUCTA*)lParam;
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            if (Window* w = find_window(hWnd))
                w->text = cs->lpszName;
        }
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        auto* r = (RECT*)lParam;
        if (!r)
            return 0;
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        if (w && !w->minimized)
            *r = default_client(w, *r);
        else if (w)
            *r = RECT{r->left, r->top, r->left, r->top};
        return 0;
    }
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_WINDOWPOSCHANGED: {
        auto* wp = (WINDOWPOS*)lParam;
        if (!wp)
            return 0;
        RECT c;
        POINT o;
        WPARAM kind;
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = find_window(hWnd);
            if (!w)
                return 0;
            c = w->client;
            o = POINT{w->client.left, w->client.top};
            kind = w->minimized ? SIZE_MINIMIZED : w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        }
        if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))
            send(hWnd, WM_SIZE, kind, MAKELPARAM(c.right - c.left, c.bottom - c.top));
        if (!(wp->flags & SWP_NOMOVE) || (wp->flags & SWP_FRAMECHANGED))
            send(hWnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
        return 0;
    }
    case WM_SETTEXT: {
        bool publish;
        {
            std::lock_guard<std::recursive_mutex> lk(g_wm);
            Window* w = find_window(hWnd);
            if (!w)
                return FALSE;
            w->text = lParam ? (const char*)lParam : "";
            publish = !w->parent && !w->messageOnly;
        }
        if (publish)
            desktop_publish(hWnd);
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        if (!w || !lParam || (int)wParam <= 0)
            return 0;
        int n;
        copy_text(w->text, (LPSTR)lParam, (int)wParam, &n);
        return n;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        return w ? (LRESULT)w->text.size() : 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hWnd)) {
            HWND f = GetFocus();
            if (!f || (f != hWnd && !IsChild(hWnd, f)))
                SetFocus(hWnd);
        }
        return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: send(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hWnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4 && (HIWORD(lParam) & 0x2000))  // Alt+F4
            PostMessageA(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETFONT: {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        if (Window* w = find_window(hWnd))
            w->font = (HFONT)wParam;
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        return w ? (LRESULT)w->font : 0;
    }
    case WM_NCHITTEST: {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        std::lock_guard<std::recursive_mutex> lk(g_wm);
        Window* w = find_window(hWnd);
        if (!w)
            return HTNOWHERE;
        RECT wr = window_rect_screen(w);
        if (!PtInRect(&wr, pt))
            return HTNOWHERE;
        POINT o = client_origin(w);
        RECT cr{o.x, o.y, o.x + w->client.right - w->client.left, o.y + w->client.bottom - w->client.top};
        if (PtInRect(&cr, pt))
            return HTCLIENT;
        if ((w->style & WS_CAPTION) == WS_CAPTION && pt.y < cr.top)
            return HTCAPTION;
        return HTBORDER;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
    case WM_POWERBROADCAST: return TRUE;
    case WM_NOTIFYFORMAT: return 1;  // NFR_ANSI
    case WM_GETMINMAXINFO:
    default: return 0;
    }
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// ---- metrics ----

int WINAPI GetSystemMetrics(int nIndex) {
    RECT p = primary_rect(), v = virtual_screen_rect();
    switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED: return p.right - p.left;
    case SM_CYSCREEN:
    case SM_CYMAXIMIZED: return p.bottom - p.top;
    case SM_CYFULLSCREEN: return p.bottom - p.top - kCaption;
    case SM_CXVIRTUALSCREEN: return v.right - v.left;
    case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
    case SM_XVIRTUALSCREEN: return v.left;
    case SM_YVIRTUALSCREEN: return v.top;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return kScroll;
    case SM_CYCAPTION: return kCaption;
    case SM_CYSMCAPTION: return kSmCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    case SM_CXEDGE:
    case SM_CYEDGE: return kEdge;
    case SM_CYMENU: return kMenu;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXSIZE:
    case SM_CYSIZE: return kCaption;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXMAXTRACK: return v.right - v.left + 2 * kFrame;
    case SM_CYMAXTRACK: return v.bottom - v.top + 2 * kFrame;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CMONITORS: return monitor_count();
    case SM_REMOTESESSION: return 0;
    }
    return 0;
}

}  // extern "C"

extern "C" DWORD WINAPI WpUserProcessNumber(void) { return known_process_number(); }
