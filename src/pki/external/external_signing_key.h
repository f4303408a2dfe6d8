// A signing key held by a program the user names (/xs): the certificate from a file, and a key
// whose every signature is the program's answer to one digest, checked against the certificate.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "crypto/provider/delegated_crypto_provider.h"
#include "pki/x509/certificate_bundle.h"
#include "platform/external_command.h"

namespace tessary {

// What the program finds in its environment: the digest's name (SHA256, SHA384 ...) and the
// key's type (RSA or EC). The digest itself comes in hex on its standard input, one line.
inline constexpr const char* kSignerDigestVariable = "TESSARY_DIGEST_ALGORITHM";
inline constexpr const char* kSignerKeyTypeVariable = "TESSARY_KEY_TYPE";

inline constexpr std::chrono::seconds kDefaultSignerTimeLimit{60};

struct TKvExternalSignerRequest {
    // The command as the user wrote it, split by the tool's own rules (SplitCommandWords).
    std::string Command;
    // The signer's certificate (PEM, DER or PKCS#7); its issuers there join the chain.
    std::string CertificateFile;
    std::chrono::milliseconds TimeLimit = kDefaultSignerTimeLimit;
};

struct TQoExternalSigningKey {
    // Declared first so that it outlives the key inside the certificate.
    std::unique_ptr<TQoDelegatedCryptoProvider> Provider;
    std::unique_ptr<TQoX509Certificate> Certificate;
    // Certificates of the file that issue the signer, its issuer first, without the root.
    TKvCertificateList Chain;
};

// The program's answer to one digest, or EQoDelegatedSignError with the line that says why
// there is none. runCommand is the platform's, replaced by tests.
using TKvCommandRunner =
    std::function<platform::TKvCommandResult(const platform::TKvCommandRequest&)>;
ByteArray AskExternalSigner(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                            const TKvDelegatedDigest& digest,
                            const TKvCommandRunner& runCommand = platform::RunCommand);

// Reads the certificate file and binds signer to the signer's key (the first certificate; the
// others that issue it become the chain). Raises EQoDelegatedSignError when the file does not
// read or its first certificate holds no RSA or EC key.
TQoExternalSigningKey OpenDelegatedKey(const std::string& certificateFile,
                                       TKvDelegatedSigner signer);
// A copy of certificate whose key is signer (for a key that signs one file only); Chain empty.
TQoExternalSigningKey BindDelegatedKey(const TQoX509Certificate& certificate,
                                       TKvDelegatedSigner signer);

// Reads the certificate and binds the command to its key. Raises EQoDelegatedSignError when the
// command does not split or the certificate does not read or holds no RSA or EC key.
TQoExternalSigningKey OpenExternalSigningKey(const TKvExternalSignerRequest& request);

}  // namespace tessary
