// The Line 21, multiplexer, encoder and decoder wrappers and their settings calls.
#include "RecordFilters.h"

#include <oleauto.h>
#include <uuids.h>

#include "FilterLookup.h"
#include "ProductInterfaces.h"

namespace {

// {4B5C6BC0-D60E-11D2-8F3F-0080C84E9806}: "CyberLink MPEG2 Muxer".
const CLSID kCyberLinkMuxer = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
const DWORD kOriginLine21 = 0x3f0001, kOriginMpeg2Muxer = 0x2b0001, kOriginDecoder = 0x290001;
const DWORD kDecoderFlagProperty = 4098;

template <class T, class F>
HRESULT CallOn(IBaseFilter* filter, F call) {
    T* itf = nullptr;
    if (!filter)
        return E_POINTER;
    HRESULT hr = filter->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&itf));
    if (FAILED(hr) || !itf)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = call(itf);
    itf->Release();
    return hr;
}

}  // namespace

int CLine21Ctl::Create(CLine21Ctl** out, CapFailNote* note) {
    return CreateWrapped(CLSID_Line21Decoder, out, note, 0x10004, kOriginLine21);
}

int CLine21Ctl2::Create(CLine21Ctl2** out, CapFailNote* note) {
    return CreateWrapped(CLSID_Line21Decoder, out, note, 0x10004, kOriginLine21);
}

int CMpeg2MuxerCtl::Create(CMpeg2MuxerCtl** out, CapFailNote* note) {
    return CreateWrapped(kCyberLinkMuxer, out, note, 0x10004, kOriginMpeg2Muxer);
}

int CMpeg2MuxerCtl::SetSetting(int slot, DWORD value, CapFailNote* note) {
    if (slot != 8 && slot != 10)
        return 0;
    const DWORD step = slot == 8 ? 2 : 4;
    IMpeg2MuxerSettings* settings = nullptr;
    if (!Query(&settings)) {
        SetNote(note, (step << 16) | 4, kOriginMpeg2Muxer);
        return 0;
    }
    HRESULT hr = slot == 8 ? settings->SetStreamKind(value) : settings->SetPreload(value);
    settings->Release();
    if (FAILED(hr)) {
        SetNote(note, StepCode(hr, step), kOriginMpeg2Muxer);
        return 0;
    }
    return 1;
}

HRESULT CDecoderAccess::GetSetting(IBaseFilter* decoder, DWORD* value) {
    return CallOn<IDecoderStill>(decoder, [&](IDecoderStill* d) { return d->GetSetting(value); });
}

HRESULT CDecoderAccess::GrabPicture(IBaseFilter* decoder, void* bufferOrSize, long size) {
    return CallOn<IDecoderStill>(decoder, [&](IDecoderStill* d) { return d->GrabPicture(bufferOrSize, size); });
}

HRESULT CDecoderAccess::SetFlag(IBaseFilter* decoder, int value) {
    return CallOn<IDecoderFlag>(decoder, [&](IDecoderFlag* d) { return d->SetFlag(value == 1 ? 1 : 0); });
}

HRESULT CDecoderAccess::GetFlag(IBaseFilter* decoder, int* value) {
    DWORD flag = 0;
    HRESULT hr = CallOn<IDecoderFlag>(decoder, [&](IDecoderFlag* d) { return d->GetFlag(&flag); });
    if (SUCCEEDED(hr) && value)
        *value = flag ? 1 : 0;
    return hr;
}

HRESULT CDecoderAccess::SetProperty(IBaseFilter* decoder, int value) {
    DWORD v = value == 1 ? 1 : 0;
    return CallOn<IDecoderProperty>(
        decoder, [&](IDecoderProperty* d) { return d->SetProperty(kDecoderFlagProperty, &v, sizeof(v), 0, 0, 0); });
}

namespace {

int NoteOf(HRESULT hr, DWORD step, CapFailNote* note) {
    if (hr == S_OK)
        return 1;
    SetNote(note, StepCode(hr, step), kOriginDecoder);
    return 0;
}

}  // namespace

int CDecoderCtlA::GetSetting(DWORD* value, CapFailNote* note) {
    return NoteOf(CDecoderAccess::GetSetting(GetFilter(), value), 0x2, note);
}
int CDecoderCtlA::GrabPicture(void* bufferOrSize, long size, CapFailNote* note) {
    return NoteOf(CDecoderAccess::GrabPicture(GetFilter(), bufferOrSize, size), 0xC, note);
}
int CDecoderCtlA::SetFlag(int value, CapFailNote* note) {
    return NoteOf(CDecoderAccess::SetFlag(GetFilter(), value), 0xE, note);
}
int CDecoderCtlA::GetFlag(int* value, CapFailNote* note) {
    return NoteOf(CDecoderAccess::GetFlag(GetFilter(), value), 0xF, note);
}
int CDecoderCtlA::SetProperty(int value, CapFailNote* note) {
    return NoteOf(CDecoderAccess::SetProperty(GetFilter(), value), 0x11, note);
}

int CDecoderCtlB::GetFlag(int* value, CapFailNote*) {
    DWORD word = 0;
    HRESULT hr = CallOn<IDecoderB>(GetFilter(), [&](IDecoderB* d) { return d->GetFlags(&word); });
    if (SUCCEEDED(hr) && value)
        *value = (word & 0x80000000u) ? 1 : 0;
    return SUCCEEDED(hr) ? 1 : 0;
}

int CDecoderCtlB::SetFlag(int value, CapFailNote*) {
    HRESULT hr = CallOn<IDecoderB>(GetFilter(), [&](IDecoderB* d) {
        DWORD word = 0;
        HRESULT r = d->GetFlags(&word);
        if (FAILED(r))
            return r;
        word = value ? (word | 0x80000000u) : (word & ~0x80000000u);
        return d->SetFlags(word);
    });
    return SUCCEEDED(hr) ? 1 : 0;
}

int CDecoderCtlB::GrabPicture(void* bufferOrSize, long size) {
    return SUCCEEDED(CallOn<IDecoderB>(GetFilter(), [&](IDecoderB* d) { return d->GrabPicture(bufferOrSize, size); }))
               ? 1
               : 0;
}

int SetDecoderFlag(const CDsFilter* decoder, int value, CapFailNote* note) {
    IDecoderProperty* property = nullptr;
    if (!decoder || !decoder->Query(&property)) {
        ClearNote(note);
        return 1;
    }
    DWORD v = value == 1 ? 1 : 0;
    HRESULT hr = property->SetProperty(kDecoderFlagProperty, &v, sizeof(v), 0, 0, 0);
    property->Release();
    if (FAILED(hr)) {
        SetNote(note, StepCode(hr, 0x11), kOriginDecoder);
        return 0;
    }
    return 1;
}

int SetEncoderSetting(const CDsFilter* filter, int slot, DWORD value) {
    IEncoderSettings* s = nullptr;
    if (!filter || !filter->Query(&s))
        return slot == 3 ? 1 : 0;
    HRESULT hr = E_INVALIDARG;
    switch (slot) {
    case 3: hr = s->Set3(value); break;
    case 5: hr = s->Set5(value); break;
    case 8: hr = s->Set8(value); break;
    case 12: hr = s->Set12(value); break;
    case 19: hr = s->Set19(value); break;
    case 23: hr = s->Set23(value == 0 ? 1 : 0); break;
    default: break;
    }
    s->Release();
    return SUCCEEDED(hr) ? 1 : 0;
}

int SetEncoderValues(const CDsFilter* filter, DWORD a, DWORD b, DWORD c, DWORD d) {
    return filter ? CallFilter<IEncoderValues>(*filter, [&](IEncoderValues* v) { return v->SetValues(a, b, c, d); })
                  : 0;
}

int SetMp4MuxerOptions(const CDsFilter* filter) {
    static const GUID* const kParams[3] = {&MP4PARAM_Fragmented, &MP4PARAM_FragmentIndex, &MP4PARAM_FragmentSeconds};
    static const int kValues[3] = {1, 1, 6};
    IMp4MuxerParams* params = nullptr;
    if (!filter || !filter->Query(&params))
        return 0;
    int ok = params->IsSupported(kParams[0]) == S_OK ? 1 : 0;
    if (ok) {
        for (int i = 0; i < 3; ++i) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_INT;
            v.intVal = kValues[i];
            params->SetValue(kParams[i], &v);
        }
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_INT;
        v.intVal = 1;
        params->Apply(&v);
    }
    params->Release();
    return ok;
}

int SetPsMuxerValue(const CDsFilter* filter, int slot, DWORD value) {
    IMpeg2MuxerSettings* settings = nullptr;
    if (!filter || (slot != 8 && slot != 9 && slot != 10 && slot != 15) || !filter->Query(&settings))
        return 0;
    HRESULT hr = slot == 8    ? settings->SetStreamKind(value)
                 : slot == 9  ? settings->SetMuxRate(value)
                 : slot == 10 ? settings->SetPreload(value)
                              : settings->SetEndCode(value);
    settings->Release();
    return SUCCEEDED(hr) ? 1 : 0;
}

HRESULT FindMpeg2DecoderClsid(CLSID* clsid, char* name) {
    static const CLSID kDecoders[3] = {
        {0x37991D68, 0x42A3, 0x40E3, {0x8C, 0x05, 0x03, 0x71, 0x70, 0xE1, 0xA4, 0x2A}},
        {0x8ACD52ED, 0x9C2D, 0x4008, {0x91, 0x29, 0xDC, 0xE9, 0x55, 0xD8, 0x60, 0x65}},
        {0x9BC1B781, 0x85E3, 0x11D2, {0x98, 0xD0, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x39}},
    };
    HRESULT hr = E_FAIL;
    for (const CLSID& c : kDecoders) {
        IBaseFilter* filter = nullptr;
        hr = FindDevice(CLSID_LegacyAmFilterCategory, &c, nullptr, &filter, name);
        if (hr == S_OK) {
            if (filter)
                filter->Release();
            if (clsid)
                *clsid = c;
            return S_OK;
        }
    }
    return hr;
}
