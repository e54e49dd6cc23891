#pragma once
// Debug helpers of the class library. Release behaviour: assertions compile away, log calls
// are dropped, and the pointer checks that return E_POINTER stay.
#include <windows.h>

#define ASSERT(x) ((void)0)
#define EXECUTE_ASSERT(x) ((void)(x))
#define KASSERT(x) ((void)0)
#define DbgBreak(x) ((void)0)
#define DbgLog(x) ((void)0)
#define DbgAssert(c, f, l) ((void)0)
#define DbgCheckModuleLevel(t, l) FALSE
#define DbgDumpObjectRegister() ((void)0)
#define NAME(x) ((LPCTSTR)(x))
#define CheckPointer(p, ret) \
    {                        \
        if ((p) == NULL)     \
            return (ret);    \
    }
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)
#define ValidateStringPtr(p) ((void)0)
#define ValidateStringPtrA(p) ((void)0)
#define ValidateStringPtrW(p) ((void)0)

#define LOG_TIMING 0x01
#define LOG_TRACE 0x02
#define LOG_MEMORY 0x04
#define LOG_LOCKING 0x08
#define LOG_ERROR 0x10
#define LOG_CUSTOM1 0x20
