// Keys the tool does not hold: a key that signs by handing the digest to someone else (a program
// the user names with /xs, the two steps of /dg and /di) and reading the signature that comes
// back. Every answer is read into the carried form and checked with the certificate's public key
// before anyone sees it, so an answer by another key, or no signature at all, never signs a file.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "crypto/provider/crypto_provider.h"
#include "pki/keys/signing_key.h"
#include "pki/x509/certificate_bundle.h"
#include "platform/external_command.h"

namespace tessary {

// What the signer is asked to sign: a digest (the bare hash; an RSA signer puts it in a
// PKCS#1 v1.5 DigestInfo itself) made with DigestAlgorithm (algSHA256 and the like).
struct TKvDelegatedDigest {
    int DigestAlgorithm = 0;
    ByteView Digest;
    bool EC = false;
};

// Signs a digest elsewhere and returns the answer as it came (binary or Base64, raw or DER);
// raises EQoDelegatedSignError when there is no answer.
using TKvDelegatedSigner = std::function<ByteArray(const TKvDelegatedDigest&)>;

// A failed signature elsewhere; the message is one line a user can act on.
class EQoDelegatedSignError : public EQoCryptoProviderError {
  public:
    explicit EQoDelegatedSignError(const std::string& message)
        : EQoCryptoProviderError(ERROR_DELEGATED_SIGN_FAILURE, message) {}
    const char* ClassName() const noexcept override { return "EQoDelegatedSignError"; }
    static constexpr int ERROR_DELEGATED_SIGN_FAILURE = 88300;
};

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

class TQoExternalSigningKey final : public TQoSigningKey {
  public:
    TQoExternalSigningKey(TKvDelegatedSigner signer,
                          std::unique_ptr<TQoX509Certificate> certificate);
    // The same over a certificate the caller keeps (it must outlive the key).
    TQoExternalSigningKey(TKvDelegatedSigner signer, const TQoX509Certificate& certificate);

    const TQoX509Certificate& Certificate() const override { return *FCertificate; }
    // The signer's answer for the digest, read and checked. Raises EQoDelegatedSignError.
    ByteArray Sign(const TKvSignInput& input) const override;

    // Certificates of the file that issue the signer, its issuer first, without the root.
    TKvCertificateList Chain;

  private:
    TKvDelegatedSigner FSigner;
    std::unique_ptr<TQoX509Certificate> FOwned;
    const TQoX509Certificate* FCertificate;
    TKvSigningPublicKey FPublic;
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
// certificate (borrowed: it must outlive the key) with signer as its key, for a key that signs
// one file only; Chain empty.
TQoExternalSigningKey BindDelegatedKey(const TQoX509Certificate& certificate,
                                       TKvDelegatedSigner signer);

// Reads the certificate and binds the command to its key. Raises EQoDelegatedSignError when the
// command does not split or the certificate does not read or holds no RSA or EC key.
TQoExternalSigningKey OpenExternalSigningKey(const TKvExternalSignerRequest& request);

}  // namespace tessary
