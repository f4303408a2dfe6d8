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

void ReplaceFileWith(const std::string& from, const std::string& target) {
    std::error_code error;
    // rename replaces an existing target in one step on both systems.
    std::filesystem::rename(PathOf(from), PathOf(target), error);
    if (error) throw EPlatformError("Cannot put \"" + target + "\" in place: " + error.message());
}

void DeleteFileQuietly(const std::string& path) noexcept {
    std::error_code error;
    std::filesystem::remove(PathOf(path), error);
}

}  // namespace tessary::platform
