/*
 * Implements time arithmetic and conversion between times and sample frames. The two-argument
 * constructor, addition and subtraction go through one signed 64-bit nanosecond count, so carries
 * and borrows between the fields need no code of their own. The frame conversions work on
 * non-negative values and mirror negative ones.
 */
#include "vamp/RealTime.h"

#include <cstdint>
#include <cstdio>

namespace Vamp {

namespace {
constexpr int64_t kBillion = 1000000000;

RealTime fromNanoseconds(int64_t ns)
{
    RealTime t;
    t.sec = int(ns / kBillion); // truncation keeps both fields on the same sign
    t.nsec = int(ns % kBillion);
    return t;
}

int64_t toNanoseconds(const RealTime &t)
{
    return int64_t(t.sec) * kBillion + t.nsec;
}
} // namespace

const RealTime RealTime::zeroTime(0, 0);

// RealTime(1, -1500000000) totals -500000000 ns and is stored as sec 0, nsec -500000000.
RealTime::RealTime(int s, int n)
{
    *this = fromNanoseconds(int64_t(s) * kBillion + n);
}

RealTime RealTime::operator+(const RealTime &r) const
{
    return fromNanoseconds(toNanoseconds(*this) + toNanoseconds(r));
}

RealTime RealTime::operator-(const RealTime &r) const
{
    return fromNanoseconds(toNanoseconds(*this) - toNanoseconds(r));
}

std::string RealTime::toString() const
{
    char buf[48];
    // Minus half a second has sec 0, so the sign must be looked for in both fields.
    const bool negative = sec < 0 || nsec < 0;
    std::snprintf(buf, sizeof(buf), "%s%d.%09d", negative ? "-" : "", negative ? -sec : sec,
                  negative ? -nsec : nsec);
    return buf;
}

RealTime RealTime::frame2RealTime(long frame, unsigned int sampleRate)
{
    if (sampleRate == 0) {
        return zeroTime;
    }
    // Rounding the positive value and negating it makes the results for f and -f exact opposites.
    if (frame < 0) {
        return -frame2RealTime(-frame, sampleRate);
    }
    const int64_t rate = sampleRate;
    const int64_t whole = int64_t(frame) / rate;
    const int64_t rem = int64_t(frame) % rate;
    // rem < rate, so the rounded remainder stays below one second.
    const int64_t ns = (rem * kBillion + rate / 2) / rate;
    RealTime t;
    t.sec = int(whole);
    t.nsec = int(ns);
    return t;
}

long RealTime::realTime2Frame(const RealTime &time, unsigned int sampleRate)
{
    if (time < zeroTime) {
        return -realTime2Frame(-time, sampleRate);
    }
    const int64_t rate = sampleRate;
    return long(int64_t(time.sec) * rate + (int64_t(time.nsec) * rate + kBillion / 2) / kBillion);
}

std::ostream &operator<<(std::ostream &out, const RealTime &rt)
{
    return out << rt.toString();
}

} // namespace Vamp
