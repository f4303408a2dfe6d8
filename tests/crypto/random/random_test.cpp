// The random generator: its keystream against an independent RC4 over the expanded key, the
// seeding rules, the global functions and the once-only start-up seeding.
#include "crypto/random/random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tessary {
namespace {

using test::ToHex;

// RC4 over the 256-byte key that the seed expands to (every byte x gives x, x>>1, x>>2, x>>3;
// the seed repeats from its start), computed by Python.
std::string PythonKeystream(const ByteArray& seed, int count) {
    const std::string script =
        "import sys\n"
        "s=bytes.fromhex(sys.argv[1]); k=[]\n"
        "while len(k)<256:\n"
        "  for x in s:\n"
        "    k += [x, x>>1, x>>2, x>>3]\n"
        "k=k[:256]; S=list(range(256)); j=0\n"
        "for i in range(256):\n"
        "  j=(j+S[i]+k[i])%256; S[i],S[j]=S[j],S[i]\n"
        "i=j=0; out=[]\n"
        "for _ in range(int(sys.argv[2])):\n"
        "  i=(i+1)%256; j=(j+S[i])%256; S[i],S[j]=S[j],S[i]; out.append(S[(S[i]+S[j])%256])\n"
        "print(bytes(out).hex())\n";
    std::string out = test::RunOk(test::Python() + " -c " + test::ShellQuote(script) + " " +
                                  ToHex(seed) + " " + std::to_string(count));
    return out.substr(0, out.find('\n'));
}

ByteArray Bytes(size_t n, uint8_t start) {
    ByteArray b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + 7 * i);
    return b;
}

TEST(Random, KeystreamMatchesRc4OverTheExpandedKey) {
    // One byte, a 4-byte time seed, exactly 64 bytes, and 100 bytes (only 64 count).
    for (const ByteArray& seed : {ByteArray{0xa7}, ByteArray{1, 2, 3, 4}, Bytes(64, 3)}) {
        TQoRandom r(0);
        r.Randomize(seed);
        EXPECT_EQ(ToHex(r.Generate(300)), PythonKeystream(seed, 300));
    }
    TQoRandom longSeed(0), first64(0);
    longSeed.Randomize(Bytes(100, 9));
    first64.Randomize(Bytes(64, 9));
    EXPECT_EQ(std::memcmp(longSeed.S(), first64.S(), 256), 0);
    EXPECT_EQ(longSeed.Generate(64), first64.Generate(64));

    // The constructor's time seed is the 4 little-endian bytes.
    TQoRandom timed(0x04030201);
    EXPECT_EQ(ToHex(timed.Generate(32)), PythonKeystream({1, 2, 3, 4}, 32));
}

TEST(Random, SeedingRules) {
    TQoRandom a(77), b(77);
    EXPECT_EQ(a.Generate(100), b.Generate(100));

    // Seed with nothing changes nothing; Generate of 0 or fewer bytes neither.
    a.Generate(5);
    ByteArray before(a.S(), a.S() + 256);
    const int ci = a.CI(), cj = a.CJ();
    a.Seed(nullptr, 0);
    uint8_t untouched = 0xee;
    a.Generate(&untouched, 0);
    a.Generate(&untouched, -3);
    EXPECT_EQ(ByteArray(a.S(), a.S() + 256), before);
    EXPECT_EQ(a.CI(), ci);
    EXPECT_EQ(a.CJ(), cj);
    EXPECT_EQ(untouched, 0xee);

    // Seed keeps the permutation, so it differs from Randomize with the same bytes.
    TQoRandom seeded(5), randomized(5);
    const ByteArray extra = Bytes(20, 1);
    seeded.Seed(extra.data(), extra.size());
    randomized.Randomize(extra);
    EXPECT_NE(seeded.Generate(32), randomized.Generate(32));
    EXPECT_EQ(seeded.CI(), 32);

    // An empty seed reads nothing and leaves the identity permutation.
    TQoRandom empty(5);
    empty.Randomize(ByteArray{});
    for (int i = 0; i < 256; ++i) EXPECT_EQ(empty.S()[i], i);
}

TEST(Random, StreamForms) {
    const ByteArray data = Bytes(80, 11);
    struct Case {
        int64_t Position;
        int64_t Count;
        size_t From;
        size_t Size;
    };
    const Case cases[] = {
        {30, 0, 0, 80},    // the whole stream from position 0
        {30, 10, 30, 10},  // count bytes from the position
        {70, 50, 70, 10},  // at most the rest
    };
    for (const auto& c : cases) {
        TQoMemoryStream stream(data);
        stream.SetPosition(c.Position);
        TQoRandom fromStream(1), direct(1);
        fromStream.Randomize(stream, c.Count);
        direct.Randomize(data.data() + c.From, c.Size);
        EXPECT_EQ(fromStream.Generate(16), direct.Generate(16));
    }
    TQoMemoryStream out;
    TQoRandom g(3), h(3);
    g.Generate(out, 5000);
    EXPECT_EQ(out.Bytes(), h.Generate(5000));
}

TEST(Random, GlobalFunctions) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(GlobalRandomInteger(1), 0u);
        EXPECT_LT(GlobalRandomInteger(256), 256u);
    }
    // Two draws of 32 bytes differ (a fixed or unseeded generator would repeat).
    EXPECT_NE(GlobalRandomBytes(32), GlobalRandomBytes(32));
    GlobalRandomSeedTime();
    GlobalRandomSeedText("stir");
    EXPECT_EQ(GlobalRandomStartupSeedings(), 1);
}

// Runs in a fresh process, so that the threads really make the first call.
TEST(RandomDeathTest, ConcurrentFirstUseSeedsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (GlobalRandomStartupSeedings() != 0) std::exit(2);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            std::vector<uint32_t> values(8);
            for (size_t i = 0; i < values.size(); ++i)
                threads.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    values[i] = GlobalRandomInteger(0);
                });
            go = true;
            for (auto& t : threads) t.join();
            std::exit(GlobalRandomStartupSeedings() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary
