/*
 * Checks the distinguished-name class against names that OpenSSL encodes and Python's cryptography
 * reads back, and against short DER and text samples written by hand. MakeName turns a subject
 * string into reference DER plus one text line per attribute, and Describe renders a loaded name
 * in the same line format, so the two readings compare as strings. The remaining tests load or
 * build names in memory. Tests share no state, but within a test later checks build on the object
 * as earlier steps left it.
 */
#include "pki/names/relative_distinguished_name.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/text.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

// Names written by OpenSSL: the subject DER and, per attribute, "oid tag group value-hex" as
// read by Python's cryptography (the RDN index is the group).
struct OracleName {
    ByteArray Der;
    std::vector<std::string> Attributes;
};

// File names inside dir are fixed, so a second call overwrites the first one's files; the result
// is held in memory by then.
OracleName MakeName(const test::TempDir& dir, const std::string& stringMask,
                    const std::string& subject) {
    test::WriteTextFile(dir / "req.cnf", "[req]\ndistinguished_name=dn\nstring_mask=" + stringMask +
                                             "\nprompt=no\n[dn]\n");
    test::RunOk("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                dir / "k.pem" + " -out " + dir / "c.der" + " -outform DER -days 2 -utf8 " +
                "-multivalue-rdn -config " + dir / "req.cnf" + " -subj " +
                test::ShellQuote(subject) + " 2>/dev/null");
    const char* script =
        "import sys\n"
        "from cryptography import x509\n"
        "c = x509.load_der_x509_certificate(open(sys.argv[1],'rb').read())\n"
        "print(c.subject.public_bytes().hex())\n"
        "for g, rdn in enumerate(c.subject.rdns):\n"
        "  for a in sorted(rdn, key=lambda a: a.public_bytes() if hasattr(a,'public_bytes') else "
        "b''):\n"
        "    print(a.oid.dotted_string, a._type.value, g, a.value.encode('utf-8').hex())\n";
    test::WriteTextFile(dir / "n.py", script);
    // The space inside "n.py " is what separates the script path from its argument.
    std::istringstream out(test::RunOk(test::Python() + " " + dir / "n.py " + dir / "c.der"));
    OracleName name;
    std::string line;
    std::getline(out, line);
    name.Der = FromHex(line);
    while (std::getline(out, line)) name.Attributes.push_back(line);
    return name;
}

// The tag decides how a value decodes; the text then goes back to UTF-8 hex, so a BMPString and a
// UTF8String of the same text print the same value and differ in the tag.
std::vector<std::string> Describe(const TQoRelativeDistinguishedName& rdn) {
    std::vector<std::string> out;
    for (int i = 0; i < rdn.Count(); ++i)
        out.push_back(OidToText(rdn.GetOIDs(i)) + " " + std::to_string(rdn.GetTags(i)) + " " +
                      std::to_string(rdn.GetGroup(i)) + " " +
                      ToHex(BytesFromText(RDNValueText(rdn.GetValues(i), rdn.GetTags(i)))));
    return out;
}

TEST(RelativeDistinguishedName, OpenSslNamesReadCompareAndReencodeExactly) {
    test::TempDir dir;
    // A multi-valued RDN whose SET members OpenSSL sorts; UTF-8 text; PrintableString country.
    const std::string subject =
        "/C=DE/O=Gr\xC3\xBC\xC3\x9F"
        "e AG+OU=Unit 7/CN=Signer \xE2\x82\xAC";
    const OracleName utf8 = MakeName(dir, "utf8only", subject);
    const OracleName printable = MakeName(dir, "default", "/C=DE/O=Plain/CN=Same");
    const OracleName utf8Plain = MakeName(dir, "utf8only", "/C=DE/O=Plain/CN=Same");

    for (const OracleName* name : {&utf8, &printable, &utf8Plain}) {
        TQoRelativeDistinguishedName rdn;
        ASSERT_TRUE(rdn.LoadFromBytes(name->Der));
        std::vector<std::string> got = Describe(rdn);
        std::vector<std::string> want = name->Attributes;
        // The order of members inside a SET may differ between the two readers. The group number
        // in each line still ties an attribute to its RDN.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(ToHex(rdn.SaveToBytes()), ToHex(name->Der));
    }

    TQoRelativeDistinguishedName a, b, c;
    ASSERT_TRUE(a.LoadFromBytes(utf8.Der));
    EXPECT_EQ(a.GetGroup(1), a.GetGroup(2));  // O and OU share one SET
    EXPECT_EQ(a.GetFirstStringValueByOID(RdnOidCommonName()), "Signer \xE2\x82\xAC");
    EXPECT_EQ(a.GetTags(a.IndexOf(RdnOidCountry())), 0x13);
    ASSERT_TRUE(b.LoadFromBytes(printable.Der));
    ASSERT_TRUE(c.LoadFromBytes(utf8Plain.Der));
    EXPECT_EQ(b.GetTags(b.IndexOf(RdnOidOrganization())), 0x13);
    EXPECT_EQ(c.GetTags(c.IndexOf(RdnOidOrganization())), 0x0C);
    // Same bytes, different string type: different by bytes, equal as text.
    EXPECT_FALSE(CompareRDN(b, c));
    EXPECT_TRUE(b.Contains(c, true));
    EXPECT_FALSE(b.Contains(c, false));
    EXPECT_TRUE(CompareRDNAsStrings(b, c));
    EXPECT_TRUE(CompareRDN(a, a));
    EXPECT_FALSE(CompareRDN(a, b));
}

TEST(RelativeDistinguishedName, BuildingGroupsAndLookups) {
    TQoRelativeDistinguishedName rdn;
    EXPECT_EQ(rdn.Add(RdnOidCommonName(), BytesFromText("a"), 0x0C), 0);
    EXPECT_EQ(rdn.Add(RdnOidOrganizationalUnit(), BytesFromText("b"), 0), 1);
    EXPECT_EQ(rdn.GetTags(1), 4);
    // Two added attributes are two SETs; the tag-0 value is written as an OCTET STRING.
    EXPECT_EQ(ToHex(rdn.SaveToBytes()),
              "3018310a300806035504030c0161310a300806035504"
              "0b040162");
    // Joining group 0 merges the SETs. Each attribute takes 10 bytes, so the outer length falls
    // from 2 * (2 + 10) = 24 (0x18) to 2 + 20 = 22 (0x16).
    rdn.SetGroup(1, 0);
    EXPECT_EQ(ToHex(rdn.SaveToBytes()),
              "30163114300806035504030c0161300806035504"
              "0b040162");

    // Here the attributes come in the other order and in two SETs, while rdn holds them in one, so
    // equality depends on neither order nor grouping.
    TQoRelativeDistinguishedName reordered;
    reordered.Add(RdnOidOrganizationalUnit(), BytesFromText("b"), 4);
    reordered.Add(RdnOidCommonName(), BytesFromText("a"), 0x0C);
    EXPECT_TRUE(CompareRDN(rdn, reordered));
    EXPECT_TRUE(NonstrictCompareRDN(TQoRelativeDistinguishedName(), rdn));
    EXPECT_TRUE(rdn.Contains(TQoRelativeDistinguishedName(), false));

    EXPECT_EQ(rdn.IndexOf(RdnOidCountry()), -1);
    EXPECT_TRUE(rdn.GetFirstValueByOID(RdnOidCountry()).empty());
    rdn.Add(RdnOidCommonName(), BytesFromText("c,d"), 0x13);
    EXPECT_EQ(rdn.GetStringValuesByOID(RdnOidCommonName()), "a,c,d");
    EXPECT_EQ(rdn.GetStringValuesByOID(RdnOidCommonName(), "; ", true), "a; c\\,d");
    TQoByteArrayList values;
    rdn.GetValuesByOID(RdnOidCommonName(), &values);
    EXPECT_EQ(values.Count(), 2);

    // Growing from 3 to 5 fills the new slots with tag 4 and puts them in groups of their own.
    rdn.SetCount(5);
    EXPECT_EQ(rdn.GetTags(4), 4);
    EXPECT_EQ(rdn.GetGroup(4), rdn.GetGroup(3) + 1);
    rdn.SetCount(2);
    // Removing an index past the end does nothing, whereas reading one throws.
    rdn.Remove(7);
    EXPECT_EQ(rdn.Count(), 2);
    EXPECT_THROW(rdn.GetOIDs(2), EKorvaneError);

    TQoRelativeDistinguishedName copy = rdn;  // Assign
    EXPECT_TRUE(CompareRDN(copy, rdn));
}

TEST(RelativeDistinguishedName, MalformedNamesStopWithFalse) {
    // Outer and inner lengths agree in these samples, so the failure comes from a wrong type or
    // element count, not from truncation. Attributes read before the bad element are kept: the
    // last sample leaves 1.
    struct Case {
        const char* Der;
        int Count;  // attributes kept
    } cases[] = {
        {"3100", 0},                                                 // not a SEQUENCE
        {"30020500", 0},                                             // element not a SET
        {"3007 3105 3003 060155", 0},                                // pair of one element
        {"300c 3104 0500 0500 3104 3002 0500", 0},                   // SET member not a SEQUENCE
        {"3014 310a 3008 0603550403 0c0161 3106 3004 05000500", 1},  // OID missing in 2nd
    };
    for (const auto& c : cases) {
        std::string hex = c.Der;
        std::erase(hex, ' ');
        TQoRelativeDistinguishedName rdn;
        EXPECT_FALSE(rdn.LoadFromBytes(FromHex(hex))) << hex;
        EXPECT_EQ(rdn.Count(), c.Count) << hex;
    }
    // A constructed value keeps its identifier octet as the tag and re-encodes exactly.
    const ByteArray der = FromHex("300f310d300b0603550403 3004 0c026869");
    TQoRelativeDistinguishedName rdn;
    ASSERT_TRUE(rdn.LoadFromBytes(der));
    EXPECT_EQ(rdn.GetTags(0), 0x30);
    EXPECT_EQ(rdn.SaveToBytes(), der);
}

TEST(RelativeDistinguishedName, TextFormsAndPreparation) {
    TQoRelativeDistinguishedName rdn;
    rdn.Add(RdnOidCountry(), BytesFromText("DE"), 0x13);
    rdn.Add(TextToOid("1.2.3.4"), FromHex("00410042"), 0x1E);
    // The leading ff fe marks little-endian order, so 41 00 42 00 reads as AB and the mark is
    // dropped; without a mark the units are big-endian.
    rdn.Add(RdnOidCommonName(), FromHex("fffe41004200"), 0x1E);
    EXPECT_EQ(rdn.SaveToDNString(), "/C=DE/1.2.3.4=AB/CN=AB");

    TQoRelativeDistinguishedName parsed;
    // Names are trimmed on both sides, but a value keeps its leading space and loses the trailing
    // one. The part without an equals sign is skipped and does not fail the load.
    EXPECT_TRUE(parsed.LoadFromDNString(" /CN = x / emailAddress=a@b /junk/2.5.4.10=O", false));
    EXPECT_EQ(parsed.SaveToDNString(), "/CN= x/E=a@b/O=O");
    EXPECT_FALSE(parsed.LoadFromDNString("/CN=x/Bad=y", false));
    EXPECT_TRUE(parsed.LoadFromDNString("/CN=x/Bad=y", true));
    EXPECT_EQ(parsed.Count(), 1);

    EXPECT_EQ(EscapeRDNText(" #a+b\x01 "), "\\20#a\\+b\\01\\20");
    EXPECT_EQ(EscapeRDNText("#x"), "\\#x");
    // The outer runs of white space shrink to one space, the inner run stays two, the soft hyphen
    // (C2 AD) disappears and letters are lowered, beyond ASCII too.
    EXPECT_EQ(PrepareRDNText("  Gro\xC3\x9F\xC2\xAD  \xC3\x84G\t"), " gro\xC3\x9F  \xC3\xA4g ");
    EXPECT_EQ(PrepareRDNText(""), "");
}

}  // namespace
}  // namespace tessary
