/*
 * Compares single ASN.1 elements, built or read by free helper functions, with literal hex or
 * text. The writers return finished byte arrays, while the Set and Read helpers work through one
 * simple tag that each test reuses, so every read there sees what the latest setter or SetContent
 * left in it. Long OCTET STRINGs are also checked against the tag's own SaveToBytes. The
 * whole-element helpers take raw bytes and report the identifier octet through an output argument,
 * with 0 standing for failure.
 */
#include "asn1/asn1_encoding.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/oid.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

// INTEGER contents come out in their shortest non-negative form. 000080 drops one zero and keeps
// the other, because 80 alone would read as a negative number, and empty input is written like
// zero, as a single 00.
TEST(Asn1Encoding, ElementWriters) {
    struct Case {
        ByteArray Encoded;
        const char* Hex;
    } cases[] = {
        {Asn1WriteInteger(FromHex("000080")), "02020080"},
        {Asn1WriteInteger(FromHex("00")), "020100"},
        {Asn1WriteInteger({}), "020100"},
        {Asn1WriteInteger(FromHex("7f01")), "02027f01"},
        {Asn1WriteUInt32(128), "02020080"},
        {Asn1WriteUInt32(0), "020100"},
        {Asn1WriteBitString(FromHex("a0")), "030200a0"},
        {Asn1WriteNull(), "0500"},
        {Asn1WriteBoolean(true), "0101ff"},
        {Asn1WriteBoolean(false), "010100"},
        {Asn1WriteOID(TextToOid("2.5.4.3")), "0603550403"},
        {Asn1WritePrintableString("AB"), "13024142"},
        {Asn1WriteIA5String("a"), "160161"},
        {Asn1WriteUTF8String("\xC3\xA9"), "0c02c3a9"},
        {Asn1WriteVisibleString("x"), "1a0178"},
        {Asn1WriteBMPString(u"A"), "1e020041"},
        {Asn1WriteUTCTime("240101120000Z"), "170d3234303130313132303030305a"},
        {Asn1WriteGeneralizedTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)),
         "180f32303234303330353037303830395a"},
        {Asn1WriteSequence({Asn1WriteNull(), Asn1WriteBoolean(true)}),
         "30050500"
         "0101ff"},
        {Asn1WriteSet({}), "3100"},
        {Asn1WriteExplicit0({Asn1WriteNull()}), "a0020500"},
        {Asn1EncodeLength(127), "7f"},
        {Asn1EncodeLength(255), "81ff"},
        {Asn1EncodeLength(256), "820100"},
        {Asn1EncodeLength(65536), "83010000"},
        {Asn1TagHeader(0x30, 0x1000000), "308401000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(c.Encoded), c.Hex);

    // 200 is past 127, so the length takes two octets, 81 c8. With the identifier that makes 3
    // header octets and 203 in total.
    const ByteArray octets = Asn1WriteOctetString(ByteArray(200, 7));
    EXPECT_EQ(ToHex(ByteArray(octets.begin(), octets.begin() + 3)), "0481c8");
    EXPECT_EQ(octets.size(), 203u);
    // The writer and the tree encode a primitive element alike, also past 65535 octets.
    for (const size_t n : {size_t{200}, size_t{70000}}) {
        SCOPED_TRACE(n);
        TQoASN1SimpleTag tag;
        tag.SetTagId(0x04);
        tag.SetContent(ByteArray(n, 7));
        EXPECT_EQ(Asn1WritePrimitive(0x04, ByteArray(n, 7)), tag.SaveToBytes());
    }

    // Two NULLs of 2 octets each give a content length of 4. The optional second argument replaces
    // the identifier 30, here with 31 for a SET.
    TQoByteArrayList list;
    list.Add(Asn1WriteNull());
    list.Add(Asn1WriteNull());
    EXPECT_EQ(ToHex(Asn1WriteListSequence(list)), "300405000500");
    EXPECT_EQ(ToHex(Asn1WriteListSequence(list, 0x31)), "310405000500");
}

TEST(Asn1Encoding, TagValueHelpers) {
    TQoASN1SimpleTag tag;
    // A 00 goes in front whenever the top bit of the first octet is set, so 4294967295 takes five
    // content octets and must still read back into 32 bits.
    struct UIntCase {
        uint32_t Value;
        const char* Content;
    } uints[] = {{0, "00"},
                 {127, "7f"},
                 {128, "0080"},
                 {256, "0100"},
                 {2147483648u, "0080000000"},
                 {4294967295u, "00ffffffff"}};
    for (const auto& c : uints) {
        Asn1SetUInt32(tag, c.Value);
        EXPECT_EQ(tag.TagId(), 0x02);
        EXPECT_EQ(ToHex(tag.Content()), c.Content);
        EXPECT_EQ(Asn1ReadInteger(tag), c.Value);
    }
    // Unlike Asn1WriteInteger, this setter keeps redundant zeros, but it still adds one in front
    // of 80 to keep the value positive.
    Asn1SetInteger(tag, FromHex("0080"));
    EXPECT_EQ(ToHex(tag.Content()), "0080");  // leading zeros kept
    Asn1SetInteger(tag, FromHex("80"));
    EXPECT_EQ(ToHex(tag.Content()), "0080");
    // Five octets do not fit a uint32_t: the leading 01 falls off and the low four octets remain.
    tag.SetContent(FromHex("0102030405"));
    EXPECT_EQ(Asn1ReadInteger(tag), 0x02030405u);

    Asn1SetBoolean(tag, true);
    EXPECT_TRUE(Asn1ReadBoolean(tag));
    // Content 01 reads as false, so being nonzero is not enough for this reader; ff is what the
    // setter's true relies on.
    tag.SetContent(FromHex("01"));
    EXPECT_FALSE(Asn1ReadBoolean(tag));

    Asn1SetBitString(tag, FromHex("a0"));
    EXPECT_EQ(ToHex(tag.SaveToBytes()), "030200a0");
    // The first content octet of a BIT STRING counts the unused bits: 07 goes to the output
    // argument and 80 is the returned data.
    tag.SetContent(FromHex("0780"));
    int unused = -1;
    EXPECT_EQ(ToHex(Asn1ReadBitString(tag, &unused)), "80");
    EXPECT_EQ(unused, 7);

    // UTCTime has two year digits, and 49 is the last value that X.509 reads as 20xx. The 2051
    // date below therefore uses GeneralizedTime.
    Asn1SetUTCTime(tag, EncodeDateTime(2049, 12, 31, 23, 59, 59, 0));
    EXPECT_EQ(test::ToHex(tag.Content()),
              ToHex(ByteArray{'4', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'}));
    EXPECT_DOUBLE_EQ(Asn1ReadTime(tag), EncodeDateTime(2049, 12, 31, 23, 59, 59, 0));
    Asn1SetGeneralizedTime(tag, EncodeDateTime(2051, 1, 2, 3, 4, 5, 0));
    EXPECT_DOUBLE_EQ(Asn1ReadTime(tag), EncodeDateTime(2051, 1, 2, 3, 4, 5, 0));
    // An OCTET STRING is not a time type, and the reader answers 0 for it.
    Asn1SetOctetString(tag, FromHex("3132"));
    EXPECT_DOUBLE_EQ(Asn1ReadTime(tag), 0);

    // The emoji lies outside the 16-bit range, so BMPString (1E) has to carry it as a surrogate
    // pair. PrintableString (13) gets plain ASCII because its alphabet has no room for the rest.
    for (uint8_t id : {0x0C, 0x13, 0x1E, 0x1C}) {
        const std::string text = id == 0x13 ? "Plain" : "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";
        Asn1SetString(tag, id, text);
        EXPECT_EQ(Asn1ReadString(tag), text) << int(id);
    }
}

TEST(Asn1Encoding, DecodeString) {
    // Number is the universal tag number in decimal: 30 BMPString, 28 UniversalString, 12
    // UTF8String, 20 T61String. A byte order mark selects the byte order and is dropped; without
    // one, big-endian applies. Malformed UTF-8 turns into U+FFFD.
    struct Case {
        const char* Hex;
        int Number;
        std::string Text;
    } cases[] = {
        {"00410042", 30, "AB"},
        {"feff0041", 30, "A"},
        {"fffe4100", 30, "A"},
        {"0000feff00000041", 28, "A"},
        {"fffe000041000000", 28, "A"},
        {"00110000", 28,
         std::string("\x00\x11\x00\x00", 4)},  // not a code point: one character per octet
        {"c3a9", 12, "\xC3\xA9"},
        {"ff", 12, "\xEF\xBF\xBD"},
        {"e9", 20, "\xC3\xA9"},  // T61String and others: Latin-1
    };
    for (const auto& c : cases)
        EXPECT_EQ(Asn1DecodeString(FromHex(c.Hex), c.Number), c.Text) << c.Hex;
}

TEST(Asn1Encoding, WholeElementHelpers) {
    // Starting from EE shows that the helpers write id themselves, on failure too. Asn1ParseSimple
    // gives empty data and id 0 for a constructed element and for input holding more than one
    // element.
    uint8_t id = 0xEE;
    EXPECT_EQ(ToHex(Asn1ParseSimple(FromHex("0403616263"), id)), "616263");
    EXPECT_EQ(id, 0x04);
    EXPECT_TRUE(Asn1ParseSimple(FromHex("3000"), id).empty());
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(Asn1ParseSimple(FromHex("05000500"), id).empty());

    EXPECT_EQ(ToHex(Asn1StripHeader(FromHex("3003020105"), id)), "020105");
    EXPECT_EQ(id, 0x30);
    // A header that cannot be parsed leaves the input unstripped, so id 0 is what tells a caller
    // that nothing was removed.
    EXPECT_EQ(ToHex(Asn1StripHeader(FromHex("0480"), id)), "0480");
    EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace tessary
