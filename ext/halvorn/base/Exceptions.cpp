/*
 * Logs an invalid file format as soon as the exception is constructed, and builds its message.
 */
#include "Exceptions.h"

#include "Debug.h"

#include <QTextStream>

namespace Halvorn {

InvalidFileFormat::InvalidFileFormat(QString file, QString reason)
{
    getDebug() << "ERROR: Invalid file format: " << file << ": " << reason << Qt::endl;
    QString message;
    QTextStream stream(&message);
    stream << "Invalid file format for file \"" << file << "\": " << reason;
    stream.flush();
    // Stored as bytes in the object because what() returns a pointer into them.
    m_message = message.toUtf8();
}

const char *InvalidFileFormat::what() const noexcept
{
    return m_message.constData();
}

} // namespace Halvorn
