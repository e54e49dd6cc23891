#pragma once
// Enhanced video renderer controls of an input stream.
#include <evr.h>

DEFINE_GUID(IID_IEVRVideoStreamControl, 0xD0CFE38B, 0x93E7, 0x4772, 0x89, 0x57, 0x04, 0x00, 0xC4, 0x9A, 0x44, 0x85);
struct IEVRVideoStreamControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetStreamActiveState(BOOL fActive) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamActiveState(BOOL* lpfActive) = 0;
};
WP_UUIDOF(IEVRVideoStreamControl, IID_IEVRVideoStreamControl)
