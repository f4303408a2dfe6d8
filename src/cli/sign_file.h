// The signing procedure behind the command line: signs the file in place with the PFX's
// certificate, reports on the console and returns the exit code (0 or 1).
#pragma once

#include <string>

namespace tessary {

int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, const std::string& password);

}  // namespace tessary
