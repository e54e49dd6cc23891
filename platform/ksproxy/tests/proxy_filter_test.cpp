// The proxy filter over kernel filters shaped like a capture filter (analog inputs, streaming
// outputs, a placeholder, the proc-amp and decoder sets) and a crossbar (one placeholder pin,
// its pins in its registration, the crossbar set): pins, the interfaces each set brings, the
// controls' requests and answers, connection by medium, and a device that goes away.
#include <com_object.h>
#include <gtest/gtest.h>

#include <oleauto.h>
#include <process.h>
#include <string.h>

#include <dshow.h>
#include <filter_harness.h>
#include <filterdata.h>
#include <graph_testing.h>

#include "fake_ks_filter.h"
#include "proxy_filter.h"
#include "proxy_pin.h"

namespace {

using kstest::FakeKsFilter;
using kstest::Item;
using kstest::Medium;
using kstest::Pin;
using kstest::Range;

// {48541C31-...}, {48541C30-...}: the mediums wiring the crossbar's outputs to the capture inputs.
const GUID kVideoMedium = {0x48541C31, 0x2BA7, 0x48C6, {0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED}};
const GUID kAudioMedium = {0x48541C30, 0x2BA7, 0x48C6, {0x86, 0x1B, 0x25, 0xD9, 0x8C, 0xC2, 0x1D, 0xED}};

// Gives each of the five properties its own starting value, 128 minus its id, so an answer for the
// wrong property shows up. Brightness (0) reads 128, contrast (1) reads 127 and sharpness (4)
// reads 124. Ids above 4 get no record, which the tests use as unsupported properties.
void AddProcAmp(FakeKsFilter* ks) {
    for (ULONG id = 0; id <= 4; id++) {
        KSPROPERTY_VIDEOPROCAMP_S r = {};
        r.Value = 128 - (LONG)id;
        r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        r.Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        ks->AddRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, id, sizeof r, true, &r,
                      id == 4 ? kstest::SteppedRange(0, 100, 10, 128) : kstest::SteppedRange(0, 255, 1, 128));
    }
}

// Only the standard is added as settable. The capabilities and the status are read-only records,
// so a test can change the TV format but not the line count or the lock.
void AddDecoder(FakeKsFilter* ks) {
    KSPROPERTY_VIDEODECODER_CAPS_S caps = {};
    caps.StandardsSupported = 0x1FF7F3;
    caps.Capabilities = 4;
    ks->AddRecord(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, sizeof caps, false, &caps);
    KSPROPERTY_VIDEODECODER_S standard = {};
    standard.Value = AnalogVideo_NTSC_M;
    ks->AddRecord(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, sizeof standard, true, &standard);
    KSPROPERTY_VIDEODECODER_STATUS_S status = {};
    // One status record answers both the line count and the lock, which the decoder interface
    // reads through two separate methods.
    status.NumberOfLines = 525;
    status.SignalLocked = 1;
    ks->AddRecord(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, sizeof status, false, &status);
}

// Pin factories as a capture filter of card `instance` describes them; the last is a placeholder.
std::vector<Pin> CapturePins(ULONG instance) {
    // This factory has a category but no name, so the pin's expected name, "Analog Video In", has
    // to come from the category.
    Pin videoIn;
    videoIn.flow = KSPIN_DATAFLOW_IN;
    videoIn.ranges = {Range(MEDIATYPE_AnalogVideo)};
    videoIn.mediums = {Medium(kVideoMedium, instance)};
    videoIn.category = PIN_CATEGORY_ANALOGVIDEOIN;
    // The reverse of the video input: it has a name and no category, so the name is used as given
    // and the category reads back as GUID_NULL.
    Pin audioIn;
    audioIn.flow = KSPIN_DATAFLOW_IN;
    audioIn.ranges = {Range(MEDIATYPE_AnalogAudio)};
    audioIn.mediums = {Medium(kAudioMedium, instance)};
    audioIn.name = u"Analog Audioin";
    Pin video;
    video.flow = KSPIN_DATAFLOW_OUT;
    // The same range is listed twice. The factory must still give a single pin.
    video.ranges = {Range(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), Range(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)};
    video.category = PIN_CATEGORY_CAPTURE;
    // Shares its category with the video output but carries its own name, so the tests can see
    // that a factory's name wins over the name of its category: "Audio", not "Capture".
    Pin audio;
    audio.flow = KSPIN_DATAFLOW_OUT;
    audio.ranges = {Range(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)};
    audio.category = PIN_CATEGORY_CAPTURE;
    audio.name = u"Audio";
    // Has a direction but no ranges, mediums, category or name. The filter is expected to show no
    // pin for it, which leaves two inputs and two outputs out of five factories.
    Pin placeholder;
    placeholder.flow = KSPIN_DATAFLOW_OUT;
    return {videoIn, audioIn, video, audio, placeholder};
}

// A crossbar with five inputs and two outputs: video inputs 0-1, audio inputs 2-4.
struct CrossbarModel {
    // The input now routed to each output. Video starts on input 1, and -1 for audio means that
    // nothing is routed there.
    LONG video = 1;
    LONG audio = -1;
    // 0xFFFFFFFF is -1 seen as a ULONG, the "nothing" input. It counts as audio only, so the audio
    // output can be disconnected while the video output refuses the same request.
    static bool IsAudio(ULONG in) { return in == 0xFFFFFFFF || (in >= 2 && in <= 4); }
    static bool IsVideo(ULONG in) { return in < 2; }
    // Output 0 takes video inputs and output 1 takes audio inputs. No input matches an output of 2
    // or more, so a true result also proves that the output index is valid.
    static bool Can(ULONG in, ULONG out) { return (IsAudio(in) && out == 1) || (IsVideo(in) && out == 0); }
};

// Serves the four crossbar properties from the model. Pin information and routes are computed in
// handlers because their answers depend on the indexes in the request, while the counts are a
// fixed record.
void AddCrossbar(FakeKsFilter* ks, std::shared_ptr<CrossbarModel> model, ULONG instance) {
    KSPROPERTY_CROSSBAR_CAPS_S caps = {};
    caps.NumberOfInputs = 5;
    caps.NumberOfOutputs = 2;
    ks->AddRecord(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, sizeof caps, false, &caps);
    Item info;
    info.set = PROPSETID_VIDCAP_CROSSBAR;
    info.id = KSPROPERTY_CROSSBAR_PININFO;
    info.minProperty = info.minData = sizeof(KSPROPERTY_CROSSBAR_PININFO_S);
    // The instance is captured by value because the handler runs long after this function has
    // returned.
    info.handler = [instance](ULONG, const BYTE* property, ULONG, BYTE* data, ULONG, ULONG* returned) {
        static const ULONG inputs[] = {PhysConn_Video_YRYBY, PhysConn_Video_SerialDigital, PhysConn_Audio_Line,
                                       PhysConn_Audio_SPDIFDigital, PhysConn_Audio_AESDigital};
        KSPROPERTY_CROSSBAR_PININFO_S r;
        // The request arrives as raw bytes. It is copied into a local structure, completed there
        // and copied back whole, so the answer keeps the direction and index that were asked for.
        memcpy(&r, property, sizeof r);
        // Outputs name each other as related pins, 0 with 1 and 1 with 0, and only they get a
        // medium. An input gets its connector type and related pin 0.
        if (r.Direction == KSPIN_DATAFLOW_OUT) {
            if (r.Index >= 2)
                return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
            r.PinType = r.Index == 0 ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
            r.RelatedPinIndex = r.Index == 0 ? 1 : 0;
            r.Medium = Medium(r.Index == 0 ? kVideoMedium : kAudioMedium, instance);
        } else {
            // Index is unsigned, so an index of -1 arrives as 0xFFFFFFFF and is refused here with
            // the other out-of-range values.
            if (r.Index >= 5)
                return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
            r.PinType = inputs[r.Index];
            r.RelatedPinIndex = 0;
        }
        memcpy(data, &r, sizeof r);
        *returned = sizeof r;
        return S_OK;
    };
    ks->Add(info);
    Item route;
    route.set = PROPSETID_VIDCAP_CROSSBAR;
    route.minProperty = route.minData = sizeof(KSPROPERTY_CROSSBAR_ROUTE_S);
    route.id = KSPROPERTY_CROSSBAR_CAN_ROUTE;
    // A route that is not possible is still a successful request. The answer travels in CanRoute,
    // and the interface turns it into S_OK or S_FALSE.
    route.handler = [](ULONG, const BYTE* property, ULONG, BYTE* data, ULONG, ULONG* returned) {
        KSPROPERTY_CROSSBAR_ROUTE_S r;
        memcpy(&r, property, sizeof r);
        r.CanRoute = CrossbarModel::Can(r.IndexInputPin, r.IndexOutputPin);
        memcpy(data, &r, sizeof r);
        *returned = sizeof r;
        return S_OK;
    };
    ks->Add(route);
    route.id = KSPROPERTY_CROSSBAR_ROUTE;
    route.set_ = true;
    // Captures the shared pointer by value, so the handler keeps the routing state alive and works
    // on the same model as the Proxy that passed it in.
    route.handler = [model](ULONG flags, const BYTE* property, ULONG, BYTE* data, ULONG, ULONG* returned) {
        KSPROPERTY_CROSSBAR_ROUTE_S r;
        memcpy(&r, property, sizeof r);
        // One item serves both directions of the route property. A set changes the model and
        // returns no data; a get fills in the input for the requested output.
        if (flags & KSPROPERTY_TYPE_SET) {
            // Refusing impossible routes first also guarantees that the output is 0 or 1 below, so
            // the choice between the two fields cannot take a bad index for audio.
            if (!CrossbarModel::Can(r.IndexInputPin, r.IndexOutputPin))
                return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
            (r.IndexOutputPin == 0 ? model->video : model->audio) = (LONG)r.IndexInputPin;
            return S_OK;
        }
        if (r.IndexOutputPin > 1)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        // A stored -1 goes out as 0xFFFFFFFF, which the caller sees as -1 again once it is read as
        // a long.
        r.IndexInputPin = (ULONG)(r.IndexOutputPin == 0 ? model->video : model->audio);
        memcpy(data, &r, sizeof r);
        *returned = sizeof r;
        return S_OK;
    };
    ks->Add(route);
    // The fake kernel filter offers nothing but a placeholder factory, so all seven pins that the
    // tests see must come from the registration data.
    Pin placeholder;
    placeholder.flow = KSPIN_DATAFLOW_OUT;
    ks->SetPins({placeholder});
}

// The registration of the crossbar's pins: five inputs without a medium, two outputs with one.
std::vector<BYTE> CrossbarFilterData(ULONG instance) {
    // The medium pointers below refer to this constant and to the two locals, so they need to stay
    // valid only until the encoder has run. The function returns the encoded bytes, not the
    // structures.
    static const REGPINMEDIUM none = {GUID_NULL, 0, 0};
    REGPINMEDIUM video = {kVideoMedium, instance, 0};
    REGPINMEDIUM audio = {kAudioMedium, instance, 0};
    std::vector<REGFILTERPINS2> pins(7);
    // The order fixes the pin numbers the tests use: 0 to 4 are inputs, 5 is the video output and
    // 6 the audio output. It matches the pin information handler, where output 0 is video and
    // output 1 is audio.
    for (int i = 0; i < 7; i++) {
        pins[i] = {};
        pins[i].dwFlags = i < 5 ? 0 : REG_PINFLAG_B_OUTPUT;
        pins[i].cInstances = 1;
        pins[i].nMediums = 1;
        pins[i].lpMedium = i < 5 ? &none : (i == 5 ? &video : &audio);
    }
    REGFILTER2 rf = {};
    rf.dwVersion = 2;
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins2 = 7;
    rf.rgPins2 = pins.data();
    std::vector<BYTE> out;
    EXPECT_EQ(S_OK, WpEncodeFilterData(&rf, &out));
    return out;
}

// Selects what the fake serves, and with it which control interfaces the proxy should expose.
// Plain has a pin set with no factories and neither of the control sets.
enum class Kind { Capture, Crossbar, Plain };

// A proxy filter bound to a fake of `kind` for card `instance`; holds one reference of each.
struct Proxy {
    FakeKsFilter* ks = new FakeKsFilter;
    std::shared_ptr<CrossbarModel> model = std::make_shared<CrossbarModel>();
    IBaseFilter* filter = nullptr;

    // Sets up the fake completely before binding, since binding reads the pins from it. Only a
    // crossbar passes registration data; for the other kinds the vector is empty and its size is
    // 0.
    explicit Proxy(Kind kind, ULONG instance = 1, LPUNKNOWN outer = nullptr) {
        std::vector<BYTE> filterData;
        if (kind == Kind::Capture) {
            AddProcAmp(ks);
            AddDecoder(ks);
            ks->SetPins(CapturePins(instance));
        } else if (kind == Kind::Crossbar) {
            AddCrossbar(ks, model, instance);
            filterData = CrossbarFilterData(instance);
        } else {
            ks->SetPins({});
        }
        CKsProxyFilter* f = new CKsProxyFilter(outer);
        // Holds the new object while it binds and is queried. The query then takes the reference
        // that `filter` keeps, and the release drops this temporary one, so exactly one remains
        // with the Proxy.
        f->NonDelegatingAddRef();
        EXPECT_EQ(S_OK, f->Bind(ks, filterData.data(), (ULONG)filterData.size()));
        f->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&filter);
        f->NonDelegatingRelease();
    }
    // Either pointer may be null here: Detach and the tests that release a member early clear it,
    // so that it is not released a second time.
    ~Proxy() {
        if (filter)
            filter->Release();
        if (ks)
            ks->Release();
    }
    // Returns null when the filter does not expose the interface. Otherwise the caller owns the
    // reference and must release it.
    template <class I>
    I* As(REFIID iid) {
        I* p = nullptr;
        filter->QueryInterface(iid, (void**)&p);
        return p;
    }
    // Counts inputs and outputs together in enumeration order. When n equals the number of pins,
    // the enumerator stands at its end, Next does not return S_OK and the result is null. A pin
    // that is returned carries a reference for the caller.
    IPin* PinAt(int n) {
        IEnumPins* e = nullptr;
        filter->EnumPins(&e);
        IPin* p = nullptr;
        e->Skip(n);
        if (e->Next(1, &p, nullptr) != S_OK)
            p = nullptr;
        e->Release();
        return p;
    }
};

// Moves the filter's reference to the caller. The Proxy then releases only its reference on the
// fake, so the filter lives on with the reference it holds itself.
IBaseFilter* Detach(Proxy& p) {
    IBaseFilter* f = p.filter;
    p.filter = nullptr;
    return f;
}

// ---- the filter contract over each shape --------------------------------------------------

fh::FilterContract Row(const char* name, Kind kind, std::vector<IID> exposes, std::vector<IID> refuses, int in,
                       int out) {
    fh::FilterContract c;
    c.name = name;
    // The Proxy is a local that dies on return, but Detach has already taken the filter out of it,
    // so the contract receives a filter with one reference.
    c.create = [kind]() {
        Proxy p(kind);
        return Detach(p);
    };
    // Builds the filter inside an outer object. COM requires an aggregated object to be asked for
    // IUnknown first, so another interface id is refused before anything is created.
    c.createInside = [kind](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        *ppv = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        FakeKsFilter* ks = new FakeKsFilter;
        if (kind == Kind::Capture)
            ks->SetPins(CapturePins(1));
        else
            ks->SetPins({});
        CKsProxyFilter* f = new CKsProxyFilter(outer);
        f->NonDelegatingAddRef();
        HRESULT hr = f->Bind(ks, nullptr, 0);
        // The filter took its own reference while binding, so the one from creation can go.
        ks->Release();
        *ppv = static_cast<INonDelegatingUnknown*>(f);
        return hr;
    };
    c.clsid = CLSID_Proxy;
    c.exposes = exposes;
    c.refuses = refuses;
    c.inputPins = in;
    c.outputPins = out;
    return c;
}

// The lists show that interfaces follow the property sets the driver serves: proc-amp and decoder
// for capture, crossbar for the crossbar, and neither for the plain filter. The last two numbers
// are the input and output pins without placeholders, so 2 and 2 for capture.
std::vector<fh::FilterContract> Rows() {
    return {
        Row("Capture", Kind::Capture,
            {IID_IPersistPropertyBag, IID_IKsPropertySet, IID_IKsControl, IID_IAMVideoProcAmp,
             IID_IAMAnalogVideoDecoder},
            {IID_IAMCrossbar, IID_IAMStreamConfig}, 2, 2),
        Row("Crossbar", Kind::Crossbar, {IID_IKsPropertySet, IID_IAMCrossbar},
            {IID_IAMVideoProcAmp, IID_IAMAnalogVideoDecoder}, 5, 2),
        Row("Plain", Kind::Plain, {IID_IKsPropertySet, IID_IKsControl},
            {IID_IAMVideoProcAmp, IID_IAMAnalogVideoDecoder, IID_IAMCrossbar}, 0, 0),
    };
}

WP_FILTER_CONTRACT_TABLE(KsProxyContract, Rows());

// ---- pins ----------------------------------------------------------------------------------

struct PinExpect {
    PIN_DIRECTION dir;
    const char16_t* name;
    const GUID* category;
    const GUID* medium;  // nullptr: the standard medium
};

// Checks pins by position, so the order of `want` matters. A failed ASSERT leaves only this
// helper; the calling test goes on after it.
void ExpectPins(Proxy& p, const std::vector<PinExpect>& want, ULONG instance) {
    for (size_t i = 0; i < want.size(); i++) {
        IPin* pin = p.PinAt((int)i);
        ASSERT_NE(pin, nullptr) << i;
        PIN_INFO info;
        ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
        // QueryPinInfo hands back the filter with a reference added, which would keep the filter
        // alive beyond the test if it were not released.
        info.pFilter->Release();
        EXPECT_EQ(info.dir, want[i].dir) << i;
        EXPECT_EQ(std::u16string((const char16_t*)info.achName), want[i].name) << i;
        IKsPropertySet* props = nullptr;
        ASSERT_EQ(S_OK, pin->QueryInterface(IID_IKsPropertySet, (void**)&props));
        GUID category = {};
        DWORD got = 0;
        // The category request must succeed even for a pin without a category, which answers
        // GUID_NULL.
        ASSERT_EQ(S_OK,
                  props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &got));
        EXPECT_EQ(category, *want[i].category) << i;
        REGPINMEDIUM m = KsPinMedium(pin);
        if (want[i].medium) {
            EXPECT_EQ(m.clsMedium, *want[i].medium) << i;
            // The instance number tells the same medium on two cards apart, so it has to reach the
            // pin unchanged.
            EXPECT_EQ(m.dw1, instance) << i;
        } else {
            // A pin without a wire of its own may report either the standard medium or none, since
            // its registration or factory names no particular one.
            EXPECT_TRUE(m.clsMedium == KSMEDIUMSETID_Standard || m.clsMedium == GUID_NULL) << i;
        }
        props->Release();
        pin->Release();
    }
    // Asks for the position just after the last expected pin, which catches a placeholder that was
    // turned into a pin.
    EXPECT_EQ(p.PinAt((int)want.size()), nullptr) << "no pin beyond these";
}

TEST(KsProxyPins, OnePinPerPinFactoryWithoutThePlaceholder) {
    // Uses card 2 and not the default 1, so a medium with a fixed instance number would fail the
    // comparison.
    Proxy p(Kind::Capture, 2);
    ExpectPins(p,
               {
                   {PINDIR_INPUT, u"Analog Video In", &PIN_CATEGORY_ANALOGVIDEOIN, &kVideoMedium},
                   {PINDIR_INPUT, u"Analog Audioin", &GUID_NULL, &kAudioMedium},
                   {PINDIR_OUTPUT, u"Capture", &PIN_CATEGORY_CAPTURE, nullptr},
                   {PINDIR_OUTPUT, u"Audio", &PIN_CATEGORY_CAPTURE, nullptr},
               },
               2);
}

TEST(KsProxyPins, CrossbarShowsItsRegisteredPinsNamedByConnector) {
    // The registration holds no pin names, so they are expected to come from the connector type in
    // the pin information plus the direction. For example, input 0 is PhysConn_Video_YRYBY and
    // becomes "Video YRYBY In".
    Proxy p(Kind::Crossbar, 2);
    ExpectPins(p,
               {
                   {PINDIR_INPUT, u"Video YRYBY In", &GUID_NULL, nullptr},
                   {PINDIR_INPUT, u"Video Serial Digital In", &GUID_NULL, nullptr},
                   {PINDIR_INPUT, u"Audio Line In", &GUID_NULL, nullptr},
                   {PINDIR_INPUT, u"Audio SPDIF Digital In", &GUID_NULL, nullptr},
                   {PINDIR_INPUT, u"Audio AES Digital In", &GUID_NULL, nullptr},
                   {PINDIR_OUTPUT, u"Video Decoder Out", &GUID_NULL, &kVideoMedium},
                   {PINDIR_OUTPUT, u"Audio Decoder Out", &GUID_NULL, &kAudioMedium},
               },
               2);
}

// A driver's malformed pin answers refuse the binding; the filter stays unbound and usable.
TEST(KsProxyPins, MalformedPinAnswersRefuseTheBinding) {
    struct Case {
        const char* what;
        std::function<void(FakeKsFilter*)> setUp;
    } cases[] = {
        {"no pin set", [](FakeKsFilter*) {}},
        {"too many pin factories",
         [](FakeKsFilter* ks) {
             // Replaces the whole pin set with a single item that claims 100000 factories, so the
             // binding has to refuse the count itself.
             Item n;
             n.set = KSPROPSETID_Pin;
             n.id = KSPROPERTY_PIN_CTYPES;
             n.minData = 4;
             n.handler = [](ULONG, const BYTE*, ULONG, BYTE* data, ULONG, ULONG* returned) {
                 ULONG many = 100000;
                 memcpy(data, &many, 4);
                 *returned = 4;
                 return S_OK;
             };
             ks->Add(n);
         }},
        {"ranges over-long",
         [](FakeKsFilter* ks) {
             Pin p;
             KSDATARANGE r = Range(MEDIATYPE_AnalogVideo);
             // The range claims a size of 4096 bytes although only a plain KSDATARANGE is
             // supplied, so its stated length goes past the data.
             r.FormatSize = 4096;
             p.ranges = {r};
             ks->SetPins({p});
         }},
    };
    for (const Case& c : cases) {
        FakeKsFilter* ks = new FakeKsFilter;
        c.setUp(ks);
        CKsProxyFilter* f = new CKsProxyFilter(nullptr);
        f->NonDelegatingAddRef();
        EXPECT_TRUE(FAILED(f->Bind(ks, nullptr, 0))) << c.what;
        EXPECT_EQ(f->GetPinCount(), 0) << c.what;
        // The property interface is still available on an unbound filter, but a request through it
        // answers E_UNEXPECTED because there is no device to pass it to.
        IKsPropertySet* props = nullptr;
        ASSERT_EQ(S_OK, f->NonDelegatingQueryInterface(IID_IKsPropertySet, (void**)&props));
        DWORD v = 0;
        EXPECT_EQ(E_UNEXPECTED, props->Get(PROPSETID_VIDCAP_CROSSBAR, 0, nullptr, 0, &v, 4, nullptr)) << c.what;
        props->Release();
        f->NonDelegatingRelease();
        ks->Release();
    }
    std::vector<BYTE> bad = {1, 2, 3};
    FakeKsFilter* ks = new FakeKsFilter;
    // Gives the fake a valid, empty pin set, so the three-byte registration is the only thing left
    // that can make the binding fail.
    ks->SetPins({});
    CKsProxyFilter* f = new CKsProxyFilter(nullptr);
    f->NonDelegatingAddRef();
    EXPECT_EQ(E_INVALIDARG, f->Bind(ks, bad.data(), (ULONG)bad.size())) << "a malformed registration";
    f->NonDelegatingRelease();
    ks->Release();
}

// ---- controls ------------------------------------------------------------------------------

TEST(KsProxyControls, ProcAmpRangesValuesAndRequests) {
    Proxy p(Kind::Capture);
    IAMVideoProcAmp* amp = p.As<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
    ASSERT_NE(amp, nullptr);
    long value = 0, flags = 0;
    ASSERT_EQ(S_OK, amp->Get(VideoProcAmp_Contrast, &value, &flags));
    // The record for id 1 starts at 128 - 1 = 127.
    EXPECT_EQ(value, 127);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    ASSERT_EQ(S_OK, amp->Set(VideoProcAmp_Contrast, 77, VideoProcAmp_Flags_Manual));
    ASSERT_EQ(S_OK, amp->Get(VideoProcAmp_Contrast, &value, &flags));
    EXPECT_EQ(value, 77);
    std::vector<kstest::Request> sent = p.ks->Requests();
    ASSERT_FALSE(sent.empty());
    // The last two requests are the set and the get that checked it, so the set is second from the
    // end. The log is copied before the calls below, and another request added between them would
    // shift this index.
    const kstest::Request& set = sent[sent.size() - 2];
    EXPECT_EQ(set.Header().Set, PROPSETID_VIDCAP_VIDEOPROCAMP);
    EXPECT_EQ(set.Header().Id, (ULONG)VideoProcAmp_Contrast);
    // The flags must be exactly the set flag with nothing else combined, and the whole property
    // structure must travel as the request.
    EXPECT_EQ(set.Header().Flags, (ULONG)KSPROPERTY_TYPE_SET);
    EXPECT_EQ(set.in.size(), sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    // Gamma has no record in the fake, so the driver's refusal reaches the caller. A null output
    // pointer, by contrast, gives E_POINTER.
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, amp->Get(VideoProcAmp_Gamma, &value, &flags));
    EXPECT_EQ(E_POINTER, amp->Get(VideoProcAmp_Contrast, nullptr, &flags));
    amp->Release();
}

TEST(KsProxyControls, ProcAmpRangeFromBasicSupport) {
    Proxy p(Kind::Capture);
    IAMVideoProcAmp* amp = p.As<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
    ASSERT_NE(amp, nullptr);
    struct Case {
        long property;
        long minimum, maximum, step, def;
    } cases[] = {
        {VideoProcAmp_Brightness, 0, 255, 1, 128}, {VideoProcAmp_Contrast, 0, 255, 1, 128},
        {VideoProcAmp_Hue, 0, 255, 1, 128},        {VideoProcAmp_Saturation, 0, 255, 1, 128},
        {VideoProcAmp_Sharpness, 0, 100, 10, 128},
    };
    for (const Case& c : cases) {
        // Starts each output at -1, a value none of the answers uses, so an output left unwritten
        // fails the comparison.
        long minimum = -1, maximum = -1, step = -1, def = -1, caps = -1;
        ASSERT_EQ(S_OK, amp->GetRange(c.property, &minimum, &maximum, &step, &def, &caps)) << c.property;
        EXPECT_EQ(minimum, c.minimum) << c.property;
        EXPECT_EQ(maximum, c.maximum) << c.property;
        EXPECT_EQ(step, c.step) << c.property;
        EXPECT_EQ(def, c.def) << c.property;
        EXPECT_EQ(caps, VideoProcAmp_Flags_Manual) << c.property;
    }
    long a, b, c, d, e;
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, amp->GetRange(VideoProcAmp_Gain, &a, &b, &c, &d, &e));
    EXPECT_EQ(E_POINTER, amp->GetRange(VideoProcAmp_Hue, &a, &b, nullptr, &d, &e));
    amp->Release();
}

TEST(KsProxyControls, DecoderStandardsLinesAndLock) {
    Proxy p(Kind::Capture);
    IAMAnalogVideoDecoder* dec = p.As<IAMAnalogVideoDecoder>(IID_IAMAnalogVideoDecoder);
    ASSERT_NE(dec, nullptr);
    long v = 0;
    ASSERT_EQ(S_OK, dec->get_AvailableTVFormats(&v));
    EXPECT_EQ(v, 0x1FF7F3);
    ASSERT_EQ(S_OK, dec->get_TVFormat(&v));
    EXPECT_EQ(v, AnalogVideo_NTSC_M);
    // Sets a standard different from the initial one and reads it back, which shows that the new
    // value reached the driver's record.
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_PAL_B));
    ASSERT_EQ(S_OK, dec->get_TVFormat(&v));
    EXPECT_EQ(v, AnalogVideo_PAL_B);
    ASSERT_EQ(S_OK, dec->get_NumberOfLines(&v));
    EXPECT_EQ(v, 525);
    ASSERT_EQ(S_OK, dec->get_HorizontalLocked(&v));
    EXPECT_EQ(v, 1);
    // Items the driver does not serve are its refusal, not a made-up answer.
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, dec->get_OutputEnable(&v));
    // The fake has no record behind these items, so setting them must also fail instead of being
    // quietly accepted.
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, dec->put_VCRHorizontalLocking(1));
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, dec->put_OutputEnable(1));
    EXPECT_EQ(E_POINTER, dec->get_TVFormat(nullptr));
    dec->Release();
}

TEST(KsProxyControls, CrossbarCountsRoutesAndPinInfo) {
    Proxy p(Kind::Crossbar, 2);
    IAMCrossbar* x = p.As<IAMCrossbar>(IID_IAMCrossbar);
    ASSERT_NE(x, nullptr);
    long outputs = 0, inputs = 0;
    // Outputs come first in this call and inputs second; the values 2 and 5 differ, so a swap
    // would show.
    ASSERT_EQ(S_OK, x->get_PinCounts(&outputs, &inputs));
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    // CanRoute over every output and input, -1 (nothing) included.
    const HRESULT canRoute[2][6] = {
        // in: -1     0     1     2        3        4
        {S_FALSE, S_OK, S_OK, S_FALSE, S_FALSE, S_FALSE},  // out 0 (video): nothing is an audio route only
        {S_OK, S_FALSE, S_FALSE, S_OK, S_OK, S_OK},        // out 1 (audio)
    };
    for (long out = 0; out < 2; out++)
        for (long in = -1; in < 5; in++)
            EXPECT_EQ(canRoute[out][in + 1], x->CanRoute(out, in)) << out << " " << in;
    // Starts at 99, so that the -1 read next is known to be an answer. Since -1 is a valid result
    // here, it could not also mark an unwritten value.
    long routed = 99;
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(routed, -1) << "nothing routed to the audio output";
    // Routes to line audio and then back to nothing, so both a normal index and -1 make the round
    // trip through the unsigned field in the request.
    ASSERT_EQ(S_OK, x->Route(1, 2));
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(routed, 2);
    ASSERT_EQ(S_OK, x->Route(1, -1));
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(routed, -1);
    // The handler's own error codes come through unchanged: a general failure for an impossible
    // route, and an invalid parameter for an output that does not exist.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), x->Route(0, 2)) << "line audio to the video output";
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), x->get_IsRoutedTo(2, &routed));

    // The value -7 in the failing rows is what the variables hold before the call, so those rows
    // check that a refused request leaves both outputs untouched.
    struct Info {
        BOOL input;
        long index;
        HRESULT hr;
        long related, type;
    } infos[] = {
        {TRUE, 0, S_OK, 0, PhysConn_Video_YRYBY},
        {TRUE, 4, S_OK, 0, PhysConn_Audio_AESDigital},
        {FALSE, 0, S_OK, 1, PhysConn_Video_VideoDecoder},
        {FALSE, 1, S_OK, 0, PhysConn_Audio_AudioDecoder},
        {TRUE, 5, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), -7, -7},
        {FALSE, 2, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), -7, -7},
        {TRUE, -1, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), -7, -7},
    };
    for (const Info& i : infos) {
        long related = -7, type = -7;
        EXPECT_EQ(i.hr, x->get_CrossbarPinInfo(i.input, i.index, &related, &type)) << i.input << " " << i.index;
        EXPECT_EQ(related, i.related);
        EXPECT_EQ(type, i.type);
    }
    // The last case in the table asked for input -1, so the last request must carry 0xFFFFFFFF.
    // This shows that the driver, not the proxy, judges the index. A row added after it would
    // change what is checked here.
    std::vector<kstest::Request> sent = p.ks->Requests();
    KSPROPERTY_CROSSBAR_PININFO_S last;
    ASSERT_GE(sent.back().in.size(), sizeof last);
    memcpy(&last, sent.back().in.data(), sizeof last);
    EXPECT_EQ(last.Direction, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(last.Index, 0xFFFFFFFFu);
    EXPECT_EQ(E_POINTER, x->get_PinCounts(nullptr, &inputs));
    x->Release();
}

// ---- connection by medium --------------------------------------------------------------------

TEST(KsProxyPins, CrossbarOutputsConnectToTheCaptureInputsOfTheirMedium) {
    // The first two share card 1, so their mediums match in both identifier and instance. The
    // third is the same capture filter on card 2 and differs in the instance alone.
    Proxy xbar(Kind::Crossbar, 1);
    Proxy capture(Kind::Capture, 1);
    Proxy other(Kind::Capture, 2);
    IPin* videoOut = xbar.PinAt(5);
    IPin* audioOut = xbar.PinAt(6);
    IPin* videoIn = capture.PinAt(0);
    IPin* audioIn = capture.PinAt(1);
    IPin* otherVideoIn = other.PinAt(0);
    IPin* captureOut = capture.PinAt(2);
    ASSERT_TRUE(videoOut && audioOut && videoIn && audioIn && otherVideoIn && captureOut);

    // Both refusals come before the real connection, which also shows that a failed attempt leaves
    // the output free to connect.
    EXPECT_TRUE(FAILED(videoOut->Connect(audioIn, nullptr))) << "the audio medium is another wire";
    EXPECT_TRUE(FAILED(videoOut->Connect(otherVideoIn, nullptr))) << "another card's medium";
    ASSERT_EQ(S_OK, videoOut->Connect(videoIn, nullptr));
    ASSERT_EQ(S_OK, audioOut->Connect(audioIn, nullptr));
    // ConnectedTo adds a reference to the pin it returns, so it is released after the comparison.
    IPin* peer = nullptr;
    ASSERT_EQ(S_OK, videoIn->ConnectedTo(&peer));
    EXPECT_EQ(peer, videoOut);
    peer->Release();
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(S_OK, videoIn->ConnectionMediaType(&mt));
    EXPECT_EQ(mt.majortype, MEDIATYPE_AnalogVideo);
    // Releases only what the media type holds, since the structure itself is a local. The type
    // from the enumerator below is allocated as a whole and needs DeleteMediaType.
    FreeMediaType(mt);
    // A streaming pin offers its ranges' types but accepts only what the kernel filter's
    // intersection answers, which this one does not serve.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, captureOut->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* one = nullptr;
    ASSERT_EQ(S_OK, types->Next(1, &one, nullptr));
    EXPECT_EQ(MEDIATYPE_Video, one->majortype);
    EXPECT_EQ(MEDIASUBTYPE_YUY2, one->subtype);
    DeleteMediaType(one);
    types->Release();
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_EQ(S_FALSE, captureOut->QueryAccept(&video));

    // There is no graph here to break both sides of a connection, so each of the four pins is
    // disconnected separately.
    EXPECT_EQ(S_OK, videoOut->Disconnect());
    EXPECT_EQ(S_OK, videoIn->Disconnect());
    EXPECT_EQ(S_OK, audioOut->Disconnect());
    EXPECT_EQ(S_OK, audioIn->Disconnect());
    for (IPin* pin : {videoOut, audioOut, videoIn, audioIn, otherVideoIn, captureOut})
        pin->Release();
}

// In a filter graph the crossbar's outputs take the capture filter's analog inputs, a capture
// graph builder finds the crossbar upstream of the capture filter, and the graph changes state.
TEST(KsProxyPins, CrossbarAndCaptureInAGraph) {
    // The graph and the capture graph builder are created through CoCreateInstance, so their
    // classes have to be registered first.
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    Proxy xbar(Kind::Crossbar, 1);
    Proxy capture(Kind::Capture, 1);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK, graph->AddFilter(xbar.filter, u"Xbar"));
    ASSERT_EQ(S_OK, graph->AddFilter(capture.filter, u"Capture"));
    for (int i = 0; i < 2; i++) {
        // PinOf takes an index within one direction, unlike PinAt, so output 0 here is the pin
        // that PinAt calls 5. Index 0 pairs the video pins and index 1 the audio pins.
        IPin* out = wp::test::PinOf(xbar.filter, PINDIR_OUTPUT, i);
        IPin* in = wp::test::PinOf(capture.filter, PINDIR_INPUT, i);
        ASSERT_TRUE(out && in);
        EXPECT_EQ(S_OK, graph->Connect(out, in)) << i;
        out->Release();
        in->Release();
    }
    ICaptureGraphBuilder2* builder = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, (void**)&builder));
    ASSERT_EQ(S_OK, builder->SetFiltergraph(graph));
    IAMCrossbar* found = nullptr;
    // The search starts at the capture filter and goes upstream, so it can succeed only through
    // the connections made above.
    ASSERT_EQ(S_OK,
              builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture.filter, IID_IAMCrossbar, (void**)&found));
    IAMCrossbar* direct = xbar.As<IAMCrossbar>(IID_IAMCrossbar);
    EXPECT_EQ(found, direct) << "the crossbar upstream is the one connected";
    found->Release();
    direct->Release();
    IMediaControl* control = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
    // Pause may also report success with S_FALSE while the change is still under way, so any
    // success code is accepted.
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_EQ(S_OK, control->Stop());
    control->Release();
    builder->Release();
    EXPECT_EQ(S_OK, graph->RemoveFilter(xbar.filter));
    EXPECT_EQ(S_OK, graph->RemoveFilter(capture.filter));
    graph->Release();
}

// ---- a device that goes away ---------------------------------------------------------------

TEST(KsProxyDevice, RemovedDeviceAnswersEveryRequestWithAnError) {
    Proxy p(Kind::Crossbar);
    IAMCrossbar* x = p.As<IAMCrossbar>(IID_IAMCrossbar);
    ASSERT_NE(x, nullptr);
    // The device goes after the interface was obtained, so the calls below go through a live proxy
    // to a device that no longer answers.
    p.ks->Remove();
    long a = 0, b = 0;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED), x->get_PinCounts(&a, &b));
    // Video input 1 to video output 0 is a possible route, so the error can only come from the
    // removal. CanRoute must report that error too, not S_FALSE, which would mean "cannot be
    // routed".
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED), x->Route(0, 1));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED), x->CanRoute(0, 1));
    IPin* pin = p.PinAt(5);
    ASSERT_NE(pin, nullptr) << "pins stay";
    pin->Release();
    x->Release();
}

// Carries the call to the thread and its result back. The interface reference in it passes to the
// thread, and the test reads the result only after the thread has ended.
struct HeldCall {
    IAMCrossbar* x;
    HRESULT hr = E_FAIL;
    long inputs = 0, outputs = 0;
};

// Releases the interface after the request has returned. By then it may hold the last reference,
// so the filter can be destroyed on this thread.
unsigned __stdcall CallPinCounts(void* arg) {
    HeldCall* c = static_cast<HeldCall*>(arg);
    c->hr = c->x->get_PinCounts(&c->outputs, &c->inputs);
    c->x->Release();
    return 0;
}

// The filter lets go while a request waits in the driver: the request still completes, and the
// device object goes only after it.
TEST(KsProxyDevice, FilterReleasedMidRequest) {
    Proxy p(Kind::Crossbar);
    HeldCall call;
    call.x = p.As<IAMCrossbar>(IID_IAMCrossbar);
    ASSERT_NE(call.x, nullptr);
    // Counts the fakes alive now, this test's among them, so the checks at the end are relative to
    // it and do not depend on other fakes.
    int liveBefore = FakeKsFilter::Live();
    // Must come before the thread starts; otherwise its request could run through without being
    // held.
    p.ks->HoldNextRequest();
    HANDLE t = (HANDLE)_beginthreadex(nullptr, 0, CallPinCounts, &call, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // Waits until the request is inside the driver. Without this, the filter could be released
    // before the call had begun. The limit of 30 seconds turns a hang into a failure.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p.ks->Entered(), 30000));
    p.filter->Release();  // the caller's interface holds the last reference now
    p.filter = nullptr;
    // Removes the device while the request is still held, so that the request wakes to a removed
    // device. In the opposite order it could finish successfully first.
    p.ks->Remove();
    p.ks->ReleaseHeld();
    // The thread writes to `call` on this stack, so it has to end before the result is read.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 30000));
    CloseHandle(t);
    EXPECT_EQ(call.hr, HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(FakeKsFilter::Live(), liveBefore) << "the test's own reference keeps the fake";
    // Takes the pointer out of the Proxy before releasing it, so the destructor does not release
    // it again. The live count must then drop by exactly one.
    FakeKsFilter* ks = p.ks;
    p.ks = nullptr;
    ks->Release();
    EXPECT_EQ(FakeKsFilter::Live(), liveBefore - 1) << "nothing else held it";
}

// ---- binding through the property bag --------------------------------------------------------

class CBag : public wp::test::StaticComObject<IPropertyBag> {
public:
    // Keeps only the pointer to the path, so the string must outlive the bag; the registration
    // bytes are stored in the bag's own vector.
    explicit CBag(const char16_t* path, std::vector<BYTE> filterData = {}) : m_path(path), m_data(filterData) {}
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        std::u16string n((const char16_t*)name);
        // Without registration data this name falls through to the check below and is answered as
        // a missing property.
        if (n == u"FilterData" && !m_data.empty()) {
            SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, (ULONG)m_data.size());
            void* p = nullptr;
            SafeArrayAccessData(a, &p);
            memcpy(p, m_data.data(), m_data.size());
            SafeArrayUnaccessData(a);
            v->vt = VT_ARRAY | VT_UI1;
            // The array, like the string below, belongs to the caller from here on, who frees it
            // by clearing the VARIANT.
            v->parray = a;
            return S_OK;
        }
        // A null path stands for a bag without a device path, so Read fails for it just as it does
        // for an unknown name.
        if (n != u"DevicePath" || m_path == nullptr)
            return E_INVALIDARG;
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString((const OLECHAR*)m_path);
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    const char16_t* m_path;
    std::vector<BYTE> m_data;
};

TEST(KsProxyDevice, LoadOpensTheDevicePathAndReadsTheRegistration) {
    const std::u16string path = u"\\\\?\\test#crossbar#1#{a799a801-a46d-11d0-a18c-00a02401dcd4}";
    FakeKsFilter* ks = new FakeKsFilter;
    AddCrossbar(ks, std::make_shared<CrossbarModel>(), 1);
    // Makes the fake available under the path, so that Load can reach it through the bag in place
    // of a direct Bind.
    FakeKsFilter::Publish(path, ks);
    CKsProxyFilter* f = new CKsProxyFilter(nullptr);
    f->NonDelegatingAddRef();
    CBag bag(path.c_str(), CrossbarFilterData(1));
    EXPECT_EQ(S_OK, f->Load(&bag, nullptr));
    // Seven pins can only come from the registration, since the fake itself offers just a
    // placeholder.
    EXPECT_EQ(f->GetPinCount(), 7);
    IAMCrossbar* x = nullptr;
    EXPECT_EQ(S_OK, f->NonDelegatingQueryInterface(IID_IAMCrossbar, (void**)&x));
    if (x)
        x->Release();
    FakeKsFilter::Unpublish(path);
    f->NonDelegatingRelease();
    // AddRef returns the new count. A value of 2 is the test's own reference plus this one, so
    // neither the filter nor the published path still holds the device. The two releases below
    // drop both.
    EXPECT_EQ(ks->AddRef(), 2u) << "the filter let go of the device";
    ks->Release();
    ks->Release();
}

TEST(KsProxyDevice, LoadWithoutADeviceFails) {
    // The first path makes the bag refuse the read; the last one has the form of a device path,
    // but no fake was published under it.
    struct Case {
        const char16_t* path;
    } cases[] = {{nullptr}, {u""}, {u"\\\\?\\root#nothing#0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"}};
    for (const Case& c : cases) {
        CKsProxyFilter* f = new CKsProxyFilter(nullptr);
        f->NonDelegatingAddRef();
        CBag bag(c.path);
        EXPECT_TRUE(FAILED(f->Load(&bag, nullptr)));
        EXPECT_EQ(f->GetPinCount(), 0);
        f->NonDelegatingRelease();
    }
    // A filter that is already bound refuses a second Load. The null bag is still answered with
    // E_POINTER on the same filter, so the argument check comes before the check for an existing
    // binding.
    Proxy bound(Kind::Plain);
    IPersistPropertyBag* persist = bound.As<IPersistPropertyBag>(IID_IPersistPropertyBag);
    ASSERT_NE(persist, nullptr);
    CBag bag(u"\\\\?\\x");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), persist->Load(&bag, nullptr));
    EXPECT_EQ(E_POINTER, persist->Load(nullptr, nullptr));
    persist->Release();
}

}  // namespace
