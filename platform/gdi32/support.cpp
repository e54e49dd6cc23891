// Surfaces, the virtual screen, the thread error and the rectangle arithmetic of the drawing layer.
#include <wp/gdi_objects.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace wp {

namespace {
// Longer than any drawing call or copy of one window takes on a loaded machine, where a thread
// holding a guard was measured stalled for over 500 ms: how long a drawing call waits for a read
// that holds the guard.
constexpr long kGuardWaitMs = 2000;
// A drawing call lets a waiting read go first, until the read has the guard or has waited this
// long (it ended or stopped while it waited). On a loaded machine a woken reader can take hundreds
// of ms to run; a drawing call that took the guard back before it did, call after call, made the
// read give up and copy a half-drawn window.
constexpr uint32_t kPoliteWaitMs = 2000;
// How long a read waits: past the drawing calls' polite wait, so a read gives up only on a
// drawing call that stopped with the guard held.
constexpr long kReadWaitMs = kPoliteWaitMs + kGuardWaitMs;

// The machine's clock, the same in every process.
uint32_t MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t((uint64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
}  // namespace

bool InitSurfaceGuard(SurfaceGuard* at) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0)
        return false;
    const bool made = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
                      pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
                      pthread_mutex_init(&at->mutex, &a) == 0;
    pthread_mutexattr_destroy(&a);
    at->read_waits_since_ms.store(0);
    return made;
}

bool LockSurfaceGuard(SurfaceGuard* guard, bool read) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    if (read) {
        guard->read_waits_since_ms.store(std::max<uint32_t>(MonotonicMs(), 1));
    } else {
        // A program drawing call after call would keep a screen read out for as long as it draws;
        // a read that waits longer (its process ended while it waited) is not waited for.
        for (uint32_t since; (since = guard->read_waits_since_ms.load(std::memory_order_relaxed)) != 0 &&
                             MonotonicMs() - since < kPoliteWaitMs;) {
            const timespec pause{0, 50 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    const long wait_ms = read ? kReadWaitMs : kGuardWaitMs;
    until.tv_nsec += wait_ms % 1000 * 1000000;
    until.tv_sec += wait_ms / 1000 + until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    int r = pthread_mutex_timedlock(&guard->mutex, &until);
    if (read)
        guard->read_waits_since_ms.store(0);
    if (r == EOWNERDEAD) {
        // Its holder ended in the middle: the pixels are as it left them, the guard usable again.
        pthread_mutex_consistent(&guard->mutex);
        r = 0;
    }
    return r == 0;
}

void UnlockSurfaceGuard(SurfaceGuard* guard) { pthread_mutex_unlock(&guard->mutex); }

uint32_t Surface::Get(int x, int y) const {
    const uint8_t* row = bits + y * stride;
    switch (bpp) {
    case 32: return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    case 24: {
        const uint8_t* p = row + x * 3;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    case 16: {
        // 5-5-5, the BI_RGB layout of 16-bit DIBs; bits widened with their top bits.
        uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
        if (rgb565) {
            uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
        }
        uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        return (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
    }
    default: {
        unsigned idx;
        if (bpp == 8)
            idx = row[x];
        else if (bpp == 4)
            idx = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        else
            idx = (row[x >> 3] >> (7 - (x & 7))) & 1;
        if (idx >= palette.size())
            return 0;
        const RGBQUAD& q = palette[idx];
        return (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
    }
    }
}

namespace {
unsigned NearestIndex(const std::vector<RGBQUAD>& pal, uint32_t rgb) {
    int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    unsigned best = 0;
    int best_d = 1 << 30;
    for (unsigned i = 0; i < pal.size(); ++i) {
        int dr = pal[i].rgbRed - r, dg = pal[i].rgbGreen - g, db = pal[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
            best_d = d;
            best = i;
            if (!d)
                break;
        }
    }
    return best;
}
}  // namespace

void Surface::Put(int x, int y, uint32_t rgb) {
    uint8_t* row = bits + y * stride;
    switch (bpp) {
    case 32: reinterpret_cast<uint32_t*>(row)[x] = rgb & 0xFFFFFF; return;
    case 24: {
        uint8_t* p = row + x * 3;
        p[0] = rgb & 255;
        p[1] = (rgb >> 8) & 255;
        p[2] = (rgb >> 16) & 255;
        return;
    }
    case 16:
        if (rgb565) {
            reinterpret_cast<uint16_t*>(row)[x] =
                uint16_t((((rgb >> 19) & 31) << 11) | (((rgb >> 10) & 63) << 5) | ((rgb >> 3) & 31));
            return;
        }
        reinterpret_cast<uint16_t*>(row)[x] =
            uint16_t((((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31));
        return;
    default: {
        unsigned idx = NearestIndex(palette, rgb);
        if (bpp == 8)
            row[x] = uint8_t(idx);
        else if (bpp == 4) {
            int sh = (x & 1) ? 0 : 4;
            row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << sh)) | (idx << sh));
        } else {
            int sh = 7 - (x & 7);
            row[x >> 3] = uint8_t((row[x >> 3] & ~(1 << sh)) | ((idx & 1) << sh));
        }
    }
    }
}

std::shared_ptr<Surface> CreateSurface(int width, int height, int bpp) {
    // 16384 per side keeps every byte offset within 32 bits for 32-bit pixels.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    size_t bytes = DibStride(width, bpp) * size_t(height);
    if (bytes > kMaxSurfaceBytes)
        return nullptr;
    auto s = std::make_shared<Surface>();
    s->width = width;
    s->height = height;
    s->bpp = bpp;
    s->stride = ptrdiff_t(DibStride(width, bpp));
    try {
        s->storage.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    s->bits = s->storage.data();
    if (bpp <= 8) {
        s->palette.assign(size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
        if (bpp == 1)
            s->palette[1] = RGBQUAD{255, 255, 255, 0};
    }
    return s;
}

namespace {
std::shared_ptr<Surface>& ScreenSlot() {
    static auto* s = new std::shared_ptr<Surface>(CreateSurface(1920, 1080, 32));
    return *s;
}
}  // namespace

std::shared_ptr<Surface> ScreenSurface() {
    std::lock_guard<gdi::GdiLock> g(gdi::Lock());
    return ScreenSlot();
}

namespace {
std::atomic<ScreenComposer> g_composer{nullptr};
std::atomic<ScreenComposerInto> g_composerInto{nullptr};
}  // namespace

void SetScreenComposer(ScreenComposer composer, ScreenComposerInto into) {
    g_composer = composer;
    g_composerInto = into;
}

bool ComposeScreenInto(const RECT& area, uint32_t* dst, ptrdiff_t stride) {
    ScreenComposerInto c = g_composerInto.load();
    return c && c(area, dst, stride);
}

// Called without the GDI lock: the composer takes the window manager's, and the window manager
// calls GDI with its own held.
void ComposeScreen(const RECT* area) {
    if (ScreenComposer c = g_composer.load())
        c(area);
}

void SetComposedOnRead(HDC hdc) {
    std::lock_guard<gdi::GdiLock> g(gdi::Lock());
    if (auto dc = gdi::GetDC(hdc))
        if (dc->type == gdi::DC::Screen)
            dc->composed_on_read = true;
}

bool ResizeScreenSurface(int width, int height) {
    auto s = CreateSurface(width, height, 32);
    if (!s)
        return false;
    std::lock_guard<gdi::GdiLock> g(gdi::Lock());
    ScreenSlot() = s;
    return true;
}

}  // namespace wp

extern "C" DWORD WpGetScreenPixel(int x, int y) {
    const RECT one{x, y, x + 1, y + 1};
    wp::ComposeScreen(&one);
    auto s = wp::ScreenSurface();
    if (x < 0 || y < 0 || x >= s->width || y >= s->height)
        return CLR_INVALID;
    return wp::gdi::ToColorRef(s->Get(x, y));
}

namespace wp::gdi {

void SetError(DWORD code) { SetLastError(code); }

void ComposeRead(HDC hdc, int x, int y, int w, int h) {
    RECT area;
    {
        std::lock_guard<GdiLock> g(Lock());
        auto dc = GetDC(hdc);
        if (!dc || !dc->composed_on_read)
            return;
        const int x0 = dc->DevX(x), y0 = dc->DevY(y), x1 = dc->DevX((long long)x + w), y1 = dc->DevY((long long)y + h);
        area = RECT{std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 1, std::max(y0, y1) + 1};
    }
    wp::ComposeScreen(&area);
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (Empty(r))
        r = RECT{0, 0, 0, 0};
    return r;
}

std::vector<RECT> Subtract(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> cur = a;
    for (const RECT& cut : b) {
        std::vector<RECT> next;
        for (const RECT& r : cur) {
            RECT i = Intersect(r, cut);
            if (Empty(i)) {
                next.push_back(r);
                continue;
            }
            // Up to four pieces: above, below, left and right of the cut.
            if (r.top < i.top)
                next.push_back(RECT{r.left, r.top, r.right, i.top});
            if (i.bottom < r.bottom)
                next.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
            if (r.left < i.left)
                next.push_back(RECT{r.left, i.top, i.left, i.bottom});
            if (i.right < r.right)
                next.push_back(RECT{i.right, i.top, r.right, i.bottom});
        }
        cur.swap(next);
    }
    return cur;
}

std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> out;
    for (const RECT& x : a)
        for (const RECT& y : b) {
            RECT i = Intersect(x, y);
            if (!Empty(i))
                out.push_back(i);
        }
    return out;
}

std::vector<RECT> Union(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> out = a;
    for (const RECT& r : Subtract(b, a))
        out.push_back(r);
    return out;
}

}  // namespace wp::gdi
