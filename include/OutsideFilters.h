// Filters of the product line that this system does not deliver, declared as far as the capture
// API library calls them. Slots not listed are not called and are declared only to keep positions.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include "OrlaFilters.h"  // IDeftEncoder, which the H.265 decoder filter answers too

DEFINE_GUID(CLSID_SpdifAudio, 0x392D5560, 0x6B2F, 0x43D5, 0xA4, 0x97, 0x5C, 0xB4, 0x59, 0x33, 0xF2, 0xAA);
DEFINE_GUID(IID_ISpdifAudio, 0x78F89157, 0x9F6B, 0x4BAB, 0xB3, 0x39, 0x1B, 0x8F, 0x73, 0x16, 0x8A, 0x77);
DEFINE_GUID(CLSID_TsStreamSource, 0x9F55EA03, 0x6705, 0x4E46, 0xAE, 0x39, 0x3B, 0x5B, 0xA0, 0xBC, 0x41, 0x33);
DEFINE_GUID(IID_ITsStreamSource, 0x88E10FDE, 0x337F, 0x4F1E, 0xBA, 0xE0, 0xAA, 0x21, 0x6E, 0x91, 0xFE, 0x23);
DEFINE_GUID(IID_IDeftWriter, 0x33873BB8, 0xFF9B, 0x46BF, 0x89, 0xC5, 0xB3, 0xC4, 0xF0, 0x3C, 0xEA, 0x56);
DEFINE_GUID(CLSID_DeftEncoderDefault1, 0x256D99A5, 0xEE7A, 0x4F7F, 0xA7, 0xC0, 0xC7, 0x8A, 0xAD, 0xB2, 0xC6, 0x09);
DEFINE_GUID(CLSID_DeftEncoderDefault2, 0xF72C3600, 0x5480, 0x483B, 0xB1, 0x30, 0xDF, 0x9B, 0xCF, 0x21, 0x0A, 0x82);

#define ORLA_NAME_WRITER "Orla Deft Writer"
#define ORLA_NAME_CAPTION "Orla Deft Caption"

// "Orla Deft Writer": writes the multiplexed record stream to the named file.
struct IDeftWriter : public IUnknown {
    STDMETHOD(SetFileName)(const char* name) = 0;      // 3
    STDMETHOD(Reserved4)() = 0;                        // 4
    STDMETHOD(SetSplitSize)(ULONGLONG bytes) = 0;      // 5
    STDMETHOD(GetFinalName)(char* name) = 0;           // 6
    STDMETHOD(GetBytesWritten)(ULONGLONG* bytes) = 0;  // 7
};
WP_UUIDOF(IDeftWriter, IID_IDeftWriter)

// The digital-audio source's interface, by position from QueryInterface = 0.
struct ISpdifAudio : public IUnknown {
    STDMETHOD(Reserved3)() = 0;                                        // 3
    STDMETHOD(Reserved4)() = 0;                                        // 4
    STDMETHOD(SetOption)(int value) = 0;                               // 5
    STDMETHOD(Reserved6)() = 0;                                        // 6
    STDMETHOD(GetStreamOption)(int output, int* flags) = 0;            // 7
    STDMETHOD(SetStreamOption)(int output, int flags) = 0;             // 8
    STDMETHOD(SetEvent)(HANDLE event) = 0;                             // 9
    STDMETHOD(GetAudioStatus)(int* kind, int* b, int* c, int* d) = 0;  // 10
    STDMETHOD(SetSyncEvents)(HANDLE a, HANDLE b) = 0;                  // 11
    STDMETHOD(Reserved12)() = 0;                                       // 12
    STDMETHOD(SetAudioGain)(int percent, int denominator) = 0;         // 13
    STDMETHOD(GetStartTime)(LONGLONG* time) = 0;                       // 14
    STDMETHOD(MarkStreamTime)(int output) = 0;                         // 15
    STDMETHOD(GetAudioFormat)(int* first, int* second) = 0;            // 16
};
WP_UUIDOF(ISpdifAudio, IID_ISpdifAudio)

// The transport-stream source: every request is a code with a block.
struct ITsStreamSource : public IUnknown {
    STDMETHOD(Command)(int code, void* block) = 0;  // 3
};
WP_UUIDOF(ITsStreamSource, IID_ITsStreamSource)

// The MPEG-2 program-stream multiplexer's settings, taken when each run begins; a value it cannot
// apply is refused with E_INVALIDARG and changes nothing.
DEFINE_GUID(IID_IMpeg2MuxerSettings, 0x4D3DD460, 0x6F79, 0x11D3, 0xB1, 0xAB, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x15);
struct IMpeg2MuxerSettings : public IUnknown {
    STDMETHOD(Reserved3)() = 0;                      // 3
    STDMETHOD(Reserved4)() = 0;                      // 4
    STDMETHOD(Reserved5)() = 0;                      // 5
    STDMETHOD(Reserved6)() = 0;                      // 6
    STDMETHOD(Reserved7)() = 0;                      // 7
    STDMETHOD(SetStreamKind)(DWORD kind) = 0;        // 8: 1 MPEG-1 system stream, 2 MPEG-2 program stream
    STDMETHOD(SetMuxRate)(DWORD bitsPerSecond) = 0;  // 9: the packs' mux rate; 0 from the streams
    STDMETHOD(SetPreload)(DWORD microseconds) = 0;   // 10: decoding delay of the first pack
    STDMETHOD(Reserved11)() = 0;                     // 11
    STDMETHOD(Reserved12)() = 0;                     // 12
    STDMETHOD(Reserved13)() = 0;                     // 13
    STDMETHOD(Reserved14)() = 0;                     // 14
    STDMETHOD(SetEndCode)(DWORD on) = 0;             // 15: the stream ends with MPEG_program_end_code
};
WP_UUIDOF(IMpeg2MuxerSettings, IID_IMpeg2MuxerSettings)

// The second MPEG-2 decoder of the codec list (a playback decoder of another firm): a flag word
// whose bit 31 the library reads and writes, and a copy of the picture last decoded as a
// BITMAPINFOHEADER followed by 24-bit bottom-up rows, each padded to four bytes.
DEFINE_GUID(IID_IDecoderB, 0x284B0328, 0xADED, 0x4F8C, 0x80, 0xDC, 0x8C, 0x14, 0x81, 0xE3, 0x17, 0x4C);
struct IDecoderB : public IUnknown {
    STDMETHOD(Slot3)() = 0;                // 3
    STDMETHOD(Slot4)() = 0;                // 4
    STDMETHOD(Slot5)() = 0;                // 5
    STDMETHOD(Slot6)() = 0;                // 6
    STDMETHOD(Slot7)() = 0;                // 7
    STDMETHOD(GetFlags)(DWORD* word) = 0;  // 8
    STDMETHOD(SetFlags)(DWORD word) = 0;   // 9
    STDMETHOD(Slot10)() = 0;               // 10
    STDMETHOD(Slot11)() = 0;               // 11
    STDMETHOD(Slot12)() = 0;               // 12
    STDMETHOD(Slot13)() = 0;               // 13
    STDMETHOD(Slot14)() = 0;               // 14
    // 15: with `size` 0 the bytes the picture needs are written to the LONG at `bufferOrSize`;
    // else the picture into the buffer of `size` bytes (E_INVALIDARG when it does not fit).
    STDMETHOD(GrabPicture)(void* bufferOrSize, long size) = 0;
};
WP_UUIDOF(IDecoderB, IID_IDecoderB)

// The MP4 multiplexer's parameters by GUID, VT_INT values. Values set are pending until Apply
// with 1 keeps them for the runs that follow (0 drops them).
DEFINE_GUID(IID_IMp4MuxerParams, 0x486F726E, 0x4D43, 0x49B9, 0x8A, 0x0C, 0xC2, 0x2A, 0x2B, 0x05, 0x24, 0xE8);
// 1: fragments from each key frame behind an empty movie header, so a cut-off file reads; 0: one
// movie header at the end.
DEFINE_GUID(MP4PARAM_Fragmented, 0x9878201C, 0x2E51, 0x41F2, 0xBE, 0xC2, 0x0B, 0x4A, 0x1E, 0x26, 0xE6, 0x2D);
// 1: a fragmented file ends with its fragment random-access index ('mfra'); 0: without it.
DEFINE_GUID(MP4PARAM_FragmentIndex, 0xFD0BD388, 0x078B, 0x4F13, 0x9C, 0x89, 0x16, 0x76, 0x03, 0x96, 0xEC, 0x03);
// 1..3600: the longest a fragment runs, in seconds, when key frames are further apart.
DEFINE_GUID(MP4PARAM_FragmentSeconds, 0xAB50A92F, 0x1AF8, 0x4F03, 0xA3, 0x5B, 0x7E, 0xDE, 0xF9, 0x5A, 0xE1, 0xF0);
struct IMp4MuxerParams : public IUnknown {
    STDMETHOD(Reserved3)() = 0;                                  // 3
    STDMETHOD(Reserved4)() = 0;                                  // 4
    STDMETHOD(Reserved5)() = 0;                                  // 5
    STDMETHOD(Reserved6)() = 0;                                  // 6
    STDMETHOD(Reserved7)() = 0;                                  // 7
    STDMETHOD(SetValue)(const GUID* param, VARIANT* value) = 0;  // 8
    STDMETHOD(Reserved9)() = 0;                                  // 9
    STDMETHOD(Reserved10)() = 0;                                 // 10
    STDMETHOD(IsSupported)(const GUID* param) = 0;               // 11: S_OK for a parameter it takes
    STDMETHOD(Reserved12)() = 0;                                 // 12
    STDMETHOD(Reserved13)() = 0;                                 // 13
    STDMETHOD(Apply)(VARIANT* value) = 0;                        // 14
};
WP_UUIDOF(IMp4MuxerParams, IID_IMp4MuxerParams)
