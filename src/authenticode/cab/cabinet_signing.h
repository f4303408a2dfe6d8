// Signing a cabinet: the digest over what its signature covers, the content that names it, and
// the cabinet written with, without or with a new signature after its last data block.
#pragma once

#include "authenticode/cab/cabinet_layout.h"

namespace tessary {

// The digest of the cabinet as it stands once signed: the header with the signature's reserve
// (added when the cabinet has none) but for the reserved word, the reserve's size field and the
// reserve itself, then everything up to the end of the data. The same whatever signature the
// cabinet has now. Raises EQoCabinetError when the file ends early.
ByteArray CabinetDigest(TQoStream& stream, const TKvCabinetLayout& cab, ByteView hashOID);

// The SpcIndirectDataContent of a cabinet's signature.
ByteArray BuildCabinetIndirectData(ByteView hashOID, ByteView digest);

// The signature stored after the data (the DER of its ContentInfo, without the zero padding);
// empty when the cabinet has none. Raises EQoCabinetError when the place holds no DER element
// followed by zero padding.
ByteArray CabinetSignature(TQoStream& stream, const TKvCabinetLayout& cab);

// Writes the cabinet to out: with the signature's reserve and signature (padded to 8 bytes)
// when signature is not empty, else without reserve and signature. The data is copied as it is;
// only the header, the folders' data offsets and the file table's offset move.
void WriteCabinet(TQoStream& in, const TKvCabinetLayout& cab, ByteView signature, TQoStream& out);

}  // namespace tessary
