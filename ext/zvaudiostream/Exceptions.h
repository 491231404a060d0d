// Failures of the audio file streams. Each exception builds its whole text when it is thrown;
// what() is what the user sees as the reason in an error message.
#pragma once

#include <exception>
#include <string>

namespace zelvane {

// The file could not be opened for reading.
class FileNotFound : virtual public std::exception
{
public:
    explicit FileNotFound(std::string file);
    const char *what() const noexcept override { return m_what.c_str(); }
    const std::string &getFile() const { return m_file; }

private:
    std::string m_file;
    std::string m_what;
};

// The file could not be created or completed for writing; `reason`, when given, says why.
class FailedToWriteFile : virtual public std::exception
{
public:
    explicit FailedToWriteFile(std::string file);
    FailedToWriteFile(std::string file, const std::string &reason);
    const char *what() const noexcept override { return m_what.c_str(); }
    const std::string &getFile() const { return m_file; }

private:
    std::string m_file;
    std::string m_what;
};

// An operation ("encode", "write", ...) on an open file failed.
class FileOperationFailed : virtual public std::exception
{
public:
    FileOperationFailed(std::string file, std::string operation);
    const char *what() const noexcept override { return m_what.c_str(); }
    const std::string &getFile() const { return m_file; }
    const std::string &getOperation() const { return m_operation; }

private:
    std::string m_file;
    std::string m_operation;
    std::string m_what;
};

// The file's contents are not what its reader understands; `reason` says why.
class InvalidFileFormat : virtual public std::exception
{
public:
    InvalidFileFormat(const std::string &file, const std::string &reason);
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// No reader is registered for the file's extension.
class UnknownFileType : virtual public std::exception
{
public:
    explicit UnknownFileType(const std::string &file);
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// A registry lookup by tag found nothing.
class UnknownTagException : virtual public std::exception
{
public:
    explicit UnknownTagException(const std::string &tag);
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// A registry lookup by identifier found nothing.
class UnknownThingException : virtual public std::exception
{
public:
    explicit UnknownThingException(const std::string &identifier);
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

} // namespace zelvane
