// The throwaway time-stamping authority of tests/tools/make_tsa_fixtures.sh, made once per
// build folder and shared by every test process, and small wrappers around openssl ts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "util/byte_array.h"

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

// Signers that are no proper time-stamping authority (expired, noeku, noncritical, codesign,
// selfsigned, fakeca; see tests/tools/make_tsa_signer_fixtures.sh), with a tsa.cnf whose
// sections expired, selfsigned and fakechain answer queries through them.
inline const std::string& TsaSignerFixtures() {
    static const std::string path = [] {
        const std::string dir = BinaryDir() + "/tsa-signer-fixtures";
        RunOk(ShellQuote(SourceDir() + "/tests/tools/make_tsa_signer_fixtures.sh") + " " +
              ShellQuote(dir) + " " + ShellQuote(TsaFixtures()));
        return dir;
    }();
    return path;
}

// EC signing identities (p256, p384, p521: NAME.crt, NAME.der, NAME.pfx and NAME-legacy.pfx with
// the password "ec pw") and an EC time-stamping authority (ectsa under the P-384 root ecca;
// tsa.cnf section "ec"), made by tests/tools/make_ec_fixtures.sh.
inline const std::string& EcFixtures() {
    static const std::string path = [] {
        const std::string dir = BinaryDir() + "/ec-fixtures";
        RunOk(ShellQuote(SourceDir() + "/tests/tools/make_ec_fixtures.sh") + " " + ShellQuote(dir));
        return dir;
    }();
    return path;
}

inline std::string EcFixture(const std::string& name) { return EcFixtures() + "/" + name; }

// "openssl ts -reply" taking the TSA's lock first: every reply reads and rewrites the shared
// serial file, and test processes running side by side must not see it half-written.
inline std::string TsaReplyCommand() {
    return "flock " + ShellQuote(TsaFixture("reply.lock")) +
           " env OPENSSL_CONF=/dev/null openssl ts -reply";
}

// Answers the query file with the TSA (section of tsa.cnf; the default one when empty) and
// returns the TimeStampResp.
inline ByteArray TsaReply(const TempDir& dir, const std::string& queryFile,
                          const std::string& section = "") {
    const std::string out = dir / "reply.tsr";
    RunOk(TsaReplyCommand() + " -config " + ShellQuote(TsaFixture("tsa.cnf")) +
          (section.empty() ? "" : " -section " + section) + " -queryfile " + ShellQuote(queryFile) +
          " -out " + ShellQuote(out) + " 2>/dev/null");
    return ReadFile(out);
}

// A TimeStampReq made by openssl for a SHA-256 digest (hex), asking for the TSA certificate
// unless noCert; returns the query file.
inline std::string TsaQuery(const TempDir& dir, const std::string& digestHex, bool noCert = false,
                            const std::string& name = "query.tsq") {
    const std::string out = dir / name;
    RunOk("OPENSSL_CONF=/dev/null openssl ts -query -sha256 -digest " + digestHex +
          (noCert ? "" : " -cert") + " -out " + ShellQuote(out));
    return out;
}

// The timeStampToken (a ContentInfo) of a TimeStampResp, as openssl extracts it.
inline ByteArray TsaToken(const TempDir& dir, ByteView reply) {
    const std::string in = dir / "token-in.tsr", out = dir / "token.der";
    WriteFile(in, reply);
    RunOk("OPENSSL_CONF=/dev/null openssl ts -reply -in " + ShellQuote(in) + " -token_out -out " +
          ShellQuote(out) + " 2>/dev/null");
    return ReadFile(out);
}

// The encapsulated content of signed data, as openssl reads it (the signature is checked, the
// certificate chain is not; extra certificates may be given for tokens without one).
inline ByteArray OpensslSignedContent(const TempDir& dir, ByteView signedData,
                                      const std::string& certFile = "") {
    const std::string in = dir / "content-in.der", out = dir / "content.bin";
    WriteFile(in, signedData);
    RunOk("OPENSSL_CONF=/dev/null openssl cms -verify -noverify -binary -inform DER -in " +
          ShellQuote(in) + (certFile.empty() ? "" : " -certfile " + ShellQuote(certFile)) +
          " -out " + ShellQuote(out) + " 2>/dev/null");
    return ReadFile(out);
}

}  // namespace tessary::test
