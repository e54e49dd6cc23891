#pragma once
// Calendar arithmetic shared by the month calendar and the date-time picker.
#include <windows.h>

#include <commctrl.h>

namespace wpcc {

bool leap_year(int y);
int days_in_month(int y, int m);
int day_of_week(int y, int m, int d);  // 0 = Sunday, as SYSTEMTIME's wDayOfWeek
// True for a date and time of day that exist (1601-30827 as SYSTEMTIME allows).
bool valid_date(const SYSTEMTIME& st);
bool valid_time(const SYSTEMTIME& st);
// -1, 0, 1 comparing the dates only.
int compare_dates(const SYSTEMTIME& a, const SYSTEMTIME& b);
extern const char* const kMonthNames[12];
extern const char* const kDayNames[7];  // Sunday first

// The earliest and latest selectable dates (MCM_SETRANGE/GETRANGE, DTM_SETRANGE/GETRANGE).
struct DateRange {
    bool hasMin = false, hasMax = false;
    SYSTEMTIME min{}, max{};
    // `which` holds GDTR_MIN and/or GDTR_MAX; r is the two-element array of the message.
    BOOL Set(WPARAM which, const SYSTEMTIME* r) {
        if (!r)
            return FALSE;
        hasMin = (which & GDTR_MIN) && valid_date(r[0]);
        hasMax = (which & GDTR_MAX) && valid_date(r[1]);
        if (hasMin)
            min = r[0];
        if (hasMax)
            max = r[1];
        return TRUE;
    }
    LRESULT Get(SYSTEMTIME* r) const {
        if (!r)
            return 0;
        if (hasMin)
            r[0] = min;
        if (hasMax)
            r[1] = max;
        return (hasMin ? GDTR_MIN : 0) | (hasMax ? GDTR_MAX : 0);
    }
};

}  // namespace wpcc
