// Timeshift over a scripted stream source: the commands and their words, seconds and
// milliseconds, the playback filters held while the graph runs on, a stop on a stopped graph,
// and a source that refuses; then over the product line's stream source playing a transport
// stream that ffmpeg makes at test time, with the stream-source recording of formats 3 and 4.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <limits.h>
#include <recording_renderer.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DeviceFilters.h"
#include "GraphManager.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "standin_filters.h"

namespace {

class CShiftModule : public CTvModule {
public:
    CShiftModule() : CTvModule(m_Error) {}
    // The base destructor runs after this one, so both pointers are nulled to keep it from seeing
    // deleted wrappers.
    ~CShiftModule() override {
        delete m_StreamSource;
        m_StreamSource = nullptr;
        delete m_Demux;
        m_Demux = nullptr;
    }
    // The wrapper goes to the module, while the returned pointer lets the test script the source
    // and read its log. Use it only while the module lives.
    kit::TsSourceStandIn* HoldSource() {
        kit::TsSourceStandIn* s = nullptr;
        m_StreamSource = new CStreamSourceCtl(kit::NewStandIn(&s));
        return s;
    }
    // Any filter stands in for the demultiplexer: the walk only changes its state.
    IBaseFilter* HoldDemux() {
        kit::StreamManagerStandIn* s = nullptr;
        m_Demux = new CDemuxCtl(kit::NewStandIn(&s));
        return m_Demux->GetFilter();
    }
    // A negative index fills m_VideoSM; any other value is used directly as an index into
    // m_TsPass, with no range check. The tests use -1, 0 and 1.
    kit::StreamManagerStandIn* HoldManager(int which) {
        kit::StreamManagerStandIn* s = nullptr;
        CStreamConverterCtl* w = new CStreamConverterCtl(kit::NewStandIn(&s));
        if (which < 0)
            m_VideoSM = w;
        else
            m_TsPass[which] = w;
        return s;
    }
    // The installed stream source playing `file` into `renderer`, in the module's graph.
    bool PlayThroughStreamSource(const char* file, IBaseFilter* renderer) {
        CapFailNote note;
        // The order matters: Create fills m_StreamSource, which AddFilter and Load then use, and
        // the first failure ends the chain.
        if (!CStreamSourceCtl::Create(&m_StreamSource) ||
            !m_Graph->AddFilter(m_StreamSource, u"TS Stream Manager", &note) || !m_StreamSource->Load(file))
            return false;
        IGraphBuilder* g = m_Graph->Graph();
        if (FAILED(g->AddFilter(renderer, u"Recorder")))
            return false;
        IPin* out = wp::test::PinOf(m_StreamSource->GetFilter(), PINDIR_OUTPUT);
        IPin* in = wp::test::PinOf(renderer, PINDIR_INPUT);
        // ConnectDirect puts no other filter between the two pins, so the renderer records exactly
        // what the source delivers.
        bool ok = out && in && SUCCEEDED(g->ConnectDirect(out, in, nullptr));
        // Both pin references are released whether or not the connection succeeded; a pin that was
        // not found is null and skipped.
        for (IPin* p : {out, in})
            if (p)
                p->Release();
        return ok;
    }
    void DropStreamSource() { DropWrapper(m_Graph, &m_StreamSource); }
    CapCaptureConfig& Config() { return m_Config; }
    CStreamSourceCtl* StreamSource() { return m_StreamSource; }
    using CTvModule::RunTimedTasks;
    CGraphManager* Graph() { return m_Graph; }
    // The base constructor receives this array before its zeros are set, since members are
    // initialised after the base.
    DWORD m_Error[2] = {0, 0};
};

// A timeout of 0 asks for the state without waiting for a transition to finish. A call that writes
// nothing reads as stopped.
FILTER_STATE StateOf(IBaseFilter* f) {
    FILTER_STATE s = State_Stopped;
    f->GetState(0, &s);
    return s;
}

// Keeps the order of the commands and drops their arguments, for tests where only the sequence
// matters.
std::vector<int> Codes(const kit::TsSourceStandIn* s) {
    std::vector<int> codes;
    for (const auto& c : s->commands)
        codes.push_back(c.first);
    return codes;
}

// The outputs are preset to values no success would leave, so the test also shows that a failed
// position or segment call writes nothing.
TEST(Timeshift, WithoutAStreamSourceEveryOperationFails) {
    CShiftModule m;
    int pos = 5, dur = 5, offset = 5, state = 9;
    char name[64] = "x";
    EXPECT_EQ(0, m.StartTimeshift("C:\\Shift", 60, "dat"));
    EXPECT_EQ(0, m.PauseTimeshift());
    EXPECT_EQ(0, m.ResumeTimeshift());
    EXPECT_EQ(0, m.SeekTimeshift(1000));
    EXPECT_EQ(0, m.GetTimeshiftPosition(&pos, &dur));
    EXPECT_EQ(0, m.GetTimeshiftSegment(1000, name, &offset));
    EXPECT_EQ(0, m.StopTimeshift());
    // Here 0 is the state itself, not only a failure: it is returned and also written over the
    // preset 9.
    EXPECT_EQ(0, m.GetTimeshiftState(&state));
    EXPECT_EQ(0, state);
    EXPECT_EQ(5, pos);
    EXPECT_STREQ("x", name);
}

TEST(Timeshift, CommandsSecondsAndMilliseconds) {
    CShiftModule m;
    kit::TsSourceStandIn* s = m.HoldSource();
    const char folder[] = "C:\\Shift";
    const char ext[] = "dat";
    ASSERT_EQ(1, m.StartTimeshift(folder, 60, ext));
    ASSERT_EQ(2u, s->commands.size());
    EXPECT_EQ(30, s->commands[0].first);
    // The strings are matched by address, cut to 32 bits, and not by content. That is why folder
    // and ext are named arrays: the command must carry the caller's own pointers.
    EXPECT_EQ(std::vector<DWORD>({DWORD(UINT_PTR(folder)), 60u, DWORD(UINT_PTR(ext))}), s->commands[0].second);
    EXPECT_EQ(34, s->commands[1].first);
    EXPECT_EQ(std::vector<DWORD>({0u}), s->commands[1].second) << "playback starts from the beginning";
    EXPECT_EQ(2, m.GetTimeshiftState(nullptr));

    struct Seek {
        int ms;
        DWORD seconds;
    } seeks[] = {{1999, 1}, {2000, 2}, {999, 0}, {0, 0}, {-1500, 0}};
    // Milliseconds are cut to whole seconds, never rounded: 1999 gives 1 and 999 gives 0. A
    // negative time is held at 0; plain division would turn -1500 into -1, which as a DWORD is a
    // huge position.
    for (const Seek& k : seeks) {
        s->commands.clear();
        ASSERT_EQ(1, m.SeekTimeshift(k.ms));
        ASSERT_EQ(1u, s->commands.size());
        EXPECT_EQ(34, s->commands[0].first);
        EXPECT_EQ(k.seconds, s->commands[0].second[0]) << k.ms;
    }

    // The source counts in seconds and the module answers in milliseconds, so 7 and 30 become 7000
    // and 30000.
    s->position[0] = 7;
    s->position[1] = 30;
    int pos = 0, dur = 0;
    ASSERT_EQ(1, m.GetTimeshiftPosition(&pos, &dur));
    EXPECT_EQ(7000, pos);
    EXPECT_EQ(30000, dur);
    s->position[0] = 3000000;  // beyond what milliseconds in an int hold
    ASSERT_EQ(1, m.GetTimeshiftPosition(&pos, &dur));
    // 3000000 s would be 3000000000 ms, above the int limit of 2147483647, so the result stops at
    // the limit instead of wrapping to a negative position.
    EXPECT_EQ(INT_MAX, pos);

    char name[260] = "";
    int offset = 0;
    s->commands.clear();
    ASSERT_EQ(1, m.GetTimeshiftSegment(2500, name, &offset));
    EXPECT_EQ(41, s->commands[0].first);
    // The segment lookup cuts to seconds just as the seek does: 2500 ms asks for second 2.
    EXPECT_EQ(2u, s->commands[0].second[0]);
    EXPECT_EQ(s->segment, name);
    EXPECT_EQ(376, offset);
}

// The graph itself is never run here, so the states seen on the filters come from the pause and
// resume alone.
TEST(Timeshift, PauseHoldsThePlaybackFiltersAndResumeRunsThemFromTheStartTime) {
    CShiftModule m;
    kit::TsSourceStandIn* s = m.HoldSource();
    kit::StreamManagerStandIn* sm = m.HoldManager(-1);
    kit::StreamManagerStandIn* video = m.HoldManager(0);
    kit::StreamManagerStandIn* audio = m.HoldManager(1);
    IBaseFilter* demux = m.HoldDemux();
    ASSERT_EQ(1, m.StartTimeshift("C:\\Shift", 60, "dat"));
    std::vector<IBaseFilter*> walk = m.TimeshiftFilters();
    ASSERT_EQ(4u, walk.size());
    EXPECT_EQ(demux, walk.back()) << "the demultiplexer comes last";
    ASSERT_EQ(1, m.PauseTimeshift());
    EXPECT_EQ(1, m.GetTimeshiftState(nullptr));
    for (kit::StreamManagerStandIn* f : {sm, video, audio})
        EXPECT_EQ(State_Paused, StateOf(static_cast<IBaseFilter*>(f)));
    EXPECT_EQ(State_Paused, StateOf(demux));
    // The start has already logged its own commands, so only the last entry belongs to the pause.
    EXPECT_EQ(33, s->commands.back().first);

    s->startTime = 123456789;
    s->commands.clear();
    ASSERT_EQ(1, m.ResumeTimeshift());
    // The order is part of the contract: 35 goes out before 32, and the scripted start time must
    // arrive unchanged in runFrom.
    EXPECT_EQ(std::vector<int>({35, 32}), Codes(s));
    EXPECT_EQ(123456789, s->runFrom);
    for (kit::StreamManagerStandIn* f : {sm, video, audio})
        EXPECT_EQ(State_Running, StateOf(static_cast<IBaseFilter*>(f)));
    EXPECT_EQ(State_Running, StateOf(demux));
    EXPECT_EQ(2, m.GetTimeshiftState(nullptr));
    // A resume without a pause runs them again and stays running.
    ASSERT_EQ(1, m.ResumeTimeshift());
    EXPECT_EQ(2, m.GetTimeshiftState(nullptr));
}

// Both rounds send the same commands; they differ only in whether the graph ran before the
// timeshift began, and the stop must bring back that state.
TEST(Timeshift, StopRunsTheGraphAgainOnlyWhenItRan) {
    CoInitialize(nullptr);
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    for (bool running : {false, true}) {
        CShiftModule m;
        kit::TsSourceStandIn* s = m.HoldSource();
        if (running) {
            ASSERT_EQ(1, m.RunGraph());
        }
        ASSERT_EQ(1, m.StartTimeshift("C:\\Shift", 60, "dat"));
        // Drops the commands of the start, so that the comparison below covers the stop alone.
        s->commands.clear();
        ASSERT_EQ(1, m.StopTimeshift());
        // The stop, then the program filter cleared.
        EXPECT_EQ(std::vector<int>({31, 3}), Codes(s));
        int state = -1;
        ASSERT_EQ(1, m.GetGraphState(&state));
        EXPECT_EQ(int(running ? CapGraphRunning : CapGraphStopped), state);
        EXPECT_EQ(0, m.GetTimeshiftState(nullptr));
    }
}

TEST(Timeshift, ARefusingSourceLeavesTheStateAndReportsTheFailure) {
    // Each case names the command code to refuse, the state to reach first and the operation that
    // sends that code. Resume appears twice because it sends two commands and either one may be
    // refused.
    struct Case {
        int refuse;
        int stateBefore;
        int (*op)(CShiftModule&);
    } cases[] = {
        {30, 0, [](CShiftModule& m) { return m.StartTimeshift("C:\\Shift", 60, "dat"); }},
        {33, 2, [](CShiftModule& m) { return m.PauseTimeshift(); }},
        {35, 1, [](CShiftModule& m) { return m.ResumeTimeshift(); }},
        {32, 1, [](CShiftModule& m) { return m.ResumeTimeshift(); }},
        {31, 2, [](CShiftModule& m) { return m.StopTimeshift(); }},
        {34, 2, [](CShiftModule& m) { return m.SeekTimeshift(5000); }},
        {36, 2,
         [](CShiftModule& m) {
             int p, d;
             return m.GetTimeshiftPosition(&p, &d);
         }},
        {41, 2,
         [](CShiftModule& m) {
             char n[260];
             int o;
             return m.GetTimeshiftSegment(5000, n, &o);
         }},
    };
    for (const Case& c : cases) {
        CShiftModule m;
        kit::TsSourceStandIn* s = m.HoldSource();
        // State 2 needs a start only, state 1 a start and then a pause, and state 0 neither.
        if (c.stateBefore >= 1) {
            ASSERT_EQ(1, m.StartTimeshift("C:\\Shift", 60, "dat"));
        }
        if (c.stateBefore == 1) {
            ASSERT_EQ(1, m.PauseTimeshift());
        }
        // Set only after the preparation, because a refusal of 33, for example, must hit the
        // operation under test and not the setup.
        s->refuse = c.refuse;
        EXPECT_EQ(0, c.op(m)) << c.refuse;
        EXPECT_EQ(c.stateBefore, m.GetTimeshiftState(nullptr)) << c.refuse;
    }
}

// Waits, polling on the platform clock, until `done` holds or a minute passes.
bool WaitUntil(const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right even when the tick counter wraps past zero between
        // the two readings.
        if (GetTickCount() - start > 60000)
            return false;
        Sleep(20);
    }
    return true;
}

// TS playback under timeshift, end to end through the slots: a pause holds what the playback
// shows while the source goes on writing; 1999 ms seeks to second 1; positions come in whole
// seconds; the segment of a position is a file of the folder with the extension; a resume plays
// on; a stop on a stopped graph leaves it stopped, on a running one runs it again.
TEST(Timeshift, TsPlaybackThroughTheStreamSource) {
    CoInitialize(nullptr);
    for (const char* module : {"quartz.dll", "TsSource.ax"})
        ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    std::string made;
    ASSERT_EQ(0, wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 8 -c:v mpeg2video -b:v 1M -c:a mp2 "
                                      "-f mpegts shift.ts",
                                      &made))
        << made;
    for (bool runningAtStop : {false, true}) {
        SCOPED_TRACE(runningAtStop ? "stopped while running" : "stopped after the graph");
        CShiftModule m;
        // The test takes its own reference so that the samples can still be read whatever the
        // graph does with the renderer; the Release at the end of the round matches it.
        wp::test::RecordingRenderer* renderer = new wp::test::RecordingRenderer();
        renderer->AddRef();
        ASSERT_TRUE(m.PlayThroughStreamSource("C:\\shift.ts", renderer));
        // The total of bytes that reached the renderer measures playback: it stands still while
        // held and grows while playing.
        auto shown = [&]() {
            size_t bytes = 0;
            for (const wp::test::RenderedSample& s : renderer->Samples())
                bytes += s.bytes.size();
            return bytes;
        };
        // The presets of -1 are not multiples of 1000, so a call that leaves them untouched fails
        // these checks too. Passing dur returns the duration from the same call as the position.
        auto position = [&](int* dur = nullptr) {
            int pos = -1, d = -1;
            EXPECT_EQ(1, m.GetTimeshiftPosition(&pos, &d));
            EXPECT_EQ(pos % 1000, 0);
            EXPECT_EQ(d % 1000, 0);
            if (dur)
                *dur = d;
            return pos;
        };
        auto duration = [&]() {
            int d = 0;
            position(&d);
            return d;
        };

        ASSERT_EQ(1, m.StartTimeshift("C:\\ApiShift", 5, "dat"));
        EXPECT_EQ(2, m.GetTimeshiftState(nullptr));
        ASSERT_EQ(1, m.RunGraph());
        // Two seconds in the store make second 1 a valid target for the later seek, and rendered
        // bytes prove that playback had begun before the pause.
        ASSERT_TRUE(WaitUntil([&]() { return duration() >= 2000 && shown() > 0; }));

        ASSERT_EQ(1, m.PauseTimeshift());
        EXPECT_EQ(1, m.GetTimeshiftState(nullptr));
        int dur = duration();
        // One more second of writing gives samples already on their way when the pause came time
        // to arrive before the count is taken.
        ASSERT_TRUE(WaitUntil([&]() { return duration() >= dur + 1000; }));
        const size_t held = shown();
        // Also refreshes dur, so the two seconds of growth awaited next are counted from this
        // look.
        const int heldAt = position(&dur);
        ASSERT_TRUE(WaitUntil([&]() { return duration() >= dur + 2000; })) << "the source goes on writing";
        EXPECT_EQ(shown(), held) << "two looks 2 s apart see the same";
        EXPECT_EQ(position(), heldAt);

        ASSERT_EQ(1, m.SeekTimeshift(1999));
        EXPECT_EQ(position(), 1000);
        char name[MAX_PATH] = "";
        int offset = -1;
        ASSERT_EQ(1, m.GetTimeshiftSegment(1999, name, &offset));
        EXPECT_STREQ("C:\\ApiShift\\Timeshift_0000.dat", name);
        // Second 1 lies past the start of the first segment, so its offset is above 0, and it
        // falls on a boundary of the 188-byte transport packets.
        EXPECT_GT(offset, 0);
        EXPECT_EQ(offset % 188, 0);
        EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);

        // Emptied before the resume, so that shown() counts only what arrives after it; a position
        // above 1000 shows movement beyond the seek target.
        renderer->Clear();
        ASSERT_EQ(1, m.ResumeTimeshift());
        EXPECT_EQ(2, m.GetTimeshiftState(nullptr));
        ASSERT_TRUE(WaitUntil([&]() { return shown() > 0 && position() > 1000; })) << "playback goes on";

        // One round stops the graph before the timeshift and the other after it, so both branches
        // of the stop are reached.
        if (!runningAtStop) {
            ASSERT_EQ(1, m.StopGraph());
        }
        ASSERT_EQ(1, m.StopTimeshift());
        EXPECT_EQ(0, m.GetTimeshiftState(nullptr));
        int state = -1;
        ASSERT_EQ(1, m.GetGraphState(&state));
        EXPECT_EQ(int(runningAtStop ? CapGraphRunning : CapGraphStopped), state);
        EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES) << "the segments go with the timeshift";
        if (runningAtStop) {
            ASSERT_EQ(1, m.StopGraph());
        }
        m.DropStreamSource();
        m.Graph()->Graph()->RemoveFilter(renderer);
        renderer->Release();
    }
}

// The stream-source recording of TS playback (under timeshift, so the file arrives at its own
// pace): format 3 keeps the program filter, format 4 records the whole stream; the record task
// starts the source's recording once the graph runs, the stop ends it, and what it wrote is one
// run of the stream's packets, read by ffprobe in each part of the split size.
TEST(Timeshift, StreamSourceRecordingOfTsPlayback) {
    CoInitialize(nullptr);
    for (const char* module : {"quartz.dll", "TsSource.ax"})
        ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    std::string made;
    ASSERT_EQ(0,
              wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=80:allf=t "
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg2video -b:v 6M "
                                   "-c:a mp2 -f mpegts record.ts",
                                   &made))
        << made;
    const std::vector<BYTE> file = wp::test::ReadHostFile(wp::test::DrivePath("record.ts"));
    ASSERT_GT(file.size(), 2u << 20);
    const DWORD kAudioPid = 0x101;
    // A split of 0 means one file without a size limit; audio tells whether packets of the audio
    // PID are expected in the recording.
    struct Case {
        int format;
        const char* name;
        int split_MB;
        bool audio;
        size_t minParts;
    };
    const Case cases[] = {{3, "C:\\program.ts", 0, false, 1}, {4, "C:\\whole.ts", 1, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CShiftModule m;
        // The graph is put together by hand and not by BuildGraph, so the settings that describe
        // stream playback are filled in here.
        m.Config().graphMode = CapGraphPlayback;
        m.Config().fileKind = 2;
        wp::test::RecordingRenderer* renderer = new wp::test::RecordingRenderer();
        renderer->AddRef();
        ASSERT_TRUE(m.PlayThroughStreamSource("C:\\record.ts", renderer));
        ASSERT_TRUE(m.StreamSource()->SetProgramFilter(1, 1, &kAudioPid));
        ASSERT_EQ(1, m.StartTimeshift("C:\\RecShift", 5, "dat"));
        ASSERT_EQ(1, m.RunGraph());
        ASSERT_EQ(1, m.Record(1, c.format, c.name, 0, c.split_MB));
        // Nothing signals this event, so waiting on it is a plain delay.
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        auto recorded = [&]() { return GetFileAttributesA(c.name) != INVALID_FILE_ATTRIBUTES; };
        // Record only sets up the task. Each poll runs the timed tasks by hand until the file
        // exists and three of the four seconds are stored, so that the recording has content.
        ASSERT_TRUE(WaitUntil([&]() {
            WaitForSingleObject(never, 100);
            m.RunTimedTasks();
            int pos = 0, dur = 0;
            m.GetTimeshiftPosition(&pos, &dur);
            return recorded() && dur >= 3000;
        }));
        CloseHandle(never);
        ASSERT_EQ(1, m.Record(0, c.format, c.name, 0, c.split_MB));
        m.StopTimeshift();
        m.StopGraph();

        std::vector<BYTE> all;
        size_t parts = 0;
        // Part 0 has the plain name and later ones a number before the extension: C:\whole.ts,
        // then C:\whole_1.ts. The first missing name ends the search.
        for (int n = 0;; ++n) {
            std::string part = c.name;
            if (n)
                part = part.substr(0, part.size() - 3) + "_" + std::to_string(n) + ".ts";
            if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES)
                break;
            ++parts;
            std::string host = wp::test::DrivePath(part.substr(3));
            std::vector<BYTE> bytes = wp::test::ReadHostFile(host);
            // Without a split the size is compared with itself and passes; with 1 the limit is
            // 1048576 bytes.
            EXPECT_LE(bytes.size(), c.split_MB ? size_t(c.split_MB) << 20 : bytes.size()) << part;
            std::string probe;
            ASSERT_EQ(0,
                      wp::test::RunInDrive(
                          "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + host + "' 2>&1", &probe));
            EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << part << ": " << probe;
            EXPECT_EQ(probe.find("mp2") != std::string::npos, c.audio) << part << ": " << probe;
            // A later part begins with copies of the program tables, marked discontinuous.
            size_t from = 0;
            // Bit 0x20 says the packet has an adaptation field, the next byte is its length, and
            // 0x80 in the flags marks a discontinuity. The flags exist only when the length is not
            // zero, so it is tested first.
            auto marked = [&](size_t at) { return (bytes[at + 3] & 0x20) && bytes[at + 4] && (bytes[at + 5] & 0x80); };
            // The first part is kept whole because n is 0; in later ones the copied tables must
            // go, or the joined parts would not match the source stream.
            while (n && from + 188 <= bytes.size() && marked(from))
                from += 188;
            all.insert(all.end(), bytes.begin() + long(from), bytes.end());
        }
        EXPECT_GE(parts, c.minParts);
        // What the recording holds is one run of the stream's packets (less the program
        // filter's) from its start to its stop.
        std::vector<BYTE> stream;
        // The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x01 give 0x101, the
        // audio PID, which is left out when the program filter applies.
        for (size_t at = 0; at + 188 <= file.size(); at += 188)
            if (c.audio || ((DWORD(file[at + 1] & 0x1F) << 8) | file[at + 2]) != kAudioPid)
                stream.insert(stream.end(), file.begin() + long(at), file.begin() + long(at + 188));
        // An empty recording would be found in any stream, so the search below means something
        // only with a fair amount of data.
        ASSERT_GT(all.size(), 188u * 100);
        EXPECT_EQ(all.size() % 188, 0u);
        // The recording may begin late and end early, but a lost, repeated or reordered packet,
        // also at the joint between two parts, breaks the match.
        EXPECT_NE(std::search(stream.begin(), stream.end(), all.begin(), all.end()), stream.end());
        bool audio = false;
        for (size_t at = 0; at + 188 <= all.size(); at += 188)
            audio |= ((DWORD(all[at + 1] & 0x1F) << 8) | all[at + 2]) == kAudioPid;
        EXPECT_EQ(audio, c.audio);
        m.DropStreamSource();
        renderer->Release();
    }
}

}  // namespace
