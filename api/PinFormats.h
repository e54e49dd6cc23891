// Holders through which the library reads and sets a capture pin's stream configuration and
// media types, and the wrapper of the digital-audio source "SpdifAudio".
#pragma once

#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <mmreg.h>

#include "DsFilter.h"
#include "OutsideFilters.h"

// Output option bit: no delivery on that output.
const int kSpdifNoDelivery = 0x200;

class CMediaTypeHolder {
public:
    CMediaTypeHolder(AM_MEDIA_TYPE* type, CapFailNote* note);
    ~CMediaTypeHolder();
    CMediaTypeHolder(const CMediaTypeHolder&) = delete;
    CMediaTypeHolder& operator=(const CMediaTypeHolder&) = delete;

    AM_MEDIA_TYPE* Type() const { return m_Type; }
    int IsMajorType(GUID major) const;
    int IsSubtype(GUID subtype) const;
    int IsFormatType(GUID format) const;
    int IsAudio() const;
    // The format block when it is of that type and long enough for it, else null.
    VIDEOINFOHEADER* GetVideoInfo() const;
    WAVEFORMATEX* GetWaveFormat() const;

private:
    AM_MEDIA_TYPE* m_Type;
};

class CStreamCapsHolder {
public:
    CStreamCapsHolder(BYTE* caps, int size, CapFailNote* note);
    ~CStreamCapsHolder();
    CStreamCapsHolder(const CStreamCapsHolder&) = delete;
    CStreamCapsHolder& operator=(const CStreamCapsHolder&) = delete;

    const BYTE* Caps() const { return m_Caps; }
    int Size() const { return m_Size; }

private:
    BYTE* m_Caps;
    int m_Size;
};

class CStreamConfigHolder {
public:
    CStreamConfigHolder(IAMStreamConfig* config, CapFailNote* note);
    ~CStreamConfigHolder();
    CStreamConfigHolder(const CStreamConfigHolder&) = delete;
    CStreamConfigHolder& operator=(const CStreamConfigHolder&) = delete;

    int GetCapabilityCount(int* count, CapFailNote* note);
    int GetFormat(CMediaTypeHolder** out, CapFailNote* note);
    int SetFormat(const CMediaTypeHolder* type, CapFailNote* note);
    int GetCaps(int index, CStreamCapsHolder** out, CapFailNote* note);
    int GetCapsMediaType(int index, CMediaTypeHolder** out, CapFailNote* note);

private:
    // GetStreamCaps into a new block; the first step number of the caller's note codes.
    HRESULT StreamCaps(int index, BYTE** caps, int* size, AM_MEDIA_TYPE** type, DWORD firstStep, CapFailNote* note);
    IAMStreamConfig* m_Config;
};

class CMediaTypeEnumHolder {
public:
    CMediaTypeEnumHolder(IEnumMediaTypes* types, CapFailNote* note);
    ~CMediaTypeEnumHolder();
    CMediaTypeEnumHolder(const CMediaTypeEnumHolder&) = delete;
    CMediaTypeEnumHolder& operator=(const CMediaTypeEnumHolder&) = delete;

    int Reset(CapFailNote* note);
    // 1 for any success code: at the end of the list the type is null.
    int Next(AM_MEDIA_TYPE** type, CapFailNote* note);
    static void FreeMediaType(AM_MEDIA_TYPE* type);

private:
    IEnumMediaTypes* m_Types;
};

void DeleteHolder(CStreamConfigHolder* holder);
void DeleteHolder(CMediaTypeEnumHolder* holder);
void DeleteHolder(CMediaTypeHolder* holder);
void DeleteHolder(CStreamCapsHolder* holder);

class CSpdifAudioCtl : public CDsFilter {
public:
    explicit CSpdifAudioCtl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CSpdifAudioCtl() override {}
    static int Create(CSpdifAudioCtl** out, CapFailNote* note);

    // Each is 1 only when the filter answers the interface and the method succeeds; on 0 the
    // outputs are not to be used (a stale audio kind would pick a compressed-audio decoder).
    int SetOption(int value);
    int GetStreamOption(int output, int* flags);
    int SetStreamOption(int output, int flags);
    int SetEvent(HANDLE event);
    int GetAudioStatus(int* kind, int* b, int* c, int* d);
    int SetSyncEvents(HANDLE a, HANDLE b);
    int SetAudioGain(int percent);
    int GetStartTime(LONGLONG* time);
    int MarkStreamTime(int output);
    int GetAudioFormat(int* first, int* second);
};
