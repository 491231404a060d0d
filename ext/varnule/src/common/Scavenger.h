// Deferred deletion. Code that stops using an object another thread may still be touching hands
// it to retire() instead of deleting it; a later collect() deletes it once it has waited more than
// the delay (whole seconds of wall-clock time). The scavenger owns every retired object and
// deletes whatever remains when it is destroyed.
//
// retire() may be called from several threads at once, and collect() may run beside them; the
// slots and the excess list are guarded by one mutex, taken only on these paths (never on an
// audio path: a retire happens when a buffer is replaced, a collect at reset). retire() does not
// allocate while a slot is free.
#pragma once

#include <atomic>
#include <list>
#include <utility>
#include <vector>

#include <sys/time.h>

#include "common/Thread.h"

namespace Varnule {

template<typename T>
class Scavenger
{
public:
    using Clock = long (*)(); // wall-clock seconds

    static long wallClockSeconds()
    {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return long(tv.tv_sec);
    }

    Scavenger(int delaySeconds, int slots, Clock clock = wallClockSeconds)
        : m_objects(size_t(slots), ObjectTimePair(nullptr, 0))
        , m_delay(delaySeconds)
        , m_clock(clock)
    { }

    ~Scavenger()
    {
        MutexLocker locker(&m_mutex);
        for (auto &slot : m_objects) {
            if (slot.first) {
                delete slot.first;
                slot.first = nullptr;
                ++m_collected;
            }
        }
        clearExcess(nullptr);
    }

    Scavenger(const Scavenger &) = delete;
    Scavenger &operator=(const Scavenger &) = delete;

    // Takes ownership of `object`.
    void retire(T *object)
    {
        const long now = m_clock();
        MutexLocker locker(&m_mutex);
        for (auto &slot : m_objects) {
            if (!slot.first) {
                slot = ObjectTimePair(object, now);
                m_retired.fetch_add(1);
                return;
            }
        }
        m_excess.emplace_back(object, now);
        m_lastExcess = now;
    }

    // Deletes the slot objects that have waited longer than the delay, and then, if any went or
    // the excess list has not been looked at for longer than the delay, the excess objects that
    // have waited that long too. Returns at once while nothing waits in a slot.
    void collect()
    {
        if (m_collected.load() >= m_retired.load()) {
            return;
        }
        const long now = m_clock();
        MutexLocker locker(&m_mutex);
        bool deleted = false;
        for (auto &slot : m_objects) {
            if (slot.first && slot.second + m_delay < now) {
                delete slot.first;
                slot.first = nullptr;
                m_collected.fetch_add(1);
                deleted = true;
            }
        }
        if (deleted || m_lastExcess + m_delay < now) {
            clearExcess(&now);
            m_lastExcess = now;
        }
    }

    // Diagnostics for tests: objects deleted from the excess list so far.
    unsigned getExcessDeleted() const
    {
        MutexLocker locker(&m_mutex);
        return m_excessDeleted;
    }

private:
    using ObjectTimePair = std::pair<T *, long>;

    // Deletes excess objects older than the delay at *now, or all of them if now is null. Called
    // with m_mutex held.
    void clearExcess(const long *now)
    {
        for (auto it = m_excess.begin(); it != m_excess.end();) {
            if (!now || it->second + m_delay < *now) {
                delete it->first;
                ++m_excessDeleted;
                it = m_excess.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<ObjectTimePair> m_objects; // fixed slots; null marks a free one
    std::list<ObjectTimePair> m_excess;    // retired while every slot was taken
    const int m_delay;                     // seconds an object waits before deletion
    const Clock m_clock;
    long m_lastExcess = 0; // seconds: last time the excess list was added to or cleared
    mutable Mutex m_mutex; // guards the slots, the excess list and its time
    std::atomic<unsigned> m_retired{0};   // objects placed in slots
    std::atomic<unsigned> m_collected{0}; // objects deleted from slots
    unsigned m_excessDeleted = 0;
};

} // namespace Varnule
