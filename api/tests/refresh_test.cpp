// The format state refresh: the standard formats, when a gathered format counts as changed, the
// notifications of a running card graph, and the 3D field parity following the video window.
#include <gtest/gtest.h>

#include "DeviceFilters.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "dtv_fixtures.h"
#include "notify_window.h"
#include "standin_filters.h"

namespace {

class CRefreshModule : public CTvModule {
public:
    // The base constructor runs before the initialiser of m_Error, so it can rely on the address
    // of the array but not on its contents: anything written there would be set back to zero
    // afterwards.
    CRefreshModule() : CTvModule(m_Error) {}
    // Runs before the base destructor, which therefore finds m_Spdif already null.
    ~CRefreshModule() override {
        delete m_Spdif;
        m_Spdif = nullptr;
    }
    CapCaptureConfig& Config() { return m_Config; }
    // Sets just the recorded run state; no graph is built. Without it a refresh posts nothing, as
    // the first card test checks.
    void Running() { m_LastRunState = CapGraphRunning; }
    kit::StreamManagerStandIn* HoldStreamManager() {
        kit::StreamManagerStandIn* s = nullptr;
        m_VideoSM = new CStreamConverterCtl(kit::NewStandIn(&s));
        return s;
    }
    kit::SpdifStandIn* HoldSpdif() {
        kit::SpdifStandIn* s = nullptr;
        m_Spdif = new CSpdifAudioCtl(kit::NewStandIn(&s));
        return s;
    }
    kit::TsSourceStandIn* HoldStreamSource() {
        kit::TsSourceStandIn* s = nullptr;
        m_StreamSource = new CStreamSourceCtl(kit::NewStandIn(&s));
        return s;
    }
    kit::DemuxStandIn* HoldDemux() {
        kit::DemuxStandIn* d = nullptr;
        m_Demux = new CDemuxCtl(kit::NewStandIn(&d));
        return d;
    }
    CapTrackInfo& Tracks() { return m_StreamTable.tracks; }
    void ServiceVideoType(DWORD type) { m_VideoType = type; }
    // Notifications to `window`, settings of a graph mode (and file kind) with all else zero.
    void Start(HWND window, DWORD mode, DWORD fileKind) {
        SetNotifyWindow(window, kNotifyMsg, kNotifyMsg + 1);
        CapCaptureConfig config = {};
        config.graphMode = mode;
        config.fileKind = fileKind;
        SetCaptureConfig(&config);
    }
    // The renderer's native size; negative: as the library finds it.
    int native[2] = {-1, -1};
    // Only native[0] decides whether the override applies, so a test that sets a size has to set
    // both elements. While it is negative the library's own search runs, which the test of the
    // size readers depends on.
    int GetNativeVideoSize(int* width, int* height) override {
        if (native[0] < 0)
            return CTvModule::GetNativeVideoSize(width, height);
        *width = native[0];
        *height = native[1];
        return 1;
    }
    using CTvModule::RequestNotify;
    // Writes the 3D settings directly and makes the window the owner in the video renderer's
    // choice record, where the handle is kept as 32 bits. A null window gives owner 0. The 1080 in
    // the first parameter comes back as the first field option in the parity test.
    void Enable3d(HWND window, int invert) {
        m_3dOn = 1;
        m_3dMode = 2;
        m_3dInvert = invert;
        m_3dParams[0] = 1080;
        m_3dParams[1] = 1;
        m_3dParams[2] = 2;
        ChoiceRecord(CapChoiceVideoRenderer)->owner = DWORD(UINT_PTR(window));
    }
    // Plants a stored format as if an earlier pass had left it, without any notification. The
    // audio parameter is a reference to an array of four, so sizeof covers all 16 bytes; with a
    // plain pointer parameter it would give the size of the pointer.
    void Posted(const CapVideoFormat& video, DWORD extra, const DWORD (&audio)[4], DWORD current) {
        StoreVideoFormat(&video);
        m_VideoExtra = extra;
        memcpy(m_PostedAudio, audio, sizeof(audio));
        m_CurrentAudioValue = current;
    }
    DWORD m_Error[2] = {0, 0};
};

// What the application reads back: the posted formats, bits per pixel and the extra word by the
// graph's source, the fourth audio value the sample rate for a file and the S/PDIF value else.
TEST(FormatQueries, PostedFormatsByGraphMode) {
    // The driver's colour bits are reported for card inputs 4 and 5 (24 and 32 here), while input
    // 1 reports 16 although the driver says 24. Screen and digital TV rows have colour bits of 0
    // and still report 24 and 16. Playback reports 0 for both bits and extra word, even though 7
    // was stored.
    struct Case {
        CapGraphMode mode;
        DWORD input, colourBits;
        int bits, extra, fourth;
    } cases[] = {
        {CapGraphCard, 4, 24, 24, 7, 5},  {CapGraphCard, 1, 24, 16, 7, 5},       {CapGraphHostedCard, 5, 32, 32, 7, 5},
        {CapGraphScreen, 0, 0, 24, 7, 5}, {CapGraphPlayback, 0, 0, 0, 0, 48000}, {CapGraphDigitalTv, 0, 0, 16, 7, 5},
    };
    for (const Case& c : cases) {
        CRefreshModule m;
        m.Config().graphMode = c.mode;
        m.Config().drv.videoInput = c.input;
        m.Config().drv.colourBits = c.colourBits;
        // Stored audio runs type, rate, channels, fourth word, but GetAudioFormat hands out type,
        // channels, rate. So {1, 48000, 2, 3} reads back as 1, 2, 48000, and the last output is
        // the separate current value 5, or the rate for a file, and not the stored 3.
        m.Posted({0, 5994, 1920, 1080, 166833}, 7, {1, 48000, 2, 3}, 5);
        CapVideoFormat f = {};
        // Both start at -1 so that the zeros expected for playback must really have been written.
        int bits = -1, extra = -1;
        EXPECT_EQ(1, m.GetVideoFormat(&f, &bits, &extra));
        EXPECT_EQ(1920u, f.width) << c.mode;
        EXPECT_EQ(1080u, f.height) << c.mode;
        EXPECT_EQ(5994u, f.frameRate_x100) << c.mode;
        EXPECT_EQ(c.bits, bits) << c.mode << " input " << c.input;
        EXPECT_EQ(c.extra, extra) << c.mode;
        int a = 0, b = 0, rate = 0, d = 0;
        EXPECT_EQ(1, m.GetAudioFormat(&a, &b, &rate, &d));
        EXPECT_EQ(1, a);
        EXPECT_EQ(2, b);
        EXPECT_EQ(48000, rate);
        EXPECT_EQ(c.fourth, d) << c.mode;
    }
}

TEST(FormatRefresh, StandardVideoFormats) {
    struct Case {
        int hz60, index;
        CapVideoFormat expected;
    } cases[] = {
        {0, 1, {1, 2500, 720, 576, 0}},   {1, 1, {1, 2997, 720, 480, 0}},   {0, 2, {0, 5000, 720, 576, 0}},
        {1, 2, {0, 5994, 720, 480, 0}},   {0, 3, {0, 5000, 1280, 720, 0}},  {1, 3, {0, 5994, 1280, 720, 0}},
        {0, 4, {1, 2500, 1920, 1080, 0}}, {1, 4, {1, 2997, 1920, 1080, 0}}, {0, 9, {0, 5000, 1920, 1080, 0}},
        {1, 9, {0, 5994, 1920, 1080, 0}}, {0, 10, {0, 5994, 640, 480, 0}},  {2, 10, {0, 5994, 640, 480, 0}},
        {0, 11, {1, 2997, 640, 480, 0}},  {1, 12, {1, 2997, 320, 240, 0}},  {0, 0, {0, 0, 0, 0, 0}},
        {1, 5, {0, 0, 0, 0, 0}},          {0, 13, {0, 0, 0, 0, 0}},         {1, -1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with nines so that an unknown index passes only if the call clears the fields; it
        // still returns 1 in that case.
        CapVideoFormat f = {9, 9, 9, 9, 9};
        EXPECT_EQ(1, CTvModule::GetStandardVideoFormat(c.hz60, c.index, &f));
        EXPECT_EQ(c.expected.width, f.width) << c.hz60 << " " << c.index;
        EXPECT_EQ(c.expected.height, f.height) << c.hz60 << " " << c.index;
        EXPECT_EQ(c.expected.flags, f.flags) << c.hz60 << " " << c.index;
        EXPECT_EQ(c.expected.frameRate_x100, f.frameRate_x100) << c.hz60 << " " << c.index;
    }
}

// The rate may be off by 1 hundredth and the frame time by 10 units in either direction without
// counting as a change. From 2997, 2998 is the same and 2999 is different; from 333667, 333677 is
// the same and 333678 is different. Flags, width and height must match exactly.
TEST(FormatRefresh, WhatCountsAsAnotherVideoFormat) {
    const CapVideoFormat base = {0, 2997, 1920, 1080, 333667};
    struct Case {
        CapVideoFormat other;
        int differs;
    } cases[] = {
        {{0, 2998, 1920, 1080, 333667}, 0}, {{0, 2999, 1920, 1080, 333667}, 1}, {{0, 2996, 1920, 1080, 333667}, 0},
        {{0, 2997, 1920, 1080, 333677}, 0}, {{0, 2997, 1920, 1080, 333678}, 1}, {{1, 2997, 1920, 1080, 333667}, 1},
        {{0, 2997, 1920, 1080, 333657}, 0}, {{0, 2997, 1280, 1080, 333667}, 1}, {{0, 2997, 1920, 720, 333667}, 1},
        {{0, 2500, 1920, 1080, 333667}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.differs, CTvModule::VideoFormatDiffers(base, c.other))
            << c.other.flags << " " << c.other.frameRate_x100 << " " << c.other.width << "x" << c.other.height << " "
            << c.other.frameTime_100ns;
}

class RefreshTest : public ::testing::Test {
protected:
    // Video input 4 ties the fixture to drv.inputFormat[4], the entry the card tests fill in. Left
    // at zero, that entry makes the refresh fall back to the standard format chosen by
    // videoStandard and videoFormatIndex.
    void SetUp() override {
        m = new CRefreshModule;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        CapCaptureConfig c = {};
        c.graphMode = CapGraphCard;
        c.drv.videoInput = 4;
        c.drv.audioInput = 3;
        m->SetCaptureConfig(&c);
    }
    // The module goes here, before the fixture's members are destroyed, so the window it notifies
    // still exists while it shuts down.
    void TearDown() override { delete m; }
    // Does one whole pass and returns how often the given code arrived. The list is cleared first
    // because it is shared between windows, and the pump is needed before counting because
    // notifications wait in the queue. A message left over from an earlier request would be
    // delivered and counted here too.
    int Refresh(DWORD code) {
        NotifyWindow::notes.clear();
        m->RefreshFormatState();
        NotifyWindow::Pump();
        return NotifyWindow::Count(code);
    }
    NotifyWindow notify;
    CRefreshModule* m = nullptr;
};

TEST_F(RefreshTest, CardRatesAlternatingByOneHundredthPostNothing) {
    // A reference into the live configuration, so each later assignment is what the next refresh
    // finds as the driver's format.
    CapVideoFormat& entry = m->Config().drv.inputFormat[4];
    entry = {0, 2997, 1920, 1080, 0};
    EXPECT_EQ(0, Refresh(CapNotifyVideoFormat)) << "nothing while the graph is stopped";
    m->Running();
    EXPECT_EQ(1, Refresh(CapNotifyVideoFormat));
    // The rate goes 2998, 2997, 2998 and so on, never more than one hundredth from the posted
    // 2997, so no pass may notify. The later step to 2500 is far outside that tolerance and must.
    for (int i = 0; i < 6; ++i) {
        entry.frameRate_x100 = i % 2 ? 2997 : 2998;
        EXPECT_EQ(0, Refresh(CapNotifyVideoFormat)) << i;
    }
    entry.frameRate_x100 = 2500;
    EXPECT_EQ(1, Refresh(CapNotifyVideoFormat));
    CapVideoFormat posted;
    m->CopyVideoFormat(&posted);
    EXPECT_EQ(2500u, posted.frameRate_x100);
}

TEST_F(RefreshTest, StandardFormatWithoutADriverFormatTakesTheStreamManagersSize) {
    m->Running();
    // With inputFormat[4] empty, standard 0 and index 4 lead to the table entry {1, 2500, 1920,
    // 1080}.
    m->Config().drv.videoStandard = 0;  // 50 Hz
    m->Config().drv.videoFormatIndex = 4;
    EXPECT_EQ(1, Refresh(CapNotifyVideoFormat));
    CapVideoFormat posted;
    m->CopyVideoFormat(&posted);
    EXPECT_EQ(1920u, posted.width);
    EXPECT_EQ(1080u, posted.height);
    EXPECT_NE(0u, posted.flags);
    EXPECT_EQ(2500u, posted.frameRate_x100);
    // Attaching the stream manager replaces only the size: the width goes from 1920 to 1440, which
    // is enough for a new notification, while the rate of 2500 still comes from the standard
    // format.
    kit::StreamManagerStandIn* sm = m->HoldStreamManager();
    sm->size[0] = 1440;
    sm->size[1] = 1080;
    EXPECT_EQ(1, Refresh(CapNotifyVideoFormat));
    m->CopyVideoFormat(&posted);
    EXPECT_EQ(1440u, posted.width);
    EXPECT_EQ(2500u, posted.frameRate_x100);
}

TEST_F(RefreshTest, AudioQuadrupleChangesPostOnce) {
    m->Config().drv.inputFormat[4] = {0, 5994, 1280, 720, 0};
    m->Running();
    kit::SpdifStandIn* s = m->HoldSpdif();
    // The status words are kind, rate, channels and a fourth word, with kind 0 for PCM. Keep this
    // order when adding steps, since the later lines change single words by index.
    int pcm[4] = {0, 44100, 2, 16};
    memcpy(s->status, pcm, sizeof(pcm));
    EXPECT_EQ(1, Refresh(CapNotifyAudioFormat));
    EXPECT_EQ(0, Refresh(CapNotifyAudioFormat));
    // PCM reports the current sample rate, not the source's value: a new source value alone
    // changes nothing.
    s->status[1] = 32000;
    EXPECT_EQ(0, Refresh(CapNotifyAudioFormat));
    s->status[0] = 1;  // AC3: the source's rate counts
    EXPECT_EQ(1, Refresh(CapNotifyAudioFormat));
    // The fourth word alone, going from 16 to 17, is enough to count as another audio format.
    s->status[3] = 17;
    EXPECT_EQ(1, Refresh(CapNotifyAudioFormat));
}

// Notification 10 on request: the width and height from the stream manager (its measured rate kept
// as the extra word), else from the stream source; the other words of the format stay.
TEST_F(RefreshTest, RequestedVideoFormatTakesTheSizeFromTheGraphsSource) {
    const CapVideoFormat stored = {1, 2997, 720, 480, 333667};
    // With a stream manager present the source is not asked, even when both exist. A manager that
    // reports 0x0 leaves both the stored 720x480 and the extra word 7 alone, whereas without a
    // manager the extra word becomes 0. The measured 5994 goes to the extra word and does not
    // replace the stored rate of 2997.
    struct Case {
        const char* what;
        bool manager, source;
        int managerSize[2], managerRate;
        DWORD width, height, extra;
        bool sourceAsked;
    } cases[] = {
        {"stream manager", true, false, {1920, 1080}, 5994, 1920, 1080, 5994, false},
        {"stream manager before the stream source", true, true, {1920, 1080}, 5994, 1920, 1080, 5994, false},
        {"stream manager without a format yet", true, false, {0, 0}, 0, 720, 480, 7, false},
        {"stream source", false, true, {0, 0}, 0, 1280, 720, 0, true},
        {"neither", false, false, {0, 0}, 0, 720, 480, 0, false},
    };
    for (const Case& c : cases) {
        CRefreshModule module;
        module.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        // The stored extra word 7 differs from the other expected values, 5994 and 0, so a kept
        // word can be told from an overwritten one. Running() is not called: a request is answered
        // without it.
        module.Posted(stored, 7, {0, 48000, 2, 16}, 0);
        if (c.manager) {
            kit::StreamManagerStandIn* sm = module.HoldStreamManager();
            sm->size[0] = c.managerSize[0];
            sm->size[1] = c.managerSize[1];
            sm->rate = c.managerRate;
        }
        kit::TsSourceStandIn* ts = c.source ? module.HoldStreamSource() : nullptr;
        if (ts) {
            ts->pictureSize[0] = 1280;
            ts->pictureSize[1] = 720;
        }
        NotifyWindow::notes.clear();
        module.RequestNotify(CapNotifyVideoFormat);
        NotifyWindow::Pump();
        EXPECT_EQ(1, NotifyWindow::Count(CapNotifyVideoFormat)) << c.what;
        CapVideoFormat f = {};
        int bits = 0, extra = -1;
        module.GetVideoFormat(&f, &bits, &extra);
        EXPECT_EQ(c.width, f.width) << c.what;
        EXPECT_EQ(c.height, f.height) << c.what;
        EXPECT_EQ(stored.flags, f.flags) << c.what;
        EXPECT_EQ(stored.frameRate_x100, f.frameRate_x100) << c.what;
        EXPECT_EQ(stored.frameTime_100ns, f.frameTime_100ns) << c.what;
        EXPECT_EQ(int(c.extra), extra) << c.what;
        if (ts) {
            // The picture size request is recognised as command 5 with a first argument of 1, and
            // it has to be the first command sent. The empty check must stay in front, as it
            // guards the access to element 0.
            const bool asked = !ts->commands.empty() && ts->commands[0].first == 5 && ts->commands[0].second[0] == 1;
            EXPECT_EQ(c.sourceAsked, asked) << c.what;
        }
    }
}

// The format refresh reads only the stream manager's size: its measured rate, which the filter
// hands out once, is left for notification 10, which shows it.
TEST_F(RefreshTest, TheRefreshLeavesTheMeasuredRateToNotification10) {
    m->Running();
    m->Config().drv.videoFormatIndex = 9;
    kit::StreamManagerStandIn* sm = m->HoldStreamManager();
    sm->size[0] = 1920;
    sm->size[1] = 1080;
    sm->rate = 5994;
    EXPECT_EQ(1, Refresh(CapNotifyVideoFormat));
    // Must follow the refresh: had that pass read the rate, none would be left for this request
    // and the extra word would not be 5994. The format is read back without a pump, because the
    // request itself stores it.
    m->RequestNotify(CapNotifyVideoFormat);
    CapVideoFormat f = {};
    int bits = 0, extra = 0;
    m->GetVideoFormat(&f, &bits, &extra);
    EXPECT_EQ(5994, extra);
}

// The library's other readers of the stream manager's size, while 3D follows the video window:
// they read the size alone, so notification 10 still shows the measured rate.
TEST_F(RefreshTest, SizeReadersLeaveTheMeasuredRateToNotification10) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, which lets them convert to plain function pointers; the
        // module therefore arrives as an argument.
        void (*read)(CRefreshModule*);
    } cases[] = {
        {"fitting the display rectangle",
         [](CRefreshModule* r) {
             RECT rect = {0, 0, 640, 360};
             r->Fit3DHeight(&rect);
         }},
        {"the native size",
         [](CRefreshModule* r) {
             int w = 0, h = 0;
             r->GetNativeVideoSize(&w, &h);
         }},
        {"the source rectangle", [](CRefreshModule* r) { r->SetVideoSurfaceRect(0, 0, 1920, 1080); }},
    };
    for (const Case& c : cases) {
        CRefreshModule module;
        module.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        // Each reader runs with 3D switched on. The null window leaves the owner at 0, so no real
        // window is needed.
        module.Enable3d(nullptr, 0);
        kit::StreamManagerStandIn* sm = module.HoldStreamManager();
        sm->size[0] = 1920;
        sm->size[1] = 1080;
        sm->rate = 5994;
        c.read(&module);
        module.RequestNotify(CapNotifyVideoFormat);
        CapVideoFormat f = {};
        int bits = 0, extra = 0;
        module.GetVideoFormat(&f, &bits, &extra);
        EXPECT_EQ(5994, extra) << c.what;
    }
}

// Notification 11 on request: the digital-audio source's first current value is what the fourth
// audio output reports; without the source, or when it cannot answer, 0.
TEST_F(RefreshTest, RequestedAudioFormatTakesTheDigitalAudioSourcesValue) {
    struct Case {
        const char* what;
        bool spdif;
        HRESULT answer;
        int current;
    } cases[] = {
        {"digital-audio source", true, S_OK, 48000},
        {"digital-audio source that cannot answer", true, E_FAIL, 0},
        {"none", false, S_OK, 0},
    };
    for (const Case& c : cases) {
        CRefreshModule module;
        module.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        // The mode matters: for a played file the fourth output is the sample rate, which would
        // read 48000 here whatever the source answered.
        module.Config().graphMode = CapGraphCard;
        // The current value starts at 32000, so an expected 0 shows that a missing or failing
        // source clears the old value and does not merely leave it. The stored rate of 48000 has
        // to survive in each case.
        module.Posted({0, 5994, 1920, 1080, 166833}, 0, {0, 48000, 2, 16}, 32000);
        if (c.spdif)
            module.HoldSpdif()->answer = c.answer;
        NotifyWindow::notes.clear();
        module.RequestNotify(CapNotifyAudioFormat);
        NotifyWindow::Pump();
        EXPECT_EQ(1, NotifyWindow::Count(CapNotifyAudioFormat)) << c.what;
        int a = -1, b = -1, rate = -1, d = -1;
        module.GetAudioFormat(&a, &b, &rate, &d);
        EXPECT_EQ(c.current, d) << c.what;
        EXPECT_EQ(48000, rate) << c.what;
    }
}

// What a digital channel and a played file report: the demultiplexer's picture and sound (its
// picture ends the gathering of a file), else the splitter's selected tracks, else the
// renderer's size and an unknown sound.
// One refresh pass, then the formats the application reads back: the video format and the
// audio type, channels and rate.
void ExpectRefreshedFormats(CRefreshModule& m, const CapVideoFormat& video, const DWORD (&audio)[3], const char* what) {
    m.RefreshFormatState();
    CapVideoFormat f = {};
    int bits = 0, extra = 0;
    m.GetVideoFormat(&f, &bits, &extra);
    EXPECT_EQ(video.width, f.width) << what;
    EXPECT_EQ(video.height, f.height) << what;
    EXPECT_EQ(video.flags, f.flags) << what;
    EXPECT_EQ(video.frameRate_x100, f.frameRate_x100) << what;
    EXPECT_EQ(video.frameTime_100ns, f.frameTime_100ns) << what;
    // No expected value is -1, so an output that was never written fails the comparison.
    int type = -1, channels = -1, rate = -1, d = -1;
    m.GetAudioFormat(&type, &channels, &rate, &d);
    EXPECT_EQ(int(audio[0]), type) << what;
    EXPECT_EQ(int(audio[1]), channels) << what;
    EXPECT_EQ(int(audio[2]), rate) << what;
}

TEST(FormatRefresh, DigitalChannelsAndFilesReportTheirStreamsFormats) {
    // Demultiplexer video is width, height, interlaced, frame time; its audio is stream type,
    // channels, rate. The rate in hundredths follows from the frame time: 1000000000 / 333667
    // gives 2997, and 166833 gives 5994. Picture and sound are settled separately: where the
    // demultiplexer has no picture yet, the splitter supplies 640x360 while the sound stays the
    // demultiplexer's type 1 at 48000. The splitter rows keep a rate of 0 although their frame
    // time is known.
    struct Case {
        const char* what;
        CapGraphMode mode;
        std::vector<int> demuxVideo, demuxAudio;  // none: no demultiplexer; {-1}: one without the stream
        bool tracks;
        CapVideoFormat video;
        DWORD audio[3];  // type, channels, rate
    } cases[] = {
        {"channel",
         CapGraphDigitalTv,
         {1920, 1080, 1, 333667},
         {0x81, 6, 48000},
         false,
         {1, 2997, 1920, 1080, 333667},
         {1, 6, 48000}},
        {"channel with AAC",
         CapGraphDigitalTv,
         {1280, 720, 0, 166833},
         {0x0F, 2, 44100},
         false,
         {0, 5994, 1280, 720, 166833},
         {6, 2, 44100}},
        {"channel whose audio type says nothing",
         CapGraphDigitalTv,
         {1280, 720, 0, 166833},
         {0x03, 2, 44100},
         false,
         {0, 5994, 1280, 720, 166833},
         {5, 2, 44100}},
        {"file through the demultiplexer",
         CapGraphPlayback,
         {720, 480, 1, 333667},
         {0x86, 6, 48000},
         true,
         {1, 2997, 720, 480, 333667},
         {2, 6, 48000}},
        {"file whose demultiplexer has no picture yet",
         CapGraphPlayback,
         {-1},
         {0x81, 2, 48000},
         true,
         {1, 0, 640, 360, 400000},
         {1, 2, 48000}},
        {"file through the splitter", CapGraphPlayback, {}, {}, true, {1, 0, 640, 360, 400000}, {6, 2, 44100}},
        {"file without tracks", CapGraphPlayback, {}, {}, false, {0, 0, 0, 0, 0}, {32768, 0, 48000}},
    };
    for (const Case& c : cases) {
        // Declared before the module so that it is destroyed after it, and a fresh pair per row
        // keeps stored formats from leaking into the next one.
        NotifyWindow notify;
        CRefreshModule m;
        m.Start(notify.hwnd, c.mode, 0);
        // The stored type 5 is what the row with stream type 0x03 expects back, since that stream
        // type leaves the stored one in place.
        m.Posted({}, 0, {5, 0, 0, 0}, 0);
        m.Running();
        if (!c.demuxVideo.empty()) {
            kit::DemuxStandIn* d = m.HoldDemux();
            if (c.demuxVideo[0] >= 0)
                d->video = c.demuxVideo;
            d->audio = c.demuxAudio;
        }
        if (c.tracks) {
            CapTrackInfo& t = m.Tracks();
            t.videoCount = 2;
            // The second of two tracks is selected, so taking the first track by mistake would not
            // give 640x360.
            t.videoSelected = 1;
            t.video[1].width = 640;
            t.video[1].height = 360;
            t.video[1].interlaced = 1;
            t.video[1].frameTime_100ns = 400000;
            t.audioCount = 1;
            memcpy(t.audio[0].fourcc, "AAC ", 4);
            t.audio[0].channels = 2;
            t.audio[0].sampleRate = 44100;
        }
        ExpectRefreshedFormats(m, c.video, c.audio, c.what);
    }
}

// Without a demultiplexer (and, for a channel, without a stream manager) the transport-stream
// source tells the sound and, of a channel that is not H.264, the picture's size; the renderer
// tells the rest. Its kinds: 0x10 AC-3, 0x20 DTS, 1-3 the MPEG audio layer; kind 0 leaves the type.
TEST(FormatRefresh, TheStreamSourceTellsWhatNoDemultiplexerTells) {
    const CapVideoFormat kNative = {0, 2997, 1280, 720, 333667};  // the renderer's size, the rate as posted
    // The source's sound is kind, rate, channels, while the expected audio is type, channels,
    // rate. Kinds 0x10 and 0x20 become types 1 and 2, and MPEG layers 1, 2 and 3 become 3, 4 and
    // 5. Video type 2 takes the source's 720x480, but 27 keeps the renderer's 1280x720; with a
    // source, both channel pictures have rate and frame time 0. File kinds 2 and 3 use the source
    // for sound, and kind 4 ends as unknown, 32768.
    struct Case {
        const char* what;
        DWORD mode, fileKind;
        bool source;
        DWORD serviceVideoType;
        DWORD sound[3];  // the source's kind, rate, channels
        CapVideoFormat video;
        DWORD audio[3];  // type, channels, rate
    } cases[] = {
        {"MPEG-2 channel", CapGraphDigitalTv, 0, true, 2, {0x10, 48000, 6}, {1, 0, 720, 480, 0}, {1, 6, 48000}},
        {"H.264 channel", CapGraphDigitalTv, 0, true, 27, {3, 44100, 2}, {1, 0, 1280, 720, 0}, {5, 2, 44100}},
        {"channel, sound not known yet", CapGraphDigitalTv, 0, true, 2, {}, {1, 0, 720, 480, 0}, {7, 0, 0}},
        {"channel, no stream source", CapGraphDigitalTv, 0, false, 2, {}, kNative, {7, 0, 0}},
        {"transport-stream file", CapGraphPlayback, 2, true, 2, {0x20, 48000, 6}, kNative, {2, 6, 48000}},
        {"program-stream file", CapGraphPlayback, 3, true, 2, {2, 48000, 2}, kNative, {4, 2, 48000}},
        {"other file", CapGraphPlayback, 4, true, 2, {0x10, 48000, 6}, kNative, {32768, 0, 48000}},
        {"other mode", 0, 0, true, 2, {1, 32000, 2}, kNative, {3, 2, 32000}},
        {"other mode, no stream source", 0, 0, false, 2, {}, kNative, {32768, 0, 48000}},
    };
    for (const Case& c : cases) {
        NotifyWindow notify;
        CRefreshModule m;
        m.Start(notify.hwnd, c.mode, c.fileKind);
        // The stored size is 0x0, so any size reported must have been gathered. The rate and frame
        // time are filled in to show which rows keep them and which set them to 0, and type 7 is
        // what a channel without known sound still reports.
        m.Posted({0, 2997, 0, 0, 333667}, 0, {7, 0, 0, 0}, 0);
        m.Running();
        m.ServiceVideoType(c.serviceVideoType);
        m.native[0] = 1280;
        m.native[1] = 720;
        if (c.source) {
            kit::TsSourceStandIn* s = m.HoldStreamSource();
            s->pictureSize[0] = 720;
            s->pictureSize[1] = 480;
            std::copy(c.sound, c.sound + 3, s->sound);
        }
        ExpectRefreshedFormats(m, c.video, c.audio, c.what);
    }
}

// The digital-audio source's current value belongs to the audio format it was read with: a
// posted change of the format sets it back to 0 until notification 11 is asked for again.
TEST_F(RefreshTest, APostedAudioChangeClearsTheCurrentAudioValue) {
    m->Config().drv.inputFormat[4] = {0, 5994, 1920, 1080, 0};
    m->Running();
    kit::SpdifStandIn* s = m->HoldSpdif();
    int pcm[4] = {0, 48000, 2, 16};
    memcpy(s->status, pcm, sizeof(pcm));
    EXPECT_EQ(1, Refresh(CapNotifyAudioFormat));
    // Reads the fourth output of GetAudioFormat, which for a card graph is the current value and
    // not the sample rate.
    auto current = [&]() {
        int a = 0, b = 0, rate = 0, d = -1;
        m->GetAudioFormat(&a, &b, &rate, &d);
        return d;
    };
    m->RequestNotify(CapNotifyAudioFormat);
    // Empties the queue before the next Refresh. If this requested notification were still
    // waiting, that pass would deliver it and count 1 where 0 is expected.
    NotifyWindow::Pump();
    EXPECT_EQ(48000, current());
    EXPECT_EQ(0, Refresh(CapNotifyAudioFormat));
    EXPECT_EQ(48000, current()) << "an unchanged format keeps it";
    s->status[0] = 1;  // AC3
    EXPECT_EQ(1, Refresh(CapNotifyAudioFormat));
    EXPECT_EQ(0, current());
    m->RequestNotify(CapNotifyAudioFormat);
    // The request alone brings the value back; no refresh or pump is needed in between.
    EXPECT_EQ(48000, current());
}

// The expected parity is the lowest bit of the window's top row, flipped when inverted: 100 gives
// 0, 101 and 103 give 1, and 104 with inversion gives 1 again. The stream manager is told on each
// move, even from 101 to 103 where the parity stays the same, but not when the window has not
// moved.
TEST_F(RefreshTest, FieldParityFollowsTheWindowsRow) {
    m->Config().drv.inputFormat[4] = {0, 5994, 1920, 1080, 0};
    m->Running();
    kit::StreamManagerStandIn* sm = m->HoldStreamManager();
    // A popup without caption or border, so its client area starts at the window's own top row and
    // the rows in the steps are the ones the picture uses.
    HWND w =
        CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 10, 100, 320, 180, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    struct Step {
        int top, invert;
        int calls, parity;
    } steps[] = {
        {100, 0, 1, 0},  // first seen
        {100, 0, 1, 0},  // not moved: nothing set
        {101, 0, 2, 1},  // one pixel down flips the parity
        {103, 0, 3, 1},  // two pixels keep it
        {104, 1, 4, 1},  // inverted
    };
    for (const Step& st : steps) {
        // Repeated before each pass to set the inversion. It does not touch the remembered
        // position, which is why the second step adds no call.
        m->Enable3d(w, st.invert);
        ASSERT_TRUE(SetWindowPos(w, nullptr, 10, st.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
        m->RefreshFormatState();
        EXPECT_EQ(st.calls, sm->fieldCalls) << st.top;
        // Stops the test before element 3 is read from a shorter list.
        ASSERT_EQ(4u, sm->fieldOptions.size());
        EXPECT_EQ(1080, sm->fieldOptions[0]);
        EXPECT_EQ(st.parity, sm->fieldOptions[3]) << st.top;
        EXPECT_EQ(int(StreamOpt3d), sm->streamOptions[0]);
    }
    DestroyWindow(w);
}

}  // namespace
