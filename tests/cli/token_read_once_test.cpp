// Each timestamp token is read once on its way from the server into the file, and checked once
// per signature when a file is verified, however many of its parts a verifying run reports: the
// process-wide token counts show it.
#include <gtest/gtest.h>

#include "authenticode/authenticode_fixtures.h"
#include "authenticode/authenticode_trust.h"
#include "authenticode/authenticode_verifier.h"
#include "cli/sign_file.h"
#include "cms/token_counts.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

// A copy of a built PE fixture in dir.
std::string CopyPe(const test::TempDir& dir, const std::string& fixture) {
    const std::string path = dir / fixture;
    test::WriteFile(path, test::ReadFile(test::PeFixture(fixture)));
    return path;
}

TKvTokenCounts Since(const TKvTokenCounts& before) {
    const TKvTokenCounts now = TokenCounts();
    return {now.TokenReads - before.TokenReads, now.TokenChecks - before.TokenChecks,
            now.TSTInfoReads - before.TSTInfoReads};
}

void ExpectCounts(const TKvTokenCounts& counts, uint64_t each) {
    EXPECT_EQ(counts.TokenReads, each);
    EXPECT_EQ(counts.TokenChecks, each);
    EXPECT_EQ(counts.TSTInfoReads, each);
}

TEST(TokenReadOnce, ASigningRunReadsAndChecksTheTokenOnce) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const std::string file = CopyPe(dir, "hello64.exe");
    const auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    TKvSigningJob job;
    job.Certificate = certificate.get();
    job.Description = "counted";
    job.TimestampServers = {tsa.Url()};

    const TKvTokenCounts before = TokenCounts();
    ASSERT_EQ(SignOneFile(file, job), 0);
    // The timestamp client's check of the reply; the signer stores that token unread.
    ExpectCounts(Since(before), 1);

    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(file, true), 0);
    ASSERT_TRUE(verifier.GetTrustedTimestamp(0).has_value());
}

// What a verifying run asks of every signature: the signature, its information, its timestamp
// check, the client's view of the token and the trust in both chains.
void AskEverything(TQoAuthenticodeVerifier& verifier, int index) {
    EXPECT_EQ(verifier.VerifySignature(index), 0);
    std::string description, url;
    TDateTime countersigned = 0;
    std::optional<TKvTSTInfo> token;
    EXPECT_TRUE(verifier.GetSignatureInfo(index, description, url, countersigned, token));
    ASSERT_TRUE(token.has_value());
    const auto check = verifier.CheckTrustedTimestamp(index);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->Result, 0) << check->Reason;
    EXPECT_NE(verifier.GetTrustedTimestampInfo(index), nullptr);
    TKvAuthenticodeTrustOptions options;
    options.Now = platform::NowUtc();
    const TKvAuthenticodeTrust trust = JudgeAuthenticodeTrust(verifier, index, options);
    ASSERT_TRUE(trust.Timestamp.has_value());
}

TEST(TokenReadOnce, VerifyingChecksEachSignaturesTokenOnce) {
    test::TempDir dir;
    const std::string path = CopyPe(dir, "hello32.exe");
    const auto first = test::LoadSigner("rsa2048-modern.pfx");
    const auto second = test::LoadSigner("rsa3072-modern.pfx");
    TQoAuthenticodeSigner signer;
    signer.SetOnTimestampNeeded(test::TsaHandler(dir));
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    ASSERT_EQ(signer.AddSignature("one", "u1", acSHA256, first.get(), true, true, true), 0);
    ASSERT_EQ(signer.AddSignature("two", "u2", acSHA256, second.get(), true, true, true), 0);
    ASSERT_EQ(signer.CloseFile(true), 0);

    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    ASSERT_EQ(verifier.SignatureCount(), 2);
    const TKvTokenCounts before = TokenCounts();
    for (int pass = 0; pass < 2; ++pass)
        for (int index = 0; index < verifier.SignatureCount(); ++index) {
            SCOPED_TRACE(index);
            AskEverything(verifier, index);
        }
    ExpectCounts(Since(before), 2);
}

}  // namespace
}  // namespace tessary
