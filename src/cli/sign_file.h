// The signing procedure behind the command line: signs the file in place with the PFX's
// certificate, has the signature timestamped, reports on the console and returns the exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, std::string_view password,
             const std::vector<std::string>& timestampServers = {});

}  // namespace tessary
