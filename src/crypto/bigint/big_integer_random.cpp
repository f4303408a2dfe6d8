// The random source behind the big-integer random values and the RSA blinding factors.
#include "crypto/bigint/big_integer_random.h"

#include "crypto/random/random.h"

namespace tessary {

void BigRandomFill(void* buffer, size_t count) {
    if (count) GlobalRandomGenerate(buffer, count);
}

}  // namespace tessary
