/*
 * Turns a list file into paths in two steps: ReadFileList loads all of it into memory under a size
 * cap, then ParseFileList splits the bytes into lines. A fault in either step throws, so a partial
 * list is never returned.
 */
#include "cli/file_list.h"

#include <algorithm>
#include <memory>

#include "platform/platform.h"

namespace tessary {

std::vector<std::string> ParseFileList(ByteView bytes) {
    if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end())
        throw EQoFileListError("it holds a NUL byte, which no path does");
    static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    size_t position = 0;
    if (bytes.size() >= 3 && std::equal(kByteOrderMark, kByteOrderMark + 3, bytes.begin()))
        position = 3;
    std::vector<std::string> paths;
    while (position < bytes.size()) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(position);
        const auto newline = std::find(from, bytes.end(), uint8_t{'\n'});
        auto end = newline;
        // The test against from keeps end[-1] inside the line. "a\r\n" gives "a", while "\r\n"
        // leaves an empty range, which the blank test below skips.
        if (end != from && end[-1] == '\r') --end;
        // Without a final LF, newline is bytes.end(), so position becomes size + 1 and the loop
        // ends.
        position = static_cast<size_t>(newline - bytes.begin()) + 1;
        if (std::all_of(from, end, [](uint8_t c) { return c == ' ' || c == '\t'; })) continue;
        paths.emplace_back(from, end);
    }
    return paths;
}

std::vector<std::string> ReadFileList(const std::string& path) {
    std::unique_ptr<platform::TQoFileStream> file =
        platform::OpenFileStream(path, platform::fmOpenRead);
    const int64_t size = file->Size();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileListBytes)
        throw EQoFileListError("it is larger than " + std::to_string(kMaxFileListBytes >> 20) +
                               " MiB");
    ByteArray bytes(static_cast<size_t>(size));
    int64_t done = 0;
    // Read may return less than was asked for, so it is repeated until size bytes are in.
    while (done < size) {
        const int64_t got = file->Read(bytes.data() + done, size - done);
        if (got <= 0) throw EQoFileListError("it could not be read whole");
        done += got;
    }
    return ParseFileList(bytes);
}

}  // namespace tessary
