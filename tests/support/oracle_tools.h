// The independent oracles the tests lean on (command-line tools, Python modules, fixtures built
// with mingw-w64) and what happens when one is missing: the test is skipped with the missing
// piece named, never passed. Run() checks every command line it is given, so a test that calls
// an oracle through it needs nothing more.
#pragma once

#include <initializer_list>
#include <string>

namespace tessary::test {

// The start of every skip message for a missing oracle, and of those for a property of the
// machine (a processor feature, an IPv6 loopback) that no installation can supply.
// scripts/ctest_skips.sh tells the two apart: the full test run allows only the second kind.
inline constexpr const char* kMissingOracle = "missing oracle: ";
inline constexpr const char* kNotOnThisMachine = "not on this machine: ";

// Empty when the tool runs here (a command on PATH, or an absolute path that exists); else
// why not, with the Debian package that brings it.
std::string MissingTool(const std::string& tool);
bool HasTool(const std::string& tool);
// Empty when Python() imports the module; else why not.
std::string MissingPythonModule(const std::string& module);

// Ends the running test as skipped, with the message shown by the test and by ctest. Callable
// from any function the test calls (helpers, fixture makers, SetUp), not only its body; called
// from a suite's SetUpTestSuite it fails the set-up, and Google Test skips the suite's tests.
[[noreturn]] void SkipTest(const std::string& message);
// A missing tool or module, and a property of the machine.
[[noreturn]] void SkipForMissingOracle(const std::string& why);
[[noreturn]] void SkipOnThisMachine(const std::string& why);

// Skips the test unless every tool is there.
void RequireTools(std::initializer_list<std::string> tools);
// Skips the test unless every oracle that commandLine names is there: tools as words of the
// shell line, Python modules it imports, and the same in the scripts of tests/tools it runs.
void RequireOraclesOf(const std::string& commandLine);

// A file the build makes with mingw-w64 below FixtureDir() ("pe/hello64.exe"); skips the test
// when the build could not make it.
std::string BuiltFixture(const std::string& relativePath);

}  // namespace tessary::test
