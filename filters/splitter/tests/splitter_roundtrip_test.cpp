// Recordings of the muxer (Ferrow) read back by the splitter's reader: the bytes, key flags,
// times (to the millisecond) and media types, sequence headers included, that went in; ffprobe
// lists the same packets; a recording cut off part-way plays as far as it was written.
#include <filter_harness.h>

#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <string>
#include <vector>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <mkv_reader_testing.h>

#include "mkv_codec.h"
#include "mkv_guids.h"
#include "mkv_reader.h"
#include "mkv_reader_types.h"

using namespace mkvtest;

namespace {

CMediaType Mpeg2Video(const GUID& subtype, const Bytes& seq) {
    const ULONG head = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
    Bytes f(head + seq.size() < sizeof(MPEG2VIDEOINFO) ? sizeof(MPEG2VIDEOINFO) : head + seq.size());
    MPEG2VIDEOINFO* m = (MPEG2VIDEOINFO*)f.data();
    m->hdr.AvgTimePerFrame = 400000;
    m->hdr.bmiHeader.biSize = 40;
    m->hdr.bmiHeader.biWidth = 320;
    m->hdr.bmiHeader.biHeight = 240;
    m->hdr.dwPictAspectRatioX = 4;
    m->hdr.dwPictAspectRatioY = 3;
    m->cbSequenceHeader = (DWORD)seq.size();
    m->dwProfile = 100;
    m->dwLevel = 30;
    m->dwFlags = 4;
    if (!seq.empty())
        memcpy(f.data() + head, seq.data(), seq.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetFormat(f.data(), (ULONG)f.size());
    return mt;
}

CMediaType Mjpeg() {
    VIDEOINFOHEADER vih = {};
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader.biSize = 40;
    vih.bmiHeader.biWidth = 320;
    vih.bmiHeader.biHeight = 240;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MJPG);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat((BYTE*)&vih, sizeof(vih));
    return mt;
}

CMediaType Wave(const GUID& subtype, WORD tag, const Bytes& extra) {
    Bytes f(sizeof(WAVEFORMATEX) + extra.size());
    WAVEFORMATEX* w = (WAVEFORMATEX*)f.data();
    w->wFormatTag = tag;
    w->nChannels = 2;
    w->nSamplesPerSec = 48000;
    w->wBitsPerSample = 16;
    w->cbSize = (WORD)extra.size();
    if (!extra.empty())
        memcpy(f.data() + sizeof(WAVEFORMATEX), extra.data(), extra.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(f.data(), (ULONG)f.size());
    return mt;
}

CMediaType Subtitle(const GUID& subtype) {
    Bytes f(sizeof(MkvSubtitleInfo));
    MkvSubtitleInfo* s = (MkvSubtitleInfo*)f.data();
    s->dwOffset = sizeof(MkvSubtitleInfo);
    memcpy(s->language, "kor", 3);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Subtitle);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_SubtitleInfo);
    mt.SetFormat(f.data(), (ULONG)f.size());
    return mt;
}

GUID FourCCGuid(DWORD code) {
    GUID g = MEDIASUBTYPE_PCM;
    g.Data1 = code;
    return g;
}

const Bytes kAvcSeq = {0, 4, 0x67, 0x64, 0x00, 0x1E, 0, 4, 0x68, 0xEB, 0xE3, 0xCB};
// "fLaC", then a last-block STREAMINFO: 4096-sample blocks, 48000 Hz, 2 channels, 16 bits.
const Bytes kFlacPrivate = {'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x0B, 0xB8, 0x02, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kHevcSeq = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xF0, 0x00};

struct RoundTrip {
    const char* name;
    int pin;  // input pin of the muxer, 0 video, 1 audio, 2 subtitle
    CMediaType in;
    GUID outSubtype, outFormat;
    Bytes private_;  // the bytes behind the output format's header
    // ffprobe reads the packets as written (no parser re-frames these made-up payloads).
    bool probe = true;
    // The muxer finds MPEG-2 key frames in the pictures themselves: ffprobe's flags are the oracle.
    bool keysOfTheFile = false;
};

// The output format's bytes behind its fixed header (sequence header, WAVEFORMATEX extra).
Bytes Tail(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype == FORMAT_MPEG2Video) {
        const MPEG2VIDEOINFO* m = (const MPEG2VIDEOINFO*)mt.pbFormat;
        return Bytes((const BYTE*)m->dwSequenceHeader, (const BYTE*)m->dwSequenceHeader + m->cbSequenceHeader);
    }
    if (mt.formattype == FORMAT_MkvVorbis)
        return Bytes(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    if (mt.formattype == FORMAT_WaveFormatEx) {
        const WAVEFORMATEX* w = (const WAVEFORMATEX*)mt.pbFormat;
        return Bytes(mt.pbFormat + sizeof(WAVEFORMATEX), mt.pbFormat + sizeof(WAVEFORMATEX) + w->cbSize);
    }
    return {};
}

std::u16string WinPath(const std::string& file) {
    std::u16string wide = u"C:\\";
    for (char ch : file)
        wide += (char16_t)ch;
    return wide;
}

std::string HostPath(const std::string& file) { return std::string(getenv("WP_MACHINE")) + "/drive_c/" + file; }

// Records the samples through the muxer's input `pin` (0 video, 1 audio, 2 subtitle) into C:\<file>.
void Record(const std::string& file, int pin, const CMediaType& in, const std::vector<Recorded>& samples) {
    IBaseFilter* muxer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DeftMuxer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&muxer));
    fh::FilterHarness h(muxer);
    muxer->Release();
    h.source().OfferTypes({in});
    ASSERT_EQ(S_OK, h.ConnectInput(&in, pin));
    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(S_OK, muxer->QueryInterface(IID_IFileSinkFilter, (void**)&sink));
    std::u16string wide = WinPath(file);
    ASSERT_EQ(S_OK, sink->SetFileName((LPCOLESTR)wide.c_str(), nullptr));
    sink->Release();
    ASSERT_EQ(S_OK, h.Run());
    for (const Recorded& r : samples)
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(r.bytes).Times(r.start, r.stop).Sync(r.key)));
    ASSERT_EQ(S_OK, h.Stop());
}

// What the reader delivers of `kind` from C:\<file>, with the kind's media type (the caller
// frees its format block).
void ReadBack(const std::string& file, int kind, AM_MEDIA_TYPE* mt, std::vector<Recorded>* got) {
    CMkvReader reader;
    Recorder rec;
    reader.SetBufferCallback(Recorder::Get, &rec);
    reader.SetDeliverCallback(Recorder::Deliver, &rec);
    ASSERT_EQ(1, reader.Open(("C:\\" + file).c_str(), nullptr));
    ASSERT_TRUE(MkvReaderMediaType(reader, kind, mt));
    EXPECT_TRUE(MkvReaderCheckType(kind, reader.GetStreamFourCC(kind), mt));
    for (int i = 0; i < 10000 && reader.ReadNext(); ++i) {
    }
    *got = rec.OfKind(kind);
}

class SplitterRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Ferrow.dll"));
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(SplitterRoundTrip, RecordingsComeBackAsTheyWentIn) {
    const RoundTrip cases[] = {
        {"mjpeg", 0, Mjpeg(), FourCCGuid(MkvFourCC("MJPG")), FORMAT_VideoInfo2, {}},
        {"avc1", 0, Mpeg2Video(MEDIASUBTYPE_AVC1, kAvcSeq), FourCCGuid(MkvFourCC("AVC1")), FORMAT_MPEG2Video, kAvcSeq},
        {"hvc1", 0, Mpeg2Video(MEDIASUBTYPE_HVC1, kHevcSeq), FourCCGuid(MkvFourCC("HVC1")), FORMAT_MPEG2Video,
         kHevcSeq},
        {"mpeg2", 0, Mpeg2Video(MEDIASUBTYPE_MPEG2_VIDEO, {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13}),
         MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, Bytes{0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13}, true, true},
        {"ac3", 1, Wave(MEDIASUBTYPE_DOLBY_AC3, 0x2000, {}), MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx, {}, false},
        {"aac", 1, Wave(FourCCGuid(0xFF), 0xFF, {0x11, 0x90}), FourCCGuid(0xFF), FORMAT_WaveFormatEx, {0x11, 0x90}},
        {"mp3", 1, Wave(FourCCGuid(0x55), 0x55, {}), FourCCGuid(0x55), FORMAT_WaveFormatEx, {}, false},
        {"flac", 1, Wave(MEDIASUBTYPE_MkvFLAC, 0xF1AC, kFlacPrivate), MEDIASUBTYPE_MkvFLAC, FORMAT_WaveFormatEx,
         kFlacPrivate},
        {"dts", 1, Wave(MEDIASUBTYPE_DTS, 0x2001, {}), FourCCGuid(0x2001), FORMAT_WaveFormatEx, {}, false},
        {"dts tag", 1, Wave(FourCCGuid(0x2001), 0x2001, {}), FourCCGuid(0x2001), FORMAT_WaveFormatEx, {}, false},
        {"mpeg audio", 1, Wave(MEDIASUBTYPE_MPEG2_AUDIO, 0x50, {}), FourCCGuid(0x50), FORMAT_WaveFormatEx, {}, false},
        {"utf8", 2, Subtitle(MEDIASUBTYPE_SubUTF8), MEDIASUBTYPE_SubUTF8, FORMAT_SubtitleInfo, {}},
        {"ascii", 2, Subtitle(GUID_NULL), GUID_NULL, FORMAT_SubtitleInfo, {}},
        {"ssa", 2, Subtitle(MEDIASUBTYPE_SubSSA), MEDIASUBTYPE_SubSSA, FORMAT_SubtitleInfo, {}},
        {"ass", 2, Subtitle(MEDIASUBTYPE_SubASS), MEDIASUBTYPE_SubASS, FORMAT_SubtitleInfo, {}},
        {"usf", 2, Subtitle(MEDIASUBTYPE_SubUSF), MEDIASUBTYPE_SubUSF, FORMAT_SubtitleInfo, {}},
        {"vobsub", 2, Subtitle(MEDIASUBTYPE_SubVOBSUB), MEDIASUBTYPE_SubVOBSUB, FORMAT_SubtitleInfo, {}},
        {"pgs", 2, Subtitle(MEDIASUBTYPE_SubPGS), MEDIASUBTYPE_SubPGS, FORMAT_SubtitleInfo, {}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::string("rt_") + c.name + ".mkv";
        std::vector<Recorded> sent;
        for (int i = 0; i < 30; ++i) {
            Recorded r = {};
            r.bytes = Pattern(200 + i * 13, (BYTE)i);
            r.start = i * 400000LL;
            r.stop = (i + 1) * 400000LL;
            r.key = i % 10 == 0 || c.pin != 0;
            sent.push_back(r);
        }
        Record(file, c.pin, c.in, sent);
        int kind = c.pin + 1;
        AM_MEDIA_TYPE mt;
        std::vector<Recorded> got;
        ReadBack(file, kind, &mt, &got);
        EXPECT_EQ(mt.subtype, c.outSubtype);
        EXPECT_EQ(mt.formattype, c.outFormat);
        EXPECT_EQ(Tail(mt), c.private_);
        CoTaskMemFree(mt.pbFormat);
        std::string host = HostPath(file);
        std::vector<ProbePacket> packets = ProbePackets(host);
        if (c.probe || c.keysOfTheFile) {
            ASSERT_EQ(packets.size(), sent.size());
        }
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, sent[i].bytes);
            EXPECT_EQ(got[i].start, sent[i].start);
            EXPECT_EQ(got[i].key, c.keysOfTheFile ? packets[i].key : sent[i].key);
            if (c.probe) {
                EXPECT_EQ(packets[i].md5, Md5(sent[i].bytes));
            }
        }

        if (c.pin == 0 && c.outSubtype == FourCCGuid(MkvFourCC("MJPG"))) {
            // Cut off at two thirds, as a killed recorder leaves it.
            Bytes whole = wp::test::ReadHostFile(host);
            Bytes cut(whole.begin(), whole.begin() + whole.size() * 2 / 3);
            WriteTempFile(cut, "drive_c/rt_cut.mkv");
            CMkvReader partial;
            Recorder prec;
            partial.SetBufferCallback(Recorder::Get, &prec);
            partial.SetDeliverCallback(Recorder::Deliver, &prec);
            ASSERT_EQ(1, partial.Open("C:\\rt_cut.mkv", nullptr));
            for (int i = 0; i < 1000 && partial.ReadNext(); ++i) {
            }
            ASSERT_GT(prec.samples.size(), 5u);
            ASSERT_LT(prec.samples.size(), sent.size());
            for (size_t i = 0; i < prec.samples.size(); ++i)
                EXPECT_EQ(prec.samples[i].bytes, sent[i].bytes);
        }
    }
}

// Streams encoded by ffmpeg, taken from its Matroska file with the type the splitter offers for
// them, recorded again by the muxer: the reader and ffprobe give back the same packets, and the
// type with its codec headers (Vorbis header packets, FLAC STREAMINFO) is the one that went in.
TEST_F(SplitterRoundTrip, EncodedAudioComesBackAsItWentIn) {
    struct Encoded {
        const char* name;
        const char* encode;  // ffmpeg's output options
    };
    // A Vorbis setup header of a stereo 48 kHz stream (about 3.9 KB) needs the larger header region
    // before the Clusters; the mono 8 kHz one (about 2.6 KB) fits the standard one.
    const Encoded cases[] = {
        {"vorbis", "-ac 1 -ar 8000 -c:a libvorbis -q:a 0"},
        {"vorbis_stereo_48k", "-ac 2 -ar 48000 -c:a libvorbis"},
        {"flac", "-ac 2 -c:a flac"},
        {"dts", "-ac 2 -c:a dca -strict -2"},
        {"mp2", "-ac 2 -c:a mp2"},
        {"mp3", "-ac 2 -c:a libmp3lame"},
        {"ac3", "-ac 2 -c:a ac3"},
        {"aac", "-ac 2 -c:a aac"},
    };
    for (const Encoded& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = std::string("enc_") + c.name + ".mkv", file = std::string("rt_enc_") + c.name + ".mkv";
        int status = 0;
        std::string out = RunCommand("cd \"" + HostPath("") +
                                         "\" && ffmpeg -v error -y -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000 -t 2 " +
                                         std::string(c.encode) + " " + source,
                                     &status);
        ASSERT_EQ(status, 0) << out;
        AM_MEDIA_TYPE in;
        std::vector<Recorded> sent;
        ReadBack(source, 2, &in, &sent);
        ASSERT_GT(sent.size(), 10u);
        CMediaType type(in);
        CoTaskMemFree(in.pbFormat);
        Record(file, 1, type, sent);

        AM_MEDIA_TYPE mt;
        std::vector<Recorded> got;
        ReadBack(file, 2, &mt, &got);
        EXPECT_EQ(mt.subtype, type.subtype);
        EXPECT_EQ(mt.formattype, type.formattype);
        EXPECT_EQ(Tail(mt), Tail(type));
        CoTaskMemFree(mt.pbFormat);
        std::vector<ProbePacket> packets = ProbePackets(HostPath(file)), before = ProbePackets(HostPath(source));
        ASSERT_EQ(got.size(), sent.size());
        ASSERT_EQ(packets.size(), sent.size());
        ASSERT_EQ(before.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].bytes, sent[i].bytes);
            EXPECT_EQ(got[i].start, sent[i].start);
            EXPECT_EQ(got[i].key, sent[i].key);
            EXPECT_EQ(packets[i].md5, before[i].md5);
            EXPECT_EQ(packets[i].pts, before[i].pts);
        }
    }
}

}  // namespace
