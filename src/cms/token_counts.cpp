#include "cms/token_counts.h"

#include <atomic>

namespace tessary {

namespace {

std::atomic<uint64_t> gTokenReads{0};
std::atomic<uint64_t> gTokenChecks{0};
std::atomic<uint64_t> gTSTInfoReads{0};

}  // namespace

TKvTokenCounts TokenCounts() noexcept {
    return {gTokenReads.load(std::memory_order_relaxed),
            gTokenChecks.load(std::memory_order_relaxed),
            gTSTInfoReads.load(std::memory_order_relaxed)};
}

void CountTokenRead() noexcept { gTokenReads.fetch_add(1, std::memory_order_relaxed); }
void CountTokenCheck() noexcept { gTokenChecks.fetch_add(1, std::memory_order_relaxed); }
void CountTSTInfoRead() noexcept { gTSTInfoReads.fetch_add(1, std::memory_order_relaxed); }

}  // namespace tessary
