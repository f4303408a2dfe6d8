// Signing in two steps (/dg, then /di) with openssl pkeyutl as the offline signer of the
// digests: the signed files pass osslsigncode and TessaryInspect, /dg touches no file, and a
// file changed between the steps, a signature by another key, a missing signature or digest
// file are each a line, exit code 1 and the file as it was.
#include <gtest/gtest.h>

#include "cli/signing_run_fixture.h"

namespace tessary {
namespace {

using test::CommandResult;

using OfflineKey = test::OutsideKey;

// What the offline signer does with one .dig file: FILE.dig.signed beside it, in binary or
// (base64 true) as Base64 text.
void SignDigestFile(const std::string& dig, const OfflineKey& key, bool base64 = false) {
    test::RunOk("base64 -d " + test::ShellQuote(dig) + " | openssl pkeyutl -sign -inkey " +
                test::ShellQuote(key.Key) + " -pkeyopt digest:sha256" +
                (base64 ? " | base64" : "") + " >" + test::ShellQuote(dig + ".signed"));
}

std::vector<std::string> Step(const std::string& option, const std::string& folder,
                              const OfflineKey& key, const std::string& url,
                              const std::vector<std::string>& files) {
    std::vector<std::string> args = {option, folder,      "/c",  key.Certificate,
                                     "/d",   "Two steps", "/tr", url};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

void ExpectVerifies(const std::string& file, const OfflineKey& key, const std::string& tsaCa) {
    const CommandResult ossl = test::Run("osslsigncode verify -in " + test::ShellQuote(file) +
                                         " -CAfile " + test::ShellQuote(key.Certificate) +
                                         " -TSA-CAfile " + test::ShellQuote(tsaCa) + " 2>&1");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    const test::InspectVerdict inspect = test::InspectVerify(file);
    EXPECT_EQ(inspect.ExitCode, 0) << inspect.Out;
}

TEST(TwoStepSigning, DigestsSignedByOpensslBecomeSignedFilesWithRsaAndP256) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    for (const bool ec : {false, true}) {
        const OfflineKey key = test::MakeOutsideKey(dir, ec ? "ec" : "rsa", ec);
        const std::string digests = dir / (ec ? "ec-digests" : "rsa-digests");
        std::filesystem::create_directory(digests);
        const std::vector<std::string> files = {
            test::CopyPeFixture(dir, "hello64.exe", ec ? "e1.exe" : "r1.exe"),
            test::CopyPeFixture(dir, "library32.dll", ec ? "e2.dll" : "r2.dll")};
        const ByteArray before = test::ReadFile(files[0]);
        CommandResult r = test::RunTessaryCmd(Step("/dg", digests, key, tsa.Url("/"), {files[0]}));
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(test::ReadFile(files[0]), before) << "/dg changed the file";
        r = test::RunTessaryCmd(Step("/dg", digests, key, tsa.Url("/"), files));
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        for (const std::string& f : files) {
            const std::string dig =
                digests + "/" + std::filesystem::path(f).filename().string() + ".dig";
            ASSERT_TRUE(std::filesystem::exists(dig)) << r.Out;
            SignDigestFile(dig, key, ec);
        }
        r = test::RunTessaryCmd(Step("/di", digests, key, tsa.Url("/"), files));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        for (const std::string& f : files) ExpectVerifies(f, key, tsa.FixtureDir() + "/ca.crt");
    }
}

TEST(TwoStepSigning, DigestsSignedWithAPfxByDsBecomeSignedFiles) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("ds pw");
    const OfflineKey key{"", id.Certificate};
    const std::string digests = dir / "digests";
    std::filesystem::create_directory(digests);
    const std::vector<std::string> files = {test::CopyPeFixture(dir, "hello64.exe"),
                                            test::CopyPeFixture(dir, "library64.dll")};
    CommandResult r = test::RunTessaryCmd(Step("/dg", digests, key, tsa.Url("/"), files));
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    const std::string first = digests + "/hello64.exe.dig", second = digests + "/library64.dll.dig";
    r = test::RunTessaryCmd({"/ds", "/f", id.Pfx, "/p", id.Password, first, second});
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    r = test::RunTessaryCmd(Step("/di", digests, key, tsa.Url("/"), files));
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    for (const std::string& f : files) ExpectVerifies(f, key, tsa.FixtureDir() + "/ca.crt");

    // What is no digest file of /dg is said, and the others are still signed; the password
    // at the end (no file named) is no file name.
    test::WriteTextFile(dir / "bad.dig", "not base64 at all\n");
    std::filesystem::remove(first + ".signed");
    r = test::RunTessaryCmd(
        {"/ds", "/f", id.Pfx, "/p", id.Password, dir / "missing.dig", dir / "bad.dig", first});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Out.find("missing.dig was not signed: there is no such file"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("bad.dig was not signed: it holds no digest"), std::string::npos) << r.Out;
    EXPECT_TRUE(std::filesystem::exists(first + ".signed"));
    r = test::RunTessaryCmd({"/ds", "/f", id.Pfx, "/p", id.Password});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "Error, /ds signs the digest files of /dg: name them\n");
}

TEST(TwoStepSigning, EachFaultBetweenTheStepsIsItsLineAndTheFileStaysAsItWas) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OfflineKey key = test::MakeOutsideKey(dir, "signer", false);
    const OfflineKey other = test::MakeOutsideKey(dir, "other", false);
    const std::string digests = dir / "digests";
    std::filesystem::create_directory(digests);
    const struct {
        std::string Name;
        std::function<void(const std::string& file, const std::string& dig)> Between;
        std::vector<std::string> IngestOptions;
        std::string Says;
    } cases[] = {
        {"changed.exe",
         [&](const std::string& file, const std::string& dig) {
             SignDigestFile(dig, key);
             ByteArray bytes = test::ReadFile(file);
             bytes[0x200] ^= 1;
             test::WriteFile(file, bytes);
         },
         {},
         "changed since /dg"},
        {"description.exe",
         [&](const std::string&, const std::string& dig) { SignDigestFile(dig, key); },
         {"/d", "Another description"},
         "changed since /dg"},
        {"other.exe",
         [&](const std::string&, const std::string& dig) { SignDigestFile(dig, other); },
         {},
         "does not verify with the certificate's public key"},
        {"unsigned.exe",
         [](const std::string&, const std::string&) {},
         {},
         "there is no signature file"},
        {"nodigest.exe",
         [&](const std::string&, const std::string& dig) {
             SignDigestFile(dig, key);
             std::filesystem::remove(dig);
         },
         {},
         "there is no digest file"},
        {"garbage.exe",
         [](const std::string&, const std::string& dig) {
             test::WriteTextFile(dig + ".signed", "not a signature\n");
         },
         {},
         "the signer's answer is no signature"},
    };
    for (const auto& c : cases) {
        const std::string file = test::CopyPeFixture(dir, "hello64.exe", c.Name);
        CommandResult r = test::RunTessaryCmd(Step("/dg", digests, key, tsa.Url("/"), {file}));
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        c.Between(file, digests + "/" + c.Name + ".dig");
        const ByteArray before = test::ReadFile(file);
        std::vector<std::string> args = Step("/di", digests, key, tsa.Url("/"), {file});
        // After the options of Step, so that they count (a repeated option keeps its last value).
        args.insert(args.end() - 1, c.IngestOptions.begin(), c.IngestOptions.end());
        r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 1) << c.Name;
        EXPECT_NE(r.Out.find("Error : " + file + " was not signed: "), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << c.Name << "\n" << r.Out;
        EXPECT_EQ(test::ReadFile(file), before) << c.Name;
    }
    // The command lines that cannot be either step.
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } options[] = {
        {{"/dg", digests, "/di", digests, "/c", key.Certificate, file},
         "Error, /dg and /di are two runs"},
        {{"/dg", digests, "/f", "x.pfx", file},
         "Error, /dg and /di sign with a key held elsewhere"},
        {{"/dg", dir / "nowhere", "/c", key.Certificate, file}, "does not exist"},
        {{"/di", digests, file}, "Error, a key held elsewhere needs the signer's certificate"},
    };
    for (const auto& o : options) {
        const CommandResult r = test::RunTessaryCmd(o.Args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Out.find(o.Says), std::string::npos) << r.Out;
    }
}

}  // namespace
}  // namespace tessary
