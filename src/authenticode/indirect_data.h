// The SpcIndirectDataContent in a format-neutral form: the data type that names what was hashed
// (a PE image, a cabinet, a SIP's information), its value as written, and the digest.
#pragma once

#include "util/byte_array.h"
#include "util/oid.h"

namespace tessary {

// The data types beside the PE image's: flat files (cabinets, catalog members that are not
// programs) and the information block of a subject interface package (scripts).
inline const ByteArray OID_SPC_CAB_DATA = TextToOid("1.3.6.1.4.1.311.2.1.25");
inline const ByteArray OID_SPC_SIPINFO = TextToOid("1.3.6.1.4.1.311.2.1.30");

struct TKvIndirectData {
    ByteArray DataType;  // the OID's content octets
    ByteArray Value;     // the whole value element after the OID (empty when absent)
    ByteArray DigestAlgorithmOID;
    ByteArray Digest;
};

// SEQUENCE { SEQUENCE { type, value }, DigestInfo { { hashOID, NULL }, OCTET STRING digest } }.
ByteArray BuildIndirectData(ByteView dataType, ByteView value, ByteView hashOID, ByteView digest);
// Reads the complete SEQUENCE; raises EQoDERError when it is not of that shape.
TKvIndirectData ReadIndirectData(ByteView content);

// SpcLink file [2] { [0] BMPString "<<<Obsolete>>>" }: the value a cabinet's content carries.
ByteArray ObsoleteFileLink();
// SpcSipInfo { version, the SIP's GUID (16 octets as stored), 0, 0, 0, 0, 0 }.
ByteArray BuildSipInfo(ByteView sipGuid, uint32_t version = 0x10000);

}  // namespace tessary
