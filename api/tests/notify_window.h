#pragma once
// The application's side of an API instance in the tests: a window on the test's thread receives
// the notifications and, as the application does, drains the message log when told to (code 17).
#include <windows.h>

#include <string>
#include <vector>

#include "CCapApi.h"

const UINT kNotifyMsg = WM_APP + 10;

struct NotifyWindow {
    struct Note {
        DWORD code;
        LPARAM value;
        DWORD thread;
    };
    static inline std::vector<Note> notes;
    static inline std::vector<std::string> drained;
    static inline std::vector<DWORD> drainedCodes;  // beside `drained`, entry for entry
    static inline CCapApi* api = nullptr;
    HWND hwnd = nullptr;

    NotifyWindow() {
        notes.clear();
        drained.clear();
        drainedCodes.clear();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TavrinTestNotify";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "TavrinTestNotify", "", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~NotifyWindow() {
        DestroyWindow(hwnd);
        api = nullptr;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == kNotifyMsg) {
            notes.push_back({DWORD(w), l, GetCurrentThreadId()});
            if (w == CapNotifyResult && api) {
                DWORD code;
                char text[128];
                while (api->GetNextMessage(&code, text)) {
                    drained.push_back(text);
                    drainedCodes.push_back(code);
                }
            }
            return 0;
        }
        return DefWindowProcA(h, m, w, l);
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    // Pumps until a notification with this code arrived (generous limit).
    static bool WaitFor(DWORD code, DWORD ms = 5000) {
        DWORD start = GetTickCount();
        for (;;) {
            Pump();
            for (const Note& n : notes)
                if (n.code == code)
                    return true;
            if (GetTickCount() - start > ms)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    // Pumps until `done` holds or `ms` of platform time passed.
    template <class F>
    static bool PumpUntil(F done, DWORD ms) {
        for (DWORD begin = GetTickCount(); !done();) {
            if (GetTickCount() - begin > ms)
                return false;
            Pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return true;
    }
    // A graph build's frame among the notes posted, from the build's begin (12/6) on: one 12/7,
    // and 12/7 then 17/0 last, as every path of a build ends, failures too. Empty when so;
    // otherwise the notes, to print.
    static std::string BuildFrameFault() {
        size_t begin = notes.size();
        for (size_t i = 0; i < notes.size(); ++i)
            if (notes[i].code == CapNotifyProgress && notes[i].value == CapProgressBuildBegin)
                begin = i;
        std::string all;
        int done = 0;
        for (size_t i = begin; i < notes.size(); ++i) {
            all += " " + std::to_string(notes[i].code) + "/" + std::to_string(notes[i].value);
            done += notes[i].code == CapNotifyProgress && notes[i].value == CapProgressBuildDone;
        }
        const size_t n = notes.size();
        const bool framed = begin + 3 <= n && done == 1 && notes[n - 2].code == CapNotifyProgress &&
                            notes[n - 2].value == CapProgressBuildDone && notes[n - 1].code == CapNotifyResult &&
                            notes[n - 1].value == 0;
        return framed ? std::string() : "notes from the build's begin:" + (begin < n ? all : std::string(" no 12/6"));
    }
    static int Count(DWORD code) {
        int n = 0;
        for (const Note& x : notes)
            n += x.code == code;
        return n;
    }
};
