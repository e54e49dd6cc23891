// The user-interface step the worker hands to the application's thread: the caption overlay
// attached again to the video window, which only that thread may do.
#include "GraphManager.h"
#include "TvModule.h"
#include "TvRecipes.h"

IBaseFilter* FindGraphFilter(CGraphManager* graph, const WCHAR* name) {
    IBaseFilter* filter = nullptr;
    if (!graph || !graph->Graph() || FAILED(graph->Graph()->FindFilterByName(name, &filter)))
        return nullptr;
    return filter;
}

IOsdControl* FindOsdControl(CGraphManager* graph) {
    IBaseFilter* osd = FindGraphFilter(graph, u"Orla Deft OSD");
    IOsdControl* control = nullptr;
    if (osd && FAILED(osd->QueryInterface(IID_IOsdControl, reinterpret_cast<void**>(&control))))
        control = nullptr;
    if (osd)
        osd->Release();
    return control;
}

int CTvModule::RunUiRequest(int subCode) {
    if (subCode != 6)
        return 0;
    if (IOsdControl* control = FindOsdControl(m_Graph)) {
        if (m_CaptionMode == 1) {
            const CapFilterChoice* renderer = ChoiceRecord(CapChoiceVideoRenderer);
            HWND window = renderer ? HWND(ULONG_PTR(renderer->owner)) : nullptr;
            control->Show(window);
            control->Refresh();
            m_OsdSize[0] = m_OsdSize[1] = 0;
            RECT r;
            if (window && GetWindowRect(window, &r)) {
                m_OsdSize[0] = int(r.right - r.left);
                m_OsdSize[1] = int(r.bottom - r.top);
                control->SetWindowSize(m_OsdSize[0], m_OsdSize[1]);
            }
        }
        control->SetPosition(m_CaptionLayout[0], m_CaptionLayout[1]);
        control->Release();
    }
    // The worker waits for this, with or without an overlay to attach.
    SetEvent(m_UiStepEvent);
    return 1;
}
