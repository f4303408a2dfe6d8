// The PFX reader's signing road: the chosen certificate, its key and the other certificates
// taken out side by side, the key's signatures checked by openssl.
#include <gtest/gtest.h>

#include "authenticode/authenticode_fixtures.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/pki_fixtures.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using test::PkiFixture;
using test::ShellQuote;

void Load(TQoPKCS12Message& message, const std::string& path, std::string_view password) {
    message.SetPassword(password);
    const ByteArray pfx = test::ReadFile(path);
    ASSERT_EQ(message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size())), 0) << path;
}

TEST(PfxContents, CertificateKeyAndOthersSideBySide) {
    const struct {
        std::string Pfx;
        const char* Password;
        int Digest;
        const char* OpensslDigest;
    } cases[] = {
        {PkiFixture("chain.pfx"), "secret", algSHA256, "sha256"},
        {PkiFixture("default.pfx"), "secret", algSHA384, "sha384"},
        {test::EcFixture("p256.pfx"), "ec pw", algSHA256, "sha256"},
        {test::EcFixture("p384-legacy.pfx"), "ec pw", algSHA384, "sha384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pfx);
        TQoPKCS12Message message;
        Load(message, c.Pfx, c.Password);
        TQoMemoryCertStorage& storage = message.Certificates();
        const TQoX509Certificate* chosen = ChooseCertificateFromPFX(storage);
        ASSERT_NE(chosen, nullptr);
        std::vector<const TQoX509Certificate*> before;
        for (int i = 0; i < storage.Count(); ++i) before.push_back(storage.GetCertificates(i));
        const int index =
            static_cast<int>(std::find(before.begin(), before.end(), chosen) - before.begin());

        const TKvPfxContents contents = message.TakeContents(index);
        // The very objects read, not copies parsed again, in the file's order.
        EXPECT_EQ(contents.Certificate.get(), chosen);
        ASSERT_EQ(contents.Others.size() + 1, before.size());
        for (size_t i = 0, o = 0; i < before.size(); ++i)
            if (before[i] != chosen) {
                EXPECT_EQ(contents.Others[o++].get(), before[i]);
            }
        EXPECT_EQ(storage.Count(), 0);

        ASSERT_NE(contents.Key, nullptr);
        EXPECT_FALSE(contents.Certificate->PrivateKeyExists());
        EXPECT_EQ(&contents.Key->Certificate(), chosen);
        const ByteArray digest(c.Digest == algSHA256 ? 32 : 48, 0xA5);
        const ByteArray signature = contents.Key->Sign({c.Digest, digest, {}});
        test::TempDir dir;
        test::WriteFile(dir / "cert.der",
                        ByteArray(chosen->Binary().begin(), chosen->Binary().end()));
        test::WriteFile(dir / "digest", digest);
        test::WriteFile(dir / "sig", signature);
        test::RunOk("openssl x509 -inform DER -in " + ShellQuote(dir / "cert.der") +
                    " -pubkey -noout > " + ShellQuote(dir / "pub.pem"));
        const test::CommandResult verified =
            test::Run("openssl pkeyutl -verify -pubin -inkey " + ShellQuote(dir / "pub.pem") +
                      " -pkeyopt digest:" + c.OpensslDigest + " -in " + ShellQuote(dir / "digest") +
                      " -sigfile " + ShellQuote(dir / "sig") + " 2>&1");
        EXPECT_EQ(verified.ExitCode, 0) << verified.Out;
    }
}

// A PFX without the key of its certificate hands out the certificate and no key.
TEST(PfxContents, NoKeyNoSigningKey) {
    TQoPKCS12Message message;
    Load(message, test::AuthenticodeFixture("nokey.pfx"), "secret");
    ASSERT_GT(message.Certificates().Count(), 0);
    const TKvPfxContents contents = message.TakeContents(0);
    ASSERT_NE(contents.Certificate, nullptr);
    EXPECT_EQ(contents.Key, nullptr);
}

}  // namespace
}  // namespace tessary
