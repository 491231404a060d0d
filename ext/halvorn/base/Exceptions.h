// Thrown when an audio file opens but its contents cannot be used; what() is the text shown to
// the user, in UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace Halvorn {

class InvalidFileFormat : virtual public std::exception
{
public:
    // Also writes "ERROR: Invalid file format: <file>: <reason>" to the debug log.
    InvalidFileFormat(QString file, QString reason);

    const char *what() const noexcept override;

private:
    QByteArray m_message;
};

} // namespace Halvorn
