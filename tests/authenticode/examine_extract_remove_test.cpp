// TessaryInspect's extract, remove and --json, each held against an independent tool:
// osslsigncode's extract-signature and remove-signature give the same bytes, a write cut short
// by a file size limit leaves every file as it was, and the JSON objects parse with Python and
// carry the values of the text lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "authenticode_fixtures.h"
#include "support/token_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ReadFile;
using test::ShellQuote;
using test::TempDir;

CommandResult Inspect(const std::string& arguments, const std::string& shellPrefix = "") {
    return test::Run(shellPrefix + ShellQuote(test::TessaryInspectPath()) + " " + arguments);
}

// hello32.exe signed by osslsigncode with SHA-1 and a nested SHA-256 signature, both stamped.
std::string NestedFile(const TempDir& dir) {
    const std::string base = "osslsigncode sign -certs " +
                             ShellQuote(test::AuthenticodeFixture("rsa3072.crt")) + " -key " +
                             ShellQuote(test::AuthenticodeFixture("rsa3072.key")) + " -TSA-certs " +
                             ShellQuote(test::TsaFixture("tsa-chain.pem")) + " -TSA-key " +
                             ShellQuote(test::TsaFixture("tsa.key"));
    const std::string first = dir / "first.exe", nested = dir / "nested.exe";
    test::RunOk(base + " -h sha1 -in " + ShellQuote(test::PeFixture("hello32.exe")) + " -out " +
                ShellQuote(first) + " >/dev/null");
    test::RunOk(base + " -nest -h sha256 -in " + ShellQuote(first) + " -out " + ShellQuote(nested) +
                " >/dev/null");
    return nested;
}

// A file signed here whose image length is no multiple of 16 (an overlay of 5 bytes), so that
// the table follows padding.
std::string OurSignedFile(const TempDir& dir) {
    const std::string path = dir / "ours.exe";
    ByteArray bytes = ReadFile(test::PeFixture("hello32.exe"));
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    test::WriteFile(path, bytes);
    EXPECT_EQ(test::SignPath(path), 0);
    return path;
}

TEST(InspectExtract, WritesTheSignatureAsOsslsigncodeDoes) {
    TempDir dir;
    for (const std::string& file : {NestedFile(dir), OurSignedFile(dir)}) {
        SCOPED_TRACE(file);
        for (const std::string pem : {"", " -pem"}) {
            const std::string theirs = dir / "theirs.sig", ours = dir / "ours.sig";
            test::RunOk("osslsigncode extract-signature" + pem + " -in " + ShellQuote(file) +
                        " -out " + ShellQuote(theirs) + " >/dev/null");
            const CommandResult r = Inspect("extract " + ShellQuote(file) + " " + ShellQuote(ours) +
                                            (pem.empty() ? "" : " --pem"));
            EXPECT_EQ(r.ExitCode, 0) << r.Out;
            EXPECT_TRUE(ReadFile(ours) == ReadFile(theirs)) << pem;
            std::filesystem::remove(theirs);
        }
    }
    // A table of two entries: each can be taken.
    std::string why;
    const std::vector<std::string> efi = test::EfiPrograms(&why);
    if (efi.empty()) GTEST_SKIP() << why;
    for (const char* entry : {"1", "2"}) {
        const std::string out = dir / (std::string("shim-") + entry + ".sig");
        const CommandResult r =
            Inspect("extract " + ShellQuote(efi[0]) + " " + ShellQuote(out) + " --entry " + entry);
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(test::Run("openssl pkcs7 -inform DER -noout -in " + ShellQuote(out)).ExitCode, 0);
    }
    EXPECT_EQ(Inspect("extract " + ShellQuote(efi[0]) + " " + ShellQuote(dir / "x") + " --entry 3")
                  .ExitCode,
              1);
}

TEST(InspectRemove, GivesWhatOsslsigncodeGivesAndDamagesNothing) {
    TempDir dir;
    std::vector<std::string> files = {NestedFile(dir), OurSignedFile(dir)};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ByteArray before = ReadFile(file);
        const std::string theirs = dir / "theirs.exe", copy = dir / "copy.exe",
                          inPlace = dir / "in-place.exe";
        std::filesystem::remove(theirs);
        const CommandResult removed = test::Run("osslsigncode remove-signature -in " +
                                                ShellQuote(file) + " -out " + ShellQuote(theirs));
        ASSERT_EQ(removed.ExitCode, 0) << removed.Out << removed.Err;
        CommandResult r = Inspect("remove " + ShellQuote(file) + " " + ShellQuote(copy));
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_TRUE(ReadFile(copy) == ReadFile(theirs));
        EXPECT_TRUE(ReadFile(file) == before);
        EXPECT_TRUE(test::PefileChecksumOk(copy));

        test::WriteFile(inPlace, before);
        r = Inspect("remove " + ShellQuote(inPlace));
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_TRUE(ReadFile(inPlace) == ReadFile(theirs));

        // A copy cut short by the file size limit (in 512-byte blocks, below the input): the
        // output that was there stays, and no temporary file is left.
        const ByteArray old = {'o', 'l', 'd'};
        test::WriteFile(copy, old);
        r = Inspect("remove " + ShellQuote(file) + " " + ShellQuote(copy),
                    "ulimit -f " + std::to_string(before.size() / 512 / 2) + "; ");
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_TRUE(ReadFile(copy) == old);
        EXPECT_TRUE(ReadFile(file) == before);
        // A file without a table is refused, and the output is left alone.
        r = Inspect("remove " + ShellQuote(theirs) + " " + ShellQuote(copy));
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_EQ(r.Out,
                  "error: the file is not signed: it has no certificate table (code 00002408)\n");
        EXPECT_TRUE(ReadFile(copy) == old);
        int leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            leftovers += entry.path().extension() == ".tmp";
        EXPECT_EQ(leftovers, 0);
    }
    // shim's two entries go together (osslsigncode refuses such a table).
    std::string why;
    const std::vector<std::string> efi = test::EfiPrograms(&why);
    if (efi.empty()) GTEST_SKIP() << why;
    const std::string shim = dir / "shim.efi";
    const CommandResult r = Inspect("remove " + ShellQuote(efi[0]) + " " + ShellQuote(shim));
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_TRUE(test::PefileChecksumOk(shim));
    EXPECT_EQ(Inspect("verify " + ShellQuote(shim)).Out,
              "error: the file is not signed: it has no certificate table (code 00002408)\n");
}

// The JSON object of a command, flattened by Python into the text lines the command prints
// without --json: members in order, lists of objects as the numbered "signature-N-" lines
// The JSON report validated against docs/examine-report.schema.json and rendered back as the
// text lines by tests/tools/examine_json_as_text.py, which follows the manual page's rules.
std::string JsonAsLines(const std::string& json) {
    const TempDir dir;
    const std::string input = dir / "report.json";
    test::WriteFile(input, ByteArray(json.begin(), json.end()));
    const CommandResult r = test::Run(
        test::Python() + " " +
        ShellQuote(test::SourceDir() + "/tests/tools/examine_json_as_text.py") + " --schema " +
        ShellQuote(test::SourceDir() + "/docs/examine-report.schema.json") + " < " +
        ShellQuote(input));
    EXPECT_EQ(r.ExitCode, 0) << r.Err << json;
    return r.Out;
}

// The command with and without --json (after the arguments and before the command): the same
// exit code, one line of JSON that fits the schema, whose "ok" is the exit code, and that says
// what the text lines say.
void ExpectJsonMatchesText(const std::string& arguments, const std::string& shellPrefix = "") {
    SCOPED_TRACE(arguments);
    const CommandResult text = Inspect(arguments, shellPrefix);
    const CommandResult json = Inspect(arguments + " --json", shellPrefix);
    EXPECT_EQ(Inspect("--json " + arguments, shellPrefix).Out, json.Out);
    EXPECT_EQ(json.ExitCode, text.ExitCode);
    ASSERT_EQ(std::count(json.Out.begin(), json.Out.end(), '\n'), 1) << json.Out;
    EXPECT_NE(json.Out.find(text.ExitCode == 0 ? "\"ok\": true" : "\"ok\": false"),
              std::string::npos)
        << json.Out;
    EXPECT_EQ(JsonAsLines(json.Out), text.Out) << json.Out;
}

TEST(InspectJson, CarriesTheValuesOfTheTextLines) {
    TempDir dir;
    const std::string nested = NestedFile(dir);
    const std::string ca = ShellQuote(test::AuthenticodeFixture("ca.crt"));
    const std::string tsaCa = ShellQuote(test::TsaFixture("ca.crt"));
    const std::string pfx = ShellQuote(test::AuthenticodeFixture("rsa2048-modern.pfx"));
    for (const std::string& arguments :
         {"verify " + ShellQuote(nested),
          "verify " + ShellQuote(nested) + " --ca " + ca + " --tsa-ca " + tsaCa,
          "verify " + ShellQuote(nested) + " --ca " + tsaCa, "digest " + ShellQuote(nested),
          "digest " + ShellQuote(test::PeFixture("hello32.exe")) + " sha1",
          "pfx " + pfx + " secret", "pfx " + pfx + " wrong",
          "verify " + ShellQuote(test::PeFixture("hello32.exe")), "checksum " + ShellQuote(nested),
          "extract " + ShellQuote(nested) + " " + ShellQuote(dir / "signature.pem") + " --pem",
          "remove " + ShellQuote(nested) + " " + ShellQuote(dir / "unsigned.exe"),
          "verify " + ShellQuote(nested) + " --no-such-option"}) {
        ExpectJsonMatchesText(arguments);
    }
}

TEST(InspectJson, ListsTokensAsTheTextDoes) {
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.InitToken("Nightly Builds");
    store.ImportKey("Release", test::TokenFixture("rsa2048.key"), "code sign", "01");
    store.WriteCertificate("Release", test::TokenFixture("rsa2048.der"), "code sign", "01");
    const std::string tokens = "tokens --module " + ShellQuote(test::SoftHsmStore::Module());
    ExpectJsonMatchesText(tokens, store.Env());
    ExpectJsonMatchesText(tokens + " --pin 1234", store.Env());
    ExpectJsonMatchesText("tokens --module /nonexistent/module.so");
}

}  // namespace
}  // namespace tessary
