// A signed time value in seconds and nanoseconds, as plugins use for time stamps and durations.
// Both fields always carry the same sign (or are zero), and |nsec| < 1e9.
#pragma once

#include <ostream>
#include <string>

namespace Vamp {

struct RealTime
{
    int sec = 0;
    int nsec = 0;

    RealTime() = default;
    RealTime(int s, int n); // normalised: any nsec is folded into sec

    static const RealTime zeroTime;

    RealTime operator+(const RealTime &r) const;
    RealTime operator-(const RealTime &r) const;
    RealTime operator-() const { return RealTime(-sec, -nsec); }

    bool operator<(const RealTime &r) const { return sec == r.sec ? nsec < r.nsec : sec < r.sec; }
    bool operator>(const RealTime &r) const { return r < *this; }
    bool operator==(const RealTime &r) const { return sec == r.sec && nsec == r.nsec; }
    bool operator!=(const RealTime &r) const { return !(*this == r); }
    bool operator<=(const RealTime &r) const { return !(r < *this); }
    bool operator>=(const RealTime &r) const { return !(*this < r); }

    double toDouble() const { return double(sec) + double(nsec) / 1e9; }
    // "1.250000000" style seconds text.
    std::string toString() const;

    // The time of a frame at an integer sample rate: the whole seconds exactly, the remainder
    // rounded to the nearest nanosecond. A rate of 0 gives zero time.
    static RealTime frame2RealTime(long frame, unsigned int sampleRate);
    // The frame at or nearest to a time, rounded to the nearest frame.
    static long realTime2Frame(const RealTime &time, unsigned int sampleRate);
};

std::ostream &operator<<(std::ostream &out, const RealTime &rt);

} // namespace Vamp
