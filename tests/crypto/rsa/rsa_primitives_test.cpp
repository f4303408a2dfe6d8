#include "crypto/rsa/rsa_primitives.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "crypto/bigint/big_integer.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

const ByteArray kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

struct OpenSslKey {
    std::string Pem;      // private key, PEM
    ByteArray Der;        // RSAPrivateKey
    ByteArray Spki;       // SubjectPublicKeyInfo
    ByteArray RawPublic;  // RSAPublicKey
    TKvRSAPrivateKeyParts Parts;
};

// Keys made by OpenSSL once per suite: the usual sizes, one whose modulus starts below 0x80
// and one whose byte length is not a multiple of four.
class RsaPrimitives : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = std::make_unique<test::TempDir>();
        for (int bits : {1024, 2048, 3072, 4096, 2047, 1030}) {
            OpenSslKey key;
            const std::string base = *Dir / ("k" + std::to_string(bits));
            key.Pem = base + ".pem";
            test::RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                        std::to_string(bits) + " -out " + key.Pem + " 2>/dev/null");
            test::RunOk("openssl rsa -in " + key.Pem + " -traditional -outform DER -out " + base +
                        ".der 2>/dev/null");
            test::RunOk("openssl rsa -in " + key.Pem + " -pubout -outform DER -out " + base +
                        ".spki 2>/dev/null");
            test::RunOk("openssl rsa -in " + key.Pem + " -RSAPublicKey_out -outform DER -out " +
                        base + ".pub 2>/dev/null");
            key.Der = test::ReadFile(base + ".der");
            key.Spki = test::ReadFile(base + ".spki");
            key.RawPublic = test::ReadFile(base + ".pub");
            EXPECT_TRUE(RsaParsePrivateKey(key.Der, key.Parts));
            Keys[bits] = std::move(key);
        }
    }
    static void TearDownTestSuite() {
        Keys.clear();
        Dir.reset();
    }

    // command: "pkeyutl -sign ..." or "rsautl -sign" (raw PKCS#1 v1.5 type 1 padding).
    static ByteArray OpenSslSign(const OpenSslKey& key, ByteView input,
                                 const std::string& command) {
        const std::string in = *Dir / "in.bin", out = *Dir / "out.bin";
        test::WriteFile(in, input);
        test::RunOk("openssl " + command + " -inkey " + key.Pem + " -in " + in + " -out " + out +
                    " 2>/dev/null");
        return test::ReadFile(out);
    }

    static ByteArray Stripped(ByteView v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) ++i;
        return ByteArray(v.begin() + static_cast<long>(i), v.end());
    }

    static inline std::unique_ptr<test::TempDir> Dir;
    static inline std::map<int, OpenSslKey> Keys;
};

TEST_F(RsaPrimitives, DigestInfoOfSha256HasTheStandardPrefix) {
    const ByteArray digest(32, 0xAB);
    ByteArray expected = test::FromHex("3031300d060960864801650304020105000420");
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(RsaDigestInfo(kSha256Oid, digest), expected);
}

TEST_F(RsaPrimitives, SignaturesMatchOpenSslAndVerifyBothWays) {
    for (auto& [bits, key] : Keys) {
        SCOPED_TRACE(bits);
        ByteArray digest(32);
        for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(bits + i * 7);
        const ByteArray expected = OpenSslSign(key, digest, "pkeyutl -sign -pkeyopt digest:sha256");
        const ByteArray t = RsaDigestInfo(kSha256Oid, digest);
        const ByteArray n = Stripped(key.Parts.N);
        ASSERT_EQ(expected.size(), n.size());

        TQoRSAAntiTimingParams blinding;
        blinding.Init(n, key.Parts.E);
        ByteArray blinded1, blinded2, plain;
        ASSERT_TRUE(RsaSignPkcs1(t, key.Der, &blinding, blinded1));
        ASSERT_TRUE(RsaSignPkcs1(t, key.Der, &blinding, blinded2));  // next blinding pair
        ASSERT_TRUE(RsaSignPkcs1(t, key.Der, nullptr, plain));
        EXPECT_EQ(blinded1, expected);
        EXPECT_EQ(blinded2, expected);
        EXPECT_EQ(plain, expected);
        EXPECT_TRUE(RsaCheckPkcs1(t, key.Der, blinded1));

        ByteArray recovered;
        ASSERT_TRUE(RsaRecoverPkcs1(expected, key.Parts.N, key.Parts.E, recovered));
        EXPECT_EQ(recovered, t);

        for (size_t bit : {size_t(0), expected.size() * 4, expected.size() * 8 - 1}) {
            ByteArray flipped = expected;
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            ByteArray out;
            const bool opened = RsaRecoverPkcs1(flipped, key.Parts.N, key.Parts.E, out);
            EXPECT_FALSE(opened && out == t) << "bit " << bit;
            EXPECT_FALSE(RsaCheckPkcs1(t, key.Der, flipped)) << "bit " << bit;
        }
    }
}

TEST_F(RsaPrimitives, LongestPayloadFitsAndOneMoreFails) {
    const OpenSslKey& key = Keys.at(1024);
    ByteArray t(117);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i);
    ByteArray signature;
    ASSERT_TRUE(RsaSignPkcs1(t, key.Der, nullptr, signature));
    EXPECT_EQ(signature, OpenSslSign(key, t, "rsautl -sign"));
    t.push_back(0);
    EXPECT_FALSE(RsaSignPkcs1(t, key.Der, nullptr, signature));
}

TEST_F(RsaPrimitives, KeyBlobsMatchOpenSsl) {
    for (auto& [bits, key] : Keys) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(key.Parts.Count, 9);
        ByteArray n, e, rn, re;
        ASSERT_TRUE(RsaParsePublicKey(key.Spki, false, n, e));
        ASSERT_TRUE(RsaParsePublicKey(key.RawPublic, true, rn, re));
        EXPECT_EQ(n, key.Parts.N);
        EXPECT_EQ(rn, key.Parts.N);
        EXPECT_EQ(e, key.Parts.E);
        EXPECT_FALSE(RsaParsePublicKey(key.Spki, true, rn, re));
        EXPECT_FALSE(RsaParsePublicKey(key.RawPublic, false, rn, re));
        EXPECT_EQ(RsaBuildPublicKey(Stripped(n), Stripped(e), false), key.Spki);
        EXPECT_EQ(RsaBuildPublicKey(Stripped(n), Stripped(e), true), key.RawPublic);

        const ByteView values[] = {key.Parts.N,         key.Parts.E,          key.Parts.D.View(),
                                   key.Parts.P.View(),  key.Parts.Q.View(),   key.Parts.DP.View(),
                                   key.Parts.DQ.View(), key.Parts.QInv.View()};
        EXPECT_EQ(RsaBuildPrivateKey(values), key.Der);
        EXPECT_TRUE(RsaKeyIsConsistent(key.Der));
    }
    EXPECT_EQ(RsaBuildPublicKey({}, ByteArray{1, 0, 1}, true),
              test::FromHex("30080201000203010001"));
}

TEST_F(RsaPrimitives, PrivateBlobShapes) {
    const OpenSslKey& key = Keys.at(1024);
    const ByteView nine[] = {key.Parts.N,         key.Parts.E,          key.Parts.D.View(),
                             key.Parts.P.View(),  key.Parts.Q.View(),   key.Parts.DP.View(),
                             key.Parts.DQ.View(), key.Parts.QInv.View()};
    // Without the CRT values the key reads (n, e and d are there) but cannot sign.
    const ByteArray shortBlob = RsaBuildPrivateKey(std::span<const ByteView>(nine, 3));
    TKvRSAPrivateKeyParts parts;
    ASSERT_TRUE(RsaParsePrivateKey(shortBlob, parts));
    EXPECT_EQ(parts.Count, 4);
    EXPECT_EQ(parts.D.Bytes(), key.Parts.D.Bytes());
    ByteArray signature;
    EXPECT_FALSE(
        RsaSignPkcs1(RsaDigestInfo(kSha256Oid, ByteArray(32, 1)), shortBlob, nullptr, signature));
    EXPECT_FALSE(RsaKeyIsConsistent(shortBlob));

    ByteArray badVersion = key.Der;
    // The version INTEGER follows the SEQUENCE header (30 82 xx xx 02 01 00).
    ASSERT_EQ(badVersion[6], 0x00);
    badVersion[6] = 0x01;
    ByteArray truncated(key.Der.begin(), key.Der.end() - 1);
    ByteArray trailing = key.Der;
    trailing.push_back(0);
    for (const ByteArray& blob : {badVersion, truncated, trailing, ByteArray{}, ByteArray{0x30}}) {
        EXPECT_FALSE(RsaParsePrivateKey(blob, parts));
        EXPECT_FALSE(RsaSignPkcs1(ByteArray(20, 1), blob, nullptr, signature));
    }

    // Swapping p and q (without fixing qInv) breaks consistency of the CRT values only.
    const ByteView swapped[] = {key.Parts.N,         key.Parts.E,          key.Parts.D.View(),
                                key.Parts.P.View(),  key.Parts.P.View(),   key.Parts.DP.View(),
                                key.Parts.DQ.View(), key.Parts.QInv.View()};
    EXPECT_FALSE(RsaKeyIsConsistent(RsaBuildPrivateKey(swapped)));
}

// Encodings built by hand, raised to d with our arithmetic, and opened again.
TEST_F(RsaPrimitives, RecoverRejectsMalformedEncodings) {
    const OpenSslKey& key = Keys.at(1024);
    const ByteArray n = Stripped(key.Parts.N);
    const size_t k = n.size();
    const ByteArray t = {0xDE, 0xAD, 0xBE, 0xEF};
    auto em = [&](uint8_t first, uint8_t type, size_t ffCount, bool separator) {
        ByteArray out = {first, type};
        out.insert(out.end(), ffCount, 0xFF);
        if (separator) out.push_back(0);
        out.insert(out.end(), t.begin(), t.end());
        return out;
    };
    struct Case {
        const char* name;
        ByteArray em;
        bool accepted;
    };
    const size_t full = k - 3 - t.size();
    const Case cases[] = {
        {"well formed", em(0, 1, full, true), true},
        {"block type 2", em(0, 2, full, true), false},
        {"no separator", em(0, 1, full + 1, false), false},
        {"leading 01", em(1, 1, full, true), false},
    };
    TLIntPtr m = BigCreate(), d = BigCreate(), nn = BigCreate(), s = BigCreate();
    BigFromBytes(*d, key.Parts.D.View());
    BigFromBytes(*nn, n);
    auto sign = [&](const ByteArray& encoded) {
        BigFromBytes(*m, encoded);
        BigModPow(*m, *d, *nn, true, nullptr, nullptr, *s);
        ByteArray value = BigToMinimalByteArray(*s);
        value.insert(value.begin(), k - value.size(), 0);
        return value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.em.size(), k);
        ByteArray out;
        EXPECT_EQ(RsaRecoverPkcs1(sign(c.em), n, key.Parts.E, out), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(out, t);
        }
    }
    // Seven FF bytes are too few; eight are enough.
    for (size_t ff : {size_t(7), size_t(8)}) {
        ByteArray shortPad = {0, 1};
        shortPad.insert(shortPad.end(), ff, 0xFF);
        shortPad.push_back(0);
        shortPad.insert(shortPad.end(), k - shortPad.size(), 0x42);
        ByteArray out;
        EXPECT_EQ(RsaRecoverPkcs1(sign(shortPad), n, key.Parts.E, out), ff == 8);
    }

    // A value at or above n is refused rather than reduced.
    ByteArray valid;
    ASSERT_TRUE(RsaSignPkcs1(t, key.Der, nullptr, valid));
    TLIntPtr sum = BigCreate();
    BigFromBytes(*s, valid);
    BigAdd(*s, *nn, *sum);
    ByteArray out;
    EXPECT_FALSE(RsaRecoverPkcs1(BigToMinimalByteArray(*sum), n, key.Parts.E, out));

    // The signature is exactly as long as n: a leading zero octet more is refused
    // (RFC 8017 8.2.2 step 1), as is the value without its first octet.
    EXPECT_TRUE(RsaRecoverPkcs1(valid, n, key.Parts.E, out));
    EXPECT_FALSE(RsaRecoverPkcs1(JoinBytes(ByteArray{0}, valid), n, key.Parts.E, out));
    EXPECT_FALSE(RsaRecoverPkcs1(ByteView(valid).subspan(1), n, key.Parts.E, out));

    // Size query: a short output reports the length of n as given.
    uint8_t small[4];
    size_t size = sizeof(small);
    EXPECT_FALSE(RsaRecoverPkcs1(valid, key.Parts.N, key.Parts.E, small, size));
    EXPECT_EQ(size, key.Parts.N.size());
}

TEST(RsaAntiTimingParams, RefusesPairsBeforeInitAndRenewsThem) {
    TQoRSAAntiTimingParams params;
    TLIntPtr vi = BigCreate(), vf = BigCreate(), vi2 = BigCreate(), vf2 = BigCreate();
    try {
        params.GetNextBlindingPair(*vi, *vf);
        ADD_FAILURE() << "expected an error";
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), 514);
        EXPECT_STREQ(e.what(), "Anti timing attack parameters are not initialized");
    }
    // n = 61·53 = 3233, e = 17.
    params.Init(ByteArray{0x0C, 0xA1}, ByteArray{17});
    params.GetNextBlindingPair(*vi, *vf);
    params.GetNextBlindingPair(*vi2, *vf2);
    TLIntPtr n = BigCreate(), e = BigCreate(), t = BigCreate(), one = BigCreate();
    BigFromHex(*n, "CA1");
    BigFromHex(*e, "11");
    // vi·vf^e = 1 mod n, and the next pair is the square of the first.
    BigModPow(*vf, *e, *n, true, nullptr, nullptr, *t);
    BigMul(*t, *vi, *t);
    BigMod(*t, *n, *t);
    EXPECT_TRUE(BigEqual(*t, *one));
    BigMul(*vf, *vf, *t);
    BigMod(*t, *n, *t);
    EXPECT_TRUE(BigEqual(*t, *vf2));
    params.Reset();
    EXPECT_FALSE(params.Initialized());
}

}  // namespace
}  // namespace tessary
