// The screen: a desktop framebuffer composed from the visible top-level windows in z-order,
// bottom first, honouring window regions and layered attributes (colour key and constant
// alpha). A read from GetDC(NULL)'s DC composes the area it reads, when it reads it, so a screen
// grabber sees what the windows show and pays only for what it takes; opaque rows are copied.
#include "paint_internal.h"

#include <algorithm>

namespace wpuser {

namespace {

struct Layer {
    std::shared_ptr<wp::Surface> pixels;
    RECT screen{};  // window rectangle on the screen
    HRGN region = nullptr;
    bool colorKey = false;
    uint32_t key = 0;  // 0x00RRGGBB
    int alpha = 255;
};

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

std::vector<Layer> visible_layers() {
    std::vector<Layer> layers;
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    const auto& tops = find_window(desktop_hwnd())->children;  // topmost first
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        Window* w = find_window(*it);
        if (!w || w->messageOnly || !(w->style & WS_VISIBLE) || w->minimized)
            continue;
        Layer l;
        l.pixels = root_surface(w);
        if (!l.pixels)
            continue;
        l.screen = window_rect_screen(w);
        l.region = w->region;
        if (w->exStyle & WS_EX_LAYERED) {
            l.colorKey = (w->layeredFlags & LWA_COLORKEY) != 0;
            l.key = to_rgb(w->layeredKey);
            l.alpha = (w->layeredFlags & LWA_ALPHA) ? w->layeredAlpha : 255;
        }
        layers.push_back(l);
    }
    return layers;
}

// Composes the screen rectangle `scr` into rows where screen pixel (x, y) is
// base[(y - scr.top) * stride + x - scr.left].
void compose(const RECT& scr, uint32_t* base, ptrdiff_t stride) {
    const std::vector<Layer> layers = visible_layers();
    auto row = [&](int y) { return base + (y - scr.top) * stride - scr.left; };
    // The desktop shows where no opaque rectangular window covers it: a row's covered spans are
    // not filled only to be written over.
    std::vector<RECT> opaque;
    for (const Layer& l : layers)
        if (!l.region && !l.colorKey && l.alpha == 255)
            opaque.push_back(l.screen);
    const uint32_t desk = to_rgb(GetSysColor(COLOR_DESKTOP));
    std::vector<std::pair<LONG, LONG>> spans;
    for (int y = scr.top; y < scr.bottom; ++y) {
        spans.clear();
        for (const RECT& o : opaque)
            if (y >= o.top && y < o.bottom && o.right > scr.left && o.left < scr.right)
                spans.emplace_back(std::max(o.left, scr.left), std::min(o.right, scr.right));
        std::sort(spans.begin(), spans.end());
        LONG x = scr.left;
        for (const auto& sp : spans) {
            if (sp.first > x)
                std::fill(row(y) + x, row(y) + sp.first, desk);
            x = std::max(x, sp.second);
        }
        if (x < scr.right)
            std::fill(row(y) + x, row(y) + scr.right, desk);
    }
    for (const Layer& l : layers) {
        if (l.alpha == 0)
            continue;
        RECT all{0, 0, l.pixels->width, l.pixels->height};
        for (RECT r : region_rects(l.region, all)) {
            IntersectRect(&r, &r, &all);
            OffsetRect(&r, l.screen.left, l.screen.top);
            if (!IntersectRect(&r, &r, &scr))
                continue;
            const bool opaque = l.alpha == 255 && !l.colorKey;
            for (int y = r.top; y < r.bottom; ++y) {
                const uint32_t* src = l.pixels->Row32(y - l.screen.top) - l.screen.left;
                uint32_t* dst = row(y);
                if (opaque) {
                    // The screen shows no alpha byte: the window's rows as they are, less it.
                    for (int x = r.left; x < r.right; ++x)
                        dst[x] = src[x] & 0xFFFFFF;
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
    }
}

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

void compose_screen(const RECT* area) {
    auto screen = wp::ScreenSurface();
    if (!screen || screen->bpp != 32)
        return;
    RECT scr{0, 0, screen->width, screen->height};
    if (area && !IntersectRect(&scr, &scr, area))
        return;
    compose(scr, screen->Row32(scr.top) + scr.left, screen->stride / 4);
}

void register_screen() {
    wp::SetWindowSurfaceProvider(window_pixels);
    wp::SetScreenComposer(compose_screen, compose_into);
}

}  // namespace wpuser
