#pragma once
// The source filter a file is opened with (sourcesel.cpp).
#include <streams.h>

struct SourceChoice {
    CLSID clsid = CLSID_AsyncReader;
    GUID major = MEDIATYPE_Stream;
    GUID subtype = GUID_NULL;
    bool known = false;  // an extension or byte check named the type
};

// VFW_E_NOT_FOUND when the file does not exist.
HRESULT QuartzChooseSourceFilter(LPCWSTR file, SourceChoice* choice);
// One byte check, read by File Source (Async.).
HRESULT QuartzRegisterByteCheck(REFGUID major, REFGUID subtype, const char* check, BOOL bRegister);
