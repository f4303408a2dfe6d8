// Signing in two steps with a key the tool cannot reach (/dg, /di): the first run writes, per
// file, the digest the key must sign (FILE.dig in the digest folder, Base64); the signature is
// made elsewhere (FILE.dig.signed beside it); the second run builds the same signature again
// from the file and the options, takes the signature made elsewhere and writes the signed file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pki/external/external_signing_key.h"

namespace tessary {

// Which step a run takes, and its folder.
struct TKvTwoStep {
    bool Generate = false;  // /dg: write FILE.dig, sign nothing
    bool Ingest = false;    // /di: take FILE.dig.signed and sign
    std::string Folder;
};

// FOLDER/NAME.dig for the file FOLDER-less NAME.
std::string DigestFilePath(const std::string& folder, const std::string& file);

// Raised by the key of a /dg run in place of a signature: the digest to write.
class EQoDigestCaptured : public std::exception {
  public:
    explicit EQoDigestCaptured(ByteArray digest) : FDigest(std::move(digest)) {}
    const char* what() const noexcept override { return "the digest to sign"; }
    const ByteArray& Digest() const noexcept { return FDigest; }

  private:
    ByteArray FDigest;
};

// The signer's certificate from the /c file with a key that never signs (each file gets its
// own key below). Raises EQoDelegatedSignError as OpenDelegatedKey.
TQoExternalSigningKey OpenTwoStepKey(const std::string& certificateFile);

// The key for one file of a /dg run: it raises EQoDigestCaptured.
TQoExternalSigningKey DigestCaptureKey(const TQoX509Certificate& certificate);

// The key for one file of a /di run: the digest asked for must be the one of FILE.dig (else the
// file or the options changed since /dg), and the answer is FILE.dig.signed, read as a signer
// command's answer and checked with the certificate. Raises EQoDelegatedSignError with the
// line that says what is wrong.
TQoExternalSigningKey SignatureFileKey(const TQoX509Certificate& certificate,
                                       const std::string& digestFile);

// /ds: signs each digest file (FILE.dig of /dg, its digest's length naming SHA-256, SHA-384
// or SHA-512) with the key (none: the certificate has no usable one) into FILE.dig.signed (binary).
// A line for each file that cannot be signed; 0 when all were, else 1.
int SignDigestFiles(const std::vector<std::string>& digestFiles, const TQoSigningKey* key);

// Writes the digest as one line of Base64 to path (a new file, or one /dg wrote before);
// raises the platform's error when it cannot.
void WriteDigestFile(const std::string& path, ByteView digest);

}  // namespace tessary
