/*
 * Presents one public stretcher over two engines. The options given at construction select the
 * engine, and that choice holds for the object's lifetime. Later calls go to whichever engine
 * exists, and settings known to just one of them are ignored by the other. Time ratios and pitch
 * scales are checked here before an engine receives them. Messages go through a log that wraps the
 * caller's logger, or standard error when none is given.
 */
#include "varnule/VarnuleStretcher.h"

#include "common/Log.h"
#include "faster/V2Stretcher.h"
#include "finer/V3Stretcher.h"

#include <cmath>
#include <iostream>

namespace Varnule {

class VarnuleStretcher::Impl
{
public:
    // Default sink: one line per message on standard error.
    class CerrLogger : public VarnuleStretcher::Logger
    {
    public:
        void log(const char *message) override { std::cerr << "Varnule: " << message << "\n"; }
        void log(const char *message, double a) override
        {
            // The precision belongs to a stream the whole program shares, so it is put back
            // afterwards. Ten digits print 1234567.5 in full, where the default of six would give
            // 1.23457e+06.
            auto prec = std::cerr.precision();
            std::cerr.precision(10);
            std::cerr << "Varnule: " << message << ": " << a << "\n";
            std::cerr.precision(prec);
        }
        void log(const char *message, double a, double b) override
        {
            auto prec = std::cerr.precision();
            std::cerr.precision(10);
            std::cerr << "Varnule: " << message << ": (" << a << ", " << b << ")\n";
            std::cerr.precision(prec);
        }
    };

    Impl(size_t sampleRate, size_t channels, std::shared_ptr<Logger> logger, Options options,
         double initialTimeRatio, double initialPitchScale)
        : m_log(makeVNLog(logger))
    {
        // Checked before either engine is built, because both take these values in their
        // constructors. The log is already usable here, having been set up in the initialiser
        // list.
        initialTimeRatio = checkedTimeRatio(initialTimeRatio);
        initialPitchScale = checkedPitchScale(initialPitchScale);
        // Exactly one engine is created. The forwarding methods rely on this: when one pointer is
        // null they use the other without testing it.
        if (options & OptionEngineV3) {
            m_v3.reset(new V3Stretcher(
                    V3Stretcher::Parameters(double(sampleRate), int(channels), options),
                    initialTimeRatio, initialPitchScale, m_log));
        } else {
            m_v2.reset(new V2Stretcher(sampleRate, channels, options, initialTimeRatio,
                                       initialPitchScale, m_log));
        }
    }

    static Log makeVNLog(std::shared_ptr<Logger> logger)
    {
        // A null logger is replaced by the standard error sink, and the function calls itself once
        // with it, so the callbacks below never hold a null pointer.
        if (!logger) {
            return makeVNLog(std::make_shared<CerrLogger>());
        }
        // Each callback holds its own reference, so the sink lives as long as any copy of the
        // log does, whatever the caller does with its pointer.
        Log log([logger](const char *message) { logger->log(message); },
                [logger](const char *message, double a) { logger->log(message, a); },
                [logger](const char *message, double a, double b) { logger->log(message, a, b); });
        // The program-wide default is read here, during construction, so it should be set before
        // the stretcher is created.
        log.setDebugLevel(Log::m_defaultDebugLevel);
        return log;
    }

    // A ratio or scale that is zero, negative, infinite or NaN would reach the engines' size and
    // hop arithmetic (divisions and logarithms); it is replaced by 1.0, no change at all.
    double checkedFactor(double value, const char *warning) const
    {
        // Both tests are needed: infinity is greater than zero, and zero and negative numbers are
        // finite. NaN fails either one.
        if (std::isfinite(value) && value > 0.0) {
            return value;
        }
        // Logged at level 0 with the rejected value, before the replacement is returned.
        m_log.log(0, warning, value);
        return 1.0;
    }

    double checkedTimeRatio(double ratio) const
    {
        return checkedFactor(ratio,
                             "WARNING: Time ratio must be greater than zero! Resetting it to "
                             "default, no time stretch will happen");
    }

    double checkedPitchScale(double scale) const
    {
        return checkedFactor(scale,
                             "WARNING: Pitch scale must be greater than zero! Resetting it to "
                             "default, no pitch shift will happen");
    }

    // Declared ahead of the engines, so it is constructed before them and destroyed after them.
    Log m_log;
    // One of these two pointers is set and the other stays null for the whole life of the object.
    std::unique_ptr<V2Stretcher> m_v2;
    std::unique_ptr<V3Stretcher> m_v3;
};

VarnuleStretcher::VarnuleStretcher(size_t sampleRate, size_t channels,
                                   std::shared_ptr<Logger> logger, Options options,
                                   double initialTimeRatio, double initialPitchScale)
    : m_d(new Impl(sampleRate, channels, logger, options, initialTimeRatio, initialPitchScale))
{ }

// Defaulted here, after the definition of Impl, because destroying an Impl requires the complete
// type.
VarnuleStretcher::~VarnuleStretcher() = default;

void VarnuleStretcher::setTimeRatio(double ratio)
{
    // A rejected ratio does not leave the current one in place: passing 0 while the ratio is 2.0
    // sets it to 1.0.
    ratio = m_d->checkedTimeRatio(ratio);
    if (m_d->m_v3) {
        m_d->m_v3->setTimeRatio(ratio);
    } else {
        m_d->m_v2->setTimeRatio(ratio);
    }
}

void VarnuleStretcher::setPitchScale(double scale)
{
    // The same replacement applies to the pitch scale, so a NaN here cancels any shift in effect.
    scale = m_d->checkedPitchScale(scale);
    if (m_d->m_v3) {
        m_d->m_v3->setPitchScale(scale);
    } else {
        m_d->m_v2->setPitchScale(scale);
    }
}

double VarnuleStretcher::getTimeRatio() const
{
    // Asks the engine, so after a rejected value the caller sees what was passed on instead, not
    // what was requested.
    return m_d->m_v3 ? m_d->m_v3->getTimeRatio() : m_d->m_v2->getTimeRatio();
}

double VarnuleStretcher::getPitchScale() const
{
    return m_d->m_v3 ? m_d->m_v3->getPitchScale() : m_d->m_v2->getPitchScale();
}

void VarnuleStretcher::setFormantPreserving(bool on)
{
    if (m_d->m_v3) {
        m_d->m_v3->setFormantPreserving(on);
    } else {
        m_d->m_v2->setFormantPreserving(on);
    }
}

void VarnuleStretcher::setPitchOption(Options options)
{
    if (m_d->m_v3) {
        m_d->m_v3->setPitchOption(options);
    } else {
        m_d->m_v2->setPitchOption(options);
    }
}

// The transient, phase and detector groups exist only in the faster engine.

void VarnuleStretcher::setTransientsOption(Options options)
{
    // Tests the faster engine's pointer, so with the finer engine the call does nothing and
    // reports nothing.
    if (m_d->m_v2) {
        m_d->m_v2->setTransientsOption(options);
    }
}

void VarnuleStretcher::setPhaseOption(Options options)
{
    if (m_d->m_v2) {
        m_d->m_v2->setPhaseOption(options);
    }
}

void VarnuleStretcher::setDetectorOption(Options options)
{
    // As with the other two groups, the finer engine leaves this call without effect.
    if (m_d->m_v2) {
        m_d->m_v2->setDetectorOption(options);
    }
}

VarnuleStretcher::Options VarnuleStretcher::getOptions() const
{
    return m_d->m_v3 ? m_d->m_v3->getOptions() : m_d->m_v2->getOptions();
}

void VarnuleStretcher::setMaxProcessSize(size_t frames)
{
    if (m_d->m_v3) {
        m_d->m_v3->setMaxProcessSize(frames);
    } else {
        m_d->m_v2->setMaxProcessSize(frames);
    }
}

void VarnuleStretcher::reset()
{
    if (m_d->m_v3) {
        m_d->m_v3->reset();
    } else {
        m_d->m_v2->reset();
    }
}

void VarnuleStretcher::study(const float *const *input, size_t frames, bool final)
{
    // Input, frame count and final flag pass through unchanged; this layer neither buffers nor
    // checks them.
    if (m_d->m_v3) {
        m_d->m_v3->study(input, frames, final);
    } else {
        m_d->m_v2->study(input, frames, final);
    }
}

void VarnuleStretcher::process(const float *const *input, size_t frames, bool final)
{
    if (m_d->m_v3) {
        m_d->m_v3->process(input, frames, final);
    } else {
        m_d->m_v2->process(input, frames, final);
    }
}

int VarnuleStretcher::available() const
{
    return m_d->m_v3 ? m_d->m_v3->available() : m_d->m_v2->available();
}

size_t VarnuleStretcher::getSamplesRequired() const
{
    return m_d->m_v3 ? m_d->m_v3->getSamplesRequired() : m_d->m_v2->getSamplesRequired();
}

size_t VarnuleStretcher::retrieve(float *const *output, size_t frames)
{
    return m_d->m_v3 ? m_d->m_v3->retrieve(output, frames) : m_d->m_v2->retrieve(output, frames);
}

size_t VarnuleStretcher::getStartDelay() const
{
    return m_d->m_v3 ? m_d->m_v3->getStartDelay() : m_d->m_v2->getStartDelay();
}

void VarnuleStretcher::setDefaultDebugLevel(int level)
{
    // A static value shared by all stretchers, which each new one picks up when its log is made.
    Log::m_defaultDebugLevel = level;
}

int VarnuleStretcher::getDefaultDebugLevel()
{
    return Log::m_defaultDebugLevel;
}

} // namespace Varnule
