#include "support/wine_runner.h"

#include <cstdlib>
#include <filesystem>

namespace tessary::test {

namespace {

std::string Launcher() { return FixtureDir() + "/wine/wine_launch.exe"; }

std::string Prefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.wine-tessary";
}

std::string WineEnv() { return "env WINEDEBUG=-all WINEPREFIX=" + ShellQuote(Prefix()) + " "; }

std::string Hex(const std::string& text) {
    return ToHex(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string WineMissing(const std::string& exeName) {
    if (WinBinDir().empty()) return "TESSARY_WIN_BIN_DIR is not set";
    if (!std::filesystem::exists(WinBinDir() + "/" + exeName))
        return exeName + " is not built in " + WinBinDir();
    if (Run("command -v wine").ExitCode != 0) return "wine is not installed";
    if (!std::filesystem::exists(Launcher())) return "the Wine launcher is not built";
    return {};
}

void PrepareWine() {
    const std::string prefix = Prefix();
    Run(WineEnv() + "flock " + ShellQuote(prefix + ".lock") + " sh -c " +
        ShellQuote("test -f " + ShellQuote(prefix + "/system.reg") + " || wineboot -i"));
    // A server that stays a few seconds after its last client spares every run its start-up.
    Run(WineEnv() + "wineserver -p10");
}

CommandResult RunUnderWine(const std::string& exeName, const std::string& rawCommandLine,
                           const std::string& environment) {
    return Run(WineEnv() + environment + " wine " + ShellQuote(Launcher()) + " " +
               Hex(WinePath(WinBinDir() + "/" + exeName)) + " " + Hex(rawCommandLine));
}

CommandResult WinVerifyTrust(const std::string& file, const std::vector<std::string>& roots) {
    const std::string tool = FixtureDir() + "/pe/winverifytrust_check.exe";
    if (Run("command -v wine").ExitCode != 0 || !std::filesystem::exists(tool))
        return {-1, "", "wine or the WinVerifyTrust tool is missing"};
    PrepareWine();
    std::string command = WineEnv() + "wine " + ShellQuote(tool) + " " + ShellQuote(WinePath(file));
    for (const auto& root : roots) command += " " + ShellQuote(WinePath(root));
    return Run(command + " 2>&1");
}

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + std::filesystem::absolute(unixPath).lexically_normal().string();
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace tessary::test
