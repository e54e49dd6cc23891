// The Line 21 chain on a real graph: the VBI codecs of the machine probed against quartz's Line 21
// decoder (the first whose output it takes wins), the chain built beside a file's video path and
// taken down again, and what GetCaptionFormat answers along the way. The VBI codecs are test-only
// filters registered in AM_KSCATEGORY_VBICODEC and the legacy category, as a machine with a
// capture card's codecs has them.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <ksmedia.h>
#include <uuids.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GraphManager.h"
#include "TvModule.h"
#include "fake_filters.h"
#include "play_testing.h"
#include "standin_filters.h"

namespace {

using namespace playtest;

// {5E0C1A01-7F3B-4C2D-8E6A-1B2C3D4E5F60}: a codec whose output is video, which the Line 21
// decoder refuses.
const CLSID kWideCodec = {0x5E0C1A01, 0x7F3B, 0x4C2D, {0x8E, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// {5E0C1A02-7F3B-4C2D-8E6A-1B2C3D4E5F60}: a codec whose output carries Line 21 byte pairs.
const CLSID kPairCodec = {0x5E0C1A02, 0x7F3B, 0x4C2D, {0x8E, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// {5E0C1A03-7F3B-4C2D-8E6A-1B2C3D4E5F60}: a second such codec, listed after the first.
const CLSID kLaterPairCodec = {0x5E0C1A03, 0x7F3B, 0x4C2D, {0x8E, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// The output of a VBI codec: closed-caption byte pairs (MEDIATYPE_AUXLine21Data, Line21_BytePair).
class PairOutput : public CBaseOutputPin {
public:
    PairOutput(CBaseFilter* f, CCritSec* lock, HRESULT* hr) : CBaseOutputPin(NAME("Pairs"), f, lock, hr, u"CC") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_AUXLine21Data && *mt->Subtype() == MEDIASUBTYPE_Line21_BytePair
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0)
            return E_INVALIDARG;
        if (i > 0)
            return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_AUXLine21Data);
        mt->SetSubtype(&MEDIASUBTYPE_Line21_BytePair);
        mt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES want = *props, actual;
        want.cBuffers = 1;
        want.cbBuffer = 2;
        return alloc->SetProperties(&want, &actual);
    }
};

// The codec's input: the capture filter's VBI samples (never fed here).
class VbiInput : public CBaseInputPin {
public:
    VbiInput(CBaseFilter* f, CCritSec* lock, HRESULT* hr) : CBaseInputPin(NAME("VBI"), f, lock, hr, u"VBI") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_VBI ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
};

// A VBI codec: VBI samples in, byte pairs out.
class PairCodec : public CBaseFilter {
public:
    explicit PairCodec(REFCLSID clsid) : CBaseFilter(NAME("Pair codec"), nullptr, &lock_, clsid) {
        HRESULT hr = S_OK;
        in_ = new VbiInput(this, &lock_, &hr);
        out_ = new PairOutput(this, &lock_, &hr);
    }
    ~PairCodec() override {
        delete in_;
        delete out_;
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(in_) : n == 1 ? out_ : nullptr; }

private:
    CCritSec lock_;
    VbiInput* in_ = nullptr;
    PairOutput* out_ = nullptr;
};

class PairFactory : public kit::KitFactory {
public:
    explicit PairFactory(REFCLSID clsid) : kit::KitFactory(clsid), clsid_(clsid) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        PairCodec* f = new (std::nothrow) PairCodec(clsid_);
        if (!f)
            return E_OUTOFMEMORY;
        f->NonDelegatingAddRef();
        HRESULT hr = f->NonDelegatingQueryInterface(iid, out);
        f->NonDelegatingRelease();
        return hr;
    }

private:
    CLSID clsid_;
};

// A filter of this process under `name` in the VBI codec category and in the legacy category
// (the chain creates the codec it found by its name there).
void RegisterCodec(IClassFactory* factory, REFCLSID clsid, const char* name) {
    DWORD cookie = 0;
    CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    for (const GUID* category : {&AM_KSCATEGORY_VBICODEC, &CLSID_LegacyAmFilterCategory}) {
        const std::string key = "CLSID\\" + kit::GuidText(*category) + "\\Instance\\" + kit::GuidText(clsid);
        HKEY h = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
        const std::string text = kit::GuidText(clsid);
        RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)name, DWORD(strlen(name) + 1));
        RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)text.c_str(), DWORD(text.size() + 1));
        RegCloseKey(h);
    }
}

bool Logged(const std::vector<std::string>& log, const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
}

// The output pin of the filter named `name`, as GetCaptionFormat writes it (a 32-bit value);
// 0 when there is no such filter.
int OutputPinValue(IGraphBuilder* graph, const char16_t* name) {
    IBaseFilter* f = nullptr;
    if (FAILED(graph->FindFilterByName((LPCWSTR)name, &f)) || !f)
        return 0;
    IPin* out = wp::test::PinOf(f, PINDIR_OUTPUT);
    const int value = int(DWORD(ULONG_PTR(out)));
    if (out)
        out->Release();
    f->Release();
    return value;
}

const char16_t* const kChainNames[] = {u"QV VBI CC Dcoder", u"VBI CC Dcoder", u"Line21 Decoder", u"Line21 Decoder2"};

class CaptionsTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "LavVideo.ax", "LavSplitter.ax", "DeftCaption.ax", "Ostrel.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
        Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 "
             "-preset ultrafast -bf 0 -an bars.avi");
    }
    // The AVI behind the reader and the LAV splitter, into the renderer of `choice`.
    void BuildFile(DWORD choice) {
        m->ChooseRenderers(window, choice, kCapNoFilterSelected);
        m->ChooseDecoder(2, 0);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 1;
        strcpy(m->Config().filePath, "C:\\bars.avi");
        m->BuildGraph(0);
        m->Log();
    }
    bool HasChainFilter() {
        const std::set<std::u16string> names = Names(Graph());
        return std::any_of(std::begin(kChainNames), std::end(kChainNames),
                           [&](const char16_t* n) { return names.count(n) > 0; });
    }
    static constexpr int kUnset = 0x5A5A5A5A;
};

// Only the tuner input carries line-21 data: on another input of a card graph nothing is built,
// and a running graph is stopped and run again (progress 3, then 4).
TEST_F(CaptionsTest, ClosedCaptionsOnACardInputOtherThanTheTunerBuildNothing) {
    struct Case {
        DWORD mode, input;
        bool running;
    } cases[] = {{CapGraphCard, 4, false}, {CapGraphHostedCard, 3, false}, {CapGraphCard, 1, true}};
    for (const Case& k : cases) {
        const std::string label = std::to_string(k.mode) + "/" + std::to_string(k.input);
        if (k.running) {
            BuildFile(1);
            ASSERT_EQ(1, m->RunGraph()) << label;
            NotifyWindow::Pump();
            NotifyWindow::notes.clear();
        }
        const std::set<std::u16string> before = Names(Graph());
        m->Config().graphMode = k.mode;
        m->Config().drv.videoInput = k.input;
        EXPECT_EQ(0, m->SetClosedCaption(1)) << label;
        EXPECT_EQ(before, Names(Graph())) << label;
        EXPECT_TRUE(m->Log().empty()) << label;
        if (k.running) {
            int state = CapGraphStopped;
            EXPECT_TRUE(m->GetGraphState(&state) && state == CapGraphRunning) << label;
            NotifyWindow::Pump();
            std::vector<LPARAM> progress;
            for (const NotifyWindow::Note& n : NotifyWindow::notes)
                if (n.code == CapNotifyProgress)
                    progress.push_back(n.value);
            EXPECT_NE(progress.end(), std::find(progress.begin(), progress.end(), LPARAM(3))) << label;
            EXPECT_EQ(LPARAM(4), progress.empty() ? 0 : progress.back()) << label;
            m->StopGraph();
            m->DestroyGraph();
        }
    }
}

// Without a VBI codec on the machine the chain stops at its first link and says so; the Line 21
// decoder it made stays until captions are turned off, and GetCaptionFormat answers its output.
// Then, with codecs registered (listed in the order of their keys, the CLSIDs), the probe passes
// over the one whose output the decoder refuses and takes the first that connects, and the chain
// ends at the renderer: the second Line 21 decoder for the VMR-7 and VMR-9, the first for the EVR.
TEST_F(CaptionsTest, TheLine21ChainProbesTheVbiCodecsAndGetCaptionFormatAnswersTheDecodersOutput) {
    BuildFile(1);
    int value = kUnset;
    EXPECT_EQ(0, m->GetCaptionFormat(&value));
    EXPECT_EQ(kUnset, value);
    EXPECT_EQ(0, m->SetClosedCaption(1));
    std::vector<std::string> log = m->Log();
    EXPECT_TRUE(Logged(log, " [ CC Decoder ]"));
    EXPECT_TRUE(Logged(log, "  [ CC Decoder ]  --->  [ Line21 Decoder ]"));
    ASSERT_TRUE(Names(Graph()).count(u"Line21 Decoder2"));
    EXPECT_EQ(1, m->GetCaptionFormat(&value));
    EXPECT_EQ(OutputPinValue(Graph(), u"Line21 Decoder2"), value);
    EXPECT_EQ(1, m->SetClosedCaption(0));
    EXPECT_FALSE(HasChainFilter());
    value = kUnset;
    EXPECT_EQ(0, m->GetCaptionFormat(&value));
    EXPECT_EQ(kUnset, value);
    EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9"));
    m->DestroyGraph();

    static kit::KitFactory wide(kWideCodec);
    static PairFactory pairs(kPairCodec), later(kLaterPairCodec);
    RegisterCodec(&wide, kWideCodec, "Wide VBI Codec");
    RegisterCodec(&pairs, kPairCodec, "Pair VBI Codec");
    RegisterCodec(&later, kLaterPairCodec, "Later Pair VBI Codec");
    struct Case {
        DWORD renderer;
        const char16_t* rendererName;
        const char16_t* line21;
        const char* target;
    } cases[] = {
        {0, u"Video Mixing Renderer 7", u"Line21 Decoder2", "VMR7"},
        {1, u"Video Mixing Renderer 9", u"Line21 Decoder2", "VMR9"},
        {2, u"Enhanced Video Renderer", u"Line21 Decoder", "EVR"},
    };
    for (const Case& k : cases) {
        const std::string label = std::to_string(k.renderer);
        BuildFile(k.renderer);
        ASSERT_EQ(1, m->RunGraph()) << label;
        EXPECT_EQ(1, m->SetClosedCaption(1)) << label;
        int state = CapGraphStopped;
        EXPECT_TRUE(m->GetGraphState(&state) && state == CapGraphRunning) << label;  // stopped and run again
        log = m->Log();
        // A file graph has no capture filter to feed the codec.
        EXPECT_TRUE(Logged(log, "  [ Video Capture ]  --->  [ CC Decoder ]")) << label;
        const std::set<std::u16string> names = Names(Graph());
        EXPECT_TRUE(names.count(u"QV VBI CC Dcoder")) << label;
        EXPECT_FALSE(names.count(u"VBI CC Dcoder")) << label;
        EXPECT_FALSE(names.count(u"Wide VBI Codec")) << label;  // the probe's graph is gone
        IBaseFilter* codec = nullptr;
        ASSERT_EQ(S_OK, Graph()->FindFilterByName((LPCWSTR)u"QV VBI CC Dcoder", &codec)) << label;
        CLSID clsid = GUID_NULL;
        codec->GetClassID(&clsid);
        EXPECT_TRUE(clsid == kPairCodec) << label;
        codec->Release();
        EXPECT_EQ(u"QV VBI CC Dcoder", UpstreamName(Graph(), k.line21)) << label;
        EXPECT_FALSE(
            names.count(k.line21 == std::u16string(u"Line21 Decoder") ? u"Line21 Decoder2" : u"Line21 Decoder"))
            << label;
        // The video path is as it was. The renderers of a file graph are set up for one stream
        // (the VMR-7 takes a second one for the tuner input's stream manager only, the EVR for the
        // OSD), so the decoder's link to a second input is refused and logged.
        EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), k.rendererName)) << label;
        EXPECT_TRUE(Logged(log, std::string("  [ Line21 Decoder ]  --->  [ ") + k.target + " ]")) << label;
        // The caption modes of the digital branch do not change the answer.
        for (int mode : {2, 1, 0}) {
            value = kUnset;
            m->SetCaption(mode, 0, 0, 0);
            EXPECT_EQ(1, m->GetCaptionFormat(&value)) << label << " mode " << mode;
            EXPECT_EQ(OutputPinValue(Graph(), k.line21), value) << label << " mode " << mode;
        }
        m->Log();
        EXPECT_EQ(1, m->SetClosedCaption(0)) << label;
        EXPECT_FALSE(HasChainFilter()) << label;
        EXPECT_TRUE(m->GetGraphState(&state) && state == CapGraphRunning) << label;
        value = kUnset;
        EXPECT_EQ(0, m->GetCaptionFormat(&value)) << label;
        EXPECT_EQ(kUnset, value) << label;
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(Graph()).empty()) << label;
    }
}

}  // namespace
