#pragma once
// Declared with the rest of kernel32.
#include <winbase.h>
