#include "authenticode/pe_checksum.h"

namespace tessary {

namespace {

inline uint32_t AddAndFold(uint32_t current, uint32_t word) {
    current += word;
    if (current > 0xFFFF) current = (current >> 16) + (current & 0xFFFF);
    return current;
}

}  // namespace

void ChecksumInit(TChecksumContext& context) { context = TChecksumContext{}; }

void ChecksumUpdate(TChecksumContext& context, const void* data, size_t count) {
    if (data == nullptr || count == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + count;
    uint32_t current = context.Current;
    if (context.BufferInUse) {
        current = AddAndFold(current, (context.Buffer & 0xFFu) + 256u * *p++);
        context.Buffer = 0;
        context.BufferInUse = false;
    }
    // Words are summed into a 64-bit accumulator and folded once: end-around carry makes the
    // order of folding irrelevant, and this keeps the loop tight.
    uint64_t wide = 0;
    while (end - p >= 2) {
        wide += p[0] + 256u * p[1];
        p += 2;
    }
    while (wide > 0xFFFF) wide = (wide >> 16) + (wide & 0xFFFF);
    current = AddAndFold(current, static_cast<uint32_t>(wide));
    if (p < end) {
        context.Buffer = *p;
        context.BufferInUse = true;
    }
    context.Current = current;
}

uint32_t ChecksumFinish(const TChecksumContext& context, uint32_t fileLength) {
    uint32_t current = context.Current;
    if (context.BufferInUse) current = AddAndFold(current, context.Buffer & 0xFFu);
    return current + fileLength;
}

}  // namespace tessary
