// The platform's waits as the filters and the driver use them, each beside a peer written on the
// C++ library's std::mutex / std::condition_variable and on the futex directly, in one run:
//   - ping-pong: two threads hand a turn back and forth through two auto-reset events
//     (SetEvent, then WaitForSingleObject on the other);
//   - any-of 2 and 4: the same, the waiting side on WaitForMultipleObjects over 2 or 4 events,
//     the other side setting them in turn;
//   - signal and wait on one thread: SetEvent then WaitForSingleObject of the same event (the
//     wait is satisfied on arrival, no thread sleeps);
//   - 1 ms poll: WaitForSingleObject(event never set, 1) in a loop, as a delivery thread polls;
//   - critical section: 2 and 4 threads taking turns at EnterCriticalSection / Leave around a
//     counter;
//   - hand-off to a 1 ms poller, every 0.5 ms and every 1.5 ms: a producer marks work, sets an
//     auto-reset event and goes on with its own work (a spin); the consumer loops on
//     WaitForSingleObject(event, 1) and takes the work, as an output queue's delivery thread
//     does. At 0.5 ms a hand-off is one wake of the consumer; at 1.5 ms a time-out besides;
//   - the first call after a wake: a thread woken every 0.5 ms through a futex times the first
//     call it makes, WaitForSingleObject(unset event, 0), SetEvent with nobody waiting or
//     GetTickCount64 in turn, beside an exchange on an atomic the waker wrote (median us).
// Figures (median of the rounds): operations per second, sleeps per second (the process's
// voluntary context switches: each is a thread that blocked and was woken again), and CPU
// microseconds per operation (the whole process: every thread of the row; for the hand-off rows
// the consumer's thread and the producer's signals, its spin left out); for the rows of two
// threads, each side's thread CPU per operation ("signaller": the side that sets first, the
// producer's signals alone in the hand-off rows; "waiter": the other).
//
//   wait_bench [--seconds S (0.5)] [--rounds N (5)] [--only TEXT (the rows whose name holds it, with
//              their peers)]
//
// Last measured (3 rounds of 0.3 s, medians, RelWithDebInfo, "Intel(R) Xeon(R) Processor" 15-core
// KVM shared with seven other builds, load 84-89), CPU us per operation, the engine before its
// waiters slept on words of their own -> after, interleaved runs, with the peer of the same run:
//   ping-pong                 9.5 -> 4.7-4.9   (condition variable 4.5-4.7, futex 3.9-6.2)
//   any-of 2                 12.7-18.2 -> 5.0-7.3   (4.7-4.9)
//   any-of 4                  9.4-9.9 -> 5.0-10.8   (4.6-7.7)
//   signal and wait, 1 thread 0.40 -> 0.23   (0.06)
//   1 ms poll                26-29 -> 22.6-24.6   (wait_for 20.6-22.0, futex 18.0-19.1)
//   critical section, 2 / 4 threads: unchanged, 1.3-1.8x / 1.3-2.3x std::mutex
// A woken waiter no longer wakes into the wait lock still held (the sleeps per round trip fall
// from two to one); what is left over the peers is the handle lookups (the handle table's lock)
// and the wait lock taken on each side.
// On this guest a timed wait costs its waiter more than an untimed one (the hand-off's consumer
// 11.1-11.5 us a wake on the futex with a 1 ms time-out against 8.8-8.9 without, load 12: the
// kernel arms and cancels a timer each time), and a wake costs most in what the woken thread
// touches first: the first WaitForSingleObject(e, 0) after a wake took 3.4-3.8 us against 0.5
// warm. With the clock read without a lock, zero time-outs reading no clock and the wait path on
// two pages of text, 2.0-2.7 us (load 10-20, medians of 3000 wakes, in turn with the build
// before). The rows' figures move by a fifth between runs of the same build at such loads: their
// ratio to the peer of the same run is the figure to read. The first-call rows, 3 runs of each
// build in turn at load 7, 2 rounds of 0.5 s, before -> after: WaitForSingleObject(e, 0)
// 3.90-4.02 -> 2.87-3.06 us, SetEvent 2.71-3.05 -> 2.65-2.72, GetTickCount64 1.87-2.02 ->
// 1.59-1.72, the atomic exchange 0.24-0.35.
#include <bench_support.h>
#include <windows.h>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using wp::bench::Clock;
using wp::bench::Median;
using wp::bench::Seconds;

namespace {

double g_seconds = 0.5;
int g_rounds = 5;
const char* g_only = nullptr;

long VoluntarySwitches() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

double ProcessCpu() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One measured run: operations done, real seconds, CPU seconds, and sleeps.
struct Run {
    double ops = 0, seconds = 0, cpu = 0, sleeps = 0;
    // The two sides' thread CPU seconds (rows of two threads): the one that signals, the one
    // that waits; negative when the row does not tell them apart.
    double signaller = -1, waiter = -1;
};

double ThreadCpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Times `body`, which runs until `stop` is set and returns the operations it made.
template <class Body>
Run Measure(Body body) {
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
        stop = true;
    });
    const long s0 = VoluntarySwitches();
    const double c0 = ProcessCpu();
    const auto t0 = Clock::now();
    double ops = body(stop);
    Run r;
    r.seconds = Seconds(t0, Clock::now());
    r.cpu = ProcessCpu() - c0;
    r.sleeps = VoluntarySwitches() - s0;
    timer.join();
    r.ops = ops;
    return r;
}

// Two threads hand a turn back and forth: the main one gives it (give(i) for round trip i) and
// waits for it back (waitBack()); the partner waits for it (take()) and hands it back (back()).
// One round trip is one operation.
// Each side's thread CPU is taken over its whole loop.
template <class Give, class Take, class Back, class WaitBack>
Run PingPong(Give give, Take take, Back back, WaitBack waitBack) {
    std::atomic<bool> quit{false}, counting{false};
    double partnerCpu = 0;
    std::thread partner([&] {
        double c0 = 0;
        for (bool first = true;; first = false) {
            take();
            if (first)
                c0 = ThreadCpu();
            if (quit)
                break;
            back();
        }
        partnerCpu = ThreadCpu() - c0;
    });
    double mainCpu = 0;
    Run run = Measure([&](std::atomic<bool>& stop) {
        double ops = 0;
        const double c0 = ThreadCpu();
        for (int i = 0; !stop; ++i) {
            give(i);
            waitBack();
            ++ops;
        }
        mainCpu = ThreadCpu() - c0;
        return ops;
    });
    quit = true;
    give(0);
    partner.join();
    run.signaller = mainCpu;
    run.waiter = partnerCpu;
    return run;
}

// A producer hands work on every `gap_us` to a consumer that looks for it as an output's
// delivery thread does: the producer marks the work, signals (`signal`) and goes on with its own
// work (a spin until the next hand-off is due); the consumer waits up to 1 ms for the signal
// (`poll`), takes the work when there is some, and waits again. A gap under 1 ms gives one wake
// a hand-off; one over it gives a time-out besides. One hand-off is one operation; "CPU" is the
// consumer's thread CPU and the producer's in its signals (its spin left out).
template <class Signal, class Poll>
Run HandOff(double gap_us, Signal signal, Poll poll) {
    std::atomic<bool> quit{false};
    std::atomic<int> work{0};
    double consumerCpu = 0;
    long taken = 0;
    std::thread consumer([&] {
        const double c0 = ThreadCpu();
        while (!quit) {
            poll();
            if (work.exchange(0, std::memory_order_acquire))
                ++taken;
        }
        consumerCpu = ThreadCpu() - c0;
    });
    // What reading the thread clock twice costs, taken off each signal's time.
    std::vector<double> empty;
    for (int i = 0; i < 101; ++i) {
        const double c0 = ThreadCpu();
        empty.push_back(ThreadCpu() - c0);
    }
    const double clockPair = Median(empty);
    double signalCpu = 0;
    Run run = Measure([&](std::atomic<bool>& stop) {
        double ops = 0;
        const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(gap_us));
        auto next = Clock::now();
        while (!stop) {
            work.store(1, std::memory_order_release);
            const double c0 = ThreadCpu();
            signal();
            signalCpu += std::max(0.0, ThreadCpu() - c0 - clockPair);
            ++ops;
            next += gap;
            while (Clock::now() < next && !stop) {
            }
            next = std::max(next, Clock::now() - gap);
        }
        return ops;
    });
    quit = true;
    signal();
    consumer.join();
    run.cpu = consumerCpu + signalCpu;
    run.signaller = signalCpu;
    run.waiter = consumerCpu;
    return run;
}

// One thread repeats `op` (one operation) until the run ends.
template <class Op>
Run Repeat(Op op) {
    return Measure([&](std::atomic<bool>& stop) {
        double ops = 0;
        while (!stop) {
            op();
            ++ops;
        }
        return ops;
    });
}

// `threads` threads take turns at a lock around a counter (one operation a turn).
template <class Lock, class Unlock>
Run Contend(int threads, Lock lock, Unlock unlock) {
    long counter = 0;
    return Measure([&](std::atomic<bool>& stop) {
        std::vector<std::thread> others;
        std::vector<double> counts(threads, 0);
        for (int t = 0; t < threads; ++t)
            others.emplace_back([&, t] {
                double n = 0;
                while (!stop) {
                    lock();
                    ++counter;
                    unlock();
                    ++n;
                }
                counts[t] = n;
            });
        for (auto& o : others)
            o.join();
        double ops = 0;
        for (double c : counts)
            ops += c;
        return ops;
    });
}

// ---- the platform's side ------------------------------------------------------------------------

// The partner waits on all n events (any-of) and sets `back`; the main thread sets events[i % n].
Run PlatformPingPong(int n) {
    std::vector<HANDLE> events(n);
    for (auto& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE back = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Run run = PingPong([&](int i) { SetEvent(events[i % n]); },
                       [&] {
                           if (n == 1)
                               WaitForSingleObject(events[0], INFINITE);
                           else
                               WaitForMultipleObjects(n, events.data(), FALSE, INFINITE);
                       },
                       [&] { SetEvent(back); }, [&] { WaitForSingleObject(back, INFINITE); });
    for (auto& e : events)
        CloseHandle(e);
    CloseHandle(back);
    return run;
}

Run PlatformSignalAndWait() {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Run run = Repeat([&] {
        SetEvent(e);
        WaitForSingleObject(e, INFINITE);
    });
    CloseHandle(e);
    return run;
}

Run PlatformPoll() {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Run run = Repeat([&] { WaitForSingleObject(e, 1); });
    CloseHandle(e);
    return run;
}

template <int GapUs>
Run PlatformHandOff() {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Run run = HandOff(
        GapUs, [&] { SetEvent(e); }, [&] { WaitForSingleObject(e, 1); });
    CloseHandle(e);
    return run;
}

Run PlatformSection(int threads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    Run run = Contend(
        threads, [&] { EnterCriticalSection(&cs); }, [&] { LeaveCriticalSection(&cs); });
    DeleteCriticalSection(&cs);
    return run;
}

// ---- peers: an auto-reset event on std::mutex / std::condition_variable, and on a futex ---------

struct CvEvent {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void Set() {
        {
            std::lock_guard<std::mutex> lk(m);
            set = true;
        }
        cv.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return set; });
        set = false;
    }
    bool WaitFor(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lk(m);
        if (!cv.wait_for(lk, d, [&] { return set; }))
            return false;
        set = false;
        return true;
    }
};

// Any of n flags under one lock, as the peer of a wait on several events.
struct CvGroup {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> set;
    explicit CvGroup(int n) : set(n, false) {}
    void Set(int i) {
        {
            std::lock_guard<std::mutex> lk(m);
            set[i] = true;
        }
        cv.notify_one();
    }
    int Wait() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i]) {
                    set[i] = false;
                    return static_cast<int>(i);
                }
            cv.wait(lk);
        }
    }
};

long Futex(std::atomic<int>* word, int op, int value) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

// An auto-reset event as one futex word: 1 set, 0 clear.
struct FutexEvent {
    std::atomic<int> word{0};
    void Set() {
        if (word.exchange(1) == 0)
            Futex(&word, FUTEX_WAKE, 1);
    }
    void Wait() {
        for (;;) {
            int one = 1;
            if (word.compare_exchange_strong(one, 0))
                return;
            Futex(&word, FUTEX_WAIT, 0);
        }
    }
    // Up to 1 ms: one sleep, then a look.
    void WaitUpTo1ms() {
        int one = 1;
        if (word.compare_exchange_strong(one, 0))
            return;
        timespec rel = {0, 1000000};
        syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, &rel, nullptr, 0);
        one = 1;
        word.compare_exchange_strong(one, 0);
    }
};

Run CvPingPong(int n) {
    CvGroup go(n);
    CvEvent back;
    return PingPong([&](int i) { go.Set(i % n); }, [&] { go.Wait(); }, [&] { back.Set(); }, [&] { back.Wait(); });
}

Run FutexPingPong() {
    FutexEvent go, back;
    return PingPong([&](int) { go.Set(); }, [&] { go.Wait(); }, [&] { back.Set(); }, [&] { back.Wait(); });
}

Run CvSignalAndWait() {
    CvEvent e;
    return Repeat([&] {
        e.Set();
        e.Wait();
    });
}

Run CvPoll() {
    CvEvent e;
    return Repeat([&] { e.WaitFor(std::chrono::milliseconds(1)); });
}

Run FutexPoll() {
    std::atomic<int> word{0};
    return Repeat([&] {
        timespec rel = {0, 1000000};
        syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, &rel, nullptr, 0);
    });
}

template <int GapUs>
Run CvHandOff() {
    CvEvent e;
    return HandOff(
        GapUs, [&] { e.Set(); }, [&] { e.WaitFor(std::chrono::milliseconds(1)); });
}

template <int GapUs>
Run FutexHandOff() {
    FutexEvent e;
    return HandOff(
        GapUs, [&] { e.Set(); }, [&] { e.WaitUpTo1ms(); });
}

// ---- the first call after a wake ----------------------------------------------------------------

// A thread woken every 0.5 ms (by a futex, so that no platform code runs in the wake itself) times
// the first call it makes, one kind of call a wake in turn: what a woken thread pays for the lines
// and pages that call touches after its processor did other work. The peer is an exchange on an
// atomic the waker wrote, as a futex event's consumer makes. Medians of the wakes, microseconds.
struct FirstCall {
    const char* name;
    std::vector<double> us;
};

void FirstCallsAfterWake(std::vector<FirstCall>& calls) {
    HANDLE unset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> flag{0};
    const std::function<void()> ops[] = {
        [&] { WaitForSingleObject(unset, 0); },
        [&] { SetEvent(other); },
        [&] { GetTickCount64(); },
        [&] { flag.exchange(0); },
    };
    FutexEvent go;
    std::atomic<bool> quit{false};
    std::thread woken([&] {
        for (unsigned n = 0;; ++n) {
            go.Wait();
            if (quit)
                break;
            const unsigned k = n % 4;
            const auto t0 = Clock::now();
            ops[k]();
            calls[k].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    });
    Measure([&](std::atomic<bool>& stop) {
        double n = 0;
        auto next = Clock::now();
        while (!stop) {
            flag.store(1);
            go.Set();
            next += std::chrono::microseconds(500);
            while (Clock::now() < next && !stop) {
            }
            ++n;
        }
        return n;
    });
    quit = true;
    go.Set();
    woken.join();
    CloseHandle(unset);
    CloseHandle(other);
}

Run MutexSection(int threads) {
    std::mutex m;
    return Contend(
        threads, [&] { m.lock(); }, [&] { m.unlock(); });
}

// ---- rows ---------------------------------------------------------------------------------------

struct Row {
    const char* name;
    Run (*run)();
    int peerOf;  // the row whose figures this one is compared with (-1: it is the reference)
    std::vector<double> rate, sleeps, cpu, signaller, waiter;
};

Run PP1() { return PlatformPingPong(1); }
Run PP2() { return PlatformPingPong(2); }
Run PP4() { return PlatformPingPong(4); }
Run CvPP1() { return CvPingPong(1); }
Run CvPP2() { return CvPingPong(2); }
Run CvPP4() { return CvPingPong(4); }
Run Cs2() { return PlatformSection(2); }
Run Cs4() { return PlatformSection(4); }
Run Mx2() { return MutexSection(2); }
Run Mx4() { return MutexSection(4); }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            g_seconds = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--rounds") && i + 1 < argc) {
            g_rounds = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--only") && i + 1 < argc) {
            g_only = argv[++i];
        } else {
            fprintf(stderr, "usage: wait_bench [--seconds S (0.5)] [--rounds N (5)] [--only TEXT]\n");
            return 2;
        }
    }
    if (g_seconds <= 0 || g_rounds <= 0) {
        fprintf(stderr, "wait_bench: seconds and rounds must be positive\n");
        return 2;
    }
    wp::bench::OwnMachine machine("wait_bench");

    // Each platform row is followed by its peers.
    std::vector<Row> rows = {
        {"ping-pong, SetEvent / WaitForSingleObject", PP1, -1},
        {"  peer: std::condition_variable", CvPP1, 0},
        {"  peer: futex", FutexPingPong, 0},
        {"any-of 2, WaitForMultipleObjects", PP2, -1},
        {"  peer: std::condition_variable", CvPP2, 3},
        {"any-of 4, WaitForMultipleObjects", PP4, -1},
        {"  peer: std::condition_variable", CvPP4, 5},
        {"signal and wait, one thread", PlatformSignalAndWait, -1},
        {"  peer: std::condition_variable", CvSignalAndWait, 7},
        {"1 ms poll, WaitForSingleObject(e, 1)", PlatformPoll, -1},
        {"  peer: condition_variable::wait_for", CvPoll, 9},
        {"  peer: futex wait, 1 ms", FutexPoll, 9},
        {"critical section, 2 threads", Cs2, -1},
        {"  peer: std::mutex", Mx2, 12},
        {"critical section, 4 threads", Cs4, -1},
        {"  peer: std::mutex", Mx4, 14},
        {"hand-off every 0.5 ms to a 1 ms poller", PlatformHandOff<500>, -1},
        {"  peer: condition_variable::wait_for", CvHandOff<500>, 16},
        {"  peer: futex wait, 1 ms", FutexHandOff<500>, 16},
        {"hand-off every 1.5 ms to a 1 ms poller", PlatformHandOff<1500>, -1},
        {"  peer: condition_variable::wait_for", CvHandOff<1500>, 19},
        {"  peer: futex wait, 1 ms", FutexHandOff<1500>, 19},
    };
    printf("wait_bench: %d rounds of %.2f s a row, rows interleaved; %s, %u cores\n", g_rounds, g_seconds,
           wp::bench::CpuModel().c_str(), std::thread::hardware_concurrency());
    std::string load = wp::bench::FirstLineOf("cat /proc/loadavg");
    printf("load at start: %s\n", load.c_str());
    for (int round = 0; round < g_rounds; ++round) {
        for (Row& row : rows) {
            // A peer runs with the row it is the peer of.
            const Row& head = row.peerOf >= 0 ? rows[row.peerOf] : row;
            if (g_only && !strstr(row.name, g_only) && !strstr(head.name, g_only))
                continue;
            Run r = row.run();
            row.rate.push_back(r.ops / r.seconds);
            row.sleeps.push_back(r.sleeps / r.seconds);
            row.cpu.push_back(r.ops > 0 ? r.cpu / r.ops * 1e6 : 0);
            if (r.signaller >= 0 && r.ops > 0) {
                row.signaller.push_back(r.signaller / r.ops * 1e6);
                row.waiter.push_back(r.waiter / r.ops * 1e6);
            }
        }
    }
    printf("%-44s %12s %12s %12s %10s %10s %10s\n", "", "ops/s", "sleeps/s", "CPU us/op", "CPU x peer", "signaller",
           "waiter");
    for (const Row& row : rows) {
        if (row.cpu.empty())
            continue;
        double cpu = Median(row.cpu);
        char ratio[32] = "";
        if (row.peerOf >= 0 && !rows[row.peerOf].cpu.empty()) {
            double peer = cpu, own = Median(rows[row.peerOf].cpu);
            if (peer > 0)
                snprintf(ratio, sizeof(ratio), "%.2fx", own / peer);
        }
        char sides[2][32] = {"", ""};
        if (!row.signaller.empty()) {
            snprintf(sides[0], sizeof(sides[0]), "%.3f", Median(row.signaller));
            snprintf(sides[1], sizeof(sides[1]), "%.3f", Median(row.waiter));
        }
        printf("%-44s %12.0f %12.0f %12.3f %10s %10s %10s\n", row.name, Median(row.rate), Median(row.sleeps), cpu,
               ratio, sides[0], sides[1]);
    }
    std::vector<FirstCall> first = {{"WaitForSingleObject(unset event, 0)", {}},
                                    {"SetEvent (nobody waiting)", {}},
                                    {"GetTickCount64", {}},
                                    {"peer: an atomic exchange", {}}};
    if (!g_only || strstr("first call after a wake", g_only)) {
        for (int round = 0; round < g_rounds; ++round)
            FirstCallsAfterWake(first);
        printf("first call after a wake, every 0.5 ms (median us):\n");
        for (const FirstCall& f : first)
            printf("  %-42s %8.2f\n", f.name, Median(f.us));
    }
    load = wp::bench::FirstLineOf("cat /proc/loadavg");
    printf("load at end: %s\n(CPU x peer: the platform row's CPU per operation over the peer's)\n", load.c_str());
    return 0;
}
