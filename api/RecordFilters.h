// Wrappers of the filters a record family chooses (multiplexer, video and audio encoder), which
// differ only in the member of the instance that holds them.
#pragma once

#include "DsFilter.h"

class CMuxerCtl : public CDsFilter {
public:
    explicit CMuxerCtl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CMuxerCtl() override {}
};

// The AVI family's multiplexer.
class CPlainFilterB : public CDsFilter {
public:
    explicit CPlainFilterB(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CPlainFilterB() override {}
};

class CVideoEncoderCtl : public CDsFilter {
public:
    explicit CVideoEncoderCtl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CVideoEncoderCtl() override {}
};

class CAudioEncoderCtl : public CDsFilter {
public:
    explicit CAudioEncoderCtl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CAudioEncoderCtl() override {}
};

// The Line 21 closed-caption decoder, and its second instance used with the VMRs.
class CLine21Ctl : public CDsFilter {
public:
    explicit CLine21Ctl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CLine21Ctl() override {}
    static int Create(CLine21Ctl** out, CapFailNote* note);
};

class CLine21Ctl2 : public CDsFilter {
public:
    explicit CLine21Ctl2(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CLine21Ctl2() override {}
    static int Create(CLine21Ctl2** out, CapFailNote* note);
};

// The CyberLink MPEG2 Muxer.
class CMpeg2MuxerCtl : public CDsFilter {
public:
    explicit CMpeg2MuxerCtl(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CMpeg2MuxerCtl() override {}
    static int Create(CMpeg2MuxerCtl** out, CapFailNote* note);
    // Slot 8 or 10 of the settings interface; any other slot is refused.
    int SetSetting(int slot, DWORD value, CapFailNote* note);
};

// The calls on the MPEG-2 decoders of the codec list; each returns the HRESULT of the query when
// that fails, else that of the call.
class CDecoderAccess {
public:
    virtual ~CDecoderAccess() {}
    HRESULT GetSetting(IBaseFilter* decoder, DWORD* value);
    HRESULT GrabPicture(IBaseFilter* decoder, void* bufferOrSize, long size);
    HRESULT SetFlag(IBaseFilter* decoder, int value);
    HRESULT GetFlag(IBaseFilter* decoder, int* value);
    HRESULT SetProperty(IBaseFilter* decoder, int value);
};

// The decoder of MPEG-2 entry 0.
class CDecoderCtlA : public CDecoderAccess, public CDsFilter {
public:
    explicit CDecoderCtlA(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CDecoderCtlA() override {}
    int GetSetting(DWORD* value, CapFailNote* note);
    int GrabPicture(void* bufferOrSize, long size, CapFailNote* note);
    int SetFlag(int value, CapFailNote* note);
    int GetFlag(int* value, CapFailNote* note);
    int SetProperty(int value, CapFailNote* note);
};

// The decoder of MPEG-2 entry 1: its flag is bit 31 of a settings word.
class CDecoderCtlB : public CDsFilter {
public:
    explicit CDecoderCtlB(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CDecoderCtlB() override {}
    int GetFlag(int* value, CapFailNote* note);
    int SetFlag(int value, CapFailNote* note);
    int GrabPicture(void* bufferOrSize, long size);
};

// The decoder property 4098 on the user's own MPEG-2 decoder; 1 with the note cleared when the
// decoder does not have the interface.
int SetDecoderFlag(const CDsFilter* decoder, int value, CapFailNote* note);
// One-value settings of an encoding multiplexer (slots 3, 5, 8, 12, 19, 23; 23 is given the
// inverse of the value); without the interface only slot 3 answers 1.
int SetEncoderSetting(const CDsFilter* filter, int slot, DWORD value);
int SetEncoderValues(const CDsFilter* filter, DWORD a, DWORD b, DWORD c, DWORD d);
// 1 when the MP4 multiplexer takes its three parameters; the calls' results are not checked.
int SetMp4MuxerOptions(const CDsFilter* filter);
// Slot 8, 9, 10 or 15 of the program-stream multiplexer's settings (the record branches set the
// mux rate, preload and end code this way without looking at the result): 1 when it took the value.
int SetPsMuxerValue(const CDsFilter* filter, int slot, DWORD value);
// The first installed of the codec list's MPEG-2 decoders: S_OK with its CLSID and name.
HRESULT FindMpeg2DecoderClsid(CLSID* clsid, char* name);
