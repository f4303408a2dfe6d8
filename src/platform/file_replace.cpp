#include "platform/file_replace.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace tessary::platform {

namespace {

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string TemporaryNameBeside(const std::string& target) {
    return target + ".tessary-" + std::to_string(ProcessId()) + ".tmp";
}

void DeleteFileQuietly(const std::string& path) noexcept {
    std::error_code error;
    std::filesystem::remove(PathOf(path), error);
}

}  // namespace tessary::platform
