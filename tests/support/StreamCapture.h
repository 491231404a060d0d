// Captures what is written to a standard stream (std::cerr by default) for the life of the
// object, so that tests can assert the exact warning and error lines a component prints.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace vnatest {

class StreamCapture
{
public:
    explicit StreamCapture(std::ostream &stream = std::cerr)
        : m_stream(stream)
        , m_old(stream.rdbuf(m_buffer.rdbuf()))
    { }
    ~StreamCapture() { m_stream.rdbuf(m_old); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    std::string text() const { return m_buffer.str(); }
    void clear() { m_buffer.str(std::string()); }

private:
    std::ostream &m_stream;
    std::ostringstream m_buffer;
    std::streambuf *m_old;
};

} // namespace vnatest
