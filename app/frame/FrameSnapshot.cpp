// Snapshots of the main window object: the renderer's picture or frames of the stream, saved as
// BMP or JPEG files in the snapshot folder.
#include "CaptureFrame.h"

#include <CCapApi.h>
#include <ijl.h>
#include <objbase.h>

namespace {

const DWORD kFileHeaderSize = 14;

DWORD PaletteCount(const BITMAPINFOHEADER& h) {
    if (h.biClrUsed)
        return h.biClrUsed;
    return h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
}

// Masks follow a 40-byte header of a bit-fields DIB.
DWORD MaskBytes(const BITMAPINFOHEADER& h) {
    return h.biSize == sizeof(BITMAPINFOHEADER) && h.biCompression == BI_BITFIELDS ? 12 : 0;
}

DWORD ImageSize(const BITMAPINFOHEADER& h) {
    if (h.biSizeImage)
        return h.biSizeImage;
    LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    return DWORD((DWORD(h.biWidth) * h.biBitCount + 31) / 32 * 4 * DWORD(height));
}

bool WriteAll(HANDLE f, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(f, data, size, &written, nullptr) && written == size;
}

}  // namespace

int CAppBase::SaveJpeg(const BYTE* pixels, const char* path, const BITMAPINFOHEADER* header) {
    if (!pixels || !path || !header || header->biBitCount != 24 || header->biWidth <= 0 || header->biHeight == 0)
        return 0;
    JPEG_CORE_PROPERTIES p;
    if (ijlInit(&p) != IJL_OK)
        return 0;
    LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    DWORD row = DWORD(header->biWidth) * 3;
    p.DIBBytes = const_cast<BYTE*>(pixels);
    p.DIBWidth = DWORD(header->biWidth);
    p.DIBHeight = -int(height);
    p.DIBPadBytes = (row + 3) / 4 * 4 - row;
    p.DIBChannels = 3;
    p.DIBColor = IJL_BGR;
    p.JPGFile = path;
    p.JPGWidth = DWORD(header->biWidth);
    p.JPGHeight = DWORD(height);
    p.JPGChannels = 3;
    p.JPGColor = IJL_YCBCR;
    p.JPGSubsampling = IJL_411;
    p.jquality = 100;
    IJLERR e = ijlWrite(&p, IJL_JFILE_WRITEWHOLEIMAGE);
    ijlFree(&p);
    return e == IJL_OK ? 1 : 0;
}

int CCaptureFrame::SaveSnapshot(const BITMAPINFOHEADER* dib, const char* path) {
    if (!dib || dib->biSize < sizeof(BITMAPINFOHEADER) || dib->biWidth <= 0 || dib->biHeight == 0)
        return 0;
    bool jpeg = m_Main->m_ImageFormat == 2;
    char own[MAX_PATH];
    if (!path || !path[0]) {
        if (!MakeRecordFileName(m_Main->m_ImagePathName[0], TRUE, own)) {
            PushStatus(" Capture Error", 3000);
            return 0;
        }
        path = own;
    }
    const BYTE* colours = reinterpret_cast<const BYTE*>(dib) + dib->biSize + MaskBytes(*dib);
    const BYTE* bits = colours + 4 * PaletteCount(*dib);
    if (jpeg) {
        // The JPEG writer takes 24-bit bottom-up rows: the DIB is drawn into such a section.
        LONG height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = dib->biWidth;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        void* sectionBits = nullptr;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
        int saved = 0;
        if (section && sectionBits) {
            HGDIOBJ old = SelectObject(dc, section);
            int lines = SetDIBitsToDevice(dc, 0, 0, DWORD(dib->biWidth), DWORD(height), 0, 0, 0, UINT(height), bits,
                                          reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS);
            GdiFlush();
            if (lines > 0)
                saved = SaveJpeg(static_cast<const BYTE*>(sectionBits), path, &info.bmiHeader);
            SelectObject(dc, old);
        }
        if (section)
            DeleteObject(section);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        if (!saved) {
            PushStatus(" Capture Error", 3000);
            return 0;
        }
    } else {
        DWORD headerBytes = dib->biSize + MaskBytes(*dib) + 4 * PaletteCount(*dib);
        DWORD image = ImageSize(*dib);
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;  // "BM"
        fh.bfOffBits = kFileHeaderSize + headerBytes;
        // The size counts the palette the offset counts, so the two agree for every DIB.
        fh.bfSize = fh.bfOffBits + image;
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 0;
        bool ok = WriteAll(f, &fh, kFileHeaderSize) && WriteAll(f, dib, headerBytes) && WriteAll(f, bits, image);
        if (!CloseHandle(f))
            ok = false;
        if (!ok) {
            // A file cut short is no picture: it is not left behind.
            DeleteFileA(path);
            PushStatus(" Capture Error", 3000);
            return 0;
        }
    }
    PushStatus(" Capture Ok", 3000);
    return 1;
}

int CCaptureFrame::CaptureImage(int count) {
    if (IsDtv() || IsFilePlayback()) {
        for (int i = 0; i < count; ++i) {
            BYTE* dib = nullptr;
            if (!m_Api->GetCurrentImage(&dib) || !dib) {
                PushStatus(" Capture Error", 3000);
                continue;
            }
            SaveSnapshot(reinterpret_cast<const BITMAPINFOHEADER*>(dib), nullptr);
            CoTaskMemFree(dib);
        }
        return 1;
    }
    m_Api->SetCaptureNotify(m_FrameWnd, m_CapNotifyMsg);
    m_SeriesRunning = TRUE;
    m_SnapshotsOwed = count;
    if (count != 0) {
        int size = 0;
        m_Api->GetFrameSize(&size, 3);
        HGLOBAL block = size > 0 ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(size)) : nullptr;
        if (!block) {
            PushStatus(" Capture Error", 3000);
            m_SeriesRunning = FALSE;
            m_SnapshotsOwed = 0;
            return 1;
        }
        m_Api->GetFrame(block, 3);
    }
    return 1;
}
