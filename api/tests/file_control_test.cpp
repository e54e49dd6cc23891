// Graph control on files played through the recipes on the real modules: the progress a run posts
// to the application's window, position, duration and rate on a Matroska file (the suite's
// splitter) and on an AVI file (the LAV recipe), and the volume as the DirectSound renderer's WAV
// record holds it, measured by sox.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <evcode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_filters.h"
#include "play_testing.h"
#include "played_audio.h"

namespace {

using namespace playtest;
using wp::test::DrivePath;

const DWORD kDirectSound = 0;

// A notification as the window received it, with the time it was posted.
struct Posted {
    int value;  // progress as its value, results as 17
    DWORD time;
};

class FileControlTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "Plexon.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
    void TearDown() override {
        m->StopGraph();
        m->DestroyGraph();
        PlayFixture::TearDown();
    }
    // Two seconds of colour bars and a 440 Hz tone, H.264 (a key frame every 0.48 s, so a seek
    // reads little before its target) and AAC, in `name` (Matroska or AVI).
    static void MakeClip(const std::string& name) {
        Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 "
             "-g 12 -c:a aac " +
             name);
    }
    // The playback recipe for `name`, its video into the window and its audio to DirectSound.
    void Build(const std::string& name) {
        m->ChooseRenderers(window, 1, kDirectSound);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", name.c_str());
        m->BuildGraph(0);
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(1, m->GetAudioRenderer(&renderer)) << name;
        m->Log();  // what the build logged is not what these tests look at
    }
    // Runs the built graph to its end on its clock, then stops it.
    void PlayToEnd(const std::string& label) {
        ASSERT_EQ(1, m->RunGraph()) << label;
        IMediaEvent* events = nullptr;
        ASSERT_EQ(S_OK, Graph()->QueryInterface(IID_IMediaEvent, (void**)&events));
        long code = 0;
        EXPECT_EQ(S_OK, events->WaitForCompletion(30000, &code)) << label;
        EXPECT_EQ(EC_COMPLETE, code) << label;
        events->Release();
        m->StopGraph();
    }
    // The notifications posted so far, with their post times; the log drained on each result as
    // the application does.
    std::vector<Posted> Notes() {
        std::vector<Posted> v;
        MSG msg;
        while (PeekMessageA(&msg, notify.hwnd, kNotifyMsg, kNotifyMsg, PM_REMOVE)) {
            if (msg.wParam == CapNotifyProgress)
                v.push_back({int(msg.lParam), msg.time});
            else if (msg.wParam == CapNotifyResult)
                v.push_back({17, msg.time});
            DispatchMessageA(&msg);
        }
        return v;
    }
};

std::vector<int> Values(const std::vector<Posted>& notes) {
    std::vector<int> v;
    for (const Posted& p : notes)
        v.push_back(p.value);
    return v;
}

// The duration of a file of the machine's drive as ffprobe reads it, in milliseconds.
int ProbedDurationMs(const std::string& name) {
    std::string out;
    EXPECT_EQ(0, wp::test::RunInDrive("ffprobe -v error -show_entries format=duration -of csv=p=0 " + name, &out))
        << out;
    return int(lround(atof(out.c_str()) * 1000));
}

// The RMS amplitude of a WAV file as sox measures it (1.0 is full scale).
double SoxRms(const std::string& host_path) {
    std::string out;
    EXPECT_EQ(0, wp::test::RunInDrive("sox '" + host_path + "' -n stat", &out)) << out;
    const size_t at = out.find("RMS     amplitude:");
    EXPECT_NE(std::string::npos, at) << out;
    return at == std::string::npos ? -1 : atof(out.c_str() + at + strlen("RMS     amplitude:"));
}

// The seconds of 16-bit sound a WAV record of the renderer holds.
double RecordSeconds(const std::string& host_path) {
    const std::vector<BYTE> wav = wp::test::ReadHostFile(host_path);
    if (wav.size() <= 44)
        return 0;
    WORD channels = 0;
    DWORD rate_hz = 0;
    memcpy(&channels, &wav[22], 2);
    memcpy(&rate_hz, &wav[24], 4);
    return channels && rate_hz ? double(wav.size() - 44) / (2.0 * channels * rate_hz) : 0;
}

// A run the file's graph takes posts progress 3, 3, 4, 4. A run a filter of the graph refuses
// posts 3, 3, 4 and a result, and after the 500 ms pause a second result; the log holds the one
// run failure, which the first result drains.
TEST_F(FileControlTest, RunProgressOnAFileGraphAndARefusedRun) {
    MakeClip("run.mkv");
    Build("run.mkv");
    Notes();
    ASSERT_EQ(1, m->RunGraph());
    EXPECT_EQ((std::vector<int>{3, 3, 4, 4}), Values(Notes()));
    int state = -1;
    EXPECT_EQ(1, m->GetGraphState(&state));
    EXPECT_EQ(CapGraphRunning, state);
    ASSERT_EQ(1, m->StopGraph());
    Notes();

    kit::KitFilter* k = nullptr;
    IBaseFilter* refuses = kit::NewFilter("i", &k);
    k->runAnswer = E_FAIL;
    ASSERT_EQ(S_OK, Graph()->AddFilter(refuses, u"refuses"));
    NotifyWindow::drained.clear();
    NotifyWindow::drainedCodes.clear();
    EXPECT_EQ(0, m->RunGraph());
    const std::vector<Posted> notes = Notes();
    ASSERT_EQ((std::vector<int>{3, 3, 4, 17, 17}), Values(notes));
    EXPECT_GE(notes[4].time - notes[3].time, 500u);
    EXPECT_EQ((std::vector<DWORD>{CapMsgGraphRun}), NotifyWindow::drainedCodes);
    char expected[64];
    wsprintfA(expected, " Run() error coode (%x)", unsigned(E_FAIL));
    EXPECT_EQ((std::vector<std::string>{expected}), NotifyWindow::drained);
    EXPECT_EQ(1, m->GetGraphState(&state));
    EXPECT_NE(CapGraphRunning, state);
    EXPECT_EQ(0, m->GetMessageCount());
    refuses->Release();
}

// Position, duration and rate through the instance's slots, on the suite's splitter and the LAV
// recipe's: the position taken stopped is read back and the run plays from it, the stop position
// is the file's end. Neither splitter plays at another rate (the audio speed filter does that),
// so a rate of 2 is refused and 1 stays.
TEST_F(FileControlTest, SeekAndRateOnFileGraphs) {
    for (const char* name : {"seek.mkv", "seek.avi"}) {
        SCOPED_TRACE(name);
        MakeClip(name);
        const int probed = ProbedDurationMs(name);
        ASSERT_GT(probed, 1900);
        Build(name);
        int duration = -1, position = -1, stop = -1;
        EXPECT_EQ(1, m->GetDuration(&duration));
        EXPECT_NEAR(probed, duration, 50);
        EXPECT_EQ(1, m->SetPlayPosition(1000));
        EXPECT_EQ(1, m->GetPlayPosition(&position, &duration));
        EXPECT_EQ(1000, position);
        EXPECT_NEAR(probed, duration, 50);
        EXPECT_EQ(1, m->GetStopPosition(&stop));
        EXPECT_EQ(duration, stop);
        EXPECT_EQ(0, m->IsSeekRestricted());
        double rate = 0;
        EXPECT_EQ(0, m->SetRate(2.0));
        EXPECT_EQ(1, m->SetRate(1.0));
        EXPECT_EQ(1, m->GetRate(&rate));
        EXPECT_EQ(1.0, rate);
        {
            // The renderer plays from the position taken to the end.
            const PlayedAudio played(name);
            PlayToEnd(name);
        }
        EXPECT_NEAR((probed - 1000) / 1000.0, RecordSeconds(DrivePath(std::string(name) + ".played.wav")), 0.2);
        m->DestroyGraph();
    }
}

// Volume 100, 50 and 0 set the DirectSound renderer's attenuation to 0, -3000 and -10000 (1/100
// dB), and what it plays follows: -30 dB is an amplitude of 10^-1.5 of the full volume's, and
// -10000 is silence.
TEST_F(FileControlTest, VolumeHeardInWhatTheRendererPlays) {
    MakeClip("volume.mkv");
    struct Case {
        int volume;
        long attenuation;
    } cases[] = {{100, 0}, {50, -3000}, {0, -10000}};
    double full = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string name = "volume" + std::to_string(c.volume);
        Build("volume.mkv");
        ASSERT_EQ(1, m->SetVolume(c.volume));
        IBasicAudio* audio = nullptr;
        ASSERT_EQ(S_OK, Graph()->QueryInterface(IID_IBasicAudio, (void**)&audio));
        long attenuation = 1;
        EXPECT_EQ(S_OK, audio->get_Volume(&attenuation));
        EXPECT_EQ(c.attenuation, attenuation);
        audio->Release();
        {
            const PlayedAudio played(name);
            PlayToEnd(name);
        }
        m->DestroyGraph();
        const std::string wav = DrivePath(name + ".played.wav");
        EXPECT_NEAR(2.0, RecordSeconds(wav), 0.2);
        const double rms = SoxRms(wav);
        if (c.volume == 100) {
            full = rms;
            EXPECT_GT(full, 0.05) << "the tone at full volume";
        } else if (c.volume == 50) {
            EXPECT_NEAR(pow(10.0, -1.5), rms / full, 0.05 * pow(10.0, -1.5));
        } else {
            EXPECT_EQ(0.0, rms);
        }
    }
}

// Windowless VMRs offer the graph no IVideoWindow or IBasicVideo: the video window and the
// surface rectangle answer 0 on them, as on Windows, while the EVR takes and reports both.
TEST_F(FileControlTest, WindowAndSurfaceRectangleByRenderer) {
    MakeClip("window.mkv");
    struct Case {
        DWORD choice;
        int answer;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        Build("window.mkv");
        m->ChooseRenderers(window, c.choice, kDirectSound);
        m->RemoveVideoRenderer();
        ASSERT_EQ(1, m->BuildVideoRenderer());
        RECT place = {0, 0, 160, 120}, back = {-1, -1, -1, -1};
        m->SetVideoWindow(&place);
        EXPECT_EQ(c.answer, m->GetVideoWindow(&back));
        EXPECT_EQ(c.answer ? 160 : -1, back.right);
        EXPECT_EQ(c.answer, m->SetVideoSurfaceRect(0, 0, 80, 60));
        int left = -1, top = -1, width = -1, height = -1;
        EXPECT_EQ(c.answer, m->GetVideoSurfaceRect(&left, &top, &width, &height));
        EXPECT_EQ(c.answer ? 80 : -1, width);
        EXPECT_EQ(c.answer ? 60 : -1, height);
        m->DestroyGraph();
    }
}

}  // namespace
