// A pin of the proxy filter. Analog pins and the pins a registration lists carry no samples:
// they connect to a peer whose medium matches theirs (the medium says which pins are wired
// together on the card), with a media type of their data ranges. Pins that stream refuse
// connections. Every pin answers its category and medium through IKsPropertySet
// (AMPROPSETID_Pin), as graph builders ask for them.
#pragma once

#include <streams.h>
#include <ksproxy.h>

#include "proxy_filter.h"

class CKsProxyPin : public CBasePin, public IKsPropertySet {
public:
    CKsProxyPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, const KsPinDesc& desc);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* peer) override;

    // Nothing streams through these pins: a flush has nothing to flush on an input and is
    // not an output pin's to receive.
    STDMETHODIMP BeginFlush() override { return m_dir == PINDIR_INPUT ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return m_dir == PINDIR_INPUT ? S_OK : E_UNEXPECTED; }

    // IKsPropertySet
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize,
                     DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    const KsPinDesc& Desc() const { return m_desc; }

private:
    KsPinDesc m_desc;
};

// AMPROPSETID_Pin of a pin: its category and medium.
HRESULT KsPinSetGet(const KsPinDesc& desc, REFGUID set, DWORD id, LPVOID data, DWORD dataSize, DWORD* returned);
HRESULT KsPinSetSupport(REFGUID set, DWORD id, DWORD* support);

// The medium a pin reports (the standard medium when it reports none).
REGPINMEDIUM KsPinMedium(IPin* pin);
