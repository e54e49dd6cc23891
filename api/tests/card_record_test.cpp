// Recording from the simulated card in mode 1 (HDMI 480p59.94 with its PCM tone) in every record
// format, the record branch built on demand and kept built. The files are read by ffprobe (the
// streams, codecs, frame count and duration) and decoded by ffmpeg, which reads the card's frame
// counter out of every picture: the frames a file holds follow each other, each once, with no gap
// but frames the driver counted as dropped and frames the stream manager refused or shed on the way
// to the record branch.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <mtype.h>
#include <sim/card.h>
#include <sim/clock.h>
#include <sim/debugout.h>
#include <sim/kernel.h>
#include <sim/machine.h>
#include <sys/stat.h>
#include <uuids.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "card_recorder.h"

namespace {

const double kFrame_s = 1001.0 / 60000;

struct Row {
    const char* what;
    int format;
    const char* file;
    std::vector<RecordChoice> choices;
    const char* video;  // ffprobe's codec_name, or codec_tag_string for raw video
    const char* audio;
    int split_MB = 0;
    double speed = 1;  // of the clock while recording, against the suite's
};

const DWORD kNone = kCapNoFilterSelected;

const Row kRows[] = {
    {"AVI H.264 + MP3", 0, "C:\\Rec\\card.avi", {{100, 0}, {101, 0}, {102, 0}}, "h264", "mp3"},
    {"AVI without encoders", 0, "C:\\Rec\\raw.avi", {{100, 0}, {101, kNone}, {102, kNone}}, "YUY2", "pcm_s16le"},
    {"MPEG2 PS MPEG2 + Layer II", 2, "C:\\Rec\\card.mpg", ProgramStreamChoices(), "mpeg2video", "mp2"},
    {"TS H.264 + Layer II", 3, "C:\\Rec\\card.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"},
    {"TS in parts of one megabyte", 3, "C:\\Rec\\parts.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2", 1},
    {"MP4 H.264 + AAC", 5, "C:\\Rec\\card.mp4", {{400, 0}, {401, 0}, {402, 0}}, "h264", "aac"},
    // The slowest encoder: a loaded host keeps up with the card at half the clock.
    {"MP4 H.265 + AAC", 5, "C:\\Rec\\hevc.mp4", {{400, 0}, {401, 1}, {402, 0}}, "hevc", "aac", 0, 0.5},
    {"Matroska H.264 + MP3", 6, "C:\\Rec\\card.mkv", {{410, 0}, {411, 0}, {412, 0}}, "h264", "mp3"},
    {"Matroska H.264 + AC-3", 6, "C:\\Rec\\ac3.mkv", {{410, 0}, {411, 0}, {412, 1}}, "h264", "ac3"},
};

// The frames the driver's video capture pin has counted as dropped since the graph last ran
// (IAMDroppedFrames of the proxy's pins that carry video).
long VideoDrops(CCardRecordModule* m) {
    IGraphBuilder* graph = m->Graph() ? m->Graph()->Graph() : nullptr;
    IEnumFilters* filters = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&filters)))
        return 0;
    long drops = 0;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        IEnumPins* pins = nullptr;
        IPin* p = nullptr;
        if (SUCCEEDED(f->EnumPins(&pins))) {
            while (pins->Next(1, &p, nullptr) == S_OK) {
                IAMDroppedFrames* d = nullptr;
                AM_MEDIA_TYPE mt = {};
                long n = 0;
                if (SUCCEEDED(p->QueryInterface(IID_IAMDroppedFrames, (void**)&d))) {
                    if (SUCCEEDED(p->ConnectionMediaType(&mt))) {
                        if (mt.majortype == MEDIATYPE_Video && SUCCEEDED(d->GetNumDropped(&n)))
                            drops += n;
                        FreeMediaType(mt);
                    }
                    d->Release();
                }
                p->Release();
            }
            pins->Release();
        }
        f->Release();
    }
    filters->Release();
    return drops;
}

// What the stream managers traced of their record outputs' full queues (" Buf_Full(1)"), each a
// sample refused. The audio instance's record output traces the same words, so for the video
// this is an upper bound.
long RefusedByFullQueues() {
    const std::string out = sim::DebugOutput();
    long n = 0;
    for (size_t at = out.find(" Buf_Full(1)"); at != std::string::npos; at = out.find(" Buf_Full(1)", at + 1))
        ++n;
    return n;
}

// The frames that may be missing from a file with nothing counting them one by one: what the
// stream manager's room check sheds while its record queue is three quarters full, every fourth
// frame in a row, counted nowhere. Each shed frame follows three that passed the check, kept in
// the file or refused by the full queue, so a run of missing frames holds at most one, and one
// more per three refused frames; the whole file one more per three frames kept or refused.
long long MostShed(long long runs, long long kept, long refused) {
    return std::min(runs + refused / 3, 1 + (kept + refused) / 3);
}

class CardRecordTest : public ::testing::TestWithParam<Row> {
protected:
    long refused_ = 0;
    long long lastShown_ = -1;
    // The pictures the live view shows between the start and the stop; 0: two seconds' (twelve
    // seconds' for parts of a megabyte).
    long long pictures_ = 0;

    // Once per process, for every suite of this fixture: staging the driver again would write over
    // the module the kernel runs.
    static void SetUpTestSuite() {
        static std::string error = "";
        static const bool ready = SetUpCardRecordMachine(BREVIK_INF, BREVIK_SYS, &error);
        ASSERT_TRUE(ready) << error;
    }

    // Builds the card graph, records it and tears the graph down; the platform-clock seconds
    // from before the start to after the stop, and in `drops` the video frames the driver counted
    // as dropped while it recorded (and in refused_ the samples the full record queues refused).
    // `during`, when given, runs once the first two seconds are recorded and answers the drops
    // counted before the graph ran again under it (0: the graph ran on).
    // `before`, when given, runs once the live view shows pictures, before the record start.
    double Record(const Row& row, DWORD recordFlag, long* drops,
                  const std::function<long(CCardRecordModule*)>& during = nullptr,
                  const std::function<void(CCardRecordModule*)>& before = nullptr) {
        HWND window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 720, 480, nullptr,
                                      nullptr, nullptr, nullptr);
        CCardRecordModule m;
        m.Prepare(window, row.format, row.choices, recordFlag);
        double interval_s = -1;
        EXPECT_EQ(1, m.StartWorker());
        if (FinishCommand(&m, m.BuildGraphAsync()) == 1 && FinishCommand(&m, m.RunGraphAsync()) == 1 &&
            ShowsPicturesAfter(&m, -1) >= 0) {
            if (before)
                before(&m);
            // While recording the clock runs slower than real time: every frame the card delivers
            // reaches the file, whatever else the machine runs.
            WpClockSetSpeed(CARD_RECORD_SPEED * row.speed);
            const ULONGLONG from = WpClockNowMs();
            WpDebugOutClear();
            // Counted before the record outputs open: a frame dropped while the start command
            // returns may lie inside the file. A start built on demand runs the graph again, whose
            // count begins at nothing.
            const long dropsFrom = recordFlag ? VideoDrops(&m) : 0;
            const int started = FinishCommand(&m, m.RecordAsync(1, row.format, row.file, 0, row.split_MB));
            EXPECT_EQ(1, started);
            EXPECT_EQ(1, m.GetRecordingState(nullptr));
            // Two seconds of pictures shown after the start (twelve to fill parts of a megabyte):
            // a start built on demand runs the graph again, and the card's frames take their time
            // to come back.
            const long long frames = pictures_ ? pictures_ : row.split_MB ? 720 : 120;
            const long long shown = ShowsPicturesAfter(&m, LiveCounter(&m));
            EXPECT_GE(ShowsPicturesAfter(&m, shown + frames - 1), shown + frames);
            const long carried = during ? during(&m) - dropsFrom : 0;
            // Before and after the stop: a stop that runs the graph again starts the count anew.
            const long dropsTo = VideoDrops(&m);
            // Shown, so delivered to the stream manager: it goes into the file.
            lastShown_ = LiveCounter(&m);
            EXPECT_EQ(1, FinishCommand(&m, m.RecordAsync(0, row.format, row.file, 0, 0)));
            interval_s = double(WpClockNowMs() - from) / 1000;
            *drops =
                during ? carried + std::max(dropsTo, VideoDrops(&m)) : std::max(dropsTo, VideoDrops(&m)) - dropsFrom;
            refused_ = RefusedByFullQueues();
            WpClockSetSpeed(1);
            EXPECT_EQ(0, m.GetRecordingState(nullptr));
            int state = -1;
            m.GetGraphState(&state);
            EXPECT_EQ(int(CapGraphRunning), state) << "the live view runs on after the recording";
        } else {
            ADD_FAILURE() << "the card graph did not build or run";
        }
        DWORD code = 0;
        char text[400];
        while (m.GetNextMessage(&code, text))
            ADD_FAILURE() << std::hex << code << " " << text;
        FinishCommand(&m, m.StopGraphAsync());
        FinishCommand(&m, m.DestroyGraphAsync());
        m.StopWorker();
        DestroyWindow(window);
        return interval_s;
    }

    // A recording cut into parts: base.ts, base_1.ts, ... each read alone by ffprobe; together, in
    // their order, they hold every packet once, which ExpectFile then checks of the whole.
    void ExpectParts(const Row& row, double interval_s, long drops) {
        const std::string base = HostPath(row.file);
        const std::string stem = base.substr(0, base.rfind('.'));
        const std::string whole = base + ".whole.ts";
        std::string out;
        ASSERT_TRUE(Shell("cat '" + base + "' > '" + whole + "'", &out));
        int parts = 1;
        for (;; ++parts) {
            const std::string part = stem + "_" + std::to_string(parts) + ".ts";
            struct stat st;
            if (stat(part.c_str(), &st) != 0)
                break;
            std::string probe;
            EXPECT_TRUE(
                Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + part + "' 2>&1", &probe))
                << part << ": " << probe;
            EXPECT_NE(std::string::npos, probe.find(row.video)) << part << ": " << probe;
            ASSERT_TRUE(Shell("cat '" + part + "' >> '" + whole + "'", &out));
        }
        struct stat first;
        EXPECT_GE(parts, 2) << "a recording of several megabytes in parts of one; the first holds "
                            << (stat(base.c_str(), &first) == 0 ? first.st_size : -1);
        ExpectFile(row, whole, interval_s, drops);
    }

    // A part cut where the input's audio changed: before the change or after it.
    // A part cut where the input's audio changed: before the change or after it; or a whole
    // recording whose input's audio went out for a while and came back.
    enum Cut { kWhole, kBeforeASwitch, kAfterASwitch, kAudioOut };

    void ExpectFile(const Row& row, const std::string& file, double interval_s, long drops, Cut cut = kWhole) {
        std::string probe;
        ASSERT_TRUE(Shell("ffprobe -v error -count_frames -show_entries "
                          "stream=codec_type,codec_name,codec_tag_string,width,height,nb_read_frames:format=duration "
                          "-of default=nw=1 '" +
                              file + "' 2>&1",
                          &probe))
            << probe;
        EXPECT_NE(std::string::npos, probe.find(std::string("=") + row.video + "\n")) << probe;
        if (row.audio) {
            EXPECT_NE(std::string::npos, probe.find(std::string("codec_name=") + row.audio + "\n")) << probe;
        } else {
            EXPECT_EQ(std::string::npos, probe.find("codec_type=audio")) << probe;
        }
        EXPECT_NE(std::string::npos, probe.find("width=720\nheight=480")) << probe;
        // The video's count: a program stream lists its streams in the order their first packs came.
        const size_t at = probe.find("nb_read_frames=", probe.find("codec_type=video"));
        ASSERT_NE(std::string::npos, at) << probe;
        const long frames = atol(probe.c_str() + at + 15);

        std::vector<long long> counters = FrameCounters(file);
        ASSERT_GT(counters.size(), 1u) << probe;
        EXPECT_EQ(size_t(frames), counters.size()) << "ffprobe and ffmpeg see the same pictures";
        // A source that changes is locked to again: meanwhile the card sends black pictures,
        // each in place of one of its frames.
        long long black = 0;
        if (cut != kWhole) {
            const size_t all = counters.size();
            counters.erase(std::remove(counters.begin(), counters.end(), 0ll), counters.end());
            black = (long long)(all - counters.size());
            ASSERT_GT(counters.size(), 30u);
        }
        // Every frame the card delivered while the record outputs were open, one after another and
        // each once; a host too slow to run the driver's pipe or the encoder misses some, which the
        // driver counts as dropped or the stream manager refuses or sheds.
        long long missed = 0, runs = 0;
        std::string gaps;
        for (size_t i = 1; i < counters.size(); ++i) {
            if (counters[i] == counters[i - 1] + 1)
                continue;
            if (counters[i] > counters[i - 1]) {
                missed += counters[i] - counters[i - 1] - 1;
                ++runs;
            } else {
                ADD_FAILURE() << "frame " << i << ": counter " << counters[i] << " after " << counters[i - 1];
            }
            gaps += " " + std::to_string(counters[i - 1]) + "->" + std::to_string(counters[i]);
        }
        // The stop keeps what the card delivered before it: the file reaches the picture the live
        // view showed when the stop was asked for, but for the frames missing as above.
        if (cut == kWhole && lastShown_ > counters.back()) {
            missed += lastShown_ - counters.back();
            ++runs;
            gaps += " " + std::to_string(counters.back()) + "->(shown at the stop) " + std::to_string(lastShown_);
        }
        if (!pictures_)
            EXPECT_GT(counters.back() - counters.front(), 30) << "the file spans half a second of the card's frames\n"
                                                              << probe;
        EXPECT_LE(missed, (long long)drops + black + refused_ + MostShed(runs, (long long)counters.size(), refused_))
            << "frames missing from the file:" << gaps << "; the driver dropped " << drops
            << ", the full queues refused " << refused_;
        EXPECT_LE(double(counters.size()) * kFrame_s, interval_s + kFrame_s) << "no more than the recorded time";

        // The video's span by its packets' decoding times (a program stream stamps presentation
        // times on some packets only): one frame per counter step, within one frame.
        std::string times;
        ASSERT_TRUE(
            Shell("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time -of csv=p=0 '" + file + "' 2>&1",
                  &times));
        double first = 1e9, last = -1e9;
        for (size_t p = 0; p < times.size();) {
            const size_t end = times.find('\n', p);
            char* after = nullptr;
            const double t = strtod(times.c_str() + p, &after);
            if (after == times.c_str() + p) {
                ADD_FAILURE() << "a video packet without a decoding time: " << times.substr(p, 20);
                break;
            }
            first = t < first ? t : first;
            last = t > last ? t : last;
            p = end == std::string::npos ? times.size() : end + 1;
        }
        // ffprobe gives times to the microsecond: a span of exactly one frame more still passes.
        EXPECT_NEAR(double(counters.back() - counters.front()) * kFrame_s, last - first,
                    double(1 + black) * kFrame_s + 1e-5)
            << times;
        if (row.audio)
            ExpectAudio(file, row.format != 0, cut, first, last + kFrame_s, interval_s);
    }

    // The card's tone begins where the record outputs opened, with the first picture: its first
    // loud sample in the decoded audio, after the time of the audio's first packet, lies within
    // one audio frame (1152 samples) and the picture period of the first picture.
    void ExpectToneWithTheFirstPicture(const std::string& file, const std::string& pcm, double videoFrom_s) {
        std::string first;
        ASSERT_TRUE(
            Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 '" + file + "' 2>&1",
                  &first));
        const short* samples = reinterpret_cast<const short*>(pcm.data());
        const size_t count = pcm.size() / 2;
        size_t at = 0;
        while (at < count && abs(samples[at]) < 2000)
            ++at;
        ASSERT_LT(at, count) << "the tone is in the file";
        const double tone_s = strtod(first.c_str(), nullptr) + double(at / 2) / 48000;
        EXPECT_NEAR(videoFrom_s, tone_s, 1152.0 / 48000 + kFrame_s) << "the tone against the first picture";
    }

    // The audio as ffmpeg decodes it lasts as long as the video, within a few audio frames (the
    // record outputs open and close together; the last frames an encoder holds may stay in it),
    // and no longer than the recording.
    // Where the container stamps every packet, the packets start with the video's and cover
    // their span without a hole; an AVI file stamps neither. A part that ends at a change of the
    // input's audio has none from the change on; the part after it takes the audio from the
    // rebuild on, before the card's first picture of the graph run again.
    void ExpectAudio(const std::string& file, bool stamped, Cut cut, double videoFrom_s, double videoTo_s,
                     double interval_s) {
        std::string pcm;
        ASSERT_TRUE(Shell("ffmpeg -v error -i '" + file + "' -map 0:a:0 -ac 2 -ar 48000 -f s16le - 2>/dev/null", &pcm));
        const double decoded_s = double(pcm.size()) / 192000;
        if (!stamped) {
            // The file's time begins at the stream time 0: PCM begins with silence there, a
            // compressed stream at its own time (its stream header's start).
            EXPECT_GE(decoded_s, videoTo_s - videoFrom_s - 0.25) << "seconds of audio against the video's";
            EXPECT_LE(decoded_s, videoTo_s + 0.25) << "seconds of audio against the video's";
            if (cut == kWhole)
                ExpectToneWithTheFirstPicture(file, pcm, videoFrom_s);
            return;
        }
        if (cut == kWhole) {
            // A stop that stops the graph lets go of the pictures still queued for a slow encoder.
            EXPECT_GE(decoded_s, videoTo_s - videoFrom_s - 0.25) << "seconds of audio against the video's";
            EXPECT_LE(decoded_s, interval_s) << "no more than the recorded time";
        } else if (cut == kAudioOut) {
            EXPECT_GT(decoded_s, 2.0) << "the audio before and after it went out";
        } else {
            EXPECT_GT(decoded_s, 1.0) << "seconds of audio of a part of two seconds";
            EXPECT_LT(decoded_s, videoTo_s - videoFrom_s + (cut == kAfterASwitch ? 1.0 : 0.25));
        }
        std::string packets;
        ASSERT_TRUE(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of "
                          "csv=p=0 '" +
                              file + "' 2>&1",
                          &packets));
        double from = 1e9, to = -1e9;
        for (size_t p = 0; p < packets.size();) {
            const size_t end = packets.find('\n', p);
            // ffprobe follows each packet's row with an empty one.
            const std::string line = packets.substr(p, end == std::string::npos ? std::string::npos : end - p);
            char* after = nullptr;
            const double t = strtod(line.c_str(), &after);
            if (!line.empty() && after != line.c_str()) {
                const double d = *after == ',' ? strtod(after + 1, nullptr) : 0;
                from = t < from ? t : from;
                to = t + d > to ? t + d : to;
            }
            p = end == std::string::npos ? packets.size() : end + 1;
        }
        if (cut != kAfterASwitch) {
            EXPECT_NEAR(videoFrom_s, from, 0.1) << "the first audio against the first picture";
        }
        if (cut == kAfterASwitch || cut == kAudioOut) {
            EXPECT_NEAR(videoTo_s, to, 0.25) << "the last audio against the last picture";
        }
        if (cut == kAudioOut)
            return;
        // A host too slow for the card's audio pipe leaves short holes, as it drops frames.
        EXPECT_NEAR(to - from, decoded_s, 0.25) << "the audio packets' span against their samples";
    }
};

TEST_P(CardRecordTest, BuiltOnDemand) {
    const Row& row = GetParam();
    long drops = 0;
    const double interval_s = Record(row, 0, &drops);
    if (row.split_MB)
        ExpectParts(row, interval_s, drops);
    else
        ExpectFile(row, HostPath(row.file), interval_s, drops);
}

TEST_P(CardRecordTest, KeptBuilt) {
    const Row& row = GetParam();
    long drops = 0;
    const double interval_s = Record(row, 1, &drops);
    if (row.split_MB)
        ExpectParts(row, interval_s, drops);
    else
        ExpectFile(row, HostPath(row.file), interval_s, drops);
}

INSTANTIATE_TEST_SUITE_P(Formats, CardRecordTest, ::testing::ValuesIn(kRows), RecordRowName<Row>);

// IEC 61937 AC-3 on the HDMI input (frames ffmpeg encodes): the transport stream takes the
// frames from the digital-audio source as they come, with no audio encoder between; the live
// view's sound goes through the user's AC-3 decoder.
class CardRecordAc3Test : public CardRecordTest {
protected:
    void SetUp() override {
        PrepareAc3();
        if (card)
            card->SetHdmiSignal(ac3);
    }
    // The AC-3 signal made, the card plugged, the user's AC-3 decoder installed.
    void PrepareAc3() {
        std::string made;
        ASSERT_EQ(0, wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
                                          "-ac 2 -c:a ac3 -b:a 192k -f spdif ac3.spdif",
                                          &made))
            << made;
        ac3.timing = *wpcard::FindTiming("480p");
        ac3.payload = wp::test::ReadHostFile(wp::test::DrivePath("ac3.spdif"));
        // The process's first device enumeration plugs the card.
        card = wpcard::MachineCard(0);
        if (!card) {
            ICreateDevEnum* devices = nullptr;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                             (void**)&devices));
            IEnumMoniker* list = nullptr;
            devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0);
            if (list)
                list->Release();
            devices->Release();
            card = wpcard::MachineCard(0);
        }
        ASSERT_NE(nullptr, card);
        // Installed only for these rows: intelligent connection would otherwise find it.
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavAudio.ax"));
    }
    void TearDown() override {
        if (card)
            card->SetHdmiSignal(wpcard::HdmiSignal());
    }
    wpcard::HdmiSignal ac3;
    wpcard::Card* card = nullptr;
};

TEST_P(CardRecordAc3Test, BuiltOnDemand) {
    const Row& row = GetParam();
    long drops = 0;
    const double interval_s = Record(row, 0, &drops);
    ExpectFile(row, HostPath(row.file), interval_s, drops);
}

TEST_P(CardRecordAc3Test, KeptBuilt) {
    const Row& row = GetParam();
    long drops = 0;
    const double interval_s = Record(row, 1, &drops);
    ExpectFile(row, HostPath(row.file), interval_s, drops);
}

// {A753A1EC-973E-4718-AF8E-A3F554D45C44}: "LAV Audio Decoder", the user's AC-3 decoder for the
// live view's sound.
const GUID kLavAudio = {0xA753A1EC, 0x973E, 0x4718, {0xAF, 0x8E, 0xA3, 0xF5, 0x54, 0xD4, 0x5C, 0x44}};

const Row kAc3Rows[] = {
    {"TS H.264 + AC-3 passed through",
     3,
     "C:\\Rec\\ac3.ts",
     {{300, 0}, {301, 0}, {302, 0}, {5, kCapUserFilterEntry, "LAV Audio Decoder", kLavAudio}},
     "h264",
     "ac3"},
};

INSTANTIATE_TEST_SUITE_P(HdmiAc3, CardRecordAc3Test, ::testing::ValuesIn(kAc3Rows), RecordRowName<Row>);

// The HDMI input's audio out while a recording runs (the source sends none) for 4 s and for 6 s:
// the recording goes on in its one file, the audio after the gap at its own time. Out for 4 s
// the audio is still taken as present, out for 6 s it is marked absent; 3 s of audio back make
// it present again.
class CardRecordDropTest : public CardRecordTest {
protected:
    // Until `done`, within a minute of platform time.
    static bool WaitFor(const std::function<bool()>& done) {
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (const ULONGLONG deadline = WpClockNowMs() + 60000; !done() && WpClockNowMs() < deadline;)
            WaitForSingleObject(never, 50);
        CloseHandle(never);
        return done();
    }
};

TEST_F(CardRecordDropTest, TheRecordingGoesOnInTimeAfterTheAudioWasOut) {
    struct Case {
        DWORD out_ms;
        const char* file;
    };
    const Case cases[] = {{4000, "C:\\Rec\\out4.ts"}, {6000, "C:\\Rec\\out6.ts"}};
    wpcard::HdmiSignal sound, silent;
    sound.timing = silent.timing = *wpcard::FindTiming("480p");
    silent.audio_rate = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Row row = {c.file, 3, c.file, {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"};
        long drops = 0;
        const double interval_s = Record(row, 1, &drops, [&](CCardRecordModule* m) {
            wpcard::Card* card = wpcard::MachineCard(0);
            if (!card) {
                ADD_FAILURE() << "no card";
                return 0L;
            }
            // The monitor counts its time in the worker's passes, which a loaded host makes
            // longer than their 10 ms: it marks the audio absent no sooner than 5 s of platform
            // time, maybe later. Out for 6 s the audio stays out until it is marked (generous
            // limit), and back it stays until it is present again.
            HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            const bool marks = c.out_ms > 5000;
            card->SetHdmiSignal(silent);
            bool absent = false;
            const ULONGLONG out = WpClockNowMs();
            for (const ULONGLONG back = out + c.out_ms, limit = out + 60000;
                 WpClockNowMs() < back || (marks && !absent && WpClockNowMs() < limit);) {
                WaitForSingleObject(never, 50);
                absent = absent || m->AudioAbsent();
            }
            card->SetHdmiSignal(sound);
            EXPECT_EQ(marks, absent) << "absent after 5 s without audio, not before";
            // Four seconds more of the audio back, and until it is present again.
            const ULONGLONG in = WpClockNowMs();
            for (const ULONGLONG until = in + 4000, limit = in + 60000;
                 WpClockNowMs() < until || (m->AudioAbsent() && WpClockNowMs() < limit);)
                WaitForSingleObject(never, 50);
            EXPECT_FALSE(m->AudioAbsent());
            CloseHandle(never);
            // The graph ran on: the driver's count of drops goes on too.
            return 0L;
        });
        struct stat st;
        const std::string base = HostPath(c.file);
        EXPECT_NE(0, stat((base.substr(0, base.rfind('.')) + "_1.ts").c_str(), &st)) << "no new part";
        ExpectFile(row, base, interval_s, drops, kAudioOut);
    }
}

// The live view stopped and run again while a recording runs: the stop lets go of what the record
// outputs queue for the encoders, so they deliver it first, and the part ends as a record stop
// ends it, with the picture the live view showed when the stop was asked (but for the frames the
// stream manager refused or shed on the way, as in every recording). The recording goes on in
// the next part.
class CardRecordStopTest : public CardRecordTest {};

TEST_P(CardRecordStopTest, KeptBuilt) {
    const Row& row = GetParam();
    const std::string base = HostPath(row.file);
    const size_t dot = base.rfind('.');
    const std::string next = base.substr(0, dot) + "_1" + base.substr(dot);
    remove(next.c_str());
    long long shownAtStop = -1;
    long drops = 0;
    const double interval_s = Record(row, 1, &drops, [&](CCardRecordModule* m) {
        const long before = VideoDrops(m);
        shownAtStop = LiveCounter(m);
        EXPECT_EQ(1, FinishCommand(m, m->StopGraphAsync()));
        EXPECT_EQ(1, FinishCommand(m, m->RunGraphAsync()));
        const long long shown = ShowsPicturesAfter(m, LiveCounter(m));
        EXPECT_GE(ShowsPicturesAfter(m, shown + 59), shown + 60);
        return before;
    });
    struct stat st;
    EXPECT_EQ(0, stat(next.c_str(), &st)) << next << " is where the recording goes on";
    lastShown_ = shownAtStop;
    SCOPED_TRACE(base);
    ExpectFile(row, base, interval_s, drops);
}

const Row kStopRows[] = {
    {"TS H.264 + Layer II", 3, "C:\\Rec\\stopped.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"},
    {"Matroska H.264 + MP3", 6, "C:\\Rec\\stopped.mkv", {{410, 0}, {411, 0}, {412, 0}}, "h264", "mp3"},
    {"MP4 H.264 + AAC", 5, "C:\\Rec\\stopped.mp4", {{400, 0}, {401, 0}, {402, 0}}, "h264", "aac"},
    {"AVI H.264 + MP3", 0, "C:\\Rec\\stopped.avi", {{100, 0}, {101, 0}, {102, 0}}, "h264", "mp3"},
};

INSTANTIATE_TEST_SUITE_P(GraphStopped, CardRecordStopTest, ::testing::ValuesIn(kStopRows), RecordRowName<Row>);

// Kept built and not recording: the HDMI input's audio out until it is marked absent builds the
// kept branch again without its audio part, so that a recording of the silent source holds the
// card's pictures alone; 3 s of audio back build it again with it, and the next recording holds
// both.
TEST_F(CardRecordDropTest, AKeptBranchFollowsTheAudioGoneAndBack) {
    const Row row = {"TS", 3, "C:\\Rec\\back.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"};
    const char* silentFile = "C:\\Rec\\silent.ts";
    wpcard::HdmiSignal sound, silent;
    sound.timing = silent.timing = *wpcard::FindTiming("480p");
    silent.audio_rate = 0;
    auto audioEncoder = [](CCardRecordModule* m) { return m->HoldsAudioEncoder(2); };
    long drops = 0;
    const double interval_s = Record(row, 1, &drops, nullptr, [&](CCardRecordModule* m) {
        wpcard::Card* card = wpcard::MachineCard(0);
        ASSERT_NE(nullptr, card);
        ASSERT_TRUE(audioEncoder(m)) << "built with the audio the input has";
        card->SetHdmiSignal(silent);
        EXPECT_TRUE(WaitFor([&] { return m->AudioAbsent() && !audioEncoder(m); }))
            << "absent, and the kept branch built again without its audio encoder";
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(1, row.format, silentFile, 0, 0)));
        const long long shown = ShowsPicturesAfter(m, LiveCounter(m));
        EXPECT_GE(ShowsPicturesAfter(m, shown + 59), shown + 60);
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(0, row.format, silentFile, 0, 0)));
        card->SetHdmiSignal(sound);
        EXPECT_TRUE(WaitFor([&] { return !m->AudioAbsent() && audioEncoder(m); }))
            << "present, and the kept branch built again with its audio encoder";
        // The worker takes this request once the rebuild, which runs the graph again, is over.
        EXPECT_EQ(1, FinishCommand(m, m->RequestNotifyAsync(0)));
    });
    std::string probe;
    EXPECT_TRUE(Shell("ffprobe -v error -show_entries stream=codec_type,codec_name -of default=nw=1 '" +
                          HostPath(silentFile) + "' 2>&1",
                      &probe))
        << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_EQ(std::string::npos, probe.find("codec_type=audio")) << "the silent source's recording: " << probe;
    ExpectFile(row, HostPath(row.file), interval_s, drops);
}

// Kept built and not recording, the HDMI input's audio out until it is marked absent (the kept
// branch built again without its audio part), then back at 44.1 kHz: the new rate rebuilds the
// graph at once, before 3 s of audio would mark it present, and that build starts the audio state
// anew as present. The branch built there has its audio part, and the next recording holds both.
TEST_F(CardRecordDropTest, AKeptBranchBuiltAsTheAudioComesBackAtAnotherRateHasItsAudio) {
    const Row row = {"TS", 3, "C:\\Rec\\rate.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"};
    wpcard::HdmiSignal silent, other;
    silent.timing = other.timing = *wpcard::FindTiming("480p");
    silent.audio_rate = 0;
    other.audio_rate = 44100;
    auto audioEncoder = [](CCardRecordModule* m) { return m->HoldsAudioEncoder(2); };
    wpcard::Card* card = wpcard::MachineCard(0);
    long drops = 0;
    const double interval_s = Record(row, 1, &drops, nullptr, [&](CCardRecordModule* m) {
        card = wpcard::MachineCard(0);
        ASSERT_NE(nullptr, card);
        card->SetHdmiSignal(silent);
        ASSERT_TRUE(WaitFor([&] { return m->AudioAbsent() && !audioEncoder(m); }))
            << "absent, and the kept branch built again without its audio encoder";
        card->SetHdmiSignal(other);
        EXPECT_TRUE(WaitFor([&] { return m->InputAudioRate() == 44100 && !m->AudioAbsent() && audioEncoder(m); }))
            << "the new rate taken, the audio present, and the kept branch with its audio encoder";
        // The worker takes this request once the rebuild, which runs the graph again, is over.
        EXPECT_EQ(1, FinishCommand(m, m->RequestNotifyAsync(0)));
    });
    if (card)
        card->SetHdmiSignal(wpcard::HdmiSignal());
    ExpectFile(row, HostPath(row.file), interval_s, drops);
}

// The HDMI input without audio: a first recording runs until the audio is marked absent (5 s
// without any); the next start, built on demand, builds the branch without its audio part, and
// the file holds the card's pictures alone.
class CardRecordVideoOnlyTest : public CardRecordTest {};

TEST_P(CardRecordVideoOnlyTest, BuiltOnDemandWhileTheAudioIsAbsent) {
    const Row& row = GetParam();
    wpcard::HdmiSignal sound, silent;
    sound.timing = silent.timing = *wpcard::FindTiming("480p");
    silent.audio_rate = 0;
    long drops = 0;
    const double interval_s = Record(row, 0, &drops, nullptr, [&](CCardRecordModule* m) {
        wpcard::Card* card = wpcard::MachineCard(0);
        ASSERT_NE(nullptr, card);
        card->SetHdmiSignal(silent);
        const std::string first = std::string(row.file) + ".first";
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(1, row.format, first.c_str(), 0, 0)));
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (const ULONGLONG deadline = WpClockNowMs() + 60000; !m->AudioAbsent() && WpClockNowMs() < deadline;)
            WaitForSingleObject(never, 50);
        CloseHandle(never);
        EXPECT_TRUE(m->AudioAbsent());
        EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(0, row.format, first.c_str(), 0, 0)));
    });
    if (wpcard::Card* card = wpcard::MachineCard(0))
        card->SetHdmiSignal(sound);
    ExpectFile(row, HostPath(row.file), interval_s, drops);
}

const Row kVideoOnlyRows[] = {
    {"AVI H.264", 0, "C:\\Rec\\video.avi", {{100, 0}, {101, 0}, {102, 0}}, "h264", nullptr},
    {"TS H.264", 3, "C:\\Rec\\video.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", nullptr},
};

INSTANTIATE_TEST_SUITE_P(AudioAbsent, CardRecordVideoOnlyTest, ::testing::ValuesIn(kVideoOnlyRows), RecordRowName<Row>);

// PCM on the HDMI input, then AC-3 while a recording runs: the monitor rebuilds the audio path
// with the user's AC-3 decoder in the live chain, and the recording goes on in base_1 with the
// AC-3 frames as they come. Each part is read alone.
class CardRecordSwitchTest : public CardRecordAc3Test {
protected:
    void SetUp() override { PrepareAc3(); }

    void Switch(DWORD recordFlag) {
        const Row& row = GetParam();
        const std::string base = HostPath(row.file);
        const size_t dot = base.rfind('.');
        const std::string next = base.substr(0, dot) + "_1" + base.substr(dot);
        remove(next.c_str());
        long drops = 0;
        const double interval_s = Record(row, 1, &drops, [&](CCardRecordModule* m) {
            long before = VideoDrops(m);
            card->SetHdmiSignal(ac3);
            HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            const ULONGLONG deadline = WpClockNowMs() + 60000;
            struct stat st;
            IBaseFilter* decoder = nullptr;
            while (WpClockNowMs() < deadline && (stat(next.c_str(), &st) != 0 || !decoder)) {
                WaitForSingleObject(never, 50);
                // The driver counts on until the rebuild runs the graph again, before the next
                // part opens; the count starts anew then.
                if (stat(next.c_str(), &st) != 0)
                    before = std::max(before, VideoDrops(m));
                IGraphBuilder* graph = m->Graph() ? m->Graph()->Graph() : nullptr;
                if (graph && !decoder && SUCCEEDED(graph->FindFilterByName((LPCWSTR)u"LAV Audio Decoder", &decoder)))
                    decoder->Release();  // compared with null only
            }
            CloseHandle(never);
            EXPECT_EQ(0, stat(next.c_str(), &st)) << next << " is where the recording goes on";
            EXPECT_NE(nullptr, decoder) << "the live chain decodes the AC-3 frames";
            // Two seconds more of the AC-3 part.
            const long long shown = ShowsPicturesAfter(m, LiveCounter(m));
            EXPECT_GE(ShowsPicturesAfter(m, shown + 119), shown + 120);
            return before;
        });
        struct stat st;
        const std::string after = base.substr(0, dot) + "_2" + base.substr(dot);
        EXPECT_NE(0, stat(after.c_str(), &st)) << "one new part";
        {
            SCOPED_TRACE(base);
            ExpectFile(row, base, interval_s, drops, kBeforeASwitch);
        }
        Row ac3Part = row;
        ac3Part.audio = "ac3";
        SCOPED_TRACE(next);
        ExpectFile(ac3Part, next, interval_s, drops, kAfterASwitch);
        // The second part takes up after the first: no picture in both.
        long long firstEnd = -1, secondStart = -1;
        for (long long n : FrameCounters(base))
            firstEnd = n ? n : firstEnd;
        for (long long n : FrameCounters(next))
            secondStart = secondStart < 0 && n ? n : secondStart;
        EXPECT_LT(firstEnd, secondStart);
    }
};

TEST_P(CardRecordSwitchTest, BuiltOnDemand) { Switch(0); }

TEST_P(CardRecordSwitchTest, KeptBuilt) { Switch(1); }

const Row kSwitchRows[] = {
    {"TS H.264 + Layer II then AC-3",
     3,
     "C:\\Rec\\switch.ts",
     {{300, 0}, {301, 0}, {302, 0}, {5, kCapUserFilterEntry, "LAV Audio Decoder", kLavAudio}},
     "h264",
     "mp2"},
    {"Matroska H.264 + MP3 then AC-3",
     6,
     "C:\\Rec\\switch.mkv",
     {{410, 0}, {411, 0}, {412, 0}, {5, kCapUserFilterEntry, "LAV Audio Decoder", kLavAudio}},
     "h264",
     "mp3"},
};

INSTANTIATE_TEST_SUITE_P(HdmiPcmToAc3, CardRecordSwitchTest, ::testing::ValuesIn(kSwitchRows), RecordRowName<Row>);

// Recordings stopped within their first second, the branch built on demand and kept built: one
// stopped right behind its start holds what reached the record branch by then (built on demand,
// nothing: its record outputs open half a second after the start) and opens in ffprobe, or is
// empty where the container writes nothing before its first packet; one stopped a third of a
// second in holds the card's frames up to the picture shown at the stop, as a longer one does.
class CardRecordEarlyStopTest : public CardRecordTest {
protected:
    void StopEarly(DWORD recordFlag) {
        const Row& row = GetParam();
        std::string atOnce = row.file;
        atOnce.insert(atOnce.rfind('.'), "_at_once");
        long drops = 0;
        pictures_ = 20;
        const double interval_s = Record(row, recordFlag, &drops, nullptr, [&](CCardRecordModule* m) {
            EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(1, row.format, atOnce.c_str(), 0, 0)));
            EXPECT_EQ(1, FinishCommand(m, m->RecordAsync(0, row.format, atOnce.c_str(), 0, 0)));
            ShowsPicturesAfter(m, LiveCounter(m));
        });
        const std::string host = HostPath(atOnce.c_str());
        struct stat st = {};
        ASSERT_EQ(0, stat(host.c_str(), &st)) << host;
        if (st.st_size > 0) {
            std::string probe;
            EXPECT_TRUE(Shell("ffprobe -v error -show_entries stream=codec_name,codec_tag_string -of default=nw=1 '" +
                                  host + "' 2>&1",
                              &probe))
                << host << " (" << st.st_size << " bytes): " << probe;
            EXPECT_NE(std::string::npos, probe.find(std::string("=") + row.video + "\n")) << host << ": " << probe;
            EXPECT_EQ(std::string::npos, probe.find("rror")) << host << ": " << probe;
        }
        ExpectFile(row, HostPath(row.file), interval_s, drops);
    }
};

TEST_P(CardRecordEarlyStopTest, BuiltOnDemand) { StopEarly(0); }

TEST_P(CardRecordEarlyStopTest, KeptBuilt) { StopEarly(1); }

const Row kEarlyRows[] = {
    {"AVI H.264 + MP3", 0, "C:\\Rec\\early.avi", {{100, 0}, {101, 0}, {102, 0}}, "h264", "mp3"},
    {"AVI without encoders", 0, "C:\\Rec\\early_raw.avi", {{100, 0}, {101, kNone}, {102, kNone}}, "YUY2", "pcm_s16le"},
    {"MPEG2 PS MPEG2 + Layer II", 2, "C:\\Rec\\early.mpg", ProgramStreamChoices(), "mpeg2video", "mp2"},
    {"TS H.264 + Layer II", 3, "C:\\Rec\\early.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2"},
    {"MP4 H.264 + AAC", 5, "C:\\Rec\\early.mp4", {{400, 0}, {401, 0}, {402, 0}}, "h264", "aac"},
    {"Matroska H.264 + MP3", 6, "C:\\Rec\\early.mkv", {{410, 0}, {411, 0}, {412, 0}}, "h264", "mp3"},
};

INSTANTIATE_TEST_SUITE_P(FirstSecond, CardRecordEarlyStopTest, ::testing::ValuesIn(kEarlyRows), RecordRowName<Row>);

// A recording in parts of a megabyte stopped as soon as the writer has begun its second part:
// that part, holding hardly anything, opens in ffprobe as the first does, and the two hold the
// card's frames one after another up to the picture shown at the stop.
class CardRecordSplitTest : public CardRecordTest {};

TEST_F(CardRecordSplitTest, AStopRightBehindThePartBoundaryLeavesTwoPartsThatRead) {
    const Row row = {"TS", 3, "C:\\Rec\\boundary.ts", {{300, 0}, {301, 0}, {302, 0}}, "h264", "mp2", 1};
    const std::string base = HostPath(row.file);
    const std::string second = base.substr(0, base.rfind('.')) + "_1.ts";
    remove(second.c_str());
    long drops = 0;
    pictures_ = 1;
    const double interval_s = Record(row, 1, &drops, [&](CCardRecordModule*) {
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        struct stat st;
        for (const ULONGLONG limit = WpClockNowMs() + 120000; stat(second.c_str(), &st) != 0 && WpClockNowMs() < limit;)
            WaitForSingleObject(never, 5);
        CloseHandle(never);
        return 0L;  // the graph ran on
    });
    ExpectParts(row, interval_s, drops);
}

}  // namespace
