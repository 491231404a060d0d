/*
 * Composes each exception's complete message at construction and stores it in m_what, so nothing
 * has to be formatted later. Some types also keep the file name or operation as separate members.
 */
#include "zvaudiostream/Exceptions.h"

#include <utility>

namespace zelvane {

// The message reads m_file because the parameter has already been moved from. This relies on
// m_file being declared before m_what, as members are initialised in declaration order.
FileNotFound::FileNotFound(std::string file)
    : m_file(std::move(file))
    , m_what("File \"" + m_file + "\" not found")
{ }

FailedToWriteFile::FailedToWriteFile(std::string file)
    : m_file(std::move(file))
    , m_what("Failed to write file \"" + m_file + "\"")
{ }

FailedToWriteFile::FailedToWriteFile(std::string file, const std::string &reason)
    : m_file(std::move(file))
    , m_what("Failed to write file \"" + m_file + "\": " + reason)
{ }

// Both m_file and m_operation must be initialised before m_what, which quotes them.
FileOperationFailed::FileOperationFailed(std::string file, std::string operation)
    : m_file(std::move(file))
    , m_operation(std::move(operation))
    , m_what("File operation \"" + m_operation + "\" failed for file \"" + m_file + "\"")
{ }

InvalidFileFormat::InvalidFileFormat(const std::string &file, const std::string &reason)
    : m_what("Invalid file format for file \"" + file + "\": " + reason)
{ }

UnknownFileType::UnknownFileType(const std::string &file)
    : m_what("Unknown file type for file \"" + file + "\"")
{ }

UnknownTagException::UnknownTagException(const std::string &tag)
    : m_what("Unknown tag: " + tag)
{ }

UnknownThingException::UnknownThingException(const std::string &identifier)
    : m_what("Unknown thing: " + identifier)
{ }

} // namespace zelvane
