// The in-place hash chain against the same chain built link by link from the digest object
// (itself checked against OpenSSL), for every digest it takes, through both compressions.
#include "crypto/hash/hash_chain.h"

#include <gtest/gtest.h>

#include "crypto/cpu_features.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {
namespace {

ByteArray ChainByLinks(int algorithm, ByteView input, int count) {
    ByteArray a = TQoHashFunction::Hash(algorithm, input);
    for (int n = 1; n < count; ++n) a = TQoHashFunction::Hash(algorithm, a);
    return a;
}

TEST(HashChain, EqualsTheChainOfSingleDigests) {
    // Inputs of one and of two final blocks, as the key derivations feed them (64 and 128 bytes).
    ByteArray input(128);
    for (size_t k = 0; k < input.size(); ++k) input[k] = static_cast<uint8_t>(k * 7 + 3);
    for (bool portable : {false, true}) {
        ForcePortableHashing(portable);
        for (int algorithm : {algMD5, algSHA1, algSHA224, algSHA256, algSHA384, algSHA512}) {
            for (size_t length : {size_t(0), size_t(64), size_t(128)}) {
                for (int count : {1, 2, 3, 1000}) {
                    const ByteView in(input.data(), length);
                    const ByteArray expected = ChainByLinks(algorithm, in, count);
                    uint8_t out[64] = {};
                    ASSERT_EQ(HashChain(algorithm, in, count, out), expected.size());
                    EXPECT_EQ(ByteArray(out, out + expected.size()), expected)
                        << "algorithm " << algorithm << ", " << length << " bytes, " << count
                        << " links, portable " << portable;
                }
            }
        }
    }
    ForcePortableHashing(false);
}

TEST(HashChain, RefusesOtherDigestsAndEmptyChains) {
    uint8_t out[64] = {};
    const ByteArray input(20, 1);
    EXPECT_EQ(HashChain(algRIPEMD160, input, 1, out), 0u);
    EXPECT_EQ(HashChain(algSHA1, input, 0, out), 0u);
    EXPECT_EQ(HashChain(algSHA1, input, -5, out), 0u);
    EXPECT_EQ(ByteArray(out, out + 64), ByteArray(64, 0));  // nothing written
}

}  // namespace
}  // namespace tessary
