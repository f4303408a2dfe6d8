// AlgorithmIdentifier objects: class choice by OID, parameter rules, writing and equality.
#include "pki/x509/algorithm_identifier.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "crypto/provider/algorithm_constants.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

constexpr const char* kSHA256RSA = "06092a864886f70d01010b";  // OID 1.2.840.113549.1.1.11
constexpr const char* kRSA = "06092a864886f70d010101";        // OID 1.2.840.113549.1.1.1

std::string Seq(const std::string& contentHex) {
    const size_t len = contentHex.size() / 2;
    char buf[24];
    std::snprintf(buf, sizeof buf, "30%02zx", len);
    return buf + contentHex;
}

TEST(AlgorithmIdentifier, ClassAndConstantsByOID) {
    struct Case {
        std::string Der;
        const std::type_info& Class;
        int Algorithm;
        int Hash;
    };
    const Case cases[] = {
        {Seq(std::string(kSHA256RSA) + "0500"), typeid(TQoRSAAlgorithmIdentifier), certAlgSHA256RSA,
         algSHA256},
        {Seq(kSHA256RSA), typeid(TQoRSAAlgorithmIdentifier), certAlgSHA256RSA, algSHA256},
        {Seq(std::string(kRSA) + "0500"), typeid(TQoRSAAlgorithmIdentifier), certAlgRSAEncryption,
         algUnknown},
        {Seq(std::string(kRSA) + "020101"), typeid(TQoRSAAlgorithmIdentifier), certAlgRSAEncryption,
         algUnknown},
        {Seq("06092a864886f70d0101050500"), typeid(TQoRSAAlgorithmIdentifier), certAlgSHA1RSA,
         algSHA1},
        {Seq("06092a864886f70d01010a0500"), typeid(TQoRSAPSSAlgorithmIdentifier), certAlgRSAPSS,
         algSHA1},
        {Seq("06072a8648ce3d020106082a8648ce3d030107"), typeid(TQoECAlgorithmIdentifier), certAlgEC,
         algUnknown},
        {Seq("06082a8648ce3d040302"), typeid(TQoECDSAAlgorithmIdentifier), certAlgSHA256ECDSA,
         algSHA256},
        {Seq("06082a8648ce3d0403030500"), typeid(TQoECDSAAlgorithmIdentifier), certAlgSHA384ECDSA,
         algSHA384},
        {Seq("06072a8648ce380401"), typeid(TQoDSAAlgorithmIdentifier), certAlgDSA, algUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Der);
        auto id = TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(c.Der));
        const TQoAlgorithmIdentifier& made = *id;
        EXPECT_EQ(typeid(made), c.Class);
        EXPECT_EQ(id->Algorithm(), c.Algorithm);
        EXPECT_EQ(id->SignatureHashAlgorithm(), c.Hash);
    }
}

TEST(AlgorithmIdentifier, Errors) {
    struct Case {
        std::string Der;
        const char* Message;
    };
    const Case cases[] = {
        {Seq(std::string(kRSA) + "0400"), "Invalid algorithm identifier parameters"},
        {Seq("06082a864886f70d0307"), "Unknown algorithm identifier"},  // a cipher OID
        {Seq("0500"), "Invalid algorithm identifier"},
        {Seq(std::string(kRSA) + "05000500"), "Invalid algorithm identifier"},
        {"0500", "Invalid algorithm identifier"},
        {"30", "Invalid algorithm identifier"},
        // PSS: unknown mask generation, trailer other than 1, fields out of order.
        {Seq("06092a864886f70d01010a" +
             Seq("a10f" + Seq("06092a864886f70d0101090500"))),  // not MGF1
         "Unsupported algorithm parameters"},
        {Seq("06092a864886f70d01010a" + Seq("a303020102")), "Unsupported algorithm parameters"},
        {Seq("06092a864886f70d01010a" + Seq("a203020114a003020101")),
         "Invalid algorithm identifier parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Der);
        try {
            TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(c.Der));
            ADD_FAILURE() << "accepted";
        } catch (const EQoAlgorithmIdentifierError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(AlgorithmIdentifier, WritingAndEquality) {
    auto bare = TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(Seq(kSHA256RSA)));
    auto withNull =
        TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(Seq(std::string(kSHA256RSA) + "0500")));
    EXPECT_EQ(ToHex(bare->SaveToBytes()), Seq(std::string(kSHA256RSA) + "0500"));
    EXPECT_TRUE(bare->Equals(*withNull));
    EXPECT_EQ(ToHex(bare->WriteParameters()), "0500");

    auto rsa = std::make_unique<TQoRSAAlgorithmIdentifier>();
    rsa->SetHashAlgorithm(algSHA384);
    EXPECT_EQ(rsa->Algorithm(), certAlgSHA384RSA);
    EXPECT_EQ(ToHex(rsa->AlgorithmOID()), "2a864886f70d01010c");
    rsa->SetHashAlgorithm(algMD4);
    EXPECT_EQ(rsa->Algorithm(), certAlgRSAEncryption);
    EXPECT_TRUE(rsa->IsPublicKeyAlgorithm());
    EXPECT_FALSE(bare->IsPublicKeyAlgorithm());

    auto clone = withNull->Clone();
    EXPECT_TRUE(clone->Equals(*withNull));
    EXPECT_EQ(clone->SignatureHashAlgorithm(), algSHA256);

    // PSS parameters read and written back: SHA-256, MGF1-SHA-256, salt 32.
    const std::string pss = Seq("06092a864886f70d01010a" +
                                Seq("a00f" +
                                    Seq("0609608648016503040201"
                                        "0500") +
                                    "a11c" +
                                    Seq("06092a864886f70d010108" + Seq("0609608648016503040201"
                                                                       "0500")) +
                                    "a203020120"));
    auto p = TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(pss));
    auto* ps = dynamic_cast<TQoRSAPSSAlgorithmIdentifier*>(p.get());
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->HashAlgorithm(), algSHA256);
    EXPECT_EQ(ps->MGFHashAlgorithm(), algSHA256);
    EXPECT_EQ(ps->SaltSize(), 32);
    EXPECT_EQ(ToHex(p->SaveToBytes()), pss);
    auto defaults =
        TQoAlgorithmIdentifier::CreateFromBuffer(FromHex(Seq("06092a864886f70d01010a0500")));
    EXPECT_EQ(ToHex(defaults->WriteParameters()), "0500");

    EXPECT_THROW(ps->Assign(*std::make_unique<TQoECAlgorithmIdentifier>()),
                 EQoAlgorithmIdentifierError);
}

}  // namespace
}  // namespace tessary
