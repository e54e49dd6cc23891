#pragma once
// Resource scripts saved by the Visual C++ editor include this name.
#include <winres.h>
#ifndef ID_SEPARATOR
#define ID_SEPARATOR 0
#endif
