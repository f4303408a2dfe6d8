// Timestamp tokens held by CMS signatures: tokens and whole replies from an OpenSSL TSA read
// into timestamp objects, the signatureTimeStampToken attribute written and read back, and
// timestamping a signature through a client.
#include "cms/cms_timestamp.h"

#include <gtest/gtest.h>

#include "cms/cms_errors.h"
#include "cms/cms_message.h"
#include "cms/cms_signature.h"
#include "cms/cms_test_support.h"
#include "crypto/hash/hash_function.h"
#include "tsp/tsa_fixtures.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::cms;
using namespace test::der;

// The TimeStampResp of the test TSA for a SHA-256 digest.
ByteArray ReplyFor(const ByteArray& digest) {
    TempDir dir;
    RunOk("OPENSSL_CONF=/dev/null openssl ts -query -sha256 -digest " + ToHex(digest) +
          " -cert -out " + ShellQuote(dir / "q.tsq"));
    return TsaReply(dir, dir / "q.tsq");
}

int CodeOf(const std::function<void()>& work, int* suppl = nullptr) {
    try {
        work();
    } catch (const EQoCMSError& e) {
        if (suppl != nullptr) *suppl = e.SupplErrorCode();
        return e.ErrorCode();
    }
    return 0;
}

TEST(CMSTimestamp, ReadsTokensAndWholeReplies) {
    const ByteArray digest = TQoHashFunction::Hash(algSHA256, ByteArray{'d'});
    const ByteArray reply = ReplyFor(digest);
    const ByteArray token = Children(reply, 0).at(1);
    for (const ByteArray* input : {&token, &reply}) {
        TQoCMSTimestamp timestamp(nullptr, *input);
        EXPECT_EQ(timestamp.CMS(), *input);
        EXPECT_EQ(timestamp.TimestampType(), cvtGeneric);
        ASSERT_EQ(timestamp.SignatureCount(), 1);
        EXPECT_EQ(timestamp.GetSignature(0)->State(), cssSigned);
        EXPECT_EQ(timestamp.GetSignature(0)->Subject(), &timestamp);
        EXPECT_EQ(timestamp.Certificates().Count(), 2);  // the TSA and its CA
        ASSERT_FALSE(timestamp.TSTInfo().empty());
        EXPECT_EQ(timestamp.TSTInfo()[0], 0x30);
        EXPECT_NE(Find(token, timestamp.TSTInfo()), std::string::npos);
        ASSERT_NE(timestamp.Info(), nullptr);
        EXPECT_EQ(timestamp.Info()->HashedData(), digest);
        EXPECT_GT(timestamp.Info()->Time(), EncodeDate(2020, 1, 1));
    }
}

TEST(CMSTimestamp, UnreadableTokens) {
    // A SignedData that reads, signed by the TSA key, whose TSTInfo is not one.
    TempDir dir;
    WriteFile(dir / "content", Seq({Int({1}), Null()}));
    RunOk(
        "OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -econtent_type "
        "1.2.840.113549.1.9.16.1.4 -in " +
        ShellQuote(dir / "content") + " -signer " + ShellQuote(TsaFixture("tsa.crt")) + " -inkey " +
        ShellQuote(TsaFixture("tsa.key")) + " -outform DER -out " + ShellQuote(dir / "bad.der"));
    const ByteArray badInfo = ReadFile(dir / "bad.der");
    int suppl = 0;
    EXPECT_EQ(CodeOf([&] { TQoCMSTimestamp t(nullptr, badInfo); }, &suppl),
              CMS_ERROR_INVALID_TSP_CMS);
    EXPECT_NE(suppl, 0);

    for (const ByteArray& bytes :
         {ByteArray{}, ByteArray{0x30, 0x00}, Seq({Seq({Int({0})}), Octets({1})}),
          Seq({Oid("1.2.840.113549.1.7.1"), Ctx(0, {Octets({1})})})}) {
        suppl = 0;
        try {
            TQoCMSTimestamp t(nullptr, bytes);
            ADD_FAILURE() << "read " << ToHex(bytes);
        } catch (const EQoCMSError& e) {
            EXPECT_EQ(e.ErrorCode(), CMS_ERROR_INVALID_TSP_CMS);
            EXPECT_NE(e.SupplErrorCode(), 0);
            EXPECT_EQ(std::string(e.what()),
                      "Invalid TSP CMS (error " + std::to_string(e.SupplErrorCode()) + ")");
        }
    }
}

TEST(CMSTimestamp, TimestampAttributeWrittenAndReadBack) {
    auto certificate = LoadSigner("legacy.pfx");
    TQoSignedCMSMessage message;
    message.CreateNew(ByteArray{'t'});
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    signature.Sign(*certificate);
    const ByteArray token =
        Children(ReplyFor(TQoHashFunction::Hash(algSHA256, signature.EncryptedDigest())), 0).at(1);
    EXPECT_EQ(signature.AddTimestamp(token), 0);
    const ByteArray saved = message.SaveToBytes();
    EXPECT_NE(Find(saved, Seq({Oid("1.2.840.113549.1.9.16.2.14"), Set({token})})),
              std::string::npos);
    EXPECT_TRUE(OpenSSLVerifies(saved, PkiFixture("ee.crt")));

    TQoSignedCMSMessage reread;
    reread.Open(saved);
    TQoCMSSignature& read = *reread.GetSignature(0);
    ASSERT_EQ(read.TimestampCount(), 1);
    EXPECT_EQ(read.CustomUnsignedAttributes().Count(), 0);
    EXPECT_EQ(read.GetTimestamp(0)->CMS(), token);
    EXPECT_EQ(read.GetTimestamp(0)->Subject(), &read);
    EXPECT_EQ(ToHex(reread.SaveToBytes()), ToHex(saved));

    // Every certificate the message carries, the timestamp's included.
    TQoMemoryCertStorage all;
    reread.ExtractAllCertificates(all);
    EXPECT_EQ(all.Count(), 3);
}

// A client that answers with the test TSA, or with a fixed result.
class FakeClient : public TQoTSPClass {
  public:
    int Result = 0;
    bool Empty = false;
    ByteArray Asked;

    int Timestamp(ByteView hashedData, TKvPKIStatus& serverResult, int32_t& failureInfo,
                  ByteArray& replyCMS) override {
        Asked.assign(hashedData.begin(), hashedData.end());
        serverResult = psGranted;
        failureInfo = 0;
        replyCMS.clear();
        if (Result != 0 || Empty) return Result;
        replyCMS = Children(ReplyFor(Asked), 0).at(1);
        return 0;
    }
};

TEST(CMSTimestamp, TimestampThroughAClient) {
    auto certificate = LoadSigner("legacy.pfx");
    TQoSignedCMSMessage message;
    message.CreateNew(ByteArray{'c'});
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    FakeClient client;
    client.SetHashAlgorithm(algSHA256);
    EXPECT_EQ(CodeOf([&] { signature.AddTimestamp(client); }), CMS_ERROR_SUBJECT_NOT_SIGNED);
    EXPECT_TRUE(client.Asked.empty());

    signature.Sign(*certificate);
    EXPECT_EQ(signature.AddTimestamp(client), 0);
    EXPECT_EQ(client.Asked, OpenSSLDigest("sha256", signature.EncryptedDigest()));
    EXPECT_EQ(signature.GetTimestamp(0)->Info()->HashedData(), client.Asked);

    client.Empty = true;
    EXPECT_EQ(signature.AddTimestamp(client), -1);
    client.Result = 0x14802;
    int suppl = 0;
    EXPECT_EQ(CodeOf([&] { signature.AddTimestamp(client); }, &suppl), CMS_ERROR_TIMESTAMP_FAILED);
    EXPECT_EQ(suppl, 0x14802);
    EXPECT_EQ(signature.TimestampCount(), 1);
}

}  // namespace
}  // namespace tessary
