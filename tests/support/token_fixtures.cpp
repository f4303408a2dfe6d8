/*
 * Builds what the token tests run against: generated key and certificate files, private SoftHSM2
 * stores, and configuration files for the PKCS#11 test module. A store is driven through
 * command-line tools, each started with Env() in front so that it reads that store's own
 * configuration. A token has to be made with InitToken before keys or certificates can be put on
 * it by label. For the test module, WriteTestModuleConfig writes the settings and TestModuleLog
 * reads back the log file named there.
 */
#include "support/token_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/wine_runner.h"

namespace tessary::test {

namespace {

std::string Tool(const std::string& name) {
    // An empty answer means the shell found the tool, so Missing() can chain its checks. The name
    // goes in unquoted and must be a plain word.
    return Run("command -v " + name).ExitCode == 0 ? std::string() : name + " is not installed";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that can't be opened inserts nothing, so the result is an empty string rather than an
    // error.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string TokenFixture(const std::string& name) {
    // The static makes the script run at most once per process after a success; later calls just
    // join the name to the folder. Whether the named file exists is not checked.
    static const std::string dir = [] {
        const std::string target = BinaryDir() + "/token-fixtures";
        RunOk(Python() + " " + ShellQuote(SourceDir() + "/tests/tools/make_token_fixtures.py") +
              " " + ShellQuote(target));
        return target;
    }();
    return dir + "/" + name;
}

SoftHsmStore::SoftHsmStore() {
    // The token folder has to exist before softhsm2-util is pointed at it by the configuration.
    std::filesystem::create_directories(FDir.Path() / "tokens");
    WriteConfig("ALL");
}

std::string SoftHsmStore::Module() { return "/usr/lib/softhsm/libsofthsm2.so"; }

std::string SoftHsmStore::Missing() {
    if (!std::filesystem::exists(Module())) return "SoftHSM2 is not installed";
    std::string missing = Tool("softhsm2-util");
    if (missing.empty()) missing = Tool("pkcs11-tool");
    return missing;
}

std::string SoftHsmStore::Env() const {
    // Set through env for one command, so the test process keeps its own environment and several
    // stores can exist side by side. The trailing space lets the command follow directly.
    return "env SOFTHSM2_CONF=" + ShellQuote(FDir / "softhsm2.conf") + " ";
}

void SoftHsmStore::WriteConfig(const std::string& mechanisms) {
    // The whole file is rewritten, but the token folder stays the same, so changing the mechanisms
    // keeps the tokens already made.
    WriteTextFile(FDir / "softhsm2.conf", "directories.tokendir = " + (FDir / "tokens") +
                                              "\nobjectstore.backend = file\nlog.level = ERROR\n"
                                              "slots.removable = false\nslots.mechanisms = " +
                                              mechanisms + "\n");
}

void SoftHsmStore::SetMechanisms(const std::string& list) { WriteConfig(list); }

void SoftHsmStore::InitToken(const std::string& label, const std::string& pin) {
    // --free picks an unused slot, so callers address tokens by label and need no slot number.
    RunOk(Env() + "softhsm2-util --init-token --free --label " + ShellQuote(label) + " --pin " +
          ShellQuote(pin) + " --so-pin 87654321");
}

void SoftHsmStore::ImportKey(const std::string& token, const std::string& keyPem,
                             const std::string& label, const std::string& idHex,
                             const std::string& pin) {
    // idHex is not quoted and must be plain hex digits.
    RunOk(Env() + "softhsm2-util --import " + ShellQuote(keyPem) + " --token " + ShellQuote(token) +
          " --label " + ShellQuote(label) + " --id " + idHex + " --pin " + ShellQuote(pin));
}

void SoftHsmStore::WriteAlwaysAuthenticateKey(const std::string& token, const std::string& keyPem,
                                              const std::string& label, const std::string& idHex,
                                              const std::string& pin) {
    const std::string der = FDir / ("key-" + idHex + ".der");
    // No Env() here: openssl only converts the key file and doesn't touch the store. The DER copy
    // goes into the store's folder and is removed with it.
    RunOk("openssl pkey -in " + ShellQuote(keyPem) + " -outform DER -out " + ShellQuote(der));
    RunOk(Env() + "pkcs11-tool --module " + Module() + " --token-label " + ShellQuote(token) +
          " --login --pin " + ShellQuote(pin) + " --write-object " + ShellQuote(der) +
          " --type privkey --always-auth --usage-sign --id " + idHex + " --label " +
          ShellQuote(label));
}

void SoftHsmStore::WriteCertificate(const std::string& token, const std::string& der,
                                    const std::string& label, const std::string& idHex,
                                    const std::string& pin) {
    RunOk(Env() + "pkcs11-tool --module " + Module() + " --token-label " + ShellQuote(token) +
          " --login --pin " + ShellQuote(pin) + " --write-object " + ShellQuote(der) +
          " --type cert --id " + idHex + " --label " + ShellQuote(label));
}

std::string SoftHsmStore::Serial(const std::string& token) const {
    const std::string out = RunOk(Env() + "softhsm2-util --show-slots");
    // Blocks of "Label: ..." and "Serial number: ..." lines, one per token.
    std::istringstream in(out);
    std::string line, serial;
    while (std::getline(in, line)) {
        // Only called on lines known to hold a colon: "Serial number: 12ab" gives " 12ab", which
        // trim turns into "12ab".
        const auto value = [&] { return line.substr(line.find(':') + 1); };
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            // For a blank label both searches give npos; npos + 1 wraps to 0, so the string is
            // simply emptied.
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        // The serial is remembered until a label matches, which relies on it being printed before
        // the label within each block.
        if (line.find("Serial number:") != std::string::npos) serial = trim(value());
        if (line.find("Label:") != std::string::npos && trim(value()) == token) return serial;
    }
    return {};
}

std::string TestModulePath() { return FixtureDir() + "/pkcs11/libtessary_test_pkcs11.so"; }
std::string TestModuleDllPath() { return FixtureDir() + "/pkcs11/tessary_test_pkcs11.dll"; }

std::string WriteTestModuleConfig(const TempDir& dir, int bits, const std::string& extra,
                                  bool windowsPaths) {
    auto path = [&](const std::string& p) { return windowsPaths ? WinePath(p) : p; };
    // For 2048 bits the files are rsa2048.der and rsa2048.p11.
    const std::string prefix = TokenFixture("rsa" + std::to_string(bits));
    std::string text =
        "token_label TestToken\ntoken_serial 0042\npin 1234\n"
        "key_label signer\nkey_id 0a0b\ncert_label signer\ncert_id 0a0b\n";
    if (extra.find("cert none") == std::string::npos)
        text += "cert " + path(prefix + ".der") + "\n";
    // Read here on Linux, so this path is not converted, unlike the ones the module opens itself.
    text += ReadText(prefix + ".p11");
    // extra comes last because the module lets a later line replace an earlier one, so "pin 9999"
    // in extra overrides the PIN above.
    text += "log " + path(dir / "module.log") + "\n" + extra + "\n";
    const std::string config = dir / "module.conf";
    WriteTextFile(config, text);
    return config;
}

std::vector<std::string> TestModuleLog(const TempDir& dir) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(dir / "module.log"));
    std::string line;
    while (std::getline(in, line)) {
        // The DLL writes its log in text mode, which ends lines with CR LF on Windows.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tessary::test
