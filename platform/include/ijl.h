// JPEG file writing through the image library's calls ijlInit, ijlWrite and ijlFree. The caller
// fills the properties with the DIB (bits, width, height, channels, colour order, row padding) and
// the JPEG (file name, size, colour, subsampling, quality) and writes the whole image to the file
// at once. A negative DIB height gives rows bottom-up, as a DIB stores them. Only writing a whole
// image to a file or to a caller's buffer is provided; other requests are refused.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IJL_OK = 0,
    IJL_INVALID_ENCODER = -2,
    IJL_UNSUPPORTED_SUBSAMPLING = -3,
    IJL_UNSUPPORTED_BYTES_PER_PIXEL = -4,
    IJL_MEMORY_ERROR = -5,
    IJL_INVALID_JPEG_PROPERTIES = -8,
    IJL_INVALID_FILENAME = -10,
    IJL_FILE_ERROR = -23,
    IJL_BUFFER_TOO_SMALL = -28,
} IJLERR;

typedef enum {
    IJL_JFILE_WRITEWHOLEIMAGE = 8,
    IJL_JBUFF_WRITEWHOLEIMAGE = 9,
} IJLIOTYPE;

typedef enum {
    IJL_RGB = 1,
    IJL_BGR = 2,
    IJL_YCBCR = 3,
    IJL_G = 4,
} IJL_COLOR;

typedef enum {
    IJL_NONE = 0,
    IJL_411 = 1,  // both chroma planes halved in each direction
    IJL_422 = 2,  // halved across only
} IJL_JPGSUBSAMPLING;

typedef struct {
    BYTE* DIBBytes;
    DWORD DIBWidth;
    int DIBHeight;      // negative: rows bottom-up
    DWORD DIBPadBytes;  // bytes after each row
    DWORD DIBChannels;  // 3 (RGB, BGR) or 1 (grey)
    IJL_COLOR DIBColor;
    LPCSTR JPGFile;
    BYTE* JPGBytes;      // IJL_JBUFF_WRITEWHOLEIMAGE: the caller's buffer
    DWORD JPGSizeBytes;  // its size in; the bytes written out
    DWORD JPGWidth;
    DWORD JPGHeight;
    DWORD JPGChannels;
    IJL_COLOR JPGColor;  // IJL_YCBCR, or IJL_G for one channel
    IJL_JPGSUBSAMPLING JPGSubsampling;
    DWORD jquality;  // 1 to 100
    void* internal;  // set by ijlInit
} JPEG_CORE_PROPERTIES;

IJLERR WINAPI ijlInit(JPEG_CORE_PROPERTIES* jcprops);
IJLERR WINAPI ijlFree(JPEG_CORE_PROPERTIES* jcprops);
IJLERR WINAPI ijlWrite(JPEG_CORE_PROPERTIES* jcprops, IJLIOTYPE iotype);

#ifdef __cplusplus
}
#endif
