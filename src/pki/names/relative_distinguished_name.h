// An X.500 distinguished name kept as an ordered list of attributes (type OID, value bytes as
// found in the DER, value tag, SET group), so that writing a name back reproduces its encoding.
// The same class serves the engine as a plain ordered list of (identifier, value) properties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/asn1_tree.h"
#include "util/byte_array.h"

namespace tessary {

// Attribute types of the name prefix table (content octets).
ByteArray RdnOidCountry();             // 2.5.4.6 "C"
ByteArray RdnOidStateOrProvince();     // 2.5.4.8 "ST"
ByteArray RdnOidLocality();            // 2.5.4.7 "L"
ByteArray RdnOidOrganization();        // 2.5.4.10 "O"
ByteArray RdnOidOrganizationalUnit();  // 2.5.4.11 "OU"
ByteArray RdnOidCommonName();          // 2.5.4.3 "CN"
ByteArray RdnOidEmailAddress();        // 1.2.840.113549.1.9.1 "E"
ByteArray RdnOidSerialNumber();        // 2.5.4.5 "SN"

class TQoRelativeDistinguishedName {
  public:
    int32_t Count() const noexcept { return static_cast<int32_t>(FTypes.size()); }
    // Growing appends empty attributes (tag 4, group one above the last); shrinking drops
    // attributes from the end.
    void SetCount(int32_t value);

    // Appends copies of oid and value and returns the index. The group is the previous
    // attribute's group + 1 (each added attribute is its own SET unless SetGroup joins them).
    // Tag 0 is stored as 4 (OCTET STRING).
    int32_t Add(ByteView oid, ByteView value, uint8_t tag = 0);
    // An index outside 0..Count()-1 is ignored.
    void Remove(int32_t index);
    void Clear() noexcept;

    // Element access; an index outside 0..Count()-1 raises "Array index is out of bounds".
    const ByteArray& GetOIDs(int32_t index) const;
    void SetOIDs(int32_t index, ByteView value);
    const ByteArray& GetValues(int32_t index) const;
    void SetValues(int32_t index, ByteView value);
    // The value's tag: its identifier octet as read (0x0C UTF8String, 0x13 PrintableString...).
    uint8_t GetTags(int32_t index) const;
    void SetTags(int32_t index, uint8_t value);
    int32_t GetGroup(int32_t index) const;
    void SetGroup(int32_t index, int32_t value);
    // The prepared text used by the text comparisons (computed on first use).
    std::string GetNormValues(int32_t index) const;
    void SetNormValues(int32_t index, std::string value);

    // Index of the first attribute of that type, -1 when there is none.
    int32_t IndexOf(ByteView oid) const noexcept;
    // Clears values and adds the values of every attribute of that type, in order.
    void GetValuesByOID(ByteView oid, TQoByteArrayList* values) const;
    ByteArray GetFirstValueByOID(ByteView oid) const;
    // The texts (UTF-8) of the values of that type joined with separator; optionally escaped.
    std::string GetStringValuesByOID(ByteView oid, std::string_view separator = ",",
                                     bool encodeSpecialChars = false) const;
    std::string GetFirstStringValueByOID(ByteView oid, bool encodeSpecialChars = false) const;

    // Every attribute of rdn occurs here with the same OID and value bytes (and tag, unless
    // ignoreTags). An empty rdn is contained in every name.
    bool Contains(const TQoRelativeDistinguishedName& rdn, bool ignoreTags) const;

    // Reads a Name: tag must be a SEQUENCE (unless ignoreTopSequence) of SETs of
    // SEQUENCE { OID, value }. The name is emptied first; false on malformed input, keeping
    // the attributes read so far. Never raises.
    bool LoadFromTag(const TQoASN1CustomTag& tag, bool ignoreTopSequence = false);
    // Writes the name into tag as a SEQUENCE (one SET per run of equal groups). Always true.
    bool SaveToTag(TQoASN1ConstrainedTag& tag) const;
    // The DER of the name / reading a name from its DER (false unless exactly one Name).
    ByteArray SaveToBytes() const;
    bool LoadFromBytes(ByteView der);

    // "/CN=name/O=org" (prefix table, else dotted OID); no escaping.
    std::string SaveToDNString() const;
    // Parses the form above into tag-4 values; unknown prefixes fail unless liberalMode.
    bool LoadFromDNString(std::string_view text, bool liberalMode);

  private:
    void CheckIndex(int32_t index) const;

    std::vector<ByteArray> FTypes;
    std::vector<ByteArray> FValues;
    mutable std::vector<std::string> FNormValues;
    std::vector<uint8_t> FTags;
    std::vector<int32_t> FGroups;
};

// Counts equal and every attribute of a has a partner in b with the same OID, value bytes and
// tag (order and grouping do not matter).
bool CompareRDN(const TQoRelativeDistinguishedName& a, const TQoRelativeDistinguishedName& b);
// As CompareRDN without comparing counts.
bool NonstrictCompareRDN(const TQoRelativeDistinguishedName& a,
                         const TQoRelativeDistinguishedName& b);
// A key under which two names are equal exactly when they hold the same attributes (OID and
// value bytes, and the tag when withTags is set) the same number of times, whatever their
// order: what lets many certificates be matched by name through a hash table instead of by
// comparing every pair. For names without a repeated attribute, equal keys and CompareRDN
// agree.
std::string RDNMatchKey(const TQoRelativeDistinguishedName& name, bool withTags);
// Partners by OID and prepared text (case-insensitive, insignificant spaces ignored).
bool CompareRDNAsStrings(const TQoRelativeDistinguishedName& a,
                         const TQoRelativeDistinguishedName& b);
bool NonstrictCompareRDNAsStrings(const TQoRelativeDistinguishedName& a,
                                  const TQoRelativeDistinguishedName& b);

// An attribute value as UTF-8 text by its tag (UTF8String, BMPString, UniversalString decoded;
// other tags one character per byte).
std::string RDNValueText(ByteView value, uint8_t tag);
// Escapes leading/trailing spaces and control characters (\XX), a leading '#', and
// " + , ; < = > \ (backslash before the character).
std::string EscapeRDNText(std::string_view text);
// The string preparation used by the text comparisons: characters mapped to nothing removed,
// space-like characters made spaces, case folded (Latin, Greek and Cyrillic letters),
// bidirectional controls removed, insignificant spaces normalised. Unicode normalisation is
// not applied.
std::string PrepareRDNText(std::string_view utf8);

}  // namespace tessary
