// The PSI filter: the COM contract, IPsiControl's answers, a stalled worker, and a graph of the
// demultiplexer feeding it the sections of an ffmpeg stream, read against ffprobe.
#include <filter_harness.h>

#include <uuids.h>
#include <functional>

#include "../psi_filter.h"
#include "ts_test_support.h"
#include "tsdemux_filter.h"

using tstest::Bytes;

namespace {

fh::FilterContract PsiSpec() {
    fh::FilterContract spec = fh::FilterContract::ByFactory(CPsiFilter::CreateInstance, CLSID_PsiFilter);
    spec.exposes = {IID_IPsiControl, IID_ISpecifyPropertyPages};
    spec.refuses = {IID_IMediaSeeking, IID_ITsDemuxControl};
    spec.inputPins = 1;
    spec.outputPins = 0;
    return spec;
}

WP_FILTER_CONTRACT_TESTS(PsiContract, PsiSpec());

IBaseFilter* NewPsi(IPsiControl** control) {
    IBaseFilter* f = fh::NewFilter(CPsiFilter::CreateInstance);
    f->QueryInterface(IID_IPsiControl, (void**)control);
    (*control)->Release();  // the filter's reference keeps it
    return f;
}

CMediaType SectionsType() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_MPEG2_SECTIONS);
    mt.SetSubtype(&GUID_NULL);
    mt.SetFormatType(&FORMAT_None);
    return mt;
}

TEST(PsiFilter, ControlAnswersWithoutAList) {
    IPsiControl* c = nullptr;
    IBaseFilter* f = NewPsi(&c);
    int count = -1, key = 0;
    EXPECT_EQ(c->GetServiceCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(c->GetServiceByOrder(0, &key), S_OK);
    EXPECT_EQ(key, 0xFFFF);
    char name[20];
    int major = 77;
    // An unknown key is an error, not a success with nothing filled.
    EXPECT_EQ(c->GetServiceInfo(1, name, &major, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(major, 77);
    EXPECT_EQ(c->GetStreamInfo(1, 0, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);

    PsiEvent batch = {};
    batch.request = 0xFFFFFFFF;
    EXPECT_EQ(c->Command(PsiCmdTakeEvents, &batch), S_OK);
    EXPECT_EQ(batch.count, 0u);
    EXPECT_EQ(c->Command(PsiCmdTakeEvents, &batch), E_FAIL);

    BYTE dvb[] = {4, 0x1F, 0x01, 'O', 'K'};
    char out[16] = {};
    PsiTextRequest text = {2, dvb, 0, out, sizeof(out)};
    EXPECT_EQ(c->Command(PsiCmdConvertText, &text), S_OK);
    EXPECT_STREQ(out, "OK");
    BYTE atsc[] = {0, 0, 2, 'H', 'i', 1, 0, 1, 'x'};
    char two[16];
    memset(two, 0x55, sizeof(two));
    PsiTextRequest segments = {1, atsc, 2, two, sizeof(two)};
    EXPECT_EQ(c->Command(PsiCmdConvertText, &segments), S_OK);
    EXPECT_STREQ(two, "Hi");
    EXPECT_STREQ(two + 3, "");
    EXPECT_EQ(c->Lock(TRUE), S_OK);
    EXPECT_EQ(c->Lock(FALSE), S_OK);
    f->Release();
}

TEST(PsiFilter, InputTakesSectionsOnly) {
    IPsiControl* c = nullptr;
    IBaseFilter* f = NewPsi(&c);
    fh::FilterHarness h(f);
    f->Release();
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    IPin* in = h.FilterPin(PINDIR_INPUT, 0);
    EXPECT_EQ(in->QueryAccept(&video), S_FALSE);
    CMediaType sections = SectionsType();
    EXPECT_EQ(in->QueryAccept(&sections), S_OK);
}

TEST(PsiFilter, StalledWorkerRefusesAfterItsBuffersAreUsed) {
    IPsiControl* c = nullptr;
    IBaseFilter* f = NewPsi(&c);
    fh::FilterHarness h(f);
    f->Release();
    CMediaType mt = SectionsType();
    h.source().OfferTypes({mt});
    ASSERT_EQ(h.ConnectInput(&mt), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // The worker blocks on the PID-map lock when the third PAT is accepted.
    ASSERT_EQ(c->Lock(TRUE), S_OK);
    Bytes pat = tstest::MakePat(1, {{1, 0x100}});
    HRESULT hr = S_OK;
    int pushed = 0;
    for (; pushed < 80 && hr == S_OK; ++pushed)
        hr = h.Push(fh::Sample().Bytes(pat));
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    // Two PATs handled, one held by the worker, 31 buffers queued; the next one is refused.
    EXPECT_GE(pushed, 33);
    EXPECT_LE(pushed, 35);
    ASSERT_EQ(c->Lock(FALSE), S_OK);
    // Released, the worker catches up and the input takes sections again.
    hr = VFW_E_TIMEOUT;
    for (int i = 0; i < 20 && hr == VFW_E_TIMEOUT; ++i)
        hr = h.Push(fh::Sample().Bytes(pat));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(h.Stop(), S_OK);
}

// The PSI filter with a hook in its Stop: once the input is inactive and before the filter is
// marked stopped, the walk over the pins reaches a second entry, where `inStop` runs, as a
// streaming thread reaching Receive in that gap would.
class PsiWithReceiveInStop : public CPsiFilter {
public:
    explicit PsiWithReceiveInStop(HRESULT* phr) : CPsiFilter(nullptr, phr) {}
    std::function<void()> inStop;
    int GetPinCount() override { return inStop ? 2 : 1; }
    CBasePin* GetPin(int n) override {
        if (n != 1 || !inStop)
            return CPsiFilter::GetPin(n);
        std::function<void()> run = std::move(inStop);
        inStop = nullptr;
        run();
        return nullptr;  // the walk ends here
    }
};

// A section received while the filter stops belongs to the stream before the stop (a tuner's
// previous channel): it is not left queued for the worker of the next run.
TEST(PsiStop, ASectionReceivedWhileTheFilterStopsIsNotKeptForTheNextRun) {
    HRESULT hr = S_OK;
    PsiWithReceiveInStop* psi = new PsiWithReceiveInStop(&hr);
    ASSERT_EQ(hr, S_OK);
    IBaseFilter* f = nullptr;
    ASSERT_EQ(psi->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f), S_OK);
    fh::FilterHarness h(f);
    f->Release();
    CMediaType mt = SectionsType();
    h.source().OfferTypes({mt});
    ASSERT_EQ(h.ConnectInput(&mt), S_OK);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(h.FilterPin(PINDIR_INPUT, 0)->QueryInterface(IID_IMemInputPin, (void**)&input), S_OK);
    // The section is in a buffer of the test's own: the input decommits the upstream allocator.
    CMemAllocator* allocator = new CMemAllocator(TEXT("test"), nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want = {1, 1024, 1, 0}, got = {};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    const Bytes pat = tstest::MakePat(1, {{1, 0x1000}});
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    memcpy(p, pat.data(), pat.size());
    sample->SetActualDataLength((long)pat.size());

    ASSERT_EQ(h.Run(), S_OK);
    HRESULT received = E_FAIL;
    psi->inStop = [&] { received = input->Receive(sample); };
    EXPECT_EQ(h.Stop(), S_OK);
    EXPECT_EQ(received, S_OK) << "the receive was refused, so nothing was queued";
    EXPECT_EQ(static_cast<CPsiIn*>(psi->GetPin(0))->Queue().Count(), 0u) << "the section waits for the next run";

    input->Release();
    sample->Release();
    allocator->Decommit();
    allocator->NonDelegatingRelease();
}

TEST(PsiFilter, ChannelListOfAnFfmpegStreamThroughTheDemultiplexer) {
    std::string path = tstest::MakeThreeProgramStream("psi.ts", 1);
    ASSERT_FALSE(path.empty());
    Bytes file = tstest::ReadFileBytes(path);

    IBaseFilter* demux = fh::NewFilter(CTsDemuxFilter::CreateInstance);
    IPsiControl* c = nullptr;
    IBaseFilter* psi = NewPsi(&c);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->SetOption1(ready);
    DWORD collect[2] = {1, 0};  // the guide of service 1
    ASSERT_EQ(c->Command(PsiCmdCollectEvents, collect), S_OK);
    // Fixture sections packetised into the stream: a NIT, which has the DVB PIDs mapped, and an
    // EIT schedule section of service 1 on PID 0x12 with one event, 2026-07-15 12:30 UTC, 30 min.
    Bytes nit = tstest::MakeSection(0x40, 0x3001, {0xF0, 0x00, 0xF0, 0x00});
    Bytes eit = tstest::MakeSection(0x50, 1, {0x00, 0x01, 0x00, 0x02, 0x07, 0x50, 0x12, 0x34, 0xEF, 0x34, 0x12,
                                              0x30, 0x00, 0x00, 0x30, 0x00, 0x80, 0x0E, 0x4D, 0x0C, 'e',  'n',
                                              'g',  4,    'N',  'e',  'w',  's',  3,    'T',  'o',  'd'},
                                    0, 0, 0xFF);
    Bytes fixtures = tstest::Join(tstest::Packetise(0x10, {nit}));
    Bytes eitPackets = tstest::Join(tstest::Packetise(0x12, {eit}));
    fixtures.insert(fixtures.end(), eitPackets.begin(), eitPackets.end());
    file.insert(file.begin(), fixtures.begin(), fixtures.end());
    PsiEvent batch = {};
    HRESULT guideResult = E_FAIL;
    {
        fh::FilterHarness h(demux);
        CMediaType ts;
        ts.SetType(&MEDIATYPE_Stream);
        ts.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
        h.source().OfferTypes({ts});
        ASSERT_EQ(h.ConnectInput(&ts), S_OK);
        IPin* psiOut = h.FilterPin(PINDIR_OUTPUT, 2);
        IEnumPins* pins = nullptr;
        IPin* psiIn = nullptr;
        psi->EnumPins(&pins);
        pins->Next(1, &psiIn, nullptr);
        pins->Release();
        ASSERT_EQ(psiOut->Connect(psiIn, nullptr), S_OK);
        psi->SetSyncSource(&h.clock());
        ASSERT_EQ(psi->Run(0), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        // The PMT PIDs are mapped once the worker has accepted the PAT; the stream plays in a
        // loop, as a broadcast repeats its tables, until the PMTs and the guide batch are in (a
        // worker slowed by a loaded machine takes more rounds).
        DWORD waited = WAIT_TIMEOUT;
        const DWORD deadline = GetTickCount() + 60000;
        while ((waited != WAIT_OBJECT_0 || guideResult != S_OK) && (LONG)(deadline - GetTickCount()) > 0) {
            for (size_t at = 0; at < file.size(); at += 65536)
                ASSERT_EQ(h.Push(fh::Sample().Bytes(
                              Bytes(file.begin() + at, file.begin() + std::min(file.size(), at + 65536)))),
                          S_OK);
            waited = WaitForSingleObject(ready, 300);
            if (guideResult != S_OK)
                guideResult = c->Command(PsiCmdTakeEvents, &batch);
        }
        EXPECT_EQ(waited, WAIT_OBJECT_0);
        ASSERT_EQ(guideResult, S_OK);
        h.Stop();
        psi->Stop();
        psiOut->Disconnect();
        psiIn->Disconnect();
        psiIn->Release();
    }
    int count = 0;
    ASSERT_EQ(c->GetServiceCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    std::string probe;
    ASSERT_TRUE(tstest::Run(
        "ffprobe -v error -show_entries program=program_num,pcr_pid:stream=id -of csv=p=0 '" + path + "'", &probe));
    std::string ours;
    for (unsigned order = 0; order < 3; ++order) {
        int key = 0, streams = 0, pcr = 0;
        ASSERT_EQ(c->GetServiceByOrder(order, &key), S_OK);
        ASSERT_EQ(c->GetServiceInfo(key, nullptr, nullptr, nullptr, &streams, nullptr, &pcr), S_OK);
        ours += std::to_string(key) + "," + std::to_string(pcr) + "\n";
        for (int i = 0; i < streams; ++i) {
            int type = 0, pid = 0;
            ASSERT_EQ(c->GetStreamInfo(key, (unsigned)i, &type, &pid, nullptr, nullptr), S_OK);
            char hex[16];
            snprintf(hex, sizeof(hex), "0x%x\n", pid);
            ours += hex;
        }
    }
    // ffprobe gives each program's number and PCR PID followed by its streams' ids, then the
    // streams again outside the programs: the same fields in the same order, other separators.
    auto fields = [](const std::string& text) {
        std::vector<std::string> out;
        std::string f;
        for (char ch : text + "\n") {
            if (ch == ',' || ch == '\n') {
                if (!f.empty())
                    out.push_back(f);
                f.clear();
            } else {
                f += ch;
            }
        }
        return out;
    };
    std::vector<std::string> mine = fields(ours), theirs = fields(probe);
    ASSERT_GE(theirs.size(), mine.size());
    EXPECT_EQ(mine, std::vector<std::string>(theirs.begin(), theirs.begin() + mine.size()));
    // The guide batch of the fixture's event.
    ASSERT_EQ(batch.count, 1u);
    const EpgEventRec* r = (const EpgEventRec*)batch.event[0];
    EXPECT_EQ(r->kind, 2u);
    EXPECT_EQ(r->channelKey, 1u);
    EXPECT_EQ(r->eventId, 0x1234u);
    EXPECT_EQ(r->duration_s, 1800u);
    const BYTE title[] = {1, 'e', 'n', 'g', 4, 'N', 'e', 'w', 's'};
    ASSERT_EQ(r->titleLength, sizeof(title));
    EXPECT_EQ(memcmp(r->title, title, sizeof(title)), 0);
    EXPECT_EQ(c->Command(PsiCmdFreeEvents, &batch), S_OK);
    EXPECT_EQ(batch.count, 0u);
    CloseHandle(ready);
    psi->Release();
    demux->Release();
}

TEST(PsiFilter, ChoosingAGuideTableReleasesOnlyQueuedEitAndEttSections) {
    HRESULT hr = S_OK;
    CMemAllocator* allocator = new CMemAllocator(TEXT("test"), nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want = {8, 16, 1, 0}, got = {};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    auto take = [&](BYTE tableId) {
        IMediaSample* s = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        p[0] = tableId;
        s->SetActualDataLength(1);
        return s;
    };
    CPsiSampleQueue queue;
    // Near the end of the ring, so the kept entries wrap.
    for (int i = 0; i < 62; ++i) {
        ASSERT_TRUE(queue.Put(take(0x00)));
        queue.Get()->Release();
    }
    const BYTE ids[] = {0x00, 0xCB, 0x02, 0xCC, 0xC8, 0xCB, 0xCD, 0xC7};
    for (BYTE id : ids)
        ASSERT_TRUE(queue.Put(take(id)));
    const BYTE guideTables[] = {0xCB, 0xCC};
    queue.ReleaseTables(guideTables, 2);
    ASSERT_EQ(queue.Count(), 5u);
    // The three released buffers are back in the allocator.
    IMediaSample* spare[3] = {};
    for (IMediaSample*& s : spare)
        EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    for (IMediaSample* s : spare)
        if (s)
            s->Release();
    ASSERT_TRUE(queue.Put(take(0x01)));
    for (BYTE expected : {0x00, 0x02, 0xC8, 0xCD, 0xC7, 0x01}) {
        IMediaSample* s = queue.Get();
        ASSERT_NE(s, nullptr);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(p[0], expected);
        s->Release();
    }
    EXPECT_EQ(queue.Get(), nullptr);
    allocator->Decommit();
    allocator->NonDelegatingRelease();
}

}  // namespace
