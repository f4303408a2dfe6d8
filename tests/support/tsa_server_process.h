// The local RFC 3161 server of tests/tools/tsa_server.py run as a child process for one test:
// started with the options given, its port read from the port file, stopped on destruction.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tessary::test {

class TsaServerProcess {
  public:
    // options: extra command-line words, e.g. {"--mode", "http500"} or {"--host", "::1"}.
    // The throwaway TSA lives in BinaryDir()/tsa-fixtures and is made on first use.
    explicit TsaServerProcess(const std::vector<std::string>& options = {});
    ~TsaServerProcess();
    TsaServerProcess(const TsaServerProcess&) = delete;
    TsaServerProcess& operator=(const TsaServerProcess&) = delete;

    int Port() const { return FPort; }
    // http://127.0.0.1:PORT/?td=sha256 (or the [::1] form when started on ::1)
    std::string Url(const std::string& target = "/?td=sha256") const;
    // The request log: one line per request, fields separated by tabs:
    // number, method, path, Content-Type, body length, mode.
    std::vector<std::vector<std::string>> LogLines() const;
    std::string FixtureDir() const;

  private:
    TempDir FDir;
    int FPid = -1;
    int FPort = 0;
    std::string FHost = "127.0.0.1";
};

}  // namespace tessary::test
