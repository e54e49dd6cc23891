#pragma once
// The API instance as the graph tests drive it: its graph manager, settings and renderer choices
// open to the test; and who feeds whom in the graph it builds.
#include <graph_testing.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GraphManager.h"
#include "TvModule.h"
#include "notify_window.h"

// Waits for a command of the worker: each wait gives it 5 s of platform time, and a loaded machine
// (the sanitizer tree) may need several.
inline int FinishCommand(CTvModule* m, int sequence) {
    for (int round = 0; round < 12; ++round)
        if (m->WaitForCommand(sequence) == 1)
            return 1;
    return 0;
}

// Renderer choice `id` (video or audio) as its defaults give it, `selected` chosen, drawing into
// `owner`.
inline CapFilterChoice RendererChoice(CTvModule* m, int id, DWORD selected, HWND owner = nullptr) {
    CapFilterChoice c;
    memset(&c, 0, sizeof(c));
    m->GetRendererChoiceDefaults(id, &c);
    c.selected = selected;
    c.owner = DWORD(ULONG_PTR(owner));
    return c;
}

class CTestModule : public CTvModule {
public:
    CTestModule() : CTvModule(m_Error) {}
    CGraphManager* Graph() { return m_Graph; }
    CapCaptureConfig& Config() { return m_Config; }
    // The video renderer of choice `video` drawing into `owner`, and the audio renderer of
    // choice `audio` (none unless asked).
    void ChooseRenderers(HWND owner, DWORD video = 1, DWORD audio = kCapNoFilterSelected) {
        const CapFilterChoice v = RendererChoice(this, CapChoiceVideoRenderer, video, owner);
        StoreRendererChoice(CapChoiceVideoRenderer, &v);
        const CapFilterChoice a = RendererChoice(this, CapChoiceAudioRenderer, audio);
        StoreRendererChoice(CapChoiceAudioRenderer, &a);
    }
    DWORD m_Error[2] = {0, 0};
};

// The name of the filter feeding the first input of the filter named `name`; empty when none.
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

// A module whose notifications go to a window of their own, and a video window to play into.
template <class Module, class Base = ::testing::Test>
class ModuleWindowFixture : public Base {
protected:
    explicit ModuleWindowFixture(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, int width = 320, int height = 240)
        : style_(style), width_(width), height_(height) {}
    void SetUp() override {
        window =
            CreateWindowExA(0, "STATIC", "video", style_, 0, 0, width_, height_, nullptr, nullptr, nullptr, nullptr);
        m = new Module;
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
    }
    void TearDown() override {
        NotifyWindow::api = nullptr;
        delete m;
        DestroyWindow(window);
    }
    HWND window = nullptr;
    NotifyWindow notify;
    Module* m = nullptr;

private:
    DWORD style_;
    int width_, height_;
};
