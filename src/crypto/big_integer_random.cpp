// The random source behind the big-integer random values and the RSA blinding factors.
#include "crypto/big_integer_random.h"

#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {

void BigRandomFill(void* buffer, size_t count) {
    if (count == 0) return;
    if (!platform::OsRandomBytes(buffer, count))
        throw EKorvaneError("Random number generator is not available");
}

}  // namespace tessary
