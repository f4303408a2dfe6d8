// ASN.1 values without a tree: writers that build one complete DER element as a byte array,
// helpers that put typed values into simple tags and read them back, and string decoding.
// Identifier octets: 0x01 BOOLEAN, 0x02 INTEGER, 0x03 BIT STRING, 0x04 OCTET STRING, 0x05 NULL,
// 0x06 OID, 0x0C UTF8String, 0x13 PrintableString, 0x16 IA5String, 0x17 UTCTime,
// 0x18 GeneralizedTime, 0x1E BMPString, 0x30 SEQUENCE, 0x31 SET, 0xA0 [0] constructed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/asn1_tree.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

// ---- Element writers (each returns one complete element, DER lengths of any size) ----

// Length octets: short form below 128, else 0x80+n and n octets, n minimal.
ByteArray Asn1EncodeLength(int64_t length);
// One primitive element: the identifier, the length octets and the content as given.
ByteArray Asn1WritePrimitive(uint8_t tagId, ByteView content);
// Constructed elements over already encoded elements.
ByteArray Asn1WriteSequence(const std::vector<ByteArray>& elements);
ByteArray Asn1WriteSet(const std::vector<ByteArray>& elements);
ByteArray Asn1WriteExplicit0(const std::vector<ByteArray>& elements);
ByteArray Asn1WriteListSequence(const TQoByteArrayList& elements, uint8_t tagId = 0x30);
ByteArray Asn1WriteConstructed(uint8_t tagId, const std::vector<ByteArray>& elements);
// The magnitude as an unsigned big-endian INTEGER: leading zeros removed, a 0x00 in front when
// the top bit is set, a single 0x00 for nothing.
ByteArray Asn1WriteInteger(ByteView magnitude, uint8_t tagId = 0x02);
ByteArray Asn1WriteUInt32(uint32_t value, uint8_t tagId = 0x02);
// oid: content octets (as in algorithm_constants.h / TextToOid).
ByteArray Asn1WriteOID(ByteView oid);
// 0x00 unused bits, then the octets.
ByteArray Asn1WriteBitString(ByteView bits);
ByteArray Asn1WriteNull();
ByteArray Asn1WriteOctetString(ByteView octets);
ByteArray Asn1WriteBoolean(bool value);
// Text forms write the text's bytes as they are (callers keep PrintableString, IA5String,
// VisibleString and the time texts ASCII); UTF8String takes UTF-8 text.
ByteArray Asn1WritePrintableString(std::string_view text);
ByteArray Asn1WriteIA5String(std::string_view text);
ByteArray Asn1WriteUTF8String(std::string_view utf8);
ByteArray Asn1WriteVisibleString(std::string_view text);
// UTF-16 text as a big-endian BMPString.
ByteArray Asn1WriteBMPString(std::u16string_view text);
ByteArray Asn1WriteUTCTime(std::string_view text);
// YYYYMMDDhhmmssZ.
ByteArray Asn1WriteGeneralizedTime(TDateTime value);

// ---- Typed values on simple tags ----

// Identifier 0x02 and the octets, with 0x00 in front when the first is 0x80 or above (leading
// zeros are kept).
void Asn1SetInteger(TQoASN1SimpleTag& tag, ByteView octets);
// Identifier 0x02 and the shortest DER form of the unsigned value.
void Asn1SetUInt32(TQoASN1SimpleTag& tag, uint32_t value);
// The content as an unsigned 32-bit big-endian number from its last four octets.
uint32_t Asn1ReadInteger(const TQoASN1SimpleTag& tag);
void Asn1SetBoolean(TQoASN1SimpleTag& tag, bool value);
// True only for the single content octet 0xFF.
bool Asn1ReadBoolean(const TQoASN1SimpleTag& tag);
void Asn1SetOctetString(TQoASN1SimpleTag& tag, ByteView octets);
// Identifier 0x03, content 0x00 (no unused bits) then the octets.
void Asn1SetBitString(TQoASN1SimpleTag& tag, ByteView bits);
// The octets of a BIT STRING without its unused-bits octet; unusedBits receives that count.
ByteArray Asn1ReadBitString(const TQoASN1SimpleTag& tag, int* unusedBits = nullptr);
// Sets identifier tagId and the string encoded for it: UTF-8 for 0x0C, UTF-16BE for 0x1E,
// UTF-32BE for 0x1C, the bytes of utf8 for anything else.
void Asn1SetString(TQoASN1SimpleTag& tag, uint8_t tagId, std::string_view utf8);
// The tag's string as UTF-8 text (see Asn1DecodeString).
std::string Asn1ReadString(const TQoASN1SimpleTag& tag);
// UTCTime (two-digit year, 0x17) or GeneralizedTime (0x18) content.
void Asn1SetUTCTime(TQoASN1SimpleTag& tag, TDateTime value);
void Asn1SetGeneralizedTime(TQoASN1SimpleTag& tag, TDateTime value);
// The time of a UTCTime or GeneralizedTime tag; 0 for other tags and unreadable texts.
// Fields out of range (month 13, 30 February) raise EConvertError.
TDateTime Asn1ReadTime(const TQoASN1SimpleTag& tag);

// String content by universal tag number, as UTF-8 text: 12 UTF8String (malformed sequences
// become U+FFFD); 28 UniversalString (UTF-32BE, or LE after FF FE 00 00; a leading byte-order
// mark dropped; content that does not convert is taken one character per octet); 30 BMPString
// (UTF-16BE; a leading FE FF dropped; LE after FF FE); any other number: one character per
// octet (Latin-1).
std::string Asn1DecodeString(ByteView content, int tagNumber);

// ---- Whole-element helpers ----

// When encoded holds exactly one primitive element: its content and identifier; else empty
// content and identifier 0.
ByteArray Asn1ParseSimple(ByteView encoded, uint8_t& tagId);
// The content octets of the first element and its identifier; the input unchanged and
// identifier 0 when it does not load.
ByteArray Asn1StripHeader(ByteView encoded, uint8_t& tagId);

}  // namespace tessary
