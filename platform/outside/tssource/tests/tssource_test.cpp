// The transport-stream source as a registered module: transport and program streams that ffmpeg
// makes at test time, read from a file or passed on from a receiver's push source, into a
// recording renderer or the demultiplexer; the commands and their answers; bad input; the filter
// contract.
#include <stdio.h>
#include <uuids.h>

#include <filter_harness.h>
#include <graph_testing.h>
#include <outside_testing.h>
#include <push_source.h>
#include <recording_renderer.h>
#include <sim/machine.h>

#include <OrlaFilters.h>
#include <OutsideFilters.h>

#include "ts_scan.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using outside::test::HostPath;
using outside::test::Output;
using outside::test::Wide;
using wp::test::RegisterModule;

const DWORD kVideoPid = 0x100, kAudioPid = 0x101;

// A stream of 2 s (or `seconds`) of 320x240 MPEG-2 video at 25 frames/s and 48 kHz stereo audio
// of the codec, in the container ffmpeg's format names; its Windows name. Noisy pictures make a
// stream of about the given video bit rate.
std::string MakeStream(const char* name, const char* format, const char* audio, int seconds = 2,
                       const char* noisyRate = nullptr) {
    std::string windows = std::string("C:\\") + name;
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25") +
                      (noisyRate ? ",noise=alls=80:allf=t" : "") +
                      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                      " -c:v mpeg2video -b:v " + (noisyRate ? noisyRate : "1M") + " -c:a " + std::string(audio) +
                      " -ac 2 -ar 48000 -f " + format + " '" + HostPath(windows) + "' 2>&1";
    std::string out = Output(cmd);
    EXPECT_EQ(out, "") << cmd;
    return windows;
}

// Packets by PID, in order.
std::map<DWORD, std::vector<std::vector<BYTE>>> ByPid(const std::vector<BYTE>& ts) {
    std::map<DWORD, std::vector<std::vector<BYTE>>> pids;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        EXPECT_EQ(ts[at], 0x47) << at;
        DWORD pid = (DWORD(ts[at + 1] & 0x1F) << 8) | ts[at + 2];
        pids[pid].emplace_back(ts.begin() + long(at), ts.begin() + long(at + 188));
    }
    return pids;
}

std::vector<BYTE> Joined(const std::vector<wp::test::RenderedSample>& samples) {
    std::vector<BYTE> all;
    for (const wp::test::RenderedSample& s : samples)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

class TsSourceGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, RegisterModule("TsSource.ax"));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TsStreamSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&source));
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"TS Stream Manager"));
        ASSERT_EQ(S_OK, source->QueryInterface(IID_ITsStreamSource, (void**)&commands));
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, (void**)&files));
    }
    void TearDown() override {
        for (IUnknown* u : {(IUnknown*)files, (IUnknown*)commands, (IUnknown*)source, (IUnknown*)graph})
            if (u)
                u->Release();
        if (renderer)
            renderer->Release();
        CoUninitialize();
    }
    HRESULT Load(const std::string& windows) { return files->Load((LPCOLESTR)Wide(windows).c_str(), nullptr); }
    // source output -> recording renderer
    void Record() {
        renderer = new wp::test::RecordingRenderer();
        renderer->AddRef();
        ASSERT_EQ(S_OK, graph->AddFilter(renderer, u"Recorder"));
        ASSERT_EQ(S_OK, outside::test::Link(graph, source, renderer));
    }
    HRESULT LeaveOut(std::vector<DWORD> pids) {
        std::vector<DWORD> block = {0, DWORD(pids.size())};
        block.insert(block.end(), pids.begin(), pids.end());
        return commands->Command(3, block.data());
    }
    HRESULT Query(int code, DWORD mode, DWORD* a, DWORD* b, DWORD* c) {
        ULONG_PTR block[4] = {mode, ULONG_PTR(a), ULONG_PTR(b), ULONG_PTR(c)};
        return commands->Command(code, block);
    }
    DWORD Flags(DWORD pid) {
        DWORD flags = 0xFFFF;
        ULONG_PTR block[2] = {pid, ULONG_PTR(&flags)};
        EXPECT_EQ(S_OK, commands->Command(8, block));
        return flags;
    }
    IGraphBuilder* graph = nullptr;
    IBaseFilter* source = nullptr;
    ITsStreamSource* commands = nullptr;
    IFileSourceFilter* files = nullptr;
    wp::test::RecordingRenderer* renderer = nullptr;
};

// The whole file comes out as it is; with a program filter, every packet but those of the PIDs
// left out, in order; what ffprobe reads of the result follows.
TEST_F(TsSourceGraph, PassesTheFileLeavingOutTheProgramFiltersPids) {
    std::string windows = MakeStream("plain.ts", "mpegts", "mp2");
    std::vector<BYTE> file = wp::test::ReadHostFile(HostPath(windows));
    ASSERT_GT(file.size(), 188u * 100);
    ASSERT_EQ(S_OK, Load(windows));
    Record();
    ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    EXPECT_EQ(Joined(renderer->Samples()), file);

    renderer->Clear();
    ASSERT_EQ(S_OK, LeaveOut({kAudioPid}));
    ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    std::vector<BYTE> filtered = Joined(renderer->Samples());
    auto want = ByPid(file), got = ByPid(filtered);
    EXPECT_EQ(got.count(kAudioPid), 0u);
    want.erase(kAudioPid);
    EXPECT_EQ(got, want);
    std::string out = HostPath("C:\\filtered.ts");
    FILE* f = fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(filtered.data(), 1, filtered.size(), f);
    fclose(f);
    std::string probe = Output("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of "
                               "csv=p=0 '" +
                               out + "' 2>&1");
    EXPECT_NE(probe.find("mpeg2video,50"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("mp2,"), std::string::npos) << probe;

    renderer->Clear();
    ASSERT_EQ(S_OK, LeaveOut({}));
    ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    EXPECT_EQ(Joined(renderer->Samples()), file) << "an empty program filter passes everything again";
}

// After a run the source answers the video size, the audio kind and the PIDs' flags.
TEST_F(TsSourceGraph, AnswersWhatItLearnedOfTheStream) {
    struct Case {
        const char* file;
        const char* codec;
        DWORD kind;
    };
    const Case cases[] = {
        {"mp2.ts", "mp2", kAudioLayer2}, {"ac3.ts", "ac3", kAudioAc3}, {"mp3.ts", "libmp3lame", kAudioLayer3}};
    Record();
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, Load(MakeStream(c.file, "mpegts", c.codec)));
        ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000)) << c.file;
        DWORD a = 0, b = 0, d = 7;
        ASSERT_EQ(S_OK, Query(5, 1, &a, &b, &d));
        EXPECT_EQ(a, 320u) << c.file;
        EXPECT_EQ(b, 240u) << c.file;
        EXPECT_EQ(d, 0u);
        ASSERT_EQ(S_OK, Query(6, 1, &a, &b, &d));
        EXPECT_EQ(a, c.kind) << c.file;
        EXPECT_EQ(b, 48000u) << c.file;
        EXPECT_EQ(d, 2u) << c.file;
        EXPECT_EQ(Flags(kVideoPid), 1u);
        EXPECT_EQ(Flags(kAudioPid), 1u);
        EXPECT_EQ(Flags(0x1234), 0u) << "a PID the stream never carried";
        ASSERT_EQ(S_OK, Query(5, 0, nullptr, nullptr, nullptr)) << "mode 0 forgets";
        ASSERT_EQ(S_OK, Query(5, 1, &a, &b, &d));
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(Flags(kVideoPid), 0u);
    }
}

// A program-stream file: its kinds answered at once, delivered as a program stream the
// demultiplexer takes.
TEST_F(TsSourceGraph, ProgramStreamFilesIntoTheDemultiplexer) {
    ASSERT_EQ(S_OK, RegisterModule("Tolvar.dll"));
    struct Case {
        const char* file;
        const char* codec;
        DWORD kind;
    };
    const Case cases[] = {{"mp2.vob", "mp2", kAudioLayer2}, {"ac3.vob", "ac3", kAudioAc3}};
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, Load(MakeStream(c.file, "vob", c.codec))) << c.file;
        DWORD audio = 9, video = 9;
        ULONG_PTR block[2] = {ULONG_PTR(&audio), ULONG_PTR(&video)};
        ASSERT_EQ(S_OK, commands->Command(52, block));
        EXPECT_EQ(audio, c.kind) << c.file;
        EXPECT_EQ(video, 1u) << c.file;
    }
    IBaseFilter* demux = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TsDemuxFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux));
    ASSERT_EQ(S_OK, graph->AddFilter(demux, u"MPEG2 Demuxer"));
    GUID subtype = GUID_NULL;
    ASSERT_EQ(S_OK, outside::test::Link(graph, source, demux, &subtype));
    EXPECT_EQ(subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
    demux->Release();
    DWORD audio = 0, video = 0;
    ULONG_PTR block[2] = {ULONG_PTR(&audio), ULONG_PTR(&video)};
    ASSERT_EQ(S_OK, Load(MakeStream("again.ts", "mpegts", "mp2")));
    EXPECT_EQ(E_UNEXPECTED, commands->Command(52, block)) << "a transport stream has no program-stream kinds";
}

// A receiver's stream on the input goes out filtered, also in samples larger than one buffer;
// command 2 with 0 drops it until 1.
TEST_F(TsSourceGraph, PassesOnAReceiversStream) {
    std::vector<BYTE> file = wp::test::ReadHostFile(HostPath(MakeStream("live.ts", "mpegts", "mp2")));
    ASSERT_GT(file.size(), 188u * 1000);
    struct Run {
        ULONG chunk;
        std::vector<DWORD> leaveOut;
        bool hold;
    };
    const Run runs[] = {{188 * 20, {}, false}, {188 * 700, {kVideoPid}, false}, {188 * 20, {}, true}};
    Record();
    for (const Run& r : runs) {
        wp::test::PushSource* receiver = outside::test::NewBytePushSource(file, MEDIASUBTYPE_MPEG2_TRANSPORT, r.chunk);
        receiver->AddRef();
        ASSERT_EQ(S_OK, graph->AddFilter(receiver, u"Receiver"));
        ASSERT_EQ(S_OK, outside::test::Link(graph, receiver, source));
        ASSERT_EQ(S_OK, LeaveOut(r.leaveOut));
        DWORD hold = r.hold ? 0 : 1;
        ASSERT_EQ(S_OK, commands->Command(2, &hold));
        renderer->Clear();
        ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
        auto want = ByPid(file);
        for (DWORD pid : r.leaveOut)
            want.erase(pid);
        if (r.hold)
            want.clear();
        EXPECT_EQ(ByPid(Joined(renderer->Samples())), want) << r.chunk;
        ASSERT_EQ(S_OK, graph->RemoveFilter(receiver));
        receiver->Release();
    }
}

TEST_F(TsSourceGraph, RefusesBadInput) {
    EXPECT_EQ(E_POINTER, files->Load(nullptr, nullptr));
    EXPECT_TRUE(FAILED(Load("C:\\missing.ts")));
    std::string text = HostPath("C:\\text.ts");
    FILE* f = fopen(text.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 1000; ++i)
        fputs("not a stream ", f);
    fclose(f);
    EXPECT_EQ(VFW_E_UNKNOWN_FILE_TYPE, Load("C:\\text.ts"));
    std::string empty = HostPath("C:\\empty.ts");
    fclose(fopen(empty.c_str(), "wb"));
    EXPECT_EQ(VFW_E_UNKNOWN_FILE_TYPE, Load("C:\\empty.ts"));
    std::u16string longName(400, u'a');
    EXPECT_TRUE(FAILED(files->Load((LPCOLESTR)longName.c_str(), nullptr)));
    LPOLESTR name = nullptr;
    EXPECT_EQ(S_FALSE, files->GetCurFile(&name, nullptr)) << "nothing loaded";
    EXPECT_EQ(E_POINTER, files->GetCurFile(nullptr, nullptr));

    for (int code : {2, 3, 4, 5, 6, 8, 9, 20, 22, 30, 32, 34, 35, 36, 41, 52, 62})
        EXPECT_EQ(E_POINTER, commands->Command(code, nullptr)) << code;
    std::vector<DWORD> many(300);
    for (DWORD i = 0; i < 300; ++i)
        many[i] = 0x200 + i;
    EXPECT_EQ(S_OK, LeaveOut(std::vector<DWORD>(many.begin(), many.begin() + 299)));
    EXPECT_EQ(E_INVALIDARG, LeaveOut(many));
    EXPECT_EQ(E_INVALIDARG, LeaveOut({8192}));
    DWORD a = 0;
    EXPECT_EQ(E_POINTER, Query(5, 1, &a, nullptr, &a));
    for (int code : {0, 23, 40, 99, -1})
        EXPECT_EQ(E_NOTIMPL, commands->Command(code, &a)) << code;

    std::string windows = MakeStream("busy.ts", "mpegts", "mp2");
    ASSERT_EQ(S_OK, Load(windows));
    ASSERT_EQ(S_OK, files->GetCurFile(&name, nullptr));
    EXPECT_EQ(std::u16string((const char16_t*)name), Wide(windows));
    CoTaskMemFree(name);
    Record();
    IMediaControl* control = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_EQ(VFW_E_WRONG_STATE, Load(windows));
    control->Stop();
    control->Release();
    EXPECT_EQ(S_OK, commands->Command(51, nullptr));
    EXPECT_EQ(S_FALSE, files->GetCurFile(&name, nullptr)) << "the teardown lets the file go";

    // An empty name loads no file and lets an open one go; the next name is loaded as before.
    ASSERT_EQ(S_OK, Load(windows));
    EXPECT_EQ(S_OK, Load(""));
    EXPECT_EQ(S_FALSE, files->GetCurFile(&name, nullptr)) << "an empty name keeps no file";
    ASSERT_EQ(S_OK, Load(windows));
    ASSERT_EQ(S_OK, files->GetCurFile(&name, nullptr));
    CoTaskMemFree(name);
}

// The parts of a recording named `base` in order: base.ts, base_1.ts, ... as long as they exist.
std::vector<std::string> PartsOf(const std::string& windowsBase) {
    std::vector<std::string> parts;
    std::string stem = windowsBase.substr(0, windowsBase.size() - 3);
    for (int n = 0;; ++n) {
        std::string name = n ? stem + "_" + std::to_string(n) + ".ts" : windowsBase;
        FILE* f = fopen(HostPath(name).c_str(), "rb");
        if (!f)
            return parts;
        fclose(f);
        parts.push_back(name);
    }
}

std::string Probe(const std::string& windows) {
    return Output("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + HostPath(windows) + "' 2>&1");
}

// Waits, polling on the platform clock, until `done` holds or `limit_ms` passes.
bool WaitUntil(const std::function<bool()>& done, DWORD limit_ms = 60000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > limit_ms)
            return false;
        Sleep(20);
    }
    return true;
}

// Command 20 writes the whole stream or what the program filter keeps, from a file or a
// receiver, into one file or parts of the split size cut at packets; each part reads alone and
// together they hold every packet once. Command 21 ends it.
TEST_F(TsSourceGraph, RecordsTheStreamWholeOrFilteredIntoParts) {
    const std::string small = MakeStream("rec_src.ts", "mpegts", "mp2");
    const std::string big = MakeStream("rec_big.ts", "mpegts", "mp2", 4, "6M");
    struct Case {
        const char* out;
        const std::string& source;
        std::vector<DWORD> leaveOut;
        DWORD split_MB;
        bool live;
        size_t minParts;
    };
    const Case cases[] = {
        {"C:\\whole.ts", small, {}, 0x40000000, false, 1},
        {"C:\\video.ts", small, {kAudioPid}, 0x40000000, false, 1},
        {"C:\\parts.ts", big, {}, 1, false, 3},
        {"C:\\live.ts", big, {kVideoPid}, 0x40000000, true, 1},
    };
    Record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<BYTE> file = wp::test::ReadHostFile(HostPath(c.source));
        wp::test::PushSource* receiver = nullptr;
        if (c.live) {
            receiver = outside::test::NewBytePushSource(file, MEDIASUBTYPE_MPEG2_TRANSPORT, 188 * 50);
            receiver->AddRef();
            ASSERT_EQ(S_OK, graph->AddFilter(receiver, u"Receiver"));
            ASSERT_EQ(S_OK, outside::test::Link(graph, receiver, source));
        } else {
            ASSERT_EQ(S_OK, Load(c.source));
        }
        ASSERT_EQ(S_OK, LeaveOut(c.leaveOut));
        ULONG_PTR block[3] = {ULONG_PTR(c.out), c.split_MB, 0};
        ASSERT_EQ(S_OK, commands->Command(20, block));
        ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
        EXPECT_EQ(S_OK, commands->Command(21, nullptr));
        EXPECT_EQ(S_FALSE, commands->Command(21, nullptr)) << "nothing is recording any more";

        std::vector<std::string> parts = PartsOf(c.out);
        ASSERT_GE(parts.size(), c.minParts);
        std::vector<BYTE> all;
        for (const std::string& part : parts) {
            std::vector<BYTE> bytes = wp::test::ReadHostFile(HostPath(part));
            EXPECT_EQ(bytes.size() % 188, 0u) << part;
            if (c.split_MB != 0x40000000) {
                EXPECT_LE(bytes.size(), size_t(c.split_MB) << 20) << part;
            }
            std::string probe = Probe(part);
            EXPECT_NE(probe.find(c.leaveOut.empty() || c.leaveOut[0] != kVideoPid ? "mpeg2video" : "mp2"),
                      std::string::npos)
                << part << ": " << probe;
            // A later part begins with copies of the program tables, marked discontinuous.
            size_t from = 0;
            auto marked = [&](size_t at) { return (bytes[at + 3] & 0x20) && bytes[at + 4] && (bytes[at + 5] & 0x80); };
            while (part != parts[0] && from + 188 <= bytes.size() && marked(from))
                from += 188;
            all.insert(all.end(), bytes.begin() + long(from), bytes.end());
        }
        auto want = ByPid(file);
        for (DWORD pid : c.leaveOut)
            want.erase(pid);
        EXPECT_EQ(ByPid(all), want);
        if (receiver) {
            ASSERT_EQ(S_OK, graph->RemoveFilter(receiver));
            receiver->Release();
        }
    }
    ASSERT_EQ(S_OK, LeaveOut({}));
}

// A disk that fills mid-recording ends the recording, not the playback: command 21 reports the
// failure and what was written is whole packets that read.
TEST_F(TsSourceGraph, ARecordingOnAFullDiskEndsWithTheFailureAndAReadableFile) {
    const std::string windows = MakeStream("full_src.ts", "mpegts", "mp2", 4, "2M");
    ASSERT_EQ(S_OK, Load(windows));
    Record();
    ULONG_PTR block[3] = {ULONG_PTR("C:\\full.ts"), 0x40000000, 0};
    ASSERT_EQ(S_OK, commands->Command(20, block));
    WpMachineSetDiskLimit("C:\\", 400000);
    EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    WpMachineSetDiskLimit("C:\\", ~0ull);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), commands->Command(21, nullptr));
    std::vector<BYTE> bytes = wp::test::ReadHostFile(HostPath("C:\\full.ts"));
    EXPECT_GT(bytes.size(), 100000u);
    EXPECT_LE(bytes.size(), 400000u);
    EXPECT_EQ(bytes.size() % 188, 0u);
    EXPECT_NE(Probe("C:\\full.ts").find("mpeg2video"), std::string::npos);
    EXPECT_EQ(Joined(renderer->Samples()), wp::test::ReadHostFile(HostPath(windows))) << "the playback went on";
}

// The PCR of a packet in 27 MHz units, or -1.
LONGLONG PcrOf(const BYTE* p) {
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return -1;
    LONGLONG base =
        (LONGLONG(p[6]) << 25) | (LONGLONG(p[7]) << 17) | (LONGLONG(p[8]) << 9) | (LONGLONG(p[9]) << 1) | (p[10] >> 7);
    return base * 300 + ((LONGLONG(p[10] & 1) << 8) | p[11]);
}

struct ShiftCalls {
    ITsStreamSource* s;
    HRESULT Start(const char* folder, int minutes, const char* ext) {
        ULONG_PTR block[3] = {ULONG_PTR(folder), ULONG_PTR(minutes), ULONG_PTR(ext)};
        return s->Command(30, block);
    }
    HRESULT Seek(DWORD second) { return s->Command(34, &second); }
    ULONG Position(ULONG* duration = nullptr) {
        ULONG pos = 999, dur = 999;
        ULONG_PTR block[2] = {ULONG_PTR(&pos), ULONG_PTR(&dur)};
        EXPECT_EQ(S_OK, s->Command(36, block));
        if (duration)
            *duration = dur;
        return pos;
    }
    ULONG Duration() {
        ULONG dur = 0;
        Position(&dur);
        return dur;
    }
    LONGLONG StartTime() {
        LONGLONG t = -1;
        EXPECT_EQ(S_OK, s->Command(35, &t));
        return t;
    }
    HRESULT Segment(DWORD second, std::string* name, ULONG* offset) {
        char buffer[MAX_PATH] = "";
        ULONG_PTR block[3] = {second, ULONG_PTR(buffer), ULONG_PTR(offset)};
        HRESULT hr = s->Command(41, block);
        *name = buffer;
        return hr;
    }
};

// Timeshift of a file: the file goes into the segments at its own pace while the output plays
// back from them; a hold stops the output while the writing goes on and the start time moves by
// the hold; a seek to second 1 plays from the first packet of that second, which the source's
// PCRs place; a stop deletes the segments.
TEST_F(TsSourceGraph, TimeshiftOfAFileHoldsSeeksAndPlaysBackFromItsSegments) {
    const std::string windows = MakeStream("shift.ts", "mpegts", "mp2", 8);
    const std::vector<BYTE> file = wp::test::ReadHostFile(HostPath(windows));
    ASSERT_EQ(S_OK, Load(windows));
    Record();
    ShiftCalls shift{commands};
    ASSERT_EQ(S_OK, shift.Start("C:\\Shift", 5, "dat"));
    ASSERT_EQ(S_OK, shift.Seek(0));
    const std::string segment0 = "C:\\Shift\\Timeshift_0000.dat";
    IMediaControl* control = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
    // A graph slow to run after the store started (a loaded machine): that wait is none of the
    // stream's seconds.
    Sleep(1500);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    auto delivered = [&]() { return Joined(renderer->Samples()).size(); };
    ASSERT_TRUE(WaitUntil([&]() { return shift.Duration() >= 2 && delivered() > 0; }));

    ASSERT_EQ(S_OK, commands->Command(33, nullptr));
    const LONGLONG held = shift.StartTime();
    ULONG dur = shift.Duration();
    ASSERT_TRUE(WaitUntil([&]() { return shift.Duration() >= dur + 1; })) << "the file goes on into the store";
    const size_t before = delivered();
    const ULONG position = shift.Position(&dur);
    const size_t stored = wp::test::ReadHostFile(HostPath(segment0)).size();
    ASSERT_TRUE(WaitUntil([&]() { return shift.Duration() >= dur + 2; }));
    EXPECT_EQ(delivered(), before) << "held: nothing went out";
    EXPECT_EQ(shift.Position(), position);
    EXPECT_GT(wp::test::ReadHostFile(HostPath(segment0)).size(), stored);
    LONGLONG resume = shift.StartTime();
    EXPECT_GE(resume - held, 2 * 10000000LL) << "the start time moves by the hold";

    ASSERT_EQ(S_OK, shift.Seek(1));
    renderer->Clear();
    EXPECT_EQ(shift.Position(), 1u);
    std::string name;
    ULONG offset = 0;
    ASSERT_EQ(S_OK, shift.Segment(1, &name, &offset));
    EXPECT_EQ(name, segment0);
    EXPECT_EQ(offset % 188, 0u);
    // Second 1 starts at the first packet whose PCR is 1 s past the first PCR.
    LONGLONG first = -1;
    size_t second1 = 0;
    for (size_t at = 0; at + 188 <= file.size() && !second1; at += 188) {
        LONGLONG pcr = PcrOf(&file[at]);
        if (pcr < 0)
            continue;
        if (first < 0)
            first = pcr;
        else if (pcr - first >= 27000000)
            second1 = at;
    }
    ASSERT_GT(second1, 0u);
    EXPECT_GE(offset, file.size() > second1 ? 0u : 1u);
    EXPECT_LE(offset, second1);
    for (size_t at = offset; at < second1; at += 188)
        EXPECT_EQ(PcrOf(&file[at]), -1) << "no PCR between the second's first packet and its PCR: " << at;

    ASSERT_EQ(S_OK, commands->Command(32, &resume));
    IMediaEvent* events = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&events));
    long code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(60000, &code));
    EXPECT_EQ(code, EC_COMPLETE);
    events->Release();
    EXPECT_EQ(wp::test::ReadHostFile(HostPath(segment0)), file) << "the whole file went into the store";
    std::vector<BYTE> played = Joined(renderer->Samples());
    EXPECT_TRUE(played == std::vector<BYTE>(file.begin() + long(offset), file.end()))
        << "played " << played.size() << " bytes from second 1 at " << offset << " of " << file.size();
    EXPECT_EQ(shift.Position(&dur), dur);
    EXPECT_EQ(dur, 7u);
    control->Stop();
    control->Release();

    EXPECT_EQ(VFW_E_WRONG_STATE, files->Load((LPCOLESTR)Wide(windows).c_str(), nullptr));
    ASSERT_EQ(S_OK, commands->Command(31, nullptr));
    EXPECT_EQ(S_FALSE, commands->Command(31, nullptr));
    EXPECT_EQ(GetFileAttributesA(segment0.c_str()), INVALID_FILE_ATTRIBUTES) << "the segments go with the stop";
    EXPECT_NE(GetFileAttributesA("C:\\Shift"), INVALID_FILE_ATTRIBUTES) << "the folder stays";
}

// One transport packet of PID 0x100 carrying only a PCR of `time_27mhz`.
std::vector<BYTE> PcrPacket(LONGLONG time_27mhz, bool discontinuity = false) {
    std::vector<BYTE> p(188, 0xFF);
    LONGLONG base = time_27mhz / 300, ext = time_27mhz % 300;
    p[0] = 0x47, p[1] = 0x01, p[2] = 0x00, p[3] = 0x20;
    p[4] = 183, p[5] = BYTE(0x10 | (discontinuity ? 0x80 : 0));
    p[6] = BYTE(base >> 25), p[7] = BYTE(base >> 17), p[8] = BYTE(base >> 9), p[9] = BYTE(base >> 1);
    p[10] = BYTE(((base & 1) << 7) | 0x7E | (ext >> 8)), p[11] = BYTE(ext);
    return p;
}

// A receiver's stream under timeshift and a recording at once: 200 s of PCRs (across the PCR's
// wrap and a discontinuity that counts no time) pushed faster than real time. The ring of a
// one-minute timeshift keeps two 60 s segments; earlier seconds are gone, a seek or a segment
// query before them lands on the oldest second kept; the recording has every packet.
TEST_F(TsSourceGraph, TimeshiftOfAReceiversStreamKeepsItsRingAndRecords) {
    const LONGLONG second = 27000000, wrap = (LONGLONG(1) << 33) * 300;
    std::vector<BYTE> stream;
    LONGLONG pcr = wrap - 50 * second;  // wraps at 50 s
    for (int half = 0; half < 400; ++half) {
        bool jump = half == 300;  // at 150 s the PCR jumps to a new base
        if (jump)
            pcr = 12345 * second;
        std::vector<BYTE> p = PcrPacket(pcr % wrap, jump);
        stream.insert(stream.end(), p.begin(), p.end());
        pcr += second / 2;
    }
    wp::test::PushSource* receiver = outside::test::NewBytePushSource(stream, MEDIASUBTYPE_MPEG2_TRANSPORT, 188 * 7);
    receiver->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(receiver, u"Receiver"));
    ASSERT_EQ(S_OK, outside::test::Link(graph, receiver, source));
    Record();
    ShiftCalls shift{commands};
    ASSERT_EQ(S_OK, shift.Start("C:\\Ring\\", 1, "ts"));
    ULONG_PTR block[3] = {ULONG_PTR("C:\\ring_rec.ts"), 0x40000000, 0};
    ASSERT_EQ(S_OK, commands->Command(20, block));
    ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
    ASSERT_EQ(S_OK, commands->Command(21, nullptr));
    EXPECT_EQ(wp::test::ReadHostFile(HostPath("C:\\ring_rec.ts")), stream);

    // 400 packets half a second apart, less the jump's step: seconds 0 to 199; second 150 begins
    // at packet 301, segment 3 (second 180) at packet 361.
    ULONG dur = 0;
    shift.Position(&dur);
    EXPECT_EQ(dur, 199u);
    struct Seg {
        const char* name;
        bool kept;
    };
    const Seg segs[] = {{"C:\\Ring\\Timeshift_0000.ts", false},
                        {"C:\\Ring\\Timeshift_0001.ts", false},
                        {"C:\\Ring\\Timeshift_0002.ts", true},
                        {"C:\\Ring\\Timeshift_0003.ts", true}};
    for (const Seg& s : segs)
        EXPECT_EQ(GetFileAttributesA(s.name) != INVALID_FILE_ATTRIBUTES, s.kept) << s.name;
    std::vector<BYTE> kept = wp::test::ReadHostFile(HostPath(segs[2].name));
    std::vector<BYTE> last = wp::test::ReadHostFile(HostPath(segs[3].name));
    kept.insert(kept.end(), last.begin(), last.end());
    // Seconds 120 on: packets 240 on.
    EXPECT_TRUE(kept == std::vector<BYTE>(stream.end() - long(kept.size()), stream.end()));
    EXPECT_EQ(kept.size(), (400u - 240u) * 188u);

    struct Query {
        DWORD second;
        const char* segment;
        ULONG offset, position;
    };
    const Query queries[] = {
        {0, segs[2].name, 0, 120},          {150, segs[2].name, 61 * 188, 150},  {180, segs[3].name, 0, 180},
        {199, segs[3].name, 38 * 188, 199}, {5000, segs[3].name, 38 * 188, 199},
    };
    for (const Query& q : queries) {
        std::string name;
        ULONG offset = 1;
        ASSERT_EQ(S_OK, shift.Segment(q.second, &name, &offset)) << q.second;
        EXPECT_EQ(name, q.segment) << q.second;
        EXPECT_EQ(offset, q.offset) << q.second;
        ASSERT_EQ(S_OK, shift.Seek(q.second));
        EXPECT_EQ(shift.Position(), q.position) << q.second;
    }
    ASSERT_EQ(S_OK, graph->RemoveFilter(receiver));
    receiver->Release();
    ASSERT_EQ(S_OK, commands->Command(31, nullptr));
    for (const Seg& s : segs)
        EXPECT_EQ(GetFileAttributesA(s.name), INVALID_FILE_ATTRIBUTES) << s.name;
}

// The stream's seconds are its PCR's from the first PCR on, however late the packets before it
// arrive (a graph slow to run after the store started, a receiver starved for a moment): two
// packets without PCR, a pause, two more, then PCRs 100 ms apart; second n begins at the PCR n
// seconds past the first.
TEST_F(TsSourceGraph, TimeshiftSecondsFollowThePcrWhateverTheLeadInsArrival) {
    const LONGLONG tick = 2700000;  // 100 ms
    std::vector<BYTE> leadIn(188 * 4, 0xFF), timed;
    for (size_t at = 0; at < leadIn.size(); at += 188)
        leadIn[at] = 0x47, leadIn[at + 1] = 0x00, leadIn[at + 2] = 0x00, leadIn[at + 3] = 0x10;
    for (int n = 0; n < 40; ++n) {
        std::vector<BYTE> p = PcrPacket(5 * 27000000LL + n * tick);
        timed.insert(timed.end(), p.begin(), p.end());
    }
    auto chunk = std::make_shared<int>(0);
    auto pause_ms = std::make_shared<DWORD>(0);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    auto* receiver = new wp::test::PushSource(
        mt, ULONG(timed.size()),
        [&, chunk, pause_ms](IMediaSample* s) -> HRESULT {
            const size_t half = leadIn.size() / 2;
            const BYTE* from = *chunk < 2 ? leadIn.data() + *chunk * half : timed.data();
            const size_t n = *chunk < 2 ? half : timed.size();
            if (*chunk > 2)
                return S_FALSE;
            if (*chunk == 1 && *pause_ms)
                Sleep(*pause_ms);
            ++*chunk;
            BYTE* p = nullptr;
            if (FAILED(s->GetPointer(&p)))
                return E_FAIL;
            memcpy(p, from, n);
            s->SetActualDataLength(long(n));
            return S_OK;
        },
        [chunk]() {
            *chunk = 0;
            return S_OK;
        });
    receiver->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(receiver, u"Receiver"));
    ASSERT_EQ(S_OK, outside::test::Link(graph, receiver, source));
    Record();
    ShiftCalls shift{commands};
    struct Round {
        DWORD beforeRun_ms, withinLeadIn_ms;
    } rounds[] = {{0, 0}, {1300, 0}, {0, 300}, {0, 700}};
    for (const Round& r : rounds) {
        SCOPED_TRACE(testing::Message() << r.beforeRun_ms << " ms before the run, " << r.withinLeadIn_ms << " within");
        *pause_ms = r.withinLeadIn_ms;
        ASSERT_EQ(S_OK, shift.Start("C:\\Lead", 1, "ts"));
        Sleep(r.beforeRun_ms);
        ASSERT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph, 60000));
        ULONG dur = 0;
        shift.Position(&dur);
        EXPECT_EQ(dur, 3u);
        for (DWORD second = 0; second <= 3; ++second) {
            std::string name;
            ULONG offset = 1;
            ASSERT_EQ(S_OK, shift.Segment(second, &name, &offset));
            // Second 0 is the start; second n begins at the PCR 10 x n packets into the timed part.
            EXPECT_EQ(offset, second ? ULONG(leadIn.size() + 10 * second * 188) : 0u) << second;
        }
        ASSERT_EQ(S_OK, commands->Command(31, nullptr));
    }
    receiver->Release();
}

// Record and timeshift commands refuse what they cannot do, and leave the source as it was.
TEST_F(TsSourceGraph, RecordAndTimeshiftCommandsRefuseBadInput) {
    ShiftCalls shift{commands};
    EXPECT_EQ(VFW_E_NOT_CONNECTED, shift.Start("C:\\Shift", 5, "dat")) << "no file and no receiver";
    std::string name;
    ULONG offset = 0;
    DWORD second = 0;
    LONGLONG start = 0;
    ULONG pos = 0, dur = 0;
    ULONG_PTR position[2] = {ULONG_PTR(&pos), ULONG_PTR(&dur)};
    EXPECT_EQ(S_FALSE, commands->Command(31, nullptr)) << "no timeshift to stop";
    EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(32, &start));
    EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(33, nullptr));
    EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(34, &second));
    EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(35, &start));
    EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(36, position));
    EXPECT_EQ(VFW_E_WRONG_STATE, shift.Segment(0, &name, &offset));
    EXPECT_EQ(S_FALSE, commands->Command(21, nullptr)) << "no recording to stop";
    EXPECT_EQ(S_OK, commands->Command(37, nullptr));
    EXPECT_EQ(S_OK, commands->Command(22, (void*)"any text"));

    ASSERT_EQ(S_OK, Load(MakeStream("refuse.ts", "mpegts", "mp2")));
    const std::string longFolder = "C:\\" + std::string(250, 'f');
    struct Start {
        const char* folder;
        int minutes;
        const char* ext;
        HRESULT hr;
    };
    const Start starts[] = {
        {nullptr, 5, "dat", E_POINTER},
        {"C:\\Shift", 5, nullptr, E_POINTER},
        {"", 5, "dat", E_INVALIDARG},
        {"C:\\Shift", 0, "dat", E_INVALIDARG},
        {"C:\\Shift", -1, "dat", E_INVALIDARG},
        {"C:\\Shift", 5, "", E_INVALIDARG},
        {"C:\\Shift", 5, "d.at", E_INVALIDARG},
        {"C:\\Shift", 5, "..\\x", E_INVALIDARG},
        {"C:\\Shift", 5, "waytoolongextension", E_INVALIDARG},
        {longFolder.c_str(), 5, "dat", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
        {"C:\\no\\such\\folder", 5, "dat", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"C:\\refuse.ts", 5, "dat", HRESULT_FROM_WIN32(ERROR_DIRECTORY)},
    };
    for (const Start& s : starts) {
        EXPECT_EQ(s.hr, shift.Start(s.folder, s.minutes, s.ext)) << (s.folder ? s.folder : "null");
        EXPECT_EQ(VFW_E_WRONG_STATE, commands->Command(33, nullptr)) << "no timeshift began";
    }
    // The longest segment name, "<folder>\\Timeshift_<ten digits>.dat", fits MAX_PATH with its
    // terminator: a folder of 234 characters does, one of 235 does not.
    const std::string longest = "C:\\" + std::string(231, 'g');
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), shift.Start((longest + "h").c_str(), 5, "dat"));
    ASSERT_EQ(S_OK, shift.Start(longest.c_str(), 5, "dat"));
    offset = 1;
    ASSERT_EQ(S_OK, shift.Segment(0, &name, &offset));
    EXPECT_EQ(name, longest + "\\Timeshift_0000.dat");
    EXPECT_EQ(offset, 0u);
    ASSERT_EQ(S_OK, commands->Command(31, nullptr));
    ASSERT_EQ(S_OK, shift.Start("C:\\Shift", 5, "dat"));
    EXPECT_EQ(VFW_E_WRONG_STATE, shift.Start("C:\\Shift", 5, "dat")) << "one timeshift at a time";
    ULONG_PTR noName[3] = {ULONG_PTR(&second), 0, ULONG_PTR(&offset)};
    EXPECT_EQ(E_POINTER, commands->Command(41, noName));
    ULONG_PTR noPosition[2] = {ULONG_PTR(&pos), 0};
    EXPECT_EQ(E_POINTER, commands->Command(36, noPosition));
    EXPECT_EQ(S_OK, commands->Command(31, nullptr));

    struct Rec {
        const char* name;
        DWORD split_MB;
        HRESULT hr;
    };
    const Rec recs[] = {
        {nullptr, 0x40000000, E_POINTER},
        {"", 0x40000000, E_INVALIDARG},
        {"C:\\r.ts", 0xFFFFFFFF, E_INVALIDARG},
        {"C:\\r.ts", 0x40000001, E_INVALIDARG},
        {"C:\\no\\such\\r.ts", 0x40000000, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    };
    for (const Rec& r : recs) {
        ULONG_PTR block[3] = {ULONG_PTR(r.name), r.split_MB, 0};
        EXPECT_EQ(r.hr, commands->Command(20, block)) << (r.name ? r.name : "null") << " " << r.split_MB;
        EXPECT_EQ(S_FALSE, commands->Command(21, nullptr)) << "no recording began";
    }
}

// The scan alone: scrambling bits by PID, and packets that carry no payload or are scrambled
// giving no format.
TEST(TsScan, ScramblingFlagsByPid) {
    struct Case {
        DWORD pid;
        BYTE control;  // transport_scrambling_control
        DWORD flags;
    };
    const Case cases[] = {{0x10, 0, 1}, {0x11, 1, 1 | 4}, {0x12, 2, 1 | 8}, {0x13, 3, 1 | 12}, {0x1FFF, 0, 1}};
    CStreamScan scan;
    for (const Case& c : cases) {
        BYTE p[188] = {0x47, BYTE(c.pid >> 8), BYTE(c.pid), BYTE(0x10 | (c.control << 6))};
        scan.Packet(p);
        EXPECT_EQ(scan.PidFlags(c.pid), c.flags) << c.pid;
    }
    EXPECT_EQ(scan.PidFlags(0x14), 0u);
    EXPECT_EQ(scan.PidFlags(9000), 0u);
    EXPECT_EQ(scan.Format().width, 0u);
    scan.Reset();
    EXPECT_EQ(scan.PidFlags(0x13), 0u);
}

std::vector<fh::FilterContract> ContractRows() {
    fh::FilterContract c = fh::FilterContract::ByClsid(CLSID_TsStreamSource, "TsSource.ax");
    c.name = "TsSource";
    c.exposes = {IID_IFileSourceFilter, IID_ITsStreamSource};
    c.inputPins = 1;
    c.outputPins = 1;
    return {c};
}

WP_FILTER_CONTRACT_TABLE(TsSourceContract, ContractRows());

}  // namespace
