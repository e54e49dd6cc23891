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

#include <OrlaFilters.h>
#include <OutsideFilters.h>

#include "ts_scan.h"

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

// A stream of 2 s of 320x240 MPEG-2 video at 25 frames/s and 48 kHz stereo audio of the codec,
// in the container ffmpeg's format names; its Windows name.
std::string MakeStream(const char* name, const char* format, const char* audio) {
    std::string windows = std::string("C:\\") + name;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t 2 -c:v mpeg2video -b:v 1M -c:a " +
                      std::string(audio) + " -ac 2 -ar 48000 -f " + format + " '" + HostPath(windows) + "' 2>&1";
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

    for (int code : {2, 3, 4, 5, 6, 8, 9, 52, 62})
        EXPECT_EQ(E_POINTER, commands->Command(code, nullptr)) << code;
    std::vector<DWORD> many(300);
    for (DWORD i = 0; i < 300; ++i)
        many[i] = 0x200 + i;
    EXPECT_EQ(S_OK, LeaveOut(std::vector<DWORD>(many.begin(), many.begin() + 299)));
    EXPECT_EQ(E_INVALIDARG, LeaveOut(many));
    EXPECT_EQ(E_INVALIDARG, LeaveOut({8192}));
    DWORD a = 0;
    EXPECT_EQ(E_POINTER, Query(5, 1, &a, nullptr, &a));
    for (int code : {0, 20, 30, 41, 99, -1})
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
