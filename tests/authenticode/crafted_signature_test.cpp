// Signatures crafted from a valid signed file, each put back into the file with its table,
// padding and checksum made right, and judged by TessaryInspect verify and osslsigncode verify
// side by side: faults of the structure (a truncated element inside the signed attributes,
// bytes after the last field of the SignerInfo, the SignedData, the ContentInfo, the token's
// SignerInfo and the token's TSTInfo) and forms that are not DER (a long-form length where the
// short form fits, an indefinite length), and a token signed anew by a certificate that is no
// time-stamping authority. Every one of them is refused here (exit code 1); the table records
// what osslsigncode makes of each. Mono's chktrust finds the signer of the files signed here.
#include <gtest/gtest.h>

#include <functional>

#include "authenticode_fixtures.h"
#include "cms/tst_info.h"
#include "support/der_edit.h"
#include "tsp/token_signer.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TDerNode;
using test::TempDir;
using test::TKvLengthForm;
using test::WriteFile;

using test::DirectoryAt;
using test::LE32;
using test::PutLE32;

// A signed file taken apart at its certificate table.
struct SignedFile {
    ByteArray Bytes;
    size_t TableOffset = 0;
    TDerNode Signature;
};

SignedFile TakeApart(const std::string& path) {
    SignedFile f;
    f.Bytes = ReadFile(path);
    f.TableOffset = LE32(f.Bytes, DirectoryAt(f.Bytes));
    const uint32_t length = LE32(f.Bytes, f.TableOffset);
    f.Signature = TDerNode::Parse(ByteView(f.Bytes).subspan(f.TableOffset + 8, length - 8));
    return f;
}

// The file with signature as its one WIN_CERTIFICATE (padded to eight octets), the directory
// entry following it, and the checksum set by pefile.
void PutTogether(const std::string& path, const SignedFile& f, const ByteArray& signature) {
    ByteArray bytes(f.Bytes.begin(), f.Bytes.begin() + static_cast<ptrdiff_t>(f.TableOffset));
    ByteArray entry(8);
    entry.insert(entry.end(), signature.begin(), signature.end());
    entry.resize((entry.size() + 7) / 8 * 8, 0);
    PutLE32(entry, 0, static_cast<uint32_t>(entry.size()));
    entry[4] = 0x00, entry[5] = 0x02, entry[6] = 0x02, entry[7] = 0x00;
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    PutLE32(bytes, DirectoryAt(bytes) + 4, static_cast<uint32_t>(entry.size()));
    WriteFile(path, bytes);
    test::RunOk(test::Python() +
                " -c 'import pefile,sys; p=pefile.PE(sys.argv[1]); "
                "p.OPTIONAL_HEADER.CheckSum=p.generate_checksum(); p.write(sys.argv[1])' " +
                test::ShellQuote(path));
}

TDerNode& SignerInfoOf(TDerNode& contentInfo) {
    return contentInfo.At({1, 0}).Children.back().Children.at(0);
}

// The RFC 3161 token in the unsigned attributes of the signature's SignerInfo.
TDerNode& TokenOf(TDerNode& contentInfo) {
    const ByteArray type = TextToOid(kRFC3161TimestampAttribute);
    for (TDerNode& attribute : SignerInfoOf(contentInfo).Children.back().Children)
        if (attribute.Children.at(0).Content == type) return attribute.At({1, 0});
    throw std::runtime_error("no timestamp token");
}

// The token signed anew over tstInfo, by the test TSA or by one of the signers that are no
// time-stamping authority (tests/tools/make_tsa_signer_fixtures.sh), with the TSA's chain.
TDerNode ResignedToken(const TempDir& dir, const ByteArray& tstInfo,
                       const std::string& signer = "") {
    const std::string bad = test::TsaSignerFixtures() + "/" + signer;
    return TDerNode::Parse(test::SignTSTInfo(
        dir, tstInfo,
        {signer.empty() ? test::TsaFixture("tsa.crt") : bad + ".crt",
         signer.empty() ? test::TsaFixture("tsa.key") : bad + ".key", test::TsaFixture("ca.crt")}));
}

ByteArray& TSTInfoOf(TDerNode& token) { return token.At({1, 0, 2, 1, 0}).Content; }

const ByteArray kNull = {0x05, 0x00};

// What osslsigncode verify makes of a file: it accepts it, or refuses it (exit code 1), or it
// accepts the signature and says that it refuses the timestamp (it then judges the signer's
// certificate at the present time) or that it cannot decode it (and leaves it aside).
enum TOsslVerdict { ovAccepts, ovRefuses, ovRefusesTimestamp, ovDropsTimestamp };

struct CraftCase {
    const char* Name;
    std::function<void(TDerNode& signature, const TempDir& dir)> Craft;
    TOsslVerdict Osslsigncode;
    bool Refused;  // by TessaryInspect verify
};

const CraftCase kCases[] = {
    {"unchanged", [](TDerNode&, const TempDir&) {}, ovAccepts, false},
    {"the token signed anew by the TSA",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         token = ResignedToken(dir, TSTInfoOf(token));
     },
     ovAccepts, false},
    {"a truncated element inside the signed attributes",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(3).Extra = {0x30, 0x05, 0x02, 0x01};
     },
     ovRefuses, true},
    {"bytes after the last field of the SignerInfo",
     [](TDerNode& s, const TempDir&) { SignerInfoOf(s).Extra = kNull; }, ovRefuses, true},
    {"bytes after the last field of the SignedData",
     [](TDerNode& s, const TempDir&) {
         s.At({1, 0}).Extra = kNull;
     },
     ovRefuses, true},
    {"bytes after the last field of the ContentInfo",
     [](TDerNode& s, const TempDir&) { s.Extra = kNull; }, ovRefuses, true},
    {"bytes after the last field of the token's SignerInfo",
     [](TDerNode& s, const TempDir&) { SignerInfoOf(TokenOf(s)).Extra = kNull; }, ovDropsTimestamp,
     true},
    {"bytes after the last field of the token's TSTInfo, signed anew by the TSA",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         TDerNode tstInfo = TDerNode::Parse(TSTInfoOf(token));
         tstInfo.Extra = kNull;
         token = ResignedToken(dir, tstInfo.Encode());
     },
     ovDropsTimestamp, true},
    {"the token signed anew by an expired certificate",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         token = ResignedToken(dir, TSTInfoOf(token), "expired");
     },
     ovRefusesTimestamp, true},
    {"a long-form length where the short fits, in the signed attributes",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(3).Children.at(0).Form = TKvLengthForm::LongForm;
     },
     ovAccepts, true},
    {"a long-form length where the short fits, of the SignerInfo version",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(0).Form = TKvLengthForm::LongForm;
     },
     ovAccepts, true},
    {"an indefinite length of the SignedData",
     [](TDerNode& s, const TempDir&) {
         s.At({1, 0}).Form = TKvLengthForm::Indefinite;
     },
     ovAccepts, true},
    {"an indefinite length of the token's SignedData",
     [](TDerNode& s, const TempDir&) {
         TokenOf(s).At({1, 0}).Form = TKvLengthForm::Indefinite;
     },
     ovAccepts, true},
};

TEST(CraftedSignature, RefusedWhereverTheStructureIsWrong) {
    TempDir dir;
    const std::string signedPath = dir / "signed.exe";
    std::filesystem::copy_file(test::PeFixture("hello64.exe"), signedPath);
    ASSERT_EQ(test::SignPath(signedPath), 0);
    const SignedFile original = TakeApart(signedPath);

    for (const CraftCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TDerNode signature = original.Signature;
        c.Craft(signature, dir);
        const std::string path = dir / "crafted.exe";
        PutTogether(path, original, signature.Encode());

        int exitCode = -1;
        const std::string inspect = test::Inspect(path, &exitCode);
        EXPECT_EQ(exitCode, c.Refused ? 1 : 0) << inspect;
        // Refused with a reading error, an invalid signature, or an invalid timestamp.
        if (c.Refused) {
            EXPECT_TRUE(inspect.rfind("error: ", 0) == 0 ||
                        inspect.find("signature: invalid") != std::string::npos ||
                        inspect.find("timestamp: invalid (") != std::string::npos)
                << inspect;
        }

        const test::CommandResult ossl = test::OsslVerify(path);
        EXPECT_EQ(ossl.ExitCode != 0, c.Osslsigncode == ovRefuses) << ossl.Out;
        const bool dropped = ossl.Out.find("Timestamp is not available") != std::string::npos;
        EXPECT_EQ(dropped, c.Osslsigncode == ovDropsTimestamp) << ossl.Out;
        const bool timestampFailed =
            ossl.Out.find("Timestamp Server Signature verification: failed") != std::string::npos;
        EXPECT_EQ(timestampFailed, c.Osslsigncode == ovRefusesTimestamp) << ossl.Out;
    }
}

// Mono's chktrust finds the signer of a file signed here (it reads no RFC 3161 timestamps and
// does not trust the test root, as for osslsigncode's files).
TEST(CraftedSignature, ChktrustFindsTheSigner) {
    if (test::Run("command -v chktrust").ExitCode != 0) GTEST_SKIP() << "chktrust is missing";
    TempDir dir;
    for (const char* fixture : {"hello32.exe", "hello64.exe", "library64.dll"}) {
        SCOPED_TRACE(fixture);
        const std::string path = dir / fixture;
        std::filesystem::copy_file(test::PeFixture(fixture), path);
        ASSERT_EQ(test::SignPath(path), 0);
        const test::CommandResult r = test::Run("chktrust " + test::ShellQuote(path) + " 2>&1");
        EXPECT_EQ(r.Out.find("couldn't find the certificate"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("signature can't be traced back to a trusted root"), std::string::npos)
            << r.Out;
    }
}

}  // namespace
}  // namespace tessary
