#pragma once
// The C run time's thread start, over kernel32's threads (the handle is a thread handle).
#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                                 void* arglist, unsigned initflag, unsigned* thrdaddr);
void __cdecl _endthreadex(unsigned retval);
uintptr_t __cdecl _beginthread(void(__cdecl* start_address)(void*), unsigned stack_size, void* arglist);
void __cdecl _endthread(void);
int __cdecl _getpid(void);

#ifdef __cplusplus
}
#endif
