// Process-wide counts of how often timestamp tokens and their TSTInfo are read and checked: a
// seam for tests that show each token is read once on its way into a file and checked once
// per signature when a file is verified. Counting never changes what is read.
#pragma once

#include <cstdint>

namespace tessary {

struct TKvTokenCounts {
    uint64_t TokenReads = 0;    // a token's ContentInfo read into the signed-data model
    uint64_t TokenChecks = 0;   // CheckTimestampToken runs (signature, TSTInfo, authority)
    uint64_t TSTInfoReads = 0;  // ReadTSTInfo runs
};

// The counts since the process started.
TKvTokenCounts TokenCounts() noexcept;

void CountTokenRead() noexcept;
void CountTokenCheck() noexcept;
void CountTSTInfoRead() noexcept;

}  // namespace tessary
