// Signing with a key held elsewhere (/xs): the documented signer recipes (openssl pkeyutl, and
// the aws, az and gcloud clients played by local stand-ins), pkcs11-tool on a SoftHSM2 token,
// batches, and every way a command can fail to give a signature, each a line, exit code 1 and
// the file as it was. osslsigncode and TessaryInspect judge the signed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/signing_run_fixture.h"
#include "support/token_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;

using test::OutsideKey;

std::string Recipe(const std::string& name) {
    return test::SourceDir() + "/packaging/signers/" + name;
}

std::string OpensslSigner(const OutsideKey& key) {
    return test::ShellQuote(Recipe("openssl-sign.sh")) + " " + test::ShellQuote(key.Key);
}

std::vector<std::string> XsArgs(const std::string& command, const std::string& certificate,
                                const std::string& url, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"/xs", command, "/c", certificate, "/tr", url};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

void ExpectVerifies(const std::string& file, const std::string& certificate,
                    const std::string& tsaCa) {
    const CommandResult ossl = test::Run("osslsigncode verify -in " + test::ShellQuote(file) +
                                         " -CAfile " + test::ShellQuote(certificate) +
                                         " -TSA-CAfile " + test::ShellQuote(tsaCa) + " 2>&1");
    EXPECT_EQ(ossl.ExitCode, 0) << file << "\n" << ossl.Out;
    const test::InspectVerdict inspect = test::InspectVerify(file);
    EXPECT_EQ(inspect.ExitCode, 0) << inspect.Out;
}

TEST(ExternalSigner, OpensslRecipeSignsWithRsaAndP256Keys) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    for (const bool ec : {false, true}) {
        const OutsideKey key = test::MakeOutsideKey(dir, ec ? "ec" : "rsa", ec);
        const std::string file = test::CopyPeFixture(dir, ec ? "hello32.exe" : "library64.dll");
        const CommandResult r =
            test::RunTessaryCmd(XsArgs(OpensslSigner(key), key.Certificate, tsa.Url("/"), {file}));
        EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        EXPECT_EQ(r.Out, "");
        ExpectVerifies(file, key.Certificate, tsa.FixtureDir() + "/ca.crt");
    }
}

// A script in dir that does what body says (sh).
std::string Script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    test::WriteTextFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(ExternalSigner, EachFailureIsItsLineAndTheFileStaysAsItWas) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey key = test::MakeOutsideKey(dir, "signer", false);
    const OutsideKey other = test::MakeOutsideKey(dir, "other", false);
    const OutsideKey ecOther = test::MakeOutsideKey(dir, "ecother", true);
    const std::string hexOfSignature = Script(dir, "hex.sh",
                                              "xxd -r -p | openssl pkeyutl -sign -inkey '" +
                                                  key.Key + "' -pkeyopt digest:sha256 | xxd -p");
    const struct {
        std::string Command;
        std::vector<std::string> More;
        std::string Says;
    } cases[] = {
        {Script(dir, "fails.sh", "echo 'access denied' >&2; exit 1"),
         {},
         "fails.sh\" failed (exit code 1)"},
        {"sleep 30", {"/xt", "1"}, "\"sleep\" gave no answer within 1 seconds and was ended"},
        {Script(dir, "garbage.sh", "echo 'Signature: none'"),
         {},
         "the signer's answer is no signature: it is 16 bytes long, where a signature of the "
         "certificate's key is 256"},
        {Script(dir, "silent.sh", "cat >/dev/null"), {}, "silent.sh\" printed no signature"},
        {OpensslSigner(other),
         {},
         "the signer's signature does not verify with the certificate's public key"},
        // An EC signature where the certificate holds an RSA key: no RSA value at all.
        {OpensslSigner(ecOther), {}, "the signer's answer is no signature"},
        {hexOfSignature, {}, "the signer's answer is no signature"},
        {Script(dir, "flood.sh", "head -c 1000000 /dev/zero"),
         {},
         "printed more than any signature and was ended"},
        {"/nonexistent/signer", {}, "\"/nonexistent/signer\" did not start"},
        {"sign \"unclosed", {}, "Error, the signer command does not read"},
    };
    for (const auto& c : cases) {
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const ByteArray before = test::ReadFile(file);
        std::vector<std::string> args = XsArgs(c.Command, key.Certificate, tsa.Url("/"), {file});
        args.insert(args.begin(), c.More.begin(), c.More.end());
        const CommandResult r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 1) << c.Command;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << c.Command << "\n" << r.Out;
        EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
        EXPECT_EQ(test::ReadFile(file), before) << c.Command;
    }
    // Option faults: no certificate, another key beside /xs, a time that does not read.
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const ByteArray before = test::ReadFile(file);
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } options[] = {
        {{"/xs", OpensslSigner(key), "/tr", tsa.Url("/"), file},
         "Error, a signer command needs the signer's certificate: give it with /c"},
        {{"/f", "x.pfx", "/xs", OpensslSigner(key), "/c", key.Certificate, file},
         "Error, /xs cannot be used with /f or /k"},
        {{"/xt", "0", "/xs", OpensslSigner(key), "/c", key.Certificate, file},
         "Error, /xt takes the seconds"},
        {{"/xs", OpensslSigner(key), "/c", key.Key, file}, "Error, cannot read the certificate"},
    };
    for (const auto& o : options) {
        const CommandResult r = test::RunTessaryCmd(o.Args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out.rfind(o.Says, 0), 0u) << r.Out;
    }
    EXPECT_EQ(test::ReadFile(file), before);
}

TEST(ExternalSigner, TheCommandGetsTheDigestInHexAndItsWordsAsWritten) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey key = test::MakeOutsideKey(dir, "signer", true);
    // Records what it was given, then signs with the openssl recipe.
    const std::string record = dir / "record";
    const std::string recorder = Script(
        dir, "recorder.sh",
        "printf '%s\\n' \"$@\" \"$TESSARY_DIGEST_ALGORITHM\" \"$TESSARY_KEY_TYPE\" >'" + record +
            "'\ntee -a '" + record + "' | '" + Recipe("openssl-sign.sh") + "' '" + key.Key + "'");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "name $(id) ; x.exe");
    const CommandResult r = test::RunTessaryCmd(
        XsArgs(recorder + " 'a b' \"$HOME\" ';' \"\"", key.Certificate, tsa.Url("/"), {file}));
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    ExpectVerifies(file, key.Certificate, tsa.FixtureDir() + "/ca.crt");
    const std::string seen = [&] {
        const ByteArray bytes = test::ReadFile(record);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string start = "a b\n$HOME\n;\n\nSHA256\nEC\n";
    ASSERT_EQ(seen.substr(0, start.size()), start) << seen;
    const std::string digest = seen.substr(start.size());
    EXPECT_EQ(digest.size(), 65u) << digest;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(digest.back(), '\n');
    // No file name reaches the command.
    EXPECT_EQ(seen.find("name"), std::string::npos);
}

TEST(ExternalSigner, FiftyFilesInOneRunWithOpensslAndWithATokenThroughPkcs11Tool) {
    ASSERT_EQ(test::SoftHsmStore::Missing(), "");
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey key = test::MakeOutsideKey(dir, "signer", false);
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", key.Key, "code", "01");
    // pkcs11-tool signs the DigestInfo with CKM_RSA_PKCS, one process at a time (SoftHSM2's
    // file store refuses some of several processes that open it at once); the PIN is the
    // script's own, never the tool's.
    const std::string tokenSigner = Script(
        dir, "pkcs11-sign.sh",
        std::string(
            "set -e\nw=$(mktemp -d); trap 'rm -rf \"$w\"' EXIT\n"
            "{ printf 3031300d060960864801650304020105000420; cat; } | xxd -r -p >\"$w/in\"\n") +
            "flock '" + (dir / "token.lock") + "' " + store.Env() + " pkcs11-tool --module '" +
            test::SoftHsmStore::Module() +
            "' --token-label Release --login --pin 1234 --sign --mechanism RSA-PKCS "
            "--label code --input-file \"$w/in\" --output-file \"$w/out\" 2>/dev/null\n"
            "cat \"$w/out\"");
    for (const std::string& command : {OpensslSigner(key), tokenSigner}) {
        std::vector<std::string> files;
        for (int i = 0; i < 50; ++i)
            files.push_back(test::CopyPeFixture(dir, i % 2 ? "hello32.exe" : "hello64.exe",
                                                "f" + std::to_string(i) + ".exe"));
        const CommandResult r =
            test::RunTessaryCmd(XsArgs(command, key.Certificate, tsa.Url("/"), files));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_NE(r.Out.find("Signed 50 of 50 files; 0 failed.\n"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("Error"), std::string::npos) << r.Out;
        for (const std::string& f : files)
            ExpectVerifies(f, key.Certificate, tsa.FixtureDir() + "/ca.crt");
    }
}

TEST(ExternalSigner, ABatchWhoseSignerFailsForSomeFilesSignsTheOthers) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey key = test::MakeOutsideKey(dir, "signer", false);
    // Every third call fails: a counter in a file, taken under a lock.
    const std::string counter = dir / "count";
    const std::string flaky =
        Script(dir, "flaky.sh",
               "n=$(flock '" + counter +
                   "' sh -c 'n=$(($(cat \"$0\" 2>/dev/null || echo 0)+1)); echo $n "
                   ">\"$0\"; echo $n' '" +
                   counter +
                   "')\n"
                   "[ $((n % 3)) -eq 0 ] && { cat >/dev/null; exit 7; }\n"
                   "exec '" +
                   Recipe("openssl-sign.sh") + "' '" + key.Key + "'");
    std::vector<std::string> files;
    std::vector<ByteArray> before;
    for (int i = 0; i < 9; ++i) {
        files.push_back(test::CopyPeFixture(dir, "hello64.exe", "f" + std::to_string(i) + ".exe"));
        before.push_back(test::ReadFile(files.back()));
    }
    const CommandResult r =
        test::RunTessaryCmd(XsArgs(flaky, key.Certificate, tsa.Url("/"), files));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Out.find("Signed 6 of 9 files; 3 failed."), std::string::npos) << r.Out;
    int unchanged = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (test::ReadFile(files[i]) == before[i]) {
            ++unchanged;
            EXPECT_NE(r.Out.find("Error : " + files[i] + " was not signed: the signer command"),
                      std::string::npos)
                << r.Out;
        } else {
            ExpectVerifies(files[i], key.Certificate, tsa.FixtureDir() + "/ca.crt");
        }
    }
    EXPECT_EQ(unchanged, 3);
}

TEST(ExternalSigner, TheRunsOfABatchOverlap) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey key = test::MakeOutsideKey(dir, "signer", false);
    // Each run announces itself, waits (at most 20 s) to see another one running, signs and
    // leaves: one after the other no run would see another; overlapped, several do.
    const std::string running = dir / "running", seen = dir / "seen";
    std::filesystem::create_directory(running);
    const std::string waiter =
        Script(dir, "waiter.sh",
               "touch '" + running +
                   "/'$$\n"
                   "for i in $(seq 200); do [ $(ls '" +
                   running + "' | wc -l) -ge 2 ] && { echo $$ >>'" + seen +
                   "'; break; }; sleep 0.1; done\n'" + Recipe("openssl-sign.sh") + "' '" + key.Key +
                   "'; status=$?\nrm '" + running + "/'$$\nexit $status");
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(test::CopyPeFixture(dir, "hello64.exe", "f" + std::to_string(i) + ".exe"));
    std::vector<std::string> args = XsArgs(waiter, key.Certificate, tsa.Url("/"), files);
    args.insert(args.begin(), {"/tc", "4"});
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    ASSERT_TRUE(std::filesystem::exists(seen)) << "no run saw another one running";
    const ByteArray lines = test::ReadFile(seen);
    EXPECT_GE(std::count(lines.begin(), lines.end(), '\n'), 2);
    for (const std::string& f : files)
        ExpectVerifies(f, key.Certificate, tsa.FixtureDir() + "/ca.crt");
}

TEST(ExternalSigner, CloudRecipesWorkAgainstStandInsOfTheirClients) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OutsideKey rsa = test::MakeOutsideKey(dir, "rsa", false);
    const OutsideKey ec = test::MakeOutsideKey(dir, "ec", true);
    // aws, az and gcloud on the PATH are the stand-in, which signs with STANDIN_KEY.
    const std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    for (const char* client : {"aws", "az", "gcloud"})
        std::filesystem::create_symlink(test::SourceDir() + "/tests/tools/cloud_signer_standin.py",
                                        bin + "/" + client);
    const struct {
        std::string Command;
        const OutsideKey* Key;
        std::string KeyName;
    } cases[] = {
        {Recipe("aws-kms-sign.sh") + " alias/code-signing", &rsa, "alias/code-signing"},
        {Recipe("aws-kms-sign.sh") + " alias/code-signing-ec", &ec, "alias/code-signing-ec"},
        {Recipe("az-keyvault-sign.sh") + " my-vault code-signing", &rsa, "code-signing"},
        {Recipe("az-keyvault-sign.sh") + " my-vault code-signing-ec", &ec, "code-signing-ec"},
        {Recipe("gcloud-kms-sign.sh") + " global my-ring code-signing 1", &rsa, "code-signing"},
    };
    for (const auto& c : cases) {
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const std::string environment = "env PATH=" + test::ShellQuote(bin) +
                                        ":\"$PATH\" STANDIN_KEY=" + test::ShellQuote(c.Key->Key) +
                                        " STANDIN_EXPECT=" + test::ShellQuote(c.KeyName) + " ";
        const CommandResult r = test::RunTessaryCmd(
            XsArgs(c.Command, c.Key->Certificate, tsa.Url("/"), {file}), environment);
        EXPECT_EQ(r.ExitCode, 0) << c.Command << "\n" << r.Out << r.Err;
        ExpectVerifies(file, c.Key->Certificate, tsa.FixtureDir() + "/ca.crt");
    }
    // The stand-in refuses another key name, as the service would: the recipe's failure is
    // the file's line.
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const CommandResult r = test::RunTessaryCmd(
        XsArgs(Recipe("aws-kms-sign.sh") + " alias/unknown", rsa.Certificate, tsa.Url("/"), {file}),
        "env PATH=" + test::ShellQuote(bin) + ":\"$PATH\" STANDIN_KEY=" +
            test::ShellQuote(rsa.Key) + " STANDIN_EXPECT=alias/code-signing ");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Out.find("aws-kms-sign.sh\" failed (exit code 2)"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace tessary
