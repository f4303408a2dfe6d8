#include "cli/sign_file.h"

#include "platform/platform.h"

namespace tessary {

int SignFile(const std::string&, const std::string&, const std::string&, const std::string&,
             const std::string&) {
    platform::WriteConsoleLine("Signing is not available in this build.");
    return 1;
}

}  // namespace tessary
