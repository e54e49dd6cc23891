// The graph's IBasicAudio: a setting goes to every filter in the graph that takes it (the audio
// renderers), a reading comes from the first; with none, E_NOTIMPL as the graph has no audio.
#include "quartz.h"
#include <functional>
#include "graphaudio.h"

STDMETHODIMP CGraphBasicAudio::GetTypeInfoCount(UINT* p) {
    CheckPointer(p, E_POINTER);
    *p = 0;
    return S_OK;
}

std::vector<IBasicAudio*> CGraphBasicAudio::Renderers() {
    std::vector<IBasicAudio*> v;
    IEnumFilters* e = NULL;
    if (FAILED(m_graph->EnumFilters(&e)) || e == NULL)
        return v;
    IBaseFilter* f = NULL;
    while (e->Next(1, &f, NULL) == S_OK) {
        IBasicAudio* a = NULL;
        if (SUCCEEDED(f->QueryInterface(IID_IBasicAudio, (void**)&a)) && a)
            v.push_back(a);
        f->Release();
    }
    e->Release();
    return v;
}

HRESULT CGraphBasicAudio::PutAll(const std::function<HRESULT(IBasicAudio*)>& put) {
    std::vector<IBasicAudio*> v = Renderers();
    HRESULT result = v.empty() ? E_NOTIMPL : S_OK;
    for (IBasicAudio* a : v) {
        HRESULT hr = put(a);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        a->Release();
    }
    return result;
}

HRESULT CGraphBasicAudio::GetFirst(const std::function<HRESULT(IBasicAudio*)>& get) {
    std::vector<IBasicAudio*> v = Renderers();
    HRESULT result = v.empty() ? E_NOTIMPL : get(v[0]);
    for (IBasicAudio* a : v)
        a->Release();
    return result;
}

STDMETHODIMP CGraphBasicAudio::put_Volume(long lVolume) {
    // Checked here too, so an out-of-range value changes no renderer.
    if (lVolume < -10000 || lVolume > 0)
        return E_INVALIDARG;
    return PutAll([&](IBasicAudio* a) { return a->put_Volume(lVolume); });
}

STDMETHODIMP CGraphBasicAudio::get_Volume(long* plVolume) {
    CheckPointer(plVolume, E_POINTER);
    return GetFirst([&](IBasicAudio* a) { return a->get_Volume(plVolume); });
}

STDMETHODIMP CGraphBasicAudio::put_Balance(long lBalance) {
    if (lBalance < -10000 || lBalance > 10000)
        return E_INVALIDARG;
    return PutAll([&](IBasicAudio* a) { return a->put_Balance(lBalance); });
}

STDMETHODIMP CGraphBasicAudio::get_Balance(long* plBalance) {
    CheckPointer(plBalance, E_POINTER);
    return GetFirst([&](IBasicAudio* a) { return a->get_Balance(plBalance); });
}
