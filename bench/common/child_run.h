#pragma once
// Runs a host program to its end (a peer of a benchmark: ffmpeg, ffplay, one of ours) and reads
// the kernel's accounting of its CPU, all threads, user and system.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace wp::bench {

struct ChildRun {
    bool ok = false;  // exited with status 0
    double cpu_s = 0, wall_s = 0;
};

// `env` entries ("NAME=value") are added to the child's environment; its standard input and
// output go to /dev/null, its standard error into `log` (/dev/null when empty).
inline ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::string& log = "") {
    ChildRun r;
    if (args.empty())
        return r;
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        int err = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err < 0 ? null : err, 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid)
        return r;
    r.wall_s = Seconds(start, Clock::now());
    r.cpu_s = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace wp::bench
