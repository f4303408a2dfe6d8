// The verifier and removal: files signed here, by osslsigncode (SHA-1, SHA-256, with a token,
// nested) and by a distribution (shim, GRUB) are read, their table cut, and signed anew with
// exactly one signature, by removal first and by replacing in the final write; signatures the
// verifier cannot read are still cut; and the verifier's codes.
#include "authenticode/authenticode_verifier.h"

#include <gtest/gtest.h>

#include "authenticode/authenticode_signer.h"
#include "authenticode_fixtures.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/storage/memory_cert_storage.h"

namespace tessary {
namespace {

using test::PeFixture;
using test::ReadFile;
using test::ShellQuote;
using test::TempDir;
using test::WriteFile;

using test::DirectoryAt;
using test::LE32;
using test::PutLE32;
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What removal must leave: the bytes before the table, a zero directory entry and the checksum
// that pefile computes (it is compared separately).
void ExpectRemoved(const std::string& path, const ByteArray& signed_) {
    const ByteArray after = ReadFile(path);
    const size_t entry = DirectoryAt(signed_);
    const uint32_t table = LE32(signed_, entry);
    ASSERT_EQ(after.size(), table);
    ByteArray expected(signed_.begin(), signed_.begin() + table);
    PutLE32(expected, entry, 0);
    PutLE32(expected, entry + 4, 0);
    PutLE32(expected, LE32(signed_, 60) + 88, LE32(after, LE32(signed_, 60) + 88));
    EXPECT_TRUE(after == expected);
    EXPECT_TRUE(test::PefileChecksumOk(path));
}

// The file carries exactly one signature, ours, and the verifiers accept it.
void ExpectSignedOnce(const std::string& path) {
    const auto ossl = test::OsslVerify(path);
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Number of verified signatures: 1")) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
    EXPECT_FALSE(Contains(ossl.Out, "Nested")) << ossl.Out;
    EXPECT_EQ(test::SbVerify(path, "rsa2048.crt").ExitCode, 0);
    EXPECT_EQ(test::PesignSignatureCount(path), 1);
    EXPECT_TRUE(test::PefileChecksumOk(path));
    int exitCode = -1;
    const std::string inspect = test::Inspect(path, &exitCode);
    EXPECT_EQ(exitCode, 0) << inspect;
    EXPECT_TRUE(Contains(inspect, "signer: C=DE, O=Tessary Test, CN=Tessary Signer 2048\n"))
        << inspect;
    EXPECT_TRUE(Contains(inspect, "key: RSA 2048\n")) << inspect;
}

// Removes the table with the verifier (which must be able to cut it whatever it holds), checks
// the result, signs again; then does the same by replacing in one final write on a fresh copy.
// Both give the same bytes before the new table.
void ResignBothWays(const TempDir& dir, const std::string& signedPath, const std::string& name) {
    SCOPED_TRACE(name);
    const ByteArray signed_ = ReadFile(signedPath);
    const std::string removed = dir / ("removed-" + name);
    WriteFile(removed, signed_);
    {
        TQoAuthenticodeVerifier verifier;
        verifier.OpenFile(removed, false);
        ASSERT_TRUE(verifier.IsOpen());
        ASSERT_EQ(verifier.RemoveAuthenticode(), 0);
        EXPECT_FALSE(verifier.IsOpen());
    }
    ExpectRemoved(removed, signed_);
    const ByteArray unsignedBytes = ReadFile(removed);
    ASSERT_EQ(test::SignPath(removed), 0);
    ExpectSignedOnce(removed);

    const std::string replaced = dir / ("replaced-" + name);
    WriteFile(replaced, signed_);
    test::TKvSignOptions options;
    options.Replace = true;
    ASSERT_EQ(test::SignPath(replaced, options), 0);
    ExpectSignedOnce(replaced);
    const ByteArray result = ReadFile(replaced);
    const size_t table = LE32(result, DirectoryAt(result));
    ASSERT_EQ(table, (unsignedBytes.size() + 15) / 16 * 16);
    const size_t field = LE32(result, 60) + 88, entry = DirectoryAt(result);
    for (size_t i = 0; i < unsignedBytes.size(); ++i)
        if ((i < field || i >= field + 4) && (i < entry || i >= entry + 8)) {
            ASSERT_EQ(result[i], unsignedBytes[i]) << i;
        }
}

TEST(AuthenticodeVerifier, OurSignatureIsReadRemovedAndReplaced) {
    TempDir dir;
    ByteArray original = ReadFile(PeFixture("hello64.exe"));
    original.resize(original.size() + 5, 0xEE);  // an overlay that stays
    const std::string path = dir / "ours.exe";
    WriteFile(path, original);

    TQoAuthenticodeVerifier verifier;
    EXPECT_EQ(verifier.OpenFile(path, false), AUTHENTICODE_ERROR_NO_SIGNATURE);
    EXPECT_FALSE(verifier.IsOpen());
    EXPECT_EQ(ReadFile(path), original);

    ASSERT_EQ(test::SignPath(path), 0);
    const ByteArray signed_ = ReadFile(path);
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    EXPECT_EQ(verifier.SignatureCount(), 1);
    EXPECT_EQ(verifier.DigestAlgorithm(), acSHA256);
    EXPECT_EQ(verifier.Digest(), verifier.ActualDigest());
    EXPECT_EQ(verifier.Checksum(), verifier.ActualChecksum());
    EXPECT_EQ(verifier.VerifySignature(0), 0);
    EXPECT_EQ(verifier.RemoveAuthenticode(), AUTHENTICODE_ERROR_CANNOT_REMOVE);
    verifier.CloseFile();
    EXPECT_EQ(verifier.RemoveAuthenticode(), AUTHENTICODE_ERROR_NOT_OPEN);
    EXPECT_EQ(ReadFile(path), signed_);

    // After removal alone: the unsigned bytes and the padding, a zero entry, a right checksum.
    ASSERT_EQ(verifier.OpenFile(path, false), 0);
    ASSERT_EQ(verifier.RemoveAuthenticode(), 0);
    ByteArray expected = original;
    expected.resize(original.size() + 11, 0);
    const ByteArray removed = ReadFile(path);
    PutLE32(expected, LE32(original, 60) + 88, LE32(removed, LE32(original, 60) + 88));
    EXPECT_TRUE(removed == expected);
    EXPECT_TRUE(test::PefileChecksumOk(path));

    WriteFile(path, signed_);
    ResignBothWays(dir, path, "ours.exe");
}

// osslsigncode's own signatures: SHA-1, SHA-256 with an RFC 3161 token from its built-in TSA,
// and a nested second signature.
TEST(AuthenticodeVerifier, OsslsigncodeSignaturesAreReadAndResigned) {
    TempDir dir;
    const std::string input = PeFixture("hello32.exe");
    const std::string cert = test::AuthenticodeFixture("rsa3072.crt");
    const std::string key = test::AuthenticodeFixture("rsa3072.key");
    const std::string base = "osslsigncode sign -certs " + ShellQuote(cert) + " -key " +
                             ShellQuote(key) + " -n 'Signed elsewhere' -i https://ossl.example/";
    const std::string tsa = " -TSA-certs " + ShellQuote(test::TsaFixture("tsa-chain.pem")) +
                            " -TSA-key " + ShellQuote(test::TsaFixture("tsa.key"));
    struct Case {
        const char* Name;
        std::string Command;
        TKvAuthenticodeDigestAlgorithm Algorithm;
        bool Timestamp;
    } cases[] = {
        {"sha1.exe", base + " -h sha1 -in " + ShellQuote(input), acSHA1, false},
        {"sha256-ts.exe", base + " -h sha256" + tsa + " -in " + ShellQuote(input), acSHA256, true},
        {"nested.exe", "", acSHA1, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = dir / c.Name;
        if (std::string(c.Name) == "nested.exe") {
            test::RunOk(base + " -h sha1" + tsa + " -in " + ShellQuote(input) + " -out " +
                        ShellQuote(dir / "first.exe") + " >/dev/null");
            test::RunOk(base + " -nest -h sha256" + tsa + " -in " + ShellQuote(dir / "first.exe") +
                        " -out " + ShellQuote(out) + " >/dev/null");
        } else {
            test::RunOk(c.Command + " -out " + ShellQuote(out) + " >/dev/null");
        }
        const bool nested = std::string(c.Name) == "nested.exe";
        TQoAuthenticodeVerifier verifier;
        ASSERT_EQ(verifier.OpenFile(out, true), 0);
        EXPECT_EQ(verifier.SignatureCount(), nested ? 2 : 1);
        EXPECT_EQ(verifier.DigestAlgorithm(), c.Algorithm);
        EXPECT_EQ(verifier.VerifySignature(0), 0);
        if (nested) {
            // The SHA-256 signature nested in the SHA-1 one, verified on its own.
            EXPECT_EQ(verifier.DigestAlgorithm(1), acSHA256);
            EXPECT_EQ(verifier.SignatureOrigin(1).Parent, 0);
            EXPECT_EQ(verifier.SignatureOrigin(1).Entry, 0);
            EXPECT_EQ(verifier.VerifySignature(1), 0);
            EXPECT_NE(verifier.Digest(0), verifier.Digest(1));
        }
        EXPECT_EQ(verifier.GetTrustedTimestamp(0).has_value(), c.Timestamp);
        verifier.CloseFile();
        int exitCode = -1;
        const std::string inspect = test::Inspect(out, &exitCode);
        EXPECT_EQ(exitCode, 0) << inspect;
        EXPECT_TRUE(Contains(inspect, "description: Signed elsewhere\n")) << inspect;
        EXPECT_TRUE(Contains(inspect, "url: https://ossl.example/\n")) << inspect;
        EXPECT_TRUE(Contains(inspect, "signer: C=DE, O=Tessary Test, CN=Tessary Signer 3072\n"))
            << inspect;
        EXPECT_EQ(Contains(inspect, "timestamp: none\n"), !c.Timestamp) << inspect;
        if (c.Timestamp) {
            EXPECT_TRUE(Contains(inspect, "timestamp: 20")) << inspect;
        }
        if (nested) {
            for (const char* line :
                 {"signatures: 2\n", "digest-algorithm: sha1\n",
                  "signature-2-origin: nested in 1\n", "signature-2-digest-algorithm: sha256\n",
                  "signature-2-digest: ok\n", "signature-2-signature: ok\n",
                  "signature-2-signer: C=DE, O=Tessary Test, CN=Tessary Signer 3072\n",
                  "signature-2-timestamp: 20"})
                EXPECT_TRUE(Contains(inspect, line)) << line << inspect;
            const auto ossl = test::OsslVerify(out);
            EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
            EXPECT_TRUE(Contains(ossl.Out, "Number of verified signatures: 2")) << ossl.Out;
        }
        ResignBothWays(dir, out, c.Name);
    }
}

// Debian's signed EFI programs carry SpcPeImageData forms of other signers (an empty file
// name) and, in shim, two WIN_CERTIFICATE entries: every signature is read and verifies, as
// many as sbverify lists, and the image digest is the one pesign computes.
TEST(AuthenticodeVerifier, DistributionSignedEfiProgramsAreReadAndResigned) {
    std::string why;
    const std::vector<std::string> programs = test::EfiPrograms(&why);
    if (programs.empty())
        GTEST_SKIP() << test::kNotOnThisMachine << "EFI programs unavailable: " << why;
    TempDir dir;
    for (const std::string& path : programs) {
        SCOPED_TRACE(path);
        const test::CommandResult listed = test::Run("sbverify --list " + ShellQuote(path));
        int expected = 0;
        for (size_t at = listed.Out.find("signature "); at != std::string::npos;
             at = listed.Out.find("signature ", at + 1))
            if (at == 0 || listed.Out[at - 1] == '\n') ++expected;
        TQoAuthenticodeVerifier verifier;
        ASSERT_EQ(verifier.OpenFile(path, true), 0);
        EXPECT_EQ(verifier.SignatureCount(), expected) << listed.Out;
        for (int i = 0; i < verifier.SignatureCount(); ++i) {
            EXPECT_EQ(verifier.VerifySignature(i), 0) << i;
            EXPECT_EQ(verifier.SignatureOrigin(i).Entry, i);
            EXPECT_EQ(verifier.SignatureOrigin(i).Parent, -1);
        }
        verifier.CloseFile();
        int exitCode = -1;
        const std::string inspect = test::Inspect(path, &exitCode);
        EXPECT_EQ(exitCode, 0) << inspect;
        EXPECT_TRUE(Contains(inspect, "signatures: " + std::to_string(expected) + "\n"));
        const test::CommandResult pesign = test::Run("pesign --hash -i " + ShellQuote(path));
        const test::CommandResult ours =
            test::Run(ShellQuote(test::TessaryInspectPath()) + " digest " + ShellQuote(path));
        const size_t hash = pesign.Out.find("hash: ");
        ASSERT_NE(hash, std::string::npos) << pesign.Out;
        EXPECT_EQ(ours.Out, "sha256: " + pesign.Out.substr(hash + 6, 64) + "\n");
    }
    for (size_t i : {size_t{0}, programs.size() - 1}) {
        const std::string name = std::filesystem::path(programs[i]).filename().string();
        ResignBothWays(dir, programs[i], name);
    }
}

// A signed file whose signed data is rebuilt by hand: the SpcIndirectDataContent replaced.
std::string WithContent(const TempDir& dir, const std::string& name, ByteView content,
                        bool addSecondEntry = false, bool implicitContent = true) {
    ByteArray bytes = ReadFile(PeFixture("library64.dll"));
    TQoMemoryStream stream(bytes);
    TQoPEImage image;
    EXPECT_EQ(image.OpenStream(stream, false, ppSign), 0);
    ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(acSHA256));
    TQoPKCS7Message message;
    message.SetContentType(ctSignedData);
    message.SetUseUndefSize(false);
    message.SetUseImplicitContent(implicitContent);
    message.SignedData().SetContentType(OID_SPC_INDIRECT_DATA);
    message.SignedData().AddContentPart(content);
    image.AppendCertificateTable(message.Encode());
    bytes = stream.Bytes();
    if (addSecondEntry) {
        // A second WIN_CERTIFICATE after the first; the directory covers both.
        const size_t entry = DirectoryAt(bytes);
        const ByteArray second = {16, 0, 0, 0, 0, 2, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        bytes.insert(bytes.end(), second.begin(), second.end());
        PutLE32(bytes, entry + 4, LE32(bytes, entry + 4) + 16);
    }
    const std::string path = dir / name;
    WriteFile(path, bytes);
    return path;
}

// Signatures the verifier cannot read: opening reports the code, yet a file opened for
// writing can still be cleared of its table, and the signer can replace it.
TEST(AuthenticodeVerifier, UnreadableSignaturesAreStillRemoved) {
    TempDir dir;
    const ByteArray sha1 = AuthenticodeDigestAlgorithmToOID(acSHA1);
    ByteArray otherForm = BuildSpcIndirectDataContent(sha1, ByteArray(20, 1));
    // SpcSipInfo (1.3.6.1.4.1.311.2.1.30), the content of scripts and installers, in place of
    // SpcPeImageData (…2.1.15).
    const ByteArray peImage = OID_SPC_PE_IMAGE_DATA;
    const auto oidAt =
        std::search(otherForm.begin(), otherForm.end(), peImage.begin(), peImage.end());
    ASSERT_NE(oidAt, otherForm.end());
    oidAt[static_cast<std::ptrdiff_t>(peImage.size()) - 1] = 30;
    struct Case {
        const char* Name;
        std::string Path;
        int Code;
    } cases[] = {
        {"content other than a PE image", WithContent(dir, "form.dll", otherForm),
         AUTHENTICODE_ERROR_MALFORMED},
        {"19-octet SHA-1 digest",
         WithContent(dir, "short.dll", BuildSpcIndirectDataContent(sha1, ByteArray(19, 1))),
         AUTHENTICODE_ERROR_DIGEST_SIZE},
        {"unknown digest algorithm",
         WithContent(dir, "md4.dll",
                     BuildSpcIndirectDataContent(DigestAlgorithmToOID(algMD4), ByteArray(16, 1))),
         AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST},
        {"content inside an OCTET STRING",
         WithContent(dir, "octets.dll", BuildSpcIndirectDataContent(sha1, ByteArray(20, 1)), false,
                     false),
         AUTHENTICODE_ERROR_MALFORMED},
        {"a second WIN_CERTIFICATE entry that is no signature",
         WithContent(dir, "two.dll", BuildSpcIndirectDataContent(sha1, ByteArray(20, 1)), true),
         AUTHENTICODE_ERROR_MALFORMED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ByteArray before = ReadFile(c.Path);
        TQoAuthenticodeVerifier verifier;
        EXPECT_EQ(verifier.OpenFile(c.Path, true), c.Code);
        EXPECT_FALSE(verifier.IsOpen());
        EXPECT_EQ(verifier.OpenFile(c.Path, false), c.Code);
        EXPECT_TRUE(verifier.IsOpen());
        EXPECT_EQ(verifier.SignatureCount(), 0);
        EXPECT_EQ(verifier.VerifySignature(0), AUTHENTICODE_ERROR_NO_SIGNATURE);
        verifier.CloseFile();
        EXPECT_EQ(ReadFile(c.Path), before);
        ResignBothWays(dir, c.Path, std::string(c.Name).substr(0, 5) + ".dll");
    }

    // A 20-octet SHA-1 digest reads as acSHA1 (and does not match the image); the file the
    // SpcPeImageData names is any SpcString ("<<<Obsolete>>!" here).
    ByteArray renamed = BuildSpcIndirectDataContent(sha1, ByteArray(20, 1));
    for (size_t i = 0; i + 28 <= renamed.size(); ++i)
        if (renamed[i] == 0 && renamed[i + 1] == '<' && renamed[i + 27] == '>')
            renamed[i + 27] = '!';
    const std::string good = WithContent(dir, "sha1.dll", renamed);
    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(good, true), 0);
    EXPECT_EQ(verifier.DigestAlgorithm(), acSHA1);
    EXPECT_EQ(verifier.VerifySignature(0), AUTHENTICODE_ERROR_MALFORMED);

    // A table followed by other data is refused, and nothing is cut.
    ByteArray tail = ReadFile(good);
    tail.push_back(0);
    WriteFile(good, tail);
    ASSERT_EQ(verifier.OpenFile(good, false), 0);
    EXPECT_EQ(verifier.RemoveAuthenticode(), AUTHENTICODE_ERROR_TABLE_NOT_AT_END);
    verifier.CloseFile();
    EXPECT_EQ(ReadFile(good), tail);
    test::TKvSignOptions replace;
    replace.Replace = true;
    EXPECT_EQ(test::SignPath(good, replace), AUTHENTICODE_ERROR_TABLE_NOT_AT_END);
    EXPECT_EQ(ReadFile(good), tail);
}

TEST(AuthenticodeVerifier, SignatureCodes) {
    TempDir dir;
    const std::string path = dir / "codes.exe";
    WriteFile(path, ReadFile(PeFixture("hello32.exe")));
    // Signed without the signer's certificate in the signed data.
    auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    {
        TQoAuthenticodeSigner signer;
        ASSERT_EQ(signer.OpenFile(path), 0);
        ASSERT_TRUE(signer.AddAuthenticode(acSHA384));
        ASSERT_EQ(signer.AddSignature("d", "u", acSHA384, certificate.get(), false, false, true),
                  0);
        ASSERT_EQ(signer.CloseFile(true), 0);
    }
    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    EXPECT_EQ(verifier.DigestAlgorithm(), acSHA384);
    EXPECT_EQ(verifier.VerifySignature(0), AUTHENTICODE_ERROR_SIGNER_NOT_FOUND);
    TQoMemoryCertStorage extra;
    extra.Add(certificate.get(), false);
    verifier.SetCertStorage(&extra);
    EXPECT_EQ(verifier.VerifySignature(0), 0);
    EXPECT_EQ(verifier.VerifySignature(-1), AUTHENTICODE_ERROR_BAD_INDEX);
    verifier.CloseFile();

    // One flipped bit in the signature value.
    ByteArray bytes = ReadFile(path);
    const TQoPKCS7Signer* signature = nullptr;
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    signature = verifier.GetSignature(0);
    ASSERT_NE(signature, nullptr);
    const ByteArray value = signature->EncryptedDigest();
    verifier.CloseFile();
    const auto at = std::search(bytes.begin(), bytes.end(), value.begin(), value.end());
    ASSERT_NE(at, bytes.end());
    at[17] ^= 0x04;
    WriteFile(path, bytes);
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    verifier.SetCertStorage(&extra);
    EXPECT_EQ(verifier.VerifySignature(0), AUTHENTICODE_ERROR_BAD_SIGNATURE);
}

}  // namespace
}  // namespace tessary
