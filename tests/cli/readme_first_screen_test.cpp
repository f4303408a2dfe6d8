// The README's first screen signs a file and checks it as written: its first two commands are
// the demo and the tests, and the commands of its "Sign a file and check it" block run, in a
// folder holding the files they name, against the local timestamp server (its address in
// place of the example one), with the tools of this build.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../authenticode/authenticode_fixtures.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using test::ShellQuote;

std::string Readme() {
    const ByteArray bytes = test::ReadFile(test::SourceDir() + "/README.md");
    return std::string(bytes.begin(), bytes.end());
}

// The indented command lines of the first code block after the heading.
std::vector<std::string> BlockAfter(const std::string& readme, const std::string& heading) {
    std::vector<std::string> lines;
    const size_t at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(readme.substr(at + heading.size() + 2));
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) break;
        const bool code = line.rfind("    ", 0) == 0;
        if (code) lines.push_back(line.substr(4));
        if (inBlock && !code) break;
        inBlock = inBlock || code;
    }
    return lines;
}

TEST(ReadmeFirstScreen, ItsFirstCommandsAreTheDemoAndTheTests) {
    const std::string readme = Readme();
    const std::regex command("\n    (\\S[^\n]*)");
    std::vector<std::string> commands;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), command);
         it != std::sregex_iterator() && commands.size() < 2; ++it)
        commands.push_back((*it)[1].str());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], "./scripts/run.sh");
    EXPECT_EQ(commands[1], "./scripts/test.sh");
}

TEST(ReadmeFirstScreen, SignsAndVerifiesAFileAsWritten) {
    const std::vector<std::string> block = BlockAfter(Readme(), "## Sign a file and check it");
    ASSERT_GE(block.size(), 2u) << "the README has no \"## Sign a file and check it\" block";
    test::TempDir dir;
    // The files the commands name: the PFX and its password file, and the program.
    test::RunOk("cp " + ShellQuote(test::AuthenticodeFixture("rsa2048-modern.pfx")) + " " +
                ShellQuote(dir / "codesign.pfx"));
    test::WriteFile(dir / "password.txt", ByteArray{'s', 'e', 'c', 'r', 'e', 't', '\n'});
    test::RunOk("cp " + ShellQuote(test::PeFixture("hello32.exe")) + " " +
                ShellQuote(dir / "MyApp.exe"));
    test::TsaServerProcess server;
    const std::string path = "PATH=" + ShellQuote(test::BinaryDir()) + ":\"$PATH\" ";
    bool signedOnce = false, verified = false;
    for (std::string line : block) {
        SCOPED_TRACE(line);
        // The example server is the local one here.
        line = std::regex_replace(line, std::regex("http://timestamp\\.example\\.com/"),
                                  server.Url("/"));
        const test::CommandResult r =
            test::Run("cd " + ShellQuote(dir.Path().string()) + " && " + path + line + " 2>&1");
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        if (line.rfind("TessaryCMD ", 0) == 0) {
            EXPECT_NE(line.find(" /tr " + server.Url("/")), std::string::npos);
            signedOnce = true;
        }
        if (line.rfind("TessaryInspect verify ", 0) == 0) {
            EXPECT_NE(r.Out.find("\nresult: ok\n"), std::string::npos) << r.Out;
            verified = true;
        }
    }
    EXPECT_TRUE(signedOnce);
    EXPECT_TRUE(verified);
    EXPECT_GE(server.LogLines().size(), 1u);
}

}  // namespace
}  // namespace tessary
