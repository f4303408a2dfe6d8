/*
 * Starts the Python time-stamp server as a child process and holds the constructor until the
 * server has written its port. Port file, request log and captured output lie in the object's
 * temporary folder, through which parent and child communicate. Afterwards Url() gives the address
 * to call and LogLines() reads what the server recorded. Destruction stops the child before that
 * folder goes.
 */
#include "support/tsa_server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessary::test {

TsaServerProcess::TsaServerProcess(const std::vector<std::string>& options) {
    // The server answers through openssl ts, and makes its throwaway TSA with openssl.
    RequireTools({Python(), "openssl"});
    // The bound skips a trailing "--host" without a value; of several, the last one wins.
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--host") FHost = options[i + 1];
    std::vector<std::string> words = {Python(),         SourceDir() + "/tests/tools/tsa_server.py",
                                      "--dir",          FixtureDir(),
                                      "--port-file",    FDir / "port",
                                      "--log",          FDir / "requests.log",
                                      "--idle-timeout", "120"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, which must stay unchanged until execv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string out = FDir / "server.out";
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // Both output streams go to server.out, for the error message below. If execv fails, _exit
        // ends the child without running the parent's destructors or exit handlers in it.
        std::FILE* f = std::freopen(out.c_str(), "w", stdout);
        (void)f;
        ::dup2(::fileno(stdout), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The first start makes the throwaway TSA (RSA keys), which takes a few seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream in(FDir / "port");
        // A missing or still empty file fails to parse and is tried again.
        if (in >> FPort && FPort > 0) return;
        int status = 0;
        // With WNOHANG, 0 means still running. A match means the child has been reaped, so its pid
        // must not be used again.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            std::ifstream log(out);
            std::stringstream ss;
            ss << log.rdbuf();
            throw std::runtime_error("tsa_server.py ended before it listened: " + ss.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    // A throwing constructor gets no destructor call, so the child had to be stopped and reaped
    // here.
    FPid = -1;
    throw std::runtime_error("tsa_server.py did not write its port");
}

TsaServerProcess::~TsaServerProcess() {
    // kill() with -1 would signal every process it may reach.
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
}

std::string TsaServerProcess::FixtureDir() const { return BinaryDir() + "/tsa-fixtures"; }

std::string TsaServerProcess::Url(const std::string& target) const {
    const std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
    return "http://" + host + ":" + std::to_string(FPort) + target;
}

std::vector<std::vector<std::string>> TsaServerProcess::LogLines() const {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(FDir / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

}  // namespace tessary::test
