#pragma once
// The simulated card for the recipe and monitor tests: a machine described by the test's card
// settings, the card's modules registered and the driver staged; the window to play into.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/card.h>
#include <sim/kernel.h>
#include <sys/stat.h>
#include <uuids.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_module.h"

using CCardModule = CTestModule;

// The machine's card, plugged by a device enumeration when the process has made none yet (a test
// run alone may come before any graph of its suite).
inline wpcard::Card* PluggedMachineCard() {
    if (wpcard::Card* card = wpcard::MachineCard(0))
        return card;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                (void**)&devices)))
        return nullptr;
    IEnumMoniker* list = nullptr;
    devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0);
    if (list)
        list->Release();
    devices->Release();
    return wpcard::MachineCard(0);
}

// A visible window for the video renderer.
inline HWND VideoWindow() {
    return CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 360, nullptr, nullptr,
                           nullptr, nullptr);
}

// Before the process's first device enumeration: the machine's card as `description` gives it.
inline void SetUpCardMachine(const char* description) {
    std::string machine = std::getenv("WP_MACHINE");
    mkdir((machine + "/settings").c_str(), 0755);
    std::ofstream(machine + "/settings/card") << description;
    CoInitialize(nullptr);
    for (const char* module : {"quartz.dll", "ksproxy.ax", "Calyx.dll", "Ambrel.dll", "SpdifAudio.ax"})
        ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    std::string error;
    ASSERT_TRUE(wpk::StageDriver(BREVIK_INF, BREVIK_SYS, &error)) << error;
}

// The module's message log with its codes, drained.
inline std::vector<std::pair<DWORD, std::string>> DrainLog(CTvModule* m) {
    std::vector<std::pair<DWORD, std::string>> log;
    DWORD code = 0;
    char text[300];
    while (m->GetNextMessage(&code, text))
        log.emplace_back(code, text);
    return log;
}

// The crossbar input routed to `output` (-1: none); -2 without a crossbar.
inline long CrossbarRoute(IGraphBuilder* graph, long output) {
    IBaseFilter* f = nullptr;
    long input = -2;
    if (SUCCEEDED(graph->FindFilterByName((LPCWSTR)u"Crossbar", &f)) && f) {
        IAMCrossbar* x = nullptr;
        if (SUCCEEDED(f->QueryInterface(IID_IAMCrossbar, (void**)&x))) {
            x->get_IsRoutedTo(output, &input);
            x->Release();
        }
        f->Release();
    }
    return input;
}
