/*
 * Reads a password as one line from a file or standard input, or takes it whole from an
 * environment variable. ReadPasswordFrom wraps either input in a callback for ReadSecretLine,
 * which pulls chunks until a line feed or the end. The environment value bypasses that path, so
 * its length and line endings are not checked here.
 */
#include "cli/password_source.h"

#include <array>
#include <memory>

#include "platform/platform.h"
#include "util/secure_memory.h"

namespace tessary {

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void FailTooLong(const std::string& what) {
    throw EQoPasswordSourceError("Error, the password in " + what + " is longer than " +
                                 std::to_string(kMaxPasswordLineBytes) + " bytes");
}

}  // namespace

SecureString ReadSecretLine(const TKvSecretByteSource& source, const std::string& what) {
    SecureString line;
    SecureByteVector chunk(4096);
    for (bool ended = false; !ended;) {
        const size_t got = source(chunk.data(), chunk.size());
        if (got == 0) break;
        size_t take = 0;
        while (take < got && chunk[take] != '\n') ++take;
        // Stopping short of got means a line feed was found; bytes after it are dropped.
        ended = take < got;
        line.append(reinterpret_cast<const char*>(chunk.data()), take);
        // One byte of room for the CR of a CR LF ending.
        if (line.size() > kMaxPasswordLineBytes + 1) FailTooLong(what);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The loop lets 65537 bytes through; without a CR to drop, that is one too many.
    if (line.size() > kMaxPasswordLineBytes) FailTooLong(what);
    if (line.starts_with(kUtf8ByteOrderMark)) line.erase(0, kUtf8ByteOrderMark.size());
    return line;
}

SecureString ReadPasswordFrom(const std::string& fileOrDash) {
    if (fileOrDash == "-") {
        platform::TQoSecretInput input;
        return ReadSecretLine(
            [&input](uint8_t* buffer, size_t count) { return input.Read(buffer, count); },
            "standard input");
    }
    std::unique_ptr<TQoStream> file = platform::OpenFileStream(fileOrDash, platform::fmOpenRead);
    return ReadSecretLine(
        [&file](uint8_t* buffer, size_t count) {
            const int64_t got = file->Read(buffer, static_cast<int64_t>(count));
            // A negative count must not reach size_t, where it would become huge; 0 ends the loop.
            return got > 0 ? static_cast<size_t>(got) : size_t{0};
        },
        fileOrDash);
}

std::optional<SecureString> PasswordFromEnvironment() {
    return platform::EnvironmentVariable(kPasswordVariable);
}

}  // namespace tessary
