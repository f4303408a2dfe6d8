// PEM envelopes ("-----BEGIN label-----", Base64 lines, "-----END label-----") around DER
// data: decoding one block and encoding one. Encrypted legacy PEM headers are not accepted.
#pragma once

#include <string>

#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

inline constexpr int PEM_ERROR_NO_HEADER = 7425;
inline constexpr int PEM_ERROR_INVALID_DATA = 7426;
inline constexpr int PEM_ERROR_UNSUPPORTED_ENCRYPTION = 7427;

// Decodes the first PEM block of input (leading blanks and line breaks allowed). Returns 0
// with the DER in output and the label in label, PEM_ERROR_NO_HEADER when the input does not
// start with a PEM header, PEM_ERROR_INVALID_DATA for a malformed block and
// PEM_ERROR_UNSUPPORTED_ENCRYPTION for a block with Proc-Type/DEK-Info headers.
int PEMDecode(ByteView input, ByteArray& output, std::string& label);
// The same into wiping storage, for blocks that hold secrets.
int PEMDecode(ByteView input, SecureBytes& output, std::string& label);

// True when the data, after blanks and line breaks, begins with five dashes.
bool LooksLikePEM(ByteView input);

// The block with 64-character Base64 lines and "\n" line ends.
std::string PEMEncode(ByteView der, const std::string& label);

}  // namespace tessary
