// Unsigned attributes of CMS signatures: countersignatures made and read, the Authenticode
// timestamp attribute kept byte for byte, and the DER order they are saved in.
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

// Attribute type under which Authenticode stores a timestamp token among the unsigned attributes.
// TimestampCount does not count it, so the tests reach it through the custom unsigned attributes.
const ByteArray kAuthenticodeTimestampOid = TextToOid("1.3.6.1.4.1.311.3.3.1");

// A new message over data with one signed SHA-256 signature.
std::unique_ptr<TQoSignedCMSMessage> SignedMessage(const TQoX509Certificate& certificate,
                                                   const ByteArray& data) {
    // The content has to be set before a signature is added, and the algorithm before Sign, since
    // Sign computes the digest. The signature belongs to the message, which is why the message is
    // returned and callers fetch the signature again by index.
    auto message = std::make_unique<TQoSignedCMSMessage>();
    message->CreateNew(data);
    TQoCMSSignature& signature = *message->GetSignature(message->AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    signature.Sign(certificate);
    return message;
}

// A timestamp token for the digest from the test TSA (the second element of its reply).
ByteArray TokenFor(const ByteArray& digest, const std::string& section = "") {
    // One directory serves both the query and the reply, so it has to outlive the TsaReply call.
    TempDir dir;
    RunOk("OPENSSL_CONF=/dev/null openssl ts -query -sha256 -digest " + ToHex(digest) +
          " -cert -out " + ShellQuote(dir / "q.tsq"));
    const ByteArray reply = TsaReply(dir, dir / "q.tsq", section);
    // A reply that carries a status but no token has a single child, so at(1) throws here instead
    // of handing an empty token to the test.
    return Children(reply, 0).at(1);
}

// Checks a bare RSA signature over data with the public key taken out of a PEM certificate, so no
// CMS parsing takes part. The verification goes through Run and its exit code because a mismatch
// is an answer (false), not a failed command.
bool VerifiesWithKey(const ByteArray& data, const ByteArray& signature, const std::string& cert,
                     const std::string& digest) {
    TempDir dir;
    WriteFile(dir / "data", data);
    WriteFile(dir / "sig", signature);
    RunOk("openssl x509 -in " + ShellQuote(cert) + " -pubkey -noout > " +
          ShellQuote(dir / "pub.pem"));
    return Run("openssl dgst -" + digest + " -verify " + ShellQuote(dir / "pub.pem") +
               " -signature " + ShellQuote(dir / "sig") + " " + ShellQuote(dir / "data"))
               .ExitCode == 0;
}

TEST(CMSUnsignedAttributes, AuthenticodeTimestampIsKeptByteForByte) {
    auto certificate = LoadSigner("legacy.pfx");
    auto message = SignedMessage(*certificate, ByteArray{'t', 's'});
    TQoCMSSignature& signature = *message->GetSignature(0);
    // The timestamp covers the signature value, not the content, so the token can be requested
    // once the message is signed and not before.
    const ByteArray token = TokenFor(TQoHashFunction::Hash(algSHA256, signature.EncryptedDigest()));

    // SetCount makes room before the type and the values are set by index. Values are complete DER
    // elements, so the token goes in with its own tag and length.
    TQoPKCS7Attributes& custom = signature.CustomUnsignedAttributes();
    custom.SetCount(1);
    custom.SetAttribute(0, kAuthenticodeTimestampOid);
    *custom.GetValues(0) = {token};
    const ByteArray saved = message->SaveToBytes();
    // The unsigned attributes form an implicit [1] in the SignerInfo, hence the tag 0xA1 in place
    // of the SET tag. With a single attribute the whole element can be searched for, so a second
    // attribute or a re-encoded token would change the length and miss.
    const ByteArray attribute = Seq({Oid("1.3.6.1.4.1.311.3.3.1"), Set({token})});
    EXPECT_NE(Find(saved, Element(0xA1, attribute)), std::string::npos);
    // Unsigned attributes lie outside the signed bytes, so adding one after signing must not
    // disturb verification.
    EXPECT_TRUE(OpenSSLVerifies(saved, PkiFixture("ee.crt")));

    TQoSignedCMSMessage reread;
    reread.Open(saved);
    TQoCMSSignature& read = *reread.GetSignature(0);
    // The token stays a custom attribute on reading and does not become a timestamp object, which
    // is what lets it be written back unchanged.
    EXPECT_EQ(read.TimestampCount(), 0);
    ASSERT_EQ(read.CustomUnsignedAttributes().Count(), 1);
    EXPECT_EQ(read.CustomUnsignedAttributes().GetAttribute(0), kAuthenticodeTimestampOid);
    EXPECT_EQ(*read.CustomUnsignedAttributes().GetValues(0), std::vector<ByteArray>{token});
    EXPECT_EQ(ToHex(reread.SaveToBytes()), ToHex(saved));
}

TEST(CMSUnsignedAttributes, CountersignatureMadeReadAndSavedInDerOrder) {
    auto certificate = LoadSigner("legacy.pfx");
    auto message = SignedMessage(*certificate, ByteArray{'c', 's'});
    TQoCMSSignature& parent = *message->GetSignature(0);

    // A countersignature signed before its parent is refused.
    {
        // A separate message keeps the failed attempt away from the one examined below. A
        // countersignature digests its parent's signature value, and this parent has none yet.
        TQoSignedCMSMessage early;
        early.CreateNew(ByteArray{1});
        TQoCMSSignature& unsignedParent = *early.GetSignature(early.AddSignature());
        TQoCMSSignature& counter =
            *unsignedParent.GetCountersignature(unsignedParent.AddCountersignature());
        try {
            counter.Sign(*certificate);
            FAIL() << "countersigned an unsigned signature";
        } catch (const EQoCMSError& e) {
            EXPECT_EQ(e.ErrorCode(), CMS_ERROR_SUBJECT_NOT_SIGNED);
            EXPECT_STREQ(e.what(), "No signed data found");
        }
    }

    TQoCMSSignature& counter = *parent.GetCountersignature(parent.AddCountersignature());
    counter.SetDigestAlgorithm(algSHA256);
    // The signing time is a signed attribute, so it must be set before Sign. A fixed date lets the
    // reread value be compared.
    counter.SetSigningTime(EncodeDate(2024, 5, 6));
    counter.Sign(*certificate);
    // A countersignature must not carry a content-type attribute, since it signs another signature
    // and not a typed content. FindAttribute answers -1 for an absent type.
    EXPECT_EQ(
        counter.PKCS7Signer().AuthenticatedAttributes().FindAttribute(OidContentTypeAttribute()),
        -1);
    // Added first, but its encoding is longer than the countersignature's, so DER order puts
    // it second.
    TQoPKCS7Attributes& custom = parent.CustomUnsignedAttributes();
    // The 2000-byte OCTET STRING makes a SET of 2008 bytes in content. With the 11 bytes of the
    // encoded type the attribute starts 30 82 07 E3, so the comparison with the other attribute is
    // settled in the length octets.
    custom.SetCount(1);
    custom.SetAttribute(0, TextToOid("1.3.6.1.4.1.99999.1"));
    *custom.GetValues(0) = {Octets(ByteArray(2000, 0x42))};
    const ByteArray saved = message->SaveToBytes();
    EXPECT_TRUE(OpenSSLVerifies(saved, PkiFixture("ee.crt")));

    // The written list is rebuilt by SaveToBytes from the countersignatures and the custom
    // attributes, so it is inspected after the save.
    const TQoPKCS7Attributes& written = parent.PKCS7Signer().UnauthenticatedAttributes();
    ASSERT_EQ(written.Count(), 2);
    EXPECT_EQ(written.GetAttribute(0), OidCounterSignatureAttribute());
    EXPECT_EQ(written.GetAttribute(1), TextToOid("1.3.6.1.4.1.99999.1"));

    TQoSignedCMSMessage reread;
    reread.Open(saved);
    TQoCMSSignature& readParent = *reread.GetSignature(0);
    ASSERT_EQ(readParent.CountersignatureCount(), 1);
    // Reading sorts the two attributes apart: the countersignature becomes an object of its own,
    // and just the private attribute is left among the custom ones.
    EXPECT_EQ(readParent.CustomUnsignedAttributes().Count(), 1);
    TQoCMSSignature& readCounter = *readParent.GetCountersignature(0);
    EXPECT_EQ(readCounter.State(), cssSigned);
    EXPECT_EQ(readCounter.Subject(), &readParent);
    // What a countersignature digests is its parent's signature value, so the expected hash is
    // taken over EncryptedDigest and not over the content.
    EXPECT_EQ(readCounter.MessageDigest(), OpenSSLDigest("sha256", readParent.EncryptedDigest()));
    EXPECT_NEAR(readCounter.SigningTime(), EncodeDate(2024, 5, 6), 1e-6);
    // The signature covers the DER form of the signed attributes, so that form is what the key is
    // checked against.
    EXPECT_TRUE(VerifiesWithKey(readCounter.PKCS7Signer().AuthenticatedAttributesPlain(),
                                readCounter.EncryptedDigest(), PkiFixture("ee.crt"), "sha256"));
    EXPECT_EQ(ToHex(reread.SaveToBytes()), ToHex(saved));

    // Unsorted when the option says so: insertion order (custom first).
    parent.SetSigningOptions(parent.SigningOptions() | csoImzagerMIMCompatibility);
    // The order is chosen while saving, so the option takes effect with this second save. No new
    // signature is needed, since the order of unsigned attributes is not signed.
    message->SaveToBytes();
    EXPECT_EQ(parent.PKCS7Signer().UnauthenticatedAttributes().GetAttribute(0),
              TextToOid("1.3.6.1.4.1.99999.1"));
}

TEST(CMSUnsignedAttributes, UnreadableCountersignatureValues) {
    auto certificate = LoadSigner("legacy.pfx");
    auto message = SignedMessage(*certificate, ByteArray{'u'});
    TQoCMSSignature& parent = *message->GetSignature(0);
    TQoCMSSignature& counter = *parent.GetCountersignature(parent.AddCountersignature());
    counter.Sign(*certificate);
    // A complete SignerInfo, which is the value format of a countersignature attribute. The other
    // value is a well-formed SEQUENCE that holds too few elements to be one.
    const ByteArray good = counter.PKCS7Signer().Encode();
    const ByteArray bad = Seq({Int({1}), Null()});

    // One attribute with a good and a bad value, one with the bad value alone.
    TQoPKCS7Signer record;
    // The copy keeps the edits away from parent, which is used again in the second half of the
    // test.
    record.Assign(parent.PKCS7Signer());
    TQoPKCS7Attributes& u = record.UnauthenticatedAttributes();
    u.Clear();
    u.SetCount(2);
    u.SetAttribute(0, OidCounterSignatureAttribute());
    *u.GetValues(0) = {bad, good};
    u.SetAttribute(1, OidCounterSignatureAttribute());
    *u.GetValues(1) = {bad};

    TQoCMSSignature read(nullptr);
    read.LoadFromSigner(record);
    // Of the three values the good one becomes the countersignature, although a bad one stands
    // before it in the same attribute. An unreadable value does not stop the load and remains
    // available as a custom attribute.
    EXPECT_EQ(read.CountersignatureCount(), 1);
    ASSERT_EQ(read.CustomUnsignedAttributes().Count(), 1);
    EXPECT_EQ(*read.CustomUnsignedAttributes().GetValues(0), std::vector<ByteArray>{bad});
    // Writing turns the two parts back into two attributes, one for the countersignature and one
    // for the custom entry.
    read.WriteUnsignedAttributes();
    EXPECT_EQ(read.PKCS7Signer().UnauthenticatedAttributes().Count(), 2);

    struct Case {
        ByteArray Bytes;
        int Code;
        int Suppl;
    };
    // The first three inputs are not exactly one SEQUENCE: empty, an OCTET STRING, and a good
    // value with trailing bytes. They give the invalid code with no supplementary code (-1). The
    // last two are a SEQUENCE that fails as a SignerInfo, so the parser's own error is passed on;
    // five elements with version 5 are reported for the version.
    const Case cases[] = {
        {{}, CMS_ERROR_INVALID_COUNTERSIGNATURE, -1},
        {Octets({1, 2}), CMS_ERROR_INVALID_COUNTERSIGNATURE, -1},
        {Cat({good, Null()}), CMS_ERROR_INVALID_COUNTERSIGNATURE, -1},
        {bad, CMS_ERROR_MALFORMED_COUNTERSIGNATURE, PKCS7_ERROR_INVALID_SIGNER_INFO},
        {Seq({Int({5}), Null(), Null(), Null(), Null()}), CMS_ERROR_MALFORMED_COUNTERSIGNATURE,
         PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION},
    };
    for (const Case& c : cases) {
        try {
            parent.AddCountersignature(c.Bytes);
            ADD_FAILURE() << "read " << ToHex(c.Bytes);
        } catch (const EQoCMSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code) << ToHex(c.Bytes);
            EXPECT_EQ(e.SupplErrorCode(), c.Suppl) << ToHex(c.Bytes);
            EXPECT_STREQ(e.what(), "Invalid countersignature");
        }
    }
    // The five refused values left no half-built entry behind, so the next good one gets index 1.
    EXPECT_EQ(parent.CountersignatureCount(), 1);
    EXPECT_EQ(parent.AddCountersignature(good), 1);
}

}  // namespace
}  // namespace tessary
