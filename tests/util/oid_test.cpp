#include "util/oid.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::FromHex;

TEST(Oid, TextToContentBytesAndBack) {
    struct Case {
        const char* Text;
        const char* Hex;
        const char* Back;  // what OidToText gives (null: same as Text)
    } cases[] = {
        {"1.3.6.1.4.1.311.3.3.1", "2b0601040182370303 01", nullptr},
        {"2.5.4.3", "550403", nullptr},
        {"1.2.", "2a", "1.2"},
        {"0.0", "00", nullptr},
        {"2.39", "77", nullptr},
        {"1.2.0.127.128.2147483647", "2a007f81 0087ffffff7f", nullptr},
    };
    for (const auto& c : cases) {
        std::string hex = c.Hex;
        std::erase(hex, ' ');
        EXPECT_EQ(TextToOid(c.Text), FromHex(hex)) << c.Text;
        EXPECT_EQ(OidToText(FromHex(hex)), c.Back ? c.Back : c.Text) << c.Text;
    }
}

TEST(Oid, MalformedTextIsRejected) {
    for (const char* text : {"", "1", "1.", "3.1", "1.40", "2.40", "2.999", "1.2.x", "1.2.-5",
                             "1.2..3", ".1.2", "1.2.2147483648", "01x.2", " 1.2"}) {
        try {
            TextToOid(text);
            ADD_FAILURE() << text;
        } catch (const EQoOIDError& e) {
            EXPECT_STREQ(e.what(), "Invalid object identifier");
            EXPECT_EQ(e.ErrorCode(), 0);
        }
    }
}

TEST(Oid, ContentBytesReadLeniently) {
    EXPECT_EQ(OidToText({}), "");
    EXPECT_EQ(OidToText(FromHex("8837")), "2.999");
    EXPECT_EQ(OidToText(FromHex("2a86")), "1.2.6");  // unterminated last arc closes
    EXPECT_EQ(OidToText(FromHex("50")), "2.0");
}

// Every arc size class, checked against OpenSSL's own encoder.
TEST(Oid, MatchesOpenSslEncoding) {
    test::TempDir dir;
    for (const char* text :
         {"1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.2.1", "1.3.6.1.4.1.311.2.1.12",
          "0.4.0.127.0.7.1.1.4.1.6", "1.2.3.4294967295"}) {
        const std::string out = dir / "oid.der";
        test::RunOk("openssl asn1parse -noout -genstr " +
                    test::ShellQuote(std::string("OID:") + text) + " -out " + out);
        const ByteArray der = test::ReadFile(out);
        ASSERT_GE(der.size(), 2u);
        const ByteArray content(der.begin() + 2, der.end());
        EXPECT_EQ(OidToText(content), text);
        if (std::string(text) != "1.2.3.4294967295") {
            EXPECT_EQ(TextToOid(text), content) << text;
        } else {
            EXPECT_THROW(TextToOid(text), EQoOIDError);  // arcs stop at 2^31-1 when writing
        }
    }
}

}  // namespace
}  // namespace tessary
