// The PKCS#7 codec against signed data from independent writers (openssl cms and smime, the
// Authenticode blob osslsigncode writes), and its result codes and writer rules.
#include "cms/pkcs7_message.h"

#include <gtest/gtest.h>

#include "pki/der_builder.h"
#include "pki/pki_fixtures.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::der;

// The content bytes of a short OBJECT IDENTIFIER.
ByteArray OidContent(const std::string& dotted) {
    // Skips the tag and a single length octet, so the identifier must have fewer than 128 content
    // octets.
    ByteArray der = Oid(dotted);
    return ByteArray(der.begin() + 2, der.end());
}

// What a fixture must read as: the number of embedded certificates, whether the content is inside
// the message, and whether the signer is named by key identifier instead of issuer and serial
// number.
struct BlobCase {
    const char* File;
    int Certificates;
    bool Attached;
    bool KeyId;
};

class Pkcs7Blob : public ::testing::TestWithParam<BlobCase> {};

// Checks one blob three ways: the parsed fields against the signer's certificate, the kept signed
// attributes against openssl, and the written message against the octets read.
TEST_P(Pkcs7Blob, ReadsAndWritesBackIdentically) {
    const BlobCase& c = GetParam();
    ByteArray blob = ReadFile(PkiFixture(c.File));
    // A second octet of 0x80 means an indefinite length, and such a file is taken whole. Otherwise
    // the outer element is cut out, because the reader refuses octets after the ContentInfo and
    // the comparison with the written form would fail as well.
    if (blob[1] != 0x80) blob.resize(ReadItem(blob, 0).Whole(blob).size());  // drop file padding

    TQoPKCS7Message message;
    ASSERT_EQ(message.LoadFromBuffer(blob), 0);
    ASSERT_EQ(message.ContentType(), ctSignedData);
    TQoPKCS7SignedData& sd = message.SignedData();
    EXPECT_EQ(sd.Certificates().Count(), c.Certificates);
    // This has to stop the test on failure, since the signer is dereferenced on the next line.
    ASSERT_EQ(sd.SignerCount(), 1);
    TQoPKCS7Signer& signer = *sd.GetSigner(0);

    TQoX509Certificate ee;
    ee.LoadFromBuffer(ReadFile(PkiFixture("ee.der")));
    // CMS ties the SignerInfo version to the kind of identifier: 3 goes with a subject key
    // identifier, 1 with issuer and serial number. The identifier itself must equal the one in the
    // certificate's extension.
    if (c.KeyId) {
        EXPECT_EQ(signer.Issuer().IssuerType(), itSubjectKeyIdentifier);
        EXPECT_EQ(signer.Version(), 3);
        EXPECT_EQ(signer.Issuer().SubjectKeyIdentifier(), ee.Extensions().SubjectKeyIdentifier());
    } else {
        EXPECT_EQ(signer.Issuer().IssuerType(), itIssuerAndSerialNumber);
        EXPECT_EQ(signer.Issuer().SerialNumber(), GetOriginalSerialNumber(ee));
        EXPECT_TRUE(CompareRDN(signer.Issuer().Issuer(), ee.IssuerRDN()));
    }
    // The Authenticode blob signs a structure of its own and not the data file, so its content is
    // left out of this comparison.
    if (c.Attached && std::string(c.File) != "authenticode.p7") {
        EXPECT_EQ(sd.Content(), ReadFile(PkiFixture("data.txt")));
    }
    if (!c.Attached) {
        EXPECT_EQ(sd.ContentPartCount(), 0);
    }

    // The signed attributes as kept are exactly what the signature covers.
    TempDir dir;
    // The signature is computed over the attributes with the SET tag 0x31, not the 0xA0 they carry
    // inside the SignerInfo. Since openssl hashes this file as it stands, a wrong tag or a
    // re-sorted list would fail the check.
    WriteFile(dir / "attrs.der", signer.AuthenticatedAttributesPlain());
    WriteFile(dir / "sig.bin", signer.EncryptedDigest());
    RunOk("openssl x509 -in " + ShellQuote(PkiFixture("ee.crt")) + " -pubkey -noout > " +
          ShellQuote(dir / "pub.pem"));
    // With -sha256 fixed here, a new fixture in the list below has to be signed with SHA-256 and
    // the key of ee.crt.
    EXPECT_NE(RunOk("openssl dgst -sha256 -verify " + ShellQuote(dir / "pub.pem") + " -signature " +
                    ShellQuote(dir / "sig.bin") + " " + ShellQuote(dir / "attrs.der"))
                  .find("Verified OK"),
              std::string::npos);

    // Both switches make the writer reuse the octets it read. The blobs with indefinite lengths or
    // other encodings depend on this, since a rewrite from the object model need not choose the
    // same form.
    sd.SetPreserveCachedContent(true);
    sd.SetPreserveCachedElements(true);
    // Compared as hex so that a failure prints readable text.
    EXPECT_EQ(ToHex(message.Encode()), ToHex(blob));

    TQoMemoryStream saved;
    message.SaveToStream(saved);
    EXPECT_EQ(ToHex(saved.Bytes()), ToHex(blob));
}

INSTANTIATE_TEST_SUITE_P(Writers, Pkcs7Blob,
                         ::testing::Values(BlobCase{"cms-detached.p7s", 3, false, false},
                                           BlobCase{"cms-attached.p7s", 1, true, false},
                                           BlobCase{"cms-keyid.p7s", 1, true, true},
                                           BlobCase{"cms-ber.p7s", 1, true, true},
                                           BlobCase{"smime.p7s", 1, false, false},
                                           BlobCase{"authenticode.p7", 1, true, false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // cms-detached.p7s becomes cms_detached. The part before the first
                             // dot must stay unique among the cases, as duplicate names are
                             // refused.
                             std::string n = info.param.File;
                             n = n.substr(0, n.find('.'));
                             for (auto& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST(Pkcs7Message, RewritesWithoutCachesLikeTheWriter) {
    // Definite-length DER from openssl re-encodes to the same bytes from the object model.
    for (const char* file : {"cms-attached.p7s", "cms-detached.p7s"}) {
        ByteArray blob = ReadFile(PkiFixture(file));
        TQoPKCS7Message message;
        ASSERT_EQ(message.LoadFromBuffer(blob), 0);
        // The length form is taken over from the input: a definite-length message leaves the
        // switch off, and Encode then writes definite lengths again.
        EXPECT_FALSE(message.UseUndefSize());
        EXPECT_EQ(ToHex(message.Encode()), ToHex(blob)) << file;
    }
    // The Authenticode content sits directly in [0]; implicit content writes it back so.
    ByteArray blob = ReadFile(PkiFixture("authenticode.p7"));
    // The file may be longer than its outer element, and the reader accepts nothing after that
    // element.
    blob.resize(ReadItem(blob, 0).Whole(blob).size());
    TQoPKCS7Message message;
    ASSERT_EQ(message.LoadFromBuffer(blob), 0);
    EXPECT_TRUE(message.SignedData().IsMultipart());
    EXPECT_EQ(message.SignedData().ContentType(), OidContent("1.3.6.1.4.1.311.2.1.4"));
    message.SetUseImplicitContent(true);
    EXPECT_EQ(ToHex(message.Encode()), ToHex(blob));
}

TEST(Pkcs7Message, Base64FormsLoadLikeDer) {
    ByteArray blob = ReadFile(PkiFixture("cms-attached.p7s"));
    std::string b64 = RunOk("openssl base64 -in " + ShellQuote(PkiFixture("cms-attached.p7s")));
    ByteArray narrow(b64.begin(), b64.end()), wide;
    // Each character is followed by a zero octet, which is UTF-16 little-endian text without a
    // byte order mark. The line breaks openssl puts into its base64 are widened too, so both forms
    // also test that they are skipped.
    for (uint8_t c : narrow) wide.insert(wide.end(), {c, 0});
    for (const ByteArray* input : {&narrow, &wide}) {
        TQoPKCS7Message message;
        ASSERT_EQ(message.LoadFromBuffer(*input), 0);
        // No cache switch is set here. The comparison still holds because this fixture rewrites
        // identically from the object model, as the test above shows.
        EXPECT_EQ(message.Encode(), blob);
    }
}

// Takes the list by value, so the caller's children stay as they were while one more is put at the
// end.
std::vector<ByteArray> Cat2(std::vector<ByteArray> list, const ByteArray& more) {
    list.push_back(more);
    return list;
}

// A SignedData around the given pieces, in a ContentInfo.
ByteArray SignedData(const ByteArray& version, const std::vector<ByteArray>& rest) {
    // The syntax fixes the order: version, digestAlgorithms, then the caller's pieces, which must
    // come as encapContentInfo, optional [0] certificates, optional [1] CRLs and signerInfos. The
    // digestAlgorithms set is left empty, which the reader accepts. The version is given as
    // content octets, so {0, 5} makes an INTEGER with a leading zero.
    std::vector<ByteArray> children{Int(version), Set({})};
    children.insert(children.end(), rest.begin(), rest.end());
    return Seq({Oid("1.2.840.113549.1.7.2"), Ctx(0, {Rebuild(0x30, children)})});
}

// The smallest SignerInfo that reads: version, identifier, digest algorithm, signature algorithm
// and signature, with no attributes. The signature is three arbitrary octets, which is enough
// because loading parses and does not verify. Without it four elements remain, one too few.
ByteArray SignerInfo(const ByteArray& version, const ByteArray& sid, bool withSignature = true) {
    std::vector<ByteArray> children{Int(version), sid, Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()}),
                                    Seq({Oid("1.2.840.113549.1.1.1"), Null()})};
    if (withSignature) children.push_back(Octets({1, 2, 3}));
    return Rebuild(0x30, children);
}

TEST(Pkcs7Message, ResultCodes) {
    // No [0] follows the type, as in a detached signature, so the cases need no content octets.
    const ByteArray encap = Seq({Oid("1.2.840.113549.1.7.1")});
    const ByteArray issuer =
        Seq({Seq({Set({Seq({Oid("2.5.4.3"), Element(0x0C, {'x'})})})}), Int({0x00, 0x8F})});
    const ByteArray goodSigner = SignerInfo({1}, issuer);
    struct Case {
        const char* Name;
        ByteArray Input;
        int Code;
    };
    // Version 5 is the highest accepted for SignedData, and it is judged by value: 00 05 passes as
    // 5 while 6 fails. A bad signer, name or algorithm fails the whole message with the code of
    // the innermost part at fault. An embedded certificate that does not parse is only skipped,
    // and an unknown content type is accepted by default.
    const Case cases[] = {
        {"garbage", FromHex("ff0102"), PKCS7_ERROR_INVALID_ASN_DATA},
        {"ContentInfo not a SEQUENCE", Set({Oid("1.2.840.113549.1.7.1")}),
         PKCS7_ERROR_INVALID_CONTENT_INFO},
        {"identifier of signed data alone", Seq({Oid("1.2.840.113549.1.7.2")}),
         PKCS7_ERROR_INVALID_SIGNED_DATA},
        {"version 5", SignedData({5}, {encap, Set({goodSigner})}), 0},
        {"version 00 05", SignedData({0, 5}, {encap, Set({goodSigner})}), 0},
        {"version 6", SignedData({6}, {encap, Set({goodSigner})}),
         PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION},
        {"data not an OCTET STRING", Seq({Oid("1.2.840.113549.1.7.1"), Ctx(0, {Int({1})})}),
         PKCS7_ERROR_INVALID_DATA},
        {"signer with four elements",
         SignedData({1}, {encap, Set({SignerInfo({1}, issuer, false)})}),
         PKCS7_ERROR_INVALID_SIGNER_INFO},
        {"signer version 2", SignedData({1}, {encap, Set({SignerInfo({2}, issuer)})}),
         PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION},
        {"signer sid neither", SignedData({1}, {encap, Set({SignerInfo({1}, Int({1}))})}), -1},
        {"name with an empty RDN",
         SignedData({1}, {encap, Set({SignerInfo({1}, Seq({Seq({Set({})}), Int({1})}))})}),
         PKCS7_ERROR_INVALID_ISSUER},
        {"bad digest algorithm",
         SignedData({1}, {encap, Set({Seq({Int({1}), issuer, Seq({Int({1})}),
                                           Seq({Oid("1.2.840.113549.1.1.1")}), Octets({1})})})}),
         PKCS7_ERROR_INVALID_ALGORITHM},
        {"unparsable certificate skipped",
         SignedData({1}, {encap, Ctx(0, {Seq({Int({1})})}), Set({goodSigner})}), 0},
        {"CRLs without certificates",
         SignedData({1}, {encap, Ctx(1, {Seq({Int({1})})}), Set({goodSigner})}), 0},
        {"unknown content type", Seq({Oid("1.2.3.4"), Ctx(0, {Int({7})})}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new message for each case keeps the result of one load from reaching the next.
        TQoPKCS7Message message;
        EXPECT_EQ(message.LoadFromBuffer(c.Input), c.Code);
    }

    // Unknown content types are refused only after this switch is turned off, and it must be set
    // before loading.
    TQoPKCS7Message strict;
    strict.SetAllowUnknownContentTypes(false);
    EXPECT_EQ(strict.LoadFromBuffer(Seq({Oid("1.2.3.4")})), PKCS7_ERROR_UNKNOWN_DATA_TYPE);
}

// Reading is exact: every field where the syntax puts it and nothing after the last one, a
// fault anywhere failing the whole message. What is well formed but not DER (or not written as
// this codec writes it) still reads, by the BER rules, and is marked so.
TEST(Pkcs7Message, ExactReading) {
    const ByteArray encap = Seq({Oid("1.2.840.113549.1.7.1")});
    const ByteArray issuer =
        Seq({Seq({Set({Seq({Oid("2.5.4.3"), Element(0x0C, {'x'})})})}), Int({0x00, 0x8F})});
    const ByteArray signer = SignerInfo({1}, issuer);
    const ByteArray good = SignedData({1}, {encap, Set({signer})});
    // The five fields of the good signer plus [1] unsigned attributes, which makes six. The NULL
    // added in the case below thus stands behind the last field the syntax allows.
    std::vector<ByteArray> withUnsigned = Children(signer);
    withUnsigned.push_back(Ctx(1, {Seq({Oid("1.2.3"), Set({Null()})})}));
    ByteArray indefinite = good;  // the ContentInfo SEQUENCE with an indefinite length
    // The outer content is 95 octets, so its length is the single octet 0x5F at index 1. It is
    // swapped for 0x80, and two zero octets are added as the end-of-contents mark. If the message
    // grew past 127 octets, the length would take more than one octet and this edit would break
    // it.
    indefinite.erase(indefinite.begin() + 1, indefinite.begin() + 2);
    indefinite.insert(indefinite.begin() + 1, 0x80);
    indefinite.insert(indefinite.end(), {0x00, 0x00});
    // The first group places an extra field at each level, and the code names the level that found
    // it. The truncated element differs: its inner SEQUENCE claims five octets where one is left,
    // so the fault is reported as bad ASN.1 and not as a bad SignerInfo. The last four messages
    // load with code 0 but are marked as not DER, among them a SignerInfo with version 0 where
    // issuer and serial number call for 1.
    const struct {
        const char* Name;
        ByteArray Input;
        int Code;
        bool DER;  // for a message that reads
    } cases[] = {
        {"DER", good, 0, true},
        {"an octet after the ContentInfo", Cat({good, {0x00}}), PKCS7_ERROR_INVALID_ASN_DATA, true},
        {"a field after the ContentInfo's content",
         Seq({Oid("1.2.840.113549.1.7.2"), Children(good)[1], Null()}),
         PKCS7_ERROR_INVALID_CONTENT_INFO, true},
        {"a field after the signerInfos", SignedData({1}, {encap, Set({signer}), Null()}),
         PKCS7_ERROR_INVALID_SIGNED_DATA, true},
        {"a field after the unsigned attributes",
         SignedData({1}, {encap, Set({Rebuild(0x30, Cat2(withUnsigned, Null()))})}),
         PKCS7_ERROR_INVALID_SIGNER_INFO, true},
        {"a field after the signature",
         SignedData({1}, {encap, Set({Rebuild(0x30, Cat2(Children(signer), Null()))})}),
         PKCS7_ERROR_INVALID_SIGNER_INFO, true},
        {"a truncated element inside the unsigned attributes",
         SignedData({1}, {encap, Set({Rebuild(0x30, Cat2(Children(signer),
                                                         Element(0xA1, {0x30, 0x05, 0x06})))})}),
         PKCS7_ERROR_INVALID_ASN_DATA, true},
        {"an indefinite length", indefinite, 0, false},
        {"a version of two octets", SignedData({0, 1}, {encap, Set({signer})}), 0, false},
        {"a SignerInfo version that does not fit its identifier",
         SignedData({1}, {encap, Set({SignerInfo({0}, issuer)})}), 0, false},
        {"an empty list of unsigned attributes",
         SignedData({1}, {encap, Set({Rebuild(0x30, Cat2(Children(signer), Ctx(1, {})))})}), 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoPKCS7Message message;
        EXPECT_EQ(message.LoadFromBuffer(c.Input), c.Code);
        // The DER mark is compared only for messages that load; in the refused cases the value in
        // the table is a filler.
        if (c.Code == 0) {
            EXPECT_EQ(message.ReceivedAsDER(), c.DER);
        }
    }
}

TEST(Pkcs7Message, SignerFieldsAndRewriting) {
    const ByteArray encap = Seq({Oid("1.2.840.113549.1.7.1")});
    // Version 1 with a key identifier sid reads as 3 and is written as 3.
    const ByteArray keyIdSigner = SignerInfo({1}, Element(0x80, {9, 9}));
    TQoPKCS7Message message;
    ASSERT_EQ(message.LoadFromBuffer(SignedData({1}, {encap, Set({keyIdSigner})})), 0);
    TQoPKCS7Signer& signer = *message.SignedData().GetSigner(0);
    // The version follows the kind of identifier and not the octet read, so a rewritten signer
    // differs from its input here.
    EXPECT_EQ(signer.Version(), 3);
    ByteArray rewritten = signer.Encode();
    EXPECT_EQ(Children(rewritten)[0], Int({3}));

    // Serial 00 8F survives a round trip unchanged; the CRL-only message keeps its [1].
    const ByteArray issuer =
        Seq({Seq({Set({Seq({Oid("2.5.4.3"), Element(0x0C, {'x'})})})}), Int({0x00, 0x8F})});
    // Just the outline of a CRL: a list to be signed, an algorithm and an empty BIT STRING. That
    // is enough for it to be counted as one.
    const ByteArray crl =
        Seq({Seq({Int({1})}), Seq({Oid("1.2.840.113549.1.1.11")}), Element(0x03, {0})});
    ByteArray input = SignedData({1}, {encap, Ctx(1, {crl}), Set({SignerInfo({1}, issuer)})});
    TQoPKCS7Message withCrl;
    // With no [0] certificates present, [1] follows encapContentInfo directly, and the reader must
    // not take it for something else.
    ASSERT_EQ(withCrl.LoadFromBuffer(input), 0);
    EXPECT_EQ(withCrl.SignedData().CRLs().Count(), 1);
    EXPECT_EQ(withCrl.SignedData().GetSigner(0)->Issuer().SerialNumber(), ByteArray({0x00, 0x8F}));
    withCrl.SetUseUndefSize(false);
    // The writer derives digestAlgorithms from the signer, so compare from encapContentInfo on.
    auto written = Children(Children(withCrl.Encode())[1]);
    // Child 1 of the ContentInfo is the [0] wrapper, whose only child is the SignedData.
    auto original = Children(Children(input)[1]);
    auto inner = Children(written[0]), innerOriginal = Children(original[0]);
    // Index 0 is the version and index 1 the digestAlgorithms, an empty set in the input but one
    // with SHA-256 once written. From index 2 on, encapContentInfo, the CRLs and the signerInfos
    // must match octet for octet, which also covers the serial number 00 8F.
    EXPECT_EQ(std::vector<ByteArray>(inner.begin() + 2, inner.end()),
              std::vector<ByteArray>(innerOriginal.begin() + 2, innerOriginal.end()));
}

TEST(Pkcs7Message, WriterRules) {
    TQoPKCS7Message message;
    message.SetContentType(ctSignedData);
    message.SetUseUndefSize(false);
    TQoPKCS7SignedData& sd = message.SignedData();
    // These octets are themselves a complete element, SEQUENCE { INTEGER 5 }. Implicit content
    // needs that, because it is placed in [0] without a wrapper of its own.
    sd.SetContent(FromHex("3003020105"));
    message.SetUseImplicitContent(true);
    for (int i = 0; i < 2; ++i) {
        // AddSigner returns the index of the new signer, which is looked up before its fields are
        // set.
        TQoPKCS7Signer& s = *sd.GetSigner(sd.AddSigner());
        // Only the identifier is given, without parameters; the NULL expected in the
        // digestAlgorithms entry below is added by the writer.
        s.SetDigestAlgorithm(OidContent("2.16.840.1.101.3.4.2.1"));
        s.SetDigestEncryptionAlgorithm(OidContent("1.2.840.113549.1.1.1"));
        s.SetEncryptedDigest(FromHex("0102"));
    }
    // The path goes from the ContentInfo to its [0] wrapper and on to the SignedData, whose fields
    // are 0 for the version, 1 for digestAlgorithms and 2 for encapContentInfo.
    auto fields = Children(Children(Children(message.Encode())[1])[0]);
    // One digestAlgorithms entry for two SHA-256 signers, written with NULL.
    EXPECT_EQ(fields[1], Set({Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()})}));
    // Implicit content: [0] holds the SEQUENCE itself; otherwise [0] { OCTET STRING }.
    EXPECT_EQ(ToHex(fields[2]),
              ToHex(Seq({Oid("1.2.840.113549.1.7.1"), FromHex("a0053003020105")})));
    message.SetUseImplicitContent(false);
    // The earlier fields are copies of the first encoding, so the message has to be encoded again
    // to show the switch. The five content octets now sit in an OCTET STRING with a two-octet
    // header, and the length of [0] grows from 05 to 07.
    fields = Children(Children(Children(message.Encode())[1])[0]);
    EXPECT_EQ(ToHex(fields[2]),
              ToHex(Seq({Oid("1.2.840.113549.1.7.1"), FromHex("a00704053003020105")})));
    // Indefinite lengths on the outer levels only.
    message.SetUseUndefSize(true);
    ByteArray undef = message.Encode();
    // In the indefinite form 0x80 takes the place of the outer length, and the element is closed
    // by two zero octets at the very end of the output.
    EXPECT_EQ(undef[1], 0x80);
    EXPECT_EQ(ToHex(ByteArray(undef.end() - 2, undef.end())), "0000");
    TQoPKCS7Message reread;
    ASSERT_EQ(reread.LoadFromBuffer(undef), 0);
    // The reader takes the length form from the input, so a message loaded this way would be
    // written with indefinite lengths again. Content and signers must come through the changed
    // form intact.
    EXPECT_TRUE(reread.UseUndefSize());
    EXPECT_EQ(reread.SignedData().Content(), FromHex("3003020105"));
    EXPECT_EQ(reread.SignedData().SignerCount(), 2);
}

}  // namespace
}  // namespace tessary
