#pragma once
// What the kernel32 sources share among themselves (not for other components: see <wp/kobject.h>).
#include <wp/kobject.h>

namespace wp {

// The code every wait and signal runs, kept together: a thread that wakes after its processor
// did other work finds it on a few pages instead of one per source file.
#define WP_WAIT_PATH __attribute__((hot))

// Holds WaitLock() for a change that can end waits: the waiters it completes or retimes are woken
// once the lock is let go, so that none wakes only to wait for the lock.
class WaitLockHolder {
public:
    WaitLockHolder();
    ~WaitLockHolder();
    WaitLockHolder(const WaitLockHolder&) = delete;
    WaitLockHolder& operator=(const WaitLockHolder&) = delete;
};

// The deadline of a wait that only looks (a time-out of 0): an instant long past, the clock never
// stands before the hour it starts at.
constexpr int64_t kDueNow = 0;
// The deadline of a wait of `ms` milliseconds from now.
inline int64_t WaitDeadline(DWORD ms) { return ms == 0 ? kDueNow : ScaledDeadline(ms); }

// A wait handle (the current-thread pseudo handle included) as a referenced Waitable; null with
// ERROR_INVALID_HANDLE when it is not one.
Ref<Waitable> ReferenceWaitable(HANDLE h);
// APCs queued to a thread; RunApcs runs the calling thread's (WaitLock() not held).
bool ApcPendingLocked(DWORD tid);
void RunApcs();
void WakeThreadForApcLocked(DWORD tid);
// Every wait with a deadline looks at its real deadline again (the speed factor changed, the
// clock jumped); a wait only a signal can end is left alone.
void RetimeAllWaitsLocked();
// The waits that sleep without a real deadline because their instant lay beyond the earliest hold
// and that the hold now reaches look again: the hold moved from `from` to `to` (kNever: no hold
// is left). A wait that took a real deadline keeps it: time lost at a hold only makes it early,
// and an early wake looks again.
void RetimeWaitsPastLocked(int64_t from, int64_t to);
// RealDeadline, telling whether the instant lies beyond the earliest hold (no real deadline).
std::chrono::steady_clock::time_point RealDeadline(int64_t deadline_100ns, bool* beyond_hold);
// Mutex ownership per thread, so that a thread's end abandons what it still holds.
void NoteMutexOwnedLocked(DWORD tid, Mutex* m);
void NoteMutexReleasedLocked(DWORD tid, Mutex* m);
void AbandonMutexesOf(DWORD tid);
// Moves the monotonic clock forward to `ticks100ns` at once, the wall clock along with it when
// `wallToo` (a machine that slept) or standing; false for an instant in the past.
bool MoveClockTo(int64_t ticks100ns, bool wallToo);
// The earliest instant of the monotonic clock at which a waitable timer armed with resume is
// due; false when none is armed.
bool EarliestResumeDue(int64_t* ticks100ns);
// Time conversions on FILETIME values.
int64_t SystemTimeToTicks(const SYSTEMTIME& st, bool* ok);
void TicksToSystemTime(int64_t ticks, SYSTEMTIME* st);
// Paths: the full Windows form (UTF-8), its host path, and errno as a Windows error.
std::string FullWindowsPath(const std::string& utf8);
std::string MapWindowsPathUtf8(const std::string& utf8);
DWORD ErrnoToWin(int e);
// Device paths ("\\?\..." or "\\.\..." not naming a drive) open a device (devices.cpp).
bool IsDevicePath(LPCWSTR path);
HANDLE OpenDevice(LPCWSTR path, DWORD access);
// Sets the last error and returns `value` (for one-line failure paths).
template <class T>
T Fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

}  // namespace wp
