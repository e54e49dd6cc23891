#pragma once
// What the benchmarks share: wall-clock seconds between two points, the median of a round's
// figures (the upper middle of an even count) and the rate of a repeated operation.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace wp::bench {

typedef std::chrono::steady_clock Clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs fn once to warm caches and lazy set-up, then `times` times (or, with 0, for about
// `seconds`), and returns the runs per second.
inline double Rate(const std::function<void()>& fn, int times, double seconds = 0.5) {
    fn();
    int n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        ++n;
        elapsed = Seconds(start, Clock::now());
    } while (times ? n < times : elapsed < seconds);
    return n / elapsed;
}

}  // namespace wp::bench
