// The export benchmarks' stretcher log: silent, so that logging costs nothing in the figures.
#pragma once

#include "varnule/VarnuleStretcher.h"

namespace vnabench {

class QuietLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

} // namespace vnabench
