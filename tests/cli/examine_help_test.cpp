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
    // The commands of this tree all say more than their usage line.
    for (const char* command : {"checksum", "digest", "pfx", "args", "verify"}) {
        const test::CommandResult r = Inspect(std::string(command) + " --help");
        EXPECT_GE(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << r.Out;
    }
    EXPECT_EQ(Inspect("nonsense").ExitCode, 1);
}

}  // namespace
}  // namespace tessary
