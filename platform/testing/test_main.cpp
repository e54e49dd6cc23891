// Every test process runs on a machine folder of its own, made fresh before any test and removed
// afterwards (kept when WP_KEEP_MACHINE is set, for looking at what a test left behind).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/wpmachine-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("WP_MACHINE", dir, 1);
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("WP_KEEP_MACHINE")) {
        std::string cmd = std::string("rm -rf '") + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir);
    } else {
        std::fprintf(stderr, "machine folder kept: %s\n", dir);
    }
    return rc;
}
