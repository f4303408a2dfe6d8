// The PKCS#7 result codes and the two content readers that the PFX reader needs below the CMS
// layer: ContentInfo splitting and EncryptedData. The CMS codec builds on the same readers.
#pragma once

#include <cstdint>

#include "asn1/asn1_tree.h"
#include "pki/x509/algorithm_identifier.h"
#include "util/byte_array.h"

namespace tessary {

constexpr int PKCS7_ERROR_INVALID_ASN_DATA = 0x1E01;
constexpr int PKCS7_ERROR_NO_DATA = 0x1E02;
constexpr int PKCS7_ERROR_INVALID_CONTENT_INFO = 0x1E03;
constexpr int PKCS7_ERROR_UNKNOWN_DATA_TYPE = 0x1E04;
constexpr int PKCS7_ERROR_INVALID_DATA = 0x1E05;
constexpr int PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO = 0x1E08;
constexpr int PKCS7_ERROR_INVALID_ISSUER = 0x1E0D;
constexpr int PKCS7_ERROR_INVALID_ALGORITHM = 0x1E0E;
constexpr int PKCS7_ERROR_INVALID_SIGNED_DATA = 0x1E0F;
constexpr int PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION = 0x1E10;
constexpr int PKCS7_ERROR_INVALID_SIGNER_INFOS = 0x1E11;
constexpr int PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION = 0x1E12;
constexpr int PKCS7_ERROR_INVALID_SIGNER_INFO = 0x1E13;
constexpr int PKCS7_ERROR_INVALID_ATTRIBUTES = 0x1E15;
constexpr int PKCS7_ERROR_INVALID_ENCRYPTED_DATA = 0x1E18;
constexpr int PKCS7_ERROR_INVALID_ENCRYPTED_DATA_VERSION = 0x1E19;
constexpr int PKCS7_ERROR_ASN_LIMIT_EXCEEDED = 0x1E23;

// The parts of a ContentInfo: its type and its content element (null when it has none).
// PKCS7_ERROR_INVALID_CONTENT_INFO when the tag is not a readable ContentInfo.
int SplitContentInfo(const TQoASN1CustomTag* tag, ByteArray& contentType,
                     const TQoASN1CustomTag*& content);

// The bytes of a data content: an OCTET STRING, primitive or constructed (segments joined);
// no content gives no bytes. PKCS7_ERROR_INVALID_DATA for anything else.
int ReadDataContent(const TQoASN1CustomTag* content, ByteArray& data);

// EncryptedData as read: the encrypted content type, the content encryption algorithm and
// the encrypted bytes.
struct TQoPKCS7EncryptedData {
    int32_t Version = 0;
    ByteArray ContentType;
    ByteArray EncryptionAlgorithm;
    ByteArray EncryptionAlgorithmParams;
    ByteArray EncryptedContent;

    void Clear() { *this = TQoPKCS7EncryptedData(); }
    // Reads an EncryptedData SEQUENCE of a tree loaded from source (whose received octets the
    // algorithm parameters are taken from); 0 or a PKCS#7 code.
    int LoadFromTag(const TQoASN1CustomTag* content, ByteView source);
};

// The content type object identifiers, as DER content bytes.
const ByteArray& OidPKCS7Data();
const ByteArray& OidPKCS7SignedData();
const ByteArray& OidPKCS7EncryptedData();

}  // namespace tessary
