// Helpers shared by the tests: temporary folders, files, running oracle commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/oracle_tools.h"
#include "util/byte_array.h"

namespace tessary::test {

// A fresh folder below the system temp folder, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }

  private:
    std::filesystem::path FPath;
};

struct CommandResult {
    int ExitCode = -1;
    std::string Out;  // standard output
    std::string Err;  // standard error
};

// Runs a shell command line; stdin is empty. A test whose command line names an oracle that is
// not installed (see support/oracle_tools.h), or whose command is not found, is skipped.
CommandResult Run(const std::string& commandLine);
// Runs a command and fails the current test when it does not exit 0; returns its stdout.
std::string RunOk(const std::string& commandLine);
// Single-quotes a word for the shell.
std::string ShellQuote(const std::string& word);

ByteArray ReadFile(const std::string& path);
void WriteFile(const std::string& path, ByteView bytes);
void WriteTextFile(const std::string& path, const std::string& text);

std::string ToHex(ByteView bytes);  // lower-case
ByteArray FromHex(const std::string& hex);

// Where the build put the executables and the built fixtures.
std::string BinaryDir();
std::string SourceDir();
std::string FixtureDir();
std::string TessaryCmdPath();
std::string TessaryInspectPath();
// Folder of the Windows executables for Wine runs; empty when not configured.
std::string WinBinDir();

// The Python that carries the oracle modules (pefile, cryptography): $PYTHON when set (as for
// the fixture scripts), else Debian's /usr/bin/python3.
std::string Python();

}  // namespace tessary::test
