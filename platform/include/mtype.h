#pragma once
// CMediaType: AM_MEDIA_TYPE with ownership of its format block (CoTaskMemAlloc) and of pUnk.
#include <strmif.h>
#include <uuids.h>
#include <wxdebug.h>

struct tWAVEFORMATEX;

class CMediaType : public AM_MEDIA_TYPE {
public:
    ~CMediaType();
    CMediaType();
    CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = NULL);
    CMediaType(const CMediaType& cmt, HRESULT* phr = NULL);

    CMediaType& operator=(const CMediaType& cmt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    BOOL operator==(const CMediaType& cmt) const;
    BOOL operator!=(const CMediaType& cmt) const;

    HRESULT Set(const CMediaType& cmt);
    HRESULT Set(const AM_MEDIA_TYPE& mt);

    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype);
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype);

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    void SetFormatType(const GUID* pformattype);
    const GUID* FormatType() const { return &formattype; }
    BOOL SetFormat(BYTE* pFormat, ULONG length);
    void ResetFormatBuffer();
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);

    void InitMediaType();
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    BOOL IsPartiallySpecified() const;
};

// Free-standing helpers over AM_MEDIA_TYPE; DeleteMediaType/CreateMediaType work on
// CoTaskMemAlloc'd records as the enumerators hand them out.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
HRESULT WINAPI CreateAudioMediaType(const tWAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);
