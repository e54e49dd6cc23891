#pragma once
// Media Foundation error codes the enhanced video renderer returns.
#include <winerror.h>

#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2L)
#define MF_E_UNSUPPORTED_SERVICE ((HRESULT)0xC00D36BAL)
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85L)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3L)
