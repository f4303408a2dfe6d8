#include "util/oid.h"

#include <algorithm>
#include <cstdint>

#include "util/errors.h"

namespace tessary {

namespace {

[[noreturn]] void InvalidOid() { throw EQoOIDError(0, "Invalid object identifier"); }

// Reads the arc at text[pos] up to the next "." or the end and moves pos past the dot.
uint32_t ReadArc(std::string_view text, size_t& pos, uint32_t maxValue) {
    const size_t end = std::min(text.find('.', pos), text.size());
    if (end == pos) InvalidOid();
    uint64_t value = 0;
    for (size_t i = pos; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') InvalidOid();
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > maxValue) InvalidOid();
    }
    pos = end < text.size() ? end + 1 : end;
    return static_cast<uint32_t>(value);
}

void AppendBase128(ByteArray& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

ByteArray TextToOid(std::string_view text) {
    size_t pos = 0;
    const uint32_t first = ReadArc(text, pos, 2);
    if (pos >= text.size()) InvalidOid();  // "1" and "1." have no second arc
    const uint32_t second = ReadArc(text, pos, 39);
    ByteArray out{static_cast<uint8_t>(first * 40 + second)};
    while (pos < text.size()) AppendBase128(out, ReadArc(text, pos, 2147483647u));
    return out;
}

std::string OidToText(ByteView oid) {
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos < oid.size()) {
        uint32_t value = 0;
        while (pos < oid.size()) {
            const uint8_t b = oid[pos++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (first) {
            const uint32_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(a) + "." + std::to_string(value - a * 40);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
    }
    return out;
}

}  // namespace tessary
