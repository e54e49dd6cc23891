#pragma once
// Shared by the common controls: class registration, per-window state, notifications and the
// few drawing helpers every control uses.
#include <commctrl.h>

#include <string>

namespace wpcc {

// Each control keeps its state behind the first word of its window extra bytes.
template <class T>
T* state_of(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongA(hwnd, 0));
}
inline void set_state(HWND hwnd, void* p) { SetWindowLongA(hwnd, 0, (LONG)(LONG_PTR)p); }

// Registers one class of the layer (global, one window word for the state); once per process.
void register_control_class(const char* name, WNDPROC proc, UINT style, HCURSOR cursor = nullptr);

// Sends WM_NOTIFY with hdr filled in from the control (its id, itself) to `to`, or to the
// control's parent when `to` is null.
LRESULT send_notify(HWND ctl, UINT code, NMHDR* hdr, HWND to = nullptr);
// A plain NMHDR notification (NM_CLICK, TCN_SELCHANGE, ...).
LRESULT notify_code(HWND ctl, UINT code);

// The font a control draws with: WM_SETFONT's or the default GUI font.
HFONT control_font(HWND hwnd);
// Text height of a font in pixels (tmHeight).
int font_height(HDC dc);
// Fills with a system colour.
void fill_sys(HDC dc, const RECT& r, int colour);
void fill_rgb(HDC dc, const RECT& r, COLORREF c);
// One-pixel rectangle outline in a colour.
void frame_rgb(HDC dc, const RECT& r, COLORREF c);
void line_rgb(HDC dc, int x0, int y0, int x1, int y1, COLORREF c);
// Draws text in a rectangle (DrawText flags), in a colour, transparent background.
void draw_text(HDC dc, const std::string& s, RECT r, UINT flags, COLORREF colour);
int text_width(HDC dc, const std::string& s);

// Copies text into a caller's buffer of cch characters, always terminated (nothing when cch <= 0).
void copy_text(const std::string& s, LPSTR out, int cch);
// Text from a caller pointer that may be null or LPSTR_TEXTCALLBACK.
inline std::string text_from(LPCSTR p) { return (p && p != LPSTR_TEXTCALLBACKA) ? std::string(p) : std::string(); }

// Header height for its font (the list view lays its rows out below it).
int header_height(HWND header);

// Class registrations of the control files.
// Dialog units of a property sheet's page area that hold a page of px pixels.
SIZE sheet_units_for_pixels(SIZE px);

void register_listview_class();
void register_header_class();
void register_treeview_class();
void register_tab_class();
void register_trackbar_class();
void register_progress_class();
void register_updown_class();
void register_tooltip_class();
void register_monthcal_class();
void register_datetime_class();

}  // namespace wpcc
