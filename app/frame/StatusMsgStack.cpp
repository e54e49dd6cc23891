// The status message stack of column 5.
#include "StatusMsgStack.h"

#include "CaptureFrame.h"
#include "ImageBar.h"

ULONGLONG CStatusMsgStack::LocalNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void CStatusMsgStack::Push(int level, const char* text, ULONGLONG expiry, COLORREF colour, int fontSize, BOOL tab) {
    if (level < 1 || level > kStatusLevels)
        return;
    Slot& slot = m_Slots[level - 1];
    slot.used = level;
    slot.colour = colour;
    slot.fontSize = fontSize;
    slot.tab = tab;
    // A longer text is cut at the slot's size.
    lstrcpynA(slot.text, text ? text : "", sizeof(slot.text));
    slot.expiry = expiry;
    for (int higher = level + 1; higher <= kStatusLevels; ++higher)
        if (m_Slots[higher - 1].used)
            return;
    Show(slot);
}

void CStatusMsgStack::Pop(int level) {
    if (level < 0 || level > kStatusLevels)
        return;
    if (level == 0) {
        for (Slot& slot : m_Slots) {
            slot.used = 0;
            slot.expiry = 0;
        }
        ShowEmpty();
        return;
    }
    m_Slots[level - 1].used = 0;
    m_Slots[level - 1].expiry = 0;
    for (int higher = level + 1; higher <= kStatusLevels; ++higher)
        if (m_Slots[higher - 1].used)
            return;
    for (int lower = level - 1; lower >= 1; --lower) {
        if (m_Slots[lower - 1].used) {
            Show(m_Slots[lower - 1]);
            return;
        }
    }
    ShowEmpty();
}

BOOL CStatusMsgStack::IsExpired(int level) const {
    if (level < 1 || level > kStatusLevels)
        return FALSE;
    const Slot& slot = m_Slots[level - 1];
    return !slot.used || LocalNow() >= slot.expiry;
}

void CStatusMsgStack::ExpireLevels() {
    for (int level = kStatusLevels; level >= 1; --level) {
        const Slot& slot = m_Slots[level - 1];
        if (slot.used && slot.expiry != kStatusNever && LocalNow() >= slot.expiry) {
            Pop(level);
            return;
        }
    }
}

int CStatusMsgStack::ShownLevel() const {
    for (int level = kStatusLevels; level >= 1; --level)
        if (m_Slots[level - 1].used)
            return level;
    return 0;
}

void CStatusMsgStack::Show(const Slot& slot) {
    CBarCtrl* bar = m_Frame ? m_Frame->StatusBar() : nullptr;
    if (!bar)
        return;
    char text[128];
    wsprintfA(text, slot.tab ? "\t%s" : "%s", slot.text);
    bar->SetPaneStyle(m_Column, slot.fontSize, &slot.colour, 1);
    bar->SetPaneText(m_Column, text);
}

void CStatusMsgStack::ShowEmpty() {
    if (CBarCtrl* bar = m_Frame ? m_Frame->StatusBar() : nullptr)
        bar->SetPaneText(m_Column, "");
}
