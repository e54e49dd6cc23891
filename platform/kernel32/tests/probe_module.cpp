// A module with a few exports for the loader tests.
#include <windows.h>

extern "C" DECLSPEC_EXPORT int WINAPI ProbeAnswer(void) { return 42; }
extern "C" DECLSPEC_EXPORT HMODULE WINAPI ProbeSelf(void) {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ProbeSelf), &m);
    return m;
}
