// Object identifiers between dotted text ("1.2.840.113549") and the DER content octets of an
// OBJECT IDENTIFIER (no tag, no length), the form in which OIDs travel through the engine.
#pragma once

#include <string>
#include <string_view>

#include "util/byte_array.h"

namespace tessary {

// Dotted text to content bytes. The first arc must be 0, 1 or 2 and the second 0..39 (for
// every first arc); further arcs 0..2147483647. A trailing "." adds nothing; empty arcs,
// non-digits and a missing second arc raise EQoOIDError "Invalid object identifier".
ByteArray TextToOid(std::string_view text);

// Content bytes to dotted text; empty content yields "". Never raises: a last byte with bit 7
// set closes its arc, and arcs accumulate in 32 bits (wider arcs wrap).
std::string OidToText(ByteView oid);

}  // namespace tessary
