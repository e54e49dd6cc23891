// Every test process runs on a machine folder of its own, made fresh before any test and removed
// afterwards (kept when WP_KEEP_MACHINE is set, for looking at what a test left behind).
//
// A process that dies before its end (a crash, a time-out's kill) cannot remove its folder. So each
// folder holds a lock file that its process keeps locked while it lives, and every test process
// first removes the folders whose lock nobody holds. A folder without the lock file is never
// touched: it is being made, it is kept, or its owner is not a test process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kRoot[] = "/tmp";
const char kPrefix[] = "wpmachine-";
const char kLock[] = "/.owner";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The folders of test processes that are gone.
void RemoveAbandonedFolders() {
    DIR* d = opendir(kRoot);
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0)
            continue;
        const std::string dir = std::string(kRoot) + "/" + e->d_name;
        const int fd = open((dir + kLock).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held for the removal, so that two sweeping processes never remove one folder at once.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        close(fd);
    }
    closedir(d);
}

// Locks the folder's lock file for the life of the process; the file gets its name only once
// locked, so a sweeping process never finds it free while its owner lives.
bool LockFolder(const std::string& dir) {
    const std::string made = dir + "/.owner-new";
    const int fd = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX) != 0 || rename(made.c_str(), (dir + kLock).c_str()) != 0) {
        close(fd);
        unlink(made.c_str());
        return false;
    }
    return true;  // the descriptor stays open until the process ends
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    RemoveAbandonedFolders();
    std::string tmpl = std::string(kRoot) + "/" + kPrefix + "XXXXXX";
    const char* dir = mkdtemp(&tmpl[0]);
    if (!dir) {
        std::perror("mkdtemp");
        return 2;
    }
    if (!LockFolder(dir))
        std::fprintf(stderr, "could not lock %s%s: %s\n", dir, kLock, strerror(errno));
    setenv("WP_MACHINE", dir, 1);
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("WP_KEEP_MACHINE")) {
        std::string cmd = std::string("rm -rf '") + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir);
    } else {
        unlink((std::string(dir) + kLock).c_str());  // kept: no sweep takes it
        std::fprintf(stderr, "machine folder kept: %s\n", dir);
    }
    return rc;
}
