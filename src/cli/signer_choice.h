// Picking the signer among several certificates (those of a PFX file or of a token) by its
// thumbprint (/sha1) or by its subject (/n), and loading the one picked from a PFX file with
// its key; every failure is a console line that says what is wrong.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pki/pkcs12/pkcs12_message.h"
#include "pki/x509/certificate_bundle.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

struct TKvSignerChoice {
    // The SHA-1 thumbprint in hexadecimal (blanks and colons allowed), case ignored.
    std::string Thumbprint;
    // A part of the subject name (its common name or its whole name), case ignored.
    std::string SubjectName;
    bool Given() const { return !Thumbprint.empty() || !SubjectName.empty(); }
};

// Whether a /sha1 value is a thumbprint: 40 hexadecimal digits once blanks and colons go.
bool ThumbprintReads(std::string_view text);
// The certificate's SHA-1 thumbprint as upper-case hexadecimal.
std::string Thumbprint(const TQoX509Certificate& certificate);

// Whether the certificate is one the choice names.
bool SignerChoiceMatches(const TQoX509Certificate& certificate, const TKvSignerChoice& choice);

// The index among candidates of the one certificate the choice names; -1 after setting problem
// to the line that says that none or several match (where names where they were looked for).
int ChooseSigner(const std::vector<const TQoX509Certificate*>& candidates,
                 const TKvSignerChoice& choice, const std::string& where, std::string& problem);

// Where the PFX password came from, said when it is refused.
enum TKvPasswordOrigin : int {
    poCommandLine,    // /p
    poNone,           // not given at all: the empty password
    poFile,           // /pf FILE
    poStandardInput,  // /pf -
    poEnvironment,    // TESSARY_PASSWORD
};

// The outcome of loading a PFX file for signing.
struct TKvPfxSigner {
    // The lines that say why it failed, in order; empty when loaded.
    std::vector<std::string> Problem;
    // Set when the signer has no usable private key: why, in words (its code comes from the
    // signer).
    std::string NoKeyReason;
    // The signer's certificate, its key (none when NoKeyReason is set) and the PFX's other
    // certificates; nothing when Problem is set.
    TKvPfxContents Contents;
};

// Loads the signer with its key from the PFX image pfx (read from pfxName), the one the choice
// names or else the one the file is about, and the PFX's other certificates. origin says where
// a refused password came from.
TKvPfxSigner LoadPfxSigner(ByteView pfx, const std::string& pfxName, std::string_view password,
                           TKvPasswordOrigin origin, const TKvSignerChoice& choice);

}  // namespace tessary
