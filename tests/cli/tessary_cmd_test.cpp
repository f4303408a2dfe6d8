#include "cli/tessary_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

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
// exist. Expected is the whole output (one line) or empty for the usage text.
struct RunCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Expected;
    int ExitCode;
};

const std::vector<RunCase>& RunCases() {
    static const std::vector<RunCase> cases = {
        {"no arguments", {}, "", 0},
        {"one empty argument", {""}, "", 0},
        {"only empty arguments", {"", ""}, "", 0},
        {"missing file", {"/d", "x", "{missing}"}, kNoFile, 1},
        {"a folder is no file", {"{dir}"}, kNoFile, 1},
        {"existing file", {"/f", "{pfx}", "/p", "pw", "{file}"}, kBadPfx, 1},
        {"file not last, option value missing", {"{file}", "/f", "{missing}"}, kNoFile, 1},
        {"file not last, option value exists", {"{file}", "/f", "{pfx}"}, kBadPfx, 1},
        {"trailing /d", {"{file}", "/d"}, kNoFile, 1},
        {"upper-case option is only an argument", {"{file}", "/D"}, kNoFile, 1},
        {"/?", {"/?"}, kHelp, 0},
        {"/h", {"/h"}, kHelp, 0},
        {"-h", {"-h"}, kHelp, 0},
        {"--help", {"--help"}, kHelp, 0},
        {"--version", {"--version"}, kVersion, 0},
        {"/version", {"/version"}, kVersion, 0},
        {"help only as the one argument", {"/?", "{missing}"}, kNoFile, 1},
        {"/H is no help", {"/H"}, kNoFile, 1},
        {"/p and /pf", {"/p", "x", "/pf", "{pfx}", "{file}"}, kPasswordTwiceMessage, 1},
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
    std::string Substitute(const std::string& arg, bool wine) const {
        auto path = [&](const std::string& p) { return wine ? test::WinePath(p) : p; };
        if (arg == "{file}") return path(FDir / "with blank/app.exe");
        if (arg == "{pfx}") return path(FDir / "a.pfx");
        if (arg == "{dir}") return path(FDir / "with blank");
        if (arg == "{missing}") return path(FDir / "missing.exe");
        return arg;
    }
    static std::string Expected(const RunCase& c, const std::string& lineBreak) {
        if (c.Expected.empty()) return UsageText(lineBreak);
        if (c.Expected == kVersion) return VersionLine("TessaryCMD") + lineBreak;
        if (c.Expected != kHelp) return c.Expected + lineBreak;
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
        EXPECT_EQ(r.Out, Expected(c, "\n"));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, "");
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
            EXPECT_EQ(r.Out, Expected(c, "\r\n"));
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
          "/c <certificate file>  ", "/ac <certificates file>  ", "TESSARY_PASSWORD  "}) {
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
