// The writer's output on a real file (CreateFileA/SetFilePointerEx/WriteFile). Sequential
// writes go without a seek; a positioned write seeks first.
#pragma once

#include <windows.h>

#include "mkv_writer.h"

class CMkvFileOutput : public IMkvOutput {
public:
    CMkvFileOutput() = default;
    ~CMkvFileOutput() override { Close(); }

    // Creates or replaces the file, shared for reading and writing. False (and no file) when it
    // cannot be created; GetLastError tells why.
    bool Create(const char* name);
    void Close();
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    bool WriteAt(ULONGLONG pos, const void* data, ULONG n) override;
    bool CutAt(ULONGLONG size) override;
    // Why the last write that failed did (GetLastError then); 0 when none has failed.
    DWORD LastError() const { return lastError_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    ULONGLONG pos_ = 0;
    DWORD lastError_ = 0;
};
