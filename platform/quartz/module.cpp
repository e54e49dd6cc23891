// quartz.dll: the classes it serves and registers.
#include "quartz.h"

CUnknown* CALLBACK CreateMemAllocatorObject(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMemAllocator(NAME("Memory allocator"), pUnk, phr);
}

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CreateFilterGraph, NULL, NULL},
    {u"Filter Graph no thread", &CLSID_FilterGraphNoThread, CreateFilterGraph, NULL, NULL},
    {u"System Clock", &CLSID_SystemClock, CreateSystemClock, NULL, NULL},
    {u"System Device Enum", &CLSID_SystemDeviceEnum, CreateSystemDeviceEnum, NULL, NULL},
    {u"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder2, NULL, NULL},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CreateMemAllocatorObject, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
