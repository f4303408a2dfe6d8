// The exact DER reader: each rule of the form shown failing on the smallest input that breaks
// it (nested as well as at the top), the relaxed forms under the BER rules, and raw spans that
// are the input's own bytes.
#include "asn1/der_reader.h"

#include <gtest/gtest.h>

#include "asn1/asn1_parser.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using test::FromHex;

ByteArray Hex(std::string hex) {
    std::erase(hex, ' ');
    return FromHex(hex);
}

struct TFormCase {
    const char* Name;
    std::string Hex;
    bool DER;  // accepted under arDER
    bool BER;  // accepted under arBER
};

const TFormCase kForms[] = {
    {"sequence of an integer", "30 03 02 01 05", true, true},
    {"empty sequence", "30 00", true, true},
    {"octets after the element", "30 03 02 01 05 00", false, false},
    {"truncated content", "04 03 41 42", false, false},
    {"truncated nested element", "30 04 02 05 01 02", false, false},
    {"nested element short of its parent", "30 04 02 01 05 05", false, false},
    {"nested end-of-contents", "30 04 02 01 05 00", false, false},
    {"long form where the short fits", "04 81 02 41 42", false, true},
    {"length with a leading zero octet", "04 82 00 80" + std::string(256, '4'), false, true},
    {"long form of 128", "04 81 80" + std::string(256, '4'), true, true},
    {"nested long form where the short fits", "30 05 04 81 02 41 42", false, true},
    {"indefinite length", "30 80 02 01 05 00 00", false, true},
    {"indefinite without end-of-contents", "30 80 02 01 05", false, false},
    {"indefinite primitive", "04 80 41 00 00", false, false},
    {"nested indefinite", "30 80 30 80 00 00 00 00", false, true},
    {"length of nine octets", "04 89 00 00 00 00 00 00 00 00 01 41", false, false},
    {"reserved length octet", "04 FF", false, false},
    {"end-of-contents alone", "00 00", false, false},
    {"tag number 31 in the long form", "9F 1F 00", true, true},
    {"tag number 128", "9F 81 00 01 41", true, true},
    {"tag number 30 in the long form", "9F 1E 00", false, false},
    {"tag number with a leading zero digit", "9F 80 1F 00", false, false},
    {"truncated tag number", "9F 81", false, false},
    {"missing length", "30", false, false},
    {"BIT STRING", "03 02 04 F0", true, true},
    {"empty BIT STRING", "03 01 00", true, true},
    {"BIT STRING without its count of unused bits", "03 00", false, false},
    {"BIT STRING with eight unused bits", "03 02 08 00", false, false},
    {"nested BIT STRING with unused bits but no bits", "30 03 03 01 01", false, false},
    {"empty input", "", false, false},
    {"OBJECT IDENTIFIER", "06 09 2A 86 48 86 F7 0D 01 07 02", true, true},
    {"OBJECT IDENTIFIER with a 0x80 pad octet", "06 0A 2A 86 48 86 F7 0D 01 07 80 02", false,
     false},
    {"OBJECT IDENTIFIER led by 0x80", "06 02 80 01", false, false},
    {"OBJECT IDENTIFIER cut inside a subidentifier", "06 02 2A 86", false, false},
    {"empty OBJECT IDENTIFIER", "06 00", false, false},
    {"nested OBJECT IDENTIFIER with a pad octet", "30 05 06 03 2A 80 01", false, false},
    {"NULL", "05 00", true, true},
    {"NULL with content", "05 01 00", false, false},
    {"nested NULL with content", "30 03 05 01 00", false, false},
    {"BOOLEAN true", "01 01 FF", true, true},
    {"BOOLEAN true as 01", "01 01 01", false, true},
    {"BOOLEAN of two octets", "01 02 00 00", false, false},
};

TEST(DerReader, FormsUnderEachRuleSet) {
    for (const TFormCase& c : kForms) {
        SCOPED_TRACE(c.Name);
        const ByteArray input = Hex(c.Hex);
        const auto accepted = [&](TKvAsn1Rules rules) {
            try {
                const TKvAsn1Element e = Asn1ReadExact(input, rules);
                EXPECT_EQ(e.Raw.data(), input.data());
                EXPECT_EQ(e.Raw.size(), input.size());
                return true;
            } catch (const EQoDERError& e) {
                EXPECT_EQ(e.ErrorCode(), asn1ErrInvalidSequence);
                return false;
            }
        };
        EXPECT_EQ(accepted(arDER), c.DER);
        EXPECT_EQ(accepted(arBER), c.BER);
        EXPECT_EQ(Asn1IsDER(input), c.DER);
    }
}

TEST(DerReader, ElementsKeepTheirRawSpansAndContent) {
    // SEQUENCE { [0] { OCTET STRING "AB" }, [PRIVATE 200] primitive, NULL }
    const ByteArray input = Hex("30 0D A0 04 04 02 41 42 DF 81 48 01 07 05 00");
    const TKvAsn1Element outer = Asn1ReadExact(input);
    EXPECT_TRUE(outer.Is(0x30));
    EXPECT_EQ(outer.HeaderSize(), 2u);
    TQoDerReader children = TQoDerReader(input).Children(outer);
    const TKvAsn1Element wrapper = children.Next(0xA0);
    EXPECT_EQ(wrapper.Class, 2);
    EXPECT_TRUE(wrapper.Constructed);
    EXPECT_EQ(wrapper.Raw.data(), input.data() + 2);
    const TKvAsn1Element octets = children.Children(wrapper).Next(0x04);
    EXPECT_EQ(ByteArray(octets.Content.begin(), octets.Content.end()), (ByteArray{'A', 'B'}));
    EXPECT_FALSE(children.PeekIs(0x05));
    EXPECT_FALSE(children.NextIf(0x05).has_value());
    const TKvAsn1Element high = children.Next();
    EXPECT_EQ(high.Class, 3);
    EXPECT_EQ(high.TagNumber, 200u);
    EXPECT_FALSE(high.Is(high.TagId()));
    EXPECT_EQ(high.HeaderSize(), 4u);
    EXPECT_THROW(children.ExpectEnd(), EQoDERError);
    EXPECT_TRUE(children.NextIf(0x05).has_value());
    EXPECT_NO_THROW(children.ExpectEnd());
    EXPECT_THROW(children.Next(), EQoDERError);
    EXPECT_THROW(TQoDerReader(input).Children(octets), EQoDERError);
}

TEST(DerReader, IndefiniteElementsUnderBerRules) {
    const ByteArray input = Hex("30 80 04 02 41 42 30 80 00 00 00 00");
    const TKvAsn1Element outer = Asn1ReadExact(input, arBER);
    EXPECT_TRUE(outer.Indefinite);
    EXPECT_EQ(outer.Raw.size(), input.size());
    EXPECT_EQ(outer.Content.size(), input.size() - 4);  // header and end-of-contents aside
    TQoDerReader children = TQoDerReader(input, arBER).Children(outer);
    EXPECT_EQ(children.Next(0x04).Raw.size(), 4u);
    const TKvAsn1Element inner = children.Next(0x30);
    EXPECT_TRUE(inner.Indefinite);
    EXPECT_TRUE(inner.Content.empty());
    EXPECT_NO_THROW(children.ExpectEnd());
    // The first element of a longer input, and a wrong tag that reads nothing.
    const ByteArray two = Hex("02 01 05 02 01 06");
    EXPECT_EQ(Asn1ReadFirst(two).Raw.size(), 3u);
    TQoDerReader reader(two);
    EXPECT_THROW(reader.Next(0x04), EQoDERError);
    EXPECT_EQ(reader.Next(0x02).Content[0], 5);
}

TEST(DerReader, NestingIsBounded) {
    ByteArray deep;
    for (int i = 0; i < asn1MaxTreeDepth + 1; ++i) deep.insert(deep.begin(), {0x30, 0x80});
    for (int i = 0; i < asn1MaxTreeDepth + 1; ++i) deep.insert(deep.end(), {0x00, 0x00});
    EXPECT_THROW(Asn1ReadExact(deep, arBER), EQoASN1RestrictionViolationError);
    deep.erase(deep.begin(), deep.begin() + 2);
    deep.resize(deep.size() - 2);
    EXPECT_NO_THROW(Asn1ReadExact(deep, arBER));
}

TEST(DerReader, SmallIntegersInTheirShortestForm) {
    const struct {
        const char* Hex;
        int64_t Value;  // -1: refused
    } cases[] = {{"02 01 00", 0},
                 {"02 01 7F", 127},
                 {"02 02 00 80", 128},
                 {"02 02 00 05", -1},
                 {"02 01 80", -1},
                 {"02 00", -1},
                 {"04 01 01", -1},
                 {"02 04 7F FF FF FF", INT32_MAX},
                 {"02 05 00 80 00 00 00", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hex);
        const ByteArray input = Hex(c.Hex);
        const TKvAsn1Element e = Asn1ReadExact(input);
        if (c.Value < 0)
            EXPECT_THROW(Asn1SmallInteger(e), EQoDERError);
        else
            EXPECT_EQ(Asn1SmallInteger(e), static_cast<uint32_t>(c.Value));
    }
}

// Each typed getter on the forms DER allows and on the near misses it must refuse; Value is
// what the getter returns, printed (hex for octets), or empty when the read must fail.
enum TKvGetter {
    gUint64,
    gImplicitUint64,
    gInteger,
    gUnsigned,
    gBoolean,
    gImplicitBoolean,
    gOid,
    gBitString,
    gNull,
    gTime,
    gOctetString
};

std::string Describe(TQoDerReader& r, TKvGetter getter) {
    const TKvAsn1Tag implicit1 = TKvAsn1Tag::ContextPrimitive(1);
    switch (getter) {
        case gUint64:
            return std::to_string(r.ReadUint64());
        case gImplicitUint64:
            return std::to_string(r.ReadUint64(implicit1));
        case gInteger:
            return test::ToHex(r.ReadInteger());
        case gUnsigned:
            return test::ToHex(r.ReadUnsignedInteger());
        case gBoolean:
            return r.ReadBoolean() ? "true" : "false";
        case gImplicitBoolean:
            return r.ReadBoolean(implicit1) ? "true" : "false";
        case gOid:
            return test::ToHex(r.ReadOid());
        case gBitString:
            return test::ToHex(r.ReadBitString());
        case gNull:
            r.ReadNull();
            return "null";
        case gTime: {
            const TDateTime t = r.ReadTime();
            return FormatIsoUtcTime(t) + " " + std::to_string(DecodeDateTime(t).Millisecond);
        }
        case gOctetString:
            return test::ToHex(r.ReadOctetString());
    }
    return {};
}

TEST(DerReader, TypedGettersTakeOnlyTheDerForm) {
    const struct {
        const char* Name;
        TKvGetter Getter;
        std::string Hex;
        std::string Value;  // empty: refused
    } cases[] = {
        {"zero", gUint64, "02 01 00", "0"},
        {"sign octet before a high bit", gUint64, "02 02 00 80", "128"},
        {"largest 64-bit value", gUint64, "02 09 00 FF FF FF FF FF FF FF FF",
         "18446744073709551615"},
        {"beyond 64 bits", gUint64, "02 09 01 00 00 00 00 00 00 00 00", ""},
        {"non-minimal leading zero", gUint64, "02 02 00 05", ""},
        {"negative", gUint64, "02 01 FF", ""},
        {"empty INTEGER", gUint64, "02 00", ""},
        {"INTEGER where an implicit tag is asked", gImplicitUint64, "02 01 05", ""},
        {"implicit [1] INTEGER", gImplicitUint64, "81 01 05", "5"},
        {"implicit [1] non-minimal", gImplicitUint64, "81 02 00 05", ""},
        {"constructed [1] is not the implicit tag", gImplicitUint64, "A1 03 02 01 05", ""},
        {"negative INTEGER of any size", gInteger, "02 02 FF 7F", "ff7f"},
        {"non-minimal negative", gInteger, "02 02 FF 80", ""},
        {"magnitude without its sign octet", gUnsigned, "02 03 00 80 01", "8001"},
        {"magnitude of zero", gUnsigned, "02 01 00", "00"},
        {"negative magnitude", gUnsigned, "02 01 80", ""},
        {"TRUE", gBoolean, "01 01 FF", "true"},
        {"FALSE", gBoolean, "01 01 00", "false"},
        {"BOOLEAN 01", gBoolean, "01 01 01", ""},
        {"BOOLEAN of two octets", gBoolean, "01 02 00 00", ""},
        {"implicit [1] BOOLEAN 01", gImplicitBoolean, "81 01 01", ""},
        {"implicit [1] TRUE", gImplicitBoolean, "81 01 FF", "true"},
        {"OBJECT IDENTIFIER", gOid, "06 03 2A 86 48", "2a8648"},
        {"OCTET STRING where an OID is asked", gOid, "04 01 2A", ""},
        {"BIT STRING of whole octets", gBitString, "03 02 00 A0", "a0"},
        {"BIT STRING with unused bits", gBitString, "03 02 04 A0", ""},
        {"NULL", gNull, "05 00", "null"},
        {"OCTET STRING", gOctetString, "04 02 41 42", "4142"},
        {"constructed OCTET STRING", gOctetString, "24 03 04 01 41", ""},
        {"UTCTime", gTime, "17 0D 323430333035303730383039 5A", "2024-03-05T07:08:09Z 0"},
        {"UTCTime of the last century", gTime, "17 0D 393931323331323335393539 5A",
         "1999-12-31T23:59:59Z 0"},
        {"UTCTime without Z", gTime, "17 0C 323430333035303730383039", ""},
        {"UTCTime without seconds", gTime, "17 0B 32343033303530373038 5A", ""},
        {"UTCTime with an offset", gTime, "17 11 323430333035303730383039 2B30313030", ""},
        {"UTCTime with a fraction", gTime, "17 0F 323430333035303730383039 2E35 5A", ""},
        {"UTCTime in month 13", gTime, "17 0D 323431333035303730383039 5A", ""},
        {"GeneralizedTime", gTime, "18 0F 3230323430333035303730383039 5A",
         "2024-03-05T07:08:09Z 0"},
        {"GeneralizedTime with a fraction", gTime, "18 13 3230323430333035303730383039 2E313235 5A",
         "2024-03-05T07:08:09Z 125"},
        {"GeneralizedTime with a short fraction", gTime,
         "18 11 3230323430333035303730383039 2E35 5A", "2024-03-05T07:08:09Z 500"},
        {"GeneralizedTime with a trailing zero in the fraction", gTime,
         "18 12 3230323430333035303730383039 2E3530 5A", ""},
        {"GeneralizedTime with a point and no digit", gTime,
         "18 10 3230323430333035303730383039 2E 5A", ""},
        {"GeneralizedTime without Z", gTime, "18 0E 3230323430333035303730383039", ""},
        {"GeneralizedTime on 30 February", gTime, "18 0F 3230323430323330303730383039 5A", ""},
        {"GeneralizedTime with a comma", gTime, "18 11 3230323430333035303730383039 2C35 5A", ""},
        {"time of another type", gTime, "04 0D 323430333035303730383039 5A", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ByteArray input = Hex(c.Hex);
        TQoDerReader reader(input);
        if (c.Value.empty()) {
            EXPECT_THROW(Describe(reader, c.Getter), EQoASN1Error);
        } else {
            EXPECT_EQ(Describe(reader, c.Getter), c.Value);
        }
    }
}

TEST(DerReader, OptionalElementsAndDefaults) {
    // SEQUENCE { [0] IMPLICIT INTEGER 7, BOOLEAN TRUE } with the optional [1] absent.
    const ByteArray input = Hex("30 06 80 01 07 01 01 FF");
    TQoDerReader outer(input);
    TQoDerReader r = outer.ReadConstructed(asn1tag::Sequence);
    EXPECT_EQ(r.ReadOptionalUint64(TKvAsn1Tag::ContextPrimitive(1)), std::nullopt);
    EXPECT_EQ(r.ReadUint64OrDefault(TKvAsn1Tag::ContextPrimitive(0), 1), 7u);
    EXPECT_FALSE(r.ReadOptionalConstructed(TKvAsn1Tag::ContextConstructed(2)));
    EXPECT_TRUE(r.ReadBooleanOrDefault(asn1tag::Boolean, false));
    EXPECT_FALSE(r.ReadBooleanOrDefault(asn1tag::Boolean, false));  // at the end: the default
    EXPECT_EQ(r.ReadUint64OrDefault(asn1tag::Integer, 3), 3u);
    r.ExpectEnd();
    outer.ExpectEnd();
    // A present element of the wrong form is an error, not the default.
    const ByteArray bad = Hex("80 02 00 07");
    TQoDerReader b(bad);
    EXPECT_THROW(b.ReadUint64OrDefault(TKvAsn1Tag::ContextPrimitive(0), 1), EQoDERError);
}

TEST(DerReader, TagsOfAnyNumberAndClass) {
    // [APPLICATION 200] constructed holding [PRIVATE 31] primitive.
    const ByteArray input = Hex("7F 81 48 03 DF 1F 00");
    TQoDerReader r(input);
    const TKvAsn1Tag outer(tcApplication, true, 200);
    ASSERT_EQ(r.PeekTag(), outer);
    EXPECT_FALSE(r.PeekIs(TKvAsn1Tag(tcApplication, true, 72)));
    TQoDerReader inner = r.ReadConstructed(outer);
    EXPECT_TRUE(inner.Next(TKvAsn1Tag(tcPrivate, false, 31)).Content.empty());
    EXPECT_EQ(r.PeekTag(), std::nullopt);
}

}  // namespace
}  // namespace tessary
