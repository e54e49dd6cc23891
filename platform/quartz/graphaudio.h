#pragma once
// IBasicAudio of the filter graph manager: passed to the audio renderers in the graph.
#include <streams.h>
#include <functional>
#include <vector>

class CGraphBasicAudio final : public IBasicAudio {
public:
    // owner: the graph's controlling unknown (reference counts go there); graph: the filters.
    CGraphBasicAudio(IUnknown* owner, IFilterGraph* graph) : m_owner(owner), m_graph(graph) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
    STDMETHODIMP GetTypeInfoCount(UINT* p) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP put_Volume(long lVolume) override;
    STDMETHODIMP get_Volume(long* plVolume) override;
    STDMETHODIMP put_Balance(long lBalance) override;
    STDMETHODIMP get_Balance(long* plBalance) override;

private:
    std::vector<IBasicAudio*> Renderers();  // referenced
    HRESULT PutAll(const std::function<HRESULT(IBasicAudio*)>& put);
    HRESULT GetFirst(const std::function<HRESULT(IBasicAudio*)>& get);

    IUnknown* m_owner;
    IFilterGraph* m_graph;
};
