// The Authenticode structures inside a signature: the SpcIndirectDataContent that carries the
// image digest, the SpcSpOpusInfo with description and URL, and the statement type.
#pragma once

#include <string>

#include "authenticode/image_digest.h"
#include "util/byte_array.h"
#include "util/oid.h"

namespace tessary {

inline const ByteArray OID_SPC_INDIRECT_DATA = TextToOid("1.3.6.1.4.1.311.2.1.4");
inline const ByteArray OID_SPC_PE_IMAGE_DATA = TextToOid("1.3.6.1.4.1.311.2.1.15");
inline const ByteArray OID_SPC_SP_OPUS_INFO = TextToOid("1.3.6.1.4.1.311.2.1.12");
inline const ByteArray OID_SPC_STATEMENT_TYPE = TextToOid("1.3.6.1.4.1.311.2.1.11");
inline const ByteArray OID_SPC_INDIVIDUAL_SIGNING = TextToOid("1.3.6.1.4.1.311.2.1.21");
inline const ByteArray OID_SPC_COMMERCIAL_SIGNING = TextToOid("1.3.6.1.4.1.311.2.1.22");
// The unsigned attribute that carries an RFC 3161 timestamp token.
inline const char* const kRFC3161TimestampAttribute = "1.3.6.1.4.1.311.3.3.1";
inline const ByteArray OID_PKCS7_DATA = TextToOid("1.2.840.113549.1.7.1");
inline const ByteArray OID_CONTENT_TYPE = TextToOid("1.2.840.113549.1.9.3");
inline const ByteArray OID_MESSAGE_DIGEST = TextToOid("1.2.840.113549.1.9.4");
inline const ByteArray OID_SIGNING_TIME = TextToOid("1.2.840.113549.1.9.5");
inline const ByteArray OID_COUNTERSIGNATURE = TextToOid("1.2.840.113549.1.9.6");
inline const ByteArray OID_SIGNING_CERTIFICATE = TextToOid("1.2.840.113549.1.9.16.2.12");

enum TKvAuthenticodeStatementType : int { acPrivate = 0, acCommercial = 1 };

// SEQUENCE { SEQUENCE { SPC_PE_IMAGE_DATA, SpcPeImageData with no flags and the file named
// "<<<Obsolete>>>" }, DigestInfo { { hashOID, NULL }, OCTET STRING digest } }.
ByteArray BuildSpcIndirectDataContent(ByteView hashOID, ByteView digest);

// What a signature's SpcIndirectDataContent says about the image.
struct TKvSpcIndirectData {
    TKvAuthenticodeDigestAlgorithm DigestAlgorithm = acMD5;
    ByteArray DigestAlgorithmOID;
    ByteArray Digest;
};
// Reads the content element (the complete SEQUENCE) whose data part names dataType. Returns 0,
// AUTHENTICODE_ERROR_MALFORMED when it names another type or, for a PE image content, is no
// valid SpcPeImageData form (any is read; another type's value is the format's to judge),
// ..._UNSUPPORTED_DIGEST for a digest algorithm other than MD5 to SHA-512, ..._DIGEST_SIZE for a
// digest of the wrong length,
// ..._GENERAL when an exception was caught.
int ParseSpcIndirectDataContent(ByteView content, TKvSpcIndirectData& result,
                                ByteView dataType = OID_SPC_PE_IMAGE_DATA);

// SEQUENCE { [0] { [0] description in UTF-16BE }, [1] { [0] URL as an IA5String } }; both parts
// always present. Texts are UTF-8; characters of the URL outside ASCII are percent-encoded
// from their UTF-8 octets (RFC 3987), so the stored address means the same.
ByteArray BuildSpcSpOpusInfo(const std::string& description, const std::string& url);
// Reads description and URL back (URL octets as Latin-1, returned as UTF-8). True only when the
// URL part is present; false also when the value does not parse.
bool ParseSpcSpOpusInfo(ByteView value, std::string& description, std::string& url);

// SEQUENCE { individual or commercial code signing }.
ByteArray BuildSpcStatementType(TKvAuthenticodeStatementType type);

}  // namespace tessary
