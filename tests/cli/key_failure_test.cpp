// A key that fails (a wrong PFX password, a wrong PIN) while the files are already being
// hashed: the run says the key's lines and nothing about any file, asks no timestamp, and
// leaves every file byte for byte as it was, alone or in a batch, whatever the file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/token_fixtures.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using test::CommandResult;

TEST(KeyFailure, AWrongPasswordOrPinSaysOnlyTheKeysLinesAndLeavesEveryFileAsItWas) {
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("right");
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", test::TokenFixture("rsa2048.key"), "codesign", "01");
    store.WriteCertificate("Release", test::TokenFixture("rsa2048.der"), "codesign", "01");

    // An unsigned file, a signed one (it keeps its signature), one large enough to be still
    // in the hashing when the key fails, and one that is no PE file (its error is never said).
    const std::string plain = test::CopyPeFixture(dir, "hello64.exe", "plain.exe");
    const std::string signedFile = test::CopyPeFixture(dir, "library64.dll", "signed.dll");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), signedFile)).ExitCode, 0);
    const std::string large = test::CopyPeFixture(dir, "hello32.exe", "large.exe");
    ByteArray bytes = test::ReadFile(large);
    for (size_t k = 0; k < 48u * 1024 * 1024; ++k) bytes.push_back(static_cast<uint8_t>(k * 13));
    test::WriteFile(large, bytes);
    test::WriteTextFile(dir / "text.exe", "this is not a program\n");
    const std::vector<std::string> files = {plain, signedFile, large, dir / "text.exe"};
    std::map<std::string, ByteArray> before;
    for (const std::string& file : files) before[file] = test::ReadFile(file);
    const size_t requestsBefore = tsa.LogLines().size();

    struct Case {
        const char* Name;
        std::vector<std::string> Key;
        std::string Env;
        // The whole output, the same for every file and for the batch; a token adds to the
        // line that its PIN count is low once it has seen a wrong PIN.
        std::string Expected;
    } cases[] = {
        {"wrong PFX password",
         {"/f", id.Pfx, "/p", "wrong"},
         "",
         "Error, cannot open PFX file (check your password!)\nError, the password is wrong for " +
             id.Pfx + "\n"},
        {"wrong PIN",
         {"/k", "pkcs11:token=Release;object=codesign", "/km", test::SoftHsmStore::Module(), "/p",
          "4321"},
         store.Env(),
         "Error, token \"Release\" (serial " + store.Serial("Release") +
             ") refused the PIN: CKR_PIN_INCORRECT (the PIN is incorrect)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::vector<std::string>> runs;
        for (const std::string& file : files) runs.push_back({file});
        runs.push_back(files);                        // a batch
        runs.push_back({"/tc", "16", large, plain});  // a batch led by the large file
        for (const auto& named : runs) {
            std::vector<std::string> args = c.Key;
            args.insert(args.end(), {"/tr", tsa.Url("/")});
            args.insert(args.end(), named.begin(), named.end());
            const CommandResult r = test::RunTessaryCmd(args, c.Env);
            SCOPED_TRACE(named.back() + (named.size() > 1 ? " and more" : ""));
            EXPECT_EQ(r.ExitCode, 1);
            if (c.Env.empty())
                EXPECT_EQ(r.Out, c.Expected);
            else
                EXPECT_TRUE(r.Out == c.Expected + "\n" ||
                            r.Out == c.Expected +
                                         "; the token reports its PIN count low (wrong PINs "
                                         "since the last good login)\n")
                    << r.Out;
            EXPECT_EQ(r.Err, "");
            for (const std::string& file : files) EXPECT_EQ(test::ReadFile(file), before[file]);
        }
    }
    EXPECT_EQ(tsa.LogLines().size(), requestsBefore);
}

}  // namespace
}  // namespace tessary
