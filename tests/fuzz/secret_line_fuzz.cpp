// Fuzz target for the reader of a password line (/pf FILE, /pf -). The first input byte gives
// the piece size handed out per read (0: all at once); the rest is the file or the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/password_source.h"
#include "piecewise_source.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const size_t piece = data[0];
    ++data;
    --size;
    const TKvSecretByteSource source = PiecewiseSource(data, size, piece);
    try {
        const SecureString line = ReadSecretLine(source, "fuzz");
        // The line is a prefix of the input (after a byte-order mark) and holds no line feed.
        if (line.size() > kMaxPasswordLineBytes || line.find('\n') != std::string::npos)
            std::abort();
        const std::string input(reinterpret_cast<const char*>(data), size);
        const size_t start = input.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
        if (input.compare(start, line.size(), line) != 0) std::abort();
    } catch (const EQoPasswordSourceError&) {
        if (size <= kMaxPasswordLineBytes) std::abort();
    }
    return 0;
}
