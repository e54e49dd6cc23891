#pragma once
// The simulated card for the recipe and monitor tests: a machine described by the test's card
// settings, the card's modules registered and the driver staged; and an API instance choosing
// the VMR-9 into a window and no audio renderer.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/kernel.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "GraphManager.h"
#include "TvModule.h"

class CCardModule : public CTvModule {
public:
    CCardModule() : CTvModule(m_Error) {}
    CGraphManager* Graph() { return m_Graph; }
    CapCaptureConfig& Config() { return m_Config; }
    void ChooseRenderers(HWND owner) {
        CapFilterChoice c;
        memset(&c, 0, sizeof(c));
        GetRendererChoiceDefaults(CapChoiceVideoRenderer, &c);
        c.selected = 1;
        c.owner = DWORD(ULONG_PTR(owner));
        StoreRendererChoice(CapChoiceVideoRenderer, &c);
        memset(&c, 0, sizeof(c));
        GetRendererChoiceDefaults(CapChoiceAudioRenderer, &c);
        c.selected = kCapNoFilterSelected;
        StoreRendererChoice(CapChoiceAudioRenderer, &c);
    }
    DWORD m_Error[2] = {0, 0};
};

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
