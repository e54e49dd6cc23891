// Custom interfaces of the outside decoders, encoders and multiplexers the record and playback
// recipes use, declared as far as the library calls them: methods by position, QueryInterface = 0;
// the positions in between are placeholders the library never calls.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include <OutsideFilters.h>  // the multiplexers' settings, the second MPEG-2 decoder's stills

#define WP_SLOT(n) STDMETHOD(Slot##n)() = 0

// {509C4001-13C5-11D5-8F2A-0080C84E9C39}: an MPEG-2 decoder's settings and still picture.
DEFINE_GUID(IID_IDecoderStill, 0x509C4001, 0x13C5, 0x11D5, 0x8F, 0x2A, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x39);
struct IDecoderStill : public IUnknown {
    WP_SLOT(3);
    WP_SLOT(4);
    STDMETHOD(GetSetting)(DWORD* value) = 0;  // 5
    WP_SLOT(6);
    WP_SLOT(7);
    WP_SLOT(8);
    WP_SLOT(9);
    WP_SLOT(10);
    WP_SLOT(11);
    WP_SLOT(12);
    WP_SLOT(13);
    WP_SLOT(14);
    WP_SLOT(15);
    WP_SLOT(16);
    // A null buffer asks for the size, written through `bufferOrSize`.
    STDMETHOD(GrabPicture)(void* bufferOrSize, long size) = 0;  // 17
};
WP_UUIDOF(IDecoderStill, IID_IDecoderStill)

// {FC8869C0-D263-49FE-BF43-4682BF7EA183}: a decoder's on/off flag.
DEFINE_GUID(IID_IDecoderFlag, 0xFC8869C0, 0xD263, 0x49FE, 0xBF, 0x43, 0x46, 0x82, 0xBF, 0x7E, 0xA1, 0x83);
struct IDecoderFlag : public IUnknown {
    STDMETHOD(GetFlag)(DWORD* flag) = 0;  // 3
    STDMETHOD(SetFlag)(DWORD flag) = 0;   // 4
};
WP_UUIDOF(IDecoderFlag, IID_IDecoderFlag)

// {E972830F-9A57-49D4-90A0-D3D289C71CF2}: a decoder's property setter.
DEFINE_GUID(IID_IDecoderProperty, 0xE972830F, 0x9A57, 0x49D4, 0x90, 0xA0, 0xD3, 0xD2, 0x89, 0xC7, 0x1C, 0xF2);
struct IDecoderProperty : public IUnknown {
    WP_SLOT(3);
    WP_SLOT(4);
    WP_SLOT(5);
    WP_SLOT(6);
    WP_SLOT(7);
    WP_SLOT(8);
    WP_SLOT(9);
    WP_SLOT(10);
    WP_SLOT(11);
    WP_SLOT(12);
    WP_SLOT(13);
    WP_SLOT(14);
    WP_SLOT(15);
    WP_SLOT(16);
    WP_SLOT(17);
    STDMETHOD(SetProperty)(DWORD id, void* data, DWORD size, DWORD a, DWORD b, DWORD c) = 0;  // 18
};
WP_UUIDOF(IDecoderProperty, IID_IDecoderProperty)

// {C291943E-8A3F-468E-AADD-66FE34C5EB8A}: an encoding multiplexer's one-value settings.
DEFINE_GUID(IID_IEncoderSettings, 0xC291943E, 0x8A3F, 0x468E, 0xAA, 0xDD, 0x66, 0xFE, 0x34, 0xC5, 0xEB, 0x8A);
struct IEncoderSettings : public IUnknown {
    STDMETHOD(Set3)(DWORD v) = 0;  // 3
    WP_SLOT(4);
    STDMETHOD(Set5)(DWORD v) = 0;  // 5
    WP_SLOT(6);
    WP_SLOT(7);
    STDMETHOD(Set8)(DWORD v) = 0;  // 8
    WP_SLOT(9);
    WP_SLOT(10);
    WP_SLOT(11);
    STDMETHOD(Set12)(DWORD v) = 0;  // 12
    WP_SLOT(13);
    WP_SLOT(14);
    WP_SLOT(15);
    WP_SLOT(16);
    WP_SLOT(17);
    WP_SLOT(18);
    STDMETHOD(Set19)(DWORD v) = 0;  // 19
    WP_SLOT(20);
    WP_SLOT(21);
    WP_SLOT(22);
    STDMETHOD(Set23)(DWORD v) = 0;  // 23
};
WP_UUIDOF(IEncoderSettings, IID_IEncoderSettings)

// {EED418E0-FBF0-40E4-9AE4-773388B82A89}: the same multiplexer's four-value setting.
DEFINE_GUID(IID_IEncoderValues, 0xEED418E0, 0xFBF0, 0x40E4, 0x9A, 0xE4, 0x77, 0x33, 0x88, 0xB8, 0x2A, 0x89);
struct IEncoderValues : public IUnknown {
    WP_SLOT(3);
    WP_SLOT(4);
    WP_SLOT(5);
    WP_SLOT(6);
    WP_SLOT(7);
    WP_SLOT(8);
    WP_SLOT(9);
    WP_SLOT(10);
    WP_SLOT(11);
    WP_SLOT(12);
    WP_SLOT(13);
    WP_SLOT(14);
    STDMETHOD(SetValues)(DWORD a, DWORD b, DWORD c, DWORD d) = 0;  // 15
};
WP_UUIDOF(IEncoderValues, IID_IEncoderValues)

#undef WP_SLOT
