// Certificate files for /c and /ac: one DER certificate, PEM bundles (text around the blocks,
// other blocks passed over), PKCS#7 files in DER and PEM as openssl writes them; and the
// reasons given for files that hold no certificate or a broken one.
#include "pki/x509/certificate_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/token_fixtures.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::ShellQuote;
using test::TokenFixture;

// Writes certificate files in several forms, loads each with LoadCertificateFile and compares the
// common names in order, or the reason returned. An empty string means success; any other result
// says why the file was refused. Token fixtures supply ready files, and openssl and plain
// concatenation build the rest in a temporary folder.
std::vector<std::string> CommonNames(const TKvCertificateList& certificates) {
    std::vector<std::string> names;
    for (const auto& c : certificates) names.push_back(c->SubjectName().CommonName);
    return names;
}

// Built from the iterator range, so zero octets in DER content survive; a C string would end at
// the first one.
std::string Text(const std::string& path) {
    const ByteArray bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(CertificateBundle, ReadsEveryFormInFileOrder) {
    test::TempDir dir;
    const std::string leaf = TokenFixture("rsa2048.crt"), inter = TokenFixture("int.crt");
    // The intermediate comes before the leaf here, against the order in the PKCS#7 files below, so
    // the expected names show file order and not a sorting by chain. The leading text line and the
    // closing key block must add nothing.
    test::WriteTextFile(dir / "bundle.pem", "subject=whatever\n" + Text(inter) + "\n" + Text(leaf) +
                                                Text(TokenFixture("other.key")));
    // With -nocrl openssl needs no revocation list and only packs the certificates, in the order
    // of the -certfile options. Without -outform the result is PEM.
    test::RunOk("openssl crl2pkcs7 -nocrl -certfile " + ShellQuote(leaf) + " -certfile " +
                ShellQuote(inter) + " -out " + ShellQuote(dir / "chain.p7b.pem"));
    test::RunOk("openssl crl2pkcs7 -nocrl -certfile " + ShellQuote(leaf) + " -certfile " +
                ShellQuote(inter) + " -outform DER -out " + ShellQuote(dir / "chain.p7b"));
    struct Case {
        std::string File;
        std::vector<std::string> Names;
    } cases[] = {
        {TokenFixture("rsa2048.der"), {"Tessary Token Signer 2048"}},
        {leaf, {"Tessary Token Signer 2048"}},
        {dir / "bundle.pem", {"Tessary Token Intermediate", "Tessary Token Signer 2048"}},
        {TokenFixture("int.p7b"), {"Tessary Token Intermediate"}},
        {dir / "chain.p7b", {"Tessary Token Signer 2048", "Tessary Token Intermediate"}},
        {dir / "chain.p7b.pem", {"Tessary Token Signer 2048", "Tessary Token Intermediate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // A fresh list for each file, so names from an earlier case cannot make a later one pass.
        TKvCertificateList certificates;
        EXPECT_EQ(LoadCertificateFile(c.File, certificates), "");
        EXPECT_EQ(CommonNames(certificates), c.Names);
    }
}

TEST(CertificateBundle, SaysWhyAFileHoldsNoUsableCertificate) {
    test::TempDir dir;
    const std::string leafPem = Text(TokenFixture("rsa2048.crt"));
    std::string broken = leafPem;
    // Starting 10 after the first line break skips the break and nine Base64 characters. Eight
    // characters replace eight, so the block keeps its length and stays valid Base64; the failure
    // comes from reading the certificate, not from the PEM text.
    broken.replace(broken.find('\n') + 10, 8, "AAAAAAAA");  // Base64 that decodes to no certificate
    // Data that itself holds PEM text: a DER file is not searched for PEM blocks.
    test::RunOk("openssl cms -data_create -in " + ShellQuote(TokenFixture("root.crt")) +
                " -outform DER -out " + ShellQuote(dir / "data.p7"));
    // Reason is a part of the expected message, not all of it. In the case of leafPem followed by
    // broken the number 2 counts from one, and the first certificate reads well.
    struct Case {
        std::string Name;
        std::string Content;
        std::string Reason;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"garbage", "\x01\x02\x03 not a certificate", "neither PEM text nor a DER certificate"},
        {"no certificate block", Text(TokenFixture("other.key")), "has no certificate"},
        {"broken block", "-----BEGIN CERTIFICATE-----\n!!!\n", "a PEM block does not read"},
        {"certificate that does not read", leafPem + broken, "certificate 2 of the PEM text"},
        {"PKCS#7 without SignedData", Text(dir / "data.p7"), "not a SignedData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteTextFile(dir / "file", c.Content);
        TKvCertificateList certificates;
        const std::string reason = LoadCertificateFile(dir / "file", certificates);
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
        // A refused file leaves the list empty even when an earlier certificate in it was read:
        // the result is all or nothing.
        EXPECT_TRUE(certificates.empty());
    }
    TKvCertificateList certificates;
    EXPECT_NE(LoadCertificateFile(dir / "missing.pem", certificates), "");
    // Reuses the file left by the last case and stretches it to one octet over the limit. The size
    // must decide, since the content before the padding would give another reason.
    std::filesystem::resize_file(dir / "file", kCertificateFileMaxSize + 1);
    EXPECT_EQ(LoadCertificateFile(dir / "file", certificates),
              "the file is too large for certificates");
}

}  // namespace
}  // namespace tessary
