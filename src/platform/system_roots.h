// The certificates the operating system trusts as roots for code signing: on Windows those of
// the "ROOT" system store (the current user's view of it, the machine's roots included), as DER.
// Other systems keep no such store for code signing and raise EPlatformError.
#pragma once

#include <vector>

#include "util/byte_array.h"

namespace tessary::platform {

std::vector<ByteArray> SystemRootCertificates();

}  // namespace tessary::platform
