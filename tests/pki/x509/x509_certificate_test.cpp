// X.509 certificate parsing against what OpenSSL reports for the same certificates, and the
// loader's limits, Base64 forms, serial number rules and private-key attachment.
#include "pki/x509/x509_certificate.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "crypto/provider/algorithm_constants.h"
#include "pki/der_builder.h"
#include "pki/pki_fixtures.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;

ByteArray LoadDer(const std::string& name) { return PkiCertificateDer(name); }

// openssl prints the serial as the signed value in hex ("-7F01" for a negative one).
std::string SerialAsOpenSSLPrints(const ByteArray& der) {
    ByteArray magnitude = der;
    bool negative = !der.empty() && der[0] >= 0x80;
    if (negative) {  // two's complement back to the magnitude
        for (auto& b : magnitude) b = static_cast<uint8_t>(~b);
        for (size_t i = magnitude.size(); i-- > 0;)
            if (++magnitude[i] != 0) break;
    }
    std::string hex = ToHex(magnitude);
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (negative ? "-" : "") + hex;
}

std::map<std::string, std::string> OpenSSLFields(const std::string& name) {
    std::string out = RunOk("openssl x509 -in " + ShellQuote(PkiFixture(name)) +
                            " -noout -serial -subject -issuer -dates -dateopt iso_8601"
                            " -nameopt sep_comma_plus_space,sname,utf8,-esc_msb");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

std::string Iso(TDateTime t) {
    TKvDateTimeParts p = DecodeDateTime(t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
    return text;
}

// "C=DE, O=..., CN=..." from the name record fields that the certificate holds, in the
// certificate's order (only the well-known types used by the fixtures).
std::string NameLine(const TQoRelativeDistinguishedName& rdn) {
    static const std::map<std::string, std::string> names = {
        {"2.5.4.6", "C"},
        {"2.5.4.8", "ST"},
        {"2.5.4.7", "L"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.3", "CN"},
        {"1.2.840.113549.1.9.1", "emailAddress"}};
    std::string out;
    for (int i = 0; i < rdn.Count(); ++i) {
        if (i > 0) out += ", ";
        out += names.at(OidToText(rdn.GetOIDs(i))) + "=" +
               RDNValueText(rdn.GetValues(i), rdn.GetTags(i));
    }
    return out;
}

// A number that "openssl x509 -text" prints after the given label.
int OpenSSLTextNumber(const std::string& name, const std::string& label) {
    std::string text = RunOk("openssl x509 -in " + ShellQuote(PkiFixture(name)) + " -noout -text");
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

std::string StripZeros(std::string hex) {
    size_t start = hex.find_first_not_of('0', hex[0] == '-' ? 1 : 0);
    return hex.substr(0, hex[0] == '-' ? 1 : 0) +
           (start == std::string::npos ? "0" : hex.substr(start));
}

class X509CertificateOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(X509CertificateOracle, FieldsMatchOpenSSL) {
    const std::string name = GetParam();
    ByteArray der = LoadDer(name);
    TQoX509Certificate cert;
    cert.LoadFromBuffer(der);
    auto fields = OpenSSLFields(name);

    EXPECT_EQ(cert.CertificateSize(), static_cast<int32_t>(der.size()));
    EXPECT_EQ(StripZeros(SerialAsOpenSSLPrints(GetOriginalSerialNumber(cert))),
              StripZeros(fields["serial"]));
    EXPECT_EQ(NameLine(cert.SubjectRDN()), fields["subject"]);
    EXPECT_EQ(NameLine(cert.IssuerRDN()), fields["issuer"]);
    EXPECT_EQ(Iso(cert.ValidFrom()), fields["notBefore"]);
    EXPECT_EQ(Iso(cert.ValidTo()), fields["notAfter"]);
    EXPECT_EQ(cert.Version(), OpenSSLTextNumber(name, "Version: "));
    EXPECT_EQ(cert.PublicKeyAlgorithm(), certAlgRSAEncryption);
    EXPECT_EQ(cert.SignatureAlgorithm(), certAlgSHA256RSA);
    EXPECT_EQ(cert.GetPublicKeySize(), OpenSSLTextNumber(name, "Public-Key: ("));
    EXPECT_FALSE(cert.PrivateKeyExists());

    // Key identifiers as openssl prints them ("AB:CD:..."), or their absence.
    std::string ski = test::Run("openssl x509 -in " + ShellQuote(PkiFixture(name)) +
                                " -noout -ext subjectKeyIdentifier")
                          .Out;
    size_t nl = ski.find('\n');
    std::string expected = nl == std::string::npos ? "" : ski.substr(nl + 1);
    expected.erase(
        std::remove_if(
            expected.begin(), expected.end(),
            [](char c) { return c == ':' || std::isspace(static_cast<unsigned char>(c)); }),
        expected.end());
    EXPECT_EQ(cert.Extensions().Included(ceSubjectKeyIdentifier), !expected.empty());
    std::string ours = ToHex(cert.Extensions().SubjectKeyIdentifier());
    for (auto& c : ours) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, X509CertificateOracle,
                         ::testing::Values("ee.crt", "inter.crt", "root.crt", "rsa4096.crt",
                                           "negserial.crt", "utf8.crt", "printable.crt",
                                           "olddates.crt", "nokeyid.crt"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

TEST(X509Certificate, SerialNumberForms) {
    // ee.crt has serial 00 C0 FF EE ... (high bit, DER leading zero); negserial.crt has 80 FF.
    TQoX509Certificate positive, negative;
    positive.LoadFromBuffer(LoadDer("ee.crt"));
    negative.LoadFromBuffer(LoadDer("negserial.crt"));
    EXPECT_EQ(ToHex(positive.SerialNumber()), "00c0ffee0123456789");
    EXPECT_FALSE(positive.NegativeSerial());
    EXPECT_TRUE(SerialNumberMatches(positive, FromHex("00c0ffee0123456789")));
    EXPECT_FALSE(SerialNumberMatches(positive, FromHex("c0ffee0123456789")));

    EXPECT_EQ(ToHex(negative.SerialNumber()), "0080ff");
    EXPECT_TRUE(negative.NegativeSerial());
    EXPECT_EQ(ToHex(GetOriginalSerialNumber(negative)), "80ff");
    EXPECT_TRUE(SerialNumberMatches(negative, FromHex("80ff")));
    EXPECT_FALSE(SerialNumberMatches(negative, FromHex("0080ff")));
    EXPECT_EQ(ToHex(negative.WriteSerialNumber()), "02030080ff");
}

// The TBS elements of a certificate, for building variants of it.
struct CertParts {
    std::vector<ByteArray> Outer;  // tbs, algorithm, signature
    std::vector<ByteArray> TBS;
};

CertParts Split(const ByteArray& der) {
    CertParts p;
    p.Outer = test::der::Children(der);
    p.TBS = test::der::Children(p.Outer[0]);
    return p;
}

ByteArray Join(const CertParts& p) {
    std::vector<ByteArray> outer = p.Outer;
    outer[0] = test::der::Rebuild(0x30, p.TBS);
    return test::der::Rebuild(0x30, outer);
}

TEST(X509Certificate, UnusualTBSFields) {
    const ByteArray base = LoadDer("ee.crt");
    struct Case {
        const char* Name;
        std::function<void(CertParts&)> Change;
        bool IgnoreVersion;
        int ExpectedCode;  // 0: loads
        std::string Serial;
    };
    const Case cases[] = {
        {"negative serial 80 01", [](CertParts& p) { p.TBS[1] = test::der::Int(FromHex("8001")); },
         false, 0, "008001"},
        {"empty serial",
         [](CertParts& p) {
             p.TBS[1] = ByteArray{0x02, 0x00};
         },
         false, 0, "00"},
        {"v1 with extensions", [](CertParts& p) { p.TBS.erase(p.TBS.begin()); }, false,
         X509_ERROR_INVALID_DATA, ""},
        {"v1 with extensions, version ignored", [](CertParts& p) { p.TBS.erase(p.TBS.begin()); },
         true, 0, "00c0ffee0123456789"},
        {"element after extensions", [](CertParts& p) { p.TBS.push_back(test::der::Null()); },
         false, X509_ERROR_INVALID_DATA, ""},
        {"validity of three times",
         [](CertParts& p) {
             auto v = test::der::Children(p.TBS[4]);
             v.push_back(v[0]);
             p.TBS[4] = test::der::Rebuild(0x30, v);
         },
         false, X509_ERROR_INVALID_DATA, ""},
        {"issuer not a SEQUENCE", [](CertParts& p) { p.TBS[3][0] = 0x31; }, false,
         X509_ERROR_INVALID_DATA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CertParts parts = Split(base);
        c.Change(parts);
        TQoX509Certificate cert;
        cert.SetIgnoreVersion(c.IgnoreVersion);
        if (c.ExpectedCode == 0) {
            ASSERT_NO_THROW(cert.LoadFromBuffer(Join(parts)));
            EXPECT_EQ(ToHex(cert.SerialNumber()), c.Serial);
        } else {
            try {
                cert.LoadFromBuffer(Join(parts));
                ADD_FAILURE() << "loaded";
            } catch (const EKorvaneError& e) {
                EXPECT_EQ(e.ErrorCode(), c.ExpectedCode);
            }
        }
    }
}

// The certificate is read as DER exactly: a length in a longer form than needed, or an
// indefinite one, anywhere in it refuses the load (the signature covers the bytes as they are).
TEST(X509Certificate, NonDerFormsAreRefused) {
    const ByteArray base = LoadDer("ee.crt");
    const auto longForm = [](const ByteArray& element) {
        ByteArray out{element[0], 0x81};
        out.insert(out.end(), element.begin() + 1, element.end());
        return out;
    };
    const auto indefinite = [](const ByteArray& element) {
        ByteArray out{element[0], 0x80};
        out.insert(out.end(), element.begin() + 2, element.end());
        out.insert(out.end(), {0x00, 0x00});
        return out;
    };
    const struct {
        const char* Name;
        std::function<void(CertParts&)> Change;
    } cases[] = {
        {"validity with a long-form length", [&](CertParts& p) { p.TBS[4] = longForm(p.TBS[4]); }},
        {"serial with a long-form length", [&](CertParts& p) { p.TBS[1] = longForm(p.TBS[1]); }},
        {"validity with an indefinite length",
         [&](CertParts& p) { p.TBS[4] = indefinite(p.TBS[4]); }},
        {"signature algorithm with a long-form length",
         [&](CertParts& p) { p.Outer[1] = longForm(p.Outer[1]); }},
        // The signed part claims another algorithm than the one the signature is checked with.
        {"inner signature algorithm of another digest",
         [&](CertParts& p) { ++p.TBS[2][3 + p.TBS[2][3]]; }},
        {"outer signature algorithm of another digest",
         [&](CertParts& p) { ++p.Outer[1][3 + p.Outer[1][3]]; }},
    };
    {
        TQoX509Certificate cert;
        CertParts parts = Split(base);
        ASSERT_NO_THROW(cert.LoadFromBuffer(Join(parts)));
        EXPECT_EQ(ByteArray(cert.TBSBinary().begin(), cert.TBSBinary().end()), parts.Outer[0]);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CertParts parts = Split(base);
        c.Change(parts);
        TQoX509Certificate cert;
        try {
            cert.LoadFromBuffer(Join(parts));
            ADD_FAILURE() << "loaded";
        } catch (const EQoCertificateError& e) {
            EXPECT_EQ(e.ErrorCode(), X509_ERROR_INVALID_DATA);
        }
        EXPECT_TRUE(cert.TBSBinary().empty());
    }
}

// The raw views are the received bytes of their parts, found here by a DER walk of its own.
TEST(X509Certificate, RawPartsAreTheBytesReceived) {
    for (const char* name : {"ee.crt", "root.crt", "negserial.crt"}) {
        SCOPED_TRACE(name);
        const ByteArray der = LoadDer(name);
        const CertParts parts = Split(der);
        TQoX509Certificate cert;
        cert.LoadFromBuffer(der);
        const auto bytes = [](ByteView view) { return ByteArray(view.begin(), view.end()); };
        EXPECT_EQ(bytes(cert.TBSBinary()), parts.Outer[0]);
        // A version 1 certificate has no [0] version in front.
        const size_t v = parts.TBS[0][0] == 0xA0 ? 1 : 0;
        EXPECT_EQ(bytes(cert.RawIssuer()), parts.TBS[2 + v]);
        EXPECT_EQ(bytes(cert.RawSubject()), parts.TBS[4 + v]);
        EXPECT_EQ(bytes(cert.RawSubjectPublicKeyInfo()), parts.TBS[5 + v]);
        EXPECT_EQ(cert.GetFullPublicKeyInfo(), parts.TBS[5 + v]);
        cert.ClearData();
        EXPECT_TRUE(cert.RawIssuer().empty());
    }
}

// The extended key usage as openssl wrote it: the purposes and whether it is critical.
TEST(X509Certificate, ExtendedKeyUsage) {
    const auto load = [](const ByteArray& der) {
        auto cert = std::make_unique<TQoX509Certificate>();
        cert->LoadFromBuffer(der);
        return cert;
    };
    const auto codeSigner = load(LoadDer("ee.crt"));
    EXPECT_TRUE(codeSigner->Extensions().Included(ceExtendedKeyUsage));
    EXPECT_FALSE(codeSigner->Extensions().Extension(ceExtendedKeyUsage).Critical);
    EXPECT_EQ(codeSigner->Extensions().ExtendedKeyUsage(),
              std::vector<ByteArray>{TextToOid("1.3.6.1.5.5.7.3.3")});
    const auto root = load(LoadDer("root.crt"));
    EXPECT_FALSE(root->Extensions().Included(ceExtendedKeyUsage));
    EXPECT_TRUE(root->Extensions().ExtendedKeyUsage().empty());
    // Two purposes, critical, made here.
    TempDir dir;
    const std::string key = dir / "k.pem", crt = dir / "c.der";
    RunOk("OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
          ShellQuote(key) + " -subj /CN=two -days 2 -outform DER -out " + ShellQuote(crt) +
          " -addext extendedKeyUsage=critical,timeStamping,1.2.3.4 2>/dev/null");
    const auto two = load(ReadFile(crt));
    EXPECT_TRUE(two->Extensions().Extension(ceExtendedKeyUsage).Critical);
    EXPECT_EQ(two->Extensions().ExtendedKeyUsage(),
              (std::vector<ByteArray>{TextToOid("1.3.6.1.5.5.7.3.8"), TextToOid("1.2.3.4")}));
}

TEST(X509Certificate, CriticalFlagMustBeFF) {
    // Re-mark the basicConstraints extension of the root (critical 0xFF) with BOOLEAN 0x01:
    // not DER, so the certificate does not read (it is never taken as non-critical).
    ByteArray der = LoadDer("inter.crt");
    const ByteArray marker = {0x01, 0x01, 0xFF};
    auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
    ASSERT_NE(at, der.end());
    TQoX509Certificate cert;
    cert.LoadFromBuffer(der);
    EXPECT_TRUE(cert.Extensions().Extension(ceBasicConstraints).Critical);
    at[2] = 0x01;
    EXPECT_THROW(cert.LoadFromBuffer(der), EQoCertificateError);
}

TEST(X509Certificate, BytesAfterTheCertificateAreNotPartOfIt) {
    ByteArray der = LoadDer("ee.crt");
    ByteArray padded = der;
    padded.insert(padded.end(), {1, 2, 3, 4});
    TQoX509Certificate cert;
    cert.LoadFromBuffer(padded);
    EXPECT_EQ(cert.CertificateSize(), static_cast<int32_t>(der.size()));
    EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()), der);
}

TEST(X509Certificate, Base64FormsLoadLikeDer) {
    ByteArray der = LoadDer("ee.crt");
    std::string b64 = RunOk("openssl x509 -in " + ShellQuote(PkiFixture("ee.crt")) +
                            " -outform DER | openssl base64");
    ByteArray narrow(b64.begin(), b64.end());
    ByteArray wide;
    for (uint8_t c : narrow) wide.insert(wide.end(), {c, 0});
    for (const ByteArray* input : {&narrow, &wide}) {
        TQoX509Certificate cert;
        cert.LoadFromBuffer(*input);
        EXPECT_EQ(ByteArray(cert.Binary().begin(), cert.Binary().end()), der);
    }
    // A length that is not a multiple of four decodes to nothing.
    ByteArray broken(narrow.begin(), narrow.begin() + 5);
    TQoX509Certificate cert;
    EXPECT_THROW(cert.LoadFromBuffer(broken), EQoCertificateError);
}

TEST(X509Certificate, SizeLimit) {
    ByteArray der = LoadDer("ee.crt");
    ByteArray limit = der;
    limit.resize(32768, 0);
    TQoX509Certificate cert;
    EXPECT_NO_THROW(cert.LoadFromBuffer(limit));
    limit.push_back(0);
    try {
        cert.LoadFromBuffer(limit);
        ADD_FAILURE() << "loaded";
    } catch (const EQoX509Error& e) {
        EXPECT_EQ(e.ErrorCode(), X509_ERROR_TOO_LONG);
    }
}

TEST(X509Certificate, DamagedInputRaisesAndNeverCrashes) {
    const ByteArray der = LoadDer("inter.crt");
    for (size_t n = 0; n < der.size(); n += 7) {
        TQoX509Certificate cert;
        ByteArray cut(der.begin(), der.begin() + n);
        EXPECT_THROW(cert.LoadFromBuffer(cut), EKorvaneError) << n;
    }
    for (size_t i = 0; i < der.size(); i += 3) {
        ByteArray flipped = der;
        flipped[i] ^= 0x5A;
        TQoX509Certificate cert;
        try {
            cert.LoadFromBuffer(flipped);
        } catch (const EKorvaneError&) {
        } catch (const EConvertError&) {
        }
    }
}

TEST(X509Certificate, UnreadablePublicKeyLeavesNoKeyMaterial) {
    CertParts parts = Split(LoadDer("ee.crt"));
    // subjectPublicKeyInfo with a BIT STRING holding one INTEGER instead of an RSAPublicKey.
    auto spki = test::der::Children(parts.TBS[6]);
    spki[1] = test::der::Element(0x03, ByteArray{0x00, 0x02, 0x01, 0x05});
    parts.TBS[6] = test::der::Rebuild(0x30, spki);
    TQoX509Certificate cert;
    ASSERT_NO_THROW(cert.LoadFromBuffer(Join(parts)));
    EXPECT_EQ(cert.KeyMaterial(), nullptr);
    EXPECT_EQ(cert.GetPublicKeySize(), 0);
    EXPECT_FALSE(cert.PrivateKeyExists());
}

TEST(X509Certificate, PrivateKeyAttachAndExport) {
    TempDir dir;
    ByteArray pkcs1 = FromHex(RunOk("openssl rsa -in " + ShellQuote(PkiFixture("ee.key")) +
                                    " -traditional -outform DER 2>/dev/null | od -An -v -tx1"));
    ByteArray pkcs8 = ReadFile(PkiFixture("ee.p8"));
    for (const ByteArray* key : {&pkcs1, &pkcs8}) {
        TQoX509Certificate cert;
        cert.LoadFromBuffer(LoadDer("ee.crt"));
        cert.LoadKeyFromBuffer(key->data(), static_cast<int32_t>(key->size()));
        ASSERT_TRUE(cert.PrivateKeyExists());
        int32_t size = 0;
        EXPECT_FALSE(cert.SaveKeyToBuffer(nullptr, size));
        ByteArray out(static_cast<size_t>(size));
        ASSERT_TRUE(cert.SaveKeyToBuffer(out.data(), size));
        EXPECT_EQ(out, pkcs1);

        TQoX509Certificate withKey, withoutKey;
        cert.Clone(&withKey, true);
        cert.Clone(&withoutKey, false);
        EXPECT_TRUE(withKey.PrivateKeyExists());
        EXPECT_FALSE(withoutKey.PrivateKeyExists());
        EXPECT_TRUE(withKey.Equals(cert));
        // A new load forgets the key.
        cert.LoadFromBuffer(LoadDer("ee.crt"));
        EXPECT_FALSE(cert.PrivateKeyExists());
    }
}

TEST(X509Certificate, SelfSignedAndEquality) {
    TQoX509Certificate root, ee, root2;
    root.LoadFromBuffer(LoadDer("root.crt"));
    root2.LoadFromBuffer(LoadDer("root.crt"));
    ee.LoadFromBuffer(LoadDer("ee.crt"));
    EXPECT_TRUE(root.SelfSigned());
    EXPECT_FALSE(ee.SelfSigned());
    EXPECT_TRUE(root.Equals(root2));
    EXPECT_FALSE(root.Equals(ee));
    EXPECT_EQ(ToHex(root.GetHashSHA1()),
              RunOk("openssl x509 -in " + ShellQuote(PkiFixture("root.crt")) +
                    " -outform DER | openssl dgst -sha1 -r | cut -c1-40 | tr -d '\\n'"));
}

}  // namespace
}  // namespace tessary
