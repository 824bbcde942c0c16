#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

// What the process uses, read from the system, for the tests that bound memory.
namespace kestrin::testing_support {

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"); 0 when there is none.
inline std::int64_t ProcessStatusKb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == ':') {
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// Starts the peak (VmHWM) anew from the present resident size; false where the system cannot.
inline bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace kestrin::testing_support
