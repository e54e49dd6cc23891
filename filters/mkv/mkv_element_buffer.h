// A fixed-capacity buffer that Matroska elements are built in. Writes that would pass the
// capacity, and sizes that do not fit the width reserved for them, are not made: they set the
// sticky `Failed` flag, which the builder checks once at the end.
#pragma once

#include <windef.h>

class MkvElementBuffer {
public:
    MkvElementBuffer() = default;
    ~MkvElementBuffer();
    MkvElementBuffer(const MkvElementBuffer&) = delete;
    MkvElementBuffer& operator=(const MkvElementBuffer&) = delete;

    bool Create(ULONG capacity);  // zero-filled
    void Reset();                 // empty, nothing open, no failure
    bool Failed() const { return failed_; }
    BYTE* Data() { return data_; }
    const BYTE* Data() const { return data_; }
    ULONG Length() const { return length_; }
    ULONG Capacity() const { return capacity_; }
    ULONG Free() const { return capacity_ - length_; }

    void PutBytes(const void* bytes, ULONG n);
    void PutId(DWORD id);
    void PutSize(ULONGLONG value, ULONG width);
    void PutSizeMin(ULONGLONG value);
    // Unsigned element: a 1-byte size n and the value in n bytes (n = 0: the writer's width).
    void PutUint(DWORD id, ULONGLONG value, ULONG n = 0);
    void PutBinary(DWORD id, const void* bytes, ULONG n);  // minimal size field
    void PutFloat(DWORD id, float value);
    // Void element of exactly `total` bytes (ID, 2-byte size, zero body).
    void PutVoid(ULONG total);
    // Opens a master element with a size field of `width` bytes, written when it is closed.
    void Open(DWORD id, ULONG width);
    void Close();
    int Depth() const { return depth_; }

    // Overwrites bytes already in the buffer (patches); out of range sets Failed.
    void PatchBytes(ULONG offset, const void* bytes, ULONG n);

    ULONG saved[4] = {};

private:
    bool Room(ULONG n);

    BYTE* data_ = nullptr;
    ULONG capacity_ = 0;
    ULONG length_ = 0;
    ULONG openOffset_[32] = {};
    BYTE openWidth_[32] = {};
    int depth_ = 0;
    bool failed_ = false;
};
