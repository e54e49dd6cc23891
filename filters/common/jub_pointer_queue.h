// The ring queue in the form that holds plain pointers: a fixed number of entries handed from
// producer threads to one consumer in order, under one lock. The queue owns nothing: a caller
// that empties it decides what becomes of the entries.
#pragma once

#include <windows.h>

template <typename T, ULONG kEntries>
class CJubPointerQueue {
public:
    static const ULONG kCapacity = kEntries;

    CJubPointerQueue() { InitializeCriticalSection(&lock_); }
    ~CJubPointerQueue() { DeleteCriticalSection(&lock_); }
    CJubPointerQueue(const CJubPointerQueue&) = delete;
    CJubPointerQueue& operator=(const CJubPointerQueue&) = delete;

    // False when the queue is full.
    bool Put(T* entry) {
        Guard g(&lock_);
        if (count_ >= kEntries)
            return false;
        entry_[put_] = entry;
        put_ = (put_ + 1) % kEntries;
        ++count_;
        return true;
    }
    // The oldest entry, or null when the queue is empty.
    T* Get() {
        Guard g(&lock_);
        if (count_ == 0)
            return nullptr;
        T* e = entry_[take_];
        entry_[take_] = nullptr;
        take_ = (take_ + 1) % kEntries;
        --count_;
        return e;
    }
    ULONG Count() {
        Guard g(&lock_);
        return count_;
    }
    // Takes out the entries `drop(entry)` answers true for and hands each to `dropped`; the
    // others keep their order.
    template <typename Drop, typename Dropped>
    void RemoveIf(Drop drop, Dropped dropped) {
        Guard g(&lock_);
        ULONG kept = 0;
        for (ULONG i = 0; i < count_; ++i) {
            T* e = entry_[(take_ + i) % kEntries];
            entry_[(take_ + i) % kEntries] = nullptr;
            if (drop(e))
                dropped(e);
            else
                entry_[(take_ + kept++) % kEntries] = e;
        }
        count_ = kept;
        put_ = (take_ + kept) % kEntries;
    }

private:
    struct Guard {
        explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
        ~Guard() { LeaveCriticalSection(cs_); }
        CRITICAL_SECTION* cs_;
    };

    CRITICAL_SECTION lock_;
    T* entry_[kEntries] = {};
    ULONG put_ = 0, take_ = 0, count_ = 0;
};
