// Fuzz target for the reader of /fl list files: the input is the list's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/file_list.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const ByteView bytes(data, size);
    const bool hasNul = std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end();
    try {
        const std::vector<std::string> paths = ParseFileList(bytes);
        if (hasNul) std::abort();
        // Every path is a whole line of the input, in order: not blank, without a line feed,
        // starting the input (after a byte-order mark) or after LF, and followed by the end,
        // LF, CR LF or a last CR.
        const std::string input(reinterpret_cast<const char*>(data), size);
        size_t from = 0;
        for (const std::string& path : paths) {
            if (path.find('\n') != std::string::npos) std::abort();
            if (path.find_first_not_of(" \t") == std::string::npos) std::abort();
            size_t at = input.find(path, from);
            const auto isLine = [&](size_t start) {
                const bool starts = start == 0 || input[start - 1] == '\n' ||
                                    (start == 3 && input.rfind("\xEF\xBB\xBF", 0) == 0);
                const std::string rest = input.substr(start + path.size(), 2);
                return starts &&
                       (rest.empty() || rest[0] == '\n' || rest == "\r\n" || rest == "\r");
            };
            while (at != std::string::npos && !isLine(at)) at = input.find(path, at + 1);
            if (at == std::string::npos) std::abort();
            from = at + path.size();
        }
        if (paths.size() > size) std::abort();
    } catch (const EQoFileListError&) {
        if (!hasNul) std::abort();
    }
    return 0;
}
