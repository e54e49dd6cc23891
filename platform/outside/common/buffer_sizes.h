#pragma once
// An output pin's allocator with at least so many buffers of at least so many bytes: what the
// downstream pin asked for when it asked for more.
#include <strmif.h>

inline HRESULT DecideAtLeast(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, long buffers, long bytes) {
    ALLOCATOR_PROPERTIES want = *request, got = {};
    want.cBuffers = want.cBuffers > buffers ? want.cBuffers : buffers;
    want.cbBuffer = want.cbBuffer > bytes ? want.cbBuffer : bytes;
    want.cbAlign = want.cbAlign > 0 ? want.cbAlign : 1;
    HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    return got.cbBuffer >= bytes && got.cBuffers >= 1 ? S_OK : E_FAIL;
}
