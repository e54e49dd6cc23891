#pragma once
// Umbrella header, as on Windows: each component's header is included when it exists.
#include <windef.h>
#include <winerror.h>
#include <guiddef.h>
#include <unknwn.h>
#if __has_include(<winbase.h>)
#include <winbase.h>
#endif
#if __has_include(<winreg.h>)
#include <winreg.h>
#endif
#if __has_include(<securitybaseapi.h>)
#include <securitybaseapi.h>
#endif
#if __has_include(<wingdi.h>)
#include <wingdi.h>
#endif
#if __has_include(<winuser.h>)
#include <winuser.h>
#endif
#if __has_include(<winnls.h>)
#include <winnls.h>
#endif
#if __has_include(<winver.h>)
#include <winver.h>
#endif
#if __has_include(<mmsystem.h>)
#include <mmsystem.h>
#endif
#if __has_include(<shellapi.h>)
#include <shellapi.h>
#endif
#if __has_include(<objbase.h>)
#include <objbase.h>
#endif
