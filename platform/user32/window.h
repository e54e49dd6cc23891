#pragma once
// The window manager's own records: classes, windows and per-thread queues. Internal to the
// platform library: painting, dialogs, controls and gdi32 use these; applications never do.
//
// Locking: one process-wide window-manager lock (wm_lock) guards the class and window tables,
// the tree links, every Window field and the focus/active/capture fields of the queues; each
// queue's own lock guards its messages, timers and flags, is always taken after wm_lock, and
// neither is held while a window procedure runs. The receiving stack and the last message of a
// queue belong to its thread alone.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wp {
class Waitable;
}

namespace wpuser {

struct ThreadQueue;

struct WndClass {
    ATOM atom = 0;
    std::string name;  // as registered (compared without case)
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE instance = nullptr;  // any value the caller chose, read back by GCL_HMODULE
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;  // the class background brush (a COLOR_xxx + 1 value or a brush)
    std::string menuName;
    UINT_PTR menuId = 0;  // when the menu is named by number
    std::vector<BYTE> extra;
    int windows = 0;      // live windows of this class
    bool system = false;  // a class of the user layer itself (controls, dialogs)
};

struct Window {
    HWND hwnd = nullptr;
    DWORD tid = 0;  // owning thread: messages are dispatched there
    std::shared_ptr<ThreadQueue> queue;
    WndClass* cls = nullptr;
    WNDPROC proc = nullptr;  // current procedure (subclassing replaces it)
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // nullptr for top-level windows (the desktop is the parent)
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, topmost first
    std::string text;
    RECT rect{};      // window rectangle in the parent's client coordinates
    RECT client{};    // client rectangle in the same coordinates
    UINT_PTR id = 0;  // child id, or the menu of a top-level window
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    std::vector<std::pair<std::string, HANDLE>> props;
    bool created = false;      // WM_NCCREATE answered
    bool messageOnly = false;  // parent HWND_MESSAGE: never listed or shown
    bool destroying = false;
    bool maximized = false;
    bool minimized = false;
    RECT restore{};  // normal position while minimised or maximised
    HWND lastActivePopup = nullptr;
    // Slots for the drawing layer.
    void* surface = nullptr;  // 32-bit surface owned by gdi32
    HRGN region = nullptr;    // window region (SetWindowRgn), owned by the window
    COLORREF layeredKey = 0;
    BYTE layeredAlpha = 255;
    DWORD layeredFlags = 0;
    RECT update{};  // pending update rectangle (client coordinates)
    bool updateErase = false;
    bool ncUpdate = false;  // the frame (WM_NCPAINT) waits to be drawn
    HFONT font = nullptr;
    void* extension = nullptr;    // state of a control or dialog, owned by its code
    bool hitTransparent = false;  // answers HTTRANSPARENT: the mouse finds what lies beneath
    // When a top-level window last went to the top of its band, on the machine's monotonic
    // clock: the screen interleaves the z-orders of the desktop's processes by it.
    uint64_t zstamp = 0;
};

// A message sent to a window of another thread or process, waiting in the target's queue.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool notify = false;   // SendNotifyMessage: nobody waits
    bool started = false;  // guarded by the target queue lock
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadQueue> sender;   // woken when done (null for other processes)
    std::function<void(LRESULT)> onReply;  // reply to another process
    std::vector<BYTE> copy;                // WM_COPYDATA block owned by the record
    COPYDATASTRUCT cds{};
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period_ms = 0;
    TIMERPROC proc = nullptr;
    uint64_t due_ms = 0;  // platform time base
};

struct ThreadQueue {
    DWORD tid = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool dead = false;
    DWORD changedBits = 0;  // QS_ bits set since the last look at the queue
    MSG last{};             // last retrieved message (time and position)
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    std::vector<std::shared_ptr<SentMessage>> receiving;  // InSendMessage stack
    wp::Waitable* kernelWait = nullptr;                   // the owner's MsgWaitForMultipleObjects, if waiting

    // Wakes every waiter of this queue (its own thread and MsgWaitForMultipleObjects).
    void signal(DWORD qsBits);
};

// Process-wide window-manager lock.
std::recursive_mutex& wm_lock();

// The queue of the calling thread, created on first need.
std::shared_ptr<ThreadQueue> current_queue();
// The queue of a thread, or null if it has none.
std::shared_ptr<ThreadQueue> find_queue(DWORD tid);

// Window table. find_window checks the handle and returns null (without setting an error) for
// anything that is not a live window of this process; get_window also sets
// ERROR_INVALID_WINDOW_HANDLE.
Window* find_window(HWND hwnd);
Window* get_window(HWND hwnd);
HWND desktop_hwnd();
bool is_desktop(HWND hwnd);
// True for a handle in the number space of another process of the machine.
bool is_remote(HWND hwnd);

// Calls a window procedure on the calling thread.
LRESULT call_proc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers a message on the calling thread to a window of it (the procedure of the moment).
LRESULT deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts into a queue (any thread).
void post_to_queue(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a sent record in a thread's queue; false when the thread has gone.
bool queue_sent(const std::shared_ptr<ThreadQueue>& q, const std::shared_ptr<SentMessage>& rec);
// Waits for a sent record's reply, handling incoming sent messages meanwhile (unless block).
// False when the deadline passed first.
bool wait_reply(const std::shared_ptr<SentMessage>& rec, uint64_t timeout_ms, bool block);
// Runs the sent messages waiting in the calling thread's queue.
void run_sent_messages(const std::shared_ptr<ThreadQueue>& q);

// The layers above the window manager (painting, dialogs, controls) extend the default procedure
// and the queue:
// a hook answers a message by returning true with its result.
using DefProcHook = bool (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
void set_defproc_hook(DefProcHook hook);
// Called by GetMessage/PeekMessage when no posted message matched: may produce a WM_PAINT.
using PaintHook = bool (*)(DWORD tid, HWND filter, MSG* out);
void set_paint_hook(PaintHook hook);
// Destroys the windows of a thread that ends, without calling their procedures.
void drop_thread_windows(DWORD tid);
// Cursor position kept for MSG.pt (input.cpp).
POINT cursor_pos();
// Key state without a key stroke (mouse buttons), and a hook that may take a key stroke
// before it is posted (hot keys): true when it took it.
void set_key_state(BYTE vk, bool down);
using HotKeyHook = bool (*)(UINT vk, bool up);
void set_hotkey_hook(HotKeyHook hook);
// A key or mouse-button message taken off the calling thread's queue (its GetKeyState view).
void note_input_message(const MSG& m);
// The keyboard layout (US, input.cpp): the scan code and extended flag a virtual key's key
// messages carry, the character a virtual key types (0 for none), and the key and shift state
// that type a character.
bool layout_stroke(UINT vk, BYTE* scan, bool* extended);
char layout_char(UINT vk, bool shift);
bool layout_key_for(char ch, UINT* vk, bool* shift);
// The foreground window, unchecked (wm_lock held).
HWND foreground_window();

// Window lifecycle hooks for the layers above (painting, dialogs, controls): called with the
// window-manager lock held, after WM_NCDESTROY and before the handle goes, so a layer can free
// what it hung on the window (surface, region, control state).
using DestroyHook = void (*)(Window* w);
void add_destroy_hook(DestroyHook hook);
void on_window_destroyed(HWND hwnd);
// Removes queued messages and timers of a destroyed window.
void purge_window(const std::shared_ptr<ThreadQueue>& q, HWND hwnd);

// Screen-coordinate helpers (wm_lock held).
POINT client_origin(const Window* w);
RECT window_rect_screen(const Window* w);
// Whether a screen point lies on the window: inside its rectangle and, when it has a window
// region, inside that region (a hole in the region lets the point through to what is below).
bool window_takes_point(const Window* w, POINT screen);

// Cross-process parts (desktop.cpp).
void desktop_publish(HWND hwnd);                        // a top-level window appeared or changed
void desktop_withdraw(HWND hwnd);                       // it went away
uint32_t process_number();                              // this process's number in the machine-wide handle space
uint32_t known_process_number();                        // the same, or 0 while this process has made no window
HWND desktop_find(const char* cls, const char* title);  // other processes' top-level windows
std::vector<HWND> desktop_windows();                    // all of them, of processes that still run
bool remote_alive(HWND hwnd, DWORD* pid, DWORD* tid);
bool remote_visible(HWND hwnd);
bool remote_names(HWND hwnd, std::string* cls, std::string* title);  // as published
bool remote_post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool remote_send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t timeout_ms, bool notify, LRESULT* result);
UINT atom_for_message(const char* name);

// A visible top-level window as another process's screen composes it: where it is, how it
// shows and its pixels (a shared-memory descriptor handed over with the answer).
struct LayerRecord {
    uint32_t flags;  // kLayer* below
    uint64_t zstamp;
    RECT screen;  // window rectangle on the screen
    int32_t width, height, stride;
    uint32_t key;  // colour key, 0x00RRGGBB
    int32_t alpha;
    uint32_t rects;  // window-region rectangles (window coordinates) following the record
};
constexpr uint32_t kLayerTopmost = 1, kLayerColorKey = 2, kLayerShaped = 4;
constexpr uint32_t kMaxLayers = 200;         // descriptors one answer carries
constexpr uint32_t kMaxLayerRects = 100000;  // region rectangles one answer carries
// This process's visible top-level windows, topmost first, with one pixel descriptor each
// (screen.cpp; duplicates the caller closes).
void local_layer_records(std::vector<LayerRecord>* records, std::vector<RECT>* rects, std::vector<int>* fds);
// The processes of the desktop other than this one that publish a visible top-level window, and
// what one of them shows: its records with a descriptor each (the caller closes them).
std::vector<uint32_t> desktop_showing_processes();
bool desktop_layers_of(uint32_t procno, std::vector<LayerRecord>* records, std::vector<RECT>* rects,
                       std::vector<int>* fds);

// The session's end (session.cpp): asks and tells this process's top-level windows, and with
// `machine` those of the machine's other processes; when it ends, the others are ended and this
// process exits (unless a test keeps it). Returns whether it ended.
bool end_session(UINT ewxFlags, bool machine);
void note_exit_windows(UINT flags, DWORD reason);  // what ExitWindowsEx was asked (misc.cpp)

// Monitor layout (monitor.cpp).
RECT primary_rect();
RECT virtual_screen_rect();
int monitor_count();
RECT work_area_for(const RECT& screenRect);  // work area of the monitor a rectangle is on

// System messages whose parameters point into the sender's memory: never posted, and between
// processes only those the desktop copies (WM_COPYDATA, WM_SETTEXT, WM_GETTEXT) are carried.
// WM_POWERBROADCAST points into memory for PBT_POWERSETTINGCHANGE only, hence the wParam.
bool carries_pointer(UINT msg, WPARAM wParam);

// Case-insensitive ASCII comparison as the window manager does it.
bool same_name(const std::string& a, const char* b);

}  // namespace wpuser
