// The capture filter's graphs over a card whose HDMI source sends 1080p59.94: formats refused,
// frames of the card with their times, framing, drops, the audio pins, the webcam filter taking
// the stream over, and an AVI read back by ffprobe.
#include <climits>

#include <sim/clock.h>

namespace {
const char* const kCardSettings = "device=1236\nhdmi=1080p59.94\n";
}  // namespace
#include "capture_graph_rig.h"
#include "tone_walk.h"

TEST_F(CaptureGraph, FormatsTheVideoPinRefuses) {
    CMediaType rgb = VideoFormat(640, 480, k1080p);
    rgb.SetSubtype(&MEDIASUBTYPE_RGB24);
    ((VIDEOINFOHEADER*)rgb.pbFormat)->bmiHeader.biBitCount = 24;
    ((VIDEOINFOHEADER*)rgb.pbFormat)->bmiHeader.biCompression = 0;
    struct {
        const char* name;
        CMediaType mt;
        bool ok;
    } cases[] = {
        {"RGB24", rgb, false},
        {"a size no range holds", VideoFormat(1000, 1000, 333667), false},
        {"1920 x 1080 at 600000", VideoFormat(1920, 1080, 600000), false},
        {"640 x 480 at 60", VideoFormat(640, 480, k1080p), true},
        {"1920 x 1080 at 60", VideoFormat(1920, 1080, k1080p), true},
    };
    for (auto& c : cases) {
        HRESULT hr = config_->SetFormat(&c.mt);
        EXPECT_EQ(c.ok, SUCCEEDED(hr)) << c.name << " " << std::hex << hr;
    }
}

// A frame time of 0 passes the intersection (widths up to 720 do not compare frame times) but not
// the pin's creation: the connection fails and nothing is left of it.
TEST_F(CaptureGraph, AFrameTimeOfZeroFailsTheConnection) {
    CMediaType mt = VideoFormat(640, 480, 0);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    sink_ = new fh::RecordingSink();
    sink_->AddRef();
    ASSERT_EQ(S_OK, graph_->AddFilter(sink_, u"Sink"));
    EXPECT_NE(S_OK, graph_->ConnectDirect(video_, sink_->GetPin(0), nullptr));
    IPin* peer = nullptr;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, video_->ConnectedTo(&peer));
}

// 1080p59.94 at 166833: every sample is one of the card's frames, lines in order, counters rising;
// times keep to the card's schedule and the first sample after each run is a discontinuity.
TEST_F(CaptureGraph, ProgressiveFramesAreTheCardsWithTimes) {
    CMediaType mt = VideoFormat(1920, 1080, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<fh::Recorded> s = RunFor(24);
        ASSERT_GE(s.size(), 24u);
        EXPECT_TRUE(s[0].discontinuity);
        const size_t from = FirstPicture(s);
        for (size_t i = from; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            const fh::Recorded& r = s[i];
            ASSERT_EQ(4147200u, r.bytes.size());
            EXPECT_EQ(S_OK, r.timeResult);
            EXPECT_EQ(k1080p, r.stop - r.start);
            const LineHeader first = HeaderAt(r.bytes, 0);
            for (size_t line = 0; line < 1080; line += 53) {
                const LineHeader h = HeaderAt(r.bytes, line * 3840);
                ASSERT_TRUE(h.marked) << line;
                EXPECT_EQ(line, h.line);
                EXPECT_EQ(1, h.hdmi);
                EXPECT_EQ(first.counter, h.counter);
            }
            if (i > from) {
                EXPECT_FALSE(r.discontinuity);
                EXPECT_LT(HeaderAt(s[i - 1].bytes, 0).counter, first.counter);
                // Never back; two frames copied while the card holds the clock at its next
                // frame's instant share a time.
                EXPECT_LE(s[i - 1].start, r.start);
            }
        }
        // A time is the clock's when the frame's copy finished: the card's schedule (a frame per
        // counter step) plus however late the host ran the pipe, which a loaded host does not bound
        // per frame. The earliest times of each half of the run lie on one schedule within a frame:
        // the mean period is the frame time (a clock off by a tenth drifts more than a frame over
        // the dozen frames between the halves) and a late frame leaves the ones after it on time.
        const size_t half = from + (s.size() - from) / 2;
        LONGLONG earliest[2] = {LLONG_MAX, LLONG_MAX};
        for (size_t i = from; i < s.size(); ++i) {
            const LONGLONG steps = HeaderAt(s[i].bytes, 0).counter - HeaderAt(s[from].bytes, 0).counter;
            LONGLONG& e = earliest[i < half ? 0 : 1];
            e = std::min(e, s[i].start - s[from].start - steps * k1080p);
        }
        EXPECT_NEAR((double)earliest[0], (double)earliest[1], (double)k1080p);
    }
    IAMDroppedFrames* dropped = As<IAMDroppedFrames>(video_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, dropped);
    long got = 0, avg = 0;
    EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&got));
    EXPECT_EQ(S_OK, dropped->GetAverageFrameSize(&avg));
    EXPECT_GE(got, 24);
    EXPECT_EQ(4147200, avg);
    dropped->Release();
}

// The allocator follows the video pin's framing: 200 ms of buffers at the format's frame time.
TEST_F(CaptureGraph, FramingAsksForTwoHundredMillisecondsOfBuffers) {
    struct {
        LONG width, height;
        LONGLONG avg;
        long buffers;
    } cases[] = {{1920, 1080, 166833, 11}, {720, 576, 200000, 10}, {720, 480, 333667, 5}, {720, 576, 400000, 5}};
    sink_ = new fh::RecordingSink();
    sink_->AddRef();
    ASSERT_EQ(S_OK, graph_->AddFilter(sink_, u"Sink"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.avg);
        CMediaType mt = VideoFormat(c.width, c.height, c.avg);
        ASSERT_EQ(S_OK, config_->SetFormat(&mt));
        ASSERT_EQ(S_OK, graph_->ConnectDirect(video_, sink_->GetPin(0), nullptr));
        IAMBufferNegotiation* n = As<IAMBufferNegotiation>(video_, IID_IAMBufferNegotiation);
        ASSERT_NE(nullptr, n);
        ALLOCATOR_PROPERTIES props = {};
        EXPECT_EQ(S_OK, n->GetAllocatorProperties(&props));
        EXPECT_EQ(c.buffers, props.cBuffers);
        EXPECT_EQ(c.width * 2 * c.height, props.cbBuffer);
        n->Release();
        ASSERT_EQ(S_OK, graph_->Disconnect(video_));
        ASSERT_EQ(S_OK, graph_->Disconnect(sink_->GetPin(0)));
    }
}

// A renderer that keeps every buffer leaves the driver without frames: the buffers it drops for
// want of one are counted, the frames delivered stay those the pin's buffers took (the drops
// advance the picture number, not the delivered count), and the graph still stops.
TEST_F(CaptureGraph, ARendererHoldingTheBuffersCostsCountedDrops) {
    CMediaType mt = VideoFormat(1920, 1080, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    const long pinBuffers = PinBuffers();
    ASSERT_GT(pinBuffers, 0);
    sink_->Block(true);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    IAMDroppedFrames* dropped = As<IAMDroppedFrames>(video_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, dropped);
    DWORD start = GetTickCount();
    long drops = 0;
    while (drops < 3 * pinBuffers && GetTickCount() - start < kWait_ms) {
        Sleep(20);
        EXPECT_EQ(S_OK, dropped->GetNumDropped(&drops));
    }
    EXPECT_GE(drops, 3 * pinBuffers);
    long delivered = -1;
    EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&delivered));
    EXPECT_GE(delivered, 1);
    EXPECT_LE(delivered, pinBuffers);
    sink_->Unblock();
    EXPECT_EQ(S_OK, control_->Stop());
    dropped->Release();
}

// The capture filter's audio pin with the crossbar routing HDMI audio: 48 kHz stereo in 20-ms
// samples of 3840 bytes, the source's tone pair sample for sample. Whole 10-ms blocks of the card
// may be lost when the host runs the pipe late (two interrupts before it reads one buffer), never
// repeated or torn: a gap begins at a block and skips whole blocks. A driver that loses blocks
// loses them at any clock speed, a late host fewer the slower the clock runs: a run that keeps
// less than three quarters of the source is run again at a quarter and at a twentieth of the
// speed, and one of the runs keeps that much.
TEST_F(CaptureGraph, AudioPinDeliversTheHdmiToneAt48kHz) {
    Route(1, 4);  // AESDigital: the HDMI receiver's audio
    IPin* audio = nullptr;
    ASSERT_EQ(S_OK,
              builder_->FindPin(capture_, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0, &audio));
    sink_ = new fh::RecordingSink();
    sink_->AddRef();
    ASSERT_EQ(S_OK, graph_->AddFilter(sink_, u"Sink"));
    ASSERT_EQ(S_OK, graph_->ConnectDirect(audio, sink_->GetPin(0), nullptr));
    audio->Release();
    CMediaType type = sink_->connectionType();
    ASSERT_EQ(FORMAT_WaveFormatEx, type.formattype);
    const WAVEFORMATEX* w = (const WAVEFORMATEX*)type.pbFormat;
    EXPECT_EQ(48000u, w->nSamplesPerSec);
    EXPECT_EQ(2, w->nChannels);
    EXPECT_EQ(16, w->wBitsPerSample);
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, (void**)&control_));
    const long kBlock = 480;  // samples of a 10-ms block at 48 kHz
    const double speed = WpClockGetSpeed();
    struct SpeedBack {
        double speed;
        ~SpeedBack() { WpClockSetSpeed(speed); }
    } back{speed};
    long skipped = 0, kept = 0;
    for (double slower : {1.0, 4.0, 20.0}) {
        SCOPED_TRACE(slower);
        WpClockSetSpeed(speed / slower);
        std::vector<fh::Recorded> s = RunFor(20);
        ASSERT_GE(s.size(), 20u);
        EXPECT_TRUE(s[0].discontinuity);
        std::vector<int16_t> left, right;
        for (const auto& r : s) {
            ASSERT_EQ(3840u, r.bytes.size());
            tone::Append(r.bytes, left, right);
        }
        const tone::Result t = tone::Follow(wpcard::Input::Hdmi, left, right, 48000, 1);
        ASSERT_GE(t.first, 0) << "the output is not the HDMI tone pair";
        ASSERT_EQ(left.size(), t.walked) << "output " << t.walked << " follows no later sample of the source";
        // The tones' common period (2400 samples, the gap a walk can tell) is itself whole blocks.
        for (const tone::Result::Gap& g : t.gaps) {
            EXPECT_EQ(0u, (g.at + size_t(t.first)) % kBlock) << "a gap inside a block at output " << g.at;
            EXPECT_EQ(0, g.by % kBlock) << "a part of a block lost at output " << g.at;
        }
        skipped = t.skipped;
        kept = (long)left.size();
        if (skipped <= kept / 4)
            break;
    }
    EXPECT_LE(skipped, kept / 4);
}

// "WebCamHdmi" takes the video stream over: the running "Capture" video pin stops receiving, the
// card switches to HDMI with HDMI audio, and the crossbar reports the routes the card now has.
TEST_F(CaptureGraph, TheHdmiWebcamFilterTakesTheStreamAndTheCrossbarFollows) {
    IBaseFilter* xbar = FindFilter(AM_KSCATEGORY_CROSSBAR, u"Vantor T4 Xbar");
    ASSERT_NE(nullptr, xbar);
    IAMCrossbar* routes = As<IAMCrossbar>(xbar, IID_IAMCrossbar);
    ASSERT_NE(nullptr, routes);
    EXPECT_EQ(S_OK, routes->Route(1, 2));  // line audio
    CMediaType mt = VideoFormat(1920, 1080, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(5, kWait_ms));

    IBaseFilter* webcam = FindFilter(AM_KSCATEGORY_CAPTURE, u"Vantor T4 WebCamHdmi");
    ASSERT_NE(nullptr, webcam);
    IGraphBuilder* graph2 = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph2));
    ASSERT_EQ(S_OK, graph2->AddFilter(webcam, u"WebCam"));
    IPin* out = nullptr;
    ASSERT_EQ(S_OK, builder_->FindPin(webcam, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0, &out));
    IAMStreamConfig* config2 = As<IAMStreamConfig>(out, IID_IAMStreamConfig);
    ASSERT_NE(nullptr, config2);
    ASSERT_EQ(S_OK, config2->SetFormat(&mt));
    auto* sink2 = new fh::RecordingSink();
    sink2->AddRef();
    ASSERT_EQ(S_OK, graph2->AddFilter(sink2, u"Sink2"));
    ASSERT_EQ(S_OK, graph2->ConnectDirect(out, sink2->GetPin(0), nullptr));
    IMediaControl* control2 = nullptr;
    ASSERT_EQ(S_OK, graph2->QueryInterface(IID_IMediaControl, (void**)&control2));
    ASSERT_TRUE(SUCCEEDED(control2->Run()));
    ASSERT_TRUE(sink2->WaitForSamples(5, kWait_ms));
    // The first pin's stream has stopped: the driver completes no more of its frames while the
    // webcam runs, and its renderer gets none beyond those (the proxy may still be handing over
    // frames completed before the stop on a loaded machine).
    IAMDroppedFrames* first = As<IAMDroppedFrames>(video_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, first);
    long completed = -1, later = -1;
    EXPECT_EQ(S_OK, first->GetNumNotDropped(&completed));
    ASSERT_TRUE(sink2->WaitForSamples(sink2->SampleCount() + 10, kWait_ms));
    EXPECT_EQ(S_OK, first->GetNumNotDropped(&later));
    first->Release();
    EXPECT_EQ(completed, later);
    EXPECT_LE((long)sink_->SampleCount(), completed);
    long video = -1, audio = -1;
    EXPECT_EQ(S_OK, routes->get_IsRoutedTo(0, &video));
    EXPECT_EQ(S_OK, routes->get_IsRoutedTo(1, &audio));
    EXPECT_EQ(1, video);  // SerialDigital: HDMI
    EXPECT_EQ(4, audio);  // AESDigital: HDMI audio
    EXPECT_EQ(S_OK, control2->Stop());
    EXPECT_EQ(S_OK, control_->Stop());
    control2->Release();
    config2->Release();
    out->Release();
    sink2->Release();
    graph2->Release();
    webcam->Release();
    routes->Release();
    xbar->Release();
}

// The "Audio Capture" filter's volume node: 0 dB (level 100) doubles the sound pin's samples,
// -394557 (level 50) passes them as they are; a get answers the value set.
TEST_F(CaptureGraph, TheSoundPinsVolumeScalesItsSamples) {
    Route(1, 4);  // HDMI audio
    IBaseFilter* sound = FindSoundFilter();
    ASSERT_NE(nullptr, sound);
    IKsControl* ks = As<IKsControl>(sound, IID_IKsControl);
    ASSERT_NE(nullptr, ks);
    auto volume = [&](ULONG flags, LONG* value) {
        KSNODEPROPERTY_AUDIO_CHANNEL p = {};
        p.NodeProperty.Property.Set = KSPROPSETID_Audio;
        p.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
        p.NodeProperty.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
        ULONG got = 0;
        return ks->KsProperty(&p.NodeProperty.Property, sizeof p, value, sizeof *value, &got);
    };
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK, graph->AddFilter(sound, u"Sound"));
    IPin* out = nullptr;
    ASSERT_EQ(S_OK, builder_->FindPin(sound, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, &out));
    auto* sink = new fh::RecordingSink();
    sink->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, sink->GetPin(0), nullptr));
    IMediaControl* control = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, (void**)&control));
    struct {
        LONG decibel;
        int scale;
    } cases[] = {{0, 2}, {-394557, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.decibel);
        LONG v = c.decibel;
        ASSERT_EQ(S_OK, volume(KSPROPERTY_TYPE_SET, &v));
        LONG back = 1;
        ASSERT_EQ(S_OK, volume(KSPROPERTY_TYPE_GET, &back));
        EXPECT_EQ(c.decibel, back);
        sink->Clear();
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(sink->WaitForSamples(6, kWait_ms));
        ASSERT_EQ(S_OK, control->Stop());
        // The largest sample is the tone's peak (8000 of full scale) times the gain.
        int peak = 0;
        for (const auto& r : sink->Samples()) {
            ASSERT_EQ(1920u, r.bytes.size());
            for (size_t i = 0; i + 2 <= r.bytes.size(); i += 2)
                peak = std::max(peak, std::abs((int)(int16_t)(r.bytes[i] | r.bytes[i + 1] << 8)));
        }
        EXPECT_NEAR(8000 * c.scale, peak, 8 * c.scale);
    }
    control->Release();
    out->Release();
    sink->Release();
    graph->Release();
    ks->Release();
    sound->Release();
}

// The video pin's format is fixed once it is connected (its descriptor says so): the class driver
// refuses a format set on the kernel pin, stopped or running, and the pin keeps its format.
TEST_F(CaptureGraph, FormatChangesOnTheLivePin) {
    CMediaType mt = VideoFormat(1920, 1080, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    IKsPropertySet* props = As<IKsPropertySet>(video_, IID_IKsPropertySet);
    ASSERT_NE(nullptr, props);
    auto set = [&](LONG width, LONG height) {
        KS_DATAFORMAT_VIDEOINFOHEADER f = {};
        f.DataFormat.FormatSize = sizeof f;
        f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
        f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
        f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
        f.VideoInfoHeader.AvgTimePerFrame = k1080p;
        const BITMAPINFOHEADER b = Yuy2(width, height);
        static_assert(sizeof b == sizeof f.VideoInfoHeader.bmiHeader, "one bitmap header layout");
        memcpy(&f.VideoInfoHeader.bmiHeader, &b, sizeof b);
        f.DataFormat.SampleSize = b.biSizeImage;
        return props->Set(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, nullptr, 0, &f, sizeof f);
    };
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(refused, set(1920, -1080)) << "the height's sign flipped";
    EXPECT_EQ(refused, set(1280, 720)) << "another size";
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(sink_->WaitForSamples(3, kWait_ms));
    EXPECT_EQ(refused, set(1920, 1080)) << "the pin holds buffers";
    EXPECT_EQ(S_OK, control_->Stop());
    for (const auto& r : sink_->Samples())
        EXPECT_EQ(4147200u, r.bytes.size());
    props->Release();
}

// Capture into an AVI file: the video pin (YUY2 at 59.94) and the audio pin into the AVI Mux and
// the File writer, until the pin has delivered the row's frames. ffprobe, counting the frames,
// reads a yuyv422 stream of the frames the pin delivered at 60000/1001 and 48 kHz stereo 16-bit
// PCM; every frame ffmpeg decodes is the card's (each line's header in place, one counter per
// frame, rising). 1080p for 10 s is 2.5 GB: OpenDML segments, decoded through a pipe, the file
// removed after.
struct AviCase {
    const char* name;
    LONG width, height;
    long frames;  // in the file, at least
};

class CaptureAvi : public CaptureGraph, public ::testing::WithParamInterface<AviCase> {};

TEST_P(CaptureAvi, FromTheCardReadsBackWithFfprobe) {
    const AviCase& c = GetParam();
    Route(1, 4);
    CMediaType mt = VideoFormat(c.width, c.height, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    const std::string name = std::string("rec/") + c.name + ".avi", file = "C:\\rec\\" + std::string(c.name) + ".avi";
    CreateDirectoryA("C:\\rec", nullptr);
    DeleteFileA(file.c_str());  // one of an earlier run
    const std::u16string wfile(file.begin(), file.end());
    IBaseFilter* mux = nullptr;
    IFileSinkFilter* writer = nullptr;
    ASSERT_EQ(S_OK, builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, (LPCOLESTR)wfile.c_str(), &mux, &writer));
    ASSERT_EQ(S_OK, builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture_, nullptr, mux));
    ASSERT_EQ(S_OK, builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture_, nullptr, mux));
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, (void**)&control_));
    IAMDroppedFrames* dropped = As<IAMDroppedFrames>(video_, IID_IAMDroppedFrames);
    ASSERT_NE(nullptr, dropped);
    // Reads the driver has completed but the pin has not yet passed on when the stop comes are given
    // back, not delivered; the graph stops the mux before the capture filter, and what the pin passes
    // on meanwhile the stopped mux refuses. Of the frames the driver counted before the stop, the
    // file lacks at most those in the pin's buffers then: a frame the driver counts fills one.
    const long pinBuffers = PinBuffers();
    ASSERT_GT(pinBuffers, 0);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // A loaded host writes fewer frames a second, and the driver drops those the mux has not given
    // a buffer back for: the wait runs until the pin has delivered the row's frames, and fails only
    // once it has delivered none for the wait limit.
    long delivered = 0;
    for (DWORD moved = GetTickCount(); delivered < c.frames + pinBuffers && GetTickCount() - moved < kWait_ms;) {
        Sleep(20);
        const long before = delivered;
        EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&delivered));
        if (delivered > before)
            moved = GetTickCount();
    }
    long deliveredBeforeStop = 0;
    EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&deliveredBeforeStop));
    ASSERT_EQ(S_OK, control_->Stop());
    EXPECT_EQ(S_OK, dropped->GetNumNotDropped(&delivered));
    dropped->Release();
    writer->Release();
    mux->Release();
    std::string probe;
    EXPECT_EQ(0, wt::RunInDrive("ffprobe -v error -count_frames -show_entries "
                                "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,avg_frame_rate,"
                                "nb_read_frames,duration,sample_rate,channels -of default=nw=1 " +
                                    name,
                                &probe));
    EXPECT_NE(std::string::npos, probe.find("codec_type=video")) << probe;
    EXPECT_NE(std::string::npos, probe.find("pix_fmt=yuyv422")) << probe;
    EXPECT_NE(std::string::npos,
              probe.find("width=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height)))
        << probe;
    EXPECT_NE(std::string::npos, probe.find("r_frame_rate=60000/1001\n")) << probe;
    EXPECT_NE(std::string::npos, probe.find("avg_frame_rate=60000/1001\n")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_s16le")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=48000\nchannels=2")) << probe;
    const size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(std::string::npos, at) << probe;
    const long frames = atol(probe.c_str() + at + 15);
    EXPECT_GE(frames, c.frames);
    EXPECT_LE(frames, delivered + 2) << probe;
    EXPECT_LE(deliveredBeforeStop - frames, pinBuffers) << "counted after the stop began: " << delivered << "\n"
                                                        << probe;
    // The video stream lasts its frame periods: at least the row's frames at 60000/1001.
    const size_t d = probe.find("duration=");
    ASSERT_NE(std::string::npos, d) << probe;
    EXPECT_GE(atof(probe.c_str() + d + 9) + 1e-6, c.frames * 1001.0 / 60000) << probe;

    const std::string decode = "ffmpeg -v error -i '" + wt::DrivePath(name) +
                               "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuyv422 -";
    FILE* pipe = popen(decode.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    const size_t frame = (size_t)c.width * 2 * c.height;
    std::vector<BYTE> one(frame);
    long decoded = 0;
    ULONG previous = 0;
    bool pattern = true;
    while (fread(one.data(), 1, frame, pipe) == frame) {
        const LineHeader first = HeaderAt(one, 0);
        for (size_t line = 0; line < (size_t)c.height && pattern; line += 7) {
            const LineHeader h = HeaderAt(one, line * c.width * 2);
            pattern = h.marked && h.line == line && h.counter == first.counter;
            EXPECT_TRUE(pattern) << "frame " << decoded << " line " << line;
        }
        if (decoded > 0 && pattern) {
            pattern = previous < first.counter;
            EXPECT_TRUE(pattern) << "frame " << decoded << ": counter " << first.counter << " after " << previous;
        }
        previous = first.counter;
        decoded++;
        if (!pattern)
            break;
    }
    if (pattern)
        EXPECT_EQ(0, pclose(pipe));
    else
        pclose(pipe);
    EXPECT_EQ(frames, decoded);
    DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureAvi,
                         ::testing::Values(AviCase{"Vga", 640, 480, 120},
                                           AviCase{"TenSecondsOf1080p", 1920, 1080, 600}),
                         [](const ::testing::TestParamInfo<AviCase>& i) { return std::string(i.param.name); });

namespace {

// A renderer that notes each video sample's start against its stream time as the sample comes,
// and renders at once.
class ArrivalSink : public CBaseRenderer {
public:
    explicit ArrivalSink(HRESULT* hr)
        : CBaseRenderer(GUID_NULL, NAME("Arrivals"), nullptr, hr),
          m_enough(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~ArrivalSink() { CloseHandle(m_enough); }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
        REFERENCE_TIME start = 0, stop = 0;
        CRefTime now;
        if (SUCCEEDED(s->GetTime(&start, &stop)) && SUCCEEDED(StreamTime(now))) {
            CAutoLock l(&m_arrivalLock);
            m_ahead.push_back(start - (REFERENCE_TIME)now);
            if (m_ahead.size() >= m_want)
                SetEvent(m_enough);
        }
        return S_OK;
    }
    // How far each sample's start lay ahead of the stream time it came at, since the last call.
    std::vector<REFERENCE_TIME> Take() {
        CAutoLock l(&m_arrivalLock);
        std::vector<REFERENCE_TIME> out;
        out.swap(m_ahead);
        return out;
    }
    // Waits (platform time) until `n` samples have come since the last Take.
    bool WaitFor(size_t n) {
        {
            CAutoLock l(&m_arrivalLock);
            m_want = n;
            if (m_ahead.size() >= n)
                return true;
            ResetEvent(m_enough);
        }
        return WaitForSingleObject(m_enough, kWait_ms) == WAIT_OBJECT_0;
    }

private:
    CCritSec m_arrivalLock;
    std::vector<REFERENCE_TIME> m_ahead;
    size_t m_want = SIZE_MAX;
    HANDLE m_enough;
};

}  // namespace

// A live frame's time is when its capture ended, so it comes to the renderer due, never ahead:
// on the first run and after each pause, though the graph resumes a little behind where it
// paused while the kernel's clock stood still.
TEST_F(CaptureGraph, FramesComeDueAfterEachResume) {
    CMediaType mt = VideoFormat(640, 480, k1080p);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    HRESULT hr = S_OK;
    auto* sink = new ArrivalSink(&hr);
    sink->AddRef();
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, graph_->AddFilter(sink, u"Arrivals"));
    ASSERT_EQ(S_OK, graph_->ConnectDirect(video_, sink->GetPin(0), nullptr));
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, (void**)&control_));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        sink->Take();
        EXPECT_TRUE(SUCCEEDED(control_->Run()));
        EXPECT_TRUE(sink->WaitFor(8));
        EXPECT_TRUE(SUCCEEDED(control_->Pause()));
        const std::vector<REFERENCE_TIME> ahead = sink->Take();
        ASSERT_GE(ahead.size(), 8u);
        for (size_t i = 0; i < ahead.size(); ++i)
            EXPECT_LE(ahead[i], 0) << "sample " << i;
    }
    control_->Stop();
    graph_->RemoveFilter(sink);
    sink->Release();
}
