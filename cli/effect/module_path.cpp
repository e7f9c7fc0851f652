/*
 * Finds the running executable's directory through Linux's /proc/self/exe, or uses the working
 * directory when that link cannot be read.
 */
#include "module_path.h"

#include <system_error>

namespace dozkey {

std::filesystem::path defaultModulePath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = ec ? std::filesystem::current_path() : self.parent_path();
    return dir / "VozIvuzuViz.so";
}

}  // namespace dozkey
