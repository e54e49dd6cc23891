// The CEA-542 channel plans and the tuner's property requests, on a property-set stand-in that
// keeps what it was sent.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <ksmedia.h>
#include <vector>

#include "TvModule.h"
#include "Tuner.h"
#include "fake_filters.h"
#include "notify_window.h"

namespace {

TEST(TunerPlans, CarriersOfTheAirAndCablePlans) {
    // Cable carriers do not rise with the channel number: 94 lies at 643.25 MHz, 95 drops to 91.25
    // MHz, and 100 carries on 6 MHz above 94. The same number may also differ between plans, as 14
    // does.
    struct Case {
        int channel, air;
        ULONG hz;  // 0: not in the plan
    } cases[] = {
        {14, 1, 471250000},
        {14, 0, 121250000},
        {95, 0, 91250000},
        {1, 0, 73250000},
        {2, 1, 55250000},
        {4, 1, 67250000},
        {5, 1, 77250000},
        {6, 0, 83250000},
        {7, 1, 175250000},
        {13, 0, 211250000},
        {22, 0, 169250000},
        {23, 0, 217250000},
        {94, 0, 643250000},
        {99, 0, 115250000},
        {100, 0, 649250000},
        {158, 0, 997250000},
        {69, 1, 801250000},
        // Outside the plans.
        {1, 1, 0},
        {70, 1, 0},
        {159, 1, 0},
        {159, 0, 0},
        {0, 0, 0},
        {-1, 1, 0},
        {0, 1, 0},
    };
    for (const Case& k : cases) {
        // The preset must survive a failed lookup, which shows that the output is written only for
        // a channel in the plan.
        ULONG hz = 12345;
        EXPECT_EQ(k.hz ? 1 : 0, CTunerDevice::LookupChannelFrequency(k.channel, 0, k.air, &hz))
            << k.channel << (k.air ? " air" : " cable");
        EXPECT_EQ(k.hz ? k.hz : 12345u, hz) << k.channel << (k.air ? " air" : " cable");
        // The country code selects no other plan.
        ULONG other = 0;
        EXPECT_EQ(k.hz ? 1 : 0, CTunerDevice::LookupChannelFrequency(k.channel, 82, k.air, &other));
    }
}

// IKsPropertySet kept per request; the status answer scripted.
class TunerStandIn : public kit::KitFilter, public IKsPropertySet {
public:
    TunerStandIn() : KitFilter("o") {}
    // Both bases bring in IUnknown; this macro supplies the one set of its methods that serves
    // them both.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKsPropertySet)
            return GetInterface(static_cast<IKsPropertySet*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    struct Request {
        DWORD id;
        std::vector<BYTE> instance, data;
    };
    // The buffers are copied as bytes, because the caller may reuse or free its own once the call
    // returns.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD size) override {
        if (!IsEqualGUID(set, PROPSETID_TUNER))
            return E_PROP_SET_UNSUPPORTED;
        const BYTE* i = static_cast<const BYTE*>(instance);
        const BYTE* d = static_cast<const BYTE*>(data);
        sets.push_back({id, std::vector<BYTE>(i, i + instanceSize), std::vector<BYTE>(d, d + size)});
        return S_OK;
    }
    // The values are written even when getAnswer is a failure, so a test can tell whether the
    // caller wrongly uses data from a failed request.
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD size, DWORD* returned) override {
        if (!IsEqualGUID(set, PROPSETID_TUNER) || id != 6 || size < 40)
            return E_PROP_ID_UNSUPPORTED;
        memcpy(static_cast<BYTE*>(data) + 28, &pllOffset, 4);
        memcpy(static_cast<BYTE*>(data) + 32, &signal, 4);
        if (returned)
            *returned = 40;
        return getAnswer;
    }
    STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD* support) override {
        *support = supported;
        return S_OK;
    }
    std::vector<Request> sets;
    LONG pllOffset = 0, signal = 0;
    HRESULT getAnswer = S_OK;
    DWORD supported = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
};

// Bytes beyond the last whole word are dropped, and from must not exceed the size, since the
// subtraction is unsigned. With 56 bytes and from 24 it gives 8 words.
std::vector<DWORD> Words(const std::vector<BYTE>& bytes, size_t from) {
    std::vector<DWORD> w((bytes.size() - from) / 4);
    memcpy(w.data(), bytes.data() + from, w.size() * 4);
    return w;
}

TEST(TunerRequests, InputFrequencyAndStatusBuffers) {
    auto* standIn = new TunerStandIn;
    CTunerDevice tuner(standIn->Filter());
    ASSERT_EQ(1, tuner.SetInput(2));
    // The remembered input is one above the index passed in: 2 is sent to the filter and 3 is
    // kept.
    EXPECT_EQ(3, tuner.LastInput());
    ASSERT_EQ(1u, standIn->sets.size());
    EXPECT_EQ(5u, standIn->sets[0].id);
    EXPECT_EQ((std::vector<DWORD>{2, 0}), Words(standIn->sets[0].instance, 0));
    EXPECT_EQ(std::vector<BYTE>(32, 0), standIn->sets[0].data);

    ASSERT_EQ(1, tuner.SetFrequency(14, 1, 1));
    ASSERT_EQ(2u, standIn->sets.size());
    // The carrier for air channel 14 appears twice, followed by the other tuning words; the two -2
    // entries travel as unsigned words.
    const std::vector<DWORD> words = {471250000, 471250000, 1, DWORD(-2), DWORD(-2), 14, 1, 0};
    EXPECT_EQ(4u, standIn->sets[1].id);
    EXPECT_EQ(words, Words(standIn->sets[1].instance, 0));
    // The data is 24 zero bytes followed by the same 32 bytes as the instance, which makes 56.
    ASSERT_EQ(56u, standIn->sets[1].data.size());
    EXPECT_EQ(std::vector<BYTE>(24, 0),
              std::vector<BYTE>(standIn->sets[1].data.begin(), standIn->sets[1].data.begin() + 24));
    EXPECT_EQ(words, Words(standIn->sets[1].data, 24));
    EXPECT_EQ(0, tuner.SetFrequency(1, 1, 1));  // air 1 is not a channel: nothing is sent
    EXPECT_EQ(2u, standIn->sets.size());

    // Locked needs both a PLL offset of 0 and a signal above 0. When the request fails, the
    // strength keeps its preset -7 but locked is still cleared to 0.
    struct Status {
        LONG pll, signal;
        HRESULT answer;
        int strength, locked;
    } statuses[] = {{0, 80, S_OK, 80, 1}, {3, 80, S_OK, 80, 0}, {0, 0, S_OK, 0, 0}, {0, 80, E_FAIL, -7, 0}};
    for (const Status& s : statuses) {
        standIn->pllOffset = s.pll;
        standIn->signal = s.signal;
        standIn->getAnswer = s.answer;
        int strength = -7, locked = -7;
        EXPECT_EQ(1, tuner.GetStatus(&strength, &locked));
        EXPECT_EQ(s.strength, strength) << s.pll << "/" << s.signal;
        EXPECT_EQ(s.locked, locked) << s.pll << "/" << s.signal;
    }
    // A request the filter does not support for setting is not sent.
    standIn->supported = KSPROPERTY_SUPPORT_GET;
    // The count stays at 2, so support is asked for before anything is sent.
    EXPECT_EQ(0, tuner.SetInput(0));
    EXPECT_EQ(2u, standIn->sets.size());
}

TEST(TunerRequests, WithoutATunerTheOperationsAnswerAsSpecified) {
    DWORD error[2] = {0, 0};
    CTvModule m(error);
    int low = -1, high = -1, strength = -1, locked = -1, code = -1;
    EXPECT_EQ(0, m.GetTunerChannelRange(0, &low, &high));
    EXPECT_EQ(0, m.GetSignalStatus(&strength, &locked));
    // The call reports 0 without a tuner, yet the code is kept: the next call gives 82 both as its
    // result and through the pointer.
    EXPECT_EQ(0, m.SetCountryCode(82));
    EXPECT_EQ(82, m.GetCountryCode(&code));
    EXPECT_EQ(82, code);
    double a = -1, b = -1;
    EXPECT_EQ(1, m.GetValueRange(&a, &b));
    EXPECT_EQ(0.0, a);
    EXPECT_EQ(36.0, b);
}

// The card has no tuner and no broadcast receiver: the digital-TV build ends at the tuner with
// its log entry, still posts the build's progress, and leaves nothing DestroyGraph cannot remove.
TEST(TunerRequests, ADigitalTvBuildWithoutATunerEndsAtTheTuner) {
    CoInitialize(nullptr);
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    NotifyWindow w;
    DWORD error[2] = {0, 0};
    CTvModule m(error);
    m.SetNotifyWindow(w.hwnd, kNotifyMsg, kNotifyMsg + 1);
    CapCaptureConfig c;
    // The settings are read, changed in one field and written back, so the others keep their
    // values.
    m.GetCaptureConfig(&c);
    c.graphMode = CapGraphDigitalTv;
    m.SetCaptureConfig(&c);
    EXPECT_EQ(0, m.BuildGraph(0));
    DWORD code = 0;
    char text[kCapMessageTextSize];
    ASSERT_EQ(1, m.GetNextMessage(&code, text));
    EXPECT_EQ(0x101000u, code);
    EXPECT_STREQ(" [ TV Tuner ]", text);
    // The second read must find the queue empty: the failed build leaves exactly one log entry.
    EXPECT_EQ(0, m.GetNextMessage(&code, text));
    // The progress notes are posted to the window, so its messages must be pumped before they can
    // be read.
    NotifyWindow::Pump();
    std::vector<std::pair<DWORD, LPARAM>> notes;
    for (const NotifyWindow::Note& n : NotifyWindow::notes)
        notes.push_back({n.code, n.value});
    const std::vector<std::pair<DWORD, LPARAM>> want = {{12, 6}, {12, 7}, {17, 0}};
    EXPECT_EQ(want, notes);
    EXPECT_EQ(1, m.DestroyGraph());
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(1, m.GetFilterGraph(&graph));
    // Checked after DestroyGraph, this shows that no filter from the broken-off build stays in the
    // graph.
    EXPECT_TRUE(wp::test::GraphNames(graph).empty());
    int strength = -1, locked = -1;
    EXPECT_EQ(0, m.GetSignalStatus(&strength, &locked));
}

}  // namespace
