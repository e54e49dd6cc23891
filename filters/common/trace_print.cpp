#include "trace_print.h"

#include <stdarg.h>
#include <string.h>
#include <windows.h>

void TracePrint(const char* format, ...) {
    // wvsprintfA writes at most 1024 bytes; format into room for that and cut at 260.
    char text[1025];
    va_list args;
    va_start(args, format);
    wvsprintfA(text, format, args);
    va_end(args);
    text[259] = 0;
    OutputDebugStringA(text);
}
