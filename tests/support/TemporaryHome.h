// Points HOME and the XDG data, config and cache folders at a fresh temporary folder for the
// life of the object, so that a test never reads or writes the user's settings and logs.
// Create it before the Qt application object (Qt reads the variables when it first needs them).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vnatest {

class TemporaryHome
{
public:
    TemporaryHome()
    {
        std::string pattern
                = (std::filesystem::temp_directory_path() / "vna-test-home.XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
            setenv("HOME", m_path.c_str(), 1);
            setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (m_path + "/cache").c_str(), 1);
        }
    }
    ~TemporaryHome()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace vnatest
