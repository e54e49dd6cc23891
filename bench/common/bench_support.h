#pragma once
// What the benchmarks share: wall-clock seconds between two points, the median of a round's
// figures (the upper middle of an even count), the rate of a repeated operation, the machine
// and peer builds their headers print, a reading of each of the process's threads, and a machine
// folder of the run's own.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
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

// The first line of a command's output ("" when it cannot be run).
inline std::string FirstLineOf(const std::string& command) {
    std::string line;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return line;
    char buf[512];
    if (fgets(buf, sizeof(buf), p))
        line = buf;
    pclose(p);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The processor's model name, from /proc/cpuinfo.
inline std::string CpuModel() {
    std::string model = FirstLineOf("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-");
    return model.empty() || model[0] != ' ' ? model : model.substr(1);
}

// The build of the program a tool name runs from PATH, by its ELF header: "amd64", "i386", or
// "missing" when there is none.
inline std::string ElfBuild(const std::string& tool) {
    const std::string path = FirstLineOf("command -v " + tool);
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    unsigned char h[20] = {};
    const bool read = f && fread(h, 1, sizeof(h), f) == sizeof(h) &&
                      !memcmp(h,
                              "\x7f"
                              "ELF",
                              4);
    if (f)
        fclose(f);
    if (!read)
        return "missing";
    const int machine = h[18] | h[19] << 8;
    return machine == 62 ? "amd64" : machine == 3 ? "i386" : "machine " + std::to_string(machine);
}

// A reading of each thread of this process, by kernel thread id: read(folder) on each thread's
// /proc/self/task/<tid> folder (empty when the task list cannot be read).
template <class Read>
auto ReadEachThread(Read read) -> std::map<long, decltype(read(std::string()))> {
    std::map<long, decltype(read(std::string()))> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return threads;
    while (dirent* e = readdir(dir)) {
        const long tid = atol(e->d_name);
        if (tid > 0)
            threads[tid] = read(std::string("/proc/self/task/") + e->d_name);
    }
    closedir(dir);
    return threads;
}

// CPU seconds (user and system) in a /proc stat file: a process's or a thread's; 0 when it cannot
// be read (a thread that has ended).
inline double StatCpu(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');
    unsigned long ut = 0, st = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2)
        return 0;
    return (ut + st) / (double)sysconf(_SC_CLK_TCK);
}

// CPU seconds of each thread of this process, by kernel thread id.
inline std::map<long, double> EachThreadCpu() {
    return ReadEachThread([](const std::string& task) { return StatCpu((task + "/stat").c_str()); });
}

// A machine folder of the run's own, /tmp/<name>.XXXXXX, set as WP_MACHINE unless that names one
// already; removed with all the run left in it when the run ends (kept when WP_KEEP_MACHINE is
// set).
class OwnMachine {
public:
    explicit OwnMachine(const char* name) {
        if (getenv("WP_MACHINE"))
            return;
        std::string dir = std::string("/tmp/") + name + ".XXXXXX";
        if (mkdtemp(&dir[0])) {
            dir_ = dir;
            setenv("WP_MACHINE", dir_.c_str(), 1);
        }
    }
    ~OwnMachine() {
        if (dir_.empty() || getenv("WP_KEEP_MACHINE"))
            return;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    OwnMachine(const OwnMachine&) = delete;
    OwnMachine& operator=(const OwnMachine&) = delete;

private:
    std::string dir_;
};

}  // namespace wp::bench
