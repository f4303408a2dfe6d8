// TessaryInspect answers --help, --version and "<command> --help" for every command it lists,
// without running the command.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tessary {
namespace {

test::CommandResult Inspect(const std::string& arguments) {
    return test::Run(test::ShellQuote(test::TessaryInspectPath()) + " " + arguments);
}

// The "  <usage>" lines of the command list.
std::vector<std::string> ListedUsages(const std::string& out) {
    std::vector<std::string> usages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  ", 0) == 0) usages.push_back(line.substr(2));
    return usages;
}

TEST(InspectHelp, HelpListsTheCommandsAndEachExplainsItself) {
    const test::CommandResult bare = Inspect("");
    const test::CommandResult help = Inspect("--help");
    EXPECT_EQ(help.ExitCode, 0);
    // The list without arguments stays as it was; --help adds how to learn more.
    EXPECT_EQ(help.Out.rfind(bare.Out, 0), 0u) << help.Out;
    EXPECT_NE(help.Out.find("--version"), std::string::npos);
    const std::vector<std::string> usages = ListedUsages(help.Out);
    ASSERT_GE(usages.size(), 5u) << help.Out;
    for (const std::string& usage : usages) {
        const std::string command = usage.substr(0, usage.find(' '));
        SCOPED_TRACE(command);
        const test::CommandResult r = Inspect(test::ShellQuote(command) + " --help");
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out.rfind("Usage: TessaryInspect " + usage + "\n", 0), 0u) << r.Out;
        EXPECT_EQ(r.Out.find("error:"), std::string::npos) << r.Out;
    }
    // Every command says more than its usage line.
    for (const std::string& usage : usages) {
        const std::string command = usage.substr(0, usage.find(' '));
        const test::CommandResult r = Inspect(test::ShellQuote(command) + " --help");
        EXPECT_GE(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << r.Out;
    }
}

TEST(InspectHelp, AnUnknownCommandOrOptionIsNamedAsSuch) {
    const test::CommandResult command = Inspect("nonsense");
    EXPECT_EQ(command.ExitCode, 1);
    EXPECT_EQ(command.Out.rfind("error: unknown command nonsense\nUsage: TessaryInspect ", 0), 0u)
        << command.Out;
    const test::CommandResult json = Inspect("--json nonsense");
    EXPECT_EQ(json.ExitCode, 1);
    EXPECT_EQ(json.Out,
              "{\"schema\": 1, \"command\": null, \"ok\": false, \"error\": {\"code\": null, "
              "\"message\": \"unknown command nonsense\"}}\n");
    // An option a command does not take, and wrong arguments without one.
    const struct {
        const char* Arguments;
        const char* Line;
    } cases[] = {
        {"verify x.exe --cA root.crt", "error: unknown option --cA; usage: verify FILE"},
        {"checksum --pem x.exe", "error: unknown option --pem; usage: checksum FILE\n"},
        {"extract a.exe b.p7 --der", "error: unknown option --der; usage: extract FILE OUT"},
        {"tokens --modul m.so", "error: unknown option --modul; usage: tokens"},
        {"remove a.exe b.exe c.exe", "error: usage: remove FILE [OUT]\n"},
        {"verify", "error: usage: verify FILE"},
    };
    for (const auto& c : cases) {
        const test::CommandResult r = Inspect(c.Arguments);
        EXPECT_EQ(r.ExitCode, 1) << c.Arguments;
        EXPECT_EQ(r.Out.rfind(c.Line, 0), 0u) << c.Arguments << ": " << r.Out;
    }
}

}  // namespace
}  // namespace tessary
