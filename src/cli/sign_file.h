// The signing procedure behind the command line: signs the file in place with the PFX's
// certificate, has the signature timestamped, reports on the console and returns the exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pki/token/token_signing_key.h"
#include "util/date_time.h"

namespace tessary {

// Whether the expiry warning is due: now + 720 hours lies after validTo on another calendar day.
bool CertificateExpiresSoon(TDateTime now, TDateTime validTo);

// Signs fileToSign in place. The file is written only once the new signature and its timestamp
// are in hand, and only if it is still the file that was opened: any failure before leaves it
// byte-identical, an old signature included. The final write goes through a journal (a crash
// leaves a state the next run completes) and a failed one puts every byte back, or says that
// it could not (00002417). Returns 0 when signed, else 1 after its message.
// timestampServers: asked in order; the build's default server when empty.
// additionalCertificates: files (PEM, DER, PKCS#7) whose certificates join the signature,
// self-signed roots left out.
int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, std::string_view password,
             const std::vector<std::string>& timestampServers = {},
             const std::vector<std::string>& additionalCertificates = {});

// The same with a key on a PKCS#11 token: the key (its URI, module, PIN and certificate file)
// is opened first, with one login; its errors are one "Error, ..." line each. The signature
// carries the chain the token or the certificate file holds for the signer, up to but not
// including the root, and the certificates of additionalCertificates.
int SignFileWithTokenKey(const std::string& fileToSign, TKvTokenKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates);

}  // namespace tessary
