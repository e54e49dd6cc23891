// The display library (sim/display.h): one thread owns the SDL window. Each round it takes the
// composed screen through GetDC(NULL), compares it with what the window shows in tiles, sends
// only the tiles that changed, and turns the window's events into the machine's mouse and
// keyboard input.
#include <windows.h>
#include <sim/display.h>
#include <sim/input.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define WP_DISPLAY_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

const Uint32 kRound_ms = 16;  // about sixty screens a second
const int kTileWidth = 64, kTileHeight = 16;
const auto kExitLimit = std::chrono::seconds(2);

struct KeyRow {
    SDL_Scancode scancode;
    UINT vk;
};
// The keys of a US keyboard that have no run of neighbours below.
const KeyRow kKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_LCTRL, VK_CONTROL},
    {SDL_SCANCODE_RCTRL, VK_CONTROL},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT},
    {SDL_SCANCODE_LALT, VK_MENU},
    {SDL_SCANCODE_RALT, VK_MENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RGUI, VK_RWIN},
};

// The virtual key of a physical key; 0 for one the machine's keyboard does not have.
UINT VirtualKeyOf(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return UINT('A' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return UINT('1' + (sc - SDL_SCANCODE_1));
    if (sc == SDL_SCANCODE_0)
        return '0';
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return UINT(VK_F1 + (sc - SDL_SCANCODE_F1));
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return UINT(VK_NUMPAD1 + (sc - SDL_SCANCODE_KP_1));
    for (const KeyRow& k : kKeys)
        if (k.scancode == sc)
            return k.vk;
    return 0;
}

UINT VirtualButtonOf(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    default: return 0;
    }
}

DWORD ButtonFlags(UINT vk, bool up) {
    switch (vk) {
    case VK_RBUTTON: return up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN;
    case VK_MBUTTON: return up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
    default: return up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
    }
}

// A key stroke as the machine's keyboard sends it, with its scan code and extended flag.
void SendKey(UINT vk, bool up) {
    UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC_EX);
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = WORD(vk);
    in.ki.wScan = WORD(scan & 0xFF);
    in.ki.dwFlags = ((scan & 0xFF00) == 0xE000 ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    SendInput(1, &in, sizeof(in));
}

void SendButton(UINT vk, bool up) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = ButtonFlags(vk, up);
    SendInput(1, &in, sizeof(in));
}

class DesktopWindow {
public:
    bool Start() {
        std::unique_lock<std::mutex> lk(m_lock);
        if (m_state == State::Idle) {
            m_state = State::Starting;
            m_thread = std::thread([this] { Run(); });
            std::atexit([] { Instance().Stop(); });
        }
        m_changed.wait(lk, [this] { return m_state != State::Starting; });
        if (m_state == State::Failed && m_thread.joinable())
            m_thread.join();  // it has said so and ends
        return m_state == State::Running;
    }

    bool WaitPresented(DWORD timeout_ms) {
        std::unique_lock<std::mutex> lk(m_lock);
        if (m_state != State::Running)
            return false;
        unsigned long long target = m_composed + 1;
        return m_changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
            return m_presented >= target || m_state != State::Running;
        }) && m_presented >= target;
    }

    bool Stats(WP_DISPLAY_STATS* out) {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_state != State::Running)
            return false;
        *out = m_stats;
        return true;
    }

    static DesktopWindow& Instance() {
        static DesktopWindow* d = new DesktopWindow;  // lives until the process goes, as its thread may
        return *d;
    }

private:
    enum class State { Idle, Starting, Running, Failed, Stopped };

    void Stop() {
        std::unique_lock<std::mutex> lk(m_lock);
        if (m_state != State::Running)
            return;
        m_stop = true;
        // A display thread held up by a window manager that no longer answers is left behind.
        if (m_changed.wait_for(lk, kExitLimit, [this] { return m_state == State::Stopped; })) {
            lk.unlock();
            m_thread.join();
        } else
            m_thread.detach();
    }

    void SetState(State s) {
        std::lock_guard<std::mutex> lk(m_lock);
        m_state = s;
        m_changed.notify_all();
    }

    void Run() {
        if (!Open()) {
            Close();
            SetState(State::Failed);
            return;
        }
        SetState(State::Running);
        Uint32 next = SDL_GetTicks();
        while (!m_stop) {
            SDL_Event e;
            Uint32 now = SDL_GetTicks();
            int wait = int(next - now);
            if (wait > 0 && SDL_WaitEventTimeout(&e, wait))
                Handle(e);
            while (SDL_PollEvent(&e))
                Handle(e);
            if (int(SDL_GetTicks() - next) >= 0) {
                Present();
                next = SDL_GetTicks() + kRound_ms;
            }
        }
        Close();
        SetState(State::Stopped);
    }

    bool Open() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "display: no desktop session to show the screen on: %s\n", SDL_GetError());
            return false;
        }
        // Without a desktop SDL falls back to a driver that shows nothing: that is no display,
        // unless someone asked for it by name.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
            !std::getenv("SDL_VIDEODRIVER")) {
            std::fprintf(stderr, "display: no desktop session to show the screen on (no X11 or Wayland display)\n");
            return false;
        }
        // On X11 the server's own image transfer: the changed rectangles go to the window as they
        // are, without a GPU renderer in between (which would also make the window anew).
        // Wayland has no such transfer, and keeps SDL's renderer.
        if (driver && std::strcmp(driver, "x11") == 0)
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!Capture())
            return false;
        // A desktop smaller than the screen gets the screen scaled down, its shape kept.
        int w = m_width, h = m_height;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
            (w > usable.w || h > usable.h)) {
            double scale = std::min(double(usable.w) / w, double(usable.h) / h);
            w = std::max(1, int(w * scale));
            h = std::max(1, int(h * scale));
        }
        m_window = SDL_CreateWindow("Desktop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                    SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!m_window) {
            std::fprintf(stderr, "display: cannot open a %dx%d window: %s\n", w, h, SDL_GetError());
            return false;
        }
        SDL_SysWMinfo wm;
        SDL_VERSION(&wm.version);
        if (SDL_GetWindowWMInfo(m_window, &wm) && wm.subsystem == SDL_SYSWM_X11)
            m_stats.window_id = wm.info.x11.window;
        m_repaintAll = true;
        return true;
    }

    void Close() {
        if (m_frame)
            SDL_FreeSurface(m_frame);
        m_frame = nullptr;
        if (m_window)
            SDL_DestroyWindow(m_window);
        m_window = nullptr;
        SDL_Quit();
        if (m_memDC)
            DeleteDC(m_memDC);
        if (m_dib)
            DeleteObject(m_dib);
        m_memDC = nullptr;
        m_dib = nullptr;
    }

    // Buffers for a screen of this size: a top-down 32-bit DIB section the screen is copied into,
    // and the picture the window shows.
    bool Resize(int width, int height) {
        if (m_frame)
            SDL_FreeSurface(m_frame);
        m_frame = nullptr;
        if (m_dib)
            DeleteObject(m_dib);
        m_dib = nullptr;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        if (!m_memDC)
            m_memDC = CreateCompatibleDC(nullptr);
        m_dib = m_memDC ? CreateDIBSection(m_memDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (!m_dib || !bits) {
            std::fprintf(stderr, "display: no room for a %dx%d screen\n", width, height);
            return false;
        }
        SelectObject(m_memDC, m_dib);
        m_bits = static_cast<uint32_t*>(bits);
        m_frame = SDL_CreateRGBSurfaceWithFormatFrom(m_bits, width, height, 32, width * 4, SDL_PIXELFORMAT_RGB888);
        if (!m_frame) {
            std::fprintf(stderr, "display: %s\n", SDL_GetError());
            return false;
        }
        m_width = width;
        m_height = height;
        m_shown.assign(size_t(width) * height, 0);
        m_repaintAll = true;
        return true;
    }

    // The screen as the windows compose it now, into the DIB section.
    bool Capture() {
        HDC screen = GetDC(nullptr);
        if (!screen)
            return false;
        int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
        bool ok = w > 0 && h > 0 && ((w == m_width && h == m_height && m_frame) || Resize(w, h));
        if (ok)
            ok = BitBlt(m_memDC, 0, 0, w, h, screen, 0, 0, SRCCOPY) != FALSE;
        ReleaseDC(nullptr, screen);
        return ok;
    }

    // Whether a tile differs from what the window shows; the shown copy takes it when it does.
    bool TakeTile(int x0, int y0, int x1, int y1) {
        size_t n = size_t(x1 - x0) * 4;
        bool differs = m_repaintAll;
        for (int y = y0; y < y1 && !differs; ++y)
            differs = std::memcmp(m_bits + size_t(y) * m_width + x0, &m_shown[size_t(y) * m_width + x0], n) != 0;
        if (differs)
            for (int y = y0; y < y1; ++y)
                std::memcpy(&m_shown[size_t(y) * m_width + x0], m_bits + size_t(y) * m_width + x0, n);
        return differs;
    }

    void Present() {
        unsigned long long serial;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            serial = ++m_composed;
        }
        if (!Capture())
            return;
        SDL_Surface* target = SDL_GetWindowSurface(m_window);
        if (!target)
            return;
        std::vector<SDL_Rect> rects;
        for (int y0 = 0; y0 < m_height; y0 += kTileHeight) {
            int y1 = std::min(m_height, y0 + kTileHeight), run = -1;
            for (int x0 = 0; x0 <= m_width; x0 += kTileWidth) {
                bool differs = x0 < m_width && TakeTile(x0, y0, std::min(m_width, x0 + kTileWidth), y1);
                if (differs && run < 0)
                    run = x0;
                else if (!differs && run >= 0) {
                    rects.push_back(SDL_Rect{run, y0, std::min(m_width, x0) - run, y1 - y0});
                    run = -1;
                }
            }
        }
        m_repaintAll = false;
        unsigned long long repainted = 0;
        if (!rects.empty()) {
            if (target->w != m_width || target->h != m_height) {
                SDL_BlitScaled(m_frame, nullptr, target, nullptr);
                SDL_UpdateWindowSurface(m_window);
                repainted = (unsigned long long)target->w * target->h;
            } else {
                for (SDL_Rect r : rects) {
                    SDL_Rect d = r;
                    SDL_BlitSurface(m_frame, &r, target, &d);
                    repainted += (unsigned long long)r.w * r.h;
                }
                SDL_UpdateWindowSurfaceRects(m_window, rects.data(), int(rects.size()));
            }
        }
        std::lock_guard<std::mutex> lk(m_lock);
        ++m_stats.frames;
        if (!rects.empty()) {
            ++m_stats.changed_frames;
            m_stats.last_repainted = DWORD(repainted);
            m_stats.repainted += repainted;
        }
        m_presented = serial;
        m_changed.notify_all();
    }

    // A window point as a screen point (the window may show the screen scaled).
    POINT ScreenPoint(int x, int y) {
        int w = 0, h = 0;
        SDL_GetWindowSize(m_window, &w, &h);
        if (w <= 0 || h <= 0 || (w == m_width && h == m_height))
            return POINT{x, y};
        return POINT{LONG(MulDiv(x, m_width, w)), LONG(MulDiv(y, m_height, h))};
    }

    void MoveTo(int x, int y) {
        POINT p = ScreenPoint(x, y);
        WpSimMouseMove(p.x, p.y);
    }

    // What is held goes up when the window loses the keyboard or the mouse, so nothing stays
    // pressed on the machine while the user is elsewhere.
    void ReleaseAll() {
        for (UINT vk : m_keysDown)
            SendKey(vk, true);
        m_keysDown.clear();
        for (UINT vk : m_buttonsDown)
            SendButton(vk, true);
        m_buttonsDown.clear();
    }

    void Handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            // The user closing the screen logs off, as the session's end asks the programs.
            std::thread([] { ExitWindowsEx(EWX_LOGOFF, 0); }).detach();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                m_repaintAll = true;
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                ReleaseAll();
            break;
        case SDL_MOUSEMOTION: MoveTo(e.motion.x, e.motion.y); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            UINT vk = VirtualButtonOf(e.button.button);
            if (!vk)
                break;
            bool up = e.type == SDL_MOUSEBUTTONUP;
            MoveTo(e.button.x, e.button.y);
            SendButton(vk, up);
            if (up)
                m_buttonsDown.erase(std::remove(m_buttonsDown.begin(), m_buttonsDown.end(), vk), m_buttonsDown.end());
            else if (std::find(m_buttonsDown.begin(), m_buttonsDown.end(), vk) == m_buttonsDown.end())
                m_buttonsDown.push_back(vk);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (!notches)
                break;
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi.dwFlags = MOUSEEVENTF_WHEEL;
            in.mi.mouseData = DWORD(notches * WHEEL_DELTA);
            SendInput(1, &in, sizeof(in));
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            UINT vk = VirtualKeyOf(e.key.keysym.scancode);
            if (!vk)
                break;
            bool up = e.type == SDL_KEYUP;
            SendKey(vk, up);
            if (up)
                m_keysDown.erase(std::remove(m_keysDown.begin(), m_keysDown.end(), vk), m_keysDown.end());
            else if (std::find(m_keysDown.begin(), m_keysDown.end(), vk) == m_keysDown.end())
                m_keysDown.push_back(vk);
            break;
        }
        default: break;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    unsigned long long m_composed = 0, m_presented = 0;
    WP_DISPLAY_STATS m_stats{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    // The display thread's own.
    SDL_Window* m_window = nullptr;
    SDL_Surface* m_frame = nullptr;  // over the DIB section's bits
    HDC m_memDC = nullptr;
    HBITMAP m_dib = nullptr;
    uint32_t* m_bits = nullptr;
    int m_width = 0, m_height = 0;
    std::vector<uint32_t> m_shown;
    bool m_repaintAll = true;
    std::vector<UINT> m_keysDown, m_buttonsDown;
};

}  // namespace

WP_DISPLAY_ENTRY BOOL WpDisplayLibraryStart() { return DesktopWindow::Instance().Start(); }

WP_DISPLAY_ENTRY BOOL WpDisplayLibraryWaitPresented(DWORD timeout_ms) {
    return DesktopWindow::Instance().WaitPresented(timeout_ms);
}

WP_DISPLAY_ENTRY BOOL WpDisplayLibraryGetStats(WP_DISPLAY_STATS* stats) {
    return DesktopWindow::Instance().Stats(stats);
}
