// Running the Windows executables under Wine with an exact raw command line, through the
// mingw-built launcher in tests/tools.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tessary::test {

// Empty when Wine, the launcher and WinBinDir()/exeName are there; else why not.
std::string WineMissing(const std::string& exeName);
// Skips the current test, naming what is missing, unless Wine can run exeName; then prepares
// the Wine prefix.
#define TESSARY_SKIP_WITHOUT_WINE(exeName)                                        \
    if (const std::string missingForWine = ::tessary::test::WineMissing(exeName); \
        !missingForWine.empty())                                                  \
        GTEST_SKIP() << missingForWine;                                           \
    ::tessary::test::PrepareWine()
// Creates the Wine prefix once (the first start is slow), under a lock shared by parallel tests.
void PrepareWine();
// Runs WinBinDir()/exeName with rawCommandLine as its command line (program name included).
// shellPrefix goes before the Wine command: variables to set ("NAME=value "), or a command
// whose output becomes standard input ("printf x | ").
CommandResult RunUnderWine(const std::string& exeName, const std::string& rawCommandLine,
                           const std::string& shellPrefix = "");
// WinVerifyTrust under Wine over file, with the DER certificates of roots trusted; empty Out
// and exit code -1 with a reason in Err when Wine or the tool is missing.
CommandResult WinVerifyTrust(const std::string& file, const std::vector<std::string>& roots);
// A Linux path as Wine's Windows path on drive Z:.
std::string WinePath(const std::string& unixPath);

}  // namespace tessary::test
