// Shared pieces of the token tests: the throwaway PKI (root, intermediate, RSA 2048/3072/4096
// signers), SoftHSM2 stores made per test in a temporary folder, and the small PKCS#11 test
// module of tests/tools with its configuration file.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tessary::test {

// The folder made by tests/tools/make_token_fixtures.py (once per build folder).
std::string TokenFixture(const std::string& name);

// A SoftHSM2 store of its own: tokens live in a temporary folder named by the configuration
// that Env() hands to every command run against it.
class SoftHsmStore {
  public:
    SoftHsmStore();
    static std::string Module();
    // Empty when SoftHSM2 or OpenSC's pkcs11-tool is missing, else why not.
    static std::string Missing();

    // "env SOFTHSM2_CONF=... " to put in front of a command line.
    std::string Env() const;
    // Limits the mechanisms of every token ("CKM_SHA256_RSA_PKCS,CKM_SHA384_RSA_PKCS").
    void SetMechanisms(const std::string& list);
    void InitToken(const std::string& label, const std::string& pin = "1234");
    // softhsm2-util --import of a PEM private key.
    void ImportKey(const std::string& token, const std::string& keyPem, const std::string& label,
                   const std::string& idHex, const std::string& pin = "1234");
    // pkcs11-tool --write-object of a private key marked CKA_ALWAYS_AUTHENTICATE.
    void WriteAlwaysAuthenticateKey(const std::string& token, const std::string& keyPem,
                                    const std::string& label, const std::string& idHex,
                                    const std::string& pin = "1234");
    // pkcs11-tool --write-object of a DER certificate.
    void WriteCertificate(const std::string& token, const std::string& der,
                          const std::string& label, const std::string& idHex,
                          const std::string& pin = "1234");
    // The token's serial number as SoftHSM2 made it.
    std::string Serial(const std::string& token) const;

  private:
    void WriteConfig(const std::string& mechanisms);
    TempDir FDir;
};

// The test module built for Linux, and as a Windows DLL.
std::string TestModulePath();
std::string TestModuleDllPath();

// Writes a configuration of the test module into dir for the RSA key of bits (its certificate
// on the token unless extra says "cert none"), logging to dir/module.log; extra lines are
// appended as they stand. paths: how the module will see files (Wine's Z: paths under Wine).
std::string WriteTestModuleConfig(const TempDir& dir, int bits, const std::string& extra = "",
                                  bool windowsPaths = false);
// The calls the module logged ("C_Initialize", "C_Login 1", ...).
std::vector<std::string> TestModuleLog(const TempDir& dir);

}  // namespace tessary::test
