#pragma once
// Pixel surfaces and the internal interface user32 uses to draw into windows.
// A surface is width x height pixels in one of the DIB layouts (1, 4, 8, 16, 24 or 32 bits);
// row 0 is the top row, `stride` is signed so bottom-up DIBs keep their caller-visible layout.
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace wp {

struct Surface {
    int width = 0;
    int height = 0;
    int bpp = 32;
    uint8_t* bits = nullptr;       // first byte of the top row
    ptrdiff_t stride = 0;          // bytes from one row to the one below it
    std::vector<RGBQUAD> palette;  // for 1, 4 and 8 bits
    std::vector<uint8_t> storage;  // owned pixels (empty when the bits live elsewhere)
    bool rgb565 = false;           // 16 bits as 5-6-5 (BI_BITFIELDS) instead of 5-5-5
    bool monochrome_ddb = false;   // CreateBitmap(1 bpp): 0 = black, 1 = white, colours from the DC
    // A window's pixels that other processes' screens read: a lock in the shared memory after
    // them, held by a GDI call drawing on them and by a screen read copying them (null for other
    // surfaces). See LockSurfaceGuard.
    struct SurfaceGuard* guard = nullptr;

    // 0x00RRGGBB of one pixel; no bounds check.
    uint32_t Get(int x, int y) const;
    void Put(int x, int y, uint32_t rgb);
    uint32_t* Row32(int y) const { return reinterpret_cast<uint32_t*>(bits + y * stride); }
    uint8_t* Row(int y) const { return bits + y * stride; }
};

// Row bytes of a DIB of this width and depth: 4-byte aligned.
inline size_t DibStride(int width, int bpp) { return ((size_t(width) * bpp + 31) / 32) * 4; }

// The most pixel memory one surface may take: a 32-bit process cannot count on more.
constexpr size_t kMaxSurfaceBytes = size_t(256) << 20;
// A shared window surface's guard, on the page after its pixels' last page, so a reader can map
// the pixels read-only and the guard writable (GuardOffset: where that page starts).
struct SurfaceGuard {
    pthread_mutex_t mutex;                      // process-shared; a holder that dies leaves it usable
    std::atomic<uint32_t> read_waits_since_ms;  // a read waiting (0: none): drawing calls let it in first
};
constexpr size_t kGuardPageBytes = 4096;
inline size_t GuardOffset(size_t pixel_bytes) {
    return (pixel_bytes + kGuardPageBytes - 1) / kGuardPageBytes * kGuardPageBytes;
}
bool InitSurfaceGuard(SurfaceGuard* at);
// Takes a surface's guard to draw on it or to read it, waiting for its holder: a drawing call or
// a copy lasts milliseconds, so after a wait no holder takes (one stopped mid-way, a guard another
// process broke) the caller goes on without it: false, and nothing to unlock.
bool LockSurfaceGuard(SurfaceGuard* guard, bool read);
void UnlockSurfaceGuard(SurfaceGuard* guard);

// A top-down surface with its own zeroed pixels; nullptr when the size is out of range or the
// memory is not there.
std::shared_ptr<Surface> CreateSurface(int width, int height, int bpp = 32);

// The virtual screen: what GetDC(NULL) draws on. Default 1920x1080.
std::shared_ptr<Surface> ScreenSurface();
// A new cleared screen of this size (false when it cannot be made); the window manager calls it
// with its monitor layout, so the two stay one screen.
bool ResizeScreenSurface(int width, int height);
// The window manager composes the screen from its windows. A screen DC that GetDC(NULL) hands
// out is composed on read: a blit, GetPixel or screenshot from it composes the area it reads,
// when it reads it, and nothing else.
using ScreenComposer = void (*)(const RECT* area);  // area null: the whole screen
// Composes a screen area (inside the screen) into 32-bit rows of `stride` pixels starting at
// `dst` instead of the framebuffer: a 1:1 grab then writes its picture once. False: not done.
using ScreenComposerInto = bool (*)(const RECT& area, uint32_t* dst, ptrdiff_t stride);
void SetScreenComposer(ScreenComposer composer, ScreenComposerInto into);
void ComposeScreen(const RECT* area);
bool ComposeScreenInto(const RECT& area, uint32_t* dst, ptrdiff_t stride);
void SetComposedOnRead(HDC hdc);

// A device context over a surface owned elsewhere (a window's), drawing at `origin` (device
// coordinates of the DC's 0,0) and clipped to `clip` (surface coordinates). Delete it with
// DeleteDC or ReleaseSurfaceDC. The DC keeps the surface alive.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const RECT& clip, HWND hwnd = nullptr);
BOOL ReleaseSurfaceDC(HDC hdc);
// Rows of a top-down 32-bit picture made when they are drawn: pixels x .. x + n - 1 of row `y`
// into `out`.
using PictureRowSource = void (*)(void* context, int y, int x, int n, uint32_t* out);
// StretchDIBits (SRCCOPY) of a top-down 32-bit picture of width x height whose rows `row` makes,
// each one just before it is copied and only those the destination shows (of a row cut to fewer
// columns, and on processors without AVX-512 of a shrunk one, only the columns shown), so the
// picture is never whole in memory: the same pixels as StretchDIBits of the whole picture. False
// (nothing drawn) for a bad DC or size and for a DC stretching in HALFTONE mode.
bool StretchPictureRows(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, int width, int height,
                        PictureRowSource row, void* context);
// The window a DC was created for (nullptr for memory and screen DCs).
HWND WindowOfDC(HDC hdc);
// The surface a DC draws on (the selected bitmap of a memory DC).
std::shared_ptr<Surface> SurfaceOfDC(HDC hdc);
std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP hbm);

// The window manager tells screenshots where a window's pixels are: its surface and the part of
// it the window covers. Until one is set, WpSaveWindowPng fails with ERROR_CALL_NOT_IMPLEMENTED.
using WindowSurfaceProvider = std::shared_ptr<Surface> (*)(HWND hwnd, RECT* area);
void SetWindowSurfaceProvider(WindowSurfaceProvider provider);

}  // namespace wp
