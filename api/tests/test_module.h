#pragma once
// The API instance as the graph tests drive it: its graph manager, settings and renderer choices
// open to the test; and who feeds whom in the graph it builds.
#include <graph_testing.h>

#include <cstring>
#include <string>

#include "GraphManager.h"
#include "TvModule.h"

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
