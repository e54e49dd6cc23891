// Filters of the product line that this system does not deliver, declared as far as the capture
// API library calls them. Slots not listed are not called and are declared only to keep positions.
#pragma once

#include <windows.h>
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
