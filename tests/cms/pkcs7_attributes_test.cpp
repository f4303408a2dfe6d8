// Attribute lists (DER SET OF order, index rules, reading) and the issuer identifier.
#include "cms/pkcs7_attributes.h"

#include <gtest/gtest.h>

#include "pki/der_builder.h"
#include "pki/pkcs7/pkcs7_content.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::der;

// Attribute types are handed to the list as bare content octets, so the tag and the length octet
// of the DER form are dropped. Cutting exactly two octets holds only while the length fits in one,
// that is for content under 128 octets.
ByteArray OidContent(const std::string& dotted) {
    ByteArray der = Oid(dotted);
    return ByteArray(der.begin() + 2, der.end());
}

// Both attribute sequences begin with 0x30, so the length octet decides the order. The
// messageDigest one is 11 octets of OID plus 36 of SET, 47 or 0x2F; the contentType one is 11 plus
// 13, 24 or 0x18, and so moves to the front.
TEST(Pkcs7Attributes, SortsInDerSetOfOrder) {
    TQoPKCS7Attributes list;
    // messageDigest (SEQUENCE of length 0x2F) first, then contentType (length 0x18).
    list.SetCount(2);
    list.SetAttribute(0, OidContent("1.2.840.113549.1.9.4"));
    list.GetValues(0)->push_back(Octets(ByteArray(32, 0xAB)));
    list.SetAttribute(1, OidContent("1.2.840.113549.1.9.3"));
    list.GetValues(1)->push_back(Oid("1.2.840.113549.1.7.1"));
    // Encoded before the sort, to show at the end that sorting really changed the bytes. The
    // default tag is that of a SET, so the difference comes from the order and not from the first
    // octet.
    ByteArray unsorted = list.Encode();
    list.SortLexicographically();
    EXPECT_EQ(list.GetAttribute(0), OidContent("1.2.840.113549.1.9.3"));
    EXPECT_EQ(list.GetRawAttributeSequence(0)[1], 0x18);
    EXPECT_EQ(list.GetRawAttributeSequence(1)[1], 0x2F);
    // The signed form and the transmitted form differ only in the first byte.
    ByteArray asSet = list.Encode(0x31), asContext = list.Encode(0xA0);
    EXPECT_EQ(asSet[0], 0x31);
    EXPECT_EQ(asContext[0], 0xA0);
    EXPECT_EQ(ByteArray(asSet.begin() + 1, asSet.end()),
              ByteArray(asContext.begin() + 1, asContext.end()));
    EXPECT_NE(unsorted, asSet);

    // Zero padding makes 30 03 06 01 01 and 30 03 06 01 01 00 equal; present raw sequences
    // are used as they are.
    TQoPKCS7Attributes padded;
    padded.SetCount(3);
    padded.SetRawAttributeSequence(0, FromHex("3003060101"));
    padded.SetRawAttributeSequence(1, FromHex("300306010100"));
    padded.SetRawAttributeSequence(2, FromHex("3003060100"));
    padded.SetAttribute(2, FromHex("77"));
    // The raw sequence at index 2 wins by its fifth octet, 00 against 01, and its attribute 77
    // moves with it to index 0. Had SetAttribute made the list rebuild that sequence, it would be
    // longer than three octets and would sort behind the other two.
    padded.SortLexicographically();
    EXPECT_EQ(padded.GetAttribute(0), FromHex("77"));
}

TEST(Pkcs7Attributes, IndexRulesAndCopy) {
    TQoPKCS7Attributes list;
    // Valid indexes are 0 to 2. Outside them a setter does nothing, the getters return a null
    // pointer or an empty array, and Remove returns false, with no exception thrown.
    list.SetCount(3);
    list.SetAttribute(5, FromHex("01"));
    EXPECT_EQ(list.GetValues(5), nullptr);
    EXPECT_TRUE(list.GetAttribute(5).empty());
    EXPECT_FALSE(list.Remove(3));
    list.SetAttribute(1, FromHex("2a03"));
    EXPECT_EQ(list.FindAttribute(FromHex("2a03")), 1);
    EXPECT_EQ(list.FindAttribute(FromHex("2a04")), -1);

    TQoPKCS7Attributes dest;
    dest.SetCount(2);
    dest.SetAttribute(0, FromHex("aa"));
    // Copy appends and does not replace: two entries plus three make five, and source index 1
    // lands at 2 + 1 = 3. A null destination is tolerated.
    list.Copy(&dest);
    ASSERT_EQ(dest.Count(), 5);
    EXPECT_EQ(dest.GetAttribute(0), FromHex("aa"));
    EXPECT_EQ(dest.GetAttribute(3), FromHex("2a03"));
    list.Copy(nullptr);
    EXPECT_TRUE(list.Remove(0));
    EXPECT_EQ(list.Count(), 2);
}

TEST(Pkcs7Attributes, LoadFromBuffer) {
    struct Case {
        const char* Name;
        ByteArray Input;
        bool Ok;
        int Count;
    };
    const ByteArray attr = Seq({Oid("1.2.840.113549.1.9.3"), Set({Oid("1.2.840.113549.1.7.1")})});
    // The truncated case hides its fault below the attribute level: an INTEGER claims five octets
    // where one is left, so the values must be walked too. The last case is a zero length written
    // as 81 00, which DER forbids because the short form would do.
    const Case cases[] = {
        {"empty SET", Set({}), true, 0},
        {"a SEQUENCE", Seq({}), false, 0},
        {"one attribute", Set({attr}), true, 1},
        {"values not a SET", Set({Seq({Oid("1.2.3"), Seq({})})}), false, 0},
        {"two elements", Cat({Set({}), Set({})}), false, 0},
        {"attribute with a third field", Set({Seq({Oid("1.2.3"), Set({}), Null()})}), false, 0},
        {"truncated value inside",
         Set({Seq({Oid("1.2.3"), Set({Element(0x30, {0x02, 0x05, 0x01})})})}), false, 0},
        {"long-form length", ByteArray{0x31, 0x81, 0x00}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoPKCS7Attributes list;
        EXPECT_EQ(list.LoadFromBuffer(c.Input.data(), static_cast<int32_t>(c.Input.size())), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(list.Count(), c.Count);
            // What was accepted has to encode back to the very same octets, which also pins 0x31
            // as the default tag.
            EXPECT_EQ(list.Encode(), c.Input);
        }
    }
}

TEST(Pkcs7Issuer, IssuerAndSerialNumberRoundTrip) {
    // A multi-valued RDN and a serial with a leading zero come back unchanged.
    const ByteArray name = Seq({Set({Seq({Oid("2.5.4.3"), Element(0x0C, {'a'})}),
                                     Seq({Oid("2.5.4.11"), Element(0x13, {'b'})})}),
                                Set({Seq({Oid("2.5.4.10"), Element(0x0C, {'c'})})})});
    const ByteArray input = Seq({name, Int({0x00, 0x8F})});
    TQoDerReader reader(input);
    TQoPKCS7Issuer issuer;
    ASSERT_EQ(issuer.LoadIssuerAndSerialNumber(reader, reader.Next()), 0);
    EXPECT_EQ(issuer.SerialNumber(), ByteArray({0x00, 0x8F}));
    // The list is flat, two entries from the first RDN and one from the second, yet the encoding
    // below restores the grouping. The issuer must therefore remember which entries share an RDN,
    // and Assign must carry that over.
    EXPECT_EQ(issuer.Issuer().Count(), 3);
    EXPECT_EQ(ToHex(issuer.EncodeIssuerAndSerialNumber()), ToHex(input));

    TQoPKCS7Issuer copy;
    copy.Assign(issuer);
    EXPECT_EQ(copy.EncodeIssuerAndSerialNumber(), input);
    copy.Reset();
    EXPECT_EQ(copy.IssuerType(), itIssuerAndSerialNumber);
    EXPECT_TRUE(copy.SerialNumber().empty());

    // Exactly the two fields: a third, or a name that does not read, refuses the whole.
    for (const ByteArray& bad : {Seq({name, Int({0x01}), Null()}), Seq({Seq({Set({})}), Int({1})}),
                                 Seq({Seq({Set({Seq({Oid("2.5.4.3")})})}), Int({1})})}) {
        TQoDerReader badReader(bad);
        // The same issuer object still holds three entries from the good load above, so the zero
        // count shows that a failed load also clears the earlier name.
        EXPECT_EQ(issuer.LoadIssuerAndSerialNumber(badReader, badReader.Next()),
                  PKCS7_ERROR_INVALID_ISSUER);
        EXPECT_EQ(issuer.Issuer().Count(), 0);
    }
}

}  // namespace
}  // namespace tessary
