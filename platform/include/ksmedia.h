/*
 * Supplies the constants and binary record layouts with which an application or a capture or audio
 * driver names device categories, describes stream formats and exchanges property requests. A
 * property request combines a set GUID, an id from that set's enum and a record that starts with
 * KSPROPERTY; a stream format combines a KSDATAFORMAT or KSDATARANGE with the format block its
 * specifier GUID announces. These records cross the boundary between separately built binaries, so
 * field order, padding and enum numbering are part of the interface, and many sizes are pinned by
 * static_assert. The wave format record comes from mmreg.h, or from a local copy when _WDMDDK_ is
 * already defined at the point of inclusion.
 */
#pragma once
// Kernel-streaming categories, media formats and the standard video-capture property sets.
#include <ks.h>
#include <uuids.h>
#ifdef _WDMDDK_
// Kernel mode has no mmsystem.h: the wave format record under the same guard.
#pragma pack(push, 1)
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
// The byte packing in force here makes the record 18 bytes; natural alignment would round it up to
// 20 and shift whatever follows it, such as extra format bytes.
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // For PCM this is nSamplesPerSec times nBlockAlign: 48000 Hz, 2 channels and 16 bits give a
    // block of 4 bytes and 192000 bytes per second.
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Number of extra format bytes that follow the record directly, at offset 18; plain PCM needs
    // none.
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
#endif
#pragma pack(pop)
#ifndef WAVE_FORMAT_PCM
// Guarded apart from the record, since a header may have defined the tag without defining the
// structure, or the reverse.
#define WAVE_FORMAT_PCM 1
#endif
#else
#include <mmreg.h>
#endif

#include <stddef.h>

// By the usual DEFINE_GUID convention these lines only declare the identifiers; storage is emitted
// in a source file that defines INITGUID before the include, and without one the link fails.
// Several GUIDs in a family differ only in the first field, as 0x65E8773D for capture and
// 0x65E8773E for render, so compare whole GUIDs.
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_RENDER, 0x65E8773E, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_VIDEO, 0x6994AD05, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_TVTUNER, 0xA799A800, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4);
DEFINE_GUID(KSCATEGORY_CROSSBAR, 0xA799A801, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4);
DEFINE_GUID(KSCATEGORY_TVAUDIO, 0xA799A802, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4);
DEFINE_GUID(KSCATEGORY_VBICODEC, 0x07DAD660, 0x22F1, 0x11D1, 0xA9, 0xF4, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0x8F);
DEFINE_GUID(KSCATEGORY_BDA_RECEIVER_COMPONENT, 0xFD0A5AF4, 0xB41D, 0x11D2, 0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71,
            0xE0);
DEFINE_GUID(KSCATEGORY_BDA_NETWORK_TUNER, 0x71985F48, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);

// These are macros over the DirectShow GUIDs of uuids.h rather than new GUIDs, so a media type
// built with either family of names compares equal to the other.
#define KSDATAFORMAT_TYPE_VIDEO MEDIATYPE_Video
#define KSDATAFORMAT_TYPE_AUDIO MEDIATYPE_Audio
#define KSDATAFORMAT_TYPE_STREAM MEDIATYPE_Stream
#define KSDATAFORMAT_SUBTYPE_PCM MEDIASUBTYPE_PCM
#define KSDATAFORMAT_SUBTYPE_IEEE_FLOAT MEDIASUBTYPE_IEEE_FLOAT
// The specifier tells a reader which record follows the 64-byte KSDATAFORMAT, so it must be
// checked before the block is cast: VideoInfo means KS_VIDEOINFOHEADER, VideoInfo2 means
// KS_VIDEOINFOHEADER2, and their bitmap headers sit at different offsets.
#define KSDATAFORMAT_SPECIFIER_VIDEOINFO FORMAT_VideoInfo
#define KSDATAFORMAT_SPECIFIER_VIDEOINFO2 FORMAT_VideoInfo2
#define KSDATAFORMAT_SPECIFIER_WAVEFORMATEX FORMAT_WaveFormatEx
#define KSDATAFORMAT_SPECIFIER_ANALOGVIDEO FORMAT_AnalogVideo
// Announces a KS_VBIINFOHEADER as the format block.
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_VBI, 0xF72A76E0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_RAW8, 0xCA20D9A0, 0x3E3E, 0x11D1, 0x9B, 0xD9, 0x00, 0xC0, 0x4F, 0xD8, 0x6E, 0xD0);
DEFINE_GUID(KSDATAFORMAT_TYPE_MPEG2_SECTIONS, 0x455F176C, 0x4B06, 0x47CE, 0x9A, 0xEF, 0x8C, 0xAE, 0xF7, 0x3D, 0xF7,
            0xB5);

// Standard property sets of analog capture devices (the IAM* control interfaces map onto them).
DEFINE_GUID(PROPSETID_VIDCAP_VIDEOPROCAMP, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
// The decoder and TV-audio sets both end their first field in 0x50, and the remaining fields match
// too; only 0xC6E133 against 0x6A2E06 tells them apart.
DEFINE_GUID(PROPSETID_VIDCAP_VIDEODECODER, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(PROPSETID_VIDCAP_CROSSBAR, 0x6A2E0640, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(PROPSETID_VIDCAP_TVAUDIO, 0x6A2E0650, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(PROPSETID_VIDCAP_DROPPEDFRAMES, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(PROPSETID_TUNER, 0x6A2E0605, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// The ids count up from 0 and travel in the Id member of KSPROPERTY, so KSPROPERTY_TUNER_FREQUENCY
// is 4 on both sides. Inserting or reordering an entry would silently send requests to a different
// handler. The same holds for the other property enums below.
typedef enum {
    KSPROPERTY_TUNER_CAPS,
    KSPROPERTY_TUNER_MODE_CAPS,
    KSPROPERTY_TUNER_MODE,
    KSPROPERTY_TUNER_STANDARD,
    KSPROPERTY_TUNER_FREQUENCY,
    KSPROPERTY_TUNER_INPUT,
    KSPROPERTY_TUNER_STATUS,
    KSPROPERTY_TUNER_IF_MEDIUM
} KSPROPERTY_TUNER;

// Tuner modes, tuning strategies and tuning flags of the tuner set.
#define KSPROPERTY_TUNER_MODE_TV 0x0001
// The modes are separate bits, so ModesSupported can hold several at once: TV with FM radio is
// 0x0001 | 0x0004 = 0x0005.
#define KSPROPERTY_TUNER_MODE_AM_RADIO 0x0002
#define KSPROPERTY_TUNER_MODE_FM_RADIO 0x0004
#define KSPROPERTY_TUNER_MODE_DSS 0x0008
#define KSPROPERTY_TUNER_MODE_ATSC 0x0010
// Reported in the Strategy field of the mode capabilities. It tells the caller how to judge a
// tuning attempt from KSPROPERTY_TUNER_STATUS_S: by PLLOffset, by SignalStrength, or not at all
// because the driver does the fine tuning.
#define KS_TUNER_STRATEGY_PLL 0x01
#define KS_TUNER_STRATEGY_SIGNAL_STRENGTH 0x02
#define KS_TUNER_STRATEGY_DRIVER_TUNES 0x04
// Unlike the modes above, these are plain values and not bits: 3 is coarse, not exact combined
// with fine, so compare with == rather than masking.
#define KS_TUNER_TUNING_EXACT 1
#define KS_TUNER_TUNING_FINE 2
#define KS_TUNER_TUNING_COARSE 3

// The capabilities id uses KSPROPERTY_TVAUDIO_CAPS_S; the other two share KSPROPERTY_TVAUDIO_S,
// where the id decides whether Mode means the selected modes or the ones the present broadcast
// offers.
typedef enum {
    KSPROPERTY_TVAUDIO_CAPS,
    KSPROPERTY_TVAUDIO_MODE,
    KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES
} KSPROPERTY_VIDCAP_TVAUDIO;
// Mono and stereo occupy the low four bits and the languages the next four, so one mask can carry
// both: stereo in language A is 0x0002 | 0x0010 = 0x0012.
#define KS_TVAUDIO_MODE_MONO 0x0001
#define KS_TVAUDIO_MODE_STEREO 0x0002
#define KS_TVAUDIO_MODE_LANG_A 0x0010
#define KS_TVAUDIO_MODE_LANG_B 0x0020
#define KS_TVAUDIO_MODE_LANG_C 0x0040

// CAN_ROUTE and ROUTE share KSPROPERTY_CROSSBAR_ROUTE_S: the first asks whether an input can reach
// an output, the second makes or reads the connection.
typedef enum {
    KSPROPERTY_CROSSBAR_CAPS,
    KSPROPERTY_CROSSBAR_PININFO,
    KSPROPERTY_CROSSBAR_CAN_ROUTE,
    KSPROPERTY_CROSSBAR_ROUTE,
    KSPROPERTY_CROSSBAR_INPUT_ACTIVE
} KSPROPERTY_VIDCAP_CROSSBAR;

// STANDARD, OUTPUT_ENABLE and VCR_TIMING share the one-value record KSPROPERTY_VIDEODECODER_S, so
// only the id tells what its Value means.
typedef enum {
    KSPROPERTY_VIDEODECODER_CAPS,
    KSPROPERTY_VIDEODECODER_STANDARD,
    KSPROPERTY_VIDEODECODER_STATUS,
    KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
    KSPROPERTY_VIDEODECODER_VCR_TIMING,
    KSPROPERTY_VIDEODECODER_STATUS2
} KSPROPERTY_VIDCAP_VIDEODECODER;

// The numbering, 0 for brightness to 9 for gain, matches DirectShow's VideoProcAmpProperty, which
// lets an IAMVideoProcAmp property number serve directly as the id here.
typedef enum {
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST,
    KSPROPERTY_VIDEOPROCAMP_HUE,
    KSPROPERTY_VIDEOPROCAMP_SATURATION,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
    KSPROPERTY_VIDEOPROCAMP_GAMMA,
    KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
    KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
    KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION,
    KSPROPERTY_VIDEOPROCAMP_GAIN
} KSPROPERTY_VIDCAP_VIDEOPROCAMP;

// Used in two fields of KSPROPERTY_VIDEOPROCAMP_S: Flags holds the mode in force, while
// Capabilities may hold both bits (0x3) when a control supports either mode.
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO 0x0001L
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002L

// ---- categories and pin names of capture devices --------------------------------------------
#define AM_KSCATEGORY_CAPTURE KSCATEGORY_CAPTURE
// Aliases for the same GUIDs, so searching by either prefix finds the same devices.
#define AM_KSCATEGORY_CROSSBAR KSCATEGORY_CROSSBAR
#define AM_KSCATEGORY_TVTUNER KSCATEGORY_TVTUNER
#define AM_KSCATEGORY_TVAUDIO KSCATEGORY_TVAUDIO
#define AM_KSCATEGORY_VBICODEC KSCATEGORY_VBICODEC
// The pin names share everything but the last byte of the first field, and those bytes are not
// consecutive: they go from 0x84 (VBI) to 0x89 (CC).
DEFINE_GUID(PINNAME_VIDEO_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PINNAME_VIDEO_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PINNAME_VIDEO_ANALOGVIDEOIN, 0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PINNAME_VIDEO_VBI, 0xFB6C4284, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PINNAME_VIDEO_CC, 0xFB6C4289, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PINNAME_VIDEO_STILL, 0xFB6C428A, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

#define KSDATAFORMAT_TYPE_ANALOGVIDEO MEDIATYPE_AnalogVideo
#define KSDATAFORMAT_TYPE_ANALOGAUDIO MEDIATYPE_AnalogAudio
#define KSDATAFORMAT_SUBTYPE_NONE MEDIASUBTYPE_None
#define KSDATAFORMAT_SUBTYPE_YUY2 MEDIASUBTYPE_YUY2

// Topology node types.
DEFINE_GUID(KSNODETYPE_VOLUME, 0x3A5ACC00, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
DEFINE_GUID(KSNODETYPE_MUTE, 0x02B223C0, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);

// ---- video formats --------------------------------------------------------------------------
typedef struct tagKS_BITMAPINFOHEADER {
    // Same 40-byte layout as the GDI BITMAPINFOHEADER, and holds the size of the header itself,
    // not of the image.
    DWORD biSize;
    LONG biWidth;
    // The sign carries meaning for uncompressed RGB: positive stores the bottom row first,
    // negative the top row first. Take the absolute value before computing a size.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    // Either a small BI_* constant, with 0 for plain RGB, or a FOURCC code such as YUY2.
    DWORD biCompression;
    // Bytes in one image. RGB rows are padded to 4 bytes, so a 24-bit row of 322 pixels takes 968
    // bytes and not 966; a 720 by 480 YUY2 image takes 720 * 480 * 2 = 691200.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40, "KS_BITMAPINFOHEADER is 40 bytes");

// C++ accepts a repeated typedef only while both name the same type, so this must stay identical
// to the one in strmif.h for sources that include both.
typedef LONGLONG REFERENCE_TIME;  // 100 ns units, as strmif.h has it

typedef struct tagKS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // A duration, not a rate: 25 frames per second is 10000000 / 25 = 400000, and 30000/1001
    // frames per second is about 333667.
    REFERENCE_TIME AvgTimePerFrame;
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88, "KS_VIDEOINFOHEADER is 88 bytes");

// The low bits are independent flags, while the two masks select two-bit fields. Mask first and
// then compare the result; testing a field for nonzero merges three of its four values.
#define KS_INTERLACE_IsInterlaced 0x00000001
#define KS_INTERLACE_1FieldPerSample 0x00000002
#define KS_INTERLACE_Field1First 0x00000004
#define KS_INTERLACE_UNUSED 0x00000008
#define KS_INTERLACE_FieldPatternMask 0x00000030
#define KS_INTERLACE_DisplayModeMask 0x000000C0

// Matches KS_VIDEOINFOHEADER up to AvgTimePerFrame, then inserts 24 bytes before the bitmap
// header, which therefore starts at offset 72 instead of 48. Casting one to the other reads the
// wrong dimensions.
typedef struct tagKS_VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // With the Y field this gives the shape of the displayed picture, not of a pixel: a 720 by 480
    // image shown at 4:3 has 4 and 3 here.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Two names for one DWORD at offset 64, so writing either changes the other.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER2, *PKS_VIDEOINFOHEADER2;
static_assert(sizeof(KS_VIDEOINFOHEADER2) == 112, "KS_VIDEOINFOHEADER2 is 112 bytes");

// Holds no bitmap header, because an analog signal has no pixel format; the active width and
// height describe the picture instead.
typedef struct tagKS_AnalogVideoInfo {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwActiveWidth;
    DWORD dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
} KS_ANALOGVIDEOINFO, *PKS_ANALOGVIDEOINFO;
static_assert(sizeof(KS_ANALOGVIDEOINFO) == 48, "KS_ANALOGVIDEOINFO is 48 bytes");

// The frame intervals are 8-byte aligned as on Windows (gcc -m32 would put them at 100).
typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;  // KS_AnalogVideoStandard bits
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    // Sizes step from the minimum to the maximum by the granularity. For output widths 160 to 720
    // with a step of 16 there are (720 - 160) / 16 + 1 = 36 choices, and 170 is not one of them.
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // The preceding fields end at offset 100, so the alignment adds 4 bytes and puts this at 104.
    // The shortest interval is the highest frame rate.
    LONGLONG MinFrameInterval DECLSPEC_ALIGN(8);  // 100 ns
    LONGLONG MaxFrameInterval DECLSPEC_ALIGN(8);
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128, "KS_VIDEO_STREAM_CONFIG_CAPS is 128 bytes");
// The total size alone would not prove the layout: with the intervals at 100 a compiler could
// still reach 128 through tail padding.
static_assert(offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104, "frame intervals at 104");

// One offer of a video pin: the limits are in ConfigCaps at offset 80, and a concrete format in
// VideoInfoHeader at offset 208. The total is 64 + 16 + 128 + 88 = 296 bytes.
typedef struct tagKS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296, "KS_DATARANGE_VIDEO is 296 bytes");

// Identical to KS_DATARANGE_VIDEO for the first 208 bytes, after which the longer header follows;
// the specifier in DataRange has to be read before the tail is.
typedef struct tagKS_DATARANGE_VIDEO2 {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER2 VideoInfoHeader;
} KS_DATARANGE_VIDEO2, *PKS_DATARANGE_VIDEO2;
static_assert(sizeof(KS_DATARANGE_VIDEO2) == 320, "KS_DATARANGE_VIDEO2 is 320 bytes");

typedef struct tagKS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
} KS_DATARANGE_ANALOGVIDEO, *PKS_DATARANGE_ANALOGVIDEO;
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112, "KS_DATARANGE_ANALOGVIDEO is 112 bytes");

typedef struct tagKS_VBIINFOHEADER {
    ULONG StartLine;
    ULONG EndLine;
    ULONG SamplingFrequency;  // Hz
    ULONG MinLineStartTime;
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    // Distance from one line's samples to the next. Step through the buffer by this and not by
    // SamplesPerLine, as lines may be padded.
    ULONG StrideInBytes;
    ULONG BufferSize;
} KS_VBIINFOHEADER, *PKS_VBIINFOHEADER;
static_assert(sizeof(KS_VBIINFOHEADER) == 44, "KS_VBIINFOHEADER is 44 bytes");

// The members end at 208 + 44 = 252 bytes, and 8-byte alignment rounds the record up to 256, so
// its last 4 bytes are padding.
typedef struct tagKS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATARANGE_VIDEO_VBI, *PKS_DATARANGE_VIDEO_VBI;
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256, "KS_DATARANGE_VIDEO_VBI is 256 bytes");

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATAFORMAT_VIDEOINFOHEADER, *PKS_DATAFORMAT_VIDEOINFOHEADER;
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152, "KS_DATAFORMAT_VIDEOINFOHEADER is 152 bytes");

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER2 {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER2 VideoInfoHeader2;
} KS_DATAFORMAT_VIDEOINFOHEADER2, *PKS_DATAFORMAT_VIDEOINFOHEADER2;
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2) == 176, "KS_DATAFORMAT_VIDEOINFOHEADER2 is 176 bytes");

// ---- audio formats --------------------------------------------------------------------------
typedef struct {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
} KSDATARANGE_AUDIO, *PKSDATARANGE_AUDIO;

// The wave format starts at offset 64 and ends at 82, but the structure is padded beyond that.
// Extra bytes counted by cbSize begin at 82, so locate them from the address of WaveFormatEx plus
// its own size, not from the size of the whole record.
typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
} KSDATAFORMAT_WAVEFORMATEX, *PKSDATAFORMAT_WAVEFORMATEX;

// ---- standards and connectors ---------------------------------------------------------------
typedef enum {
    // One bit per standard, so a capability field can hold a set while a current-standard field
    // holds one. The PAL bits are not contiguous: PAL_N_COMBO lies above the SECAM block, which
    // makes the PAL mask 0x00100FF0 and the SECAM mask 0x000FF000.
    KS_AnalogVideo_None = 0x00000000,
    KS_AnalogVideo_NTSC_M = 0x00000001,
    KS_AnalogVideo_NTSC_M_J = 0x00000002,
    KS_AnalogVideo_NTSC_433 = 0x00000004,
    KS_AnalogVideo_PAL_B = 0x00000010,
    KS_AnalogVideo_PAL_D = 0x00000020,
    KS_AnalogVideo_PAL_G = 0x00000040,
    KS_AnalogVideo_PAL_H = 0x00000080,
    KS_AnalogVideo_PAL_I = 0x00000100,
    KS_AnalogVideo_PAL_M = 0x00000200,
    KS_AnalogVideo_PAL_N = 0x00000400,
    KS_AnalogVideo_PAL_60 = 0x00000800,
    KS_AnalogVideo_SECAM_B = 0x00001000,
    KS_AnalogVideo_SECAM_D = 0x00002000,
    KS_AnalogVideo_SECAM_G = 0x00004000,
    KS_AnalogVideo_SECAM_H = 0x00008000,
    KS_AnalogVideo_SECAM_K = 0x00010000,
    KS_AnalogVideo_SECAM_K1 = 0x00020000,
    KS_AnalogVideo_SECAM_L = 0x00040000,
    KS_AnalogVideo_SECAM_L1 = 0x00080000,
    KS_AnalogVideo_PAL_N_COMBO = 0x00100000
} KS_AnalogVideoStandard;

typedef enum {
    // Video connectors count up from 1, reaching 14 for SCART, and audio connectors restart at
    // 0x1000, so a comparison with 0x1000 separates the kinds. These are consecutive values, not
    // bits.
    KS_PhysConn_Video_Tuner = 1,
    KS_PhysConn_Video_Composite,
    KS_PhysConn_Video_SVideo,
    KS_PhysConn_Video_RGB,
    KS_PhysConn_Video_YRYBY,
    KS_PhysConn_Video_SerialDigital,
    KS_PhysConn_Video_ParallelDigital,
    KS_PhysConn_Video_SCSI,
    KS_PhysConn_Video_AUX,
    KS_PhysConn_Video_1394,
    KS_PhysConn_Video_USB,
    KS_PhysConn_Video_VideoDecoder,
    KS_PhysConn_Video_VideoEncoder,
    KS_PhysConn_Video_SCART,
    KS_PhysConn_Audio_Tuner = 0x1000,
    KS_PhysConn_Audio_Line,
    KS_PhysConn_Audio_Mic,
    KS_PhysConn_Audio_AESDigital,
    KS_PhysConn_Audio_SPDIFDigital,
    KS_PhysConn_Audio_SCSI,
    KS_PhysConn_Audio_AUX,
    KS_PhysConn_Audio_1394,
    KS_PhysConn_Audio_USB,
    KS_PhysConn_Audio_AudioDecoder
} KS_PhysicalConnectorType;

// ---- property records of the standard sets (sizes as the handlers check them) ---------------
// The tuner set's records. KSPROPERTY is 8-byte aligned, so a record of one DWORD after it is 32
// bytes and the mediums start at offset 32.
typedef struct {
    KSPROPERTY Property;
    ULONG ModesSupported;  // KSPROPERTY_TUNER_MODE_*
    KSPIN_MEDIUM VideoMedium;
    KSPIN_MEDIUM TVAudioMedium;
    KSPIN_MEDIUM RadioAudioMedium;
} KSPROPERTY_TUNER_CAPS_S, *PKSPROPERTY_TUNER_CAPS_S;
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104, "KSPROPERTY_TUNER_CAPS_S is 104 bytes");

// The request names a Mode, and the limits that follow apply to that mode; the frequency range and
// step of TV and FM radio generally differ.
typedef struct {
    KSPROPERTY Property;
    ULONG Mode;
    ULONG StandardsSupported;
    ULONG MinFrequency;  // Hz
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG NumberOfInputs;
    ULONG SettlingTime;  // ms
    ULONG Strategy;      // KS_TUNER_STRATEGY_*
} KSPROPERTY_TUNER_MODE_CAPS_S, *PKSPROPERTY_TUNER_MODE_CAPS_S;
static_assert(sizeof(KSPROPERTY_TUNER_MODE_CAPS_S) == 56, "KSPROPERTY_TUNER_MODE_CAPS_S is 56 bytes");

// Four bytes of tail padding bring 28 up to 32; a request sized by adding up the fields would fall
// short of the size checked.
typedef struct {
    KSPROPERTY Property;
    ULONG Mode;
} KSPROPERTY_TUNER_MODE_S, *PKSPROPERTY_TUNER_MODE_S;
static_assert(sizeof(KSPROPERTY_TUNER_MODE_S) == 32, "KSPROPERTY_TUNER_MODE_S is 32 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG Standard;  // KS_AnalogVideoStandard
} KSPROPERTY_TUNER_STANDARD_S, *PKSPROPERTY_TUNER_STANDARD_S;
static_assert(sizeof(KSPROPERTY_TUNER_STANDARD_S) == 32, "KSPROPERTY_TUNER_STANDARD_S is 32 bytes");

// The fields end at 24 + 7 * 4 = 52 bytes and the record is padded to 56.
typedef struct {
    KSPROPERTY Property;
    ULONG Frequency;  // Hz
    ULONG LastFrequency;
    ULONG TuningFlags;  // KS_TUNER_TUNING_*
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
} KSPROPERTY_TUNER_FREQUENCY_S, *PKSPROPERTY_TUNER_FREQUENCY_S;
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56, "KSPROPERTY_TUNER_FREQUENCY_S is 56 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG InputIndex;
} KSPROPERTY_TUNER_INPUT_S, *PKSPROPERTY_TUNER_INPUT_S;
static_assert(sizeof(KSPROPERTY_TUNER_INPUT_S) == 32, "KSPROPERTY_TUNER_INPUT_S is 32 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG CurrentFrequency;  // Hz
    // Declared unsigned although an offset can lie on either side of the target; a step of -1
    // reads as 0xFFFFFFFF until it is cast to LONG.
    ULONG PLLOffset;         // in tuning-granularity steps
    ULONG SignalStrength;
    ULONG Busy;
} KSPROPERTY_TUNER_STATUS_S, *PKSPROPERTY_TUNER_STATUS_S;
static_assert(sizeof(KSPROPERTY_TUNER_STATUS_S) == 40, "KSPROPERTY_TUNER_STATUS_S is 40 bytes");

// The TV-audio set's records.
typedef struct {
    KSPROPERTY Property;
    ULONG Capabilities;  // KS_TVAUDIO_MODE_* bits
    KSPIN_MEDIUM InputMedium;
    KSPIN_MEDIUM OutputMedium;
} KSPROPERTY_TVAUDIO_CAPS_S, *PKSPROPERTY_TVAUDIO_CAPS_S;
static_assert(sizeof(KSPROPERTY_TVAUDIO_CAPS_S) == 80, "KSPROPERTY_TVAUDIO_CAPS_S is 80 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG Mode;  // KS_TVAUDIO_MODE_* bits
} KSPROPERTY_TVAUDIO_S, *PKSPROPERTY_TVAUDIO_S;
static_assert(sizeof(KSPROPERTY_TVAUDIO_S) == 32, "KSPROPERTY_TVAUDIO_S is 32 bytes");

// Value needs Flags beside it: a manual setting takes effect as given, while under the automatic
// flag the device chooses the value.
typedef struct {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;  // KSPROPERTY_VIDEOPROCAMP_FLAGS_*
    ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40, "KSPROPERTY_VIDEOPROCAMP_S is 40 bytes");

// Bits for the Capabilities field of the record below; they tell a caller whether the
// output-enable and VCR-timing properties and the SignalLocked status are worth using.
#define KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT 0x0001
#define KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING 0x0002
#define KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED 0x0004

typedef struct {
    KSPROPERTY Property;
    ULONG StandardsSupported;  // KS_AnalogVideoStandard bits
    ULONG Capabilities;        // KS_VIDEODECODER_FLAGS_*
    ULONG SettlingTime;        // ms
    ULONG HSyncPerVSync;
} KSPROPERTY_VIDEODECODER_CAPS_S, *PKSPROPERTY_VIDEODECODER_CAPS_S;
static_assert(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S) == 40, "KSPROPERTY_VIDEODECODER_CAPS_S is 40 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG Value;
} KSPROPERTY_VIDEODECODER_S, *PKSPROPERTY_VIDEODECODER_S;
static_assert(sizeof(KSPROPERTY_VIDEODECODER_S) == 32, "KSPROPERTY_VIDEODECODER_S is 32 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
} KSPROPERTY_VIDEODECODER_STATUS_S, *PKSPROPERTY_VIDEODECODER_STATUS_S;
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32, "KSPROPERTY_VIDEODECODER_STATUS_S is 32 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
} KSPROPERTY_CROSSBAR_CAPS_S, *PKSPROPERTY_CROSSBAR_CAPS_S;
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32, "KSPROPERTY_CROSSBAR_CAPS_S is 32 bytes");

// The caller fills Direction and Index to pick a pin, and the driver describes it in the rest.
// Inputs and outputs are numbered separately, so Index alone is ambiguous. The four 4-byte fields
// end at offset 40, leaving Medium aligned without padding.
typedef struct {
    KSPROPERTY Property;
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;  // KS_PhysicalConnectorType
    // Pairs a video pin with the audio pin that belongs to it, as an index among pins of the same
    // direction.
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
} KSPROPERTY_CROSSBAR_PININFO_S, *PKSPROPERTY_CROSSBAR_PININFO_S;
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64, "KSPROPERTY_CROSSBAR_PININFO_S is 64 bytes");

// For CAN_ROUTE the two indexes are input and CanRoute carries the answer.
typedef struct {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    ULONG CanRoute;
} KSPROPERTY_CROSSBAR_ROUTE_S, *PKSPROPERTY_CROSSBAR_ROUTE_S;
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40, "KSPROPERTY_CROSSBAR_ROUTE_S is 40 bytes");

typedef struct {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG Active;
} KSPROPERTY_CROSSBAR_ACTIVE_S, *PKSPROPERTY_CROSSBAR_ACTIVE_S;

typedef enum { KSPROPERTY_DROPPEDFRAMES_CURRENT, KSPROPERTY_DROPPEDFRAMES_AVERAGESIZE } KSPROPERTY_VIDCAP_DROPPEDFRAMES;
typedef struct {
    KSPROPERTY Property;
    // By convention counts dropped pictures too, so picture number 300 with a DropCount of 4 means
    // 296 were delivered.
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;

// ---- extended stream headers ----------------------------------------------------------------
// A video frame's header is a KSSTREAM_HEADER followed by a KS_FRAME_INFO; a VBI frame's by a
// KS_VBI_FRAME_INFO. Their sizes follow the pointer size: 64 and 88 bytes here (72 and 88 on x64).
#define KS_VIDEO_FLAG_FRAME 0x0000
// KS_VIDEO_FLAG_FRAME is 0 and cannot be found with a bit test: a whole frame is one where neither
// this bit nor FIELD2 is set.
#define KS_VIDEO_FLAG_FIELD1 0x0001
#define KS_VIDEO_FLAG_FIELD2 0x0002
#define KS_VIDEO_FLAG_FIELD1FIRST 0x0004
#define KS_VIDEO_FLAG_WEAVE 0x0008
#define KS_VIDEO_FLAG_IPB_MASK 0x0030
#define KS_VIDEO_FLAG_I_FRAME 0x0000
#define KS_VIDEO_FLAG_P_FRAME 0x0010
#define KS_VIDEO_FLAG_B_FRAME 0x0020
#define KS_VIDEO_FLAG_TYPECHANGED 0x0040
#define KS_VIDEO_FLAG_REPEAT_FIELD 0x0080

typedef struct {
    // The KSSTREAM_HEADER before this record states a size too; that one has to cover both, while
    // this one covers only the extension.
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    HANDLE hDirectDraw;
    HANDLE hSurfaceHandle;
    RECT DirectDrawRect;
    union {
        LONG lSurfacePitch;
        ULONG Reserved1;
    };
    ULONG Reserved2;
    // The 64-bit number overlays the two reserved ULONGs, so clearing those afterwards wipes it.
    union {
        struct {
            ULONG Reserved3;
            ULONG Reserved4;
        };
        ULONGLONG FrameCompletionNumber;
    };
} KS_FRAME_INFO, *PKS_FRAME_INFO;
static_assert(sizeof(KS_FRAME_INFO) == 56 + 2 * sizeof(HANDLE), "KS_FRAME_INFO is 64 bytes (72 on x64)");
// With 4-byte handles this is 48 + 64 = 112; a buffer of headers must step by the combined size,
// not by that of KSSTREAM_HEADER.
static_assert(sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO) == 112, "a video frame's header is 112 bytes");

#define KS_VBI_FLAG_FIELD1 0x0001
#define KS_VBI_FLAG_FIELD2 0x0002
#define KS_VBI_FLAG_MV_PRESENT 0x0100
#define KS_VBI_FLAG_MV_HARDWARE 0x0200
#define KS_VBI_FLAG_MV_DETECTED 0x0400
// 0x0010 and 0x0020 mean P and B frames in the video flags, so dwFrameFlags can be read only once
// the kind of stream is known.
#define KS_VBI_FLAG_TVTUNER_CHANGE 0x0010
#define KS_VBI_FLAG_VBIINFOHEADER_CHANGE 0x0020

typedef struct {
    DWORD dwFlags;
    DWORD dwCountryCode;
    DWORD dwAnalogVideoStandard;
    DWORD dwChannel;
} KS_TVTUNER_CHANGE_INFO, *PKS_TVTUNER_CHANGE_INFO;

typedef struct {
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    DWORD dwSamplingFrequency;
    // Meaningful when dwFrameFlags has KS_VBI_FLAG_TVTUNER_CHANGE; the VBI header after it depends
    // in the same way on KS_VBI_FLAG_VBIINFOHEADER_CHANGE.
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_VBI_FRAME_INFO, *PKS_VBI_FRAME_INFO;
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88, "KS_VBI_FRAME_INFO is 88 bytes");
static_assert(sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO) == 136, "a VBI frame's header is 136 bytes");

// ---- audio property set and node requests ---------------------------------------------------
DEFINE_GUID(KSPROPSETID_Audio, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
typedef enum {
    // Starts at 1, unlike the video property enums, which makes the volume level 4 and mute 13.
    KSPROPERTY_AUDIO_LATENCY = 1,
    KSPROPERTY_AUDIO_COPY_PROTECTION,
    KSPROPERTY_AUDIO_CHANNEL_CONFIG,
    KSPROPERTY_AUDIO_VOLUMELEVEL,
    KSPROPERTY_AUDIO_POSITION,
    KSPROPERTY_AUDIO_DYNAMIC_RANGE,
    KSPROPERTY_AUDIO_QUALITY,
    KSPROPERTY_AUDIO_SAMPLING_RATE,
    KSPROPERTY_AUDIO_DYNAMIC_SAMPLING_RATE,
    KSPROPERTY_AUDIO_MIX_LEVEL_TABLE,
    KSPROPERTY_AUDIO_MIX_LEVEL_CAPS,
    KSPROPERTY_AUDIO_MUX_SOURCE,
    KSPROPERTY_AUDIO_MUTE
} KSPROPERTY_AUDIO;

// This flag has to be combined with the get or set flag in KSPROPERTY when a request is addressed
// to a topology node and carries the record below.
#define KSPROPERTY_TYPE_TOPOLOGY_NODE KSPROPERTY_TYPE_TOPOLOGY
typedef struct {
    KSPROPERTY Property;
    // Selects the node inside the filter or pin that receives the request, at offset 24 right
    // after KSPROPERTY.
    ULONG NodeId;
    ULONG Reserved;
} KSNODEPROPERTY, *PKSNODEPROPERTY;
static_assert(sizeof(KSNODEPROPERTY) == 32, "KSNODEPROPERTY is 32 bytes");

// Adds a channel to the node request, so volume or mute can be addressed per channel: 32 + 4 + 4 =
// 40 bytes.
typedef struct {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40, "KSNODEPROPERTY_AUDIO_CHANNEL is 40 bytes");

typedef struct {
    // Both positions are byte offsets, not frames or time: with 4-byte blocks, offset 192000 is
    // frame 48000, or one second at 48 kHz.
    DWORDLONG PlayOffset;
    DWORDLONG WriteOffset;
} KSAUDIO_POSITION, *PKSAUDIO_POSITION;
