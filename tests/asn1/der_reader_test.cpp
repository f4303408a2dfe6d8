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

}  // namespace
}  // namespace tessary
