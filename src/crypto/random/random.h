// The random generator: TQoRandom, an RC4-stepped 256-byte permutation keyed from seed bytes,
// and the process-wide generator behind the Global... functions, seeded once at first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

class TQoRandom {
  public:
    // Seeded with the 4 bytes (little-endian) of the millisecond tick count.
    TQoRandom();
    // Seeded with the 4 bytes (little-endian) of timeSeed.
    explicit TQoRandom(uint32_t timeSeed);
    ~TQoRandom();
    TQoRandom(const TQoRandom&) = default;
    TQoRandom& operator=(const TQoRandom&) = default;

    // Resets the permutation from the seed: the RC4 key schedule over the 256-byte key expanded
    // from the seed. Only the first 64 seed bytes count; an empty seed leaves the identity
    // permutation.
    void Randomize(ByteView seed);
    void Randomize(const void* buffer, size_t count);
    // count 0: the whole stream from position 0; otherwise at most count bytes from the current
    // position.
    void Randomize(TQoStream& stream, int64_t count);

    // Mixes count bytes into the current permutation (the key schedule without the reset to the
    // identity); count 0 changes nothing.
    void Seed(const void* buffer, size_t count);

    ByteArray Generate(int64_t count);
    void Generate(void* buffer, int64_t count);
    void Generate(TQoStream& stream, int64_t count);

    // The state, for tests.
    const uint8_t* S() const noexcept { return FS; }
    int CI() const noexcept { return FCI; }
    int CJ() const noexcept { return FCJ; }

  private:
    void Schedule(const uint8_t* seed, size_t count);

    uint8_t FS[256];
    int32_t FCI = 0;
    int32_t FCJ = 0;
};

// The process-wide generator. Each function makes sure it exists; the first call creates and
// seeds it (tick count, clock, a fixed text and at least 32 bytes of the operating system's
// random source) exactly once, also when several threads arrive together.
void GlobalRandomSeed(const void* buffer, size_t count);
void GlobalRandomGenerate(void* buffer, size_t count);
ByteArray GlobalRandomBytes(size_t count);
// Four little-endian bytes V; V itself when maxValue is 0, else V mod maxValue.
uint32_t GlobalRandomInteger(uint32_t maxValue);
// Stirring steps, run at start-up and callable again later.
void GlobalRandomSeedText(const std::string& text);
void GlobalRandomSeedTime();

// How many times the start-up seeding has run in this process (1 once anything was drawn).
int GlobalRandomStartupSeedings();

}  // namespace tessary
