#pragma once
// The simulated card for the recipe and monitor tests: a machine described by the test's card
// settings, the card's modules registered and the driver staged; and an API instance choosing
// the VMR-9 into a window and no audio renderer; the window; who feeds whom in a graph.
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

// The filter whose output feeds the first input of the filter named `name`; empty when none.
inline std::u16string UpstreamName(IGraphBuilder* graph, const char16_t* name) {
    IBaseFilter* f = nullptr;
    if (FAILED(graph->FindFilterByName((LPCWSTR)name, &f)) || !f)
        return u"";
    std::u16string result;
    IPin* in = wp::test::PinOf(f, PINDIR_INPUT);
    IPin* peer = nullptr;
    if (in && SUCCEEDED(in->ConnectedTo(&peer)) && peer) {
        IBaseFilter* up = wp::test::PinFilter(peer);
        result = wp::test::FilterName(up);
        up->Release();
        peer->Release();
    }
    if (in)
        in->Release();
    f->Release();
    return result;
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
