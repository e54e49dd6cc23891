#pragma once
// What <windows.h> gives a resource script: the resource compiler sees this folder first, so
// scripts written against the Windows headers compile without the C++ declarations.
#include <winres.h>
