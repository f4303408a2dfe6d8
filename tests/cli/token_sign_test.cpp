// Signing with keys on PKCS#11 tokens through the TessaryCMD binary: SoftHSM2 stores made per
// test, the small test module of tests/tools for what SoftHSM2 cannot show (hash-and-sign only,
// PIN counters, failures), a local RFC 3161 server, and the independent verifiers over every
// signed file, with the signature value compared to openssl's for the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/token_fixtures.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;
using test::TokenFixture;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The environment prefix that points the test module at its configuration.
std::string ModuleEnv(const std::string& config) {
    return "env TESSARY_TEST_P11_CONFIG=" + ShellQuote(config) + " ";
}

// Signs with a token key; args come before the timestamp server and the file.
CommandResult SignWithToken(const std::string& env, std::vector<std::string> args,
                            const std::string& tsaUrl, const std::string& file) {
    args.insert(args.end(),
                {"/d", "Token signed", "/du", "https://e.com/token", "/tr", tsaUrl, file});
    return test::RunTessaryCmd(args, env);
}

// Signs with the SoftHSM2 key the URI names, PIN 1234, and extra (by default the intermediate
// from /ac).
CommandResult SignWithSoftHsm(const test::SoftHsmStore& store, const std::string& uri,
                              const test::TsaServerProcess& tsa, const std::string& file,
                              std::vector<std::string> extra = {"/ac", TokenFixture("int.crt")}) {
    std::vector<std::string> args = {"/k", uri, "/km", test::SoftHsmStore::Module(), "/p", "1234"};
    args.insert(args.end(), extra.begin(), extra.end());
    return SignWithToken(store.Env(), args, tsa.Url("/"), file);
}

// The signature value of the file equals openssl pkeyutl's over the digest of the same signed
// attributes with the same key (PKCS#1 v1.5 is deterministic).
void ExpectSignatureOfKey(const std::string& file, const std::string& keyPem) {
    test::TempDir dir;
    test::RunOk("osslsigncode extract-signature -in " + ShellQuote(file) + " -out " +
                ShellQuote(dir / "sig.der"));
    test::RunOk(test::Python() + " " +
                ShellQuote(test::SourceDir() + "/tests/tools/signer_info_parts.py") + " " +
                ShellQuote(dir / "sig.der") + " " + ShellQuote(dir / "attrs.der") + " " +
                ShellQuote(dir / "value.bin"));
    test::RunOk("openssl dgst -sha256 -binary -out " + ShellQuote(dir / "digest") + " " +
                ShellQuote(dir / "attrs.der"));
    test::RunOk("openssl pkeyutl -sign -inkey " + ShellQuote(keyPem) +
                " -pkeyopt digest:sha256 -in " + ShellQuote(dir / "digest") + " -out " +
                ShellQuote(dir / "expected.bin"));
    EXPECT_EQ(test::ReadFile(dir / "value.bin"), test::ReadFile(dir / "expected.bin"));
}

// The subjects of the certificates the file's signature carries.
std::string CarriedCertificates(const std::string& file) {
    test::TempDir dir;
    test::RunOk("osslsigncode extract-signature -in " + ShellQuote(file) + " -out " +
                ShellQuote(dir / "sig.der"));
    return test::RunOk("openssl pkcs7 -inform DER -in " + ShellQuote(dir / "sig.der") +
                       " -print_certs -noout");
}

// Every verifier accepts the file as signed by the key of bits, with the chain up to the test
// root, and the local TSA's timestamp.
void ExpectVerified(const std::string& file, int bits, const test::TsaServerProcess& tsa,
                    bool underWine = true) {
    const std::string tsaCa = tsa.FixtureDir() + "/ca.crt";
    CommandResult ossl = test::Run("osslsigncode verify -in " + ShellQuote(file) + " -CAfile " +
                                   ShellQuote(TokenFixture("root.crt")) + " -TSA-CAfile " +
                                   ShellQuote(tsaCa) + " 2>&1");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Succeeded")) << ossl.Out;
    CommandResult sb = test::Run("sbverify --cert " + ShellQuote(TokenFixture("root.crt")) + " " +
                                 ShellQuote(file) + " 2>&1");
    EXPECT_EQ(sb.ExitCode, 0) << sb.Out;
    test::InspectVerdict v = test::InspectVerify(file);
    EXPECT_EQ(v.ExitCode, 0) << v.Out;
    EXPECT_EQ(v.Fields["signature"], "ok");
    EXPECT_EQ(v.Fields["signer"],
              "CN=Tessary Token Signer " + std::to_string(bits) + ", O=Tessary Tests");
    EXPECT_EQ(v.Fields["description"], "Token signed");
    EXPECT_NE(v.Fields["timestamp"], "none");
    EXPECT_EQ(v.Fields["checksum"], "ok");
    const std::string carried = CarriedCertificates(file);
    EXPECT_TRUE(Contains(carried, "subject=CN = Tessary Token Intermediate")) << carried;
    EXPECT_FALSE(Contains(carried, "subject=CN = Tessary Token Root")) << carried;
    ExpectSignatureOfKey(file, TokenFixture("rsa" + std::to_string(bits) + ".key"));
    if (!underWine) return;
    const CommandResult wvt =
        test::WinVerifyTrust(file, {TokenFixture("root.der"), tsa.FixtureDir() + "/ca.der"});
    if (wvt.ExitCode == -1) GTEST_SKIP() << wvt.Err;
    EXPECT_TRUE(Contains(wvt.Out, "WinVerifyTrust: 0x00000000")) << wvt.Out;
}

#define SKIP_WITHOUT_SOFTHSM()                                                       \
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty()) \
    GTEST_SKIP() << missing

TEST(TokenSign, RsaKeysOfEverySizeSignWithTheirCertificateAndIntermediateFromTheToken) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    for (int bits : {2048, 3072, 4096}) {
        const std::string id = std::to_string(bits / 1024 * 10);
        const std::string prefix = TokenFixture("rsa" + std::to_string(bits));
        store.ImportKey("Release", prefix + ".key", "rsa" + std::to_string(bits), id);
        store.WriteCertificate("Release", prefix + ".der", "rsa" + std::to_string(bits), id);
    }
    store.WriteCertificate("Release", TokenFixture("int.der"), "intermediate", "99");
    store.WriteCertificate("Release", TokenFixture("root.der"), "root", "98");
    for (int bits : {2048, 3072, 4096}) {
        SCOPED_TRACE(bits);
        const std::string file =
            test::CopyPeFixture(dir, "hello64.exe", std::to_string(bits) + ".exe");
        const CommandResult r = SignWithSoftHsm(
            store, "pkcs11:token=Release;object=rsa" + std::to_string(bits), tsa, file, {});
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");
        ExpectVerified(file, bits, tsa);
    }
}

// A URI that matches several keys: /sha1 or /n picks the one whose certificate on the token it
// names; none or several is an error, and without a choice the error says how to choose.
TEST(TokenSign, ThumbprintOrSubjectPicksAmongTheKeysTheUriMatches) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    for (int bits : {2048, 3072}) {
        const std::string prefix = TokenFixture("rsa" + std::to_string(bits));
        const std::string id = std::to_string(bits / 1024 * 10);
        store.ImportKey("Release", prefix + ".key", "rsa" + std::to_string(bits), id);
        store.WriteCertificate("Release", prefix + ".der", "rsa" + std::to_string(bits), id);
    }
    store.WriteCertificate("Release", TokenFixture("int.der"), "intermediate", "99");
    std::string print = test::RunOk("openssl x509 -in " + ShellQuote(TokenFixture("rsa3072.crt")) +
                                    " -noout -fingerprint -sha1");
    print = print.substr(print.find('=') + 1);
    std::erase_if(print, [](char c) { return c == ':' || c == '\n'; });
    struct Case {
        const char* Name;
        std::vector<std::string> Choice;
        int Bits;  // the key that signs; 0: refused with a line starting with Line
        std::string Line = "";
    } cases[] = {
        {"subject", {"/n", "Signer 2048"}, 2048},
        {"thumbprint", {"/sha1", print}, 3072},
        {"no certificate named",
         {"/n", "Nobody"},
         0,
         "Error, none of the 2 private keys on token "},
        {"both named", {"/n", "Token Signer"}, 0, "Error, 2 private keys on token "},
        {"no choice", {}, 0, "Error, 2 private keys on token "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const ByteArray before = test::ReadFile(file);
        const CommandResult r = SignWithSoftHsm(store, "pkcs11:token=Release", tsa, file, c.Choice);
        if (c.Bits == 0) {
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_EQ(r.Out.rfind(c.Line, 0), 0u) << r.Out;
            EXPECT_EQ(Contains(r.Out, "or its certificate with /sha1 or /n"), c.Choice.empty())
                << r.Out;
            EXPECT_EQ(test::ReadFile(file), before);
            continue;
        }
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");
        ExpectSignatureOfKey(file, TokenFixture("rsa" + std::to_string(c.Bits) + ".key"));
    }
}

TEST(TokenSign, CertificateFromAFileAndIntermediateFromAc) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", TokenFixture("rsa3072.key"), "codesign", "01");
    // A bundle whose first certificate is not the signer's: the key picks its own.
    test::WriteTextFile(dir / "bundle.pem",
                        test::RunOk("cat " + ShellQuote(TokenFixture("other.crt")) + " " +
                                    ShellQuote(TokenFixture("rsa3072.crt"))));
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
    } cases[] = {
        {"PEM certificate, PKCS#7 intermediate",
         {"/c", TokenFixture("rsa3072.crt"), "/ac", TokenFixture("int.p7b")}},
        {"bundle, intermediate and root in PEM (the root stays out)",
         {"/c", dir / "bundle.pem", "/ac", TokenFixture("int.crt"), "/ac",
          TokenFixture("root.crt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = test::CopyPeFixture(dir, "hello32.exe");
        const CommandResult r =
            SignWithSoftHsm(store, "pkcs11:token=Release;object=codesign", tsa, file, c.Args);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        ExpectVerified(file, 3072, tsa, false);
    }
}

TEST(TokenSign, HashAndSignOnlyTokensGetTheSignedAttributes) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", TokenFixture("rsa2048.key"), "codesign", "01");
    store.WriteCertificate("Release", TokenFixture("rsa2048.der"), "codesign", "01");
    // SoftHSM2 offers only what its configuration names: no CKM_RSA_PKCS.
    store.SetMechanisms("CKM_SHA256_RSA_PKCS,CKM_SHA384_RSA_PKCS,CKM_SHA512_RSA_PKCS");
    std::string file = test::CopyPeFixture(dir, "hello64.exe");
    CommandResult r = SignWithSoftHsm(store, "pkcs11:token=Release", tsa, file);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    ExpectVerified(file, 2048, tsa);

    const std::string config = test::WriteTestModuleConfig(dir, 2048, "mechanisms sha256");
    file = test::CopyPeFixture(dir, "library64.dll");
    r = SignWithToken(ModuleEnv(config),
                      {"/k", "pkcs11:token=TestToken", "/km", test::TestModulePath(), "/p", "1234",
                       "/ac", TokenFixture("int.crt")},
                      tsa.Url("/"), file);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    const std::vector<std::string> log = test::TestModuleLog(dir);
    EXPECT_NE(std::find(log.begin(), log.end(), "C_SignInit 0x40"), log.end());
    ExpectVerified(file, 2048, tsa, false);
}

TEST(TokenSign, AlwaysAuthenticateKeysLogInAgainBeforeTheSignature) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.WriteAlwaysAuthenticateKey("Release", TokenFixture("rsa2048.key"), "codesign", "01");
    store.WriteCertificate("Release", TokenFixture("rsa2048.der"), "codesign", "01");
    std::string file = test::CopyPeFixture(dir, "hello64.exe");
    CommandResult r = SignWithSoftHsm(store, "pkcs11:token=Release;object=codesign", tsa, file);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    ExpectVerified(file, 2048, tsa, false);

    // The test module shows the order: the user's login, the signature started, the login for
    // the key, the signature; and on a PIN pad the user is asked for each login.
    struct Case {
        const char* Name;
        std::string Extra;
        std::vector<std::string> Pin;
        std::string Out;
    } cases[] = {
        {"PIN given", "always_auth 1", {"/p", "1234"}, ""},
        {"PIN pad",
         "always_auth 1\nprotected_path 1",
         {},
         "Enter the PIN of token \"TestToken\" (serial 0042) on the reader's PIN pad\n"
         "Enter the PIN of token \"TestToken\" (serial 0042) on the reader's PIN pad\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir moduleDir;
        const std::string config = test::WriteTestModuleConfig(moduleDir, 3072, c.Extra);
        file = test::CopyPeFixture(dir, "hello64.exe");
        std::vector<std::string> args = {"/k",  "pkcs11:token=TestToken",
                                         "/km", test::TestModulePath(),
                                         "/ac", TokenFixture("int.crt")};
        args.insert(args.end(), c.Pin.begin(), c.Pin.end());
        r = SignWithToken(ModuleEnv(config), args, tsa.Url("/"), file);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(test::TestModuleLog(moduleDir),
                  (std::vector<std::string>{"C_Initialize", "C_Login 1", "C_SignInit 0x1",
                                            "C_Login 2", "C_Sign", "C_Finalize"}));
        ExpectVerified(file, 3072, tsa, false);
    }
}

// The lookup asks the module each thing once: one session, one search per object class, one
// attribute call per object while the values fit the first room, and the mechanism list in one
// call. A certificate larger than that room is still read whole, in a second call.
TEST(TokenSign, TheKeyLookupAsksTheModuleOnceForEachAnswer) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    // A certificate for the same key with enough names to pass 4 KiB.
    std::string names = "subjectAltName=";
    for (int i = 0; i < 300; ++i)
        names += (i ? ",DNS:" : "DNS:") + std::string("host") + std::to_string(i) + ".example.com";
    test::RunOk("openssl req -new -x509 -key " + ShellQuote(TokenFixture("rsa2048.key")) +
                " -subj '/CN=Tessary Large Token Certificate' -days 30 -addext " +
                ShellQuote(names) + " -addext extendedKeyUsage=codeSigning -outform DER -out " +
                ShellQuote(dir / "large.der"));
    ASSERT_GT(test::ReadFile(dir / "large.der").size(), 4096u);
    struct Case {
        const char* Name;
        std::string Extra;
        int AttributeCalls;
        const char* Subject;
    } cases[] = {
        // The certificate's label, id and value; the key's label, id, type and modulus; its
        // use (this module has no CKA_ALLOWED_MECHANISMS, so the three are then asked alone).
        {"certificate within the first room", "log_lookup 1", 1 + 1 + 4,
         "subject=CN = Tessary Token Signer 2048"},
        // Too small a room: the module names no length, so the lengths are asked, then the values.
        {"certificate beyond it", "log_lookup 1\ncert " + (dir / "large.der"), 3 + 1 + 4,
         "subject=CN = Tessary Large Token Certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir moduleDir;
        const std::string config = test::WriteTestModuleConfig(moduleDir, 2048, c.Extra);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const CommandResult r = SignWithToken(
            ModuleEnv(config),
            {"/k", "pkcs11:token=TestToken", "/km", test::TestModulePath(), "/p", "1234"},
            tsa.Url("/"), file);
        ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        std::map<std::string, int> calls;
        for (const std::string& call : test::TestModuleLog(moduleDir)) ++calls[call];
        EXPECT_EQ(calls["C_OpenSession"], 1);
        EXPECT_EQ(calls["C_FindObjectsInit"], 2);
        EXPECT_EQ(calls["C_GetAttributeValue"], c.AttributeCalls);
        EXPECT_EQ(calls["C_GetMechanismList"], 1);
        EXPECT_EQ(calls["C_Sign"], 1);
        EXPECT_TRUE(Contains(CarriedCertificates(file), c.Subject)) << CarriedCertificates(file);
        ExpectSignatureOfKey(file, TokenFixture("rsa2048.key"));
    }
}

TEST(TokenSign, EachErrorGivesItsLineAndLeavesTheFileAsItWas) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", TokenFixture("rsa2048.key"), "signer", "01");
    store.WriteCertificate("Release", TokenFixture("rsa2048.der"), "signer", "01");
    store.ImportKey("Release", TokenFixture("other.key"), "other", "02");
    const std::string serial = store.Serial("Release");
    const std::string token = "\"Release\" (serial " + serial + ")";
    // A file that carries a signature already: it must keep it.
    const test::SigningIdentity pfx = test::MakeIdentity("pfx pw");
    const std::string original = test::CopyPeFixture(dir, "hello64.exe", "original.exe");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(pfx, tsa.Url("/"), original)).ExitCode, 0);
    const ByteArray before = test::ReadFile(original);

    const std::string softhsm = test::SoftHsmStore::Module();
    const std::string signerKey = "pkcs11:token=Release;object=signer";
    struct Case {
        const char* Name;
        std::string ModuleConfig;  // test module configuration lines, or empty for SoftHSM2
        std::vector<std::string> Args;
        std::string Line;  // the whole line, or its start when it ends in "..."
        int Logins;        // C_Login calls of the user the test module must see (-1: not used)
    } cases[] = {
        {"module missing",
         "",
         {"/k", signerKey, "/km", "/nonexistent/libnone.so"},
         "Error, cannot load the PKCS#11 module \"/nonexistent/libnone.so\": ...",
         -1},
        {"not a PKCS#11 module",
         "",
         {"/k", signerKey, "/km", "libm.so.6"},
         "Error, \"libm.so.6\" is not a PKCS#11 module: it has no C_GetFunctionList",
         -1},
        {"no module named",
         "",
         {"/k", signerKey},
         "Error, no PKCS#11 module is named: give it with /km, with module-path in the key URI "
         "or in TESSARY_PKCS11_MODULE",
         -1},
        {"not a URI",
         "",
         {"/k", "token=Release", "/km", softhsm},
         "Error, the key URI is not a PKCS#11 URI: a PKCS#11 URI begins with \"pkcs11:\"",
         -1},
        {"no token",
         "",
         {"/k", "pkcs11:token=Nightly", "/km", softhsm, "/p", "1234"},
         "Error, no token matches pkcs11:token=Nightly; tokens found: " + token,
         -1},
        {"no key",
         "",
         {"/k", "pkcs11:token=Release;object=gone", "/km", softhsm, "/p", "1234"},
         "Error, no private key on token " + token +
             " matches pkcs11:token=Release;object=gone; private keys found: ...",
         -1},
        {"several keys",
         "",
         {"/k", "pkcs11:token=Release", "/km", softhsm, "/p", "1234"},
         "Error, 2 private keys on token " + token + " match pkcs11:token=Release: ...",
         -1},
        {"PIN refused",
         "",
         {"/k", signerKey, "/km", softhsm, "/p", "4321"},
         // SoftHSM2 reports a low PIN count after any refusal, as the flag is defined.
         "Error, token " + token +
             " refused the PIN: CKR_PIN_INCORRECT (the PIN is incorrect); the token reports its "
             "PIN count low (wrong PINs since the last good login)",
         -1},
        {"no PIN",
         "",
         {"/k", signerKey, "/km", softhsm},
         "Error, token " + token +
             " needs a PIN: give it with /p, or with pin-value or pin-source in the key URI",
         -1},
        {"certificate of another key",
         "",
         {"/k", signerKey, "/km", softhsm, "/p", "1234", "/c", TokenFixture("other.crt")},
         "Error, the certificate \"Tessary Other Signer\" does not belong to the key \"signer\" "
         "(id 01)",
         -1},
        {"/f with /k",
         "",
         {"/f", pfx.Pfx, "/p", "pfx pw", "/k", signerKey, "/km", softhsm},
         "Error, /f and /k cannot be used together: sign with a PFX file or with a key on a "
         "token",
         -1},
        {"certificate file missing",
         "",
         {"/k", signerKey, "/km", softhsm, "/p", "1234", "/c", dir / "none.crt"},
         "Error, cannot read the certificate file \"" + (dir / "none.crt") + "\": ...",
         -1},
        {"/ac file missing",
         "",
         {"/k", signerKey, "/km", softhsm, "/p", "1234", "/ac", dir / "none.p7b"},
         "Error, cannot read the certificate file \"" + (dir / "none.p7b") + "\": ...",
         -1},
        {"wrong PIN, final try left",
         "pin_final_try 1",
         {"/k", "pkcs11:token=TestToken", "/p", "4321"},
         "Error, token \"TestToken\" (serial 0042) refused the PIN: CKR_PIN_INCORRECT (the PIN "
         "is incorrect); only one more try is left before the token locks the PIN",
         1},
        {"wrong PIN, count low",
         "pin_count_low 1",
         {"/k", "pkcs11:token=TestToken", "/p", "4321"},
         "Error, token \"TestToken\" (serial 0042) refused the PIN: CKR_PIN_INCORRECT (the PIN "
         "is incorrect); the token reports its PIN count low (wrong PINs since the last good "
         "login)",
         1},
        {"PIN locked",
         "pin_locked 1",
         {"/k", "pkcs11:token=TestToken", "/p", "1234"},
         "Error, the PIN of token \"TestToken\" (serial 0042) is locked",
         0},
        {"no mechanism",
         "mechanisms none",
         {"/k", "pkcs11:token=TestToken", "/p", "1234"},
         "Error, token \"TestToken\" (serial 0042) offers no mechanism to sign with the key "
         "\"signer\" (id 0A0B): it has neither CKM_RSA_PKCS nor CKM_SHA256_RSA_PKCS",
         1},
        {"module fails during the signature",
         "fail_sign 1",
         {"/k", "pkcs11:token=TestToken", "/p", "1234"},
         "Error, the token failed to sign with the key \"signer\" (CKM_RSA_PKCS): C_Sign failed: "
         "CKR_DEVICE_ERROR (the device reported an error)",
         1},
        {"function list with a hole",
         "list_without_sign 1",
         {"/k", "pkcs11:token=TestToken", "/p", "1234"},
         "Error, \"" + test::TestModulePath() +
             "\" is not a usable PKCS#11 module: its function list has no C_Sign",
         -1},
        // The token hides the key's modulus: the signature itself shows the mismatch.
        {"certificate of another key, found by the signature",
         "hide_modulus 1",
         {"/k", "pkcs11:token=TestToken", "/p", "1234", "/c", TokenFixture("other.crt")},
         "Error, the certificate does not belong to the key \"signer\": the token's signature "
         "does not verify with the certificate's public key",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir moduleDir;
        std::string env = store.Env();
        std::vector<std::string> args = c.Args;
        if (!c.ModuleConfig.empty()) {
            env = ModuleEnv(test::WriteTestModuleConfig(moduleDir, 2048, c.ModuleConfig));
            args.insert(args.end(), {"/km", test::TestModulePath()});
        }
        const std::string file = dir / "file.exe";
        test::WriteFile(file, before);
        const CommandResult r = SignWithToken("env -u TESSARY_PKCS11_MODULE " + env.substr(4), args,
                                              tsa.Url("/"), file);
        EXPECT_EQ(r.ExitCode, 1);
        // The test module's token holds no issuer for its signer: the warning about it comes
        // before the signing, and is not what these cases are about.
        std::vector<std::string> lines = Lines(r.Out);
        std::erase_if(lines,
                      [](const std::string& l) { return l.rfind("Warning, the issuer", 0) == 0; });
        ASSERT_EQ(lines.size(), 1u) << r.Out;
        if (c.Line.size() > 3 && c.Line.compare(c.Line.size() - 3, 3, "...") == 0)
            EXPECT_EQ(lines[0].substr(0, c.Line.size() - 3), c.Line.substr(0, c.Line.size() - 3))
                << lines[0];
        else
            EXPECT_EQ(lines[0], c.Line);
        EXPECT_EQ(test::ReadFile(file), before);
        if (c.Logins >= 0) {
            const std::vector<std::string> log = test::TestModuleLog(moduleDir);
            EXPECT_EQ(std::count(log.begin(), log.end(), "C_Login 1"), c.Logins);
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), "C_Initialize");
            EXPECT_EQ(log.back(), "C_Finalize");  // on every way out
        }
    }
}

// "name: value" lines of TessaryInspect tokens.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& line : Lines(out)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

TEST(TokenInspect, ListsTwoTokensWithUrisThatSignAsPrinted) {
    SKIP_WITHOUT_SOFTHSM();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.InitToken("Nightly Builds");
    store.ImportKey("Release", TokenFixture("rsa2048.key"), "code sign", "01");
    store.WriteCertificate("Release", TokenFixture("rsa2048.der"), "code sign", "01");
    store.ImportKey("Nightly Builds", TokenFixture("rsa3072.key"), "nightly", "a1b2");
    store.WriteCertificate("Nightly Builds", TokenFixture("rsa3072.der"), "nightly", "a1b2");
    const std::string inspect = ShellQuote(test::TessaryInspectPath()) + " tokens --module " +
                                ShellQuote(test::SoftHsmStore::Module());

    // Without a PIN: the tokens, and their public objects only.
    CommandResult r = test::Run(store.Env() + inspect);
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "token: \"Release\" (serial " + store.Serial("Release") + ")"))
        << r.Out;
    EXPECT_TRUE(Contains(
        r.Out, "token: \"Nightly Builds\" (serial " + store.Serial("Nightly Builds") + ")"));
    EXPECT_TRUE(Contains(r.Out, "flags: initialized, login required, PIN set"));
    EXPECT_TRUE(Contains(r.Out,
                         "object: certificate \"nightly\" (id A1B2), subject CN=Tessary Token "
                         "Signer 3072, O=Tessary Tests, expires "));
    EXPECT_TRUE(Contains(r.Out, "object: public key \"code sign\" (id 01), RSA 2048"));
    EXPECT_FALSE(Contains(r.Out, "private key"));

    // With the PIN: the private keys too, each URI accepted by /k as printed.
    r = test::Run(store.Env() + inspect + " --pin 1234");
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    const auto fields = Fields(r.Out);
    int tokens = 0, signedFiles = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].first == "token" && fields[i].second.front() == '"') ++tokens;
        if (fields[i].first != "object" || i + 1 >= fields.size() || fields[i + 1].first != "uri")
            continue;
        const std::string& uri = fields[i + 1].second;
        SCOPED_TRACE(fields[i].second + " " + uri);
        const bool privateKey = fields[i].second.rfind("private key", 0) == 0;
        EXPECT_EQ(Contains(uri, ";type=private"), privateKey) << uri;
        const bool rsa2048 = Contains(fields[i].second, "code sign");
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const CommandResult signedRun = SignWithSoftHsm(store, uri, tsa, file);
        EXPECT_EQ(signedRun.ExitCode, 0) << signedRun.Out;
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.Fields["signer"], std::string("CN=Tessary Token Signer ") +
                                          (rsa2048 ? "2048" : "3072") + ", O=Tessary Tests");
        ++signedFiles;
    }
    EXPECT_EQ(tokens, 2);
    EXPECT_EQ(signedFiles, 6);  // a private key, its public key and its certificate per token
    EXPECT_EQ(std::count_if(fields.begin(), fields.end(),
                            [](const auto& f) { return f.first == "login" && f.second == "ok"; }),
              2);
}

TEST(PfxSign, AdditionalCertificatesJoinTheSignatureWithoutRoots) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("ac pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    std::vector<std::string> args = test::SignArgs(id, tsa.Url("/"), file);
    args.insert(args.begin(), {"/ac", TokenFixture("int.p7b"), "/ac", TokenFixture("root.crt")});
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    const std::string carried = CarriedCertificates(file);
    EXPECT_TRUE(Contains(carried, "subject=CN = Tessary Test Signer")) << carried;
    EXPECT_TRUE(Contains(carried, "subject=CN = Tessary Token Intermediate")) << carried;
    EXPECT_FALSE(Contains(carried, "subject=CN = Tessary Token Root")) << carried;
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
}

TEST(TokenSign, WindowsBuildSignsThroughTheTestModuleDllUnderWine) {
    const std::string missing = test::WineMissing("TessaryCMD.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const std::string config = test::WriteTestModuleConfig(dir, 2048, "", true);
    const std::string env = "TESSARY_TEST_P11_CONFIG=" + ShellQuote(test::WinePath(config)) + " ";
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "App 1.exe");
    CommandResult r = test::RunUnderWine(
        "TessaryCMD.exe",
        "TessaryCMD.exe /k pkcs11:token=TestToken /km \"" +
            test::WinePath(test::TestModuleDllPath()) + "\" /p 1234 /ac \"" +
            test::WinePath(TokenFixture("int.crt")) + "\" /d \"Token signed\" /tr " + tsa.Url("/") +
            " \"" + test::WinePath(file) + "\"",
        env);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(test::TestModuleLog(dir),
              (std::vector<std::string>{"C_Initialize", "C_Login 1", "C_SignInit 0x1", "C_Sign",
                                        "C_Finalize"}));
    ExpectVerified(file, 2048, tsa);

    const ByteArray before = test::ReadFile(file);
    r = test::RunUnderWine("TessaryCMD.exe",
                           "TessaryCMD.exe /k pkcs11:token=TestToken /km Z:\\nonexistent\\none.dll "
                           "/p 1234 /tr " +
                               tsa.Url("/") + " \"" + test::WinePath(file) + "\"",
                           env);
    EXPECT_EQ(r.ExitCode, 1);
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 1u) << r.Out;
    EXPECT_EQ(
        lines[0].rfind("Error, cannot load the PKCS#11 module \"Z:\\nonexistent\\none.dll\": ", 0),
        0u)
        << lines[0];
    EXPECT_GT(lines[0].size(), 70u);  // the system's reason follows
    EXPECT_EQ(test::ReadFile(file), before);
}

}  // namespace
}  // namespace tessary
