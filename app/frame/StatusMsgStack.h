// CStatusMsgStack: four prioritised status texts for column 5 of the main window's status bar.
// Each level keeps its text until it is popped or its expiry passes; the highest level in use
// is the one shown.
#pragma once

#include "AppBase.h"

class CCaptureFrame;

const ULONGLONG kStatusNever = ~0ULL;  // expiry of a message that stays
const int kStatusLevels = 4;
const int kStatusColumn = 5;
const int kStatusTextBytes = 80;

class CStatusMsgStack : public CAppBase {
public:
    explicit CStatusMsgStack(CCaptureFrame* frame) : m_Frame(frame) {}

    // level 1-4 (4 the highest); expiry a local FILETIME as a 64-bit number.
    void Push(int level, const char* text, ULONGLONG expiry, COLORREF colour, int fontSize, BOOL tab);
    // Level 0 empties every level.
    void Pop(int level);
    BOOL IsExpired(int level) const;
    // Pops the highest level whose expiry has passed, if any (one level per call).
    void ExpireLevels();

    // The current local time as a 64-bit FILETIME number.
    static ULONGLONG LocalNow();
    int ShownLevel() const;

private:
    struct Slot {
        int used;
        COLORREF colour;
        int fontSize;
        BOOL tab;
        char text[kStatusTextBytes];
        ULONGLONG expiry;
    };
    void Show(const Slot& slot);
    void ShowEmpty();

    CCaptureFrame* m_Frame;
    int m_Column = kStatusColumn;
    Slot m_Slots[kStatusLevels] = {};
};
