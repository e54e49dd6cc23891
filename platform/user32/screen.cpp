// The screen: a desktop framebuffer composed from the visible top-level windows in z-order,
// bottom first, honouring window regions and layered attributes (colour key and constant
// alpha). A read from GetDC(NULL)'s DC composes the area it reads, when it reads it, so a screen
// grabber sees what the windows show and pays only for what it takes; opaque rows are copied.
#include "paint_internal.h"

#include <wp/gdi_objects.h>
#include <wp/streamed_rows.h>

#include <sim/user32.h>

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wpuser {

namespace {

struct Layer {
    std::shared_ptr<wp::Surface> pixels;
    RECT screen{};  // window rectangle on the screen
    bool shaped = false;
    std::vector<RECT> rects;  // what a window region keeps (window coordinates) when shaped
    bool colorKey = false;
    uint32_t key = 0;  // 0x00RRGGBB
    int alpha = 255;
    bool topmost = false;
    uint64_t zstamp = 0;
};

// A read of a megabyte or more leaves the caches before anyone reads it back (a grab copies the
// picture on at once, a frame at a time, and what it leaves in the caches is gone by the next
// tick): such a read streams its stores past the caches (wp/streamed_rows.h), fetching the
// window's rows ahead.
constexpr size_t kStreamedReadBytes = size_t(1) << 20;

std::atomic<int> g_storeLimit{0};  // WpUserLimitScreenReadStores: bytes, 0 for none

wp::StoreWidth widest_store() {
    const int limit = g_storeLimit.load(std::memory_order_relaxed);
    return limit > 0 && limit < int(wp::ProcessorWidestStore()) ? wp::kStore16 : wp::ProcessorWidestStore();
}

// The screen shows no alpha byte: a window's opaque row as it is, less it (this is the one pass
// a grab makes over its picture); streamed when `stream` gives a store width, else four pixels
// at a time.
void copy_without_alpha(uint32_t* dst, const uint32_t* src, int n, int stream) {
    if (stream)
        return wp::StreamSpan<true>(dst, src, n, 0xFFFFFF, 0, wp::StoreWidth(stream));
    int x = 0;
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), rgb));
    for (; x < n; ++x)
        dst[x] = src[x] & 0xFFFFFF;
}

// The desktop's colour over a span of a row, as copy_without_alpha writes.
void fill_span(uint32_t* dst, int n, uint32_t value, int stream) {
    if (stream)
        return wp::StreamSpan<false>(dst, nullptr, n, 0, value, wp::StoreWidth(stream));
    int x = 0;
    const __m128i four = _mm_set1_epi32(int(value));
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), four);
    for (; x < n; ++x)
        dst[x] = value;
}

uint32_t to_rgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

uint32_t blend(uint32_t src, uint32_t dst, int a) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= uint32_t((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Rectangles of a window region in window coordinates; one covering everything without one.
std::vector<RECT> region_rects(HRGN rgn, const RECT& all) {
    if (!rgn)
        return {all};
    DWORD n = GetRegionData(rgn, 0, nullptr);
    if (!n)
        return {};  // a region that went away shows nothing rather than everything
    std::vector<BYTE> buf(n);
    auto* data = reinterpret_cast<RGNDATA*>(buf.data());
    if (GetRegionData(rgn, n, data) != n)
        return {};
    const RECT* r = reinterpret_cast<const RECT*>(data->Buffer);
    return std::vector<RECT>(r, r + data->rdh.nCount);
}

std::shared_ptr<wp::Surface> window_pixels(HWND hwnd, RECT* area) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    Window* w = find_window(hwnd);
    if (!w || is_desktop(hwnd) || w->messageOnly)
        return nullptr;
    Window* root = root_of(w);
    auto s = root_surface(root);
    if (!s)
        return nullptr;
    RECT r = window_rect_screen(w), rs = window_rect_screen(root);
    OffsetRect(&r, -rs.left, -rs.top);
    *area = r;
    return s;
}

}  // namespace

namespace {

// This process's visible top-level windows, topmost first (wm_lock held).
std::vector<Layer> own_layers(std::vector<int>* fds) {
    std::vector<Layer> layers;
    const auto& tops = find_window(desktop_hwnd())->children;
    for (HWND h : tops) {
        Window* w = find_window(h);
        if (!w || w->messageOnly || !(w->style & WS_VISIBLE) || w->minimized)
            continue;
        Layer l;
        l.pixels = root_surface(w);
        if (!l.pixels)
            continue;
        if (fds) {
            int fd = w->surface ? static_cast<PaintState*>(w->surface)->fd : -1;
            fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
            if (fd < 0)
                continue;  // pixels only this process can see
            fds->push_back(fd);
        }
        l.screen = window_rect_screen(w);
        if (w->region) {
            l.shaped = true;
            l.rects = region_rects(w->region, RECT{0, 0, l.pixels->width, l.pixels->height});
        }
        if (w->exStyle & WS_EX_LAYERED) {
            l.colorKey = (w->layeredFlags & LWA_COLORKEY) != 0;
            l.key = to_rgb(w->layeredKey);
            l.alpha = (w->layeredFlags & LWA_ALPHA) ? w->layeredAlpha : 255;
        }
        l.topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
        l.zstamp = w->zstamp;
        layers.push_back(std::move(l));
    }
    return layers;
}

// Read-only mappings of other processes' window pixels, kept while their windows show, so a
// grab maps a window once rather than on every read.
struct Mapped {
    uint32_t procno;
    std::shared_ptr<wp::Surface> pixels;
    bool seen;
};
std::mutex g_mappedLock;
auto& g_mapped = *new std::map<std::pair<dev_t, ino_t>, Mapped>;

std::shared_ptr<wp::Surface> map_pixels(uint32_t procno, int fd, const LayerRecord& r) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    std::lock_guard<std::mutex> lk(g_mappedLock);
    auto it = g_mapped.find(key);
    if (it != g_mapped.end() && it->second.procno == procno && it->second.pixels->width == r.width &&
        it->second.pixels->height == r.height && it->second.pixels->stride == r.stride) {
        it->second.seen = true;
        return it->second.pixels;
    }
    // The sizes come from another process: the mapping must hold every row they describe.
    if (r.width <= 0 || r.height <= 0 || r.stride < r.width * 4 || r.width > 0x8000 ||
        (uint64_t)r.stride * (uint64_t)r.height > wp::kMaxSurfaceBytes ||
        (uint64_t)st.st_size < (uint64_t)r.stride * (uint64_t)r.height)
        return nullptr;
    const size_t bytes = (size_t)r.stride * (size_t)r.height, at = wp::GuardOffset(bytes);
    void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // The guard, when the memory holds one: taken while the pixels are copied.
    void* g = (uint64_t)st.st_size >= (uint64_t)at + wp::kGuardPageBytes
                  ? mmap(nullptr, wp::kGuardPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)at)
                  : MAP_FAILED;
    std::shared_ptr<wp::Surface> s(new (std::nothrow) wp::Surface, [p, bytes, g](wp::Surface* x) {
        munmap(p, bytes);
        if (g != MAP_FAILED)
            munmap(g, wp::kGuardPageBytes);
        delete x;
    });
    if (!s)
        return nullptr;
    s->width = r.width;
    s->height = r.height;
    s->bits = static_cast<uint8_t*>(p);
    s->stride = r.stride;
    if (g != MAP_FAILED)
        s->guard = static_cast<wp::SurfaceGuard*>(g);
    g_mapped[key] = Mapped{procno, s, true};
    return s;
}

// What each other process showed when it last answered (under g_mappedLock).
auto& g_lastShown = *new std::map<uint32_t, std::vector<Layer>>;

// What the desktop's other processes show, each process's windows topmost first.
std::vector<std::vector<Layer>> other_layers() {
    std::vector<std::vector<Layer>> all;
    const std::vector<uint32_t> showing = desktop_showing_processes();
    auto gone = [&](uint32_t procno) { return std::find(showing.begin(), showing.end(), procno) == showing.end(); };
    {
        // The pixels of processes that ended or show nothing any more are let go.
        std::lock_guard<std::mutex> lk(g_mappedLock);
        for (auto it = g_mapped.begin(); it != g_mapped.end();)
            it = gone(it->second.procno) ? g_mapped.erase(it) : std::next(it);
        for (auto it = g_lastShown.begin(); it != g_lastShown.end();)
            it = gone(it->first) ? g_lastShown.erase(it) : std::next(it);
    }
    for (uint32_t procno : showing) {
        std::vector<LayerRecord> records;
        std::vector<RECT> rects;
        std::vector<int> fds;
        const bool answered = desktop_layers_of(procno, &records, &rects, &fds);
        if (!answered) {
            // A process that did not answer in time (a loaded machine runs it late) still shows
            // the windows it showed last, never the desktop in their place.
            for (int fd : fds)
                close(fd);
            std::lock_guard<std::mutex> lk(g_mappedLock);
            auto it = g_lastShown.find(procno);
            if (it != g_lastShown.end() && !it->second.empty())
                all.push_back(it->second);
            continue;
        }
        {
            std::lock_guard<std::mutex> lk(g_mappedLock);
            for (auto& m : g_mapped)
                if (m.second.procno == procno)
                    m.second.seen = false;
        }
        std::vector<Layer> layers;
        size_t at = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const LayerRecord& r = records[i];
            Layer l;
            l.pixels = map_pixels(procno, fds[i], r);
            l.screen = r.screen;
            l.shaped = (r.flags & kLayerShaped) != 0;
            l.rects.assign(rects.begin() + at, rects.begin() + at + r.rects);
            at += r.rects;
            l.colorKey = (r.flags & kLayerColorKey) != 0;
            l.key = r.key;
            l.alpha = std::max(0, std::min(255, (int)r.alpha));
            l.topmost = (r.flags & kLayerTopmost) != 0;
            l.zstamp = r.zstamp;
            if (l.pixels)
                layers.push_back(std::move(l));
        }
        for (int fd : fds)
            close(fd);
        {
            std::lock_guard<std::mutex> lk(g_mappedLock);
            for (auto it = g_mapped.begin(); it != g_mapped.end();)
                it = it->second.procno == procno && !it->second.seen ? g_mapped.erase(it) : std::next(it);
            g_lastShown[procno] = layers;
        }
        if (!layers.empty())
            all.push_back(std::move(layers));
    }
    return all;
}

// Every process's visible top-level windows, bottom first: each process keeps its own order,
// the topmost band lies above the rest, and within a band the processes' windows interleave by
// when each went to the top.
std::vector<Layer> visible_layers() {
    std::vector<std::vector<Layer>> lists = other_layers();
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        lists.push_back(own_layers(nullptr));
    }
    std::vector<Layer> order;  // topmost first
    for (bool band : {true, false}) {
        std::vector<size_t> next(lists.size(), 0);
        for (;;) {
            int best = -1;
            for (size_t i = 0; i < lists.size(); ++i) {
                while (next[i] < lists[i].size() && lists[i][next[i]].topmost != band)
                    ++next[i];
                if (next[i] < lists[i].size() &&
                    (best < 0 || lists[i][next[i]].zstamp > lists[best][next[best]].zstamp))
                    best = (int)i;
            }
            if (best < 0)
                break;
            order.push_back(lists[best][next[best]++]);
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// Composes `layers` over the screen rectangle `scr` into rows where screen pixel (x, y) is
// base[(y - scr.top) * stride + x - scr.left].
void compose_layers(const std::vector<Layer>& layers, const RECT& scr, uint32_t* base, ptrdiff_t stride) {
    auto row = [&](int y) { return base + (y - scr.top) * stride - scr.left; };
    const int stream =
        size_t(scr.right - scr.left) * size_t(scr.bottom - scr.top) * 4 >= kStreamedReadBytes ? widest_store() : 0;
    // The desktop shows where no opaque rectangular window covers it: a row's covered spans are
    // not filled only to be written over.
    std::vector<RECT> opaque;
    for (const Layer& l : layers)
        if (!l.shaped && !l.colorKey && l.alpha == 255)
            opaque.push_back(l.screen);
    // Left to right, so each row's covered spans come out in order.
    std::sort(opaque.begin(), opaque.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
    const uint32_t desk = to_rgb(GetSysColor(COLOR_DESKTOP));
    std::vector<std::pair<LONG, LONG>> spans;
    for (int y = scr.top; y < scr.bottom; ++y) {
        spans.clear();
        for (const RECT& o : opaque)
            if (y >= o.top && y < o.bottom && o.right > scr.left && o.left < scr.right)
                spans.emplace_back(std::max(o.left, scr.left), std::min(o.right, scr.right));
        LONG x = scr.left;
        for (const auto& sp : spans) {
            if (sp.first > x)
                fill_span(row(y) + x, sp.first - x, desk, stream);
            x = std::max(x, sp.second);
        }
        if (x < scr.right)
            fill_span(row(y) + x, scr.right - x, desk, stream);
    }
    // A thread drawing now holds the guards of what it draws on, and reads its windows as they are.
    const bool guarded = !wp::gdi::Lock().HeldHere();
    for (const Layer& l : layers) {
        if (l.alpha == 0)
            continue;
        RECT all{0, 0, l.pixels->width, l.pixels->height};
        RECT shown = all;
        OffsetRect(&shown, l.screen.left, l.screen.top);
        if (!IntersectRect(&shown, &shown, &scr))
            continue;
        // One window at a time: a drawing call holding one guard never waits for a read holding another.
        const bool locked = guarded && l.pixels->guard && wp::LockSurfaceGuard(l.pixels->guard, true);
        for (RECT r : l.shaped ? l.rects : std::vector<RECT>{all}) {
            IntersectRect(&r, &r, &all);
            OffsetRect(&r, l.screen.left, l.screen.top);
            if (!IntersectRect(&r, &r, &scr))
                continue;
            const bool opaque = l.alpha == 255 && !l.colorKey;
            for (int y = r.top; y < r.bottom; ++y) {
                const uint32_t* src = l.pixels->Row32(y - l.screen.top) - l.screen.left;
                uint32_t* dst = row(y);
                if (opaque) {
                    copy_without_alpha(dst + r.left, src + r.left, r.right - r.left, stream);
                    continue;
                }
                for (int x = r.left; x < r.right; ++x) {
                    uint32_t p = src[x] & 0xFFFFFF;
                    if (l.colorKey && p == l.key)
                        continue;
                    dst[x] = l.alpha == 255 ? p : blend(p, dst[x], l.alpha);
                }
            }
        }
        if (locked)
            wp::UnlockSurfaceGuard(l.pixels->guard);
    }
    if (stream)
        _mm_sfence();  // the streamed stores are seen before the picture is handed on
}

// Composes the screen rectangle `scr` into rows where screen pixel (x, y) is
// base[(y - scr.top) * stride + x - scr.left], each window as it shows between drawing calls.
void compose(const RECT& scr, uint32_t* base, ptrdiff_t stride) { compose_layers(visible_layers(), scr, base, stride); }

// A grab's 1:1 copy composed straight into its picture, without the framebuffer in between.
bool compose_into(const RECT& area, uint32_t* dst, ptrdiff_t stride) {
    auto screen = wp::ScreenSurface();
    if (!screen || screen->bpp != 32 || area.left < 0 || area.top < 0 || area.right > screen->width ||
        area.bottom > screen->height || IsRectEmpty(&area))
        return false;
    compose(area, dst, stride);
    return true;
}

}  // namespace

void local_layer_records(std::vector<LayerRecord>* records, std::vector<RECT>* rects, std::vector<int>* fds) {
    std::vector<Layer> layers;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        layers = own_layers(fds);
    }
    for (const Layer& l : layers) {
        LayerRecord r{};
        r.flags = (l.topmost ? kLayerTopmost : 0) | (l.colorKey ? kLayerColorKey : 0) | (l.shaped ? kLayerShaped : 0);
        r.zstamp = l.zstamp;
        r.screen = l.screen;
        r.width = l.pixels->width;
        r.height = l.pixels->height;
        r.stride = (int32_t)l.pixels->stride;
        r.key = l.key;
        r.alpha = l.alpha;
        r.rects = (uint32_t)l.rects.size();
        records->push_back(r);
        rects->insert(rects->end(), l.rects.begin(), l.rects.end());
    }
}

void compose_screen(const RECT* area) {
    auto screen = wp::ScreenSurface();
    if (!screen || screen->bpp != 32)
        return;
    RECT scr{0, 0, screen->width, screen->height};
    if (area && !IntersectRect(&scr, &scr, area))
        return;
    compose(scr, screen->Row32(scr.top) + scr.left, screen->stride / 4);
}

void ensure_screen_composer() {
    static std::once_flag once;
    std::call_once(once, [] {
        wp::SetWindowSurfaceProvider(window_pixels);
        wp::SetScreenComposer(compose_screen, compose_into);
    });
}

}  // namespace wpuser

void WINAPI WpUserLimitScreenReadStores(int bytes) { wpuser::g_storeLimit = bytes > 0 ? bytes : 0; }
