// CAppBase: the base of the application's objects, with the helpers that use no object state
// (language, dialog font, bounded text copies, open-file dialogs, other programs, the media-file
// sniffer, monitor geometry), and the command-line token reader.
#pragma once

#include <windows.h>

// Kinds SniffMediaFile reports.
enum MediaKind : int {
    kMediaUnknown = 0,
    kMediaAvi = 1,
    kMediaTs188 = 2,
    kMediaTs192 = 3,
    kMediaMpeg1Ps = 4,
    kMediaMpeg2Ps = 5,
    kMediaMp4 = 6,
};

class CAppBase {
public:
    virtual ~CAppBase() {}

    static BOOL IsKoreanUi();
    // Face "굴림" (Korean user interface) or "Tahoma"; the caller deletes the font.
    static HFONT CreateUiFont(HDC dc, int points);
    // The number of leading decimal digits (at most 128 read) and their value.
    static int ParseDecimal(const char* text, int* value);
    // Copies at most 255 characters and always terminates: the destination holds 256.
    static int CopyText(char* dst, const char* src);
    static char* CopyTextDbcsSafe(char* dst, const char* src, int size);
    static int SkipSpaces(const char* text);
    static int MatchPrefix(const char* keyword, const char* text, int* found);
    // Writes 24-bit bottom-up DIB rows (each padded to 4 bytes) as a JPEG file; 1 when written.
    static int SaveJpeg(const BYTE* pixels, const char* path, const BITMAPINFOHEADER* header);
    static BOOL BrowseMediaFile(HWND owner, const char* folder, char* path);
    static BOOL BrowseExecutable(HWND owner, const char* folder, char* path);
    static int RunProgram(const char* commandLine);
    static int CloseProgram(const char* commandLine);
    static int SniffMediaFile(const char* path, int* kind);
    static BOOL GetMonitorRect(HWND window, RECT* rect);
};

// The source-switch file kind of a sniffed kind: 1 AVI, 2 transport stream, 3 program stream,
// 4 MP4, 0 other.
int FileKindOfMedia(int mediaKind);

// Reads one token of at most 260 characters into dst (always terminated); returns the number of
// source characters consumed. A double quote opens a quoted part that the next one closes (and
// ends the token); outside quotes a blank, ';', CR or LF ends it.
int NextToken(char* dst, const char* src);

DWORD GetOsMajorVersion();
