/*
 * Turns seed bytes into a pseudo-random byte stream and keeps one shared generator for the whole
 * process. Schedule shuffles the state with an expanded key; Randomize resets the state before
 * that, while Seed stirs whatever is already there. Generate then steps the state once per output
 * byte, so each call continues where the last one stopped. The Global... functions reach the
 * shared generator through Global(), which builds and seeds it under ProcessWideMutex, and they
 * hold its own Lock while they draw or stir.
 */
#include "crypto/random/random.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "crypto/hash/sha256.h"
#include "crypto/provider/shared_resource.h"
#include "platform/platform.h"
#include "util/secure_memory.h"

namespace tessary {

namespace {

// The 256-byte key: every seed byte x gives x, x >> 1, x >> 2, x >> 3, and the seed repeats
// from its start when it is shorter than 64 bytes.
void ExpandKey(const uint8_t* seed, size_t count, uint8_t (&key)[256]) {
    // Here a is the shift and b the seed index. The seed {0x80, 0x03} gives 80 40 20 10 03 01 00
    // 00 and then starts again at 80. The count must be at least 1, because seed[b] is read before
    // b is checked; the callers return early on an empty seed.
    size_t a = 0, b = 0;
    for (int i = 0; i < 256; ++i) {
        key[i] = static_cast<uint8_t>(seed[b] >> a);
        if (++a > 3) {
            a = 0;
            ++b;
        }
        if (b >= count) b = 0;
    }
}

void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 12 bytes of tick count (little-endian) and current time.
void TimeSample(uint8_t (&out)[12]) {
    PutLE32(out, static_cast<uint32_t>(platform::TickCountMs()));
    const double now = platform::NowLocal();
    std::memcpy(out + 4, &now, 8);
}

constexpr uint8_t kSeedFill = 0x5a;
constexpr const char* kStartupText = "initialization";
constexpr size_t kOsSeedBytes = 48;

// Generate and Seed both change the state, so Generator is used only with Lock held.
struct TGlobalRandom {
    TQoRandom Generator;
    std::mutex Lock;
};

// Null until the generator is fully seeded. The release store in Global() pairs with the acquire
// load, so a thread that sees the pointer also sees the finished seeding.
std::atomic<TGlobalRandom*> GGlobal{nullptr};
std::atomic<int> GStartupSeedings{0};

// Chains 16 hash passes: each starts from the first 20 bytes of the previous digest, adds 1024
// rounds of a fresh time sample and the text, and stirs 20 bytes of the result into the generator.
void SeedTextInto(TGlobalRandom& g, const std::string& text) {
    std::lock_guard lock(g.Lock);
    uint8_t w[32];
    std::memset(w, kSeedFill, sizeof w);
    const auto* l = reinterpret_cast<const uint8_t*>(text.data());
    for (int pass = 0; pass < 16; ++pass) {
        const auto t = static_cast<uint32_t>(platform::TickCountMs());
        const double d = platform::NowLocal();
        uint8_t sample[14];
        PutLE32(sample, t);
        std::memcpy(sample + 4, &d, 8);
        // The last two bytes fold the tick count onto itself: 0x12345678 gives 0x12 ^ 0x78 = 0x6a
        // and 0x34 ^ 0x56 = 0x62.
        sample[12] = static_cast<uint8_t>((t >> 24) ^ (t & 0xff));
        sample[13] = static_cast<uint8_t>(((t >> 16) ^ (t >> 8)) & 0xff);
        TSHA256Context sha;
        sha.Init256();
        sha.Update(w, 20);
        for (int i = 0; i < 1024; ++i) {
            sha.Update(sample, sizeof sample);
            sha.Update(l, text.size());
        }
        sha.Finish(w);
        g.Generator.Seed(w, 20);
    }
    SecureWipe(w, sizeof w);
}

void SeedTimeInto(TGlobalRandom& g) {
    uint8_t sample[12];
    TimeSample(sample);
    uint8_t seed[48];
    for (int i = 0; i < 4; ++i) std::memcpy(seed + 12 * i, sample, 12);
    std::lock_guard lock(g.Lock);
    g.Generator.Seed(seed, sizeof seed);
}

// The clock alone is guessable; the operating system's source makes the output unpredictable.
void SeedOsInto(TGlobalRandom& g) {
    uint8_t seed[kOsSeedBytes];
    if (!platform::OsRandomBytes(seed, sizeof seed)) return;
    std::lock_guard lock(g.Lock);
    g.Generator.Seed(seed, sizeof seed);
    SecureWipe(seed, sizeof seed);
}

// The second load, under the mutex, catches a thread that waited while another one did the
// seeding. The pointer is published last, so no caller can draw from a half-seeded generator.
TGlobalRandom& Global() {
    if (TGlobalRandom* g = GGlobal.load(std::memory_order_acquire)) return *g;
    std::lock_guard lock(ProcessWideMutex());
    if (TGlobalRandom* g = GGlobal.load(std::memory_order_relaxed)) return *g;
    // Lives until the process ends, like the other process-wide objects.
    static std::optional<TGlobalRandom> storage;
    storage.emplace();
    SeedTextInto(*storage, kStartupText);
    SeedTimeInto(*storage);
    SeedOsInto(*storage);
    GStartupSeedings.fetch_add(1, std::memory_order_relaxed);
    GGlobal.store(&*storage, std::memory_order_release);
    return *storage;
}

}  // namespace

TQoRandom::TQoRandom() : TQoRandom(static_cast<uint32_t>(platform::TickCountMs())) {}

TQoRandom::TQoRandom(uint32_t timeSeed) {
    uint8_t seed[4];
    PutLE32(seed, timeSeed);
    Randomize(seed, sizeof seed);
}

TQoRandom::~TQoRandom() { SecureWipe(FS, sizeof FS); }

// Works on FS as it stands, which is what separates Seed from Randomize. Swaps alone keep FS a
// permutation of 0 to 255. The output indices restart at 0.
void TQoRandom::Schedule(const uint8_t* seed, size_t count) {
    uint8_t key[256];
    ExpandKey(seed, count, key);
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + FS[i] + key[i]) & 0xff;
        std::swap(FS[i], FS[j]);
    }
    SecureWipe(key, sizeof key);
    FCI = 0;
    FCJ = 0;
}

void TQoRandom::Randomize(ByteView seed) { Randomize(seed.data(), seed.size()); }

void TQoRandom::Randomize(const void* buffer, size_t count) {
    for (int i = 0; i < 256; ++i) FS[i] = static_cast<uint8_t>(i);
    FCI = 0;
    FCJ = 0;
    if (count == 0) return;
    Schedule(static_cast<const uint8_t*>(buffer), count);
}

void TQoRandom::Randomize(TQoStream& stream, int64_t count) {
    int64_t take;
    // A negative count, or a position past the end, is clamped to zero bytes and so leaves the
    // identity permutation.
    if (count == 0) {
        stream.SetPosition(0);
        take = stream.Size();
    } else {
        take = std::max<int64_t>(0, std::min(count, stream.Size() - stream.Position()));
    }
    ByteArray seed = stream.ReadBytes(take);
    Randomize(seed);
    SecureWipe(seed);
}

void TQoRandom::Seed(const void* buffer, size_t count) {
    if (count == 0) return;
    Schedule(static_cast<const uint8_t*>(buffer), count);
}

// FCI and FCJ persist, so two calls for 10 bytes give the same bytes as one for 20. From the
// identity permutation the first two bytes are 2 and 5. A count of zero or less writes nothing.
void TQoRandom::Generate(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t n = 0; n < count; ++n) {
        FCI = (FCI + 1) & 0xff;
        FCJ = (FCJ + FS[FCI]) & 0xff;
        std::swap(FS[FCI], FS[FCJ]);
        out[n] = FS[(FS[FCI] + FS[FCJ]) & 0xff];
    }
}

ByteArray TQoRandom::Generate(int64_t count) {
    ByteArray out(static_cast<size_t>(std::max<int64_t>(count, 0)));
    Generate(out.data(), count);
    return out;
}

void TQoRandom::Generate(TQoStream& stream, int64_t count) {
    if (count <= 0) return;
    ByteArray block(4096);
    // For 10000 bytes the blocks are 4096, 4096 and 1808 long; the bytes match those of a single
    // call.
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(block.size()));
        Generate(block.data(), n);
        stream.WriteBuffer(block.data(), n);
        count -= n;
    }
    SecureWipe(block);
}

void GlobalRandomSeed(const void* buffer, size_t count) {
    TGlobalRandom& g = Global();
    std::lock_guard lock(g.Lock);
    g.Generator.Seed(buffer, count);
}

void GlobalRandomGenerate(void* buffer, size_t count) {
    TGlobalRandom& g = Global();
    std::lock_guard lock(g.Lock);
    g.Generator.Generate(buffer, static_cast<int64_t>(count));
}

ByteArray GlobalRandomBytes(size_t count) {
    ByteArray out(count);
    GlobalRandomGenerate(out.data(), count);
    return out;
}

uint32_t GlobalRandomInteger(uint32_t maxValue) {
    uint8_t b[4];
    GlobalRandomGenerate(b, sizeof b);
    const uint32_t v =
        uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    // The bytes 01 02 00 00 give 513, and with maxValue 10 the result is 3; maxValue itself is
    // never returned.
    return maxValue == 0 ? v : v % maxValue;
}

void GlobalRandomSeedText(const std::string& text) { SeedTextInto(Global(), text); }

void GlobalRandomSeedTime() { SeedTimeInto(Global()); }

int GlobalRandomStartupSeedings() { return GStartupSeedings.load(std::memory_order_relaxed); }

}  // namespace tessary
