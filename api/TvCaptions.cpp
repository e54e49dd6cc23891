// Captions: the Line 21 chain of card capture (a VBI codec and the system's Line 21 decoder), and
// the caption branch of streams that carry caption data in their video ("Orla Deft Caption" taking
// it out, "Orla Deft OSD" drawing it into the picture or into its popup); the OSD's parameters.
#include <string.h>

#include <initializer_list>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "SuiteFilters.h"
#include "GraphManager.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

// Both codes go to LogMessage with a bracketed text: the first when a filter cannot be created,
// the second when a link between two filters fails.
const DWORD kMsgCaptionMissing = 0x8001400;
const DWORD kMsgCaptionLink = 0x8002000;

// {6E8D4A20-310C-11D0-B79A-00AA003767A7}
const GUID kClsidLine21Decoder = {0x6E8D4A20, 0x310C, 0x11D0, {0xB7, 0x9A, 0x00, 0xAA, 0x00, 0x37, 0x67, 0xA7}};
// AM_KSCATEGORY_VBICODEC {07DAD660-22F1-11D1-A9F4-00C04FBBDE8F}
const GUID kCategoryVbiCodec = {0x07DAD660, 0x22F1, 0x11D1, {0xA9, 0xF4, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0x8F}};

// The OSD filter's control interface; null when it has none.
IOsdControl* OsdControl(const CDsFilter* osd) {
    // QueryInterface hands out a counted reference, so a caller that gets a non-null control has
    // to Release it on each way out.
    IOsdControl* control = nullptr;
    if (!osd || FAILED(osd->GetFilter()->QueryInterface(IID_IOsdControl, reinterpret_cast<void**>(&control))))
        return nullptr;
    return control;
}

// The Line 21 probe graph: only its own teardown.
class CVbiProbeGraph : public CGraphManager {
public:
    // The filters leave before the graph is released. FindVbiCodecName drops its own wrappers
    // earlier still, while the probe object exists.
    ~CVbiProbeGraph() override {
        RemoveAllFilters(nullptr);
        Release();
    }
};

}  // namespace

// The values are stored even when there is no OSD filter. The first one travels as a window
// handle: going through DWORD keeps a negative int from being sign-extended on a 64-bit build, so
// -2 becomes 0xFFFFFFFE with the upper half zero.
void CTvModule::SetOsdParams(int a, int b) {
    m_OsdParams[0] = a;
    m_OsdParams[1] = b;
    if (IOsdControl* osd = OsdControl(m_Osd)) {
        osd->SetParams(HWND(ULONG_PTR(DWORD(a))), UINT(b));
        osd->Release();
    }
}

// Used when the whole video branch comes down, so unlike ApplyCaptionMode(0) it does not join the
// pins on either side again. m_CaptionMode keeps its value. In mode 1 the OSD was given a window,
// which is withdrawn while the filter still exists.
void CTvModule::RemoveCaptionBranch() {
    if (m_Osd && m_CaptionMode == 1) {
        if (IOsdControl* osd = OsdControl(m_Osd)) {
            osd->Show(nullptr);
            osd->Release();
        }
    }
    // The OSD goes first because it hangs on an output of the caption filter. Empty slots are
    // skipped, so a second call does nothing here.
    for (CNamedFilter** slot : {&m_Osd, &m_Caption})
        if (*slot) {
            m_Graph->DisconnectFilter(*slot);
            DropWrapper(m_Graph, slot);
        }
}

// Works from the decoders back to the VBI source filters, and serves both SetClosedCaption(0) and
// the teardown of the captions group. Either decoder slot may be in use, depending on the renderer
// the chain was built for.
void CTvModule::RemoveLine21Chain() {
    for (CNamedFilter** slot : {&m_Line21[1], &m_Line21[0], &m_VbiCodec, &m_CcDecoder})
        if (*slot) {
            m_Graph->DisconnectFilter(*slot);
            DropWrapper(m_Graph, slot);
        }
    m_ClosedCaption = 0;
}

// ---- the caption branch ----------------------------------------------------------------------

int CTvModule::SetCaption(int mode, int, int layoutA, int layoutB) {
    // Changes the caption mode of a graph that can carry captions, stopping it around the change.
    // The layout is stored first, and is handed to an existing OSD at the end even when the mode
    // stays the same.
    m_CaptionLayout[0] = layoutA;
    m_CaptionLayout[1] = layoutB;
    const CapTrackInfo& t = m_StreamTable.tracks;
    const bool lav = m_LavSplitter || m_Mp4Splitter;
    // Without the demultiplexer, captions depend on the first video track: its four-character code
    // has to be H264 or MPG2.
    const bool captionVideo =
        t.videoCount > 0 && (memcmp(t.video[0].fourcc, "H264", 4) == 0 || memcmp(t.video[0].fourcc, "MPG2", 4) == 0);
    int result = 0;
    // Nothing in this graph can carry captions, so the mode is just remembered and the result
    // stays 0. A result of 0 also comes back when the requested mode is already set.
    if (!m_Demux && !(lav && captionVideo)) {
        m_CaptionMode = mode;
    } else if (mode != m_CaptionMode) {
        OAFilterState state = State_Stopped;
        // A paused graph does not count as running, so it is neither stopped here nor started
        // afterwards.
        const bool running = m_Graph->GetState(&state) && state == State_Running;
        if (running)
            StopWithStateThread();
        result = ApplyCaptionMode(mode);
        // The new mode is stored after the change has succeeded. ApplyCaptionMode reads
        // m_CaptionMode as the old mode to decide whether a popup has to be withdrawn, and after a
        // failure the old value stands.
        if (result) {
            m_CaptionMode = mode;
            BuildVideoRenderer();
        }
        // A graph that was running runs again whatever became of the captions: a failed caption
        // link must not leave the picture stopped.
        if (running)
            RunGraph();
    }
    if (IOsdControl* osd = OsdControl(m_Osd)) {
        osd->SetPosition(layoutA, layoutB);
        osd->Release();
    }
    return result;
}

// Mode 0 takes both caption filters out. The other modes put the caption filter into the video
// path behind output 0 of the source and feed the OSD from the caption filter's output 1; mode 1
// also gives the OSD a window of its own.
int CTvModule::ApplyCaptionMode(int mode) {
    CapFailNote note;
    if (mode == 0) {
        if (m_Osd && m_CaptionMode == 1) {
            if (IOsdControl* osd = OsdControl(m_Osd)) {
                osd->Show(nullptr);
                osd->Release();
            }
        }
        if (m_Osd) {
            m_Graph->DisconnectFilter(m_Osd);
            DropWrapper(m_Graph, &m_Osd);
        }
        if (m_Caption) {
            // The video path closes over the place the caption filter leaves.
            IPin* upstream = nullptr;
            IPin* downstream = nullptr;
            // Both neighbours are looked up before the disconnect, since afterwards the caption
            // filter's pins no longer lead to them. The two references are released once the
            // direct link has been tried.
            m_Graph->GetConnectedPin(m_Caption, PINDIR_INPUT, 0, &upstream);
            m_Graph->GetConnectedPin(m_Caption, PINDIR_OUTPUT, 0, &downstream);
            m_Graph->DisconnectFilter(m_Caption);
            DropWrapper(m_Graph, &m_Caption);
            if (upstream && downstream)
                m_Graph->Graph()->ConnectDirect(upstream, downstream, nullptr);
            for (IPin* p : {upstream, downstream})
                if (p)
                    p->Release();
        }
        return 1;
    }
    if (!AddCaptionFilters())
        return 0;
    // The transport stream pass filter is preferred, then the LAV splitter, then the MP4 splitter.
    // With none of them the pointer is null and the insertion below is skipped.
    const CDsFilter* source = m_TsPass[0]     ? static_cast<const CDsFilter*>(m_TsPass[0])
                              : m_LavSplitter ? static_cast<const CDsFilter*>(m_LavSplitter)
                                              : static_cast<const CDsFilter*>(m_Mp4Splitter);
    auto linkOsd = [&]() {
        if (m_Graph->ConnectDirect(m_Caption, m_Osd, 1, 0, nullptr, &note))
            return true;
        LogMessage(kMsgCaptionLink, "  [ Orla Deft Caption ]  --->  [ Orla Deft OSD ]");
        PostNotify(CapNotifyResult, 0);
        return false;
    };
    // A connected input means an earlier non-zero mode already inserted the filter, so a change
    // between such modes keeps the video link.
    if (!m_Graph->IsPinConnected(m_Caption, PINDIR_INPUT, 0) && source) {
        m_Graph->InsertFilter(source, PINDIR_OUTPUT, 0, m_Caption, 0, 0);
        if (!linkOsd())
            return 0;
    }
    IOsdControl* osd = OsdControl(m_Osd);
    // The filters are linked by now, so an OSD without the control interface still counts as
    // success.
    if (!osd)
        return 1;
    if (mode == 1) {
        // A connected output means the OSD is part of the picture path. DisconnectFilter works on
        // the whole filter, so the link from the caption filter is made again before the popup is
        // shown.
        if (m_Graph->IsPinConnected(m_Osd, PINDIR_OUTPUT, 0)) {
            m_Graph->DisconnectFilter(m_Osd);
            if (!linkOsd()) {
                osd->Release();
                return 0;
            }
        }
        osd->Show(HWND(ULONG_PTR(ChoiceRecord(CapChoiceVideoRenderer)->owner)));
        osd->Refresh();
        // Zeroed so that no size from an earlier popup is carried over.
        m_OsdSize[0] = m_OsdSize[1] = 0;
    } else {
        osd->Show(nullptr);
    }
    osd->Release();
    return 1;
}

// ---- the Line 21 chain -----------------------------------------------------------------------

namespace {

// The name of the first VBI codec whose output the Line 21 decoder takes; 0 when none does.
int FindVbiCodecName(char name[260]) {
    // Connections are tried in a graph of their own, which leaves the instance's graph untouched.
    CVbiProbeGraph probe;  // its constructor creates the graph
    if (!probe.Graph())
        return 0;
    CDsFilter* line21 = nullptr;
    CapFailNote note;
    if (!CreateWrapped(kClsidLine21Decoder, &line21, &note))
        return 0;
    int found = 0;
    if (probe.AddFilter(line21, u"Line21 Decoder", &note)) {
        // The loop ends at the first codec that links, or when GetDeviceName has no device at this
        // index. A codec that cannot be created is passed over and the index moves on.
        for (int index = 0; !found; ++index) {
            char codecName[260] = "";
            if (!GetDeviceName(kCategoryVbiCodec, codecName, sizeof(codecName), index, &note))
                break;
            CNamedFilter* codec = nullptr;
            if (!CNamedFilter::CreateInCategory(kCategoryVbiCodec, &codec, codecName))
                continue;
            WCHAR wide[260];
            ToWide(codecName, wide, 260);
            if (probe.AddFilter(codec, wide, &note)) {
                int outputs = 0;
                codec->CountPins(0, &outputs, &note);
                for (int pin = 0; pin < outputs && !found; ++pin)
                    found = probe.ConnectDirect(codec, line21, pin, 0, nullptr, &note);
            }
            // All 260 bytes are copied, so the caller's buffer has to be that large.
            if (found)
                memcpy(name, codecName, sizeof(codecName));
            // Each candidate leaves the probe graph before the next is tried, whether it linked or
            // not.
            DropWrapper(static_cast<CGraphManager*>(&probe), &codec);
        }
    }
    DropWrapper(static_cast<CGraphManager*>(&probe), &line21);
    return found;
}

}  // namespace

// Switching off returns 1 even when no chain was there. The graph is restarted on success and
// failure alike if it was running on entry.
int CTvModule::SetClosedCaption(int on) {
    OAFilterState state = State_Stopped;
    const bool running = m_Graph->GetState(&state) && state == State_Running;
    if (running)
        StopWithStateThread();
    int result = 0;
    const DWORD mode = m_Config.graphMode;
    if (!on) {
        RemoveLine21Chain();
        BuildVideoRenderer();
        result = 1;
    } else if ((mode == CapGraphCard || mode == CapGraphHostedCard) && m_Config.drv.videoInput != 0) {
        result = 0;  // only the tuner input carries line-21 data
    } else {
        result = BuildLine21Chain();
    }
    if (running)
        RunGraph();
    return result;
}

int CTvModule::BuildLine21Chain() {
    CapFailNote note;
    if (!m_VbiCodec && !m_CcDecoder) {
        char name[260] = "";
        if (FindVbiCodecName(name)) {
            if (CNamedFilter::CreateLegacy(&m_VbiCodec, name))
                AddNamed(m_VbiCodec, "QV VBI CC Dcoder");
        } else if (CNamedFilter::CreateLegacy(&m_CcDecoder, "CC Decoder")) {
            AddNamed(m_CcDecoder, "VBI CC Dcoder");
        }
        const CDsFilter* vbi = m_VbiCodec ? static_cast<const CDsFilter*>(m_VbiCodec) : m_CcDecoder;
        if (!vbi)
            LogMessage(kMsgCaptionMissing, " [ CC Decoder ]");
        else if (!m_Capture || !m_Graph->Connect(m_Capture, vbi, -1, 0, &note))
            LogMessage(kMsgCaptionLink, "  [ Video Capture ]  --->  [ CC Decoder ]");
    }
    const bool vmr = m_Vmr7 || m_Vmr9;
    // The reference stands for the slot itself, so creating through it fills m_Line21[1] for a VMR
    // renderer and m_Line21[0] otherwise.
    CNamedFilter*& line21 = m_Line21[vmr ? 1 : 0];
    if (!line21) {
        if (!CreateWrapped(kClsidLine21Decoder, &line21, &note) ||
            !AddNamed(line21, vmr ? "Line21 Decoder2" : "Line21 Decoder")) {
            TakeOut(m_Graph, &line21);
            LogMessage(kMsgCaptionMissing, " [ Line21 Decoder ]");
            return 0;
        }
    }
    const CDsFilter* vbi = m_VbiCodec ? static_cast<const CDsFilter*>(m_VbiCodec) : m_CcDecoder;
    // The output differs by source filter: pin 0 of a VBI codec, pin 3 of the \"CC Decoder\"
    // filter.
    if (!vbi || !m_Graph->Connect(vbi, line21, m_VbiCodec ? 0 : 3, 0, &note)) {
        LogMessage(kMsgCaptionLink, "  [ CC Decoder ]  --->  [ Line21 Decoder ]");
        return 0;
    }
    m_ClosedCaption = 1;
    BuildVideoRenderer();
    return 1;
}

// Hands out the low 32 bits of the address of the decoder's first output pin. The slot without VMR
// is looked at first.
int CTvModule::GetCaptionFormat(int* value) {
    const CDsFilter* line21 = m_Line21[0] ? m_Line21[0] : m_Line21[1];
    CPinHolder* pin = nullptr;
    CapFailNote note;
    if (!value || !line21 || !line21->GetPin(0, 0, &pin, &note))
        return 0;
    *value = int(DWORD(ULONG_PTR(pin->GetPin())));
    DeletePinHolder(pin);
    return 1;
}
