// Shared pieces of the end-to-end signing tests: code-signing PFX files made by an independent
// writer, a PE image to sign, running TessaryCMD and the independent verifiers on the result.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/tsa_server_process.h"

namespace tessary::test {

// A code-signing certificate and its PFX (made by tests/tools/make_codesign_pfx.py).
struct SigningIdentity {
    std::string Pfx;
    std::string Certificate;  // PEM
    std::string Password;
};

// Identities are made once per test process, keyed by their options.
inline SigningIdentity MakeIdentity(const std::string& password, double validDays = 365,
                                    bool withKey = true) {
    static TempDir dir;
    static std::map<std::string, SigningIdentity> made;
    const std::string key =
        password + "|" + std::to_string(validDays) + "|" + (withKey ? "key" : "nokey");
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::string prefix = dir / ("id" + std::to_string(made.size()));
    RunOk(Python() + " " + ShellQuote(SourceDir() + "/tests/tools/make_codesign_pfx.py") + " " +
          ShellQuote(prefix) + " " + ShellQuote(password) + " --valid-days " +
          std::to_string(validDays) + (withKey ? "" : " --no-key"));
    SigningIdentity id{prefix + ".pfx", prefix + ".crt", password};
    made.emplace(key, id);
    return id;
}

// A fresh copy of a built PE fixture (hello64.exe, hello32.exe, library64.dll ...).
inline std::string CopyPeFixture(const TempDir& dir, const std::string& name,
                                 const std::string& as = "") {
    const std::string target = dir / (as.empty() ? name : as);
    std::filesystem::copy_file(BuiltFixture("pe/" + name), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

inline CommandResult RunTessaryCmd(const std::vector<std::string>& args,
                                   const std::string& prefix = "") {
    std::string cmd = prefix + ShellQuote(TessaryCmdPath());
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    return Run(cmd);
}

// The arguments of a normal signing run against the given server.
inline std::vector<std::string> SignArgs(const SigningIdentity& id, const std::string& url,
                                         const std::string& file,
                                         const std::string& description = "Tessary test",
                                         const std::string& infoUrl = "https://example.com/t") {
    return {"/f", id.Pfx, "/p", id.Password, "/d", description, "/du", infoUrl, "/tr", url, file};
}

// osslsigncode's verdict over a file signed by `id` and timestamped by the local TSA.
inline CommandResult OsslsigncodeVerify(const std::string& file, const SigningIdentity& id,
                                        const std::string& tsaCa) {
    return Run("osslsigncode verify -in " + ShellQuote(file) + " -CAfile " +
               ShellQuote(id.Certificate) + " -TSA-CAfile " + ShellQuote(tsaCa) + " 2>&1");
}

// pefile's checksum of the file against the one stored in its header.
inline bool PefileChecksumAgrees(const std::string& file) {
    CommandResult r = Run(Python() +
                          " -c 'import pefile,sys; p=pefile.PE(sys.argv[1], fast_load=True); "
                          "print(p.OPTIONAL_HEADER.CheckSum == p.generate_checksum())' " +
                          ShellQuote(file));
    return r.ExitCode == 0 && r.Out == "True\n";
}

// Lines of TessaryInspect verify as a name -> value map, and its exit code.
struct InspectVerdict {
    int ExitCode = -1;
    std::map<std::string, std::string> Fields;
    std::string Out;
};

inline InspectVerdict InspectVerify(const std::string& file) {
    InspectVerdict v;
    CommandResult r = Run(ShellQuote(TessaryInspectPath()) + " verify " + ShellQuote(file));
    v.ExitCode = r.ExitCode;
    v.Out = r.Out;
    size_t start = 0;
    while (start < r.Out.size()) {
        size_t end = r.Out.find('\n', start);
        if (end == std::string::npos) end = r.Out.size();
        const std::string line = r.Out.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) v.Fields[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 1;
    }
    return v;
}

// Starts a program (words[0] is its path) with its standard output going to outFile; inChild
// runs in the new process just before the program replaces it. Returns the process id.
inline pid_t Spawn(std::vector<std::string> words, const std::string& outFile,
                   const std::function<void()>& inChild = {}) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (inChild) inChild();
        if (!std::freopen(outFile.c_str(), "w", stdout)) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until the server has logged a request (the run is then waiting for its answer).
inline void WaitForRequest(const TsaServerProcess& server) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.LogLines().empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(server.LogLines().empty()) << "the request never reached the server";
}

// A TCP port on 127.0.0.1 where nothing listens: a server started in refuse mode.
// A self-signed code-signing certificate and its key in PEM files, made by openssl, for the
// roads where the key is held outside the tool (a signer command, two-step signing).
struct OutsideKey {
    std::string Key;
    std::string Certificate;
};

inline OutsideKey MakeOutsideKey(const TempDir& dir, const std::string& name, bool ec) {
    const OutsideKey key{dir / (name + ".key"), dir / (name + ".crt")};
    RunOk("openssl req -x509 -nodes -days 30 -subj /CN=" + name +
          " -addext extendedKeyUsage=codeSigning -newkey " +
          (ec ? "ec -pkeyopt ec_paramgen_curve:P-256" : "rsa:2048") + " -keyout " +
          ShellQuote(key.Key) + " -out " + ShellQuote(key.Certificate) + " 2>/dev/null");
    return key;
}

inline std::string RefusingUrl() {
    static TsaServerProcess refusing({"--mode", "refuse"});
    return refusing.Url("/");
}

}  // namespace tessary::test
