#pragma once

#include "SystemPlaybackTarget.h"

namespace zelvane {

class ApplicationRecordTarget;

/// An open capture device that delivers to an application record target.
class SystemRecordSource : virtual public Suspendable
{
public:
    explicit SystemRecordSource(ApplicationRecordTarget *target);
    ~SystemRecordSource() override;

    SystemRecordSource(const SystemRecordSource &) = delete;
    SystemRecordSource &operator=(const SystemRecordSource &) = delete;

    virtual bool isSourceOK() const = 0;
    virtual bool isSourceReady() const { return isSourceOK(); }

protected:
    ApplicationRecordTarget *m_target; // not owned; may be null
};

} // namespace zelvane
