// ICodecAPI as the record encoders answer it: the mean and the maximum bit rate (bit/s, VT_UI4 or
// VT_UI8), which reach the codec at its next start. Every other property is refused as not
// supported, so a caller setting one learns that nothing changed. The IUnknown methods are the
// filter's (DECLARE_IUNKNOWN).
#pragma once

#include <windows.h>
#include <codecapi.h>
#include <oaidl.h>

class CCodecBitRates : public ICodecAPI {
public:
    STDMETHODIMP IsSupported(const GUID* api) override;
    STDMETHODIMP IsModifiable(const GUID* api) override { return IsSupported(api); }
    STDMETHODIMP GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetValue(const GUID* api, VARIANT* value) override;
    STDMETHODIMP SetValue(const GUID* api, VARIANT* value) override;
    STDMETHODIMP RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
    STDMETHODIMP SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

protected:
    virtual ~CCodecBitRates() {}
    // The filter's current rates and their change; false refuses the value.
    virtual ULONG BitRate(bool max) = 0;
    virtual bool SetBitRate(bool max, ULONG bitsPerSecond) = 0;
};
