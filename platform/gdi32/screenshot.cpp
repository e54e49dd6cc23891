// PNG snapshots of surfaces, the screen and windows.
#include <sim/gdi.h>
#include <sim/screenshot.h>

#include <wp/gdi_objects.h>

#include <png.h>

#include <cstdio>

namespace {

// Writes surfaces out as 8-bit RGB PNG files. The entry points get a surface from a GDI handle,
// the screen or the registered window provider, cut it to the visible part where a window covers
// only some of it, and pass it to Save, which turns a failure into a last error and FALSE.
// Composition of the screen runs with the GDI lock released, because the composer takes the window
// manager's lock and the window manager calls GDI while holding it.
wp::WindowSurfaceProvider g_window_surfaces = nullptr;

bool WritePng(const wp::Surface& s, const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(f);
        return false;
    }
    std::vector<uint8_t> row(size_t(s.width) * 3);
    // libpng reports errors by jumping back here, so a failure in the calls below ends in this
    // cleanup. The row buffer is built before this point so that no jump skips its destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            uint32_t c = s.Get(x, y);
            // Get returns 0xRRGGBB whatever the surface's format, so 0x123456 is stored as the
            // bytes 12, 34, 56 (hex).
            row[size_t(x) * 3] = uint8_t(c >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may show up only here.
    return fclose(f) == 0;
}

// A view of one rectangle of a surface (no copy).
std::shared_ptr<wp::Surface> Crop(const std::shared_ptr<wp::Surface>& s, const RECT& area) {
    RECT r = wp::gdi::Intersect(area, RECT{0, 0, s->width, s->height});
    if (wp::gdi::Empty(r))
        return nullptr;
    // The copy keeps stride, depth and palette, while its bits point into the pixels of s, so the
    // caller must hold s for as long as it uses the view.
    auto view = std::make_shared<wp::Surface>(*s);
    view->storage.clear();
    view->width = r.right - r.left;
    view->height = r.bottom - r.top;
    // With 32-bit pixels, stride 400, top 2 and left 10, the view starts 2 * 400 + 10 * 4 = 840
    // bytes in.
    view->bits = s->bits + r.top * s->stride + ptrdiff_t(r.left) * (s->bpp / 8);
    return view;
}

BOOL Save(const std::shared_ptr<wp::Surface>& s, const char* path) {
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!path || !WritePng(*s, path)) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

extern "C" BOOL WpSaveSurfacePng(HANDLE object, const char* path) {
    bool compose = false;
    {
        std::lock_guard<wp::gdi::GdiLock> g(wp::gdi::Lock());
        auto dc = wp::gdi::GetDC(static_cast<HDC>(object));
        compose = dc && dc->composed_on_read;
    }
    if (compose)
        wp::ComposeScreen(nullptr);
    std::lock_guard<wp::gdi::GdiLock> g(wp::gdi::Lock());
    // Looked up afresh, since the handle may have been deleted while the lock was released.
    auto o = wp::gdi::Find(object);
    std::shared_ptr<wp::Surface> s;
    if (o && o->kind == wp::gdi::Kind::DC) {
        auto& dc = static_cast<wp::gdi::DC&>(*o);
        s = dc.TargetShared();
        if (s && dc.type == wp::gdi::DC::Surface) {
            // A window's DC shows only its part of the surface.
            auto view = Crop(s, dc.bounds);
            if (!view) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            return Save(view, path);
        }
    } else if (o && o->kind == wp::gdi::Kind::Bitmap)
        s = wp::SurfaceOfBitmap(static_cast<HBITMAP>(object));
    return Save(s, path);
}

extern "C" BOOL WpSaveScreenPng(const char* path) {
    wp::ComposeScreen(nullptr);
    // The returned shared pointer keeps this surface alive even if a resize replaces the screen
    // during the write.
    return Save(wp::ScreenSurface(), path);
}

void wp::SetWindowSurfaceProvider(WindowSurfaceProvider provider) {
    std::lock_guard<wp::gdi::GdiLock> g(wp::gdi::Lock());
    g_window_surfaces = provider;
}

extern "C" BOOL WpSaveWindowPng(HWND hwnd, const char* path) {
    std::shared_ptr<wp::Surface> view;
    {
        std::lock_guard<wp::gdi::GdiLock> g(wp::gdi::Lock());
        if (!g_window_surfaces) {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return FALSE;
        }
        RECT area{};
        auto s = g_window_surfaces(hwnd, &area);
        if (!s) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        view = Crop(s, area);
        if (!view) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return Save(view, path);
    }
}
