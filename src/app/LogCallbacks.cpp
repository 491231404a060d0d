/*
 * Turns each message of the two libraries into a line of the debug log, reading the text as UTF-8
 * and putting a prefix before the stretcher's messages only.
 */
#include "LogCallbacks.h"

#include "base/Debug.h"

#include <QString>

namespace {

// A null message becomes an empty string, so the line is still written.
QString text(const char *message)
{
    return message ? QString::fromUtf8(message) : QString();
}

} // namespace

void VNLogCallback::log(const char *message)
{
    Halvorn::getDebug() << "Varnule: " << text(message) << Qt::endl;
}

void VNLogCallback::log(const char *message, double a)
{
    Halvorn::getDebug() << "Varnule: " << text(message) << ": " << a << Qt::endl;
}

void VNLogCallback::log(const char *message, double a, double b)
{
    Halvorn::getDebug() << "Varnule: " << text(message) << ": (" << a << ", " << b << ")"
                        << Qt::endl;
}

VNLogCallback::~VNLogCallback() = default;

AFLogCallback::~AFLogCallback() = default;

void AFLogCallback::log(std::string message) const
{
    // Because c_str() is read up to its first zero byte, text after an embedded zero is dropped.
    Halvorn::getDebug() << QString::fromUtf8(message.c_str()) << Qt::endl;
}
