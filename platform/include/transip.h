#pragma once
// CTransInPlaceFilter: one input, one output, the data changed in the buffer it arrives in.
// The filter passes the downstream allocator upstream; when the two sides end up with different
// allocators (or upstream's buffers are read-only and the filter modifies data) it copies.
#include <transfrm.h>

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
protected:
    CTransInPlaceFilter* const m_pTIPFilter;
    BOOL m_bReadOnly;

public:
    CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }
    BOOL ReadOnly() { return m_bReadOnly; }
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
protected:
    CTransInPlaceFilter* const m_pTIPFilter;

public:
    CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    void SetAllocator(IMemAllocator* pAllocator);
    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }
};

class CTransInPlaceFilter : public CTransformFilter {
public:
    CBasePin* GetPin(int n) override;

    CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

    // The types are those of the neighbours, so these are not asked.
    HRESULT GetMediaType(int, CMediaType*) override { return E_UNEXPECTED; }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;

    HRESULT Receive(IMediaSample* pSample) override;
    // Changes the sample in place: S_OK delivers it, S_FALSE drops it.
    virtual HRESULT Transform(IMediaSample* pSample) = 0;

protected:
    IMediaSample* Copy(IMediaSample* pSource);
    BOOL TypesMatch() { return InputPin()->CurrentMediaType() == OutputPin()->CurrentMediaType(); }
    BOOL UsingDifferentAllocators() const { return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator(); }
    CTransInPlaceInputPin* InputPin() const { return (CTransInPlaceInputPin*)m_pInput; }
    CTransInPlaceOutputPin* OutputPin() const { return (CTransInPlaceOutputPin*)m_pOutput; }

    bool const m_bModifiesData;

    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
};
