#pragma once

#include <fstream>
#include <string>

namespace testsupport {

// This process's resident memory in MiB, or -1 when /proc cannot tell.
inline double RssMiB()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            in >> kib;
            return kib / 1024;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

}  // namespace testsupport
