// Signatures made by the engine, checked by OpenSSL's CMS verifier for every key size and
// digest, with tampering; the Authenticode content digest, the signed attributes as written
// and the signing rules around certificates.
#include "cms/cms_signature.h"

#include <gtest/gtest.h>

#include "asn1/asn1_encoding.h"
#include "cms/cms_errors.h"
#include "cms/cms_message.h"
#include "cms/cms_test_support.h"
#include "crypto/hash/hash_function.h"
#include "tsp/tsa_fixtures.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::cms;
using namespace test::der;

// Content type for the Authenticode variants. It has to be set on the message and, where the
// signed attribute is to agree with it, on the signature as well.
const ByteArray kSpcIndirectDataOid = TextToOid("1.3.6.1.4.1.311.2.1.4");
// Fixed so that its UTCTime text, 240302100000Z, can be found in a saved message and altered
// there.
const TDateTime kMarch2024 = EncodeDateTime(2024, 3, 2, 10, 0, 0, 0);

// A digest with its name for OpenSSL and test titles, and the combined RSA algorithm identifier
// expected in the SignerInfo.
struct DigestCase {
    int32_t Algorithm;
    const char* Name;
    ByteArray SignatureOid;
};

const DigestCase kDigests[] = {
    {algSHA1, "sha1", OID_SHA1_WITH_RSA},
    {algSHA256, "sha256", OID_SHA256_WITH_RSA},
    {algSHA384, "sha384", OID_SHA384_WITH_RSA},
    {algSHA512, "sha512", OID_SHA512_WITH_RSA},
};

// Signs content as a new message with one signature; spc selects the Authenticode content type.
ByteArray SignMessage(const TQoX509Certificate& certificate, const ByteArray& content,
                      int32_t digest, bool spc, bool detached = false) {
    TQoSignedCMSMessage message;
    message.CreateNew(content);
    message.SetDetached(detached);
    if (spc) message.SetContentType(kSpcIndirectDataOid);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(digest);
    signature.SetSigningTime(kMarch2024);
    // The content type of the message and the signed content-type attribute are set separately.
    // Left empty, the attribute would say id-data, and a verifier that compares it with the
    // message's type would refuse the signature.
    if (spc) signature.SetContentType(kSpcIndirectDataOid);
    signature.Sign(certificate);
    // EXPECT records a failure without leaving the helper, so callers still receive bytes to
    // examine.
    EXPECT_EQ(signature.State(), cssSigned);
    return message.SaveToBytes();
}

// Takes each pairing of a signer fixture with a digest as its parameter, so a failure names the
// exact combination.
class SignedByEngine : public ::testing::TestWithParam<std::tuple<SignerFixture, DigestCase>> {};

TEST_P(SignedByEngine, OpenSSLVerifiesAndRejectsTampering) {
    const auto& [signer, digest] = GetParam();
    auto certificate = LoadSigner(signer.Pfx);
    // Guards the fixture: with a key of another size, the test name would claim a size that was
    // not tested.
    ASSERT_EQ(certificate->GetPublicKeySize(), signer.Bits);
    const std::string certPem = PkiFixture(signer.Cert);
    const ByteArray data = {'P', 'l', 'a', 'i', 'n', ' ', 'd', 'a', 't', 'a', '\n'};

    for (bool spc : {false, true}) {
        SCOPED_TRACE(spc ? "SpcIndirectDataContent" : "data");
        const ByteArray content = spc ? SpcIndirectDataContent() : data;
        const ByteArray signedMessage = SignMessage(*certificate, content, digest.Algorithm, spc);
        ByteArray out;
        std::string errors;
        // OpenSSL's error text is captured and printed, since a plain false would not tell which
        // check refused the message.
        EXPECT_TRUE(OpenSSLVerifies(signedMessage, certPem, nullptr, &out, &errors)) << errors;
        EXPECT_EQ(out, content);

        // The signature algorithm names the digest.
        TQoSignedCMSMessage reread;
        reread.Open(signedMessage);
        ASSERT_EQ(reread.SignatureCount(), 1);
        EXPECT_EQ(reread.GetSignature(0)->PKCS7Signer().DigestEncryptionAlgorithm(),
                  digest.SignatureOid);
        EXPECT_EQ(reread.GetSignature(0)->DigestAlgorithm(), digest.Algorithm);

        // One changed content byte, then one changed signed-attribute byte (in signingTime).
        ByteArray badContent = signedMessage;
        const size_t at = Find(badContent, content);
        ASSERT_NE(at, std::string::npos);
        // The last content byte is flipped in place, so the lengths around it stay right and the
        // refusal comes from the digest.
        badContent[at + content.size() - 1] ^= 0x01;
        EXPECT_FALSE(OpenSSLVerifies(badContent, certPem));

        ByteArray badAttribute = signedMessage;
        const ByteArray time = {'2', '4', '0', '3', '0', '2', '1', '0', '0', '0', '0', '0', 'Z'};
        const size_t t = Find(badAttribute, time);
        ASSERT_NE(t, std::string::npos);
        // Turns the year 24 into 25. The attribute is still a valid time, so what fails is the
        // signature over the attributes and not the parsing.
        badAttribute[t + 1] = '5';
        EXPECT_FALSE(OpenSSLVerifies(badAttribute, certPem));
    }
}

// The names have to be unique and made of letters, digits and underscores, so they are joined from
// key size and digest name.
INSTANTIATE_TEST_SUITE_P(KeysAndDigests, SignedByEngine,
                         ::testing::Combine(::testing::ValuesIn(kSigners),
                                            ::testing::ValuesIn(kDigests)),
                         [](const auto& info) {
                             return "rsa" + std::to_string(std::get<0>(info.param).Bits) + "_" +
                                    std::get<1>(info.param).Name;
                         });

TEST(CMSSignature, DetachedAndAttributeFreeSignaturesVerify) {
    auto certificate = LoadSigner("legacy.pfx");
    const std::string certPem = PkiFixture("ee.crt");
    const ByteArray data(200000, 0x61);  // more than one hashing chunk

    const ByteArray detached = SignMessage(*certificate, data, algSHA256, false, true);
    // A run of 64 content bytes would not turn up by chance, so its absence shows that the data
    // stayed out of the detached message.
    EXPECT_EQ(Find(detached, ByteArray(64, 0x61)), std::string::npos);
    EXPECT_TRUE(OpenSSLVerifies(detached, certPem, &data));
    ByteArray other = data;
    other[150000] = 0x62;
    EXPECT_FALSE(OpenSSLVerifies(detached, certPem, &other));

    // No signed attributes at all: the signature covers the content digest itself.
    TQoSignedCMSMessage message;
    message.CreateNew(data);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    // The options are replaced as a whole, not added to, which switches off everything that would
    // write a signed attribute. The certificate is kept so that the verifier finds the signer's
    // key in the message.
    signature.SetSigningOptions(csoIncludeCertToMessage);
    signature.Sign(*certificate);
    EXPECT_FALSE(signature.SignedAttributesPresent());
    const ByteArray bare = message.SaveToBytes();
    EXPECT_TRUE(OpenSSLVerifies(bare, certPem));
    TQoSignedCMSMessage reread;
    reread.Open(bare);
    // Absent attributes read back as no bytes at all, not as the two bytes of an empty SET. This
    // is how a reader can tell that the signature covers the content digest directly.
    EXPECT_TRUE(reread.GetSignature(0)->PKCS7Signer().AuthenticatedAttributesPlain().empty());
}

TEST(CMSSignature, StreamContentIsHashedInPiecesAndVerifies) {
    auto certificate = LoadSigner("legacy.pfx");
    ByteArray file(300000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    TQoMemoryStream stream(file);
    // The range begins after the start of the stream and ends at 251000 of 300000, so an error at
    // either end would change the digest.
    const int64_t offset = 1000, size = 250000;
    const ByteArray range(file.begin() + offset, file.begin() + offset + size);

    TQoSignedCMSMessage message;
    message.CreateNew(stream, offset, size);
    message.SetDetached(true);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    std::vector<int64_t> progress;
    signature.OnProgress = [&](TQoCMSSignature&, int64_t total, int64_t current, bool&) {
        progress.push_back(current);
        // Later calls report the signed attributes, whose total is a different number, so the
        // total is compared for the six content calls alone.
        if (progress.size() <= 6) {
            EXPECT_EQ(total, size);
        }
    };
    signature.Sign(*certificate);
    // The handler writes into progress, which is trimmed and compared below. Detaching it keeps
    // any later operation from adding entries.
    signature.OnProgress = nullptr;
    // Signing leaves the computed digest in the message's cache. Comparing it with OpenSSL's
    // digest of the same bytes checks the offset and the size together.
    EXPECT_EQ(message.ContentHash().GetHash(algSHA256), OpenSSLDigest("sha256", range));
    // 0, after each of the four 64 KiB pieces, and the end; then the signed attributes.
    ASSERT_GE(progress.size(), 6u);
    progress.resize(6);
    // Three full pieces reach 3 * 65536 = 196608, and the fourth adds the remaining 53392 bytes.
    // The repeated 250000 is the closing call.
    EXPECT_EQ(progress, (std::vector<int64_t>{0, 65536, 131072, 196608, 250000, 250000}));
    EXPECT_TRUE(OpenSSLVerifies(message.SaveToBytes(), PkiFixture("ee.crt"), &range));

    // A range that runs past the end of the stream.
    TQoSignedCMSMessage shortMessage;
    // The range would end at 350000, but the stream has 300000 bytes. Signing must fail here,
    // because a digest of the shorter data would pass for one of the full range.
    shortMessage.CreateNew(stream, 200000, 150000);
    TQoCMSSignature& shortSignature = *shortMessage.GetSignature(shortMessage.AddSignature());
    try {
        shortSignature.Sign(*certificate);
        FAIL() << "signed a truncated content";
    } catch (const EQoCMSError& e) {
        EXPECT_EQ(e.ErrorCode(), CMS_ERROR_UNEXPECTED_END_OF_DATA);
    }
    // A failure while hashing leaves the signature unsigned, so it cannot be taken for a finished
    // one.
    EXPECT_EQ(shortSignature.State(), cssUnsigned);

    // A progress handler that cancels.
    TQoSignedCMSMessage cancelled;
    // An empty content reports no progress above 0. The handler, which cancels on the first
    // positive value, therefore stops the work on the signed attributes, and that phase must
    // honour the request too.
    cancelled.CreateNew(stream, 0, 0);
    TQoCMSSignature& cancelledSignature = *cancelled.GetSignature(cancelled.AddSignature());
    cancelledSignature.OnProgress = [](TQoCMSSignature&, int64_t, int64_t current, bool& cancel) {
        cancel = current > 0;
    };
    try {
        cancelledSignature.Sign(*certificate);
        FAIL() << "not cancelled";
    } catch (const EQoCMSError& e) {
        EXPECT_STREQ(e.what(), "Cancelled by user");
    }
}

TEST(CMSSignature, DigestsTheCallerAlreadyHas) {
    auto certificate = LoadSigner("legacy.pfx");
    const ByteArray data(100000, 0x33);
    const ByteArray digest = OpenSSLDigest("sha256", data);

    // A content that is its own digest, signed detached: OpenSSL checks it against the data.
    TQoSignedCMSMessage hashOnly;
    hashOnly.CreateNew(digest);
    // The 32 content bytes are taken as the digest itself and are not hashed again. Detached is
    // needed with it, or the message would carry the digest as if it were the data.
    hashOnly.Content()->SetContentIsHash(true);
    hashOnly.SetDetached(true);
    TQoCMSSignature& first = *hashOnly.GetSignature(hashOnly.AddSignature());
    first.SetDigestAlgorithm(algSHA256);
    first.Sign(*certificate);
    EXPECT_TRUE(OpenSSLVerifies(hashOnly.SaveToBytes(), PkiFixture("ee.crt"), &data));

    // A known digest of the content is taken instead of reading it (here a wrong one, so
    // that its use shows); one of another algorithm is passed over.
    TQoSignedCMSMessage known;
    known.CreateNew(data);
    known.Content()->AddKnownHash(algSHA1, {}, ByteArray(20, 1));
    // This entry gets index 1, after the SHA-1 one, and that index is used for its removal below.
    known.Content()->AddKnownHash(algSHA256, {}, ByteArray(32, 2));
    TQoCMSSignature& second = *known.GetSignature(known.AddSignature());
    second.SetDigestAlgorithm(algSHA256);
    EXPECT_EQ(second.HashContent(known.Content()), ByteArray(32, 2));
    known.Content()->RemoveKnownHash(1);
    // With the SHA-256 entry gone, the remaining SHA-1 entry does not fit the algorithm and the
    // content is read after all, giving the true digest.
    EXPECT_EQ(second.HashContent(known.Content()), digest);

    // Cached digests of the message are used only with UseCachedDigests; signing fills them.
    TQoSignedCMSMessage cached;
    cached.CreateNew(data);
    // A wrong digest is planted so that its use would be visible. The first signing must ignore it
    // and overwrite it with the computed one.
    cached.ContentHash().SetHash(algSHA256, ByteArray(32, 3));
    TQoCMSSignature& third = *cached.GetSignature(cached.AddSignature());
    third.SetDigestAlgorithm(algSHA256);
    third.Sign(*certificate);
    EXPECT_EQ(cached.ContentHash().GetHash(algSHA256), digest);
    // Planted again, because the first signing replaced it. With the option on, the second signing
    // takes it as it stands, and it appears in the messageDigest attribute.
    cached.ContentHash().SetHash(algSHA256, ByteArray(32, 3));
    third.SetUseCachedDigests(true);
    third.Sign(*certificate);
    TQoSignedCMSMessage reread;
    reread.Open(cached.SaveToBytes());
    // The message is saved and opened again, so the digest is read from the written attribute and
    // not from the cache.
    EXPECT_EQ(reread.GetSignature(0)->MessageDigest(), ByteArray(32, 3));
}

TEST(CMSSignature, AuthenticodeDigestSkipsTheOuterHeader) {
    // A DER header in one of its length forms and the number of body bytes put after it.
    struct Case {
        ByteArray Header;
        size_t Body;
    };
    const Case cases[] = {
        {{0x30, 0x82, 0x01, 0x0A}, 266},
        {{0x30, 0x81, 0x85}, 0x85},
        {{0x30, 0x05}, 5},
        {{0x30, 0x80}, 7},  // indefinite length: the two header bytes
    };
    for (const Case& c : cases) {
        ByteArray content = c.Header;
        // The body is plain filler, not valid DER. That is enough because the digest depends on
        // where the outer header ends and not on what follows it.
        for (size_t i = 0; i < c.Body; ++i) content.push_back(static_cast<uint8_t>(i * 13 + 1));
        const ByteArray body(content.begin() + static_cast<std::ptrdiff_t>(c.Header.size()),
                             content.end());
        TQoSignedCMSMessage message;
        message.CreateNew(content);
        TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
        signature.SetDigestAlgorithm(algSHA256);
        signature.SetAuthenticodeMode(true);
        EXPECT_EQ(ToHex(signature.HashContent(message.Content())),
                  ToHex(OpenSSLDigest("sha256", body)))
            << ToHex(c.Header);
        // The same signature object hashes the full content once the mode is off, so the mode is
        // looked at when hashing and not fixed earlier.
        signature.SetAuthenticodeMode(false);
        EXPECT_EQ(signature.HashContent(message.Content()), OpenSSLDigest("sha256", content));
    }

    // Signed in that mode, the messageDigest attribute holds the digest of the content octets
    // of the SpcIndirectDataContent, and the signature covers the signed attributes.
    auto certificate = LoadSigner("legacy.pfx");
    const ByteArray spc = SpcIndirectDataContent();
    // Locates the content octets, so that the expected digest can be computed without the engine's
    // own header skipping.
    const Item outer = ReadItem(spc, 0);
    TQoSignedCMSMessage message;
    message.CreateNew(spc);
    message.SetContentType(kSpcIndirectDataOid);
    message.SetContentVersion(1);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    signature.SetAuthenticodeMode(true);
    signature.SetContentType(kSpcIndirectDataOid);
    signature.Sign(*certificate);
    // Both encoding options follow Sign. They change how the message is written and leave the
    // signature valid.
    message.SetUseUndefSize(false);
    message.SetUseImplicitContent(true);
    const ByteArray saved = message.SaveToBytes();

    // encapContentInfo holds the SpcIndirectDataContent directly in [0].
    EXPECT_NE(Find(saved, Cat({Oid("1.3.6.1.4.1.311.2.1.4"), Ctx(0, {spc})})), std::string::npos);
    TQoSignedCMSMessage reread;
    reread.Open(saved);
    EXPECT_EQ(reread.ContentVersion(), 1);
    EXPECT_EQ(reread.ContentType(), kSpcIndirectDataOid);
    TQoCMSSignature& read = *reread.GetSignature(0);
    EXPECT_EQ(ToHex(read.MessageDigest()), ToHex(OpenSSLDigest("sha256", outer.Content(spc))));
    TempDir dir;
    // In the message the signed attributes carry the tag [0], but the signature covers them as a
    // SET. The plain form has the SET tag, so it can be handed to openssl as the signed data.
    WriteFile(dir / "attrs.der", read.PKCS7Signer().AuthenticatedAttributesPlain());
    WriteFile(dir / "sig.bin", read.EncryptedDigest());
    RunOk("openssl x509 -in " + ShellQuote(PkiFixture("ee.crt")) + " -pubkey -noout > " +
          ShellQuote(dir / "pub.pem"));
    // A direct check with the public key shows that the signature covers the attributes
    // themselves. OpenSSL's CMS verifier is not used here, as the digest leaves out the header of
    // the content.
    EXPECT_NE(RunOk("openssl dgst -sha256 -verify " + ShellQuote(dir / "pub.pem") + " -signature " +
                    ShellQuote(dir / "sig.bin") + " " + ShellQuote(dir / "attrs.der"))
                  .find("Verified OK"),
              std::string::npos);
}

// The raw attribute sequences of a list, in list order.
std::vector<ByteArray> RawAttributes(const TQoPKCS7Attributes& list) {
    std::vector<ByteArray> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetRawAttributeSequence(i));
    return out;
}

// DER orders the elements of a SET by their encodings, with the shorter one treated as if padded
// with zero bytes. Copies are padded to the longest length n and compared byte by byte: 30 01 and
// 30 01 00 count as equal. An empty list or a single item is in order.
bool InDerSetOrder(std::vector<ByteArray> items) {
    auto padded = items;
    size_t n = 0;
    for (const auto& i : items) n = std::max(n, i.size());
    for (auto& i : padded) i.resize(n, 0);
    return std::is_sorted(padded.begin(), padded.end());
}

TEST(CMSSignature, SignedAttributesAreWrittenInDerOrder) {
    auto certificate = LoadSigner("legacy.pfx");
    TQoSignedCMSMessage message;
    message.CreateNew(SpcIndirectDataContent());
    message.SetContentType(kSpcIndirectDataOid);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    signature.SetSigningTime(kMarch2024);
    // Added out of order: SpcSpOpusInfo (.12) before the statement type (.11), then a
    // messageDigest placeholder whose value signing replaces.
    const ByteArray opus = Seq({Ctx(0, {Element(0x80, {0x00, 0x41})})});
    const ByteArray statement = Seq({Oid("1.3.6.1.4.1.311.2.1.21")});
    TQoPKCS7Attributes& custom = signature.CustomSignedAttributes();
    custom.SetCount(3);
    custom.SetAttribute(0, TextToOid("1.3.6.1.4.1.311.2.1.12"));
    *custom.GetValues(0) = {opus};
    custom.SetAttribute(1, TextToOid("1.3.6.1.4.1.311.2.1.11"));
    *custom.GetValues(1) = {statement};
    // The value has the length of a SHA-256 digest but is plainly not one, so if it survived
    // signing the comparison with the computed digest would fail.
    custom.SetAttribute(2, TextToOid("1.2.840.113549.1.9.4"));
    *custom.GetValues(2) = {Octets(ByteArray(32, 0xEE))};
    signature.Sign(*certificate);
    const ByteArray saved = message.SaveToBytes();
    ASSERT_TRUE(OpenSSLVerifies(saved, PkiFixture("ee.crt")));

    TQoSignedCMSMessage reread;
    reread.Open(saved);
    const TQoPKCS7Attributes& written =
        reread.GetSignature(0)->PKCS7Signer().AuthenticatedAttributes();
    std::vector<std::string> types;
    for (int i = 0; i < written.Count(); ++i) types.push_back(OidToText(written.GetAttribute(i)));
    // Three types come from the engine: content type, signing time and signing certificate. The
    // other three are the custom ones, and a second messageDigest would make seven.
    std::vector<std::string> expected = {"1.2.840.113549.1.9.3",       "1.2.840.113549.1.9.5",
                                         "1.2.840.113549.1.9.16.2.12", "1.2.840.113549.1.9.4",
                                         "1.3.6.1.4.1.311.2.1.11",     "1.3.6.1.4.1.311.2.1.12"};
    // Sorting the dotted texts makes this a comparison of the sets alone. DER order differs from
    // text order and is checked separately below.
    std::sort(types.begin(), types.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(types, expected);  // one messageDigest, holding the computed digest
    // Checked on the raw sequences as read from the message, so that a new encoding cannot hide
    // the order in which they were written.
    EXPECT_TRUE(InDerSetOrder(RawAttributes(written)));
    EXPECT_EQ(reread.GetSignature(0)->MessageDigest(), signature.HashContent(message.Content()));
    // The DER SET as signed equals the attributes as written.
    EXPECT_EQ(reread.GetSignature(0)->PKCS7Signer().AuthenticatedAttributesPlain(),
              written.Encode(0x31));
}

TEST(CMSSignature, SigningTimeForms) {
    auto certificate = LoadSigner("legacy.pfx");
    // Extra is added to the default options, and Tag and Text give the expected element: 0x17 is
    // UTCTime with a two-digit year, 0x18 is GeneralizedTime with four digits.
    struct Case {
        TDateTime Time;
        TKvCMSSigningOptions Extra;
        uint8_t Tag;
        const char* Text;
    };
    const Case cases[] = {
        {0, 0, 0x18, "18991230000000Z"},
        {kMarch2024, 0, 0x17, "240302100000Z"},
        {kMarch2024, csoUseGeneralizedTimeFormat, 0x18, "20240302100000Z"},
        {EncodeDate(2050, 1, 1), 0, 0x18, "20500101000000Z"},
        {EncodeDateTime(2049, 12, 31, 23, 59, 59, 0), 0, 0x17, "491231235959Z"},
        {EncodeDate(1950, 1, 1), 0, 0x17, "500101000000Z"},
    };
    for (const Case& c : cases) {
        TQoSignedCMSMessage message;
        message.CreateNew(ByteArray{1, 2, 3});
        TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
        signature.SetSigningTime(c.Time);
        signature.SetSigningOptions(signature.SigningOptions() | c.Extra);
        signature.Sign(*certificate);
        const TQoPKCS7Attributes& attributes = signature.PKCS7Signer().AuthenticatedAttributes();
        const int index = attributes.FindAttribute(OidSigningTimeAttribute());
        // Stops the test when the attribute is missing, since a negative index could not be used
        // to fetch the values.
        ASSERT_GE(index, 0);
        const std::string text(c.Text);
        EXPECT_EQ(attributes.GetValues(index)->front(),
                  Element(c.Tag, ByteArray(text.begin(), text.end())));

        TQoSignedCMSMessage reread;
        reread.Open(message.SaveToBytes());
        // The tolerance is in days, about 0.09 seconds, which allows for rounding but not for a
        // wrong second. The 1950 case also shows that the two-digit year 50 is read as 1950 and
        // not 2050.
        EXPECT_NEAR(reread.GetSignature(0)->SigningTime(), c.Time, 1e-6) << c.Text;
    }
}

TEST(CMSSignature, ContentTypeAttributeAndEssForms) {
    auto certificate = LoadSigner("legacy.pfx");
    const std::string certPem = PkiFixture("ee.crt");
    // Empty ContentType writes id-data whatever the message carries.
    {
        TQoSignedCMSMessage message;
        message.CreateNew(ByteArray{1, 2, 3});
        message.SetContentType(kSpcIndirectDataOid);
        TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
        signature.Sign(*certificate);
        const TQoPKCS7Attributes& attributes = signature.PKCS7Signer().AuthenticatedAttributes();
        // The type was set on the message and not on the signature, and the attribute does not
        // pick it up. Callers that need the two to agree must set both.
        EXPECT_EQ(
            attributes.GetValues(attributes.FindAttribute(OidContentTypeAttribute()))->front(),
            Oid("1.2.840.113549.1.7.1"));
    }
    // The ESS identifier in both forms; OpenSSL checks it against the signer's certificate.
    struct Case {
        int32_t Fingerprint;
        const char* Type;
        bool AlgorithmWritten;
    };
    // SHA-1 goes into the first form of the attribute, which has no field for an algorithm. The
    // second form does have one, but SHA-256 is its default and DER leaves defaults out, so the
    // algorithm is written for SHA-384 alone.
    for (const Case& c : {Case{algSHA1, "1.2.840.113549.1.9.16.2.12", false},
                          Case{algSHA256, "1.2.840.113549.1.9.16.2.47", false},
                          Case{algSHA384, "1.2.840.113549.1.9.16.2.47", true}}) {
        SCOPED_TRACE(c.Type);
        TQoSignedCMSMessage message;
        message.CreateNew(ByteArray{1, 2, 3});
        TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
        signature.SetDigestAlgorithm(algSHA256);
        signature.SetFingerprintAlgorithm(c.Fingerprint);
        signature.Sign(*certificate);
        const ByteArray saved = message.SaveToBytes();
        EXPECT_TRUE(OpenSSLVerifies(saved, certPem));

        const TQoPKCS7Attributes& attributes = signature.PKCS7Signer().AuthenticatedAttributes();
        const int index = attributes.FindAttribute(TextToOid(c.Type));
        ASSERT_GE(index, 0);
        const ByteArray value = attributes.GetValues(index)->front();
        // The OID searched for is SHA-384, so it must be found in the last case and absent from
        // the other two.
        EXPECT_EQ(Find(value, Oid("2.16.840.1.101.3.4.2.2")) != std::string::npos,
                  c.AlgorithmWritten);
        TQoSignedCMSMessage reread;
        reread.Open(saved);
        TQoCMSSigningCertificate& ess = reread.GetSignature(0)->SigningCertificate();
        ASSERT_TRUE(ess.Included());
        ASSERT_EQ(ess.CertIDCount(), 1);
        // For the two cases that write no algorithm, the reader has to supply it: SHA-1 from the
        // first form, SHA-256 as the default of the second.
        EXPECT_EQ(ess.GetCertID(0).HashAlgorithm, c.Fingerprint);
        EXPECT_EQ(ess.GetCertID(0).HashValue,
                  TQoHashFunction::Hash(c.Fingerprint, certificate->Binary()));
        // The identifier holds issuer and serial number besides the hash, and both have to be
        // those of the signing certificate.
        EXPECT_EQ(ess.GetCertID(0).SerialNumber, GetOriginalSerialNumber(*certificate));
        EXPECT_TRUE(CompareRDN(ess.GetCertID(0).Issuer, certificate->IssuerRDN()));

        // A changed certificate hash inside the attribute makes OpenSSL refuse the message
        // (the signed attributes no longer match their signature either way).
        ByteArray bad = saved;
        // The first occurrence of the hash is altered in place. Its length stays the same, so the
        // message still parses.
        const size_t at = Find(bad, ess.GetCertID(0).HashValue);
        ASSERT_NE(at, std::string::npos);
        bad[at] ^= 0xFF;
        EXPECT_FALSE(OpenSSLVerifies(bad, certPem));
    }
    // With v2 not forced, a SHA-256 fingerprint has no attribute that carries it.
    TQoSignedCMSMessage message;
    message.CreateNew(ByteArray{1});
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetFingerprintAlgorithm(algSHA256);
    signature.SetSigningOptions(signature.SigningOptions() & ~csoForceSigningCertificateV2Usage);
    signature.Sign(*certificate);
    const TQoPKCS7Attributes& attributes = signature.PKCS7Signer().AuthenticatedAttributes();
    // The first form cannot name a digest other than SHA-1, and the second is switched off.
    // Signing still succeeds, without any signing-certificate attribute.
    EXPECT_LT(attributes.FindAttribute(OidSigningCertificate()), 0);
    EXPECT_LT(attributes.FindAttribute(OidSigningCertificateV2()), 0);
}

TEST(CMSSignature, CertificatesAndSignerIdentifier) {
    auto certificate = LoadSigner("chain.pfx");
    TQoMemoryCertStorage chain;
    // The signer's own certificate is among them, without its key and last in order, to show that
    // it is not added a second time.
    for (const char* name : {"inter.der", "root.der", "ee.der"}) {
        TQoX509Certificate c;
        c.LoadFromBuffer(ReadFile(PkiFixture(name)));
        chain.Add(&c, false);
    }
    TQoSignedCMSMessage message;
    message.CreateNew(ByteArray{'x'});
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    // The signer identifier is filled with a wrong serial number and issuer beforehand. Sign must
    // replace both; an issuer that was merely extended would no longer match the certificate.
    signature.Signer().SetSerialNumber(ByteArray{0x01});
    signature.Signer().Issuer().Add(TextToOid("2.5.4.3"), ByteArray{'z'}, 0x0C);
    signature.Sign(*certificate, &chain);
    signature.Sign(*certificate, &chain);  // a second signing adds nothing
    // The signer, the intermediate and the root make three. The signer comes first, although the
    // chain lists it last.
    ASSERT_EQ(message.Certificates()->Count(), 3);
    EXPECT_TRUE(message.Certificates()->GetCertificates(0)->Equals(*certificate));
    EXPECT_EQ(signature.Signer().SerialNumber(), GetOriginalSerialNumber(*certificate));
    EXPECT_TRUE(CompareRDN(signature.Signer().Issuer(), certificate->IssuerRDN()));
    // With the root as the trust anchor, the verifier needs the intermediate certificate from the
    // message to build the path.
    EXPECT_TRUE(OpenSSLVerifies(message.SaveToBytes(), PkiFixture("root.crt")));

    // Without csoIncludeCertToMessage only the chain is added.
    TQoSignedCMSMessage bare;
    bare.CreateNew(ByteArray{'x'});
    TQoCMSSignature& bareSignature = *bare.GetSignature(bare.AddSignature());
    bareSignature.SetSigningOptions(bareSignature.SigningOptions() & ~csoIncludeCertToMessage);
    // No chain is passed and the signer's certificate is switched off, so the message ends up with
    // none.
    bareSignature.Sign(*certificate);
    EXPECT_EQ(bare.Certificates()->Count(), 0);

    // A certificate without its key.
    TQoX509Certificate publicOnly;
    // A DER certificate file holds no private key.
    publicOnly.LoadFromBuffer(ReadFile(PkiFixture("ee.der")));
    TQoSignedCMSMessage other;
    other.CreateNew(ByteArray{'x'});
    TQoCMSSignature& unsignedSignature = *other.GetSignature(other.AddSignature());
    try {
        unsignedSignature.Sign(publicOnly);
        FAIL() << "signed without a private key";
    } catch (const EQoCMSError& e) {
        EXPECT_EQ(e.ErrorCode(), CMS_ERROR_PRIVATE_KEY_NOT_FOUND);
        EXPECT_STREQ(e.what(), "Private key not found");
    }
    // The refusal leaves no trace: the signature is still unsigned, and the certificate was not
    // put into the message although the default options ask for it.
    EXPECT_EQ(unsignedSignature.State(), cssUnsigned);
    EXPECT_EQ(other.Certificates()->Count(), 0);
}

TEST(CMSSignature, GenericSignatureAlgorithmOption) {
    auto certificate = LoadSigner("legacy.pfx");
    TQoSignedCMSMessage message;
    message.CreateNew(ByteArray{'g'});
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA384);
    signature.SetSigningOptions(signature.SigningOptions() | csoUseGenericSigAlgorithmOIDs);
    signature.Sign(*certificate);
    // The identifier is plain rsaEncryption and no longer names a digest. A verifier then depends
    // on the digest algorithm field of the SignerInfo, so OpenSSL's check also covers that field.
    EXPECT_EQ(signature.PKCS7Signer().DigestEncryptionAlgorithm(), OID_RSA_ENCRYPTION);
    EXPECT_TRUE(OpenSSLVerifies(message.SaveToBytes(), PkiFixture("ee.crt")));
}

// An EC key signs with ECDSA under ecdsa-with-SHA* of the digest, written without parameters,
// for every curve and digest; openssl verifies each and refuses a changed attribute. A digest
// without an ECDSA identifier is refused before anything is signed.
TEST(CMSSignature, EcdsaSignersNameTheirDigestWithoutParameters) {
    const struct {
        int32_t Algorithm;
        const char* Oid;
    } digests[] = {
        {algSHA1, "1.2.840.10045.4.1"},
        {algSHA256, "1.2.840.10045.4.3.2"},
        {algSHA384, "1.2.840.10045.4.3.3"},
        {algSHA512, "1.2.840.10045.4.3.4"},
    };
    for (const char* curve : {"p256", "p384", "p521"}) {
        SCOPED_TRACE(curve);
        const std::string prefix = EcFixtures() + "/" + curve;
        TQoX509Certificate certificate;
        const ByteArray pfx = ReadFile(prefix + ".pfx");
        // The loader reports failure through its return value, with 0 for success, so the value is
        // asserted before the key is used.
        ASSERT_EQ(
            certificate.LoadFromBufferPFX(pfx.data(), static_cast<int32_t>(pfx.size()), "ec pw"),
            0);
        ASSERT_TRUE(certificate.PrivateKeyExists());
        for (const auto& d : digests) {
            SCOPED_TRACE(d.Oid);
            const ByteArray signedMessage =
                SignMessage(certificate, SpcIndirectDataContent(), d.Algorithm, true);
            std::string errors;
            EXPECT_TRUE(OpenSSLVerifies(signedMessage, prefix + ".crt", nullptr, nullptr, &errors))
                << errors;
            // SEQUENCE { OID } and straight after it the OCTET STRING of the value.
            const ByteArray oid = TextToOid(d.Oid);
            // Short lengths fit because these OIDs are a few bytes long: ecdsa-with-SHA256 takes
            // 8, giving 30 0A 06 08 and the OID. A NULL parameter would raise the outer length by
            // two and put 05 00 after the OID.
            ByteArray identifier = {0x30, static_cast<uint8_t>(oid.size() + 2), 0x06,
                                    static_cast<uint8_t>(oid.size())};
            identifier.insert(identifier.end(), oid.begin(), oid.end());
            // The tag of the signature's OCTET STRING. Requiring it directly after the OID rules
            // out parameters and tells this place from another use of the same identifier, such as
            // in a certificate.
            identifier.push_back(0x04);
            EXPECT_NE(Find(signedMessage, identifier), std::string::npos);

            ByteArray badAttribute = signedMessage;
            const ByteArray time = {'2', '4', '0', '3', '0', '2', '1',
                                    '0', '0', '0', '0', '0', 'Z'};
            const size_t t = Find(badAttribute, time);
            ASSERT_NE(t, std::string::npos);
            // The year becomes 25, a valid time of the same length, so the ECDSA signature over
            // the attributes is what fails.
            badAttribute[t + 1] = '5';
            EXPECT_FALSE(OpenSSLVerifies(badAttribute, prefix + ".crt"));
        }

        TQoSignedCMSMessage message;
        message.CreateNew(ByteArray{'m'});
        TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
        // MD5 has no ECDSA signature identifier in this engine, so there is nothing to write into
        // the SignerInfo and signing has to stop.
        signature.SetDigestAlgorithm(algMD5);
        try {
            signature.Sign(certificate);
            ADD_FAILURE() << "an ECDSA signature over MD5 was made";
        } catch (const EQoCMSError& e) {
            EXPECT_EQ(e.ErrorCode(), CMS_ERROR_UNSUPPORTED_ALGORITHM);
        }
        EXPECT_EQ(signature.State(), cssUnsigned);
        // An empty signature value besides the unsigned state shows that no result was stored
        // before the refusal.
        EXPECT_TRUE(signature.EncryptedDigest().empty());
    }
}

}  // namespace
}  // namespace tessary
