#include "platform/file_replace.h"

#include "platform/platform.h"

namespace tessary::platform {

std::string TemporaryNameBeside(const std::string& target) {
    return target + ".tessary-" + std::to_string(ProcessId()) + ".tmp";
}

void DeleteFileQuietly(const std::string& path) noexcept {
    try {
        RemoveFile(path);
    } catch (...) {
        // Only ever called while another error is on its way out; that one is reported.
    }
}

}  // namespace tessary::platform
