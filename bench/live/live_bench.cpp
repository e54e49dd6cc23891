// The live view's CPU at 1080p59.94, in one run:
//   - Quillon.exe on the default machine folder (build/machine, set up by `machine`) and its card
//     (HDMI 1080p59.94, pattern and tone unless settings/card says otherwise), its main window
//     open for the seconds given, headless;
//   - the same with the screen shown in a window of an X desktop of its own (Xvfb, WP_DISPLAY=1),
//     which composes, compares and sends the changed parts about sixty times a second;
//   - ffplay showing the same picture size and rate from a raw YUY2 file through SDL's dummy
//     video driver (one second of testsrc2, looped for as long), with the frames it dropped.
// Figures are CPU seconds per second of the run (all threads). Goal: Quillon at most 1.0x
// ffplay's figure.
//
// Usage: live_bench [seconds]    (60 by default)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bench_support.h>
#include <child_run.h>
#include <xserver.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using wp::bench::Clock;
using wp::bench::Seconds;

using Run = wp::bench::ChildRun;
using wp::bench::RunChild;

// The last "fd=" figure of ffplay's status line: the frames it dropped.
long DroppedFrames(const std::string& log) {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind("fd=");
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + 3, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 5 || seconds > 3600) {
        fprintf(stderr, "live_bench: seconds must be 5 to 3600\n");
        return 2;
    }
    char dir_template[] = "/tmp/live-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        perror("live_bench: mkdtemp");
        return 1;
    }
    std::string folder = dir;

    // Quillon: its main window opens at once; the user logs off when the time is up.
    std::string script = folder + "/steps";
    std::ofstream(script) << "0 await OrlaCap [ Vantor T4 ]\n" << seconds << " end\n";
    struct stat st;
    if (stat(WP_DEFAULT_MACHINE, &st) != 0) {
        fprintf(stderr, "live_bench: no machine folder %s (build the `machine` target)\n", WP_DEFAULT_MACHINE);
        return 1;
    }
    Run ours = RunChild({WP_QUILLON},
                        {std::string("WP_MACHINE=") + WP_DEFAULT_MACHINE,
                         std::string("WP_MODULE_DIR=") + WP_BENCH_MODULE_DIR, "WP_SCRIPT=" + script},
                        folder + "/quillon.log");

    Run shown;
    std::string display = wp::test::StartXServer();
    if (!display.empty())
        shown = RunChild({WP_QUILLON},
                         {std::string("WP_MACHINE=") + WP_DEFAULT_MACHINE,
                          std::string("WP_MODULE_DIR=") + WP_BENCH_MODULE_DIR, "WP_SCRIPT=" + script, "WP_DISPLAY=1",
                          "DISPLAY=" + display, "SDL_VIDEODRIVER=x11"},
                         folder + "/shown.log");

    // ffplay over one second of 1080p60 YUY2, looped.
    std::string source = folder + "/src.yuy2";
    Run made = RunChild({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-frames:v",
                         "60", "-pix_fmt", "yuyv422", "-f", "rawvideo", "-y", source},
                        {}, folder + "/ffmpeg.log");
    Run peer;
    long dropped = -1;
    if (made.ok) {
        peer = RunChild({"ffplay", "-autoexit", "-loop", std::to_string(seconds), "-f", "rawvideo", "-pixel_format",
                         "yuyv422", "-video_size", "1920x1080", "-framerate", "60", source},
                        {"SDL_VIDEODRIVER=dummy"}, folder + "/ffplay.log");
        dropped = DroppedFrames(folder + "/ffplay.log");
    }

    printf("live view 1920x1080 at 59.94/60 fps, %d s\n", seconds);
    if (ours.ok)
        printf("  Quillon live view   %6.3f CPU s/s  (%.1f s)\n", ours.cpu_s / ours.wall_s, ours.wall_s);
    else
        printf("  Quillon live view   did not run to its end (see %s/quillon.log)\n", folder.c_str());
    if (shown.ok)
        printf("  ... on a desktop    %6.3f CPU s/s  (%.1f s)\n", shown.cpu_s / shown.wall_s, shown.wall_s);
    else
        printf("  ... on a desktop    did not run (Xvfb is in tools/setup.sh; see %s/shown.log)\n", folder.c_str());
    if (peer.ok)
        printf("  ffplay (dummy)      %6.3f CPU s/s  (%.1f s), %ld frames dropped\n", peer.cpu_s / peer.wall_s,
               peer.wall_s, dropped);
    else
        printf("  ffplay (dummy)      did not run (ffmpeg and ffplay are in tools/setup.sh)\n");
    if (ours.ok && peer.ok)
        printf("  Quillon / ffplay    %6.2fx  (goal: at most 1.0x)\n",
               (ours.cpu_s / ours.wall_s) / (peer.cpu_s / peer.wall_s));
    unlink(source.c_str());
    if (!ours.ok || !peer.ok || !shown.ok)
        return 1;
    for (const char* name : {"steps", "quillon.log", "shown.log", "ffmpeg.log", "ffplay.log"})
        unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
    return 0;
}
