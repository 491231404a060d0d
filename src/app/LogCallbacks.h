// The two log sinks that start-up installs: every message of the stretcher and of the device
// layer becomes one line of the debug log. Both may be called on any thread; they keep no
// state and rely on the debug log's own lock.
#pragma once

#include "AudioFactory.h"
#include "varnule/VarnuleStretcher.h"

#include <string>

// The stretcher's sink, shared by every stretcher the processor builds. The stretcher has
// already compared the message's level with its own, so everything that arrives is written.
class VNLogCallback : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *message) override;
    void log(const char *message, double a) override;
    void log(const char *message, double a, double b) override;
    ~VNLogCallback() override;
};

// The device layer's sink.
class AFLogCallback : public zelvane::AudioFactory::LogCallback
{
public:
    ~AFLogCallback() override;
    void log(std::string text) const override;
};
