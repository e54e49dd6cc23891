#pragma once
// CRefTime: a REFERENCE_TIME (100 ns units) with millisecond helpers.
#include <strmif.h>

const LONGLONG MILLISECONDS = (1000);
const LONGLONG NANOSECONDS = (1000000000);
const LONGLONG UNITS = (NANOSECONDS / 100);
const LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

#define MILLISECONDS_TO_100NS_UNITS(lMs) (((LONGLONG)(lMs)) * (UNITS / MILLISECONDS))

class CRefTime {
public:
    REFERENCE_TIME m_time;

    inline CRefTime() { m_time = 0; }
    inline CRefTime(LONG msecs) { m_time = MILLISECONDS_TO_100NS_UNITS(msecs); }
    inline CRefTime(REFERENCE_TIME rt) { m_time = rt; }
    inline operator REFERENCE_TIME() const { return m_time; }
    inline CRefTime& operator=(const CRefTime& rt) {
        m_time = rt.m_time;
        return *this;
    }
    inline CRefTime& operator=(const LONGLONG ll) {
        m_time = ll;
        return *this;
    }
    inline CRefTime& operator+=(const CRefTime& rt) { return (*this = *this + rt); }
    inline CRefTime& operator-=(const CRefTime& rt) { return (*this = *this - rt); }
    // Rounded down, like the time stamps of the class library.
    inline LONG Millisecs() { return (LONG)(m_time / (UNITS / MILLISECONDS)); }
    inline LONGLONG GetUnits() { return m_time; }
};

#define TimeZero (CRefTime((REFERENCE_TIME)0))
