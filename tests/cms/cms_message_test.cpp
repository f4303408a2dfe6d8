// The CMS message objects: content sources, opening messages OpenSSL and osslsigncode wrote
// (and writing them back), the SignedData version rule, and the message-level errors.
#include "cms/cms_message.h"

#include <gtest/gtest.h>

#include "cms/cms_errors.h"
#include "cms/cms_signature.h"
#include "cms/cms_test_support.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::cms;
using namespace test::der;

// A content type other than id-data, which the SignedData version depends on and which
// Authenticode messages carry.
const ByteArray kSpcIndirectDataOid = TextToOid("1.3.6.1.4.1.311.2.1.4");

// The fixture without the zero padding a file may carry after the element.
ByteArray Blob(const std::string& name) {
    ByteArray blob = ReadFile(PkiFixture(name));
    // A second byte of 0x80 marks an indefinite length, where the header does not tell the size,
    // so such a file is left as it is. Otherwise the blob is cut to header plus content, so that
    // it can be compared byte for byte with a saved message.
    if (blob[1] != 0x80) blob.resize(ReadItem(blob, 0).Whole(blob).size());
    return blob;
}

// Runs work and returns the code of the EQoCMSError it throws, or 0 when it throws nothing. suppl
// is written on that error alone, and exceptions of other types pass through to the test.
template <class Work>
int ErrorCodeOf(Work&& work, int* suppl = nullptr) {
    try {
        work();
    } catch (const EQoCMSError& e) {
        if (suppl != nullptr) *suppl = e.SupplErrorCode();
        return e.ErrorCode();
    }
    return 0;
}

TEST(CMSContent, ReadsAcrossSourcesAndStreamRanges) {
    TQoCMSContent content;
    content.Init(ByteArray{1, 2, 3});
    content.AddSource(ByteArray{4, 5, 6, 7, 8});
    EXPECT_EQ(content.Size(), 8);
    uint8_t out[8] = {};
    // Offset 2 is the last byte of the first source, so this read takes one byte there and three
    // from the second source.
    EXPECT_EQ(content.Read(out, 4, 2), 4);
    EXPECT_EQ(ByteArray(out, out + 4), (ByteArray{3, 4, 5, 6}));
    // Eight bytes are asked for at offset 6 of 8, so two come back. At the end or beyond it, the
    // result is 0 and not an error.
    EXPECT_EQ(content.Read(out, 8, 6), 2);
    EXPECT_EQ(ByteArray(out, out + 2), (ByteArray{7, 8}));
    EXPECT_EQ(content.Read(out, 4, 8), 0);
    EXPECT_EQ(content.Read(out, 4, 100), 0);

    // A stream range reads from the stream at the moment of reading.
    TQoMemoryStream stream(ByteArray{10, 11, 12, 13, 14, 15, 16});
    // Init drops the two earlier sources, as the size of 4 shows. The range covers the bytes 12 to
    // 15, so index 3 of the stream is the second byte of the content.
    content.Init(stream, 2, 4);
    EXPECT_EQ(content.Size(), 4);
    stream.Bytes()[3] = 99;
    EXPECT_EQ(content.ToBuffer(), (ByteArray{12, 99, 14, 15}));
    // A range past the end gives what the stream has.
    content.Init(stream, 5, 10);
    EXPECT_EQ(content.Read(out, 8, 0), 2);

    // The memory form keeps its own copy.
    ByteArray caller = {1, 2, 3};
    TQoSignedCMSMessage message;
    message.CreateNew(caller);
    // Overwriting and shrinking the caller's array would show up in the message if it still
    // referred to that memory.
    caller.assign(3, 0);
    caller.shrink_to_fit();
    EXPECT_EQ(message.Content()->ToBuffer(), (ByteArray{1, 2, 3}));

    TQoCMSContentHash cache;
    EXPECT_TRUE(cache.GetHash(algSHA256).empty());
    cache.SetHash(algSHA256, ByteArray{1});
    cache.SetHash(algSHA1, ByteArray{2});
    // Setting a digest for an algorithm already present replaces it and leaves other algorithms
    // alone. An algorithm without an entry gives an empty array.
    cache.SetHash(algSHA256, ByteArray{3});
    EXPECT_EQ(cache.GetHash(algSHA256), ByteArray{3});
    EXPECT_EQ(cache.GetHash(algSHA1), ByteArray{2});
}

// A memory stream that remembers the largest single read asked of it.
class CountingStream : public TQoMemoryStream {
  public:
    using TQoMemoryStream::TQoMemoryStream;
    int64_t Read(void* buffer, int64_t count) override {
        // The requested count is recorded, not the returned one, so a request for the whole
        // content shows even when the stream delivers less.
        MaxRead = std::max(MaxRead, count);
        return TQoMemoryStream::Read(buffer, count);
    }
    int64_t MaxRead = 0;
};

TEST(CMSMessage, StreamContentIsReadInPiecesAndWrittenAsMemoryContentIs) {
    auto certificate = LoadSigner("legacy.pfx");
    ByteArray file(100 + 1000000);
    // The pattern repeats after 251 bytes, and 65536 leaves a remainder of 25 when divided by 251.
    // A 64 KiB piece that is repeated, skipped or swapped therefore changes the bytes, which a
    // period of 256 would hide. The first 100 bytes lie outside the range.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i % 251);
    const ByteArray data(file.begin() + 100, file.end());
    CountingStream stream(file);

    // Builds the same signed message from the stream range or from memory. The two encoding
    // options come after Sign because they affect how the message is written, not what is signed.
    auto make = [&](bool fromStream, bool undefSize, bool implicit) {
        auto message = std::make_unique<TQoSignedCMSMessage>();
        if (fromStream)
            message->CreateNew(stream, 100, static_cast<int64_t>(data.size()));
        else
            message->CreateNew(data);
        message->GetSignature(message->AddSignature())->Sign(*certificate);
        message->SetUseUndefSize(undefSize);
        message->SetUseImplicitContent(implicit);
        return message;
    };
    for (bool undefSize : {false, true}) {
        for (bool implicit : {false, true}) {
            SCOPED_TRACE(std::to_string(undefSize) + std::to_string(implicit));
            const ByteArray fromMemory = make(false, undefSize, implicit)->SaveToBytes();
            auto streamed = make(true, undefSize, implicit);
            const ByteArray fromStream = streamed->SaveToBytes();
            // Sizes are compared first, so a failure tells a length difference from a content
            // difference.
            EXPECT_EQ(fromStream.size(), fromMemory.size());
            EXPECT_TRUE(fromStream == fromMemory);
            // The codec's whole-buffer writer reads the streamed content into memory.
            EXPECT_TRUE(streamed->Message().Encode() == fromMemory);
            // OpenSSL checks the combination with definite lengths and explicit content. The other
            // three are covered by their equality with the memory form.
            if (!undefSize && !implicit) {
                ByteArray out;
                EXPECT_TRUE(OpenSSLVerifies(fromStream, PkiFixture("ee.crt"), nullptr, &out));
                EXPECT_TRUE(out == data);
            }
        }
    }
    // The Encode calls above read the whole content at once and would spoil the maximum, so it is
    // reset before a save that is measured by itself.
    stream.MaxRead = 0;
    make(true, false, false)->SaveToBytes();
    // A maximum of 0 would mean that the stream was not read at all, and the upper limit would
    // then prove nothing.
    EXPECT_GT(stream.MaxRead, 0);
    EXPECT_LE(stream.MaxRead, 65536);

    // A stream that turns out shorter than the range fails the save.
    TQoMemoryStream shortStream(ByteArray(10, 1));
    TQoSignedCMSMessage message;
    message.CreateNew(shortStream, 0, 10);
    message.GetSignature(message.AddSignature())->Sign(*certificate);
    // The stream shrinks after signing. The digest was made over all ten bytes, so the failure
    // comes from the save, which finds five.
    shortStream.SetSize(5);
    TQoMemoryStream out;
    EXPECT_EQ(ErrorCodeOf([&] { message.Save(&out); }), CMS_ERROR_UNEXPECTED_END_OF_DATA);
}

TEST(CMSMessage, OpensMessagesOfOtherWritersAndSavesThemBack) {
    struct Case {
        const char* File;
        bool Detached;
        int Certificates;
        bool KeyId;
    };
    for (const Case& c :
         {Case{"cms-attached.p7s", false, 1, false}, Case{"cms-detached.p7s", true, 3, false},
          Case{"cms-keyid.p7s", false, 1, true}, Case{"smime.p7s", true, 1, false},
          Case{"authenticode.p7", false, 1, false}}) {
        SCOPED_TRACE(c.File);
        // Trimmed of padding, so that the equality at the end of the loop covers the whole
        // message.
        const ByteArray blob = Blob(c.File);
        TQoSignedCMSMessage message;
        message.Open(blob);
        EXPECT_FALSE(message.IsNew());
        EXPECT_EQ(message.Detached(), c.Detached);
        EXPECT_EQ(message.UseUndefSize(), false);
        ASSERT_EQ(message.SignatureCount(), 1);
        ASSERT_NE(message.Certificates(), nullptr);
        EXPECT_EQ(message.Certificates()->Count(), c.Certificates);
        TQoCMSSignature& signature = *message.GetSignature(0);
        EXPECT_EQ(signature.State(), cssSigned);
        EXPECT_EQ(signature.DigestAlgorithm(), algSHA256);
        EXPECT_EQ(signature.MessageDigest().size(), 32u);
        // Content of a read signature is its SignerInfo encoding as found in the file, not the
        // message content.
        EXPECT_EQ(signature.Content(), message.Message().SignedData().GetSigner(0)->EncodedValue());
        // A new signature starts with this option on. After opening one of these files it is off.
        EXPECT_EQ(signature.SigningOptions() & csoForceSigningCertificateV2Usage, 0);
        if (std::string(c.File) == "authenticode.p7") {
            EXPECT_EQ(message.ContentType(), kSpcIndirectDataOid);
            // The content is the whole SpcIndirectDataContent; its digest in Authenticode
            // mode is the messageDigest osslsigncode wrote.
            signature.SetAuthenticodeMode(true);
            EXPECT_EQ(signature.HashContent(message.Content()), signature.MessageDigest());
            message.SetUseImplicitContent(true);
        } else if (!c.Detached) {
            EXPECT_EQ(message.Content()->ToBuffer(), ReadFile(PkiFixture("data.txt")));
            EXPECT_EQ(signature.HashContent(message.Content()), signature.MessageDigest());
            EXPECT_EQ(signature.ContentType(), PKCS7ContentTypeOid(ctData));
            EXPECT_GT(signature.SigningTime(), EncodeDate(2020, 1, 1));
        }
        // Saving without a change must give back the file exactly; a re-encoded attribute would
        // break the signature.
        EXPECT_EQ(ToHex(message.SaveToBytes()), ToHex(blob));
    }
}

TEST(CMSMessage, DetachedContentSuppliedApartAndResigned) {
    const ByteArray blob = Blob("cms-detached.p7s");
    const ByteArray data = ReadFile(PkiFixture("data.txt"));
    TQoMemoryStream cms(blob), dataStream(data);
    TQoSignedCMSMessage message;
    // The last two arguments are the offset and size of the content within its stream. With
    // content supplied the message no longer counts as detached, so a later save embeds the data.
    message.Open(&cms, &dataStream, 0, static_cast<int64_t>(data.size()));
    EXPECT_FALSE(message.Detached());
    EXPECT_EQ(message.Content()->ToBuffer(), data);
    TQoCMSSignature& signature = *message.GetSignature(0);
    EXPECT_EQ(signature.HashContent(message.Content()), signature.MessageDigest());

    // Saving to the stream it was opened from is refused; a null stream is a no-op.
    EXPECT_EQ(ErrorCodeOf([&] { message.Save(&cms); }), CMS_ERROR_SAVE_TO_SOURCE);
    message.Save(nullptr);

    // Signed again, the read messageDigest is replaced rather than doubled, and OpenSSL
    // accepts the result with the content attached.
    auto certificate = LoadSigner("legacy.pfx");
    signature.Sign(*certificate);
    const TQoPKCS7Attributes& attributes = signature.PKCS7Signer().AuthenticatedAttributes();
    // Each comparison adds 0 or 1. A second messageDigest left over from the file would make the
    // sum 2.
    int digests = 0;
    for (int i = 0; i < attributes.Count(); ++i)
        digests += attributes.GetAttribute(i) == OidMessageDigestAttribute();
    EXPECT_EQ(digests, 1);
    ByteArray out;
    EXPECT_TRUE(OpenSSLVerifies(message.SaveToBytes(), PkiFixture("root.crt"), nullptr, &out));
    EXPECT_EQ(out, data);
}

TEST(CMSMessage, OpenFailuresLeaveAnEmptyMessage) {
    TQoSignedCMSMessage message;
    // The message starts out with content and a signature, so the checks after the failed open
    // show that the old state was cleared.
    message.CreateNew(ByteArray{1, 2});
    message.AddSignature();
    // A ContentInfo of id-data.
    const ByteArray data = Seq({Oid("1.2.840.113549.1.7.1"), Ctx(0, {Octets({1, 2, 3})})});
    EXPECT_EQ(ErrorCodeOf([&] { message.Open(data); }), CMS_ERROR_NO_SIGNED_DATA);
    EXPECT_TRUE(message.IsNew());
    EXPECT_EQ(message.SignatureCount(), 0);
    EXPECT_EQ(message.Content(), nullptr);

    int suppl = 0;
    EXPECT_EQ(ErrorCodeOf(
                  [&] {
                      // The SEQUENCE header promises three bytes and one follows, so the parser
                      // fails on the encoding itself. The message error is the general load
                      // failure, and the cause travels in the supplementary code.
                      message.Open(ByteArray{0x30, 0x03, 0x02});
                  },
                  &suppl),
              CMS_ERROR_LOAD_FAILED);
    EXPECT_EQ(suppl, PKCS7_ERROR_INVALID_ASN_DATA);
    try {
        message.Open(ByteArray{0x30, 0x03, 0x02});
    } catch (const EQoCMSError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load CMS message, error " +
                                             std::to_string(PKCS7_ERROR_INVALID_ASN_DATA));
    }
    // A failed load also puts the inner message back to the signed-data type, which the next use
    // of the object relies on.
    EXPECT_EQ(message.Message().ContentType(), ctSignedData);

    // Still usable: a signed message opens in the same object.
    message.Open(Blob("cms-attached.p7s"));
    EXPECT_EQ(message.SignatureCount(), 1);
}

TEST(CMSMessage, EmptyEncapsulatedContentIsDetached) {
    // A SignedData with an encapContentInfo of the type alone and no signers.
    const ByteArray sd =
        Seq({Oid("1.2.840.113549.1.7.2"),
             Ctx(0, {Seq({Int({1}), Set({}), Seq({Oid("1.2.840.113549.1.7.1")}), Set({})})})});
    TQoSignedCMSMessage message;
    message.Open(sd);
    EXPECT_TRUE(message.Detached());
    // An opened message without content still has a content object, of size 0, whereas after a
    // failed open the pointer is null. Callers have to tell the two apart.
    ASSERT_NE(message.Content(), nullptr);
    EXPECT_EQ(message.Content()->Size(), 0);
    EXPECT_EQ(message.SignatureCount(), 0);
    // The missing content must stay missing: writing an empty OCTET STRING instead would change
    // the bytes.
    EXPECT_EQ(message.SaveToBytes(), sd);
}

TEST(CMSMessage, VersionFollowsContentType) {
    auto certificate = LoadSigner("legacy.pfx");
    struct Case {
        bool Spc;
        int32_t ContentVersion;
        int Expected;
    };
    // A content version of 0 leaves the choice to the rule: 3 for a content type other than
    // id-data, 1 for id-data. An explicit version wins, so the same Authenticode type with 1 is
    // saved as 1.
    for (const Case& c : {Case{true, 0, 3}, Case{true, 1, 1}, Case{false, 0, 1}}) {
        TQoSignedCMSMessage message;
        message.CreateNew(SpcIndirectDataContent());
        if (c.Spc) message.SetContentType(kSpcIndirectDataOid);
        message.SetContentVersion(c.ContentVersion);
        message.GetSignature(message.AddSignature())->Sign(*certificate);
        TQoSignedCMSMessage reread;
        reread.Open(message.SaveToBytes());
        EXPECT_EQ(reread.ContentVersion(), c.Expected);
        EXPECT_EQ(reread.ContentType(), c.Spc ? kSpcIndirectDataOid : PKCS7ContentTypeOid(ctData));
    }

    // UseImplicitContent belongs to the PKCS#7 message that every reset replaces.
    TQoSignedCMSMessage message;
    // Set before CreateNew, the flag is lost with the replaced message. Callers have to create or
    // open first and set it afterwards.
    message.SetUseImplicitContent(true);
    message.CreateNew(SpcIndirectDataContent());
    EXPECT_FALSE(message.UseImplicitContent());
    message.SetUseImplicitContent(true);
    EXPECT_TRUE(message.UseImplicitContent());
}

TEST(CMSMessage, AuthenticodeShapedSave) {
    // What the Authenticode signer asks for: definite lengths, implicit content, version 1,
    // one SHA-256 digest algorithm and the certificate once.
    auto certificate = LoadSigner("legacy.pfx");
    const ByteArray spc = SpcIndirectDataContent();
    TQoSignedCMSMessage message;
    message.CreateNew(spc);
    message.SetContentType(kSpcIndirectDataOid);
    message.SetContentVersion(1);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(algSHA256);
    signature.SetAuthenticodeMode(true);
    // Signing time is switched off before Sign, which builds the signed attributes from these
    // options. The search near the end confirms that the attribute is absent.
    signature.SetSigningOptions(signature.SigningOptions() & ~csoInsertSigningTime);
    signature.Sign(*certificate);
    message.SetUseUndefSize(false);
    message.SetUseImplicitContent(true);
    const ByteArray saved = message.SaveToBytes();

    // A ContentInfo has two children, the type and an explicit [0]; the single child of that [0]
    // is the SignedData.
    const std::vector<ByteArray> info = Children(saved, 0);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], Oid("1.2.840.113549.1.7.2"));
    const std::vector<ByteArray> sd = Children(Children(info[1], 0)[0], 0);
    ASSERT_EQ(sd.size(), 5u);  // version, digests, content, certificates, signers
    EXPECT_EQ(sd[0], Int({1}));
    EXPECT_EQ(sd[1], Set({Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()})}));
    // The SpcIndirectDataContent stands directly inside [0]. With explicit content an OCTET STRING
    // would come between them.
    EXPECT_EQ(sd[2], Seq({Oid("1.3.6.1.4.1.311.2.1.4"), Ctx(0, {spc})}));
    // The [0] field must equal one certificate and nothing more, so a duplicate or an added chain
    // certificate would fail here.
    EXPECT_EQ(sd[3],
              Ctx(0, {ByteArray(certificate->Binary().begin(), certificate->Binary().end())}));
    EXPECT_EQ(Children(sd[4], 0).size(), 1u);
    EXPECT_EQ(
        signature.PKCS7Signer().AuthenticatedAttributes().FindAttribute(OidSigningTimeAttribute()),
        -1);

    // Opened again it reads as an Authenticode signature and saves unchanged.
    TQoSignedCMSMessage reread;
    reread.Open(saved);
    EXPECT_EQ(reread.Content()->RawContent(), spc);
    // The caller sets the Authenticode mode and the implicit content again after opening. The
    // first makes the digest match, the second gives the saved bytes their original form.
    reread.GetSignature(0)->SetAuthenticodeMode(true);
    EXPECT_EQ(reread.GetSignature(0)->HashContent(reread.Content()),
              reread.GetSignature(0)->MessageDigest());
    reread.SetUseImplicitContent(true);
    EXPECT_EQ(reread.SaveToBytes(), saved);
}

}  // namespace
}  // namespace tessary
