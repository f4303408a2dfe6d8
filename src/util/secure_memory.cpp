#include "util/secure_memory.h"

namespace tessary {

void SecureWipe(void* data, size_t size) noexcept {
    if (data == nullptr) return;
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace tessary
