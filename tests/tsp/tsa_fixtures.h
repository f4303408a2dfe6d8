// The throwaway time-stamping authority of tests/tools/make_tsa_fixtures.sh, made once per
// build folder and shared by every test process, and small wrappers around openssl ts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tessary::test {

// The TSA folder (tsa.cnf, ca.crt, tsa.crt, tsa.key, other.key ...).
inline const std::string& TsaFixtures() {
    static const std::string path = [] {
        const std::string dir = BinaryDir() + "/tsa-fixtures";
        RunOk(ShellQuote(SourceDir() + "/tests/tools/make_tsa_fixtures.sh") + " " +
              ShellQuote(dir));
        return dir;
    }();
    return path;
}

inline std::string TsaFixture(const std::string& name) { return TsaFixtures() + "/" + name; }

// Answers the query file with the TSA (section of tsa.cnf; the default one when empty) and
// returns the TimeStampResp.
inline ByteArray TsaReply(const TempDir& dir, const std::string& queryFile,
                          const std::string& section = "") {
    const std::string out = dir / "reply.tsr";
    RunOk("OPENSSL_CONF=/dev/null openssl ts -reply -config " + ShellQuote(TsaFixture("tsa.cnf")) +
          (section.empty() ? "" : " -section " + section) + " -queryfile " + ShellQuote(queryFile) +
          " -out " + ShellQuote(out) + " 2>/dev/null");
    return ReadFile(out);
}

}  // namespace tessary::test
