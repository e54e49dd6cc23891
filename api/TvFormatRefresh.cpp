// The format state refresh: the playing video and audio formats gathered from the filter that
// knows them best in the graph's mode, the notifications when they change, the field parity of
// line-interleaved 3D output, and the standard video formats of a card input.
#include <string.h>

#include "DeviceFilters.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

const DWORD kFrameRateSlack_x100 = 1;
const DWORD kFrameTimeSlack_100ns = 10;
const DWORD kAudioTypeOther = 32768;
const DWORD kStreamTypeH264 = 27;  // ISO/IEC 13818-1 stream_type of AVC video

DWORD Distance(DWORD a, DWORD b) { return a > b ? a - b : b - a; }

DWORD RateOf(DWORD whole) { return whole == 30 ? 2997 : whole >= 60 ? 5994 : whole * 100; }

// Width, height, interlaced and whole frames per second at 50 Hz and at 60 Hz.
const struct {
    int index;
    DWORD width, height, interlaced, rate50, rate60;
} kStandardFormats[] = {
    {1, 720, 576, 1, 25, 30},   {2, 720, 576, 0, 50, 60},  {3, 1280, 720, 0, 50, 60}, {4, 1920, 1080, 1, 25, 30},
    {9, 1920, 1080, 0, 50, 60}, {10, 640, 480, 0, 60, 60}, {11, 640, 480, 1, 30, 30}, {12, 320, 240, 1, 30, 30},
};

// The digital-audio source's kind as the library's audio type.
DWORD AudioTypeOfKind(int kind) {
    if (kind <= 0)
        return 0;
    return kind == 1 ? 1 : kind == 11 ? 2 : kAudioTypeOther;
}

// A transport stream's audio stream type as the library's audio type; 0 for a type that leaves
// the audio type as it was.
DWORD AudioTypeOfStreamType(int type) {
    switch (type) {
    case 0x81: return 1;
    case 0x04: return 4;
    case 0x86: return 2;
    case 0x0F: return 6;
    default: return 0;
    }
}

// The transport-stream source's audio kind (MPEG audio by layer, AC-3, DTS) as the library's audio
// type; 0 for a kind that leaves the audio type as it was.
DWORD AudioTypeOfSourceKind(DWORD kind) {
    switch (kind) {
    case 0x10: return 1;
    case 0x20: return 2;
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    default: return 0;
    }
}

// The splitter's four-character code of an audio track as the library's audio type.
DWORD AudioTypeOfCode(const char (&code)[4]) {
    static const struct {
        char code[5];
        DWORD type;
    } kCodes[] = {{"AC3 ", 1}, {"DTS ", 2}, {"AAC ", 6}, {"MPL1", 3}, {"MPL2", 4},
                  {"MPL3", 5}, {"WMA ", 7}, {"FLAC", 8}, {"VORB", 9}};
    for (const auto& c : kCodes)
        if (memcmp(c.code, code, 4) == 0)
            return c.type;
    return kAudioTypeOther;
}

}  // namespace

int CTvModule::GetStandardVideoFormat(int hz60, int index, CapVideoFormat* format) {
    if (!format)
        return 1;
    *format = {};
    for (const auto& s : kStandardFormats) {
        if (s.index != index)
            continue;
        // At 60 Hz the 480-line formats stand in for the 576-line ones.
        const bool sixty = hz60 == 1;
        format->width = s.width;
        format->height = sixty && s.height == 576 ? 480 : s.height;
        format->flags = s.interlaced;
        format->frameRate_x100 = RateOf(sixty ? s.rate60 : s.rate50);
        break;
    }
    return 1;
}

int CTvModule::VideoFormatDiffers(const CapVideoFormat& stored, const CapVideoFormat& gathered) {
    if (stored.width != gathered.width || stored.height != gathered.height ||
        (stored.flags != 0) != (gathered.flags != 0))
        return 1;
    if (Distance(stored.frameRate_x100, gathered.frameRate_x100) > kFrameRateSlack_x100)
        return 1;
    return Distance(stored.frameTime_100ns, gathered.frameTime_100ns) > kFrameTimeSlack_100ns ? 1 : 0;
}

void CTvModule::RunFormatRefresh() { RefreshFormatState(); }

int CTvModule::RefreshFormatState() {
    if (m_LastRunState != CapGraphRunning)
        return 1;
    CapVideoFormat video;
    CopyVideoFormat(&video);
    DWORD audioType = m_PostedAudio[0];
    const CapDrvParam& drv = m_Config.drv;
    auto nativeSize = [&](DWORD interlaced) {
        int w = 0, h = 0;
        if (GetNativeVideoSize(&w, &h)) {
            video.width = DWORD(w);
            video.height = DWORD(h);
        }
        video.flags = interlaced;
    };
    auto managerSize = [&]() {
        int w = 0, h = 0;
        if (m_VideoSM && m_VideoSM->GetVideoInfo(&w, &h, nullptr)) {
            video.width = DWORD(w);
            video.height = DWORD(h);
            return true;
        }
        return false;
    };
    // The transport-stream demultiplexer's audio and video; true when it gave a picture.
    auto demuxFormats = [&]() {
        int type = 0, channels = 0, rate = 0;
        if (m_Demux->GetAudioInfo(&type, &channels, &rate)) {
            if (DWORD t = AudioTypeOfStreamType(type))
                audioType = t;
            m_AudioSourceRate = DWORD(rate);
            m_AudioExtra[0] = DWORD(channels);
        }
        int w = 0, h = 0, interlaced = 0, period = 0;
        if (!m_Demux->GetVideoInfo(&w, &h, &interlaced, &period))
            return false;
        video.width = DWORD(w);
        video.height = DWORD(h);
        video.flags = interlaced ? 1 : 0;
        video.frameTime_100ns = DWORD(period);
        if (period > 0)
            video.frameRate_x100 = DWORD(1000000000 / period);
        return true;
    };
    // The transport-stream source's sound: its kind, then its sample rate and channels.
    auto streamSourceAudio = [&]() {
        DWORD kind = 0, rate = 0, channels = 0;
        if (!m_StreamSource || !m_StreamSource->Query3(6, 1, &kind, &rate, &channels))
            return;
        if (DWORD t = AudioTypeOfSourceKind(kind))
            audioType = t;
        m_AudioSourceRate = rate;
        m_AudioExtra[0] = channels;
    };
    switch (m_Config.graphMode) {
    case CapGraphCard:
    case CapGraphHostedCard: {
        const bool autoInput = drv.videoInput >= 3 && drv.videoInput <= 5 && drv.videoFormatIndex == 0;
        if (autoInput && drv.inputFormat[drv.videoInput].frameRate_x100) {
            video = drv.inputFormat[drv.videoInput];
        } else {
            GetStandardVideoFormat(int(drv.videoStandard), int(drv.videoFormatIndex), &video);
            managerSize();
        }
        int v[4] = {};
        if (m_Spdif && m_Spdif->GetAudioStatus(&v[0], &v[1], &v[2], &v[3])) {
            audioType = AudioTypeOfKind(v[0]);
            m_AudioSourceRate = DWORD(v[1]);
            m_AudioExtra[0] = DWORD(v[2]);
            m_AudioExtra[1] = DWORD(v[3]);
        }
        break;
    }
    case CapGraphScreen:
        video.flags = 0;
        video.frameRate_x100 = 2500;
        video.frameTime_100ns = 0;
        managerSize();
        break;
    case CapGraphDigitalTv:
        if (m_Demux) {
            demuxFormats();
        } else if (managerSize()) {
            video.flags = 1;
            video.frameRate_x100 = 0;
            video.frameTime_100ns = 0;
        } else if (!m_StreamSource) {
            nativeSize(0);
        } else {
            // An H.264 service's picture size is the renderer's, another service's the stream source's.
            if (m_VideoType == kStreamTypeH264) {
                nativeSize(1);
            } else {
                DWORD w = 0, h = 0, unused = 0;
                if (m_StreamSource->Query3(5, 1, &w, &h, &unused)) {
                    video.width = w;
                    video.height = h;
                }
                video.flags = 1;
            }
            video.frameRate_x100 = 0;
            video.frameTime_100ns = 0;
            streamSourceAudio();
        }
        break;
    case CapGraphPlayback: {
        if (m_Demux && demuxFormats())
            break;
        // The splitter's tracks: the selected picture, and the selected sound when no
        // demultiplexer tells it.
        const CapTrackInfo& t = m_StreamTable.tracks;
        bool found = false;
        if (t.videoCount) {
            const CapVideoTrack& v = t.video[t.videoSelected < t.videoCount ? t.videoSelected : 0];
            video.width = v.width;
            video.height = v.height;
            video.flags = v.interlaced ? 1 : 0;
            video.frameTime_100ns = v.frameTime_100ns;
            found = true;
        }
        if (!m_Demux && t.audioCount) {
            const CapAudioTrack& a = t.audio[t.audioSelected < t.audioCount ? t.audioSelected : 0];
            audioType = AudioTypeOfCode(a.fourcc);
            m_AudioSourceRate = a.sampleRate;
            m_AudioExtra[0] = a.channels;
            found = true;
        }
        if (!m_Demux && !found) {
            nativeSize(0);
            // Transport and program streams: the stream source knows their sound.
            if (m_Config.fileKind == 2 || m_Config.fileKind == 3)
                streamSourceAudio();
            else
                audioType = kAudioTypeOther;
        }
        break;
    }
    default:
        nativeSize(0);
        audioType = kAudioTypeOther;
        streamSourceAudio();
        break;
    }

    if (m_NotifyWindow) {
        CapVideoFormat posted;
        CopyVideoFormat(&posted);
        if (VideoFormatDiffers(posted, video)) {
            StoreVideoFormat(&video);
            PostNotify(CapNotifyVideoFormat, 0);
        }
        const DWORD rate = audioType == 0 || audioType == kAudioTypeOther ? m_AudioRate : m_AudioSourceRate;
        const DWORD quad[4] = {audioType, rate, m_AudioExtra[0], m_AudioExtra[1]};
        if (memcmp(quad, m_PostedAudio, sizeof(quad)) != 0) {
            memcpy(m_PostedAudio, quad, sizeof(quad));
            m_AudioPresent = 0;
            // What the digital-audio source said belongs to the format before; notification 11
            // on request reads it again.
            m_CurrentAudioValue = 0;
            PostNotify(CapNotifyAudioFormat, 0);
        }
    }
    TrackFieldParity();
    return 1;
}

void CTvModule::TrackFieldParity() {
    const CapFilterChoice* renderer = ChoiceRecord(CapChoiceVideoRenderer);
    HWND window = renderer ? reinterpret_cast<HWND>(UINT_PTR(renderer->owner)) : nullptr;
    RECT r;
    if (!m_3dOn || m_3dMode == 1 || !window || !GetWindowRect(window, &r) || r.top == m_3dLastTop)
        return;
    m_3dLastTop = r.top;
    if (!m_VideoSM)
        return;
    // Line-interleaved 3D shows each eye on every other screen line: the window's row parity
    // decides which field goes first.
    int parity = int(r.top & 1);
    if (m_3dInvert)
        parity ^= 1;
    m_VideoSM->SetFieldOptions(m_3dParams[0], m_3dParams[1], m_3dParams[2], parity);
    m_VideoSM->SetStreamOption(0, StreamOpt3d);
}
