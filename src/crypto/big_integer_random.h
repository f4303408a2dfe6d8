// The random source behind the big-integer random values and the RSA blinding factors.
// Raises EKorvaneError when no random bytes can be had.
#pragma once

#include <cstddef>

namespace tessary {

void BigRandomFill(void* buffer, size_t count);

}  // namespace tessary
