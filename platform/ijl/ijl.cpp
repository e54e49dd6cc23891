// The image library's JPEG writer over libjpeg-turbo: baseline JFIF from a BGR, RGB or grey DIB,
// written to a file of the machine or to the caller's buffer.
#include <ijl.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The platform has its own INT32; jmorecfg.h leaves it alone when told X11 defined it.
#define XMD_H
#include <jpeglib.h>

namespace {

// What ijlInit leaves in `internal`: a write before it (or after ijlFree) is refused.
char g_initialised;

struct ErrorJump {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void OnJpegMessage(j_common_ptr) {}

IJLERR CheckProperties(const JPEG_CORE_PROPERTIES* p) {
    if (!p->DIBBytes || p->DIBWidth == 0 || p->DIBHeight == 0)
        return IJL_INVALID_JPEG_PROPERTIES;
    DWORD height = DWORD(p->DIBHeight < 0 ? -static_cast<long long>(p->DIBHeight) : p->DIBHeight);
    // The writer does not scale: the JPEG has the DIB's size.
    if (p->JPGWidth != p->DIBWidth || p->JPGHeight != height || p->JPGWidth > JPEG_MAX_DIMENSION ||
        p->JPGHeight > JPEG_MAX_DIMENSION)
        return IJL_INVALID_JPEG_PROPERTIES;
    bool colour = p->DIBChannels == 3 && (p->DIBColor == IJL_BGR || p->DIBColor == IJL_RGB);
    bool grey = p->DIBChannels == 1 && p->DIBColor == IJL_G;
    if (!colour && !grey)
        return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    if ((colour && !(p->JPGChannels == 3 && p->JPGColor == IJL_YCBCR)) ||
        (grey && !(p->JPGChannels == 1 && p->JPGColor == IJL_G)))
        return IJL_INVALID_JPEG_PROPERTIES;
    if (p->JPGSubsampling != IJL_NONE && p->JPGSubsampling != IJL_411 && p->JPGSubsampling != IJL_422)
        return IJL_UNSUPPORTED_SUBSAMPLING;
    if (p->jquality < 1 || p->jquality > 100)
        return IJL_INVALID_JPEG_PROPERTIES;
    return IJL_OK;
}

// Compresses the DIB into a buffer libjpeg allocates; the caller frees *out.
IJLERR Compress(const JPEG_CORE_PROPERTIES* p, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct c;
    ErrorJump err;
    c.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnJpegError;
    err.base.output_message = OnJpegMessage;
    *out = nullptr;
    *size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(*out);
        *out = nullptr;
        return IJL_MEMORY_ERROR;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = p->DIBWidth;
    c.image_height = p->JPGHeight;
    c.input_components = int(p->DIBChannels);
    c.in_color_space = p->DIBChannels == 1 ? JCS_GRAYSCALE : p->DIBColor == IJL_BGR ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, int(p->jquality), TRUE);
    if (p->DIBChannels == 3) {
        c.comp_info[0].h_samp_factor = p->JPGSubsampling == IJL_NONE ? 1 : 2;
        c.comp_info[0].v_samp_factor = p->JPGSubsampling == IJL_411 ? 2 : 1;
        for (int i = 1; i < 3; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    size_t stride = size_t(p->DIBWidth) * p->DIBChannels + p->DIBPadBytes;
    bool bottomUp = p->DIBHeight < 0;
    while (c.next_scanline < c.image_height) {
        size_t line = bottomUp ? c.image_height - 1 - c.next_scanline : c.next_scanline;
        JSAMPROW row = p->DIBBytes + line * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return IJL_OK;
}

IJLERR WriteFileWhole(JPEG_CORE_PROPERTIES* p, const unsigned char* bytes, unsigned long size) {
    if (!p->JPGFile || !p->JPGFile[0])
        return IJL_INVALID_FILENAME;
    HANDLE f = CreateFileA(p->JPGFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return IJL_INVALID_FILENAME;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes, DWORD(size), &written, nullptr) && written == size;
    if (!CloseHandle(f))
        ok = FALSE;
    if (!ok) {
        // A partial image is no image: the file is not left behind.
        DeleteFileA(p->JPGFile);
        return IJL_FILE_ERROR;
    }
    p->JPGSizeBytes = DWORD(size);
    return IJL_OK;
}

}  // namespace

extern "C" IJLERR WINAPI ijlInit(JPEG_CORE_PROPERTIES* p) {
    if (!p)
        return IJL_INVALID_JPEG_PROPERTIES;
    std::memset(p, 0, sizeof(*p));
    p->DIBChannels = 3;
    p->DIBColor = IJL_BGR;
    p->JPGChannels = 3;
    p->JPGColor = IJL_YCBCR;
    p->JPGSubsampling = IJL_411;
    p->jquality = 75;
    p->internal = &g_initialised;
    return IJL_OK;
}

extern "C" IJLERR WINAPI ijlFree(JPEG_CORE_PROPERTIES* p) {
    if (!p || p->internal != &g_initialised)
        return IJL_INVALID_ENCODER;
    p->internal = nullptr;
    return IJL_OK;
}

extern "C" IJLERR WINAPI ijlWrite(JPEG_CORE_PROPERTIES* p, IJLIOTYPE iotype) {
    if (!p || p->internal != &g_initialised)
        return IJL_INVALID_ENCODER;
    if (iotype != IJL_JFILE_WRITEWHOLEIMAGE && iotype != IJL_JBUFF_WRITEWHOLEIMAGE)
        return IJL_INVALID_JPEG_PROPERTIES;
    if (iotype == IJL_JBUFF_WRITEWHOLEIMAGE && !p->JPGBytes)
        return IJL_INVALID_JPEG_PROPERTIES;
    IJLERR e = CheckProperties(p);
    if (e != IJL_OK)
        return e;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    e = Compress(p, &bytes, &size);
    if (e == IJL_OK && iotype == IJL_JFILE_WRITEWHOLEIMAGE) {
        e = WriteFileWhole(p, bytes, size);
    } else if (e == IJL_OK) {
        if (size > p->JPGSizeBytes) {
            e = IJL_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(p->JPGBytes, bytes, size);
            p->JPGSizeBytes = DWORD(size);
        }
    }
    std::free(bytes);
    return e;
}
