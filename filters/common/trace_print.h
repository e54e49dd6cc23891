// Formatted debug print to the debugger output (wvsprintfA conversions). The formatted text
// with its terminating zero must fit 260 bytes; longer output is cut there.
#pragma once

void TracePrint(const char* format, ...);
