/*
 * Runs Windows programs under Wine from Linux tests and collects their exit code and output. Tests
 * first ask WineMissing() whether everything is there, then call PrepareWine() so that the prefix
 * exists before RunUnderWine() starts a program. All Wine commands here share one prefix through
 * WineEnv().
 */
#include "support/wine_runner.h"

#include <cstdlib>
#include <filesystem>

namespace tessary::test {

namespace {

std::string Launcher() { return FixtureDir() + "/wine/wine_launch.exe"; }

std::string Prefix() {
    // An empty WINEPREFIX counts as unset; without HOME as well the prefix is /tmp/.wine-tessary.
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.wine-tessary";
}

std::string WineEnv() { return "env WINEDEBUG=-all WINEPREFIX=" + ShellQuote(Prefix()) + " "; }

std::string Hex(const std::string& text) {
    // Hex digits pass through the shell and Wine's argument handling unchanged, quotes and spaces
    // included: a "b" becomes 6120226222.
    return ToHex(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string WineMissing(const std::string& exeName) {
    const std::string missing = kMissingOracle;
    if (WinBinDir().empty())
        return missing +
               "no Windows build to run (TESSARY_WIN_BIN_DIR is empty; it is made with "
               "mingw-w64 by ./scripts/build.sh windows)";
    if (!std::filesystem::exists(WinBinDir() + "/" + exeName))
        return missing + exeName + " is not built in " + WinBinDir() +
               " (./scripts/build.sh windows, with mingw-w64)";
    if (std::string why = MissingTool("wine"); !why.empty()) return missing + why;
    if (!std::filesystem::exists(Launcher()))
        return missing +
               "the Wine launcher was not built (mingw-w64 was not found when the "
               "build was configured)";
    return {};
}

void PrepareWine() {
    const std::string prefix = Prefix();
    // system.reg marks a prefix that is already set up. The inner quoting protects the path within
    // the script, the outer one hands the script to sh as one word.
    Run(WineEnv() + "flock " + ShellQuote(prefix + ".lock") + " sh -c " +
        ShellQuote("test -f " + ShellQuote(prefix + "/system.reg") + " || wineboot -i"));
    // A server that stays a few seconds after its last client spares every run its start-up.
    Run(WineEnv() + "wineserver -p10");
}

CommandResult RunUnderWine(const std::string& exeName, const std::string& rawCommandLine,
                           const std::string& shellPrefix) {
    // shellPrefix stands before env, so a prefix ending in a pipe feeds the Wine process.
    return Run(shellPrefix + WineEnv() + "wine " + ShellQuote(Launcher()) + " " +
               Hex(WinePath(WinBinDir() + "/" + exeName)) + " " + Hex(rawCommandLine));
}

CommandResult WinVerifyTrust(const std::string& file, const std::vector<std::string>& roots) {
    const std::string tool = FixtureDir() + "/pe/winverifytrust_check.exe";
    if (Run("command -v wine").ExitCode != 0 || !std::filesystem::exists(tool))
        return {-1, "", "wine or the WinVerifyTrust tool is missing"};
    PrepareWine();
    std::string command = WineEnv() + "wine " + ShellQuote(tool) + " " + ShellQuote(WinePath(file));
    for (const auto& root : roots) command += " " + ShellQuote(WinePath(root));
    // Messages on standard error are merged into Out.
    return Run(command + " 2>&1");
}

std::string WinePath(const std::string& unixPath) {
    // Relative paths are resolved against the current folder: /tmp/a/../b.exe becomes
    // Z:\tmp\b.exe.
    std::string path = "Z:" + std::filesystem::absolute(unixPath).lexically_normal().string();
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace tessary::test
