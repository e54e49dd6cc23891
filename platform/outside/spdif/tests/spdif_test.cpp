// "SpdifAudio" as a registered module in quartz graphs: PCM and IEC 61937 bursts of AC-3 and
// DTS frames that ffmpeg encodes at test time, pushed as 16-bit stereo into it, its two outputs
// recorded; the kinds it answers, the frames against ffmpeg's own elementary streams, the
// event, the options and the gain; bad input; the filter contract.
#include <mmreg.h>
#include <uuids.h>

#include <filter_harness.h>
#include <graph_testing.h>
#include <outside_testing.h>
#include <pcm_type.h>
#include <push_source.h>
#include <recording_renderer.h>

#include <OutsideFilters.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using outside::test::HostPath;
using outside::test::Output;
using wp::test::PcmType;
using wp::test::ReadHostFile;
using wp::test::RegisterModule;

const long kChunk = 3840;  // 20 ms of 48 kHz 16-bit stereo

// ffmpeg's output for a 2 s tone: `format` "s16le" as raw PCM, "spdif" as IEC 61937 bursts,
// "ac3" or "dts" as the elementary stream.
std::vector<BYTE> Encode(const std::string& file, const char* codec, const char* format) {
    std::string host = HostPath("C:\\" + file);
    std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -ar 48000 "
                      "-strict -2 -c:a " +
                      std::string(codec) + " -f " + format + " '" + host + "' 2>&1";
    EXPECT_EQ(Output(cmd), "") << cmd;
    return ReadHostFile(host);
}

// The card's audio pin: the bytes as 16-bit stereo in 20 ms samples stamped by their position;
// `onFill`, when given, runs before each sample is filled, with the bytes delivered so far.
wp::test::PushSource* CardAudio(std::vector<BYTE> bytes, std::function<void(size_t)> onFill = nullptr) {
    auto at = std::make_shared<size_t>(0);
    auto data = std::make_shared<std::vector<BYTE>>(std::move(bytes));
    return new wp::test::PushSource(
        PcmType(), kChunk,
        [at, data, onFill](IMediaSample* s) -> HRESULT {
            if (onFill)
                onFill(*at);
            if (*at >= data->size())
                return S_FALSE;
            size_t n = std::min<size_t>(kChunk, data->size() - *at);
            BYTE* p = nullptr;
            s->GetPointer(&p);
            memcpy(p, data->data() + *at, n);
            s->SetActualDataLength(long(n));
            REFERENCE_TIME a = REFERENCE_TIME(*at) * 10000000 / 192000, b = a + REFERENCE_TIME(n) * 10000000 / 192000;
            s->SetTime(&a, &b);
            *at += n;
            return S_OK;
        },
        [at]() -> HRESULT {
            *at = 0;
            return S_OK;
        });
}

std::vector<BYTE> Joined(const std::vector<wp::test::RenderedSample>& samples) {
    std::vector<BYTE> all;
    for (const wp::test::RenderedSample& s : samples)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

class SpdifGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, RegisterModule("SpdifAudio.ax"));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_SpdifAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&spdif));
        ASSERT_EQ(S_OK, graph->AddFilter(spdif, u"SpdifAudio"));
        ASSERT_EQ(S_OK, spdif->QueryInterface(IID_ISpdifAudio, (void**)&control));
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(S_OK, control->SetEvent(event));
    }
    void TearDown() override {
        for (wp::test::RecordingRenderer* r : outputs)
            if (r)
                r->Release();
        for (IUnknown* u : {(IUnknown*)control, (IUnknown*)spdif, (IUnknown*)graph})
            if (u)
                u->Release();
        if (event)
            CloseHandle(event);
        CoUninitialize();
    }
    // card audio -> SpdifAudio -> a recording renderer on each output
    void Build(std::vector<BYTE> bytes, std::function<void(size_t)> onFill = nullptr) {
        wp::test::PushSource* source = CardAudio(std::move(bytes), std::move(onFill));
        source->AddRef();
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"Card audio"));
        ASSERT_EQ(S_OK, outside::test::Link(graph, source, spdif));
        source->Release();
        for (int i = 0; i < 2; ++i) {
            outputs[i] = new wp::test::RecordingRenderer();
            outputs[i]->AddRef();
            ASSERT_EQ(S_OK, graph->AddFilter(outputs[i], i ? u"Record" : u"Live"));
            IPin* out = wp::test::PinOf(spdif, PINDIR_OUTPUT, i);
            IPin* in = wp::test::PinOf(outputs[i], PINDIR_INPUT);
            ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
            out->Release();
            in->Release();
        }
    }
    // Until both outputs ended, then stopped.
    long Run() {
        long code = wp::test::RunUntilRenderersComplete(graph, {outputs[0], outputs[1]}, 60000);
        IMediaControl* c = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, (void**)&c))) {
            c->Stop();
            c->Release();
        }
        return code;
    }
    IGraphBuilder* graph = nullptr;
    IBaseFilter* spdif = nullptr;
    ISpdifAudio* control = nullptr;
    HANDLE event = nullptr;
    wp::test::RecordingRenderer* outputs[2] = {};
};

// PCM passes as it is; AC-3 and DTS bursts come out as ffmpeg's own elementary stream of the same
// encode, in their media types, on both outputs; the kind is answered and the event set.
TEST_F(SpdifGraph, FindsTheKindAndDeliversItsFrames) {
    struct Case {
        const char* codec;
        const char* elementary;  // ffmpeg's format of the frames alone; null for PCM
        int kind;
        GUID subtype;
    };
    const Case cases[] = {
        {"pcm_s16le", nullptr, 0, MEDIASUBTYPE_PCM},
        {"ac3", "ac3", 1, MEDIASUBTYPE_DOLBY_AC3},
        {"dca", "dts", 11, MEDIASUBTYPE_DTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        std::vector<BYTE> input = c.elementary ? Encode(std::string(c.codec) + ".spdif", c.codec, "spdif")
                                               : Encode("tone.pcm", c.codec, "s16le");
        std::vector<BYTE> want =
            c.elementary ? Encode(std::string(c.codec) + "." + c.elementary, c.codec, c.elementary) : input;
        ASSERT_FALSE(input.empty());
        Build(input);
        ResetEvent(event);
        ASSERT_EQ(EC_COMPLETE, Run());
        for (wp::test::RecordingRenderer* r : outputs) {
            std::vector<wp::test::RenderedSample> samples = r->Samples();
            ASSERT_FALSE(samples.empty());
            EXPECT_TRUE(Joined(samples) == want) << Joined(samples).size() << " bytes for " << want.size();
            if (c.elementary) {
                EXPECT_EQ(samples[0].typeChange, c.subtype) << "the first frame carries its type";
            }
        }
        int kind = -5, rate = 0, channels = 0, bitRate = 0;
        ASSERT_EQ(S_OK, control->GetAudioStatus(&kind, &rate, &channels, &bitRate));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(rate, 48000);
        int first = -5, second = -5;
        ASSERT_EQ(S_OK, control->GetAudioFormat(&first, &second));
        EXPECT_EQ(first, 48000) << "the current rate comes first";
        EXPECT_EQ(second, c.kind);
        if (c.elementary) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "the event was set at the change";
        }
        LONGLONG start = -1;
        EXPECT_EQ(S_OK, control->GetStartTime(&start));
        EXPECT_EQ(start, 0);
        // The next case's graph: the filter's links go with the others.
        for (int i = 0; i < 3; ++i) {
            IPin* pin = i ? wp::test::PinOf(spdif, PINDIR_OUTPUT, i - 1) : wp::test::PinOf(spdif, PINDIR_INPUT);
            IPin* peer = nullptr;
            if (pin && pin->ConnectedTo(&peer) == S_OK) {
                graph->Disconnect(peer);
                graph->Disconnect(pin);
                peer->Release();
            }
            if (pin)
                pin->Release();
        }
        std::vector<IBaseFilter*> others;
        IEnumFilters* e = nullptr;
        ASSERT_EQ(S_OK, graph->EnumFilters(&e));
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK)
            f == spdif ? (void)f->Release() : others.push_back(f);
        e->Release();
        for (IBaseFilter* o : others) {
            graph->RemoveFilter(o);
            o->Release();
        }
        for (wp::test::RecordingRenderer*& r : outputs) {
            r->Release();
            r = nullptr;
        }
    }
}

// A record stop ends the record output from outside while the card's audio keeps coming: that
// output holds the frames it had and, after its end of stream, nothing more; the live output gets
// every frame. The next run delivers on both again. A frame sent after the end is refused by the
// renderer, and that refusal stopped the input and the live output with it.
TEST_F(SpdifGraph, ARecordOutputEndedFromOutsideTakesNothingMoreUntilTheNextRun) {
    const std::vector<BYTE> input = Encode("ended.spdif", "ac3", "spdif");
    const std::vector<BYTE> want = Encode("ended.ac3", "ac3", "ac3");
    ASSERT_FALSE(input.empty() || want.empty());
    CBaseOutputPin* record = nullptr;
    bool endAtHalf = true;
    size_t recordedAtEnd = 0;
    Build(input, [&](size_t at) {
        if (endAtHalf && at >= input.size() / 2) {
            endAtHalf = false;
            recordedAtEnd = outputs[1]->Samples().size();
            EXPECT_EQ(S_OK, record->DeliverEndOfStream());
        }
    });
    IPin* pin = wp::test::PinOf(spdif, PINDIR_OUTPUT, 1);
    ASSERT_TRUE(pin);
    // The record output as the base-class pin the capture library ends it through.
    record = static_cast<CBaseOutputPin*>(pin);
    pin->Release();
    ASSERT_EQ(EC_COMPLETE, Run());
    EXPECT_TRUE(Joined(outputs[0]->Samples()) == want) << "the live output has every frame";
    const std::vector<BYTE> recorded = Joined(outputs[1]->Samples());
    EXPECT_GT(recordedAtEnd, 10u);
    EXPECT_EQ(recordedAtEnd, outputs[1]->Samples().size()) << "nothing after the end";
    ASSERT_LT(recorded.size(), want.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), want.begin())) << "the frames up to the end";
    for (wp::test::RecordingRenderer* r : outputs)
        r->Clear();
    ASSERT_EQ(EC_COMPLETE, Run());
    for (wp::test::RecordingRenderer* r : outputs)
        EXPECT_TRUE(Joined(r->Samples()) == want) << "the next run has every frame";
}

// The whole AC-3 frames among IEC 61937 bursts (16-bit little-endian words: Pa 0xF872, Pb 0x4E1F,
// Pc with the data type in its low five bits, Pd the payload's length in bits) that lie wholly in
// the first `length` bytes; `begun`, when given, counts those whose preamble lies there.
size_t WholeAc3Bursts(const std::vector<BYTE>& bursts, size_t length, size_t* begun = nullptr) {
    auto word = [&](size_t at) { return unsigned(bursts[at]) | unsigned(bursts[at + 1]) << 8; };
    size_t whole = 0, started = 0;
    for (size_t at = 0; at + 8 <= length; at += 2)
        if (word(at) == 0xF872 && word(at + 2) == 0x4E1F && (word(at + 4) & 0x1F) == 1) {
            ++started;
            whole += at + 8 + word(at + 6) / 8 <= length;
        }
    if (begun)
        *begun = started;
    return whole;
}

// AC-3 passed through from the record output into the transport-stream multiplexer and the
// writer, stopped as a record stop does while the card's audio keeps coming: the output ended
// from outside, blocked, the writer and the multiplexer paused and stopped, the output made
// inactive. The file holds every whole frame pushed before the stop, as ffprobe counts them.
TEST_F(SpdifGraph, ARecordStopKeepsEveryWholeFramePushedBeforeItInTheFile) {
    for (const char* m : {"DeftTsMux.ax", "DeftWriter.ax"})
        ASSERT_EQ(S_OK, RegisterModule(m)) << m;
    const CLSID tsMux = {0xCFD28198, 0x115C, 0x4606, {0xBD, 0x64, 0x27, 0xA7, 0xE0, 0x05, 0x1D, 0x2A}};
    const CLSID deftWriter = {0x49404BBE, 0x3961, 0x450F, {0x9C, 0x6B, 0x08, 0x54, 0xA3, 0xF8, 0x5A, 0xDD}};
    const char* file = "C:\\passed.ts";
    const std::vector<BYTE> input = Encode("passed.spdif", "ac3", "spdif");
    ASSERT_FALSE(input.empty());
    HANDLE atStop = CreateEventA(nullptr, TRUE, FALSE, nullptr), resume = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    size_t pushed = 0;
    bool stopAt = false;
    Build(input, [&](size_t at) {
        // A stop between two of the card's samples, partway into a frame.
        size_t begun = 0;
        if (stopAt && !pushed && at >= input.size() / 2 && WholeAc3Bursts(input, at, &begun) < begun) {
            pushed = at;
            SetEvent(atStop);
            WaitForSingleObject(resume, 60000);
        }
    });
    // Run once, so the kind is known when the multiplexer connects, as the card's probe does.
    ASSERT_EQ(EC_COMPLETE, Run());
    IPin* out = wp::test::PinOf(spdif, PINDIR_OUTPUT, 1);
    IPin* peer = nullptr;
    ASSERT_EQ(S_OK, out->ConnectedTo(&peer));
    graph->Disconnect(peer);
    graph->Disconnect(out);
    peer->Release();
    IBaseFilter* muxer = nullptr;
    IBaseFilter* writer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(tsMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&muxer));
    ASSERT_EQ(S_OK, CoCreateInstance(deftWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer));
    ASSERT_EQ(S_OK, graph->AddFilter(muxer, u"Muxer"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer, u"" ORLA_NAME_WRITER));
    IDeftWriter* deft = nullptr;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IDeftWriter, (void**)&deft));
    EXPECT_EQ(S_OK, deft->SetFileName(file));
    deft->Release();
    IPin* audioIn = wp::test::PinOf(muxer, PINDIR_INPUT, 1);
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, audioIn, nullptr));
    audioIn->Release();
    ASSERT_EQ(S_OK, outside::test::Link(graph, muxer, writer));

    stopAt = true;
    outputs[0]->Clear();
    IMediaControl* c = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&c));
    ASSERT_TRUE(SUCCEEDED(c->Run()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(atStop, 60000));
    CBaseOutputPin* record = static_cast<CBaseOutputPin*>(out);
    EXPECT_EQ(S_OK, record->DeliverEndOfStream());
    int flags = 0;
    ASSERT_EQ(S_OK, control->GetStreamOption(1, &flags));
    ASSERT_EQ(S_OK, control->SetStreamOption(1, flags | 0x200));
    for (IBaseFilter* f : {writer, muxer})
        EXPECT_TRUE(SUCCEEDED(f->Pause()));
    for (IBaseFilter* f : {writer, muxer})
        EXPECT_EQ(S_OK, f->Stop());
    record->Inactive();
    SetEvent(resume);
    EXPECT_EQ(EC_COMPLETE, wp::test::RunUntilRenderersComplete(graph, {outputs[0]}, 60000));
    c->Stop();
    c->Release();
    out->Release();
    muxer->Release();
    writer->Release();
    CloseHandle(atStop);
    CloseHandle(resume);

    const size_t whole = WholeAc3Bursts(input, pushed);
    ASSERT_GT(whole, 20u);
    const std::string probe = Output("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                                     "stream=codec_name,nb_read_frames -of csv=p=0 '" +
                                     HostPath(file) + "' 2>&1");
    EXPECT_EQ(0u, probe.find("ac3," + std::to_string(whole) + "\n"))
        << probe << "every whole frame of the " << pushed << " bytes pushed, and no part of the one cut";
}

// Bit 0x200 of an output's option word stops delivery there only; the gain scales PCM.
TEST_F(SpdifGraph, OptionWordAndGain) {
    std::vector<BYTE> input = Encode("gain.pcm", "pcm_s16le", "s16le");
    Build(input);
    int flags = -1;
    ASSERT_EQ(S_OK, control->GetStreamOption(1, &flags));
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(S_OK, control->SetStreamOption(1, flags | 0x200));
    ASSERT_EQ(S_OK, control->SetAudioGain(50, 100));
    ASSERT_EQ(EC_COMPLETE, wp::test::RunUntilRenderersComplete(graph, {outputs[0]}, 60000));
    EXPECT_TRUE(outputs[1]->Samples().empty());
    std::vector<BYTE> live = Joined(outputs[0]->Samples());
    ASSERT_EQ(live.size(), input.size());
    const short* in = (const short*)input.data();
    const short* out = (const short*)live.data();
    int off = 0;
    for (size_t i = 0; i < input.size() / 2; ++i)
        off += abs(out[i] - in[i] / 2) > 1;
    EXPECT_EQ(off, 0) << "every sample at half";
}

// The first of the two sync events is set by the first audio of each run, as the partner that
// keeps video in step waits for it; without audio it stays clear.
TEST_F(SpdifGraph, FirstAudioOfARunSetsTheSyncEvent) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr), b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(S_OK, control->SetSyncEvents(a, b));
    Build(Encode("sync.pcm", "pcm_s16le", "s16le"));
    for (int run = 0; run < 2; ++run) {
        ResetEvent(a);
        EXPECT_EQ(EC_COMPLETE, Run()) << run;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0)) << run;
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(b, 0)) << "the partner's event is only awaited";
    }
    CloseHandle(a);
    CloseHandle(b);
}

// Every run from stopped starts its stream times at zero: the second run of the same AC-3 bursts
// stamps its frames as the first did, one frame's time apart, on both outputs.
TEST_F(SpdifGraph, ARunFromStoppedStampsItsFramesFromItsOwnStart) {
    Build(Encode("rerun.spdif", "ac3", "spdif"));
    std::vector<REFERENCE_TIME> first[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(EC_COMPLETE, Run());
        for (int i = 0; i < 2; ++i) {
            std::vector<REFERENCE_TIME> starts;
            for (const wp::test::RenderedSample& sample : outputs[i]->Samples()) {
                EXPECT_TRUE(sample.timed);
                starts.push_back(sample.start);
            }
            ASSERT_GT(starts.size(), 50u);
            for (size_t n = 1; n < starts.size(); ++n)
                EXPECT_NEAR(double(starts[n] - starts[n - 1]), 320000.0, 20000.0)
                    << "frame " << n << " of output " << i;
            if (run == 0)
                first[i] = starts;
            else
                EXPECT_EQ(first[i], starts) << "output " << i;
            outputs[i]->Clear();
        }
    }
}

// While the input delivers, the status tells its rate and channels; once the running filter's
// input has stopped delivering, it tells no rate and no channels (the kind stays); the next run's
// input tells them again.
TEST_F(SpdifGraph, ARunningInputThatDeliversNothingReportsNoAudio) {
    struct Status {
        int kind = -1, rate = -1, channels = -1, bitRate = -1, currentRate = -1, currentKind = -1;
    };
    auto status = [&]() {
        Status s;
        EXPECT_EQ(S_OK, control->GetAudioStatus(&s.kind, &s.rate, &s.channels, &s.bitRate));
        EXPECT_EQ(S_OK, control->GetAudioFormat(&s.currentRate, &s.currentKind));
        return s;
    };
    std::vector<Status> flowing;
    Build(Encode("gap.pcm", "pcm_s16le", "s16le"), [&](size_t at) {
        if (at == size_t(kChunk) * 20)
            flowing.push_back(status());
    });
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    IMediaControl* c = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&c));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(EC_COMPLETE, wp::test::RunUntilRenderersComplete(graph, {outputs[0], outputs[1]}, 60000));
        ASSERT_EQ(size_t(run + 1), flowing.size());
        EXPECT_EQ(0, flowing.back().kind);
        EXPECT_EQ(48000, flowing.back().rate);
        EXPECT_EQ(2, flowing.back().channels);
        EXPECT_EQ(48000, flowing.back().currentRate);
        // The input has ended, the graph runs on.
        Status s = status();
        for (const DWORD start = GetTickCount();
             (s.rate || s.channels || s.currentRate) && GetTickCount() - start < 30000;) {
            WaitForSingleObject(never, 20);
            s = status();
        }
        EXPECT_EQ(0, s.kind);
        EXPECT_EQ(0, s.rate);
        EXPECT_EQ(0, s.channels);
        EXPECT_EQ(0, s.currentRate);
        EXPECT_EQ(0, s.currentKind);
        c->Stop();
    }
    c->Release();
    CloseHandle(never);
}

TEST_F(SpdifGraph, NoAudioLeavesTheSyncEventClear) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(S_OK, control->SetSyncEvents(a, nullptr));
    Build({});
    EXPECT_EQ(EC_COMPLETE, Run());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 0));
    CloseHandle(a);
}

TEST_F(SpdifGraph, RefusesBadInput) {
    IPin* in = wp::test::PinOf(spdif, PINDIR_INPUT);
    ASSERT_NE(in, nullptr);
    CMediaType mono = PcmType(48000, 1), eight = PcmType(48000, 2, 8), shortFormat = PcmType(), ac3 = PcmType();
    shortFormat.cbFormat = 12;
    ac3.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    for (const CMediaType* mt : {&mono, &eight, &shortFormat, &ac3})
        EXPECT_EQ(S_FALSE, in->QueryAccept(mt));
    CMediaType good = PcmType();
    EXPECT_EQ(S_OK, in->QueryAccept(&good));
    in->Release();
    int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(E_POINTER, control->GetAudioStatus(&a, &b, nullptr, &d));
    EXPECT_EQ(E_POINTER, control->GetAudioFormat(nullptr, &b));
    EXPECT_EQ(E_POINTER, control->GetStreamOption(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, control->GetStreamOption(2, &a));
    EXPECT_EQ(E_INVALIDARG, control->SetStreamOption(-1, 0));
    EXPECT_EQ(E_INVALIDARG, control->MarkStreamTime(5));
    EXPECT_EQ(E_INVALIDARG, control->SetAudioGain(50, 0));
    EXPECT_EQ(E_POINTER, control->GetStartTime(nullptr));
    LONGLONG t = 0;
    EXPECT_EQ(S_FALSE, control->GetStartTime(&t)) << "nothing received yet";
    EXPECT_EQ(S_OK, control->SetOption(0));
    EXPECT_EQ(S_OK, control->SetSyncEvents(nullptr, nullptr));
    EXPECT_EQ(S_OK, control->GetAudioStatus(&a, &b, &c, &d));
    EXPECT_EQ(a, 0) << "PCM until a burst is found";
}

std::vector<fh::FilterContract> ContractRows() {
    fh::FilterContract c = fh::FilterContract::ByClsid(CLSID_SpdifAudio, "SpdifAudio.ax");
    c.name = "SpdifAudio";
    c.exposes = {IID_ISpdifAudio};
    c.inputPins = 1;
    c.outputPins = 2;
    return {c};
}

WP_FILTER_CONTRACT_TABLE(SpdifContract, ContractRows());

}  // namespace
