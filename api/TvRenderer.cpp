// The video renderer tail: the chosen renderer created, connected to the recipe's video source
// and placed in the application's window; later moves, repaints, sizes, crops and aspect modes.
#include <string.h>
#include <uuids.h>

#include <initializer_list>
#include <new>
#include <utility>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "Renderers.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

const DWORD kMsgRendererCreate = 0x2001500;
const DWORD kMsgRendererConnect = 0x2002100;

// The values double as indexes into the choice's entries. 3, 5 and 6 have no renderer here and
// make CreateVideoRenderer fail, while 7 asks for no picture and counts as success.
enum VideoRendererChoice { ChoiceVmr7 = 0, ChoiceVmr9 = 1, ChoiceEvr = 2, ChoiceUser = 4, ChoiceNone = 7 };

// A renderer that is null or has no such pin counts as not connected. GetPin hands out a holder
// that has to be deleted after use.
bool InputConnected(const CDsFilter* renderer) {
    CPinHolder* pin = nullptr;
    if (!renderer || !renderer->GetPin(1, 0, &pin, nullptr))
        return false;
    bool connected = pin->IsConnected();
    DeletePinHolder(pin);
    return connected;
}

}  // namespace

// Looks an entry's filter up by class id and, if asked, by name. The name buffer is filled before
// the search, so the caller has the name even after a failure. A filter that is returned belongs
// to the caller, who must wrap or release it.
IBaseFilter* CTvModule::FindEntryFilter(const GUID& category, const CapFilterEntry& entry, bool byName, DWORD failCode,
                                        char name[129]) {
    // The entry's name may fill its 128 bytes without a terminator, hence the 129-byte buffer and
    // the zero written at the end.
    memcpy(name, entry.name, 128);
    name[128] = 0;
    IBaseFilter* filter = nullptr;
    if (FindDevice(category, &entry.clsid, byName ? name : nullptr, &filter, nullptr) == S_OK && filter)
        return filter;
    // A zero code makes this a quiet probe: no log entry and no notification.
    if (!failCode)
        return nullptr;
    // The longest name, 128 characters, needs 133 with the brackets and spaces plus the
    // terminator, so 160 is enough.
    char text[160];
    wsprintfA(text, " [ %s ]", name);
    LogMessage(failCode, text);
    PostNotify(CapNotifyResult, 0);
    return nullptr;
}

// The index is used unchecked, so the caller must have validated it. The category comes from the
// choice and the name plays no part in the search.
IBaseFilter* CTvModule::CreateFromChoice(const CapFilterChoice& choice, DWORD selected, DWORD failCode,
                                         char name[129]) {
    return FindEntryFilter(choice.category, choice.entry[selected], false, failCode, name);
}

// Here the category comes from the entry itself and the name is searched for too, which can tell
// apart devices that share a class id.
IBaseFilter* CTvModule::FindChoiceFilter(const CapFilterEntry& entry, DWORD failCode, char name[129]) {
    return FindEntryFilter(entry.category, entry, true, failCode, name);
}

// Gives 0 without a graph as well as when the graph refuses the filter. The wide buffer has room
// for the longest name FindEntryFilter returns.
int CTvModule::AddNamed(const CDsFilter* wrapper, const char* name) {
    WCHAR wide[129];
    ToWide(name, wide, 129);
    CapFailNote note;
    return m_Graph && m_Graph->AddFilter(wrapper, wide, &note) ? 1 : 0;
}

// Keeps the pointer without taking ownership, so the source has to live until BuildVideoRenderer
// has used it. A null source tells that method to find one itself.
void CTvModule::SetVideoTail(const CDsFilter* source, int pin, const char* name) {
    m_VideoTail = source;
    m_VideoTailPin = pin;
    m_VideoTailName[0] = 0;
    if (name) {
        // A name too long for the member is cut, leaving room for the terminator.
        size_t n = strnlen(name, sizeof(m_VideoTailName) - 1);
        memcpy(m_VideoTailName, name, n);
        m_VideoTailName[n] = 0;
    }
}

// Drops whichever renderer exists and clears its member. With leaveGraph the wrappers are dropped
// with no graph passed along.
void CTvModule::RemoveVideoRenderer(bool leaveGraph) {
    CGraphManager* graph = leaveGraph ? nullptr : m_Graph;
    DropWrapper(graph, &m_Evr);
    // The mixer control came from the VMR-9, so it is given up before the renderer's own wrapper.
    DeleteMixerHolder(m_Vmr9Mixer);
    m_Vmr9Mixer = nullptr;
    DropWrapper(graph, &m_Vmr9);
    DropWrapper(graph, &m_Vmr7);
    DropWrapper(graph, &m_UserRenderer);
}

// CreateVideoRenderer removes the old renderer before making another, so at most one of these
// members is set and the order of the tests does not matter. With a null filter the call just
// tells whether a renderer exists.
int CTvModule::GetVideoRenderer(IBaseFilter** filter) {
    const CDsFilter* r = m_Evr    ? static_cast<const CDsFilter*>(m_Evr)
                         : m_Vmr9 ? static_cast<const CDsFilter*>(m_Vmr9)
                         : m_Vmr7 ? static_cast<const CDsFilter*>(m_Vmr7)
                                  : static_cast<const CDsFilter*>(m_UserRenderer);
    if (filter)
        *filter = r ? r->GetFilter() : nullptr;
    return r ? 1 : 0;
}

// Makes the chosen renderer, adds it to the graph and prepares it, but links nothing. The old
// renderer is gone even if the new one cannot be made, and a result of 1 may mean that none was
// wanted.
int CTvModule::CreateVideoRenderer() {
    RemoveVideoRenderer();
    const CapFilterChoice* choice = ChoiceRecord(CapChoiceVideoRenderer);
    const DWORD selected = choice->selected;
    if (selected == ChoiceNone)
        return 1;
    // Has to precede CreateFromChoice, which uses the value as an index into the entries.
    if (selected != ChoiceVmr7 && selected != ChoiceVmr9 && selected != ChoiceEvr && selected != ChoiceUser)
        return 0;
    char name[129];
    IBaseFilter* filter = CreateFromChoice(*choice, selected, kMsgRendererCreate, name);
    if (!filter)
        return 0;
    CDsFilter* wrapper = nullptr;
    switch (selected) {
    case ChoiceVmr7: wrapper = m_Vmr7 = new (std::nothrow) CVmr7Renderer(filter); break;
    case ChoiceVmr9: wrapper = m_Vmr9 = new (std::nothrow) CVmr9Renderer(filter); break;
    case ChoiceEvr: wrapper = m_Evr = new (std::nothrow) CEvrRenderer(filter); break;
    default: wrapper = m_UserRenderer = new (std::nothrow) CUserVideoRenderer(filter); break;
    }
    // The wrapper takes over the filter's reference. If it could not be allocated, the reference
    // has to be released here.
    if (!wrapper) {
        filter->Release();
        return 0;
    }
    // The member is already set at this point, so RemoveVideoRenderer finds the half-prepared
    // renderer and drops it.
    if (!AddNamed(wrapper, name)) {
        RemoveVideoRenderer();
        return 0;
    }
    CapFailNote note;
    // The configuration stores the window as a number; going through ULONG_PTR widens it to the
    // size of a handle.
    HWND window = HWND(ULONG_PTR(choice->owner));
    switch (selected) {
    case ChoiceVmr7:
        // A VMR takes its rendering mode only while its inputs are unconnected, and the clipping
        // window belongs to windowless mode. That fixes the order: mode, window, and later the
        // links.
        m_Vmr7->SetRenderingMode(kRenderWindowless);
        m_Vmr7->SetVideoWindow(window, &note);
        break;
    case ChoiceVmr9:
        // The stream count sets up the mixer, so it comes before the mixer control is fetched.
        // SetRendererProcAmp needs that control later.
        m_Vmr9->SetNumberOfStreams(1);
        m_Vmr9->GetMixerControl(&m_Vmr9Mixer);
        m_Vmr9->SetRenderingMode(kRenderWindowless);
        m_Vmr9->SetVideoWindow(window, &note);
        break;
    case ChoiceUser:
        m_UserRenderer->SetRenderingMode(kRenderWindowless);
        m_UserRenderer->SetVideoWindow(window, &note);
        break;
    // The EVR receives its window in BuildVideoRenderer, once its input is linked.
    default: break;
    }
    return 1;
}

// The OSD filter's and the Line 21 decoder's outputs go to the renderer's second input, by the
// caption mode and the closed-caption chain the caption branch left in the graph.
int CTvModule::BuildVideoRenderer() {
    // Each call replaces the renderer, so the method also serves to rebuild the tail, as the
    // digital record handlers do.
    if (!CreateVideoRenderer())
        return 0;
    const CapFilterChoice* choice = ChoiceRecord(CapChoiceVideoRenderer);
    const DWORD selected = choice->selected;
    const CDsFilter* renderer = nullptr;
    const char* target = "";
    const char* osdTarget = "";
    switch (selected) {
    case ChoiceVmr7: renderer = m_Vmr7, target = osdTarget = "VMR7"; break;
    case ChoiceVmr9: renderer = m_Vmr9, target = osdTarget = "VMR9"; break;
    case ChoiceEvr: renderer = m_Evr, target = osdTarget = "EVR"; break;
    case ChoiceUser: renderer = m_UserRenderer, target = "User Video Renderer", osdTarget = "User Video Render"; break;
    default: break;
    }
    // Outside caption mode 2 this wrapper holds no filter, and the tests on it below switch the
    // OSD link off.
    CDsFilter osd(m_CaptionMode == 2 ? FindGraphFilter(m_Graph, u"Orla Deft OSD") : nullptr);
    IBaseFilter* line21Filter = FindGraphFilter(m_Graph, u"Line21 Decoder");
    // The decoder may be in the graph under either name; the second is looked up only if the first
    // is missing.
    if (!line21Filter)
        line21Filter = FindGraphFilter(m_Graph, u"Line21 Decoder2");
    CDsFilter line21(line21Filter);
    CapFailNote note;
    char text[160];
    // Cleared by the first failed link, which skips the later links and the placing. The method
    // still returns 1 then, so a failure shows in the log and in the posted notification, not in
    // the result.
    bool placed = true;
    // Without a source from the recipe: the stream manager, else the current video decoder.
    const CDsFilter* tail = m_VideoTail;
    int tailPin = m_VideoTailPin;
    const char* tailName = m_VideoTailName;
    if (!tail) {
        tailPin = 0;
        if (m_VideoSM)
            tail = m_VideoSM, tailName = "StreamManager(V)";
        else if (m_VideoType == 27 || m_VideoType == 2)
            tail = DecoderWrapper(m_VideoType == 27 ? 2 : 1), tailName = "Video Decoder";
        else if (m_AnyVideoDecoder)
            tail = m_AnyVideoDecoder, tailPin = m_AnyVideoPin, tailName = "Video Decoder";
    }
    if (renderer && tail) {
        bool two = false;
        if (selected == ChoiceVmr7)
            two = osd.GetFilter() || (line21.GetFilter() && m_Config.graphMode == CapGraphCard &&
                                      m_Config.drv.videoInput == 0 && tail == m_VideoSM);
        else if (selected == ChoiceEvr)
            two = osd.GetFilter() && m_Evr->SetNumberOfStreams(2);
        else if (selected == ChoiceUser)
            two = osd.GetFilter() && m_UserRenderer->SetNumberOfStreams(2);
        // Asking for the streams switches the VMR-7 to mixing, which is possible only before its
        // input is connected.
        if (two && selected == ChoiceVmr7)
            m_Vmr7->SetNumberOfStreams(2);
        bool linked = m_Graph->ConnectDirect(tail, renderer, tailPin, 0, nullptr, &note);
        if (!linked && two && selected == ChoiceVmr7) {
            // Some sources refuse the mixing input the second stream needs: one stream, once more.
            m_Vmr7->SetNumberOfStreams(1);
            linked = m_Graph->ConnectDirect(tail, renderer, tailPin, 0, nullptr, &note);
        }
        if (!linked) {
            wsprintfA(text, "  [ %s ]  --->  [ %s ]", tailName, target);
            LogMessage(kMsgRendererConnect, text);
            PostNotify(CapNotifyResult, 0);
            placed = false;
        }
        // The second input is tried only after the picture itself is linked.
        if (placed && osd.GetFilter() && !m_Graph->ConnectDirect(&osd, renderer, 0, 1, nullptr, &note)) {
            wsprintfA(text, "  [ Orla Deft OSD ]  --->  [ %s ]", osdTarget);
            LogMessage(kMsgRendererConnect, text);
            PostNotify(CapNotifyResult, 0);
            placed = false;
        }
    }
    if (renderer && placed && line21.GetFilter() && selected != ChoiceUser &&
        !m_Graph->Connect(&line21, renderer, 0, 1, &note)) {
        wsprintfA(text, "  [ Line21 Decoder ]  --->  [ %s ]", target);
        LogMessage(kMsgRendererConnect, text);
        PostNotify(CapNotifyResult, 0);
        placed = false;
    }
    HWND window = HWND(ULONG_PTR(choice->owner));
    if (renderer && placed && window) {
        bool ok = true;
        if (selected == ChoiceEvr)
            ok = m_Evr->SetVideoWindow(window);
        else if (selected == ChoiceUser)
            ok = m_UserRenderer->SetVideoWindow(window, &note);
        // The picture fills the window's client area. A window the renderer refused leaves the
        // position alone.
        RECT client = {0, 0, 0, 0};
        if (ok && GetClientRect(window, &client)) {
            Fit3DHeight(&client);
            PlaceVideo(client);
        }
    }
    // Every rebuild ends with the aspect ratio not kept, so a caller that wants it kept must call
    // SetAspectMode again afterwards.
    SetAspectMode(0);
    return 1;
}

// In 3D tracking the full rectangle is remembered for GetVideoWindow, and the one to be placed
// gets the source's height: 0, 0, 1280, 720 with a source 480 high becomes 0, 0, 1280, 480. If the
// height cannot be read the rectangle stays as it was.
void CTvModule::Fit3DHeight(RECT* rect) {
    if (!Tracking3D())
        return;
    m_DisplayRect = *rect;
    int w = 0, h = 0;
    if (m_VideoSM && m_VideoSM->GetVideoInfo(&w, &h, nullptr))
        rect->bottom = rect->top + h;
}

// Passes edges, not width and height, to whichever renderer exists. Without one the result is 0.
int CTvModule::PlaceVideo(const RECT& r) {
    CapFailNote note;
    if (m_Vmr7)
        return m_Vmr7->SetVideoRect(r.left, r.top, r.right, r.bottom, &note);
    if (m_Vmr9)
        return m_Vmr9->SetVideoRect(r.left, r.top, r.right, r.bottom, &note);
    if (m_Evr)
        return m_Evr->SetVideoRect(r.left, r.top, r.right, r.bottom);
    if (m_UserRenderer)
        return m_UserRenderer->SetVideoRect(r.left, r.top, r.right, r.bottom, &note);
    return 0;
}

// The caller's rectangle is read only; the 3D height applies to the copy placed.
int CTvModule::SetVideoWindow(const RECT* rect) {
    if (!rect)
        return 0;
    RECT r = *rect;
    Fit3DHeight(&r);
    const CapFilterChoice* choice = ChoiceRecord(CapChoiceVideoRenderer);
    // Caption mode 1 has its OSD inside the graph, and it must know the size of the picture it
    // draws on. The size sent is the one after the 3D correction.
    if (m_CaptionMode == 1 && choice->owner) {
        const int w = int(r.right - r.left), h = int(r.bottom - r.top);
        // The OSD is told only when the size differs from the last one sent, so plain moves cost
        // nothing.
        if (w != m_OsdSize[0] || h != m_OsdSize[1]) {
            if (IOsdControl* control = FindOsdControl(m_Graph)) {
                control->SetWindowSize(w, h);
                control->Release();
                // Remembered only once a control was found; until then each call tries again.
                m_OsdSize[0] = w;
                m_OsdSize[1] = h;
            }
        }
    }
    return PlaceVideo(r);
}

int CTvModule::GetVideoWindow(RECT* rect) {
    if (!rect)
        return 0;
    // The renderer's own rectangle was shortened by Fit3DHeight, so the caller gets back the one
    // it asked for.
    if (Tracking3D()) {
        *rect = m_DisplayRect;
        return 1;
    }
    CapFailNote note;
    if (m_Vmr7)
        return m_Vmr7->GetWindowRect(rect, &note);
    if (m_Vmr9)
        return m_Vmr9->GetWindowRect(rect, &note);
    if (m_Evr)
        return m_Evr->GetDestRect(rect);
    return 0;
}

// A result of 1 means that a connected renderer was asked to repaint; the renderer's own answer is
// not looked at. The user's renderer is not served here.
int CTvModule::RepaintVideo(HWND window, HDC dc) {
    if (m_Vmr7 || m_Vmr9 || m_Evr) {
        const CDsFilter* r = m_Vmr7   ? static_cast<const CDsFilter*>(m_Vmr7)
                             : m_Vmr9 ? static_cast<const CDsFilter*>(m_Vmr9)
                                      : static_cast<const CDsFilter*>(m_Evr);
        if (!InputConnected(r))
            return 0;
        if (m_Vmr7)
            m_Vmr7->RepaintVideo(window, dc);
        else if (m_Vmr9)
            m_Vmr9->RepaintVideo(window, dc);
        else
            m_Evr->RepaintVideo();
        return 1;
    }
    return 0;
}

int CTvModule::GetNativeVideoSize(int* width, int* height) {
    if (!width || !height)
        return 0;
    *width = *height = 0;
    if (m_3dOn && m_VideoSM) {
        m_VideoSM->GetVideoInfo(width, height, nullptr);
        return 0;
    }
    // Waits two seconds at most. After a timeout the size is read without the lock, and the flag
    // keeps ReleaseMutex from being called for a mutex this thread did not get.
    const bool locked = m_Mutex && WaitForSingleObject(m_Mutex, 2000) == WAIT_OBJECT_0;
    int ok = m_Vmr7   ? m_Vmr7->GetNativeVideoSize(width, height)
             : m_Vmr9 ? m_Vmr9->GetNativeVideoSize(width, height)
             : m_Evr  ? m_Evr->GetNativeVideoSize(width, height)
                      : 0;
    if (locked)
        ReleaseMutex(m_Mutex);
    return ok;
}

// The colour key belongs to the overlay interface of the renderer's input pin, not to the filter,
// so the pin has to be fetched first. The two outputs change only when the key was read.
int CTvModule::GetColorKey(DWORD* low, DWORD* high) {
    const CDsFilter* r = m_Vmr7 ? static_cast<const CDsFilter*>(m_Vmr7) : static_cast<const CDsFilter*>(m_Vmr9);
    CPinHolder* pin = nullptr;
    if (!low || !high || !r || !r->GetPin(1, 0, &pin, nullptr))
        return 0;
    IOverlay* overlay = nullptr;
    int ok = 0;
    if (pin->GetPin() && SUCCEEDED(pin->GetPin()->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&overlay)))) {
        COLORKEY key = {};
        if (SUCCEEDED(overlay->GetColorKey(&key))) {
            *low = key.LowColorValue;
            *high = key.HighColorValue;
            ok = 1;
        }
        overlay->Release();
    }
    // The holder goes after the overlay interface that was queried from its pin.
    DeletePinHolder(pin);
    return ok;
}

// Reduces each renderer's own mode to 0 or 1: any mode other than none counts as keeping the
// aspect ratio.
int CTvModule::GetAspectMode(int* keep) {
    if (!keep)
        return 0;
    DWORD mode = 0;
    CapFailNote note;
    int ok = 0;
    if (m_Vmr7) {
        ok = m_Vmr7->GetAspectRatioMode(&mode, &note);
        if (ok)
            *keep = mode != VMR_ARMODE_NONE;
    } else if (m_Vmr9) {
        ok = m_Vmr9->GetAspectRatioMode(&mode, &note);
        if (ok)
            *keep = mode != VMR9ARMode_None;
    } else if (m_Evr) {
        ok = m_Evr->GetAspectRatioMode(&mode);
        if (ok)
            *keep = mode != MFVideoARMode_None;
    } else {
        // Without one of the three renderers this is a success that leaves the caller's value
        // untouched.
        return 1;
    }
    return ok;
}

// Zero stretches the picture over its rectangle, anything else keeps its proportions. With none of
// these renderers there is nothing to set, and the result is 1.
int CTvModule::SetAspectMode(int keep) {
    CapFailNote note;
    if (m_Evr)
        return m_Evr->SetAspectRatioMode(keep ? MFVideoARMode_PreservePicture : MFVideoARMode_None);
    if (m_Vmr7)
        return m_Vmr7->SetAspectRatioMode(keep ? VMR_ARMODE_LETTER_BOX : VMR_ARMODE_NONE, &note);
    if (m_Vmr9)
        return m_Vmr9->SetAspectRatioMode(keep ? VMR9ARMode_LetterBox : VMR9ARMode_None, &note);
    return 1;
}

int CTvModule::SetVideoSurfaceRect(int left, int top, int width, int height) {
    // Saved before the 3D correction and before any renderer call, so GetVideoSurfaceRect can
    // return the caller's own crop in 3D.
    m_SourceRect = {left, top, left + width, top + height};
    int w3d = 0, h3d = 0;
    if (Tracking3D() && m_VideoSM && m_VideoSM->GetVideoInfo(&w3d, &h3d, nullptr)) {
        // In 3D the crop covers the full source height; left and width stay as given.
        top = 0;
        height = h3d;
    }
    if (m_Evr) {
        int w = 0, h = 0;
        // The size divides the edges below, so a zero would ruin them.
        if (!m_Evr->GetNativeVideoSize(&w, &h) || w <= 0 || h <= 0)
            return 0;
        // The EVR takes the crop as fractions of the picture. With a 720 x 480 source, left 180
        // and width 360 become 0.25 and 0.75, and top 0 with height 240 becomes 0 and 0.5.
        return m_Evr->SetSourceRect(float(left) / float(w), float(top) / float(h), float(left + width) / float(w),
                                    float(top + height) / float(h));
    }
    if (m_Vmr7 || m_Vmr9) {
        IBasicVideo* basic = nullptr;
        // For the VMRs the crop goes through the graph's IBasicVideo, which takes source pixels
        // directly.
        if (!m_Graph || !m_Graph->Graph() ||
            FAILED(m_Graph->Graph()->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&basic))) || !basic)
            return 0;
        HRESULT hr = basic->SetSourcePosition(left, top, width, height);
        basic->Release();
        return SUCCEEDED(hr) ? 1 : 0;
    }
    return 0;
}

int CTvModule::GetVideoSurfaceRect(int* left, int* top, int* width, int* height) {
    if (!left || !top || !width || !height)
        return 0;
    if (Tracking3D()) {
        *left = m_SourceRect.left;
        *top = m_SourceRect.top;
        *width = m_SourceRect.right - m_SourceRect.left;
        *height = m_SourceRect.bottom - m_SourceRect.top;
        int nw = 0, nh = 0;
        GetNativeVideoSize(&nw, &nh);
        // A saved crop can be taller than the picture: 1080 against a native height of 540 is
        // reported as 540.
        if (*height > nh)
            *height = nh;
        return 1;
    }
    if (m_Vmr7 || m_Vmr9) {
        IBasicVideo* basic = nullptr;
        if (!m_Graph || !m_Graph->Graph() ||
            FAILED(m_Graph->Graph()->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&basic))) || !basic)
            return 0;
        // Read into locals, so a failed call leaves the caller's four values alone.
        long l = 0, t = 0, w = 0, h = 0;
        HRESULT hr = basic->GetSourcePosition(&l, &t, &w, &h);
        basic->Release();
        if (FAILED(hr))
            return 0;
        *left = l, *top = t, *width = w, *height = h;
        return 1;
    }
    if (m_Evr) {
        int w = 0, h = 0;
        float l, t, r, b;
        // Reverses the scaling in SetVideoSurfaceRect. Fractions 0.25 and 0.75 of a width of 720
        // give the edges 180 and 540, hence left 180 and width 360.
        if (!m_Evr->GetNativeVideoSize(&w, &h) || !m_Evr->GetSourceRect(&l, &t, &r, &b))
            return 0;
        // The small bias keeps values such as 0.5 * 720 from truncating to one less.
        *left = int((l + 0.000001) * w);
        *top = int((t + 0.000001) * h);
        *width = int((r + 0.000001) * w) - *left;
        *height = int((b + 0.000001) * h) - *top;
        return 1;
    }
    return 0;
}

// ---- renderer picture controls and the picture on screen ----------------------------------------

namespace {

// The application's 0..255 scale onto a renderer range: 0 the minimum, 128 the default, and the
// top as far above the default as the minimum lies below it.
double ScaleToRange(double minimum, double fallback, int value) {
    // With a minimum of -100 and a default of 0, value 0 gives -100, 128 gives 0 and 255 gives
    // about 99.2. Dividing by 256 is what puts 128 exactly on the default.
    return minimum + (2 * fallback - 2 * minimum) * value / 256;
}

// The fixed-point type keeps its fraction in the low 16 bits, so 1.5 is stored as 98304. ToFixed
// cuts off what lies beyond them.
double FromFixed(DXVA2_Fixed32 f) { return double(f.ll) / 65536.0; }
DXVA2_Fixed32 ToFixed(double v) {
    DXVA2_Fixed32 f;
    f.ll = LONG(v * 65536.0);
    return f;
}

}  // namespace

// Reports the application's scale, not the renderer's own range, which SetRendererProcAmp maps to.
// Property 4 receives the same numbers but the result 0. Null outputs are skipped.
int CTvModule::GetRendererProcAmpRange(int property, int* low, int* high, int* fallback, int* step) {
    if (property < 0 || property > 4)
        return 0;
    for (auto [out, value] : {std::pair<int*, int>{low, 0}, {high, 255}, {fallback, 128}, {step, 1}})
        if (out)
            *out = value;
    return property < 4 ? 1 : 0;
}

int CTvModule::SetRendererProcAmp(int property, const int* value) {
    if (!value || property < 0 || property > 3)
        return 0;
    const DWORD flag = DWORD(1) << property;  // brightness 1, contrast 2, hue 4, saturation 8
    if (m_Evr) {
        // A processor obtained here has to be given back through ReleaseProcessor, so the steps
        // below collect their result in ok instead of returning early.
        if (!m_Evr->GetProcessor())
            return 0;
        DXVA2_ValueRange range;
        DXVA2_ProcAmpValues values;
        // All four values are read because the structure is passed back whole; the flag then
        // limits the change to one of them.
        int ok = m_Evr->GetProcAmpRange(flag, &range) && m_Evr->GetProcAmpValues(DXVA2_ProcAmp_Mask, &values);
        if (ok) {
            DXVA2_Fixed32 v = ToFixed(ScaleToRange(FromFixed(range.MinValue), FromFixed(range.DefaultValue), *value));
            DXVA2_Fixed32* fields[4] = {&values.Brightness, &values.Contrast, &values.Hue, &values.Saturation};
            *fields[property] = v;
            ok = m_Evr->SetProcAmpValues(flag, &values);
        }
        m_Evr->ReleaseProcessor();
        return ok;
    }
    // The mixer control is fetched when the VMR-9 is created; without it there is nothing to
    // adjust.
    if (m_Vmr9 && m_Vmr9Mixer) {
        // The mixer checks the size field, and the flag selects the property whose range is
        // returned.
        VMR9ProcAmpControlRange range = {sizeof(range), VMR9ProcAmpControlFlags(flag)};
        VMR9ProcAmpControl control = {sizeof(control), 0};
        if (!m_Vmr9Mixer->GetProcAmpRange(0, &range) || !m_Vmr9Mixer->GetProcAmp(0, &control))
            return 0;
        float v = float(ScaleToRange(range.MinValue, range.DefaultValue, *value));
        float* fields[4] = {&control.Brightness, &control.Contrast, &control.Hue, &control.Saturation};
        *fields[property] = v;
        // Marks the one field to apply; the others keep their current values in the renderer.
        control.dwFlags = flag;
        return m_Vmr9Mixer->SetProcAmp(0, &control);
    }
    return 0;
}

// On success the caller owns one block and must free it with CoTaskMemFree. It holds a bitmap
// header followed by the pixels, whichever renderer produced it.
int CTvModule::GetCurrentImage(BYTE** dib) {
    if (!dib)
        return 0;
    *dib = nullptr;
    if (m_Vmr7)
        return m_Vmr7->GetCurrentImage(dib);
    if (m_Vmr9)
        return m_Vmr9->GetCurrentImage(dib);
    if (m_Evr) {
        BITMAPINFOHEADER header = {};
        // The EVR expects the structure's size to be filled in before the call.
        header.biSize = sizeof(header);
        BYTE* pixels = nullptr;
        DWORD size = 0;
        LONGLONG time = 0;
        if (!m_Evr->GetCurrentImage(&header, &pixels, &size, &time) || !pixels)
            return 0;
        // The EVR returns header and pixels apart, so they are joined here. A 720 x 480 picture of
        // 32 bits has 1382400 bytes and, with the 40 of the header, needs 1382440.
        BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(header) + size));
        if (block) {
            memcpy(block, &header, sizeof(header));
            memcpy(block + sizeof(header), pixels, size);
        }
        // The EVR's pixel buffer is ours to free, whether or not the joined block could be
        // allocated.
        CoTaskMemFree(pixels);
        *dib = block;
        return block ? 1 : 0;
    }
    if (m_UserRenderer)
        return m_UserRenderer->GetCurrentImage(dib);
    return 0;
}

// Answers from the configuration, not from the running graph, so it works without a renderer. The
// rate is in hundredths: 2997 is 29.97 frames a second.
int CTvModule::GetInputVideoFormat(int* width, int* height, int* rate_x100, int* interlaced) {
    if (!width || !height || !rate_x100 || !interlaced)
        return 0;
    const DWORD input = m_Config.drv.videoInput;
    // Guards the index into the format table; an input outside it yields zeros and the result 0.
    if (input >= kCapVideoInputCount) {
        *width = *height = *rate_x100 = *interlaced = 0;
        return 0;
    }
    const CapVideoFormat& f = m_Config.drv.inputFormat[input];
    *width = int(f.width);
    *height = int(f.height);
    *rate_x100 = int(f.frameRate_x100);
    *interlaced = int(f.flags);
    return 1;
}
