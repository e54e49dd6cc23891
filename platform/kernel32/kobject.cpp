// The handle table, the object namespace and the wait engine.
//
// Waits are satisfied by whoever makes them satisfiable: a thread that signals an object walks
// the object's waiters in arrival order and completes each wait that is now satisfied, consuming
// what that wait takes (so an auto-reset event set once releases exactly one waiter, and an
// all-of wait takes its objects together or not at all). A waiter checks again by itself when it
// arrives, when a time-driven object (a timer) is due, and when its deadline passes.
#include <wp/kobject.h>
#include "kinternal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace wp {

// ---- objects -----------------------------------------------------------------------------------

class Namespace {
public:
    static Namespace& Get() {
        static Namespace* ns = new Namespace;  // outlives every object, even at process exit
        return *ns;
    }
    std::mutex lock;
    std::unordered_map<std::string, KObject*> names;

    void Remove(KObject* o) {
        std::lock_guard<std::mutex> lk(lock);
        auto it = names.find(o->name_);
        if (it != names.end() && it->second == o)
            names.erase(it);
    }
    static void SetName(KObject* o, const std::string& n) { o->name_ = n; }
};

WP_WAIT_PATH void KObject::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (!name_.empty())
        Namespace::Get().Remove(this);
    delete this;
}

bool KObject::TryAddRef() {
    long n = refs_.load(std::memory_order_relaxed);
    while (n > 0) {
        if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// ---- handle table ------------------------------------------------------------------------------

namespace {

struct HandleTable {
    std::mutex lock;
    std::vector<KObject*> slots;  // index i is handle (i + 1) * 4
    std::deque<size_t> free;      // reused oldest first, so a stale handle stays invalid for long
};

HandleTable& Table() {
    static HandleTable* t = new HandleTable;
    return *t;
}

constexpr size_t kReuseDelay = 4096;

}  // namespace

HANDLE InsertHandle(KObject* object) {
    if (!object)
        return nullptr;
    object->AddRef();
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lk(t.lock);
    size_t index;
    if (t.free.size() > kReuseDelay) {
        index = t.free.front();
        t.free.pop_front();
        t.slots[index] = object;
    } else {
        index = t.slots.size();
        t.slots.push_back(object);
    }
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>((index + 1) * 4));
}

static bool SlotOf(HANDLE h, size_t* index) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3) != 0 || v >= 0x40000000u)
        return false;
    *index = v / 4 - 1;
    return true;
}

WP_WAIT_PATH Ref<KObject> ReferenceHandleObject(HANDLE handle, KType type) {
    size_t index;
    if (SlotOf(handle, &index)) {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> lk(t.lock);
        if (index < t.slots.size() && t.slots[index] && (type == KType::Any || t.slots[index]->Type() == type)) {
            return Ref<KObject>::Share(t.slots[index]);
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
}

bool RemoveHandle(HANDLE handle) {
    size_t index;
    if (!SlotOf(handle, &index))
        return false;
    KObject* o = nullptr;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> lk(t.lock);
        if (index >= t.slots.size() || !t.slots[index])
            return false;
        o = t.slots[index];
        t.slots[index] = nullptr;
        t.free.push_back(index);
    }
    o->Release();
    return true;
}

// ---- namespace ---------------------------------------------------------------------------------

std::string NormalizeObjectName(const std::string& name) {
    static const char* const prefixes[] = {"\\BaseNamedObjects\\", "Global\\", "Local\\", "Session\\"};
    for (const char* p : prefixes) {
        size_t n = strlen(p);
        if (name.compare(0, n, p) == 0) {
            std::string rest = name.substr(n);
            if (p[0] == 'S') {  // Session\<n>\X
                size_t slash = rest.find('\\');
                return slash == std::string::npos ? rest : rest.substr(slash + 1);
            }
            return rest;
        }
    }
    return name;
}

Ref<KObject> LookupNamed(const std::string& name) {
    Namespace& ns = Namespace::Get();
    std::lock_guard<std::mutex> lk(ns.lock);
    auto it = ns.names.find(name);
    if (it != ns.names.end() && it->second->TryAddRef())
        return Ref<KObject>::Adopt(it->second);
    return {};
}

Ref<KObject> CreateNamed(const std::string& name, KType type, const std::function<KObject*()>& make, bool* existed) {
    if (existed)
        *existed = false;
    if (name.empty())
        return Ref<KObject>::Adopt(make());
    Namespace& ns = Namespace::Get();
    std::lock_guard<std::mutex> lk(ns.lock);
    auto it = ns.names.find(name);
    if (it != ns.names.end() && it->second->TryAddRef()) {
        Ref<KObject> found = Ref<KObject>::Adopt(it->second);
        if (found->Type() != type) {
            SetLastError(ERROR_INVALID_HANDLE);
            return {};
        }
        if (existed)
            *existed = true;
        return found;
    }
    KObject* o = make();
    Namespace::SetName(o, name);
    ns.names[name] = o;  // replaces an entry whose object is being destroyed
    return Ref<KObject>::Adopt(o);
}

// ---- wait engine -------------------------------------------------------------------------------

WP_WAIT_PATH std::mutex& WaitLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

namespace {

// A waiter sleeps on a word of its own (a private futex) that a waker bumps under WaitLock():
// the waiter reads the word before it lets the lock go, so no wake between that and its sleep
// is lost.
WP_WAIT_PATH long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const void* timeout, uint32_t mask) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr,
                   mask);
}

// The system call's own time layout (two longs), whatever the C library's timespec is.
struct FutexTime {
    long tv_sec;
    long tv_nsec;
};

// Sleeps while the word still holds `seen`, at most until `until` (a steady-clock instant; the
// steady clock is the host's monotonic clock, which an absolute futex time-out counts in).
WP_WAIT_PATH void FutexSleep(std::atomic<uint32_t>* word, uint32_t seen,
                             const std::chrono::steady_clock::time_point* until) {
    if (!until) {
        Futex(word, FUTEX_WAIT, seen, nullptr, 0);
        return;
    }
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
    if (ns < 0)
        ns = 0;
    // Seconds and nanoseconds without a 64-bit division (a library call on this target): the
    // quotient in floating point is off by one at most.
    long sec = static_cast<long>(static_cast<double>(ns) * 1e-9);
    int64_t rest = ns - static_cast<int64_t>(sec) * 1000000000;
    for (; rest < 0; rest += 1000000000)
        --sec;
    for (; rest >= 1000000000; rest -= 1000000000)
        ++sec;
    FutexTime t{sec, static_cast<long>(rest)};
    Futex(word, FUTEX_WAIT_BITSET, seen, &t, FUTEX_BITSET_MATCH_ANY);
}

WP_WAIT_PATH void FutexWake(std::atomic<uint32_t>* word) { Futex(word, FUTEX_WAKE, 1, nullptr, 0); }

// Wakes a holder of WaitLockHolder asked for: made once the lock is let go, so that the woken
// thread does not find it still held. A wake asked for under a plain lock of WaitLock() is made
// at once.
struct PendingWakes {
    bool deferring = false;
    unsigned count = 0;
    std::atomic<uint32_t>* words[64];
};
__attribute__((tls_model("initial-exec"))) thread_local PendingWakes t_pending;

}  // namespace

WP_WAIT_PATH WaitLockHolder::WaitLockHolder() {
    WaitLock().lock();
    t_pending.deferring = true;
}

WP_WAIT_PATH WaitLockHolder::~WaitLockHolder() {
    PendingWakes& p = t_pending;
    p.deferring = false;
    unsigned n = p.count;
    p.count = 0;
    std::atomic<uint32_t>* words[sizeof(p.words) / sizeof(p.words[0])];
    std::copy(p.words, p.words + n, words);
    WaitLock().unlock();
    // A waiter whose wait ended some other way meanwhile may have gone: a wake of its word then
    // reaches nobody, or whoever sleeps on that address now, who looks again as after any
    // spurious wake.
    for (unsigned i = 0; i < n; ++i)
        FutexWake(words[i]);
}

// A waiter's place in one of the engine's lists.
struct WaiterHook {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool linked = false;
};

struct Waiter {
    DWORD tid = 0;
    Waitable* const* objects = nullptr;
    size_t count = 0;
    bool all = false;
    bool alertable = false;
    bool done = false;
    DWORD result = WAIT_TIMEOUT;
    // The virtual instant the wait sleeps until (its time-out or an object's wake time), kNever
    // when only a signal can end it: a change of the clock's course concerns only finite ones.
    int64_t wake = kNever;
    // The instant lay beyond the earliest hold when the wait went to sleep: it has no real
    // deadline until the hold moves past it.
    bool beyond_hold = false;
    // Bumped by each wake (WaitLock() held); the waiter sleeps on it.
    std::atomic<uint32_t> word{0};
    WaiterHook timed;      // in the timed list while `wake` is finite
    WaiterHook beyond;     // in the beyond-hold list while `beyond_hold`
    WaiterHook alertHook;  // in the alertable list for the whole wait
};

namespace {

// An intrusive list of waiters through one of their hooks; nothing is allocated. WaitLock() held.
template <WaiterHook Waiter::*H>
struct WaiterList {
    Waiter* head = nullptr;
    void Set(Waiter* w, bool in) {
        WaiterHook& h = w->*H;
        if (in == h.linked)
            return;
        if (in) {
            h.prev = nullptr;
            h.next = head;
            if (head)
                (head->*H).prev = w;
            head = w;
        } else {
            if (h.prev)
                (h.prev->*H).next = h.next;
            else
                head = h.next;
            if (h.next)
                (h.next->*H).prev = h.prev;
            h.prev = h.next = nullptr;
        }
        h.linked = in;
    }
    template <class F>
    void ForEach(F f) {
        for (Waiter* w = head; w; w = (w->*H).next)
            f(w);
    }
};

// The waits with a finite instant (a change of the clock's course concerns them), those whose
// instant lay beyond the earliest hold (a move of the hold concerns them), and the alertable
// ones (an APC concerns them).
WaiterList<&Waiter::timed> g_timed;
WaiterList<&Waiter::beyond> g_beyond;
WaiterList<&Waiter::alertHook> g_alertable;

// Makes the waiter look again. WaitLock() held.
WP_WAIT_PATH void Poke(Waiter* w) {
    w->word.fetch_add(1, std::memory_order_relaxed);
    PendingWakes& p = t_pending;
    if (p.deferring && p.count < sizeof(p.words) / sizeof(p.words[0]))
        p.words[p.count++] = &w->word;
    else
        FutexWake(&w->word);
}

}  // namespace

class WaitEngine {
public:
    // Completes the wait if it is satisfied now. WaitLock() held.
    WP_WAIT_PATH static bool TrySatisfy(Waiter& w) {
        if (w.all) {
            for (size_t i = 0; i < w.count; ++i)
                if (!w.objects[i]->IsSignaled(w.tid))
                    return false;
            size_t abandoned = w.count;
            for (size_t i = 0; i < w.count; ++i)
                if (w.objects[i]->Acquire(w.tid) && abandoned == w.count)
                    abandoned = i;
            w.result = abandoned < w.count ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
            w.done = true;
            return true;
        }
        for (size_t i = 0; i < w.count; ++i) {
            if (w.objects[i]->IsSignaled(w.tid)) {
                bool abandoned = w.objects[i]->Acquire(w.tid);
                w.result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                w.done = true;
                return true;
            }
        }
        return false;
    }

    // The object's waiter list keeps its storage from wait to wait: after an object's first
    // waits nothing is allocated here.
    WP_WAIT_PATH static void Register(Waiter& w) {
        for (size_t i = 0; i < w.count; ++i) {
            auto& v = w.objects[i]->waiters_;
            if (std::find(v.begin(), v.end(), &w) == v.end())
                v.push_back(&w);
        }
        g_alertable.Set(&w, w.alertable);
    }

    WP_WAIT_PATH static void Unregister(Waiter& w) {
        for (size_t i = 0; i < w.count; ++i) {
            auto& v = w.objects[i]->waiters_;
            auto it = std::find(v.begin(), v.end(), &w);
            if (it != v.end())
                v.erase(it);
        }
        g_timed.Set(&w, false);
        g_beyond.Set(&w, false);
        g_alertable.Set(&w, false);
    }

    WP_WAIT_PATH static void Wake(Waitable* o) {
        // Only the waiters themselves change the list (Register, Unregister), and they need the
        // lock held here; Acquire() of one object may signal another, whose list is its own.
        std::vector<Waiter*>& list = o->waiters_;
        for (size_t i = 0; i < list.size(); ++i) {
            Waiter* w = list[i];
            if (w->done)
                continue;
            // An object that now becomes due by time earlier than the wait sleeps until (a timer
            // set while waited on) needs the wait to take a new real deadline.
            if (TrySatisfy(*w) || o->WakeTime() < w->wake)
                Poke(w);
        }
    }
};

WP_WAIT_PATH void Waitable::WakeWaitersLocked() { WaitEngine::Wake(this); }

void Waitable::WakeWaiters() {
    WaitLockHolder lk;
    WaitEngine::Wake(this);
}

void RetimeAllWaitsLocked() {
    g_timed.ForEach([](Waiter* w) { Poke(w); });
}

void RetimeWaitsPastLocked(int64_t from, int64_t to) {
    g_beyond.ForEach([&](Waiter* w) {
        if (w->wake > from && w->wake <= to)
            Poke(w);
    });
}

void WakeThreadForApcLocked(DWORD tid) {
    g_alertable.ForEach([&](Waiter* w) {
        if (w->tid == tid)
            Poke(w);
    });
}

WP_WAIT_PATH DWORD WaitObjects(Waitable* const* objects, size_t count, bool all, int64_t deadline_100ns,
                               bool alertable) {
    Waiter w;
    w.tid = CurrentThreadId();
    w.objects = objects;
    w.count = count;
    w.all = all && count > 0;
    w.alertable = alertable;

    std::unique_lock<std::mutex> lk(WaitLock());
    if (alertable && ApcPendingLocked(w.tid)) {
        lk.unlock();
        RunApcs();
        return WAIT_IO_COMPLETION;
    }
    if (count > 0 && WaitEngine::TrySatisfy(w))
        return w.result;
    // A wait that only looks (kDueNow) reads no clock.
    if (deadline_100ns != kNever && (deadline_100ns == kDueNow || NowTicks100ns() >= deadline_100ns))
        return WAIT_TIMEOUT;

    WaitEngine::Register(w);
    bool apc = false;
    for (;;) {
        if (alertable && ApcPendingLocked(w.tid)) {
            apc = true;
            break;
        }
        int64_t wake = deadline_100ns;
        for (size_t i = 0; i < count; ++i)
            wake = std::min(wake, objects[i]->WakeTime());
        w.wake = wake;
        w.beyond_hold = false;
        std::chrono::steady_clock::time_point until;
        if (wake != kNever)
            until = RealDeadline(wake, &w.beyond_hold);
        g_timed.Set(&w, wake != kNever);
        g_beyond.Set(&w, w.beyond_hold);
        const uint32_t seen = w.word.load(std::memory_order_relaxed);
        lk.unlock();
        // An instant beyond a hold has no real deadline: the hold's move retimes the wait.
        FutexSleep(&w.word, seen, wake == kNever || w.beyond_hold ? nullptr : &until);
        lk.lock();
        if (w.done)
            break;
        if (count > 0 && WaitEngine::TrySatisfy(w))
            break;
        if (deadline_100ns != kNever && NowTicks100ns() >= deadline_100ns) {
            w.result = WAIT_TIMEOUT;
            break;
        }
    }
    WaitEngine::Unregister(w);
    if (apc && !w.done) {
        lk.unlock();
        RunApcs();
        return WAIT_IO_COMPLETION;
    }
    return w.result;
}

DWORD WaitAny(const std::vector<Waitable*>& objects, DWORD timeout_ms, bool alertable) {
    return WaitObjects(objects.data(), objects.size(), false, WaitDeadline(timeout_ms), alertable);
}

bool ReferenceWaitHandles(DWORD count, const HANDLE* handles, std::vector<Ref<Waitable>>& out) {
    out.clear();
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        Ref<Waitable> w = ReferenceWaitable(handles[i]);
        if (!w) {
            out.clear();
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        out.push_back(std::move(w));
    }
    return true;
}

// ---- built-in objects --------------------------------------------------------------------------

WP_WAIT_PATH bool Event::Set() {
    WaitLockHolder lk;
    bool was = signaled_;
    signaled_ = true;
    WakeWaitersLocked();
    return was;
}

WP_WAIT_PATH bool Event::Reset() {
    std::lock_guard<std::mutex> lk(WaitLock());
    bool was = signaled_;
    signaled_ = false;
    return was;
}

bool Event::Pulse() {
    WaitLockHolder lk;
    bool was = signaled_;
    signaled_ = true;
    WakeWaitersLocked();
    signaled_ = false;
    return was;
}

bool Event::State() {
    std::lock_guard<std::mutex> lk(WaitLock());
    return signaled_;
}

bool Semaphore::Release(LONG count, LONG* previous) {
    WaitLockHolder lk;
    if (count <= 0 || count > max_ - count_) {
        SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return false;
    }
    if (previous)
        *previous = count_;
    count_ += count;
    WakeWaitersLocked();
    return true;
}

Mutex::Mutex(DWORD initial_owner) : Waitable(KType::Mutex) {
    if (initial_owner) {
        std::lock_guard<std::mutex> lk(WaitLock());
        Acquire(initial_owner);
    }
}

bool Mutex::Acquire(DWORD tid) {
    if (owner_ == tid) {
        ++recursion_;
        return false;
    }
    owner_ = tid;
    recursion_ = 1;
    NoteMutexOwnedLocked(tid, this);
    bool was = abandoned_;
    abandoned_ = false;
    return was;
}

bool Mutex::Release(DWORD tid) {
    WaitLockHolder lk;
    if (owner_ != tid || owner_ == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--recursion_ == 0) {
        owner_ = 0;
        NoteMutexReleasedLocked(tid, this);
        WakeWaitersLocked();
    }
    return true;
}

void Mutex::Abandon() {
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
    WakeWaitersLocked();
}

Ref<Event> CreateEventObject(bool manual, bool initial, const char* name, bool* existed) {
    std::string n = name ? NormalizeObjectName(name) : std::string();
    Ref<KObject> o = CreateNamed(
        n, KType::Event, [&] { return new Event(manual, initial); }, existed);
    return Ref<Event>::Adopt(static_cast<Event*>(o.Detach()));
}

}  // namespace wp
