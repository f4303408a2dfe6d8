// PFX loading of files written by openssl (legacy and today's default formats), python and,
// when a JDK is present, keytool: the chosen certificate, its key, the result codes of bad
// input, and the "TessaryInspect pfx" report.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "pki/der_builder.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/pki_fixtures.h"
#include "util/errors.h"

namespace tessary {
namespace {

using namespace test;

ByteArray Pkcs1Key(const std::string& keyFile) {
    return FromHex(RunOk("openssl rsa -in " + ShellQuote(PkiFixture(keyFile)) +
                         " -traditional -outform DER 2>/dev/null | od -An -v -tx1"));
}

ByteArray ExportKey(const TQoX509Certificate& cert) {
    int32_t size = 0;
    cert.SaveKeyToBuffer(nullptr, size);
    ByteArray out(static_cast<size_t>(size));
    if (size > 0) cert.SaveKeyToBuffer(out.data(), size);
    return out;
}

int LoadPfx(const ByteArray& pfx, const std::string& password, TQoX509Certificate& cert) {
    return cert.LoadFromBufferPFX(pfx.data(), static_cast<int32_t>(pfx.size()), password);
}

struct PfxCase {
    const char* File;
    const char* Password;
    const char* Chosen;  // certificate expected to be chosen
    const char* Key;     // its key file, or "" when the file carries none
};

class PfxLoad : public ::testing::TestWithParam<PfxCase> {};

TEST_P(PfxLoad, PicksCertificateAndKey) {
    const PfxCase& c = GetParam();
    TQoX509Certificate cert;
    ASSERT_EQ(LoadPfx(ReadFile(PkiFixture(c.File)), c.Password, cert), 0);
    EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()),
              ReadFile(PkiFixture(c.Chosen)));
    if (*c.Key != 0) {
        ASSERT_TRUE(cert.PrivateKeyExists());
        EXPECT_EQ(ExportKey(cert), Pkcs1Key(c.Key));
    } else {
        EXPECT_FALSE(cert.PrivateKeyExists());
    }
    // A wrong password never yields a certificate.
    TQoX509Certificate wrong;
    int code = LoadPfx(ReadFile(PkiFixture(c.File)), std::string(c.Password) + "x", wrong);
    // Without a MAC and without encryption nothing can notice a wrong password.
    if (std::string(c.File) != "nomac.pfx") {
        EXPECT_NE(code, 0);
        EXPECT_EQ(wrong.CertificateSize(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Legacy, PfxLoad,
                         ::testing::Values(PfxCase{"legacy.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"chain.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"descert.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"nomac.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"nopbe.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"empty.pfx", "", "ee.der", "ee.key"},
                                           PfxCase{"empty-noterm.pfx", "", "ee.der", "ee.key"},
                                           PfxCase{"chain-shuffled.pfx", "secret", "ee.der",
                                                   "ee.key"},
                                           PfxCase{"twokeys.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"nokey.pfx", "secret", "ee.der", ""}),
                         [](const auto& info) {
                             std::string n = info.param.File;
                             n = n.substr(0, n.find('.'));
                             for (auto& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

INSTANTIATE_TEST_SUITE_P(CurrentDefaults, PfxLoad,
                         ::testing::Values(PfxCase{"default.pfx", "secret", "ee.der", "ee.key"},
                                           PfxCase{"aes128.pfx", "secret", "ee.der", "ee.key"}),
                         [](const auto& info) {
                             std::string n = info.param.File;
                             return n.substr(0, n.find('.'));
                         });

TEST(Pkcs12, KeytoolKeystoreLoads) {
    if (test::Run("command -v keytool").ExitCode != 0)
        GTEST_SKIP() << "keytool (a JDK) is not installed";
    TempDir dir;
    std::string store = dir / "store.p12";
    RunOk("keytool -genkeypair -storetype PKCS12 -keystore " + ShellQuote(store) +
          " -storepass secret123 -keypass secret123 -alias signer -keyalg RSA -keysize 2048"
          " -dname 'CN=Keytool Signer, O=Tessary Test' -validity 30 2>&1");
    std::string pem = dir / "cert.pem";
    RunOk("openssl pkcs12 -in " + ShellQuote(store) + " -passin pass:secret123 -nokeys -out " +
          ShellQuote(pem) + " 2>&1");
    std::string certDer =
        RunOk("openssl x509 -in " + ShellQuote(pem) + " -outform DER | od -An -v -tx1");
    std::string keyDer =
        RunOk("openssl pkcs12 -in " + ShellQuote(store) +
              " -passin pass:secret123 -nocerts -nodes 2>/dev/null | openssl rsa -traditional"
              " -outform DER 2>/dev/null | od -An -v -tx1");
    TQoX509Certificate cert;
    ASSERT_EQ(LoadPfx(ReadFile(store), "secret123", cert), 0);
    EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()), FromHex(certDer));
    ASSERT_TRUE(cert.PrivateKeyExists());
    EXPECT_EQ(ExportKey(cert), FromHex(keyDer));
    TQoX509Certificate wrong;
    EXPECT_NE(LoadPfx(ReadFile(store), "secret124", wrong), 0);
}

TEST(Pkcs12, EveryKeyPairsWithItsCertificate) {
    ByteArray pfx = ReadFile(PkiFixture("twokeys.pfx"));
    TQoPKCS12Message message;
    message.SetPassword("secret");
    ASSERT_EQ(message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size())), 0);
    EXPECT_EQ(message.PrivateKeyCount(), 2);
    ASSERT_EQ(message.Certificates().Count(), 2);
    EXPECT_EQ(ExportKey(*message.Certificates().GetCertificates(0)), Pkcs1Key("ee.key"));
    EXPECT_EQ(ExportKey(*message.Certificates().GetCertificates(1)), Pkcs1Key("root.key"));
}

TEST(Pkcs12, FileWithoutCertificateRaises) {
    TQoX509Certificate cert;
    try {
        LoadPfx(ReadFile(PkiFixture("nocert.pfx")), "secret", cert);
        ADD_FAILURE() << "loaded";
    } catch (const EQoCertificateError& e) {
        EXPECT_EQ(e.ErrorCode(), X509_ERROR_NO_CERTIFICATE);
    }
}

TEST(Pkcs12, ResultCodesOfMalformedFiles) {
    using namespace test::der;
    const ByteArray nopbe = ReadFile(PkiFixture("nopbe.pfx"));
    auto parts = Children(nopbe);  // version, authSafe, macData
    ByteArray wrongMac = nopbe;
    wrongMac[wrongMac.size() - 30] ^= 1;  // inside the MAC value
    const ByteArray dataInfo = Seq({Oid("1.2.840.113549.1.7.1"), Ctx(0, {Octets(Seq({}))})});
    struct Case {
        const char* Name;
        ByteArray Input;
        int Code;
    };
    const Case cases[] = {
        {"empty", {}, PKCS12_ERROR_INVALID_ASN_DATA},
        {"not DER", FromHex("30ff"), PKCS12_ERROR_INVALID_ASN_DATA},
        {"not a SEQUENCE", Set({Int({3})}), PKCS12_ERROR_INVALID_DATA},
        {"one child", Seq({Int({3})}), PKCS12_ERROR_INVALID_DATA},
        {"version 2", Rebuild(0x30, {Int({2}), parts[1], parts[2]}), PKCS12_ERROR_INVALID_VERSION},
        {"authSafe of signed data",
         Seq({Int({3}), Seq({Oid("1.2.840.113549.1.7.2"), Ctx(0, {Octets({})})})}),
         PKCS12_ERROR_INVALID_CONTENT},
        {"empty authenticated safe", Seq({Int({3}), dataInfo}), 0},
        {"authenticated safe not a SEQUENCE",
         Seq({Int({3}), Seq({Oid("1.2.840.113549.1.7.1"), Ctx(0, {Octets(Set({}))})})}),
         PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA},
        {"safe contents of unknown type",
         Seq({Int({3}),
              Seq({Oid("1.2.840.113549.1.7.1"),
                   Ctx(0,
                       {Octets(Seq({Seq({Oid("1.2.840.113549.1.7.3"), Ctx(0, {Seq({})})})}))})})}),
         PKCS12_ERROR_INVALID_SAFE_CONTENTS},
        {"malformed MAC data", Rebuild(0x30, {parts[0], parts[1], Seq({Null()})}),
         PKCS12_ERROR_INVALID_MAC_DATA},
        {"wrong MAC", wrongMac, PKCS12_ERROR_INVALID_MAC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoPKCS12Message message;
        message.SetPassword("secret");
        EXPECT_EQ(message.LoadFromBuffer(c.Input.data(), static_cast<int32_t>(c.Input.size())),
                  c.Code);
    }
    EXPECT_EQ(PKCS12ErrorMessage(PKCS12_ERROR_INVALID_MAC), "Invalid MAC");
    EXPECT_EQ(PKCS12ErrorMessage(PKCS12_ERROR_INVALID_CRL_BAG), "PKCS#12 error #7957");
}

TEST(Pkcs12, DamagedFilesGiveCodesNeverOtherCertificates) {
    // Truncated files never load; a flipped byte either fails or, where it touches nothing the
    // MAC covers or the reader uses (such as the NULL parameters of the MAC digest), still
    // yields exactly the original certificate.
    for (const char* file : {"legacy.pfx", "default.pfx"}) {
        const ByteArray pfx = ReadFile(PkiFixture(file));
        const ByteArray expected = ReadFile(PkiFixture("ee.der"));
        auto attempt = [&](const ByteArray& input) {
            TQoX509Certificate cert;
            try {
                int code = LoadPfx(input, "secret", cert);
                if (code == 0) {
                    EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()), expected);
                    return true;
                }
                EXPECT_EQ(cert.CertificateSize(), 0);
            } catch (const EKorvaneError&) {
            } catch (const EConvertError&) {
            }
            return false;
        };
        for (size_t n = 0; n < pfx.size(); n += 37)
            EXPECT_FALSE(attempt(ByteArray(pfx.begin(), pfx.begin() + n))) << n;
        for (size_t i = 0; i < pfx.size(); i += 11) {
            ByteArray flipped = pfx;
            flipped[i] ^= 0x24;
            attempt(flipped);
        }
    }
}

TEST(Pkcs12, InspectReportsTheChosenCertificate) {
    const std::string pfx = PkiFixture("chain.pfx");
    CommandResult r =
        test::Run(ShellQuote(TessaryInspectPath()) + " pfx " + ShellQuote(pfx) + " secret");
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    std::string openssl = RunOk("openssl x509 -in " + ShellQuote(PkiFixture("ee.crt")) +
                                " -noout -subject -issuer -dates -dateopt iso_8601"
                                " -nameopt sep_comma_plus_space,sname,utf8,-esc_msb");
    std::map<std::string, std::string> expected;
    std::istringstream lines(openssl);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        std::string value = line.substr(eq + 1);
        if (line.rfind("not", 0) == 0) value[10] = 'T';
        expected[line.substr(0, eq)] = value;
    }
    std::string want = "subject: " + expected["subject"] + "\nissuer: " + expected["issuer"] +
                       "\nserial: 00C0FFEE0123456789\nvalid-from: " + expected["notBefore"] +
                       "\nvalid-to: " + expected["notAfter"] +
                       "\nkey: RSA 2048\nprivate-key: yes\n";
    EXPECT_EQ(r.Out, want);

    CommandResult noKey = test::Run(ShellQuote(TessaryInspectPath()) + " pfx " +
                                    ShellQuote(PkiFixture("nokey.pfx")) + " secret");
    EXPECT_EQ(noKey.ExitCode, 0);
    EXPECT_NE(noKey.Out.find("private-key: no\n"), std::string::npos);

    CommandResult wrong =
        test::Run(ShellQuote(TessaryInspectPath()) + " pfx " + ShellQuote(pfx) + " wrong");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_EQ(wrong.Out,
              "error: the password is wrong, or the PFX file is damaged (code 00001F13)\n");

    CommandResult empty =
        test::Run(ShellQuote(TessaryInspectPath()) + " pfx " + ShellQuote(PkiFixture("empty.pfx")));
    EXPECT_EQ(empty.ExitCode, 0) << empty.Out;
}

}  // namespace
}  // namespace tessary
