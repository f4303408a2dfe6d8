#include "cli/tessary_cmd.h"

#include <gtest/gtest.h>

#include <filesystem>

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
        return c.Expected.empty() ? UsageText(lineBreak) : c.Expected + lineBreak;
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
        EXPECT_EQ(r.Out, Expected(c, "\r\n"));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, "");
    }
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
