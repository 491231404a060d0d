// The GL integration and drivers loaded into a process. Tests on the X server run without Qt's
// xcb GL integration (the test environment sets QT_XCB_GL_INTEGRATION=none): widgets need no GL,
// and the integration sets up the machine's GL driver, whose start-up allocations differ between
// processors. (The xcb platform links the GL dispatch libraries themselves, which load no
// driver.) A window shown there must not have loaded any of them.
#pragma once

#include <fstream>
#include <set>
#include <string>

namespace vnatest {

// The paths of Qt's xcb GL integrations and of the GL vendor libraries and drivers mapped into
// the process `pid` ("self" for this one), one a line; empty when there are none.
inline std::string glDriversOf(const std::string &pid = "self")
{
    std::ifstream maps("/proc/" + pid + "/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(line.rfind('/') + 1);
        const bool driver = name.rfind("libqxcb-glx-integration", 0) == 0
                || name.rfind("libqxcb-egl-integration", 0) == 0 || name.rfind("libGLX_", 0) == 0
                || name.rfind("libEGL_", 0) == 0 || name.find("_dri.so") != std::string::npos
                || name.rfind("libLLVM", 0) == 0 || name.rfind("libgallium", 0) == 0;
        if (driver) {
            found.insert(line.substr(path));
        }
    }
    std::string paths;
    for (const std::string &p : found) {
        paths += p + "\n";
    }
    return paths;
}

} // namespace vnatest
