// Digests and HMACs (the hash function object and the HMAC midstate) against the OpenSSL
// command line, through the accelerated and the portable
// compression, plus the behaviour of the hash function object itself.
#include "crypto/hash/hash_function.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/hash/builtin_hash_function.h"
#include "crypto/hash/hmac_midstate.h"
#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using test::FromHex;
using test::RunOk;
using test::ShellQuote;
using test::ToHex;

struct DigestCase {
    int Digest;
    int HMAC;
    const char* OpenSSLName;
    size_t BlockSize;
};

const DigestCase kDigests[] = {
    {algMD5, algHMACMD5, "md5", 64},           {algSHA1, algHMACSHA1, "sha1", 64},
    {algSHA224, algHMACSHA224, "sha224", 64},  {algSHA256, algHMACSHA256, "sha256", 64},
    {algSHA384, algHMACSHA384, "sha384", 128}, {algSHA512, algHMACSHA512, "sha512", 128},
};

// Lengths around the padding boundaries of both block sizes, whole-block runs of odd and even
// counts (the SHA-512 vector schedule takes blocks in pairs), and inputs of several KiB and MiB.
const size_t kLengths[] = {0,   1,   55,  56,  63,  64,  65,   111,  112,   127,         128,
                           129, 239, 240, 255, 256, 385, 1000, 5000, 16411, 1024 * 1024, 3145739};

ByteArray Pattern(size_t length) {
    ByteArray data(length);
    uint32_t x = 0x9e3779b9;
    for (auto& b : data) {
        x = x * 1664525 + 1013904223;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

// Feeds the data in pieces of changing odd sizes, so that blocks straddle every call.
void FeedInPieces(TQoHashFunction& hash, const ByteArray& data) {
    static const size_t kPieces[] = {1, 63, 64, 65, 127, 3, 4093, 129, 16411};
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t n = std::min(kPieces[i % std::size(kPieces)], data.size() - at);
        hash.Update(data.data() + at, n);
        at += n;
    }
}

class HashOracle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new test::TempDir();
        for (size_t length : kLengths) {
            const std::string path = Path(length);
            test::WriteFile(path, Pattern(length));
        }
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::string Path(size_t length) { return *Dir / ("data" + std::to_string(length)); }

    void TearDown() override { ForcePortableHashing(false); }

    static test::TempDir* Dir;
};

test::TempDir* HashOracle::Dir = nullptr;

// openssl dgst over the files of the given lengths in one run: the hex digest of each.
std::map<size_t, std::string> OpenSSLDigests(const std::string& options,
                                             const std::vector<size_t>& lengths,
                                             const std::function<std::string(size_t)>& path) {
    std::string command = "openssl dgst " + options + " -r";
    for (size_t length : lengths) command += " " + ShellQuote(path(length));
    const std::string out = RunOk(command);
    std::map<size_t, std::string> digests;
    size_t at = 0;
    for (size_t length : lengths) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        digests[length] = line.substr(0, line.find(' '));
        at = end + 1;
    }
    return digests;
}

// The same result whichever compression runs.
template <class Compute>
void ForBothPaths(Compute&& compute) {
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable" : "accelerated");
        ForcePortableHashing(portable);
        if (portable) {
            EXPECT_FALSE(UseShaExtensions());
            EXPECT_FALSE(UseAvx2Bmi2());
        } else {
            EXPECT_EQ(UseShaExtensions(), CpuHasShaExtensions());
            EXPECT_EQ(UseAvx2Bmi2(), CpuHasAvx2Bmi2());
        }
        compute();
    }
    ForcePortableHashing(false);
}

TEST_F(HashOracle, DigestsMatchOpenSSL) {
    const std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
    for (const auto& c : kDigests) {
        const auto expected = OpenSSLDigests("-" + std::string(c.OpenSSLName), lengths, Path);
        for (size_t length : lengths) {
            SCOPED_TRACE(std::string(c.OpenSSLName) + " length " + std::to_string(length));
            const ByteArray data = Pattern(length);
            ForBothPaths([&] {
                if (length < 1024 * 1024) {
                    TQoHashFunction whole(c.Digest);
                    whole.Update(data);
                    EXPECT_EQ(ToHex(whole.Finish()), expected.at(length));
                }
                TQoHashFunction pieces(c.Digest);
                FeedInPieces(pieces, data);
                EXPECT_EQ(ToHex(pieces.Finish()), expected.at(length));
            });
        }
    }
}

TEST_F(HashOracle, HmacsMatchOpenSSL) {
    const std::vector<size_t> lengths = {0, 55, 64, 65, 1000, 1024 * 1024};
    for (const auto& c : kDigests) {
        // Short, exactly one block (used as it is) and one byte longer (hashed first).
        for (size_t keyLength : {size_t{13}, c.BlockSize, c.BlockSize + 1}) {
            const ByteArray key = Pattern(keyLength + 7);
            const ByteArray keyBytes(key.begin() + 7, key.end());
            const auto expected = OpenSSLDigests(
                "-" + std::string(c.OpenSSLName) + " -mac HMAC -macopt hexkey:" + ToHex(keyBytes),
                lengths, Path);
            for (size_t length : lengths) {
                SCOPED_TRACE(std::string(c.OpenSSLName) + " key " + std::to_string(keyLength) +
                             " length " + std::to_string(length));
                const ByteArray data = Pattern(length);
                ForBothPaths([&] {
                    TQoHMACKeyMaterial material;
                    material.SetKey(keyBytes);
                    TQoHashFunction hmac(c.HMAC, &material);
                    FeedInPieces(hmac, data);
                    EXPECT_EQ(ToHex(hmac.Finish()), expected.at(length));
                    // The midstate form, the message in two parts, twice over the same pads.
                    TKvHMACMidstate midstate(c.HMAC, keyBytes);
                    const ByteView whole(data);
                    for (int round = 0; round < 2; ++round) {
                        ByteArray mac(midstate.Size());
                        midstate.Mac(whole.first(length / 3), whole.subspan(length / 3),
                                     mac.data());
                        EXPECT_EQ(ToHex(mac), expected.at(length));
                    }
                });
            }
        }
    }
}

TEST(HashFunction, LongHmacKeyIsReplacedByItsDigest) {
    const ByteArray key = Pattern(65);
    TQoHMACKeyMaterial material;
    material.SetKey(key);
    TQoHashFunction hmac(algHMACSHA256, &material);
    EXPECT_EQ(material.Key(), TQoHashFunction::Hash(algSHA256, key));

    TQoHMACKeyMaterial exact;
    exact.SetKey(Pattern(64));
    TQoHashFunction unchanged(algHMACSHA1, &exact);
    EXPECT_EQ(exact.Key(), Pattern(64));
}

TEST(HashFunction, ResetCloneAndStreams) {
    const ByteArray data = Pattern(300);
    TQoHMACKeyMaterial material;
    material.SetKey(Pattern(20));
    TQoHashFunction hmac(algHMACSHA1, &material);
    hmac.Update(data);
    const ByteArray first = hmac.Finish();
    hmac.Reset();
    hmac.Update(data);
    EXPECT_EQ(hmac.Finish(), first);
    EXPECT_EQ(TQoHashFunction::Hash(algHMACSHA1, &material, data.data(), data.size()), first);

    // A clone taken mid-way runs on independently.
    TQoHashFunction sha(algSHA256);
    sha.Update(data.data(), 100);
    std::unique_ptr<TQoHashFunction> copy = sha.Clone();
    sha.Update(data.data() + 100, 200);
    copy->Update(data.data() + 100, 50);
    EXPECT_EQ(sha.Finish(), TQoHashFunction::Hash(algSHA256, data));
    EXPECT_EQ(copy->Finish(), TQoHashFunction::Hash(algSHA256, data.data(), 150));

    struct StreamCase {
        int64_t Position;
        int64_t Count;
        size_t From;
        size_t Size;
    };
    const StreamCase streamCases[] = {
        {0, 0, 0, 300},        // to the end
        {10, 0, 10, 290},      // from the current position
        {250, 1000, 250, 50},  // cut to what remains
        {5, 7, 5, 7},
    };
    const ByteArray big = Pattern(100000);
    for (const auto& c : streamCases) {
        TQoMemoryStream stream(data);
        stream.SetPosition(c.Position);
        TQoHashFunction h(algMD5);
        h.UpdateStream(stream, c.Count);
        EXPECT_EQ(h.Finish(), TQoHashFunction::Hash(algMD5, data.data() + c.From, c.Size));
    }
    TQoMemoryStream bigStream(big);
    TQoHashFunction h(algSHA512);
    h.UpdateStream(bigStream, 0);
    EXPECT_EQ(h.Finish(), TQoHashFunction::Hash(algSHA512, big));

    TQoHashFunction partial(algSHA1);
    partial.Update(data, 290, 100);  // cut to the array
    EXPECT_EQ(partial.Finish(), TQoHashFunction::Hash(algSHA1, data.data() + 290, 10));
}

TEST(HashFunction, SizesSupportAndSsl3) {
    EXPECT_EQ(TQoHashFunction::GetDigestSizeBits(algSHA256), 256);
    EXPECT_EQ(TQoHashFunction::GetDigestSizeBits(algSSL3), 288);
    EXPECT_EQ(TQoHashFunction::GetDigestSizeBits(algHMACSHA384), 384);
    EXPECT_EQ(TQoHashFunction::GetDigestSizeBits(DigestAlgorithmToOID(algSHA1)), 160);
    EXPECT_FALSE(TQoHashFunction::IsAlgorithmSupported(algMD4));
    EXPECT_TRUE(TQoHashFunction::IsAlgorithmSupported(algSHA224));
    EXPECT_TRUE(TQoHashFunction::IsAlgorithmSupported(DigestAlgorithmToOID(algSHA384)));
    EXPECT_FALSE(TQoBuiltInHashFunction::IsAlgorithmSupported(algMD4));
    EXPECT_THROW(TQoBuiltInHashFunction::GetDigestSizeBits(algMD4),
                 EQoHashFunctionUnsupportedError);

    // MD5 followed by SHA-1 of the same input.
    const ByteArray data = Pattern(77);
    ByteArray expected = TQoHashFunction::Hash(algMD5, data);
    const ByteArray sha1 = TQoHashFunction::Hash(algSHA1, data);
    expected.insert(expected.end(), sha1.begin(), sha1.end());
    EXPECT_EQ(TQoHashFunction::Hash(algSSL3, data), expected);

    // By OID, as the image digest and the signer create it.
    TQoHashFunction byOid(DigestAlgorithmToOID(algSHA256));
    EXPECT_EQ(byOid.Algorithm(), algSHA256);
    byOid.Update(data);
    EXPECT_EQ(byOid.Finish(), TQoHashFunction::Hash(algSHA256, data));
}

TEST(HashFunction, Errors) {
    struct ErrorCase {
        const char* Name;
        std::function<void()> Act;
        int Code;
    };
    const ErrorCase cases[] = {
        {"no provider serves MD4", [] { TQoHashFunction h(algMD4); }, 88088},
        {"engine refuses MD4", [] { TQoBuiltInHashFunction h(algMD4); }, 88081},
        {"engine refuses an unknown OID",
         [] {
             TQoBuiltInHashFunction h(ByteArray{0x2a, 0x03});
         },
         88081},
        {"HMAC without a MAC key", [] { TQoBuiltInHashFunction h(algHMACSHA1, nullptr); }, 88070},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Act();
            ADD_FAILURE() << "no exception";
        } catch (const EKorvaneError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
        }
    }
    try {
        TQoBuiltInHashFunction h(ByteArray{0x2a, 0x03});
    } catch (const EQoHashFunctionUnsupportedError& e) {
        EXPECT_STREQ(e.what(), "Unsupported algorithm (1.2.3)");
    }
}

}  // namespace
}  // namespace tessary
