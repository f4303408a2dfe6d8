// The provider calls' size-query convention in one place: a call with no buffer says how many
// octets it would write, a second call writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

// Runs call(buffer, size) once to learn the size and once more to write; appends what it
// wrote to out (nothing when the first call says 0).
template <class Call>
void AppendQueried(ByteArray& out, Call&& call) {
    size_t size = 0;
    call(nullptr, size);
    if (size == 0) return;
    const size_t at = out.size();
    out.resize(at + size);
    call(out.data() + at, size);
    out.resize(at + size);
}

}  // namespace tessary
