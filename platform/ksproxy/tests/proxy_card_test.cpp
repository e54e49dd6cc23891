// The proxy over the card's own driver: the card this test's machine folder describes is plugged
// by the first device enumeration, and its capture filter and crossbar, bound through the proxy,
// answer the standard controls and the card's access request as the system's callers use them.
#include <gtest/gtest.h>

#include <dshow.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <oleauto.h>
#include <sim/kernel.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <graph_testing.h>
#include "ks_enum_testing.h"
#include <string>
#include <vector>

namespace {

// {C49FA6A2-390A-4977-A92D-49BAAC2E7EC8}: the card's access set; its request is 112 bytes.
const GUID kCardAccess = {0xC49FA6A2, 0x390A, 0x4977, {0xA9, 0x2D, 0x49, 0xBA, 0xAC, 0x2E, 0x7E, 0xC8}};

using kstest::As;
using kstest::FindFilter;

class KsProxyCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string machine = std::getenv("WP_MACHINE");
        mkdir((machine + "/settings").c_str(), 0755);
        std::ofstream(machine + "/settings/card") << "device=1236\nhdmi=1080p59.94\n";
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("ksproxy.ax"));
        std::string error;
        ASSERT_TRUE(wpk::StageDriver(BREVIK_INF, BREVIK_SYS, &error)) << error;
    }
    // The card and its driver go while the machine folder still exists: the driver's threads read
    // its registry until they end.
    static void TearDownTestSuite() { wpk::UnplugAll(); }
    void SetUp() override {
        capture_ = FindFilter(AM_KSCATEGORY_CAPTURE, u"Vantor T4 Capture");
        crossbar_ = FindFilter(AM_KSCATEGORY_CROSSBAR, u"Vantor T4 Xbar");
        ASSERT_NE(capture_, nullptr);
        ASSERT_NE(crossbar_, nullptr);
    }
    void TearDown() override {
        if (capture_)
            capture_->Release();
        if (crossbar_)
            crossbar_->Release();
    }
    IBaseFilter* capture_ = nullptr;
    IBaseFilter* crossbar_ = nullptr;
};

TEST_F(KsProxyCard, ProcAmpRangesAndDecoderStandards) {
    IAMVideoProcAmp* amp = As<IAMVideoProcAmp>(capture_, IID_IAMVideoProcAmp);
    ASSERT_NE(amp, nullptr);
    struct Range {
        long property, minimum, maximum, step, def;
    } ranges[] = {
        {VideoProcAmp_Brightness, 0, 255, 1, 128}, {VideoProcAmp_Contrast, 0, 255, 1, 128},
        {VideoProcAmp_Hue, 0, 255, 1, 128},        {VideoProcAmp_Saturation, 0, 255, 1, 128},
        {VideoProcAmp_Sharpness, 0, 100, 10, 128},
    };
    for (const Range& r : ranges) {
        long minimum = -1, maximum = -1, step = -1, def = -1, caps = -1;
        ASSERT_EQ(S_OK, amp->GetRange(r.property, &minimum, &maximum, &step, &def, &caps)) << r.property;
        EXPECT_EQ(minimum, r.minimum) << r.property;
        EXPECT_EQ(maximum, r.maximum) << r.property;
        EXPECT_EQ(step, r.step) << r.property;
        EXPECT_EQ(def, r.def) << r.property;
        EXPECT_EQ(caps, VideoProcAmp_Flags_Manual) << r.property;
    }
    amp->Release();

    IAMAnalogVideoDecoder* dec = As<IAMAnalogVideoDecoder>(capture_, IID_IAMAnalogVideoDecoder);
    ASSERT_NE(dec, nullptr);
    long value = 0;
    ASSERT_EQ(S_OK, dec->get_AvailableTVFormats(&value));
    EXPECT_EQ(value, 0x1FF7F3);
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_PAL_B));
    ASSERT_EQ(S_OK, dec->get_TVFormat(&value));
    EXPECT_EQ(value, AnalogVideo_PAL_B);
    ASSERT_EQ(S_OK, dec->get_NumberOfLines(&value));
    EXPECT_EQ(value, 625);
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_NTSC_M));
    ASSERT_EQ(S_OK, dec->get_NumberOfLines(&value));
    EXPECT_EQ(value, 525);
    dec->Release();
}

// The library's access call: QuerySupported for the 112-byte request, then Get with the
// request after the header the proxy builds.
TEST_F(KsProxyCard, AccessRequestAfterQuerySupported) {
    IKsPropertySet* props = As<IKsPropertySet>(capture_, IID_IKsPropertySet);
    ASSERT_NE(props, nullptr);
    DWORD support = 0;
    ASSERT_EQ(S_OK, props->QuerySupported(kCardAccess, 0, &support));
    EXPECT_TRUE(support & KSPROPERTY_SUPPORT_GET);
    BYTE request[88] = {};
    request[0] = 4;  // GET_VERSION
    BYTE answer[112] = {};
    DWORD got = 0;
    ASSERT_EQ(S_OK, props->Get(kCardAccess, 0, request, sizeof request, answer, sizeof answer, &got));
    DWORD version;
    memcpy(&version, answer + 28, sizeof version);
    EXPECT_EQ(version, 0x12340002u);
    props->Release();
}

// A standard set through the decoder reaches every open capture filter of the card.
TEST_F(KsProxyCard, StandardChangeNotifiesEachOpenCaptureFilter) {
    IBaseFilter* second = FindFilter(AM_KSCATEGORY_CAPTURE, u"Vantor T4 Capture");
    ASSERT_NE(second, nullptr) << "a second proxy opens a second kernel filter";
    IAMAnalogVideoDecoder* dec = As<IAMAnalogVideoDecoder>(capture_, IID_IAMAnalogVideoDecoder);
    ASSERT_NE(dec, nullptr);
    wpk::ClearLog();
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_PAL_B));
    std::string log = wpk::Log();
    size_t n = 0;
    for (size_t p = log.find("CCaptureFilter::notifyVideoStandardChanges()"); p != std::string::npos;
         p = log.find("CCaptureFilter::notifyVideoStandardChanges()", p + 1))
        n++;
    EXPECT_EQ(n, 2u) << log;
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_NTSC_M));
    dec->Release();
    second->Release();
}

// The video pin's ranges through IKsControl: ten, the last the VIDEOINFO2 range that follows the
// input.
TEST_F(KsProxyCard, VideoPinRangesThroughKsControl) {
    IKsControl* control = As<IKsControl>(capture_, IID_IKsControl);
    ASSERT_NE(control, nullptr);
    KSP_PIN pin = {};
    pin.Property.Set = KSPROPSETID_Pin;
    pin.Property.Id = KSPROPERTY_PIN_DATARANGES;
    pin.Property.Flags = KSPROPERTY_TYPE_GET;
    pin.PinId = 2;
    ULONG need = 0;
    ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), control->KsProperty(&pin.Property, sizeof pin, nullptr, 0, &need));
    ASSERT_GT(need, sizeof(KSMULTIPLE_ITEM));
    std::vector<BYTE> ranges(need);
    ULONG got = 0;
    ASSERT_EQ(S_OK, control->KsProperty(&pin.Property, sizeof pin, ranges.data(), need, &got));
    KSMULTIPLE_ITEM head;
    memcpy(&head, ranges.data(), sizeof head);
    EXPECT_EQ(head.Count, 10u);
    ULONG at = sizeof head;
    std::vector<ULONG> sizes;
    for (ULONG i = 0; i < head.Count && at + sizeof(KSDATARANGE) <= got; i++) {
        KSDATARANGE r;
        memcpy(&r, ranges.data() + at, sizeof r);
        sizes.push_back(r.FormatSize);
        at = (at + r.FormatSize + 7) & ~7u;
    }
    ASSERT_EQ(sizes.size(), 10u);
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(sizes[i], sizeof(KS_DATARANGE_VIDEO)) << i;
    EXPECT_EQ(sizes[9], sizeof(KS_DATARANGE_VIDEO2));
    pin.PinId = 9;
    EXPECT_TRUE(FAILED(control->KsProperty(&pin.Property, sizeof pin, ranges.data(), need, &got))) << "no pin 9";
    control->Release();
}

TEST_F(KsProxyCard, CrossbarRoutesAndMediums) {
    IAMCrossbar* x = As<IAMCrossbar>(crossbar_, IID_IAMCrossbar);
    ASSERT_NE(x, nullptr);
    long outputs = 0, inputs = 0;
    ASSERT_EQ(S_OK, x->get_PinCounts(&outputs, &inputs));
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    // in: -1, component, HDMI, line, S/PDIF, HDMI audio
    // Nothing (-1) is an audio route only.
    const HRESULT canRoute[2][6] = {{S_FALSE, S_OK, S_OK, S_FALSE, S_FALSE, S_FALSE},
                                    {S_OK, S_FALSE, S_FALSE, S_OK, S_OK, S_OK}};
    for (long out = 0; out < 2; out++)
        for (long in = -1; in < 5; in++)
            EXPECT_EQ(canRoute[out][in + 1], x->CanRoute(out, in)) << out << " " << in;
    long routed = 0;
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(0, &routed));
    EXPECT_EQ(routed, 1) << "HDMI video at start";
    ASSERT_EQ(S_OK, x->Route(1, -1));
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(routed, -1) << "muted";
    EXPECT_TRUE(FAILED(x->Route(0, 2))) << "line audio to the video output";
    long related = 0, type = 0;
    EXPECT_TRUE(FAILED(x->get_CrossbarPinInfo(FALSE, 2, &related, &type)));
    EXPECT_TRUE(FAILED(x->get_CrossbarPinInfo(TRUE, 5, &related, &type)));
    x->Release();

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK, graph->AddFilter(crossbar_, u"Xbar"));
    ASSERT_EQ(S_OK, graph->AddFilter(capture_, u"Capture"));
    for (int i = 0; i < 2; i++) {
        IPin* out = wp::test::PinOf(crossbar_, PINDIR_OUTPUT, i);
        IPin* in = wp::test::PinOf(capture_, PINDIR_INPUT, i);
        ASSERT_TRUE(out && in);
        EXPECT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr)) << "crossbar output " << i;
        out->Release();
        in->Release();
    }
    EXPECT_EQ(S_OK, graph->RemoveFilter(crossbar_));
    EXPECT_EQ(S_OK, graph->RemoveFilter(capture_));
    graph->Release();
}

}  // namespace
