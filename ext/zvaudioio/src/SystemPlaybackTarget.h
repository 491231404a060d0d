#pragma once

#include <atomic>

namespace zelvane {

class ApplicationPlaybackSource;

/// Something that can be paused and restarted, such as an open device.
class Suspendable
{
public:
    virtual ~Suspendable() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

/**
 * An open playback device that pulls from an application source. Created by AudioFactory and
 * owned by the caller; deleting it closes the device. suspend, resume and the accessors are for
 * the owner's thread. Gain and balance are read by the callback thread without a lock, hence
 * atomic.
 */
class SystemPlaybackTarget : virtual public Suspendable
{
public:
    explicit SystemPlaybackTarget(ApplicationPlaybackSource *source);
    ~SystemPlaybackTarget() override;

    SystemPlaybackTarget(const SystemPlaybackTarget &) = delete;
    SystemPlaybackTarget &operator=(const SystemPlaybackTarget &) = delete;

    /// The target could be opened.
    virtual bool isTargetOK() const = 0;

    /// The target is ready to play.
    virtual bool isTargetReady() const { return isTargetOK(); }

    /// The device's play clock in seconds; 0 without a connection.
    virtual double getCurrentTime() const = 0;

    /// Linear gain applied to every channel (1.0 leaves the level alone).
    virtual void setOutputGain(float gain) { m_outputGain = gain; }
    virtual float getOutputGain() const { return m_outputGain; }

    /// -1 is full left, 0 centre, +1 full right.
    virtual void setOutputBalance(float balance) { m_outputBalance = balance; }
    virtual float getOutputBalance() const { return m_outputBalance; }

protected:
    ApplicationPlaybackSource *m_source; // not owned; may be null
    std::atomic<float> m_outputGain;
    std::atomic<float> m_outputBalance;
};

} // namespace zelvane
