// PKCS#11 URIs as /k reads them: the attributes of RFC 7512 with percent-encoding, the query
// (module and PIN), what is refused and why, and the URI written back (never with the PIN).
#include "crypto/pkcs11/pkcs11_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {

TEST(Pkcs11Uri, ReadsPathAndQueryAttributes) {
    TKvPkcs11Uri uri;
    ASSERT_EQ(ParsePkcs11Uri("PKCS11:token=My%20Token;manufacturer=SoftHSM%20project;serial=0042;"
                             "model=SoftHSM%20v2;object=code%3Bsign;id=%01%FF;type=private;"
                             "slot-id=7;slot-description=Slot%201;slot-manufacturer=M;"
                             "library-manufacturer=L;library-description=D;library-version=2.6"
                             "?module-path=%2Fusr%2Flib%2Fm.so&pin-value=12%2634&pin-source=file:"
                             "/tmp/pin&module-name=softhsm2&x-vendor=ignored",
                             uri),
              "");
    EXPECT_EQ(uri.Token, "My Token");
    EXPECT_EQ(uri.Manufacturer, "SoftHSM project");
    EXPECT_EQ(uri.Serial, "0042");
    EXPECT_EQ(uri.Model, "SoftHSM v2");
    EXPECT_EQ(uri.Object, "code;sign");
    EXPECT_EQ(uri.Id, (ByteArray{0x01, 0xFF}));
    EXPECT_EQ(uri.Type, "private");
    EXPECT_EQ(uri.SlotId, 7ul);
    EXPECT_EQ(uri.SlotDescription, "Slot 1");
    EXPECT_EQ(uri.SlotManufacturer, "M");
    EXPECT_EQ(uri.LibraryManufacturer, "L");
    EXPECT_EQ(uri.LibraryDescription, "D");
    EXPECT_EQ(uri.LibraryVersion, "2.6");
    EXPECT_EQ(uri.ModulePath, "/usr/lib/m.so");
    ASSERT_TRUE(uri.PinValue.has_value());
    EXPECT_EQ(*uri.PinValue, "12&34");
    EXPECT_EQ(uri.PinSource, "file:/tmp/pin");
    EXPECT_EQ(uri.ModuleName, "softhsm2");
}

TEST(Pkcs11Uri, AbsentAndEmptyAttributesDiffer) {
    TKvPkcs11Uri uri;
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:object=;token=A B", uri), "");
    EXPECT_FALSE(uri.Serial.has_value());
    EXPECT_EQ(uri.Object, "");
    EXPECT_EQ(uri.Token, "A B");  // a blank typed as such is taken as meant
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:", uri), "");
    EXPECT_FALSE(uri.Token.has_value());
}

TEST(Pkcs11Uri, RefusesWhatItCannotMatchSafely) {
    struct Case {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"token=A", "begins with \"pkcs11:\""},
        {"pkcs1:token=A", "begins with \"pkcs11:\""},
        {"pkcs11:token=A;token=B", "\"token\" is given twice"},
        {"pkcs11:id=%01;id=%02", "\"id\" is given twice"},
        {"pkcs11:token=%4", "not well encoded"},
        {"pkcs11:id=%zz", "not well encoded"},
        {"pkcs11:token=a\nb", "not well encoded"},
        {"pkcs11:tokenA", "not a name=value pair"},
        {"pkcs11:=A", "not a name=value pair"},
        {"pkcs11:label=A", "\"label\", which the tool does not know"},
        {"pkcs11:type=key", "not one RFC 7512 names"},
        {"pkcs11:slot-id=x", "slot-id is not a number"},
        {"pkcs11:slot-id=99999999999999999999999", "slot-id is not a number"},
        {"pkcs11:slot-id=18446744073709551616", "too large"},
        {"pkcs11:token=A?pin-value=1&pin-value=2", "\"pin-value\" is given twice"},
        {"pkcs11:token=A?pin-value=%G0", "\"pin-value\" is not well encoded"},
        {"pkcs11:token=A?pin-value1234", "a query attribute is not a name=value pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TKvPkcs11Uri uri;
        const std::string reason = ParsePkcs11Uri(c.Text, uri);
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos);
        EXPECT_EQ(reason.find("1234"), std::string::npos);  // never the PIN
        EXPECT_FALSE(uri.Token.has_value());                // a failed read keeps nothing
    }
    TKvPkcs11Uri uri;
    EXPECT_EQ(ParsePkcs11Uri("pkcs11:token=A" + std::string(kPkcs11UriMaxLength, 'x'), uri),
              "the URI is too long");
}

TEST(Pkcs11Uri, WritesBackWithoutThePin) {
    TKvPkcs11Uri uri;
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:object=a b;token=T%C3%BC;id=%01%41;type=private?pin-value="
                             "secret&pin-source=/p&module-path=/m%20n.so",
                             uri),
              "");
    const std::string written = FormatPkcs11Uri(uri);
    EXPECT_EQ(written,
              "pkcs11:token=T%C3%BC;object=a%20b;id=%01%41;type=private?module-path=%2Fm%20n.so");
    TKvPkcs11Uri again;
    ASSERT_EQ(ParsePkcs11Uri(written, again), "");
    EXPECT_EQ(again.Object, "a b");
    EXPECT_EQ(again.Id, (ByteArray{0x01, 0x41}));
    EXPECT_FALSE(again.PinValue.has_value());
    EXPECT_FALSE(again.PinSource.has_value());
}

}  // namespace
}  // namespace tessary
