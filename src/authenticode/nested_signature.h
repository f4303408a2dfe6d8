// A signature added beside the one a file carries: the new signed data goes into the first
// SignerInfo of the old one as a value of its unsigned attribute 1.3.6.1.4.1.311.2.4.1, the way
// files signed with several digests carry their signatures.
#pragma once

#include "util/byte_array.h"

namespace tessary {

// The outer ContentInfo (signed data, DER) with inner added to its first SignerInfo's nested
// signatures: to the values of the attribute when it is there (kept in DER order), else as a
// new unsigned attribute. Every byte of outer outside the lengths that grow is kept as it was.
// Raises EQoDERError when outer is not DER signed data with a SignerInfo.
ByteArray NestSignature(ByteView outer, ByteView inner);

// Whether outer can take a nested signature (never raises).
bool CanNestSignature(ByteView outer);

}  // namespace tessary
