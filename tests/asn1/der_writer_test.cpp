// The DER writer: each value in its one DER form, nesting with lengths of every size, SET OF in
// the order of the encodings, and what it writes read back by the reader and by openssl.
#include "asn1/der_writer.h"

#include <gtest/gtest.h>

#include "asn1/der_reader.h"
#include "support/test_support.h"
#include "util/secure_memory.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

std::string Written(const auto& body) { return ToHex(DerBuild(body)); }

TEST(DerWriter, ValuesInTheirDerForm) {
    using W = TQoDerWriter<>;
    const struct {
        const char* Name;
        std::function<void(W&)> Body;
        const char* Hex;
    } cases[] = {
        {"integer zero", [](W& w) { w.AddUint64(0); }, "020100"},
        {"integer with a sign octet", [](W& w) { w.AddUint64(128); }, "02020080"},
        {"largest integer", [](W& w) { w.AddUint64(UINT64_MAX); }, "020900ffffffffffffffff"},
        {"magnitude with leading zeros", [](W& w) { w.AddUnsignedInteger(FromHex("000080")); },
         "02020080"},
        {"empty magnitude", [](W& w) { w.AddUnsignedInteger({}); }, "020100"},
        {"implicit [0] integer", [](W& w) { w.AddUint64(5, TKvAsn1Tag::ContextPrimitive(0)); },
         "800105"},
        {"booleans", [](W& w) { w.AddBoolean(true).AddBoolean(false); }, "0101ff010100"},
        {"null", [](W& w) { w.AddNull(); }, "0500"},
        {"oid", [](W& w) { w.AddOid(FromHex("2a864886f70d010702")); }, "06092a864886f70d010702"},
        {"bit string", [](W& w) { w.AddBitString(FromHex("a0")); }, "030200a0"},
        {"utc time", [](W& w) { w.AddUtcTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)); },
         "170d3234303330353037303830395a"},
        {"generalized time",
         [](W& w) { w.AddGeneralizedTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)); },
         "180f32303234303330353037303830395a"},
        {"tag number 200", [](W& w) { w.Add(TKvAsn1Tag(tcApplication, false, 200), {}); },
         "5f814800"},
        {"explicit [0] around a sequence",
         [](W& w) {
             w.AddConstructed(TKvAsn1Tag::ContextConstructed(0),
                              [](W& e) { e.AddSequence([](W& s) { s.AddNull(); }); });
         },
         "a00430020500"},
        {"raw element kept as given", [](W& w) { w.AddRaw(FromHex("3003020105")); }, "3003020105"},
        {"set of in the order of the encodings",
         [](W& w) {
             w.AddSetOf([](W& s) { s.AddUint64(0x1234).AddOctetString({}).AddUint64(1); });
         },
         "3109020101020212340400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Written(c.Body), c.Hex);
    }
}

TEST(DerWriter, NestedLengthsOfEverySizeReadBack) {
    // Content sizes on each side of the length forms, nested three deep.
    for (size_t size : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
        SCOPED_TRACE(size);
        const ByteArray payload(size, 0x41);
        const ByteArray der = DerBuild([&](auto& w) {
            w.AddSequence([&](auto& s) {
                s.AddConstructed(TKvAsn1Tag::ContextConstructed(3),
                                 [&](auto& e) { e.AddOctetString(payload); });
                s.AddUint64(size);
            });
        });
        TQoDerReader top(der);
        TQoDerReader seq = top.ReadConstructed(asn1tag::Sequence);
        top.ExpectEnd();
        TQoDerReader tagged = seq.ReadConstructed(TKvAsn1Tag::ContextConstructed(3));
        EXPECT_TRUE(std::ranges::equal(tagged.ReadOctetString(), payload));
        EXPECT_EQ(seq.ReadUint64(), size);
        seq.ExpectEnd();
    }
}

TEST(DerWriter, KeepsSecretsInTheCallersStorage) {
    const SecureByteVector der = DerBuild<SecureByteVector>([](auto& w) {
        w.AddSequence([](auto& s) { s.AddUint64(0).AddOctetString(FromHex("00112233")); });
    });
    EXPECT_EQ(ToHex(ByteView(der.data(), der.size())), "3009020100040400112233");
}

TEST(DerWriter, OpensslReadsWhatItWrites) {
    const ByteArray der = DerBuild([](auto& w) {
        w.AddSequence([](auto& s) {
            s.AddOid(FromHex("2a864886f70d010101")).AddNull();
            s.AddUnsignedInteger(FromHex("ff00ff00ff00ff00ff00ff00ff00ff00ff"));
            s.AddBoolean(true);
            s.AddGeneralizedTime(EncodeDateTime(2030, 12, 31, 23, 59, 58, 0));
            s.AddSetOf([](auto& set) { set.AddString(asn1tag::Utf8String, "b").AddNull(); });
        });
    });
    test::TempDir dir;
    const std::string path = dir / "written.der";
    test::WriteFile(path, der);
    const std::string parsed = test::RunOk("openssl asn1parse -inform DER -in " + path);
    EXPECT_NE(parsed.find("rsaEncryption"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(":FF00FF00FF00FF00FF00FF00FF00FF00FF"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("GENERALIZEDTIME   :20301231235958Z"), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find("error"), std::string::npos) << parsed;
}

}  // namespace
}  // namespace tessary
