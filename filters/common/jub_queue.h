// Fixed-capacity ring of length-prefixed records between one producer and one consumer thread.
// Each slot holds a 4-byte little-endian length and up to recordSize bytes.
//
// Get hands out a pointer into a slot that is free again from that moment: the consumer reads
// or copies the record before the producer can wrap around to it (records here are small and
// read at once).
#pragma once

#include <windows.h>

class CJubQueue {
public:
    CJubQueue(ULONG capacity, ULONG recordSize);
    virtual ~CJubQueue();
    CJubQueue(const CJubQueue&) = delete;
    CJubQueue& operator=(const CJubQueue&) = delete;

    // 1 stored; 0 when full, when the record is longer than the record size, or without storage.
    int Put(ULONG length, const void* record);
    int Get(ULONG* length, void** record);
    // Get that copies the record out under the lock, for consumers that cannot rule out the
    // producer wrapping round before they have read it. `room` bounds the copy.
    int GetRecord(ULONG* length, void* record, ULONG room);
    // A null `record` writes nothing but still reports whether a record is there.
    int Peek(ULONG* length, void** record);
    int GetCount(ULONG* count);

private:
    CRITICAL_SECTION lock_;
    ULONG capacity_;
    ULONG recordSize_;
    ULONG slotSize_;
    ULONG count_ = 0;
    ULONG writeIndex_ = 0;
    ULONG readIndex_ = 0;
    BYTE* storage_ = nullptr;
};
