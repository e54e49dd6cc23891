// Recording in graph mode 2 on the real modules behind the tuner and receiver fixtures, through
// the worker as the application records: the demultiplexer's pass-throughs re-multiplexed into
// the MPEG-2 program stream and into the suite's Matroska multiplexer, kept built and built on
// demand, and the stream source writing the transport stream itself (the tuned program, or the
// whole stream). The channel's pictures carry their frame number in the card's counter blocks, so
// that ffmpeg's decoding of a recording shows every picture once; ffprobe reads the streams.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <mmsystem.h>
#include <sys/stat.h>
#include <uuids.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TvModule.h"
#include "notify_window.h"
#include "play_testing.h"
#include "record_files.h"
#include "tv_fixture.h"

namespace {

using namespace playtest;

const int kRf = 14, kProgram = 3;
const DWORD kVideoPid = 0x100, kAudioPid = 0x101, kOtherVideoPid = 0x102;

ULONG Hz(int channel) {
    ULONG hz = 0;
    CTunerDevice::LookupChannelFrequency(channel, 0, 0, &hz);
    return hz;
}

DWORD Pid(const BYTE* packet) { return (DWORD(packet[1] & 0x1F) << 8) | packet[2]; }

// The packets of `ts` whose PID is not in `leftOut`.
std::vector<BYTE> Without(const std::vector<BYTE>& ts, const std::set<DWORD>& leftOut) {
    std::vector<BYTE> kept;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188)
        if (!leftOut.count(Pid(&ts[at])))
            kept.insert(kept.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
    return kept;
}

std::set<DWORD> Pids(const std::vector<BYTE>& ts) {
    std::set<DWORD> pids;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188)
        pids.insert(Pid(&ts[at]));
    return pids;
}

// The picture counters form one run without a gap or a repeat.
std::string CounterGaps(const std::vector<long long>& counters) {
    std::string gaps;
    for (size_t i = 1; i < counters.size(); ++i)
        if (counters[i] != counters[i - 1] + 1)
            gaps += " " + std::to_string(counters[i - 1]) + "->" + std::to_string(counters[i]);
    return gaps;
}

// The presentation time of the first picture ffmpeg decodes from a file's video, NAN without one.
double FirstPictureTime(const std::string& file) {
    std::string out;
    Shell(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of default=nw=1:nk=1 '" +
            file + "' 2>/dev/null",
        &out);
    for (size_t at = 0; at < out.size();) {
        char* end = nullptr;
        const double t = strtod(out.c_str() + at, &end);
        if (end != out.c_str() + at)
            return t;
        const size_t next = out.find('\n', at);
        at = next == std::string::npos ? out.size() : next + 1;
    }
    return NAN;
}

// The presentation time and the MD5 of each of a file's audio packets.
std::vector<std::pair<double, std::string>> AudioPackets(const std::string& file) {
    std::string out;
    Shell("ffprobe -v error -select_streams a:0 -show_data_hash md5 -show_entries packet=pts_time,data_hash -of "
          "default=nw=1 '" +
              file + "' 2>/dev/null",
          &out);
    std::vector<std::pair<double, std::string>> packets;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 9, "pts_time=") == 0)
            packets.push_back({line == "pts_time=N/A" ? NAN : atof(line.c_str() + 9), ""});
        else if (line.compare(0, 10, "data_hash=") == 0 && !packets.empty())
            packets.back().second = line.substr(10);
    }
    return packets;
}

// How much later the recording stamps its first audio packet than the broadcast stamps the same
// data (found once in the broadcast); NAN when there is no such packet.
double AudioStampShift(const std::vector<std::pair<double, std::string>>& aired, const std::string& recording) {
    for (const auto& r : AudioPackets(recording)) {
        if (std::isnan(r.first))
            continue;
        double shift = NAN;
        int found = 0;
        for (const auto& b : aired)
            if (b.second == r.second && !std::isnan(b.first)) {
                shift = r.first - b.first;
                ++found;
            }
        return found == 1 ? shift : NAN;
    }
    return NAN;
}

class CDtvRecordModule : public CPlayModule {
public:
    bool ProgramFiltered() const { return m_PsiWaitState == TvPsiProgramFiltered; }
    bool WaitingForTables() const { return m_PsiWaitState == TvPsiWaitingForTables; }
};

struct RemuxCase {
    bool kept;
    int format;
    const char* file;
    const char* container;
};

class DtvRecordTest : public ModuleWindowFixture<CDtvRecordModule> {
protected:
    IGraphBuilder* Graph() { return m->Graph()->Graph(); }
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "LavVideo.ax", "LavAudio.ax", "TsSource.ax", "Tolvar.dll",
                                   "Pellin.dll", "Calyx.dll", "Ferrow.dll", "DeftPsMux.ax", "DeftWriter.ax"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
        tvfix::RegisterTvFixtures();
        // Program 3: MPEG-2 pictures that carry their frame number in the card's counter blocks,
        // and AC-3; program 4: another picture, which only the whole stream holds.
        Make("ffmpeg -v error -y -f lavfi -i \"color=gray:size=544x96:rate=25,format=gray,"
             "geq=lum='if(between(Y\\,16\\,31)*between(X\\,16\\,527)\\,255*mod(floor(N/pow(2\\,floor((X-16)/"
             "16)))\\,2)\\,128)'\" -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
             "smptebars=size=160x120:rate=25 -t 20 -map 0:v -map 1:a -map 2:v -pix_fmt yuv420p -c:v mpeg2video "
             "-b:v 1M -c:a ac3 -program program_num=3:st=0:st=1 -program program_num=4:st=2 -f mpegts air.ts");
        Channel() = wp::test::ReadHostFile(wp::test::DrivePath("air.ts"));
    }
    static std::vector<BYTE>& Channel() {
        static std::vector<BYTE> ts;
        return ts;
    }

    // The channel playing in the window, recorded kept built (`kept`, digital format `format`)
    // or built on demand; with `filtered`, once the program filter holds the tuned program, else
    // while the worker still waits for the tables before it applies the filter.
    void Play(bool kept, int format, bool filtered = true) {
        ASSERT_GT(Channel().size(), 100000u);
        tvfix::Air& air = tvfix::TheAir();
        air.Reset();
        air.channels = {{Hz(kRf), 1, Channel()}};
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(5, 1);
        CapCaptureConfig& c = m->Config();
        c.graphMode = CapGraphDigitalTv;
        c.recordFlag = kept ? 1 : 0;
        c.digitalRecordFormat = DWORD(format);
        ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        strcpy(c.recordFolder, "C:\\Rec");
        ASSERT_EQ(1, m->BuildGraph(0));
        ASSERT_EQ(1, m->StartWorker());
        ASSERT_EQ(1, FinishCommand(m, m->RunGraphAsync()));
        NotifyWindow::Pump();
        NotifyWindow::notes.clear();
        const CapTuneRequest request = {7, 0, 2, kRf, kProgram, kVideoPid, 2, kVideoPid, 129, kAudioPid};
        ASSERT_NE(0, m->QueueTuneAsync(&request));
        ASSERT_TRUE(NotifyWindow::PumpUntil(
            [&] {
                for (const NotifyWindow::Note& n : NotifyWindow::notes)
                    if (n.code == CapNotifyChannelChanged && n.value == 7)
                        return true;
                return false;
            },
            60000));
        // The program filter needs the channel table, which the worker takes from the tables.
        ASSERT_TRUE(NotifyWindow::PumpUntil(
            [&] {
                CapChannelTable table;
                return m->GetChannelTable(&table) && table.count == 2 &&
                       (filtered ? m->ProgramFiltered() : m->WaitingForTables());
            },
            60000));
    }

    // A recording of about `ms` of platform time through the worker; returns the time between
    // the start's answer and the stop's call, in milliseconds.
    DWORD Record(int format, const char* file, DWORD ms) {
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(1, format, file, 0, 0)));
        EXPECT_EQ(1, m->GetRecordingState(nullptr));
        const DWORD start = timeGetTime();
        NotifyWindow::PumpUntil([&] { return timeGetTime() - start >= ms; }, ms + 60000);
        const DWORD recorded = timeGetTime() - start;
        shownAtStop = LiveCounter(m);
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(0, format, file, 0, 0)));
        EXPECT_EQ(0, m->GetRecordingState(nullptr));
        return recorded;
    }

    // Each case played, recorded for 3 s and its file checked against the broadcast.
    void Remux(const std::vector<RemuxCase>& cases);
    // The picture the window showed when the stop was asked.
    long long shownAtStop = -1;

    void TearDownGraph() {
        m->StopWorker();
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(Graph()).empty());
    }
};

// The pass-throughs re-multiplexed: into the program stream (format 2) and the suite's Matroska
// multiplexer (format 6), kept built (built with the graph) and built on demand. Each file holds
// program 3's MPEG-2 pictures and its AC-3; its pictures are one run of the channel's, each once,
// and no more than the recorded interval holds.
void DtvRecordTest::Remux(const std::vector<RemuxCase>& cases) {
    for (const RemuxCase& c : cases) {
        SCOPED_TRACE(c.file);
        Play(c.kept, c.format);
        const DWORD recorded_ms = Record(c.format, c.file, 3000);
        TearDownGraph();

        const std::string host = HostPath(c.file);
        std::string probe;
        ASSERT_TRUE(
            Shell("ffprobe -v error -show_entries format=format_name:stream=codec_name,width -of default=nw=1 '" +
                      host + "' 2>&1",
                  &probe))
            << probe;
        EXPECT_NE(std::string::npos, probe.find("codec_name=mpeg2video\nwidth=544")) << probe;
        EXPECT_NE(std::string::npos, probe.find("codec_name=ac3")) << probe;
        EXPECT_NE(std::string::npos, probe.find(std::string("format_name=") + c.container)) << probe;

        const std::vector<long long> counters = FrameCounters(host);
        EXPECT_GE(counters.size(), 25u);
        EXPECT_LE(double(counters.size()), recorded_ms * 25 / 1000.0 + 2);
        EXPECT_EQ("", CounterGaps(counters));
        // The recording reaches the picture shown at the stop: the pass-throughs fed the window
        // and the record branch at once.
        EXPECT_GE(shownAtStop, 0);
        if (!counters.empty()) {
            EXPECT_GE(counters.back(), shownAtStop);
        }

        // The sound keeps its place beside the pictures: the recording moves the stamps of both
        // by the same amount from the broadcast's. The oracle is the broadcast itself: its first
        // picture and the counter in it (the channel has 25 pictures a second), and its audio
        // packet holding the same data as the recording's first.
        static const std::string air = wp::test::DrivePath("air.ts");
        static const std::vector<long long> aired = FrameCounters(air);
        static const double airedPicture = FirstPictureTime(air);
        static const std::vector<std::pair<double, std::string>> airedAudio = AudioPackets(air);
        ASSERT_FALSE(aired.empty() || counters.empty());
        const double video = FirstPictureTime(host) - (airedPicture + double(counters[0] - aired[0]) / 25);
        const double audio = AudioStampShift(airedAudio, host);
        ASSERT_FALSE(std::isnan(video) || std::isnan(audio)) << video << " " << audio;
        EXPECT_NEAR(video, audio, 0.02);
    }
}

TEST_F(DtvRecordTest, ThePassThroughsAreMultiplexedAgainEveryPictureOnce) {
    Remux({{false, 6, "C:\\Rec\\remux.mkv", "matroska"},
           {true, 2, "C:\\Rec\\kept.mpg", "mpeg"},
           {true, 6, "C:\\Rec\\kept.mkv", "matroska"}});
}

// Built on demand, the graph's stop ends the program stream: the writer stops first, and what the
// pass-throughs still deliver meanwhile must not cost the file its trailer, which holds the sound
// the multiplexer has not yet interleaved.
TEST_F(DtvRecordTest, AProgramStreamBuiltOnDemandHoldsItsSound) { Remux({{false, 2, "C:\\Rec\\remux.mpg", "mpeg"}}); }

// A channel tuned again while a recording runs stops the graph and runs it again: the writer
// and the suite's muxer close their files at the stop, and the recording goes on in the next part
// (base_1) from the run on. Each part is read alone, one run of the channel's pictures; the second
// holds what came after the tune, up to the picture shown at the stop.
TEST_F(DtvRecordTest, ARecordingGoesOnInItsNextPartAcrossATune) {
    const RemuxCase cases[] = {{false, 6, "C:\\Rec\\tuned.mkv", "matroska"},
                               {true, 6, "C:\\Rec\\tunedkept.mkv", "matroska"},
                               {false, 2, "C:\\Rec\\tuned.mpg", "mpeg"}};
    for (const RemuxCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string host = HostPath(c.file);
        const size_t dot = host.rfind('.');
        const std::string next = host.substr(0, dot) + "_1" + host.substr(dot);
        const std::string after = host.substr(0, dot) + "_2" + host.substr(dot);
        remove(next.c_str());
        remove(after.c_str());
        Play(c.kept, c.format);
        ASSERT_EQ(1, FinishCommand(m, m->RecordAsync(1, c.format, c.file, 0, 0)));
        auto recordFor = [](DWORD ms) {
            const DWORD from = timeGetTime();
            NotifyWindow::PumpUntil([&] { return timeGetTime() - from >= ms; }, ms + 60000);
        };
        recordFor(3000);
        NotifyWindow::notes.clear();
        const CapTuneRequest request = {8, 0, 2, kRf, kProgram, kVideoPid, 2, kVideoPid, 129, kAudioPid};
        ASSERT_NE(0, m->QueueTuneAsync(&request));
        EXPECT_TRUE(NotifyWindow::PumpUntil(
            [&] {
                for (const NotifyWindow::Note& n : NotifyWindow::notes)
                    if (n.code == CapNotifyChannelChanged && n.value == 8)
                        return true;
                return false;
            },
            60000));
        recordFor(3000);
        // A loaded host can spend most of those seconds bringing the new channel's pictures: go on until
        // the view has shown a second of them, which the next part then holds.
        const long long firstShown = ShowsPicturesAfter(m, -1);
        ShowsPicturesAfter(m, firstShown + 25);
        shownAtStop = LiveCounter(m);
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(0, c.format, c.file, 0, 0)));
        TearDownGraph();

        struct stat st;
        EXPECT_NE(0, stat(after.c_str(), &st)) << "one new part";
        for (const std::string& part : {host, next}) {
            SCOPED_TRACE(part);
            std::string probe;
            ASSERT_TRUE(Shell("ffprobe -v error -show_entries format=format_name:stream=codec_name,width -of "
                              "default=nw=1 '" +
                                  part + "' 2>&1",
                              &probe))
                << probe;
            EXPECT_NE(std::string::npos, probe.find("codec_name=mpeg2video\nwidth=544")) << probe;
            EXPECT_NE(std::string::npos, probe.find(std::string("format_name=") + c.container)) << probe;
            const std::vector<long long> counters = FrameCounters(part);
            EXPECT_GE(counters.size(), 12u) << "half a second of pictures at least";
            EXPECT_EQ("", CounterGaps(counters));
            if (part == next && !counters.empty()) {
                EXPECT_GE(counters.back(), shownAtStop);
            }
        }
        if (!strcmp(c.container, "matroska")) {
            std::string info;
            EXPECT_TRUE(Shell("mkvinfo -a '" + next + "' 2>&1", &info)) << info;
            EXPECT_NE(std::string::npos, info.find("Cues")) << "the part was finished at the stop";
        }
    }
}

// The stream source writes the transport stream itself: format 3 the tuned program (the other
// program's picture left out), format 4 the whole stream, also when the recording starts before
// the worker has applied the tuned program's filter. What the file holds is one run of the
// channel's packets, each once.
TEST_F(DtvRecordTest, TheStreamSourceWritesTheProgramOrTheWholeStream) {
    struct Case {
        int format;
        const char* file;
        bool other;
    };
    const Case cases[] = {{3, "C:\\Rec\\program.ts", false}, {4, "C:\\Rec\\whole.ts", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Play(false, 2, !c.other);
        Record(c.format, c.file, 3000);
        TearDownGraph();

        const std::string host = HostPath(c.file);
        const std::vector<BYTE> all = wp::test::ReadHostFile(host);
        std::string probe;
        ASSERT_TRUE(
            Shell("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + host + "' 2>&1", &probe))
            << probe;
        EXPECT_NE(std::string::npos, probe.find("mpeg2video,544")) << probe;
        EXPECT_NE(std::string::npos, probe.find("ac3")) << probe;
        EXPECT_EQ(c.other, probe.find("mpeg2video,160") != std::string::npos) << probe;
        ASSERT_GT(all.size(), 188u * 100);
        ASSERT_EQ(0u, all.size() % 188);
        const std::set<DWORD> pids = Pids(all);
        EXPECT_TRUE(pids.count(kVideoPid) && pids.count(kAudioPid));
        EXPECT_EQ(c.other, pids.count(kOtherVideoPid) == 1);
        // Every packet of the PIDs kept, once and in order; the air repeats the channel's
        // stream, so a run may go over its end into its start.
        std::set<DWORD> leftOut;
        for (DWORD pid : Pids(Channel()))
            if (!pids.count(pid))
                leftOut.insert(pid);
        std::vector<BYTE> air = Without(Channel(), leftOut);
        air.insert(air.end(), air.begin(), air.end());
        EXPECT_NE(air.end(), std::search(air.begin(), air.end(), all.begin(), all.end()))
            << "the recording is not one run of the channel's packets";
    }
}

}  // namespace
