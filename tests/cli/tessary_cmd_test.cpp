#include "cli/tessary_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "cli/option_words.h"
#include "cli/product_info.h"
#include "support/test_support.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

// The usage text, written out here as users see it.
std::string UsageText(const std::string& lineBreak) {
    const char* lines[] = {
        "",
        "Usage : TessaryCMD.exe [options] <file-to-sign>",
        "",
        "Options : ",
        "",
        "/d <desc>  Provide a description of the signed file.",
        "",
        "/du <URL>  Provide a URL with more information about the signed file.",
        "",
        "/f <PFX File>  Provide the path and name of your PFX file.",
        "",
        "/p <PFX Password>  Provide the password for your PFX file (if encrypted).",
        "",
        "Description and URL are optional but recommended.",
        "",
        "PFX Password can only be blank if the PFX file is not protected.",
        "",
        "Remember to use the full paths to the file to sign and PFX file ",
        "and to surrond any path names that contain spaces with a double quote.",
        "",
        "All signatures are automatically timestamped by the Comodo timestamp server",
        "",
        "For more information (including the license agreement), visit",
        kProductInfoUrl,
        "",
    };
    std::string text;
    for (const char* line : lines) text += std::string(line) + lineBreak;
    return text;
}

const std::string kNoFile = "No file to sign specified";
const std::string kBadPfx = "Error, cannot open PFX file (check your password!)";
// Stand for the whole help text and the version line.
const std::string kHelp = "{help}";
const std::string kVersion = "{version}";

// Arguments with placeholders for real paths: {file} an existing file in a folder whose name
// has a blank, {pfx} another existing file, {dir} a folder, {missing} a path that does not
// exist. Expected is the first line of the output or empty for the usage text; Then is the one
// line after it that says more, with the same placeholders (empty: nothing follows).
struct RunCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Expected;
    int ExitCode;
    std::string Then = "";
};

const std::string kPfxUnread =
    "Error, {pfx} is not a PFX (PKCS#12) file that can be read (Invalid ASN.1 sequence)";
const std::string kDigestValues = "a digest algorithm (sha256, sha384 or sha512)";

const std::vector<RunCase>& RunCases() {
    static const std::vector<RunCase> cases = {
        {"no arguments", {}, "", 0},
        {"one empty argument", {""}, "", 0},
        {"only empty arguments", {"", ""}, "", 0},
        {"missing file", {"/d", "x", "{missing}"}, kNoFile, 1, "Error : {missing} does not exist"},
        {"a folder is no file", {"{dir}"}, kNoFile, 1, "Error : {dir} is not a regular file"},
        {"existing file", {"/f", "{pfx}", "/p", "pw", "{file}"}, kBadPfx, 1, kPfxUnread},
        // The last argument is the value of /f here: it is not named (it could be a secret).
        {"file not last, option value missing", {"{file}", "/f", "{missing}"}, kNoFile, 1},
        {"file not last, option value exists", {"{file}", "/f", "{pfx}"}, kBadPfx, 1, kPfxUnread},
        {"trailing /d", {"{file}", "/d"}, kNoFile, 1},
        {"upper-case option is only an argument", {"{file}", "/D"}, kNoFile, 1},
        // The word after it may be a secret: it is passed over too, never shown.
        {"upper-case /P and a word that looks like an option",
         {"/P", "/Secret", "/f", "{pfx}", "{file}"},
         kBadPfx,
         1,
         kPfxUnread},
        {"upper-case option before the file is passed over",
         {"/D", "x", "/f", "{pfx}", "{file}"},
         kBadPfx,
         1,
         kPfxUnread},
        {"/?", {"/?"}, kHelp, 0},
        {"/h", {"/h"}, kHelp, 0},
        {"-h", {"-h"}, kHelp, 0},
        {"--help", {"--help"}, kHelp, 0},
        {"--version", {"--version"}, kVersion, 0},
        {"/version", {"/version"}, kVersion, 0},
        {"help only as the one argument",
         {"/?", "{missing}"},
         kNoFile,
         1,
         "Error : {missing} does not exist"},
        {"/H is no help", {"/H"}, kNoFile, 1},
        {"/p and /pf", {"/p", "x", "/pf", "{pfx}", "{file}"}, kPasswordTwiceMessage, 1},
        // The other signing tool's words.
        {"sign as the first word changes nothing",
         {"sign", "/f", "{pfx}", "/p", "pw", "{file}"},
         kBadPfx,
         1,
         kPfxUnread},
        {"verify points to the inspector",
         {"verify", "{file}"},
         "Error, TessaryCMD.exe signs only: to verify a signature use TessaryInspect verify "
         "<file>",
         1},
        {"legacy timestamp server",
         {"/f", "{pfx}", "/t", "http://127.0.0.1:9/", "{file}"},
         kLegacyTimestampMessage,
         1},
        {"/tr followed by an option",
         {"/tr", "/d", "x", "{file}"},
         "Error, /tr needs the URL of an RFC 3161 timestamp server after it, not the option /d",
         1},
        {"/tr with nothing before the file",
         {"/f", "{pfx}", "/tr", "{file}"},
         "Error, /tr needs the URL of an RFC 3161 timestamp server after it",
         1},
        {"/fd with an empty value",
         {"/fd", "", "{file}"},
         "Error, /fd needs " + kDigestValues + " after it",
         1},
        {"/fd sha1",
         {"/fd", "sha1", "/f", "{pfx}", "{file}"},
         "Error, /fd sha1 is refused: SHA-1 signatures and timestamps are no longer trusted (use "
         "sha256, sha384 or sha512)",
         1},
        {"/td SHA1",
         {"/td", "SHA1", "/f", "{pfx}", "{file}"},
         "Error, /td sha1 is refused: SHA-1 signatures and timestamps are no longer trusted (use "
         "sha256, sha384 or sha512)",
         1},
        {"/fd md5",
         {"/fd", "md5", "{file}"},
         "Error, /fd takes sha256, sha384 or sha512, not \"md5\"",
         1},
        {"/ph", {"/ph", "/f", "{pfx}", "{file}"}, "Error, the option /ph is not supported here", 1},
        {"/a", {"/a", "{file}"}, "Error, the option /a is not supported here", 1},
        {"/s store", {"/s", "My", "{file}"}, "Error, the option /s is not supported here", 1},
        {"/sm", {"/sm", "/f", "{pfx}", "{file}"}, "Error, the option /sm is not supported here", 1},
        {"/csp", {"/csp", "x", "{file}"}, "Error, the option /csp is not supported here", 1},
        {"/kc", {"/kc", "x", "{file}"}, "Error, the option /kc is not supported here", 1},
        {"/nph", {"/nph", "{file}"}, "Error, the option /nph is not supported here", 1},
        {"unknown option",
         {"/zz", "{file}"},
         "Error, unknown option /zz (TessaryCMD.exe /? lists the options)",
         1},
        {"upper-case form of an option of ours",
         {"/FD", "sha384", "{file}"},
         "Error, /FD is not an option: options are written in lower case (/fd)",
         1},
        {"dash form",
         {"-fd", "sha384", "{file}"},
         "Error, -fd is not an option: options begin with / (/fd)",
         1},
        {"/v and /q",
         {"/v", "/q", "/f", "{pfx}", "{file}"},
         "Error, /v and /q cannot be used together",
         1},
        {"/sha1 that is no thumbprint",
         {"/sha1", "abc", "/f", "{pfx}", "{file}"},
         "Error, /sha1 takes the certificate's SHA-1 thumbprint, 40 hexadecimal digits, not "
         "\"abc\"",
         1},
        {"/n without a value",
         {"/f", "{pfx}", "/n", "{file}"},
         "Error, /n needs a subject name after it",
         1},
        {"flags take no value", {"/v", "/f", "{pfx}", "{file}"}, kBadPfx, 1, kPfxUnread},
    };
    return cases;
}

class TessaryCmdRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(FDir / "with blank");
        test::WriteTextFile(FDir / "with blank/app.exe", "MZ");
        test::WriteTextFile(FDir / "a.pfx", "pfx");
    }
    std::string Substitute(std::string arg, bool wine) const {
        auto path = [&](const std::string& p) { return wine ? test::WinePath(p) : p; };
        const std::pair<std::string, std::string> places[] = {
            {"{file}", path(FDir / "with blank/app.exe")},
            {"{pfx}", path(FDir / "a.pfx")},
            {"{dir}", path(FDir / "with blank")},
            {"{missing}", path(FDir / "missing.exe")},
        };
        for (const auto& [name, value] : places)
            for (size_t at = arg.find(name); at != std::string::npos; at = arg.find(name))
                arg.replace(at, name.size(), value);
        return arg;
    }
    std::string Expected(const RunCase& c, const std::string& lineBreak, bool wine) const {
        if (c.Expected.empty()) return UsageText(lineBreak);
        if (c.Expected == kVersion) return VersionLine("TessaryCMD") + lineBreak;
        if (c.Expected != kHelp)
            return c.Expected + lineBreak +
                   (c.Then.empty() ? "" : Substitute(c.Then, wine) + lineBreak);
        std::string help;
        for (const auto& line : HelpLines()) help += line + lineBreak;
        return help;
    }
    test::TempDir FDir;
};

TEST_F(TessaryCmdRun, LinuxBinary) {
    for (const auto& c : RunCases()) {
        SCOPED_TRACE(c.Name);
        std::string cmd = test::ShellQuote(test::TessaryCmdPath());
        for (const auto& a : c.Args) cmd += " " + test::ShellQuote(Substitute(a, false));
        test::CommandResult r = test::Run(cmd);
        EXPECT_EQ(r.Out, Expected(c, "\n", false));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, "");
        // No refused run touches the file.
        EXPECT_EQ(test::ReadFile(FDir / "with blank/app.exe"), (ByteArray{'M', 'Z'}));
    }
}

TEST_F(TessaryCmdRun, WindowsBuildUnderWine) {
    std::string missing = test::WineMissing("TessaryCMD.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    for (const auto& c : RunCases()) {
        SCOPED_TRACE(c.Name);
        std::string line = "TessaryCMD.exe";
        for (const auto& a : c.Args) {
            std::string s = Substitute(a, true);
            line += " " + (s.empty() || s.find(' ') != std::string::npos ? "\"" + s + "\"" : s);
        }
        test::CommandResult r = test::RunUnderWine("TessaryCMD.exe", line);
        // The Windows build may come from another revision than this test; its version may not.
        if (c.Expected == kVersion)
            EXPECT_EQ(r.Out.rfind("TessaryCMD " + std::string(ProductVersion()) + " (revision ", 0),
                      0u)
                << r.Out;
        else
            EXPECT_EQ(r.Out, Expected(c, "\r\n", true));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, "");
    }
}

// Started without arguments the tool prints exactly what it printed before anything beyond the
// usage text existed (a copy of that output is kept as the fixture).
TEST(TessaryCmd, UsageWithoutArgumentsIsUnchanged) {
    const ByteArray kept = test::ReadFile(test::SourceDir() + "/tests/fixtures/cli/usage.txt");
    const test::CommandResult r = test::Run(test::ShellQuote(test::TessaryCmdPath()));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out, std::string(kept.begin(), kept.end()));
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 25);
}

TEST(TessaryCmd, HelpIsTheUsageThenTheOptionsBeyondIt) {
    const std::vector<std::string> help = HelpLines();
    ASSERT_GT(help.size(), 25u);
    EXPECT_EQ(std::vector<std::string>(help.begin(), help.begin() + 25), UsageLines());
    for (const std::string option :
         {"/tr <URL>  ", "/pf <file>  ", "/k \"<pkcs11 URI>\"  ", "/km <module>  ",
          "/c <certificate file>  ", "/ac <certificates file>  ", "/fd <alg>  ", "/td <alg>  ",
          "/as  ", "/sha1 <hash>  ", "/n <name>  ", "/v  ", "/q  ", "TESSARY_PASSWORD  "}) {
        const auto found = std::find_if(help.begin() + 25, help.end(), [&](const std::string& l) {
            return l.rfind(option, 0) == 0;
        });
        EXPECT_NE(found, help.end()) << option;
    }
}

// One line naming the version and the commit the build came from, as git names it.
TEST(TessaryCmd, VersionNamesTheRevision) {
    const std::string revision = SourceRevision();
    for (const std::string tool : {"TessaryCMD", "TessaryInspect"}) {
        const std::string path =
            tool == "TessaryCMD" ? test::TessaryCmdPath() : test::TessaryInspectPath();
        const test::CommandResult r = test::Run(test::ShellQuote(path) + " --version");
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, tool + " " + ProductVersion() + " (revision " + revision + ")\n");
    }
    EXPECT_TRUE(std::regex_match(std::string(ProductVersion()), std::regex(R"(\d+\.\d+\.\d+)")));
    if (!std::filesystem::exists(test::SourceDir() + "/.git") || !test::HasTool("git")) {
        EXPECT_FALSE(revision.empty());
        return;
    }
    const std::string head =
        test::RunOk("git -C " + test::ShellQuote(test::SourceDir()) + " rev-parse --short=12 HEAD");
    EXPECT_EQ(revision.substr(0, 12) + "\n", head)
        << "built from another commit than the checkout's (rebuild after committing)";
}

TEST(TessaryCmd, UsageHasTwentyFiveLines) {
    auto lines = UsageLines();
    ASSERT_EQ(lines.size(), 25u);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_EQ(text, UsageText("\n"));
}

}  // namespace
}  // namespace tessary
