// The benchmarks' view of their own memory, read off /proc/self.
#pragma once

#include <fstream>
#include <string>

namespace velnaris::banc {

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
inline long kib(const char* cle) {
    std::ifstream statut("/proc/self/status");
    std::string ligne;
    while (std::getline(statut, ligne))
        if (ligne.starts_with(cle)) return std::stol(ligne.substr(ligne.find(':') + 1));
    return 0;
}

// Resets the peak (VmHWM) to the current resident size; false on kernels without it.
inline bool remettre_pic() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

}  // namespace velnaris::banc
