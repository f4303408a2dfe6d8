// TessaryCMD /json: a signing run's lines as JSON objects, one a line, read back by Python (each
// validated against docs/signing-report.schema.json): one object per file with its signer,
// certificate thumbprint, server and timestamp, or its reason and code; the thumbprint is
// OpenSSL's and the timestamp time osslsigncode's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing_run_fixture.h"

namespace tessary {
namespace {

using test::ShellQuote;

// A summary of the run's objects, one fact a line, by a Python script that parses every line.
std::string Summary(const test::TempDir& dir, const std::string& out) {
    const std::string script =
        "import json,sys,jsonschema\n"
        "objects=[json.loads(line) for line in open(sys.argv[1]).read().splitlines()]\n"
        "validator=jsonschema.Draft202012Validator(json.load(open(sys.argv[2])))\n"
        "for o in objects: validator.validate(o)\n"
        "files=[o for o in objects if 'file' in o]\n"
        "good=[o for o in files if o['ok']]\n"
        "bad=sorted([o for o in files if not o['ok']], key=lambda o: o['file'])\n"
        "print('objects-with-a-file=%d' % len(files))\n"
        "print('distinct-files=%d' % len(set(o['file'] for o in files)))\n"
        "print('signed=%d' % len(good))\n"
        "print('thumbprints=%s' % ','.join(sorted(set(o['thumbprint'] for o in good))))\n"
        "print('servers=%s' % ','.join(sorted(set(o['server'] for o in good))))\n"
        "print('with-signer-and-time=%d' % sum(1 for o in good if o['signer'] and "
        "len(o['timestamp'])==20))\n"
        "for o in bad: print('failed=%s %s %s' % (o['file'].rsplit('/',1)[-1], o['code'], "
        "o['reason']))\n"
        "print('others=%s' % '|'.join(o['message'] for o in objects if 'file' not in o))\n"
        "for o in sorted(good, key=lambda o: o['file'])[:1]:\n"
        "  print('first=%s %s' % (o['file'], o['timestamp']))\n";
    const std::string scriptPath = dir / "summary.py";
    test::WriteFile(scriptPath, ByteArray(script.begin(), script.end()));
    const std::string input = dir / "run.out";
    test::WriteFile(input, ByteArray(out.begin(), out.end()));
    const test::CommandResult r =
        test::Run(test::Python() + " " + ShellQuote(scriptPath) + " " + ShellQuote(input) + " " +
                  ShellQuote(test::SourceDir() + "/docs/signing-report.schema.json"));
    EXPECT_EQ(r.ExitCode, 0) << r.Err << out;
    return r.Out;
}

// The value after "name=" on its line of the summary.
std::string Fact(const std::string& summary, const std::string& name) {
    const size_t at = summary.find(name + "=");
    if (at == std::string::npos) return "(missing)";
    const size_t start = at + name.size() + 1;
    return summary.substr(start, summary.find('\n', start) - start);
}

TEST(JsonRun, ABatchOfTwentyFilesWithTwoFailuresReadsBack) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("json run");
    test::TsaServerProcess server;
    std::vector<std::string> args = {"/json", "/f", id.Pfx, "/p", id.Password, "/tr", server.Url()};
    for (int i = 1; i <= 18; ++i)
        args.push_back(test::CopyPeFixture(dir, "hello64.exe", "app" + std::to_string(i) + ".exe"));
    const std::string text = dir / "notes.exe";
    test::WriteFile(text, ByteArray(200, 'x'));
    args.push_back(text);
    args.push_back(dir / "missing.exe");
    const test::CommandResult run = test::RunTessaryCmd(args);
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    const std::string summary = Summary(dir, run.Out);
    EXPECT_EQ(Fact(summary, "objects-with-a-file"), "20") << summary;
    EXPECT_EQ(Fact(summary, "distinct-files"), "20") << summary;
    EXPECT_EQ(Fact(summary, "signed"), "18") << summary;
    EXPECT_EQ(Fact(summary, "with-signer-and-time"), "18") << summary;
    EXPECT_EQ(Fact(summary, "servers"), server.Url()) << summary;
    // The certificate is the PFX's, by OpenSSL's SHA-1 fingerprint.
    std::string fingerprint =
        test::Run("openssl x509 -noout -fingerprint -sha1 -in " + ShellQuote(id.Certificate)).Out;
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::erase(fingerprint, ':');
    std::erase(fingerprint, '\n');
    EXPECT_EQ(Fact(summary, "thumbprints"), fingerprint) << summary;
    // The two failures, each with its reason (and the code where the engine has one).
    EXPECT_NE(summary.find("failed=missing.exe None does not exist\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("failed=notes.exe 9222 cannot open file for signing. Is it locked? - "
                           "00002406; is not a PE file"),
              std::string::npos)
        << summary;
    EXPECT_EQ(Fact(summary, "others"), "Signed 18 of 20 files; 2 failed.") << summary;
    // A file's timestamp is the time osslsigncode reads from its signature.
    const std::string first = Fact(summary, "first");
    const std::string file = first.substr(0, first.find(' '));
    const std::string ossl = test::Run("osslsigncode verify -in " + ShellQuote(file) + " 2>&1").Out;
    const size_t at = ossl.find("Timestamp time: ");
    ASSERT_NE(at, std::string::npos) << ossl;
    const std::string osslTime = ossl.substr(at + 16, ossl.find('\n', at) - at - 16);
    const std::string ours = first.substr(first.find(' ') + 1);
    const test::CommandResult converted =
        test::Run("date -u -d " + ShellQuote(osslTime) + " +%Y-%m-%dT%H:%M:%SZ");
    EXPECT_EQ(converted.Out, ours + "\n") << osslTime;
}

TEST(JsonRun, TheLinesOfARunThatFailsBeforeAnyFileAreObjectsToo) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("json run");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    test::TsaServerProcess server;
    const test::CommandResult run =
        test::RunTessaryCmd({"/json", "/f", id.Pfx, "/p", "wrong", "/tr", server.Url(), file});
    EXPECT_EQ(run.ExitCode, 1);
    const std::string summary = Summary(dir, run.Out);
    EXPECT_EQ(Fact(summary, "objects-with-a-file"), "0") << run.Out;
    EXPECT_EQ(
        Fact(summary, "others").rfind("Error, cannot open PFX file (check your password!)", 0), 0u)
        << run.Out;
    // Without /json the same run says the same lines as text.
    const test::CommandResult plain =
        test::RunTessaryCmd({"/f", id.Pfx, "/p", "wrong", "/tr", server.Url(), file});
    EXPECT_EQ(plain.Out.rfind("Error, cannot open PFX file (check your password!)\n", 0), 0u)
        << plain.Out;
}

}  // namespace
}  // namespace tessary
