// The card's capture graph: its kernel-streaming filters found by name, the audio source with the
// digital-audio chain, the capture pin's format request, the video stream manager and the
// crossbar routing; and the graph of modes 1 and 5 built from them.
#include <string.h>

#include <dmo.h>
#include <dvdmedia.h>
#include <new>
#include <uuids.h>

#include "DeviceFilters.h"
#include "DriverAccess.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"

namespace {

// These codes go to LogMessage together with a text naming the filter or the link. Devices, suite
// filters, the audio chain and the video link have codes of their own.
const DWORD kMsgDeviceMissing = 0x101000;
const DWORD kMsgDeviceConnect = 0x102000;
const DWORD kMsgSuiteMissing = 0x4001900;
const DWORD kMsgSpdifMissing = 0x4001a00;
const DWORD kMsgTimeMissing = 0x8001800;
const DWORD kMsgSpdifConnect = 0x4002200;
const DWORD kMsgAudioChain = 0x202200;
const DWORD kMsgNoDecoder = 0x201200;
const DWORD kMsgVideoConnect = 0x4002100;

// One capture format for 525-line and 625-line standards. Times are in units of 100 ns: 333667 is
// 29.97 frames a second, 400000 is 25. Rows are found by their index field and not by position, as
// the numbers jump from 4 to 9.
struct FormatRow {
    int index;
    LONG width525, height525;
    REFERENCE_TIME time525;
    LONG width625, height625;
    REFERENCE_TIME time625;
    int interlaced;
};
// Formats 11 and 12 fix no frame time; the request then carries 0 and the pin keeps its own.
const FormatRow kFormats[] = {
    {1, 720, 480, 333667, 720, 576, 400000, 1},
    {2, 720, 480, 166833, 720, 576, 200000, 0},
    {3, 1280, 720, 166833, 1280, 720, 200000, 0},
    {4, 1920, 1080, 166833, 1920, 1080, 166833, 1},
    {9, 1920, 1080, 166833, 1920, 1080, 200000, 0},
    {10, 640, 480, 166833, 640, 480, 200000, 0},
    {11, 640, 480, 0, 704, 576, 0, 1},
    {12, 320, 240, 0, 352, 288, 0, 1},
};
// Stands in for an index that has no row, 0 included. Both halves are equal, so the TV standard
// makes no difference here.
const FormatRow kOtherFormat = {0, 720, 480, 333667, 720, 480, 333667, 0};

// AnalogVideoStandard flags in their published order (index 1 = NTSC-M).
const long kStandards[] = {
    AnalogVideo_NTSC_M,  AnalogVideo_NTSC_M_J, AnalogVideo_NTSC_433, AnalogVideo_PAL_B,    AnalogVideo_PAL_D,
    AnalogVideo_PAL_G,   AnalogVideo_PAL_H,    AnalogVideo_PAL_I,    AnalogVideo_PAL_M,    AnalogVideo_PAL_N,
    AnalogVideo_PAL_60,  AnalogVideo_SECAM_B,  AnalogVideo_SECAM_D,  AnalogVideo_SECAM_G,  AnalogVideo_SECAM_H,
    AnalogVideo_SECAM_K, AnalogVideo_SECAM_K1, AnalogVideo_SECAM_L,  AnalogVideo_SECAM_L1, AnalogVideo_PAL_N_COMBO,
};

}  // namespace

// Asks an output pin for 16-bit stereo PCM at the given rate and for buffers of the given length.
// It has to run before the pin is connected, because the allocator suggestion is used when the
// connection is negotiated. A pin lacking one of the two interfaces simply skips that half.
void SetPcmCaptureFormat(const CDsFilter* filter, int output, DWORD rate, DWORD ms) {
    CPinHolder* pin = nullptr;
    CapFailNote note;
    if (!filter->GetPin(0, output, &pin, &note))
        return;
    IAMStreamConfig* config = nullptr;
    if (SUCCEEDED(pin->GetPin()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) && config) {
        WAVEFORMATEX wave = {};
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = 2;
        wave.nSamplesPerSec = rate;
        wave.wBitsPerSample = 16;
        // Two channels of 16 bits make 4 bytes a frame, so 48000 Hz gives 192000 bytes a second.
        wave.nBlockAlign = 4;
        wave.nAvgBytesPerSec = rate * 4;
        AM_MEDIA_TYPE mt = {};
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.bFixedSizeSamples = TRUE;
        mt.lSampleSize = 4;
        mt.formattype = FORMAT_WaveFormatEx;
        mt.cbFormat = sizeof(wave);
        mt.pbFormat = reinterpret_cast<BYTE*>(&wave);
        config->SetFormat(&mt);
        config->Release();
    }
    IAMBufferNegotiation* buffers = nullptr;
    if (SUCCEEDED(pin->GetPin()->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void**>(&buffers))) &&
        buffers) {
        // A value of -1 leaves that property to the filter. The size is the bytes in the given
        // time: 48000 Hz and 20 ms give 3840, 44100 Hz and 40 ms give 7056.
        ALLOCATOR_PROPERTIES props = {-1, LONG(rate * ms * 4 / 1000), -1, -1};
        buffers->SuggestAllocatorProperties(&props);
        buffers->Release();
    }
    DeletePinHolder(pin);
}

// The index counts from 1, so 4 gives AnalogVideo_PAL_B. For 0 or anything above 20 the result is
// 0, which ConnectCaptureGraph takes as leaving the standard alone.
long CTvModule::StandardFromIndex(DWORD index) {
    return index >= 1 && index <= sizeof(kStandards) / sizeof(kStandards[0]) ? kStandards[index - 1] : 0;
}

// Video input 3 maps to crossbar input 0 and video input 4 to crossbar input 1; the rest give -1.
int CTvModule::CrossbarVideoInput(DWORD videoInput) { return videoInput == 3 ? 0 : videoInput == 4 ? 1 : -1; }

// Audio inputs 1 to 3 map to crossbar inputs 2 to 4. Video input 0 gives -1 whatever audio input
// is set.
int CTvModule::CrossbarAudioInput(DWORD videoInput, DWORD audioInput) {
    if (videoInput == 0)
        return -1;
    return audioInput == 1 ? 2 : audioInput == 2 ? 3 : audioInput == 3 ? 4 : -1;
}

// Output 0 carries video and output 1 audio, matching the two crossbar links made in
// ConnectCaptureGraph.
void CTvModule::RouteCrossbar(DWORD videoInput, DWORD audioInput) {
    if (!m_Crossbar)
        return;
    m_Crossbar->Route(0, CrossbarVideoInput(videoInput));
    m_Crossbar->Route(1, CrossbarAudioInput(videoInput, audioInput));
}

// Fills the header in two steps: the table row for the index and TV standard, then, for index 0 on
// inputs 3 to 5, the size and timing from the configuration.
int CTvModule::GetCaptureFormat(int index, BITMAPINFOHEADER* header, int* interlaced, LONGLONG* frame_100ns) {
    long standard = 0;
    // The low three bits are the NTSC flags. Any other non-zero standard selects the 625-line
    // columns; no capture filter, a failed query or a standard of 0 selects the 525-line ones.
    const bool lines625 = m_Capture && m_Capture->GetTVFormat(&standard) && standard != 0 && !(standard & 0x7);
    const FormatRow* row = &kOtherFormat;
    for (const FormatRow& r : kFormats)
        if (r.index == index)
            row = &r;
    memset(header, 0, sizeof(*header));
    header->biSize = sizeof(*header);
    header->biPlanes = 1;
    header->biWidth = lines625 ? row->width625 : row->width525;
    header->biHeight = lines625 ? row->height625 : row->height525;
    *frame_100ns = lines625 ? row->time625 : row->time525;
    *interlaced = row->interlaced;
    const DWORD input = m_Config.drv.videoInput;
    // 24-bit RGB needs input 4 or 5 and a colour depth of 24. ConnectCaptureGraph repeats this
    // test for the subtype, so the two have to stay in step.
    if ((input == 4 || input == 5) && m_Config.drv.colourBits == 24) {
        header->biCompression = BI_RGB;
        header->biBitCount = 24;
    } else {
        header->biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
        header->biBitCount = 16;
    }
    // A configured width of 0 means no format is known and the table values stand. The frame time
    // comes from the explicit field, else from the rate times 100: 5994 gives 1000000000 / 5994 =
    // 166833. With neither set, the 333667 of the fallback row remains.
    if (input >= 3 && input <= 5 && index == 0 && m_Config.drv.inputFormat[input].width) {
        const CapVideoFormat& f = m_Config.drv.inputFormat[input];
        header->biWidth = LONG(f.width);
        header->biHeight = LONG(f.height);
        *frame_100ns = f.frameTime_100ns  ? REFERENCE_TIME(f.frameTime_100ns)
                       : f.frameRate_x100 ? REFERENCE_TIME(1000000000 / f.frameRate_x100)
                                          : *frame_100ns;
        *interlaced = int(f.flags);
    }
    // Computed last because the configured size may have replaced the table's. 720 by 480 in YUY2
    // gives 2 * 720 * 480 = 691200 bytes.
    header->biSizeImage = DWORD(header->biBitCount / 8 * header->biWidth * header->biHeight);
    return 1;
}

// The device name the application's record at +56 starts with: none when the address is null or
// cannot be read (the record is kept in the application's settings and may be stale).
bool CTvModule::ExternalAudioName(char name[129]) const {
    // Emptied first, so the caller has a terminated string even when the result is false.
    name[0] = 0;
    const char* text = reinterpret_cast<const char*>(ULONG_PTR(m_Config.extAudioDevice));
    if (!text || IsBadReadPtr(text, 1))
        return false;
    int n = 0;
    // Each byte is probed before it is read, since the text may run into unreadable memory. The
    // limit of 128 characters leaves room for the terminator in the 129-byte buffer.
    while (n < 128 && !IsBadReadPtr(text + n, 1) && text[n])
        ++n;
    memcpy(name, text, size_t(n));
    name[n] = 0;
    return n > 0;
}

// Creates what the groups in the mask ask for and is not there yet, so a card build can call it
// twice and keep the first call's filters. A missing crossbar or capture device is just logged; a
// missing external audio device or suite filter ends the call with 0.
int CTvModule::OpenCaptureDevices(DWORD mask) {
    CapFailNote note;
    if (mask & CapGroupSources) {
        if (!m_Crossbar) {
            if (!CCrossbarDevice::FindByName(&m_Crossbar, VANTOR_CROSSBAR_NAME))
                LogMessage(kMsgDeviceMissing, " [ Crossbar ]");
            else if (!AddNamed(m_Crossbar, "Crossbar"))
                return 0;
        }
        if (!m_Capture) {
            if (!CCaptureDevice::FindByName(VANTOR_CAPTURE_NAME, &m_Capture)) {
                LogMessage(kMsgDeviceMissing, " [ Capture ]");
            } else {
                if (!AddNamed(m_Capture, "Capture"))
                    return 0;
                // Driver access is bound to the capture filter and has to exist before the driver
                // message below is fetched.
                AttachDriverAccess(m_Capture->GetFilter());
                if (!m_Access)
                    return 0;
                DRV_APP_MSG msg = {};
                // Picks up a message the driver already holds. Its value is remembered even when
                // 0, but the application is notified for non-zero values alone.
                if (m_DriverMessages && FetchDriverMessage(&msg) && msg.present == 1) {
                    m_LastDriverValue = msg.value;
                    if (msg.value)
                        PostNotify(CapNotifyDriverEvent, LPARAM(msg.value));
                }
            }
        }
        if (m_Config.extAudio && !m_ExtAudio) {
            char name[129];
            if (!ExternalAudioName(name) ||
                !CNamedFilter::CreateInCategory(CLSID_AudioInputDeviceCategory, &m_ExtAudio, name)) {
                LogMessage(kMsgDeviceMissing, " [ Ext Audio Capture ]");
                return 0;
            }
            if (!AddNamed(m_ExtAudio, "Audio Capture"))
                return 0;
        }
    }
    if ((mask & CapGroupStreams) && (mask & CapGroupVideo) && !m_VideoSM) {
        if (!CStreamConverterCtl::Create(&m_VideoSM, &note)) {
            LogMessage(kMsgSuiteMissing, " [ StreamManager(V) ]");
            return 0;
        }
        AddNamed(m_VideoSM, "Stream Manager(V)");
        m_VideoSM->SetNotifyWindow(m_CaptureNotifyWindow, m_CaptureNotifyMessage);
    }
    if ((mask & CapGroupStreams) && (mask & CapGroupAudio)) {
        if (!m_Spdif) {
            if (!CSpdifAudioCtl::Create(&m_Spdif, &note)) {
                LogMessage(kMsgSpdifMissing, " [ SpdifAudio ]");
                return 0;
            }
            AddNamed(m_Spdif, "SpdifAudio");
            m_Spdif->SetAudioGain(int(m_Config.audioGain));
        }
        int kind = 0, b = 0, c = 0, d = 0;
        // Status 1 calls for the AC3 decoder and 11 for DTS. On the second call of a card build
        // the source has already run in the probe, so its status can name the input's format and
        // the decoder is added before linking.
        if (m_Spdif->GetAudioStatus(&kind, &b, &c, &d)) {
            if (kind == 1)
                AddDecoder(5);
            else if (kind == 11)
                AddDecoder(6);
        }
        // BuildCardGraph waits on this event during the probe run.
        m_Spdif->SetEvent(m_AudioFormatEvent);
    }
    // The probe call does not ask for the branch group and ends here, without the audio stream
    // manager and the time filter.
    if (!((mask & CapGroupBranch) && (mask & CapGroupAudio)))
        return 1;
    if (!m_AudioSM) {
        if (!CStreamConverterCtl::Create(&m_AudioSM, &note)) {
            LogMessage(kMsgSuiteMissing, " [ StreamManager2nd(A) ]");
            return 0;
        }
        AddNamed(m_AudioSM, "Stream Manager2nd(A)");
        m_AudioSM->SetAcceptMode(256);
    }
    if (!m_TimeFilter) {
        if (!CRecTimeCtl::Create(&m_TimeFilter, &note)) {
            LogMessage(kMsgTimeMissing, " [ Time Filter ]");
            return 0;
        }
        AddNamed(m_TimeFilter, "Time Filter");
    }
    return 1;
}

// A link the probe run already made stands: the second build of the same graph reuses it.
int CTvModule::LinkCapture(const CDsFilter* from, const CDsFilter* to, int output, int input) {
    CapFailNote note;
    // The test looks at the output alone, not at where it leads. To route it to another filter,
    // disconnect it first, or this returns 1 with the old link in place.
    if (m_Graph->IsPinConnected(from, PINDIR_OUTPUT, output))
        return 1;
    return m_Graph->Connect(from, to, output, input, &note);
}

// Links the crossbar, then the audio chain, then the video path. Audio failures are logged and the
// build goes on to video, while a failed crossbar or video link returns 0. Without a capture
// filter or video stream manager it returns 1 after the audio part.
int CTvModule::ConnectCaptureGraph(long standard, int formatIndex, int recordFlag) {
    CapFailNote note;
    char text[300];
    if (m_Crossbar && m_Capture) {
        if (!LinkCapture(m_Crossbar, m_Capture, 0, 0)) {
            LogMessage(kMsgDeviceConnect, "  [ Crossbar Video ]  --->  [ Video Capture ]");
            return 0;
        }
        if (!LinkCapture(m_Crossbar, m_Capture, 1, 1)) {
            LogMessage(kMsgDeviceConnect, "  [ Crossbar Audio ]  --->  [ Video Capture ]");
            return 0;
        }
    }
    // The audio source: the external device, else the capture filter's audio output.
    const CDsFilter* source = nullptr;
    int sourcePin = 0;
    char sourceName[129] = "";
    if (m_ExtAudio) {
        // External audio is always requested at 44100 Hz, and m_AudioRate is overwritten to match.
        SetPcmCaptureFormat(m_ExtAudio, 0, 44100, 40);
        m_AudioRate = 44100;
        source = m_ExtAudio;
        ExternalAudioName(sourceName);
    } else if (m_Capture) {
        // Output 1 is the capture filter's audio. A rate of 0 means none has been set, and 48000
        // Hz is used.
        SetPcmCaptureFormat(m_Capture, 1, m_AudioRate ? m_AudioRate : 48000, 20);
        source = m_Capture;
        sourcePin = 1;
        strcpy(sourceName, "Capture(Audio)");
    }
    if (source && m_Spdif) {
        if (!LinkCapture(source, m_Spdif, sourcePin, 0)) {
            wsprintfA(text, "  [ %s ]  --->  [ SpdifAudio ]", sourceName);
            LogMessage(kMsgSpdifConnect, text);
        } else {
            // From here on source is the last filter that linked. A stage that does not exist is
            // passed over, and the next one attaches to the same source.
            source = m_Spdif;
            sourcePin = 0;
            strcpy(sourceName, "SpdifAudio");
            int kind = 0, b = 0, c = 0, d = 0;
            m_Spdif->GetAudioStatus(&kind, &b, &c, &d);
            // A negative status is treated as 0, which BuildCardGraph reads as PCM, so no decoder
            // is looked for.
            kind = kind < 0 ? 0 : kind;
            const char* missing = nullptr;
            const char* decoderName = nullptr;
            CDsFilter* decoder = nullptr;
            if (kind == 1) {
                decoder = DecoderWrapper(5), decoderName = "AC3 Decoder", missing = "  [ No AC3 Audio decoder ]";
            } else if (kind == 11) {
                decoder = DecoderWrapper(6), decoderName = "DTS Decoder", missing = "  [ No DTS Audio decoder ]";
            } else if (kind > 0) {
                missing = "  [ Can not support the unknown Audio type ]";
            }
            bool chain = true;
            if (decoder) {
                if (!LinkCapture(m_Spdif, decoder, 0, 0)) {
                    wsprintfA(text, "  [ SpdifAudio ]  --->  [ %s ]", decoderName);
                    LogMessage(kMsgAudioChain, text);
                    chain = false;
                } else {
                    source = decoder;
                    strcpy(sourceName, decoderName);
                }
            } else if (missing) {
                LogMessage(kMsgNoDecoder, missing);
            }
            if (chain && m_AudioSM) {
                if (!LinkCapture(source, m_AudioSM, 0, 0)) {
                    wsprintfA(text, "  [ %s ]  --->  [ StreamManager2nd(A) ]", sourceName);
                    LogMessage(kMsgAudioChain, text);
                    chain = false;
                } else {
                    source = m_AudioSM;
                    strcpy(sourceName, "StreamManager2nd(A)");
                }
            }
            if (chain && m_TimeFilter) {
                if (!LinkCapture(source, m_TimeFilter, 0, 0)) {
                    wsprintfA(text, "  [ %s ]  --->  [ Time Filter ]", sourceName);
                    LogMessage(kMsgAudioChain, text);
                }
            }
        }
    }
    if (!m_Capture)
        return 1;
    if (!m_VideoSM)
        return 1;
    // The standard is set before GetCaptureFormat runs, because that method asks the capture
    // filter for its current standard to choose between the 525-line and 625-line sizes.
    if (standard && !m_Capture->PutTVFormat(standard))
        return 0;
    CPinHolder* pin = nullptr;
    if (!m_Capture->GetPin(0, 0, &pin, &note))
        return 0;
    IAMStreamConfig* config = nullptr;
    // A pin still linked from the probe run keeps the format it was connected with.
    if (!pin->IsConnected())
        pin->GetPin()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    DeletePinHolder(pin);
    BITMAPINFOHEADER header;
    int interlaced = 0;
    REFERENCE_TIME frame_100ns = 0, requested_100ns = 0;
    GetCaptureFormat(formatIndex, &header, &interlaced, &frame_100ns);
    const DWORD input = m_Config.drv.videoInput;
    const bool rgb = (input == 4 || input == 5) && m_Config.drv.colourBits == 24;
    // Null when the pin is still connected or offers no stream configuration; the whole format
    // request is then skipped.
    if (config) {
        AM_MEDIA_TYPE mt = {};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = rgb ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2;
        mt.bFixedSizeSamples = TRUE;
        mt.bTemporalCompression = FALSE;
        VIDEOINFOHEADER2 vih2 = {};
        vih2.bmiHeader = header;
        vih2.dwPictAspectRatioX = DWORD(header.biWidth);
        vih2.dwPictAspectRatioY = DWORD(header.biHeight);
        if (interlaced == 2) {
            // One field per sample: half the height, twice the frame time.
            vih2.dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample;
            // With 1920 by 1080 and 166833, each sample holds 540 lines and lasts 333666.
            vih2.AvgTimePerFrame = frame_100ns * 2;
            vih2.bmiHeader.biHeight = header.biHeight / 2;
        } else {
            vih2.dwInterlaceFlags = interlaced ? AMINTERLACE_IsInterlaced : 0;
            vih2.AvgTimePerFrame = frame_100ns;
        }
        // Worked out again from the copy in vih2, whose height may have been halved. In YUY2, 1920
        // by 540 gives 2073600 bytes, and lSampleSize has to agree with it.
        vih2.bmiHeader.biSizeImage =
            DWORD(vih2.bmiHeader.biBitCount / 8 * vih2.bmiHeader.biWidth * vih2.bmiHeader.biHeight);
        mt.lSampleSize = vih2.bmiHeader.biSizeImage;
        mt.formattype = FORMAT_VideoInfo2;
        mt.cbFormat = sizeof(vih2);
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih2);
        // A pin that refuses VideoInfo2 is offered the older VideoInfo, which has no interlace
        // flags. The untouched header is used, so the request is for full-height frames at the
        // plain frame time.
        if (FAILED(config->SetFormat(&mt))) {
            VIDEOINFOHEADER vih = {};
            vih.bmiHeader = header;
            vih.AvgTimePerFrame = frame_100ns;
            requested_100ns = frame_100ns;
            mt.lSampleSize = header.biSizeImage;
            mt.formattype = FORMAT_VideoInfo;
            mt.cbFormat = sizeof(vih);
            mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
            // Both requests were refused for a format taken from the configuration. The entry is
            // set to 720 by 480 for later calls of GetCaptureFormat; this build goes on with the
            // format the pin has.
            if (FAILED(config->SetFormat(&mt)) && (input == 4 || input == 5) && formatIndex == 0) {
                CapVideoFormat& f = m_Config.drv.inputFormat[input];
                f.width = 720;
                f.height = 480;
                f.frameRate_x100 = 5994;
                f.flags = 0;
            }
        }
        config->Release();
    }
    // requested_100ns is non-zero only after the fallback to VideoInfo. For a recording with
    // deinterlacing, 166833 then selects 0x201 and 333667 selects 1; a request accepted as
    // VideoInfo2 leaves 0, which passes the limit.
    m_VideoSM->SetAcceptMode(recordFlag && m_Config.recordDeinterlace && requested_100ns <= 200000 ? 0x201 : 1);
    if (rgb) {
        m_VideoSM->SetAcceptFormat(3);
        m_VideoSM->SetConversion(0, 4);
    } else {
        m_VideoSM->SetAcceptFormat(1);
    }
    if (!LinkCapture(m_Capture, m_VideoSM, 0, 0)) {
        LogMessage(kMsgVideoConnect, "  [ Video Capture ]  --->  [ StreamManager(V) ]");
        return 0;
    }
    // Recorded once the capture link stands, and cleared again by RemoveFilters when the video
    // branch is taken down.
    SetVideoTail(m_VideoSM, 0, "StreamManager(V)");
    if (m_Spdif) {
        // Both events are reset so that a signal from an earlier run does not count. They are
        // handed over crosswise: the first event of one filter is the second of the other.
        ResetEvent(m_CardEvents[0]);
        ResetEvent(m_CardEvents[1]);
        m_Spdif->SetSyncEvents(m_CardEvents[0], m_CardEvents[1]);
        m_VideoSM->SetSyncEvents(m_CardEvents[1], m_CardEvents[0]);
    }
    return 1;
}

// Builds in up to two passes. A probe run first finds out which audio format the input carries;
// the full pass then adds the remaining filters, reuses the links already made, and ends with the
// renderers.
int CTvModule::BuildCardGraph() {
    CapCaptureConfig& c = m_Config;
    // With no SpdifAudio filter left, nothing is known about the input's audio. If the filter is
    // still there, the earlier findings stand and the probe below is skipped.
    if (!m_Spdif) {
        m_AudioKind = CapAudioUnknown;
        m_AudioFormatMissed = false;
        m_AudioKindSecond = 0;
    }
    // c refers to m_Config itself, so the record flag stays off after this build too.
    if (c.graphMode == CapGraphHostedCard)
        c.recordFlag = 0;
    const DWORD all = CapGroupAll;
    if (c.graphMode == CapGraphCard && c.drv.videoInput != 0 && !m_Spdif) {
        // The probe run: the digital-audio source reports what the input carries.
        OpenCaptureDevices(CapGroupSources | CapGroupStreams | CapGroupVideo | CapGroupAudio);
        RouteCrossbar(c.drv.videoInput, c.drv.audioInput);
        ConnectCaptureGraph(StandardFromIndex(c.drv.videoStandard), int(c.drv.videoFormatIndex), 0);
        if (m_Spdif && RunGraphNow()) {
            // Waits up to three seconds for the source to signal a format. A timeout is noted and
            // the status is read all the same; after a signal, 100 ms pass before the reading.
            if (WaitForSingleObject(m_AudioFormatEvent, 3000) == WAIT_TIMEOUT)
                m_AudioFormatMissed = true;
            else
                Sleep(100);
            int kind = 0, b = 0, cc = 0, d = 0;
            if (m_Spdif->GetAudioStatus(&kind, &b, &cc, &d)) {
                kind = kind < 0 ? 0 : kind;
                m_AudioKind = kind == 0    ? CapAudioPcm
                              : kind == 1  ? CapAudioAc3
                              : kind == 11 ? CapAudioDts
                                           : CapAudioUnknown;
                // An unknown kind leaves the two detail values as they were.
                if (m_AudioKind != CapAudioUnknown) {
                    m_AudioKindValue = DWORD(cc);
                    m_AudioKindSecond = DWORD(b);
                }
                // What the worker later compares the source's reports with: the format the
                // graph is built for is no change.
                if (b && cc) {
                    const int seen[4] = {kind, InputAudioRate(b), cc, d};
                    memcpy(m_InputAudio, seen, sizeof(seen));
                }
            }
            // The probe only stops the graph. Its filters and links remain, which is what
            // LinkCapture finds in the second pass.
            StopGraphNow();
        }
    }
    // Video input 0 gets no probe run; its audio is taken as PCM with the value 2.
    if (c.graphMode == CapGraphCard && c.drv.videoInput == 0)
        SetAudioKind(CapAudioPcm, 2);
    if (!OpenCaptureDevices(all))
        return 0;
    RouteCrossbar(c.drv.videoInput, c.drv.audioInput);
    const long standard = StandardFromIndex(c.drv.videoStandard);
    // Has to follow OpenCaptureDevices, as SetDeinterlaceOutput does nothing without the video
    // stream manager.
    SetDeinterlaceOutput(0, int(c.deinterlace));
    if (!ConnectCaptureGraph(standard, int(c.drv.videoFormatIndex), int(c.recordFlag)))
        return 0;
    if (c.recordFlag)
        PrepareKeptRecordBranch();
    // Properties marked as not set are skipped, so the device keeps its own value for them.
    for (int property = 0; property < 4; ++property)
        if (c.drv.picture[property] != kCapPictureNotSet) {
            const int value = int(c.drv.picture[property]);
            SetProcAmp(property, &value);
        }
    BuildVideoRenderer();
    // The result is that of the audio renderer; the video renderer's outcome is not part of it.
    return BuildAudioRenderer();
}

// Makes sure both converters exist and are set up, and leaves linking them to the caller. If the
// second cannot be created the first stays, so a later call tries just the missing one.
int CTvModule::BuildColorConverter() {
    if (!m_ColorConverter) {
        CNamedFilter* converter = nullptr;
        if (!CNamedFilter::CreateInCategory(DMOCATEGORY_VIDEO_EFFECT, &converter, "Color Converter DMO")) {
            LogMessage(kMsgSuiteMissing, " [ Color Converter DMO ]");
            return 0;
        }
        m_ColorConverter = converter;
        AddNamed(m_ColorConverter, "Color Converter DMO");
    }
    if (!m_Nv12Converter) {
        CapFailNote note;
        if (!CStreamConverterCtl::Create(&m_Nv12Converter, &note)) {
            LogMessage(kMsgSuiteMissing, " [ Nv12Converter ]");
            return 0;
        }
        AddNamed(m_Nv12Converter, "Nv12Converter");
    }
    // Applied on each call, also to a converter kept from an earlier one.
    m_Nv12Converter->SetAcceptMode(1);
    m_Nv12Converter->SetAcceptFormat(1);
    int flags = 0;
    // The current flags are read first so that adding 0x100 leaves the other bits as they are.
    m_Nv12Converter->GetStreamOption(0, &flags);
    m_Nv12Converter->SetStreamOption(0, flags | 0x100);  // output 0 delivers through a queue
    m_Nv12Converter->SetOutputParam(0, 4);
    return 1;
}
