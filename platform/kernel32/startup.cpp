// Compiled into every program that links the platform: before the program's main, and after
// every library it links has been initialised, the loader attaches the modules linked with it and
// the script of a simulated user starts (sim/script.h), and the screen shows on the user's
// desktop when asked (sim/display.h).
#include <windows.h>

extern "C" void WINAPI WpLoaderAttachLinkedModules(void);
extern "C" void WINAPI WpScriptStartFromEnvironment(void);
extern "C" void WINAPI WpDisplayStartFromEnvironment(void);

namespace {
__attribute__((constructor)) void AttachLinkedModules() {
    WpLoaderAttachLinkedModules();
    WpScriptStartFromEnvironment();
    WpDisplayStartFromEnvironment();
}
}  // namespace
