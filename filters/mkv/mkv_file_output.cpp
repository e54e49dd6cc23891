#include "mkv_file_output.h"

bool CMkvFileOutput::Create(const char* name) {
    Close();
    if (!name)
        return false;
    file_ = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    pos_ = 0;
    lastError_ = 0;
    return file_ != INVALID_HANDLE_VALUE;
}

void CMkvFileOutput::Close() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool CMkvFileOutput::WriteAt(ULONGLONG pos, const void* data, ULONG n) {
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    if (pos != pos_) {
        LARGE_INTEGER to;
        to.QuadPart = (LONGLONG)pos;
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
            lastError_ = GetLastError();
            return false;
        }
        pos_ = pos;
    }
    const BYTE* p = (const BYTE*)data;
    while (n) {
        DWORD done = 0;
        if (!WriteFile(file_, p, n, &done, nullptr) || done == 0) {
            lastError_ = GetLastError();
            // The file position is unknown after a short write: seek next time.
            pos_ = ~0ull;
            return false;
        }
        p += done;
        n -= done;
        pos_ += done;
    }
    return true;
}

bool CMkvFileOutput::CutAt(ULONGLONG size) {
    LARGE_INTEGER now;
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &now))
        return false;
    if ((ULONGLONG)now.QuadPart <= size)
        return true;
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)size;
    pos_ = ~0ull;  // unknown until the seek and the cut have both worked
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(file_))
        return false;
    pos_ = size;
    return true;
}
