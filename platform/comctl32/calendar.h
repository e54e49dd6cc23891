#pragma once
// Calendar arithmetic shared by the month calendar and the date-time picker.
#include <windows.h>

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

}  // namespace wpcc
