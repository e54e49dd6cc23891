// CMediaTimePositions and CMediaTimeSeeking.
#include <mediaseek.h>
#include <uuids.h>
#include <wxdebug.h>

namespace {

bool Positioned(DWORD flags) {
    const DWORD by = flags & AM_SEEKING_PositioningBitsMask;
    return by == AM_SEEKING_AbsolutePositioning || by == AM_SEEKING_RelativePositioning;
}

bool Relative(DWORD flags) { return (flags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning; }

}  // namespace

void CMediaTimePositions::SetStop(LONGLONG* stop, DWORD flags, LONGLONG end) {
    if (stop && Positioned(flags)) {
        const LONGLONG at = *stop + (Relative(flags) ? Stop(end) : 0);
        m_stop = at < 0 ? 0 : at;
    }
    if (stop && (flags & AM_SEEKING_ReturnTime))
        *stop = Stop(end);
}

bool CMediaTimePositions::Target(const LONGLONG* current, DWORD flags, LONGLONG now, LONGLONG* target) {
    if (!current || !Positioned(flags))
        return false;
    const LONGLONG at = *current + (Relative(flags) ? now : 0);
    *target = at < 0 ? 0 : at;
    return true;
}

bool CMediaTimePositions::Repeats(int pin, LONGLONG target) {
    if (pin < 0) {
        EndRound();
        return false;
    }
    const ULONGLONG bit = pin < 64 ? 1ull << pin : 0;
    if (bit && target == m_roundPosition && !(m_roundPins & bit)) {
        m_roundPins |= bit;
        return true;
    }
    m_roundPins = bit;
    m_roundPosition = target;
    return false;
}

STDMETHODIMP CMediaTimeSeeking::GetCapabilities(DWORD* caps) {
    CheckPointer(caps, E_POINTER);
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::CheckCapabilities(DWORD* caps) {
    CheckPointer(caps, E_POINTER);
    DWORD have = 0;
    GetCapabilities(&have);
    const DWORD asked = *caps;
    *caps &= have;
    return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
}

STDMETHODIMP CMediaTimeSeeking::IsFormatSupported(const GUID* format) {
    CheckPointer(format, E_POINTER);
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTimeSeeking::QueryPreferredFormat(GUID* format) {
    CheckPointer(format, E_POINTER);
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

STDMETHODIMP CMediaTimeSeeking::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

STDMETHODIMP CMediaTimeSeeking::SetTimeFormat(const GUID* format) {
    CheckPointer(format, E_POINTER);
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMediaTimeSeeking::GetDuration(LONGLONG* duration) {
    CheckPointer(duration, E_POINTER);
    *duration = SeekDuration();
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetStopPosition(LONGLONG* stop) {
    CheckPointer(stop, E_POINTER);
    *stop = SeekStop();
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetCurrentPosition(LONGLONG* current) {
    CheckPointer(current, E_POINTER);
    *current = SeekCurrent();
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                  const GUID* sourceFormat) {
    CheckPointer(target, E_POINTER);
    if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
        (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    CAutoLock l(m_pSeekLock);
    HRESULT hr = SeekReady();
    if (FAILED(hr))
        return hr;
    Positions().SetStop(stop, stopFlags, SeekDuration());
    LONGLONG target = 0;
    if (!CMediaTimePositions::Target(current, currentFlags, SeekCurrent(), &target))
        return S_OK;
    hr = SeekTo(target);
    if (SUCCEEDED(hr) && (currentFlags & AM_SEEKING_ReturnTime))
        *current = target;
    return hr;
}

STDMETHODIMP CMediaTimeSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current)
        *current = SeekCurrent();
    if (stop)
        *stop = SeekStop();
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = SeekDuration();
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }

STDMETHODIMP CMediaTimeSeeking::GetRate(double* rate) {
    CheckPointer(rate, E_POINTER);
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetPreroll(LONGLONG* preroll) {
    CheckPointer(preroll, E_POINTER);
    *preroll = 0;
    return S_OK;
}
