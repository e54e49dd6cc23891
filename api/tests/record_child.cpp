// A recording process for the tests that kill one: it records the simulated card (480p59.94 with
// its tone) in the format and file its arguments give, the record branch kept built, and writes a
// line "ms T counter N bytes S" to its standard output every 100 ms of platform time once the
// file holds pictures: T the platform clock, N the frame counter the live view shows, S the
// file's size. It records until it is killed (at most two minutes of platform time).
//
//   tavrin_record_child <format> <C:\Rec\file> <slot=entry>...   (WP_MACHINE, WP_MODULE_DIR set)
#include <sim/clock.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "card_recorder.h"

int main(int argc, char** argv) {
    if (argc < 3 || !getenv("WP_MACHINE")) {
        fprintf(stderr, "usage: tavrin_record_child <format> <file> <slot=entry>... (with WP_MACHINE)\n");
        return 2;
    }
    std::vector<RecordChoice> choices;
    for (int i = 3; i < argc; ++i) {
        int id = 0;
        unsigned selected = 0;
        if (sscanf(argv[i], "%d=%u", &id, &selected) != 2) {
            fprintf(stderr, "tavrin_record_child: a choice is slot=entry, not %s\n", argv[i]);
            return 2;
        }
        choices.push_back({id, DWORD(selected)});
    }
    const int format = atoi(argv[1]);
    if (format == 2)
        choices = ProgramStreamChoices();
    std::string error;
    if (!SetUpCardRecordMachine(BREVIK_INF, BREVIK_SYS, &error)) {
        fprintf(stderr, "tavrin_record_child: %s\n", error.c_str());
        return 1;
    }
    HWND window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 720, 480, nullptr,
                                  nullptr, nullptr, nullptr);
    CCardRecordModule m;
    m.Prepare(window, format, choices, 1);
    m.StartWorker();
    if (FinishCommand(&m, m.BuildGraphAsync()) != 1 || FinishCommand(&m, m.RunGraphAsync()) != 1 ||
        ShowsPicturesAfter(&m, -1) < 0) {
        fprintf(stderr, "tavrin_record_child: the card graph does not build or run\n");
        return 1;
    }
    // Slower than real time, so that every frame the card delivers reaches the file.
    WpClockSetSpeed(CARD_RECORD_SPEED);
    if (FinishCommand(&m, m.RecordAsync(1, format, argv[2], 0, 0)) != 1 || m.GetRecordingState(nullptr) != 1) {
        fprintf(stderr, "tavrin_record_child: the recording does not start\n");
        return 1;
    }
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG until = WpClockNowMs() + 120000;
    while (WpClockNowMs() < until) {
        WaitForSingleObject(never, 100);
        ULONGLONG bytes = 0;
        m.GetRecordFileSize(&bytes);
        if (bytes > 0) {
            printf("ms %llu counter %lld bytes %llu\n", WpClockNowMs(), LiveCounter(&m), bytes);
            fflush(stdout);
        }
    }
    fprintf(stderr, "tavrin_record_child: not killed within two minutes\n");
    return 1;
}
