// Signing fixtures of the Authenticode tests: a throwaway CA with RSA signers in PFX files
// (tests/tools/make_authenticode_fixtures.sh), the test TSA, EFI programs signed elsewhere,
// a timestamp handler answered by openssl ts, and the independent verifiers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "authenticode/authenticode_signer.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "support/wine_runner.h"
#include "tsp/tsa_fixtures.h"

namespace tessary::test {

inline const std::string& AuthenticodeFixtures() {
    static const std::string path = [] {
        const std::string dir = BinaryDir() + "/authenticode-fixtures";
        RunOk(ShellQuote(SourceDir() + "/tests/tools/make_authenticode_fixtures.sh") + " " +
              ShellQuote(dir));
        return dir;
    }();
    return path;
}
inline std::string AuthenticodeFixture(const std::string& name) {
    return AuthenticodeFixtures() + "/" + name;
}

// EFI programs signed by a distribution's keys and by Microsoft's (shim carries two
// WIN_CERTIFICATE entries), as Debian's shim-signed and grub-efi-amd64-signed install them
// (scripts/setup.sh). Empty, with the reason in *why, when a package is not installed.
inline std::vector<std::string> EfiPrograms(std::string* why) {
    const std::vector<std::string> paths = {
        "/usr/lib/shim/shimx64.efi.signed", "/usr/lib/shim/mmx64.efi.signed",
        "/usr/lib/shim/fbx64.efi.signed", "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed"};
    for (const std::string& path : paths) {
        if (!std::filesystem::exists(path)) {
            if (why) *why = path + " missing: install shim-signed and grub-efi-amd64-signed";
            return {};
        }
    }
    return paths;
}

inline std::string PeFixture(const std::string& name) { return BuiltFixture("pe/" + name); }

// Little-endian words of a PE file, and where its certificate table's directory entry is.
inline uint32_t LE32(const ByteArray& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}
inline void PutLE32(ByteArray& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline size_t DirectoryAt(const ByteArray& b) {
    const uint32_t h = LE32(b, 60);
    return h + (b.at(h + 24) == 0x0B && b.at(h + 25) == 0x02 ? 168 : 152);
}

inline std::unique_ptr<TQoX509Certificate> LoadSigner(const std::string& pfx) {
    auto certificate = std::make_unique<TQoX509Certificate>();
    auto stream = platform::OpenFileStream(AuthenticodeFixture(pfx), platform::fmOpenRead);
    EXPECT_EQ(certificate->LoadFromStreamPFX(*stream, "secret", 0), 0) << pfx;
    EXPECT_TRUE(certificate->PrivateKeyExists()) << pfx;
    return certificate;
}

// A timestamp handler answered by the test TSA: the request digest goes into a TimeStampReq
// (with the TSA certificate asked for, no nonce), and the token of openssl's reply comes back.
inline TKvAuthenticodeTimestampNeeded TsaHandler(const TempDir& dir) {
    const std::string folder = dir.Path().string();
    return [folder](TQoAuthenticodeSigner&, const ByteArray& request, ByteArray& reply,
                    bool& succeeded) {
        const char* algorithm = request.size() == 20   ? "-sha1"
                                : request.size() == 48 ? "-sha384"
                                : request.size() == 64 ? "-sha512"
                                                       : "-sha256";
        const std::string query = folder + "/query.tsq", token = folder + "/token.der";
        RunOk("OPENSSL_CONF=/dev/null openssl ts -query -digest " + ToHex(request) + " " +
              algorithm + " -cert -no_nonce -out " + ShellQuote(query));
        RunOk(TsaReplyCommand() + " -config " + ShellQuote(TsaFixture("tsa.cnf")) + " -queryfile " +
              ShellQuote(query) + " -token_out -out " + ShellQuote(token) + " 2>/dev/null");
        reply = ReadFile(token);
        succeeded = true;
    };
}

struct TKvSignOptions {
    std::string Pfx = "rsa2048-modern.pfx";
    std::string Description = "Tessary test";
    std::string Url = "https://tessary.example/";
    TKvAuthenticodeDigestAlgorithm Algorithm = acSHA256;
    bool Replace = false;
    bool Timestamp = true;
};

// Signs the file in place as the command line does; returns the first failing code.
inline int SignPath(const std::string& path, const TKvSignOptions& options = {}) {
    TempDir work;
    auto certificate = LoadSigner(options.Pfx);
    TQoAuthenticodeSigner signer;
    signer.SetReplaceExistingSignature(options.Replace);
    signer.SetOnTimestampNeeded(TsaHandler(work));
    if (int result = signer.OpenFile(path); result != 0) return result;
    if (!signer.AddAuthenticode(options.Algorithm)) return AUTHENTICODE_ERROR_GENERAL;
    if (int result = signer.AddSignature(options.Description, options.Url, options.Algorithm,
                                         certificate.get(), true, options.Timestamp, true);
        result != 0)
        return result;
    return signer.CloseFile(true);
}

// osslsigncode verify against the test CA and the TSA's CA; its output.
inline CommandResult OsslVerify(const std::string& path) {
    return Run("osslsigncode verify -CAfile " + ShellQuote(AuthenticodeFixture("ca.crt")) +
               " -TSA-CAfile " + ShellQuote(TsaFixture("ca.crt")) + " -in " + ShellQuote(path) +
               " 2>&1");
}

inline CommandResult SbVerify(const std::string& path, const std::string& signerCrt) {
    return Run("sbverify --cert " + ShellQuote(AuthenticodeFixture(signerCrt)) + " " +
               ShellQuote(path) + " 2>&1");
}

// The number of signatures pesign lists.
inline int PesignSignatureCount(const std::string& path) {
    const CommandResult r = Run("pesign -S -i " + ShellQuote(path) + " 2>&1");
    int count = 0;
    for (size_t at = r.Out.find("certificate address"); at != std::string::npos;
         at = r.Out.find("certificate address", at + 1))
        ++count;
    return count;
}

// pefile's checksum of the file equals the stored one.
inline bool PefileChecksumOk(const std::string& path) {
    return Run(Python() +
               " -c 'import pefile,sys; p=pefile.PE(sys.argv[1], fast_load=True); "
               "sys.exit(0 if p.generate_checksum()==p.OPTIONAL_HEADER.CheckSum else 1)' " +
               ShellQuote(path))
               .ExitCode == 0;
}

// WinVerifyTrust under Wine with the test CA and the TSA's CA trusted; empty Out and exit
// code -1 with a reason in Err when Wine or the tool is missing.
inline CommandResult WinVerifyTrust(const std::string& path) {
    return WinVerifyTrust(path, {AuthenticodeFixture("ca.der"), TsaFixture("ca.der")});
}

inline std::string Inspect(const std::string& path, int* exitCode = nullptr) {
    const CommandResult r = Run(ShellQuote(TessaryInspectPath()) + " verify " + ShellQuote(path));
    if (exitCode) *exitCode = r.ExitCode;
    return r.Out;
}

}  // namespace tessary::test
