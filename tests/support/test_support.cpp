#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tessary::test {

namespace fs = std::filesystem;

namespace {

// The signer honours the proxy variables; a test that wants one sets it for its own run, so
// none that the machine has reaches the runs of the others.
[[maybe_unused]] const bool kProxyVariablesCleared = [] {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
    return true;
}();

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() /
                     ("tessary-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (fs::create_directory(p)) {
            FPath = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The shell's words for a command it could not find ("sh: 1: foo: not found").
static std::string CommandNotFound(const CommandResult& r) {
    for (const std::string* text : {&r.Err, &r.Out}) {
        std::stringstream lines(*text);
        std::string line;
        while (std::getline(lines, line))
            if (line.find(": not found") != std::string::npos ||
                line.find("No such file or directory") != std::string::npos)
                return line;
    }
    return {};
}

CommandResult Run(const std::string& commandLine) {
    // A test that calls an oracle which is not installed is skipped, naming it, before the
    // missing command could make a check of an exit code pass.
    RequireOraclesOf(commandLine);
    TempDir dir;
    std::string out = dir / "out", err = dir / "err";
    std::string full =
        "( " + commandLine + " ) </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    int status = std::system(full.c_str());
    CommandResult r;
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadAll(out);
    r.Err = ReadAll(err);
    if (r.ExitCode == 127)
        if (std::string line = CommandNotFound(r); !line.empty())
            SkipForMissingOracle("a command of the test is not installed: " + line);
    return r;
}

std::string RunOk(const std::string& commandLine) {
    CommandResult r = Run(commandLine);
    EXPECT_EQ(r.ExitCode, 0) << "command failed: " << commandLine << "\n" << r.Err << r.Out;
    return r.Out;
}

std::string ShellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

ByteArray ReadFile(const std::string& path) {
    std::string s = ReadAll(path);
    return ByteArray(s.begin(), s.end());
}

void WriteFile(const std::string& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ToHex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

ByteArray FromHex(const std::string& hex) {
    ByteArray out;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int hi = -1;
    for (char c : hex) {
        int v = val(c);
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string BinaryDir() { return TESSARY_BINARY_DIR; }
std::string SourceDir() { return TESSARY_SOURCE_DIR; }
std::string FixtureDir() { return TESSARY_FIXTURE_DIR; }
std::string TessaryCmdPath() { return BinaryDir() + "/TessaryCMD"; }
std::string TessaryInspectPath() { return BinaryDir() + "/TessaryInspect"; }
std::string WinBinDir() { return TESSARY_WIN_BIN_DIR; }
std::string Python() {
    const char* chosen = std::getenv("PYTHON");
    return chosen && *chosen ? chosen : "/usr/bin/python3";
}

}  // namespace tessary::test
