#pragma once
// Media-time seeking for pull sources that play only at rate 1.0 (file splitters): the stop
// position, the positioning flags of SetPositions and the seek rounds, and IMediaSeeking on top
// of them for a source that answers it as DirectShow documents it.
#include <wxutil.h>
#include <strmif.h>
#include <atomic>

// The stop position and the rules of SetPositions, kept by whoever seeks (a filter for all its
// pins, or one pin for its own stream).
class CMediaTimePositions {
public:
    // Where the segment ends: the stop position, else `end`.
    LONGLONG Stop(LONGLONG end) const {
        const LONGLONG stop = m_stop;
        return stop >= 0 ? stop : end;
    }
    bool HasStop() const { return m_stop >= 0; }
    // Absolute, or relative to the stop in force (`end` when none); never before 0. Answers the
    // stop in force on AM_SEEKING_ReturnTime.
    void SetStop(LONGLONG* stop, DWORD flags, LONGLONG end);
    // A new file plays to its end.
    void Reset() {
        m_stop = -1;
        EndRound();
    }

    // The start SetPositions asks for (relative to `now` when relative; never before 0); false
    // when it asks for no move.
    static bool Target(const LONGLONG* current, DWORD flags, LONGLONG now, LONGLONG* target);

    // The renderers each pass the graph's seek upstream through the pin they are connected to, so
    // one seek arrives once through every pin: true when `pin` brings the position another pin
    // brought in this round. A round ends when a pin calls again or another position is asked
    // for; a call not through a pin (`pin` < 0) ends it too.
    bool Repeats(int pin, LONGLONG target);
    void EndRound() {
        m_roundPosition = -1;
        m_roundPins = 0;
    }

private:
    std::atomic<LONGLONG> m_stop{-1};  // 100 ns; -1: the end
    LONGLONG m_roundPosition = -1;
    ULONGLONG m_roundPins = 0;  // pins past 63 never repeat: their seek is done again
};

// IMediaSeeking in TIME_FORMAT_MEDIA_TIME for an output pin. The source gives its duration, its
// current position and how a segment starts at a position; SetPositions runs under `lock` (the
// filter's), and a source whose pins share one seek hands each pin the same positions.
class CMediaTimeSeeking : public IMediaSeeking {
public:
    explicit CMediaTimeSeeking(CCritSec* lock) : m_pSeekLock(lock) {}

    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    // The samples go out at their own pace only: other rates are refused.
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

protected:
    virtual CMediaTimePositions& Positions() = 0;
    virtual LONGLONG SeekDuration() = 0;
    virtual LONGLONG SeekCurrent() = 0;
    // Starts the segment at `target` (already past the stop and positioning rules), under the lock.
    virtual HRESULT SeekTo(LONGLONG target) = 0;
    // A failure here refuses SetPositions before it changes anything.
    virtual HRESULT SeekReady() { return S_OK; }
    // Where the segment ends.
    LONGLONG SeekStop() { return Positions().Stop(SeekDuration()); }

private:
    CCritSec* m_pSeekLock;
};
