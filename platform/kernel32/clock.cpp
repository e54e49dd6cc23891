// The one time base of the process, and the calendar and time-zone calls built on it.
//
// Virtual time runs at `speed` times the host's monotonic clock from the instant of the last
// change of speed. Every deadline is a virtual instant; RealDeadline turns it into the host
// instant a condition variable can wait for, so nothing polls.
//
// Reading the clock takes no lock: whatever changes its course (a hold, the speed, a move) does
// so under the clock's lock and publishes the few values a reading needs under a sequence count,
// odd while it changes them; a reader copies them, reads the host clock, and keeps what it got
// only when the count was even and the same before and after. The writer reads the host clock
// for its change only once its odd count is visible to all, so a reader that saw none of the
// change read the host before it, and no reading ever comes out later than one made after it.
// Devices move holds hundreds of times a second while every thread reads the time; a reading also
// costs a waking thread no more than the few lines it touches.
//
// A simulated device holds the clock at the instant a modelled event of its is due: virtual time
// stops there, however far the host clock runs on, until the device has delivered the event and
// moves or releases the hold. Time then resumes from that instant.
#include "kinternal.h"

#include <sim/clock.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

namespace wp {

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSec = 10000000;
// FILETIME of 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kBootTicks = 3600LL * kTicksPerSec;

// The host's monotonic clock (the steady clock's) in nanoseconds.
WP_WAIT_PATH int64_t HostNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What a reading of the clock needs; real0_ns is an instant of HostNs().
struct ClockView {
    int64_t real0_ns = 0;
    int64_t virt0 = 0;
    int64_t barrier = kNever;  // the earliest hold
    int64_t wallOffset = 0;    // wall UTC ticks = virtual ticks + wallOffset
    double speed = 1.0;

    int64_t VirtAt(int64_t host_ns) const {
        const double ns = static_cast<double>(host_ns - real0_ns);
        return std::min(barrier, virt0 + static_cast<int64_t>(ns / 100.0 * speed));
    }
};

// The published view: odd `seq` while a writer changes it.
struct alignas(64) PublishedView {
    std::atomic<uint32_t> seq{0};  // 0: not published yet
    std::atomic<int64_t> real0_ns{0}, virt0{0}, barrier{kNever}, wallOffset{0};
    std::atomic<double> speed{1.0};
};

struct Clock {
    std::mutex lock;
    bool ready = false;
    ClockView v;  // the values themselves, changed under the lock
    PublishedView pub;
    bool tzReady = false;
    TIME_ZONE_INFORMATION tz{};
    std::map<ULONGLONG, int64_t> holds;  // id -> the virtual instant the clock stops at
    ULONGLONG nextHold = 1;
};

Clock& C() {
    static Clock* c = new Clock;
    return *c;
}

// Lock held. The count turns odd and every processor sees it so before the caller reads the host
// clock for its change.
void BeginChangeLocked(Clock& c) {
    PublishedView& p = c.pub;
    p.seq.store(p.seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Lock held, after BeginChangeLocked: the new values, and the count even again.
void EndChangeLocked(Clock& c) {
    PublishedView& p = c.pub;
    const uint32_t s = p.seq.load(std::memory_order_relaxed);
    p.real0_ns.store(c.v.real0_ns, std::memory_order_relaxed);
    p.virt0.store(c.v.virt0, std::memory_order_relaxed);
    p.barrier.store(c.v.barrier, std::memory_order_relaxed);
    p.wallOffset.store(c.v.wallOffset, std::memory_order_relaxed);
    p.speed.store(c.v.speed, std::memory_order_relaxed);
    p.seq.store(s + 1, std::memory_order_release);
}

double ReadSpeedSetting() {
    const char* env = std::getenv("WP_SPEED");
    std::string text = env && *env ? env : "";
    if (text.empty()) {
        std::ifstream f(MachineRoot() + "/settings/speed");
        std::getline(f, text);
    }
    if (text.empty())
        return 1.0;
    double v = std::atof(text.c_str());
    if (!(v > 0.0 && v <= 1000.0)) {
        std::fprintf(stderr, "clock: speed factor %s outside (0, 1000], running in real time\n", text.c_str());
        return 1.0;
    }
    return v;
}

void EnsureLocked(Clock& c) {
    if (c.ready)
        return;
    c.v.real0_ns = HostNs();
    // Tick counts start as on a machine that has been up for an hour, so that code comparing
    // "now - last" against a zero-initialised "last" behaves as it does on Windows.
    c.v.virt0 = kBootTicks;
    c.v.speed = ReadSpeedSetting();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    c.v.wallOffset = kUnixEpochTicks + static_cast<int64_t>(ts.tv_sec) * kTicksPerSec + ts.tv_nsec / 100 - kBootTicks;
    c.ready = true;
    BeginChangeLocked(c);
    EndChangeLocked(c);
}

// Holds the clock's lock for a change of its course, and publishes the change as it lets go.
class ClockChange {
public:
    explicit ClockChange(Clock& c) : c_(c), lk_(c.lock) {
        EnsureLocked(c);
        BeginChangeLocked(c);
    }
    ~ClockChange() { EndChangeLocked(c_); }
    ClockChange(const ClockChange&) = delete;
    ClockChange& operator=(const ClockChange&) = delete;

private:
    Clock& c_;
    std::lock_guard<std::mutex> lk_;
};

// The published view, read without the lock (a copy no writer changed meanwhile), and with
// `host_ns` the host clock read within it.
WP_WAIT_PATH ClockView View(int64_t* host_ns = nullptr) {
    Clock& c = C();
    const PublishedView& p = c.pub;
    for (;;) {
        const uint32_t s = p.seq.load(std::memory_order_acquire);
        if (s == 0 || (s & 1)) {
            // Not set up yet, or a change under way: its lock is let go once it is published.
            std::lock_guard<std::mutex> lk(c.lock);
            EnsureLocked(c);
            continue;
        }
        ClockView v;
        v.real0_ns = p.real0_ns.load(std::memory_order_relaxed);
        v.virt0 = p.virt0.load(std::memory_order_relaxed);
        v.barrier = p.barrier.load(std::memory_order_relaxed);
        v.wallOffset = p.wallOffset.load(std::memory_order_relaxed);
        v.speed = p.speed.load(std::memory_order_relaxed);
        if (host_ns) {
            // The host clock reads its counter after the loads before it; the fence keeps the
            // count's second load after the counter.
            *host_ns = HostNs();
            asm volatile("lfence" ::: "memory");
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.seq.load(std::memory_order_relaxed) == s)
            return v;
    }
}

// Rebases so that a change of speed or of the holds keeps the virtual clock continuous: time that
// stood at a hold stays lost.
void RebaseLocked(Clock& c) {
    const int64_t now = HostNs();
    c.v.virt0 = c.v.VirtAt(now);
    c.v.real0_ns = now;
}

void UpdateBarrierLocked(Clock& c) {
    c.v.barrier = kNever;
    for (auto& h : c.holds)
        c.v.barrier = std::min(c.v.barrier, h.second);
}

// Sets (due >= 0) or drops (due < 0) a hold; the clock never moves back, so a hold in the past
// stops it where it stands. When the barrier moves later, the waits whose deadline lay beyond it
// (they had no real deadline) and that it now reaches look again; no other wait is woken, since
// devices and interrupts set and release holds hundreds of times a second. WaitLock() is held.
void ChangeHoldLocked(ULONGLONG id, int64_t due) {
    Clock& c = C();
    int64_t before, after;
    {
        ClockChange change(c);
        RebaseLocked(c);
        if (due < 0)
            c.holds.erase(id);
        else
            c.holds[id] = std::max(due, c.v.virt0);
        before = c.v.barrier;
        UpdateBarrierLocked(c);
        after = c.v.barrier;
    }
    if (after > before)
        RetimeWaitsPastLocked(before, after);
}

void CopyName(WCHAR* dst, const char* src) {
    std::u16string w = Utf8ToUtf16(src ? src : "");
    size_t n = std::min<size_t>(w.size(), 31);
    for (size_t i = 0; i < n; ++i)
        dst[i] = w[i];
    dst[n] = 0;
}

// Expresses a local instant as a "day in month" transition rule.
SYSTEMTIME RuleFromLocal(time_t local_as_utc) {
    tm t;
    gmtime_r(&local_as_utc, &t);
    static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = dim[t.tm_mon] + (t.tm_mon == 1 && ((t.tm_year + 1900) % 4 == 0) ? 1 : 0);
    SYSTEMTIME r{};
    r.wMonth = static_cast<WORD>(t.tm_mon + 1);
    r.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    r.wDay = static_cast<WORD>(t.tm_mday + 7 > days ? 5 : (t.tm_mday - 1) / 7 + 1);
    r.wHour = static_cast<WORD>(t.tm_hour);
    r.wMinute = static_cast<WORD>(t.tm_min);
    return r;
}

// The host's zone: its standard offset and, when it has one, its daylight rule of this year.
void HostZone(TIME_ZONE_INFORMATION* z) {
    *z = TIME_ZONE_INFORMATION{};
    tzset();
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    int year = t.tm_year;
    tm jan{}, jul{};
    jan.tm_year = jul.tm_year = year;
    jan.tm_mday = jul.tm_mday = 1;
    jul.tm_mon = 6;
    jan.tm_isdst = jul.tm_isdst = -1;
    time_t tj = mktime(&jan), tl = mktime(&jul);
    tm lj, ll;
    localtime_r(&tj, &lj);
    localtime_r(&tl, &ll);
    long stdOff = std::min(lj.tm_gmtoff, ll.tm_gmtoff);
    long dstOff = std::max(lj.tm_gmtoff, ll.tm_gmtoff);
    z->Bias = -stdOff / 60;
    CopyName(z->StandardName, tzname[0]);
    CopyName(z->DaylightName, tzname[1]);
    if (stdOff == dstOff)
        return;
    z->DaylightBias = -(dstOff - stdOff) / 60;
    // Walk the year hour by hour to find the two changes of offset.
    time_t start = std::min(tj, tl) - 183 * 86400;
    long prev = 0;
    for (time_t s = start; s < start + 400 * 86400; s += 3600) {
        tm x;
        localtime_r(&s, &x);
        if (s != start && x.tm_gmtoff != prev) {
            if (x.tm_year == year || (x.tm_year == year + 1 && z->DaylightDate.wMonth == 0)) {
                if (x.tm_gmtoff == dstOff && z->DaylightDate.wMonth == 0)
                    z->DaylightDate = RuleFromLocal(s + stdOff);
                else if (x.tm_gmtoff == stdOff && z->StandardDate.wMonth == 0)
                    z->StandardDate = RuleFromLocal(s + dstOff);
            }
        }
        prev = x.tm_gmtoff;
    }
    if (z->DaylightDate.wMonth == 0 || z->StandardDate.wMonth == 0) {
        z->DaylightDate = SYSTEMTIME{};
        z->StandardDate = SYSTEMTIME{};
        z->DaylightBias = 0;
    }
}

TIME_ZONE_INFORMATION Zone() {
    Clock& c = C();
    std::lock_guard<std::mutex> lk(c.lock);
    if (!c.tzReady) {
        HostZone(&c.tz);
        c.tzReady = true;
    }
    return c.tz;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
    static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return dim[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// Days since 1601-01-01 of a civil date.
int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 584694;  // 584694 = days from 0000-03-01 to 1601-01-01
}

// The local instant (as ticks) at which a transition rule falls in `year`.
int64_t RuleInstant(const SYSTEMTIME& r, int year) {
    int day;
    if (r.wYear != 0) {
        day = r.wDay;
    } else {
        int64_t first = DaysFromCivil(year, r.wMonth, 1);
        int firstDow = static_cast<int>((first + 1) % 7);
        day = 1 + (r.wDayOfWeek - firstDow + 7) % 7 + (r.wDay - 1) * 7;
        while (day > DaysInMonth(year, r.wMonth))
            day -= 7;
    }
    return DaysFromCivil(year, r.wMonth, day) * 86400 * kTicksPerSec +
           ((r.wHour * 60 + r.wMinute) * 60 + r.wSecond) * kTicksPerSec + r.wMilliseconds * kTicksPerMs;
}

bool InDaylight(const TIME_ZONE_INFORMATION& z, int64_t utc) {
    if (z.DaylightDate.wMonth == 0 || z.StandardDate.wMonth == 0)
        return false;
    SYSTEMTIME st;
    TicksToSystemTime(utc - static_cast<int64_t>(z.Bias) * 60 * kTicksPerSec, &st);
    int64_t start =
        RuleInstant(z.DaylightDate, st.wYear) + static_cast<int64_t>(z.Bias + z.StandardBias) * 60 * kTicksPerSec;
    int64_t end =
        RuleInstant(z.StandardDate, st.wYear) + static_cast<int64_t>(z.Bias + z.DaylightBias) * 60 * kTicksPerSec;
    return start < end ? (utc >= start && utc < end) : (utc >= start || utc < end);
}

LONG BiasAt(const TIME_ZONE_INFORMATION& z, int64_t utc) {
    return z.Bias + (InDaylight(z, utc) ? z.DaylightBias : z.StandardBias);
}

}  // namespace

WP_WAIT_PATH int64_t NowTicks100ns() {
    int64_t host;
    const ClockView v = View(&host);
    return v.VirtAt(host);
}

WP_WAIT_PATH int64_t ScaledDeadline(DWORD ms) {
    if (ms == INFINITE)
        return kNever;
    return NowTicks100ns() + static_cast<int64_t>(ms) * kTicksPerMs;
}

std::chrono::steady_clock::time_point RealDeadline(int64_t deadline) {
    bool beyond;
    return RealDeadline(deadline, &beyond);
}

WP_WAIT_PATH std::chrono::steady_clock::time_point RealDeadline(int64_t deadline, bool* beyond_hold) {
    const ClockView v = View();
    // A year of real time stands for "never" without overflowing the clock's arithmetic. An
    // instant beyond a hold comes only after the hold moves, which retimes the wait.
    constexpr double kYear_ns = 365.0 * 86400e9;
    *beyond_hold = deadline > v.barrier;
    double ns = kYear_ns;
    int64_t from;
    if (*beyond_hold) {
        from = HostNs();
    } else {
        ns = std::min((static_cast<double>(deadline) - static_cast<double>(v.virt0)) * 100.0 / v.speed, kYear_ns);
        from = v.real0_ns;
    }
    // Rounded up: a wait woken at that instant finds its deadline reached.
    int64_t n = static_cast<int64_t>(ns);
    if (static_cast<double>(n) < ns)
        ++n;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(from + n));
}

double SpeedFactor() { return View().speed; }

int64_t WallClockUtc100ns() {
    int64_t host;
    const ClockView v = View(&host);
    return v.VirtAt(host) + v.wallOffset;
}

LONG LocalBiasAtUtc(int64_t utc) { return BiasAt(Zone(), utc); }

int64_t SystemTimeToTicks(const SYSTEMTIME& st, bool* ok) {
    *ok = st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
          st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
          st.wMilliseconds < 1000;
    if (!*ok)
        return 0;
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 * kTicksPerSec +
           ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * kTicksPerSec + st.wMilliseconds * kTicksPerMs;
}

void TicksToSystemTime(int64_t ticks, SYSTEMTIME* st) {
    int64_t days = ticks / (86400 * kTicksPerSec);
    int64_t rest = ticks % (86400 * kTicksPerSec);
    // Civil date from days since 1601-01-01 (shifted to the 0000-03-01 era origin).
    int64_t z = days + 584694;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp + (mp < 10 ? 3 : -9);
    st->wYear = static_cast<WORD>(y + (m <= 2));
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSec));
    st->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSec) % 60);
    st->wSecond = static_cast<WORD>(rest / kTicksPerSec % 60);
    st->wMilliseconds = static_cast<WORD>(rest / kTicksPerMs % 1000);
}

}  // namespace wp

using namespace wp;

namespace {
int64_t FromFt(const FILETIME* ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
}
void ToFt(int64_t v, FILETIME* ft) {
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v));
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
}
void SetWall(int64_t utc) {
    Clock& c = C();
    {
        ClockChange change(c);
        c.v.wallOffset = utc - c.v.VirtAt(HostNs());
    }
}
}  // namespace

extern "C" {

WP_WAIT_PATH DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(NowTicks100ns() / kTicksPerMs); }
WP_WAIT_PATH ULONGLONG WINAPI GetTickCount64(void) { return static_cast<ULONGLONG>(NowTicks100ns() / kTicksPerMs); }
DWORD WINAPI timeGetTime(void) { return GetTickCount(); }
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) { return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT WINAPI timeEndPeriod(UINT uPeriod) { return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO; }

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* f) {
    if (!f)
        return Fail(ERROR_NOACCESS, FALSE);
    f->QuadPart = kTicksPerSec;
    return TRUE;
}

WP_WAIT_PATH BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* c) {
    if (!c)
        return Fail(ERROR_NOACCESS, FALSE);
    c->QuadPart = NowTicks100ns();
    return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft)
        ToFt(WallClockUtc100ns(), ft);
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
    if (st)
        TicksToSystemTime(WallClockUtc100ns(), st);
}

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
    if (!st)
        return;
    int64_t utc = WallClockUtc100ns();
    TicksToSystemTime(utc - static_cast<int64_t>(LocalBiasAtUtc(utc)) * 60 * kTicksPerSec, st);
}

BOOL WINAPI SetLocalTime(const SYSTEMTIME* st) { return WpClockSetLocalTime(st); }

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft)
        return Fail(ERROR_NOACCESS, FALSE);
    bool ok;
    int64_t v = SystemTimeToTicks(*st, &ok);
    if (!ok)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    ToFt(v, ft);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st)
        return Fail(ERROR_NOACCESS, FALSE);
    int64_t v = FromFt(ft);
    if (v < 0)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    TicksToSystemTime(v, st);
    return TRUE;
}

// As on Windows, both directions use the bias in force now, not the one of the converted instant.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local)
        return Fail(ERROR_NOACCESS, FALSE);
    LONG bias = LocalBiasAtUtc(WallClockUtc100ns());
    ToFt(FromFt(ft) - static_cast<int64_t>(bias) * 60 * kTicksPerSec, local);
    return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    if (!ft || !local)
        return Fail(ERROR_NOACCESS, FALSE);
    LONG bias = LocalBiasAtUtc(WallClockUtc100ns());
    ToFt(FromFt(local) + static_cast<int64_t>(bias) * 60 * kTicksPerSec, ft);
    return TRUE;
}

LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = static_cast<uint64_t>(FromFt(a)), y = static_cast<uint64_t>(FromFt(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
    if (!tzi)
        return Fail(ERROR_NOACCESS, TIME_ZONE_ID_INVALID);
    *tzi = Zone();
    if (tzi->DaylightDate.wMonth == 0)
        return TIME_ZONE_ID_UNKNOWN;
    return InDaylight(*tzi, WallClockUtc100ns()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tzi, const SYSTEMTIME* utc,
                                            LPSYSTEMTIME local) {
    if (!utc || !local)
        return Fail(ERROR_NOACCESS, FALSE);
    TIME_ZONE_INFORMATION z = tzi ? *tzi : Zone();
    bool ok;
    int64_t v = SystemTimeToTicks(*utc, &ok);
    if (!ok)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    TicksToSystemTime(v - static_cast<int64_t>(BiasAt(z, v)) * 60 * kTicksPerSec, local);
    return TRUE;
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* tzi, const SYSTEMTIME* local,
                                            LPSYSTEMTIME utc) {
    if (!utc || !local)
        return Fail(ERROR_NOACCESS, FALSE);
    TIME_ZONE_INFORMATION z = tzi ? *tzi : Zone();
    bool ok;
    int64_t v = SystemTimeToTicks(*local, &ok);
    if (!ok)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Try the standard bias first; if the result falls into daylight time, use the daylight one.
    int64_t guess = v + static_cast<int64_t>(z.Bias + z.StandardBias) * 60 * kTicksPerSec;
    if (InDaylight(z, guess))
        guess = v + static_cast<int64_t>(z.Bias + z.DaylightBias) * 60 * kTicksPerSec;
    TicksToSystemTime(guess, utc);
    return TRUE;
}

// ---- test hooks ----------------------------------------------------------------------------------

BOOL WINAPI WpClockSetSpeed(double factor) {
    if (!(factor > 0.0 && factor <= 1000.0))
        return FALSE;
    WaitLockHolder wl;
    {
        Clock& c = C();
        ClockChange change(c);
        RebaseLocked(c);
        c.v.speed = factor;
    }
    RetimeAllWaitsLocked();
    return TRUE;
}

double WINAPI WpClockGetSpeed(void) { return SpeedFactor(); }

BOOL WINAPI WpClockSetSystemTime(const SYSTEMTIME* utc) {
    if (!utc)
        return FALSE;
    bool ok;
    int64_t v = SystemTimeToTicks(*utc, &ok);
    if (!ok)
        return FALSE;
    SetWall(v);
    return TRUE;
}

BOOL WINAPI WpClockSetLocalTime(const SYSTEMTIME* local) {
    if (!local)
        return FALSE;
    SYSTEMTIME utc;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, local, &utc))
        return FALSE;
    return WpClockSetSystemTime(&utc);
}

void WINAPI WpClockSetTimeZoneInformation(const TIME_ZONE_INFORMATION* tzi) {
    if (!tzi)
        return;
    Clock& c = C();
    std::lock_guard<std::mutex> lk(c.lock);
    c.tz = *tzi;
    c.tzReady = true;
}

void WINAPI WpClockSetTimeZone(LONG bias_minutes, BOOL daylight) {
    TIME_ZONE_INFORMATION z{};
    z.Bias = bias_minutes;
    CopyName(z.StandardName, "Test Standard Time");
    CopyName(z.DaylightName, "Test Daylight Time");
    if (daylight) {
        z.DaylightBias = -60;
        z.DaylightDate.wMonth = 3;
        z.DaylightDate.wDayOfWeek = 0;
        z.DaylightDate.wDay = 5;
        z.DaylightDate.wHour = 2;
        z.StandardDate.wMonth = 10;
        z.StandardDate.wDayOfWeek = 0;
        z.StandardDate.wDay = 5;
        z.StandardDate.wHour = 3;
    }
    WpClockSetTimeZoneInformation(&z);
}

ULONGLONG WINAPI WpClockNowMs(void) { return GetTickCount64(); }

ULONGLONG WINAPI WpClockHold(LONGLONG due_100ns) {
    WaitLockHolder wl;
    ULONGLONG id;
    {
        Clock& c = C();
        std::lock_guard<std::mutex> lk(c.lock);
        id = c.nextHold++;
    }
    ChangeHoldLocked(id, std::max<LONGLONG>(due_100ns, 0));
    return id;
}

void WINAPI WpClockMoveHold(ULONGLONG hold, LONGLONG due_100ns) {
    WaitLockHolder wl;
    Clock& c = C();
    {
        std::lock_guard<std::mutex> lk(c.lock);
        if (!c.holds.count(hold))
            return;
    }
    ChangeHoldLocked(hold, std::max<LONGLONG>(due_100ns, 0));
}

void WINAPI WpClockReleaseHold(ULONGLONG hold) {
    WaitLockHolder wl;
    ChangeHoldLocked(hold, -1);
}

BOOL WINAPI WpClockSetTickCount(ULONGLONG ms) {
    return wp::MoveClockTo(static_cast<int64_t>(ms) * kTicksPerMs, false) ? TRUE : FALSE;
}

}  // extern "C"

namespace wp {

bool MoveClockTo(int64_t target, bool wallToo) {
    WaitLockHolder wl;
    {
        Clock& c = C();
        ClockChange change(c);
        RebaseLocked(c);
        if (target < c.v.virt0)
            return false;  // the clock never runs backwards
        // The time passes at once; the wall clock stays where it is unless asked to follow (a
        // machine that slept). Events held before that instant are due at once.
        if (!wallToo)
            c.v.wallOffset -= target - c.v.virt0;
        c.v.virt0 = target;
        for (auto& h : c.holds)
            h.second = std::max(h.second, target);
        UpdateBarrierLocked(c);
    }
    RetimeAllWaitsLocked();
    return true;
}

}  // namespace wp
