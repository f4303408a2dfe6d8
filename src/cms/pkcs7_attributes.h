// The attribute list of a SignerInfo (signed or unsigned attributes) with its DER SET OF
// ordering, and the identifier of a signer's certificate (issuer and serial, or key id).
#pragma once

#include <cstdint>
#include <vector>

#include "asn1/der_reader.h"
#include "pki/names/relative_distinguished_name.h"
#include "util/byte_array.h"

namespace tessary {

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }.
// Each value is kept as a complete DER element and written back unchanged.
class TQoPKCS7Attributes {
  public:
    int Count() const { return static_cast<int>(FAttributes.size()); }
    // Lowering removes attributes from the end; raising appends empty ones.
    void SetCount(int count);
    void Clear() { SetCount(0); }

    // A copy of the type, empty when index is not below the count.
    ByteArray GetAttribute(int index) const;
    // Ignored when index is not below the count.
    void SetAttribute(int index, ByteView oid);
    // The value list itself (changes through it change the attribute); null out of range.
    std::vector<ByteArray>* GetValues(int index);
    const std::vector<ByteArray>* GetValues(int index) const;
    ByteArray GetRawAttributeSequence(int index) const;
    void SetRawAttributeSequence(int index, ByteView raw);

    // Index of the first attribute of that type, -1 when none.
    int FindAttribute(ByteView oid) const;
    bool Remove(int index);
    // Appends copies of all attributes to dest (dest is not emptied).
    void Copy(TQoPKCS7Attributes* dest) const;

    // The SET encoding with the given identifier octet (0x31; 0xA0 or 0xA1 inside a SignerInfo).
    ByteArray Encode(uint8_t tagId = 0x31) const;
    // The buffer must hold exactly one constructed SET (DER).
    bool LoadFromBuffer(const void* buffer, int32_t size);
    // Reads an attribute list element (any identifier) read by reader: each attribute exactly
    // SEQUENCE { type, SET OF values }, values and raw sequences kept as received. 0 or
    // PKCS7_ERROR_INVALID_ATTRIBUTES (the list is then empty).
    int LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& list);

    // Sorts in DER SET OF order over the raw sequences (computing the missing ones first).
    void SortLexicographically();
    void RecalculateRawAttributeSequences();

  private:
    ByteArray EncodeAttribute(size_t index) const;

    std::vector<ByteArray> FAttributes;
    std::vector<ByteArray> FRawAttributeSequences;
    std::vector<std::vector<ByteArray>> FValues;
};

class TQoX509Certificate;

enum TKvPKCS7IssuerType : int { itIssuerAndSerialNumber = 0, itSubjectKeyIdentifier = 1 };

// The signer identifier of a SignerInfo.
class TQoPKCS7Issuer {
  public:
    // Whoever may change the name has it written anew from the object, not from the octets
    // that were received or copied.
    TQoRelativeDistinguishedName& Issuer() {
        FIssuerName.clear();
        return FIssuer;
    }
    const TQoRelativeDistinguishedName& Issuer() const { return FIssuer; }
    // The issuer Name of certificate, written as the certificate holds it (its octets as
    // received), so that the identifier matches the certificate exactly.
    void SetIssuerOf(const TQoX509Certificate& certificate);
    // The serial INTEGER content exactly as it is to appear on the wire.
    const ByteArray& SerialNumber() const { return FSerialNumber; }
    void SetSerialNumber(ByteView serial) { FSerialNumber.assign(serial.begin(), serial.end()); }
    const ByteArray& SubjectKeyIdentifier() const { return FSubjectKeyIdentifier; }
    void SetSubjectKeyIdentifier(ByteView id) {
        FSubjectKeyIdentifier.assign(id.begin(), id.end());
    }
    TKvPKCS7IssuerType IssuerType() const { return FIssuerType; }
    void SetIssuerType(TKvPKCS7IssuerType type) { FIssuerType = type; }

    void Reset();
    void Assign(const TQoPKCS7Issuer& source);

    // IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }.
    ByteArray EncodeIssuerAndSerialNumber() const;
    // Reads exactly that from an element read by reader; 0 or PKCS7_ERROR_INVALID_ISSUER.
    int LoadIssuerAndSerialNumber(const TQoDerReader& reader, const TKvAsn1Element& element);

  private:
    TQoRelativeDistinguishedName FIssuer;
    ByteArray FIssuerName;  // FIssuer's encoding as received or copied; empty: written anew
    ByteArray FSerialNumber;
    ByteArray FSubjectKeyIdentifier;
    TKvPKCS7IssuerType FIssuerType = itIssuerAndSerialNumber;
};

}  // namespace tessary
