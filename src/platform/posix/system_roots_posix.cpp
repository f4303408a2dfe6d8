// No code-signing root store outside Windows: the user names the roots.
#include "platform/platform.h"
#include "platform/system_roots.h"

namespace tessary::platform {

std::vector<ByteArray> SystemRootCertificates() {
    throw EPlatformError(
        "this system keeps no root store for code signing; name the roots with --ca");
}

}  // namespace tessary::platform
