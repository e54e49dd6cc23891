// CWinOsd: short texts over the main window's video view (channel, volume, sleep timer, status),
// up to ten boxes at once, each placed on a reference grid laid over the view and drawn in popup
// windows that float above it, removed after their time.
#pragma once

#include "AppBase.h"

#include <stddef.h>

// One box as the caller fills it.
struct OsdItem {
    DWORD style;                    // bit 0: outline the text; bit 1: fill the box with the background colour
    LONG left, top, right, bottom;  // grid units; left and top also name the box
    DWORD alpha;                    // background opacity 0-255, low byte
    COLORREF textColour;
    COLORREF outlineColour;
    COLORREF backColour;
    DWORD format;   // DrawText alignment flags; a single line is always drawn
    LOGFONTA font;  // its height is computed for every drawing
    char text[260];
};
static_assert(sizeof(OsdItem) == 360, "OsdItem is 360 bytes");
static_assert(offsetof(OsdItem, font) == 40, "the font at 40");
static_assert(offsetof(OsdItem, text) == 100, "the text at 100");

const DWORD kOsdOutline = 1, kOsdFilled = 2;

class CWinOsd : public CAppBase {
public:
    static const int kSlots = 10;

    CWinOsd();
    ~CWinOsd() override;

    void SetLayout(HWND view, COLORREF key, int refWidth, int refHeight);
    // The view's client rectangle: every open box is placed again from its grid rectangle.
    void Place(int x, int y, int width, int height);
    // Shows or replaces a box; 0 ms keeps it until it is replaced or all are hidden.
    void Show(const OsdItem& item, UINT ms);
    void HideAll();

    int OpenCount() const;
    // The box's windows (one window before system version 6: both are the same).
    HWND BackWindow(int slot) const { return m_Slot[slot].back; }
    HWND TextWindow(int slot) const { return m_Slot[slot].text; }
    const OsdItem& Item(int slot) const { return m_Slot[slot].item; }
    RECT BoxRect(const OsdItem& item) const;

private:
    struct Slot {
        OsdItem item;
        HWND back;
        HWND text;
    };
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND CreateBox(const RECT& r, HWND owner, DWORD exStyle, int slot);
    void Close(int slot);
    void Move(int slot);
    void Refresh(int slot);
    void Paint(HWND hwnd, int slot);
    void DrawItemText(HDC dc, const RECT& client, OsdItem& item);
    bool Layered() const { return m_OsMajor >= 6; }

    char m_ClassName[16];
    HWND m_View = nullptr;
    POINT m_ClientOrigin = {0, 0};
    POINT m_ScreenOrigin = {0, 0};
    int m_Width = 720, m_Height = 480;
    int m_RefWidth = 1, m_RefHeight = 1;
    int m_Shown = 0;
    DWORD m_OsMajor;
    COLORREF m_Key = RGB(0, 0, 255);
    HBRUSH m_KeyBrush = nullptr;
    Slot m_Slot[kSlots];
};
