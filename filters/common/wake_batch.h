// When to wake a thread that drains a queue and sleeps only once it finds the queue empty: after
// a batch has gathered in the emptied queue, or when the producer may pause (Flush). Waking it for
// every sample costs both threads a wake and a sleep each, as fast as it delivers. Used under the
// queue's lock.
#pragma once

#include <windef.h>

class CWakeBatch {
public:
    explicit CWakeBatch(ULONG batch) : batch_(batch) {}
    // The queue holds `count` after a put: true when the thread is to be woken now.
    bool Put(ULONG count) {
        if (count == 1)
            unwoken_ = true;
        if (!unwoken_ || count < batch_)
            return false;
        unwoken_ = false;
        return true;
    }
    // True when samples put into the emptied queue have not woken the thread yet.
    bool Flush() {
        bool wake = unwoken_;
        unwoken_ = false;
        return wake;
    }

private:
    ULONG batch_;
    bool unwoken_ = false;
};
