// The random source behind the big-integer random values and the RSA blinding factors.
// The process-wide generator, seeded on first use.
#pragma once

#include <cstddef>

namespace tessary {

void BigRandomFill(void* buffer, size_t count);

}  // namespace tessary
