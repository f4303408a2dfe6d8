// Our PKCS#11 declarations against an independent header (p11-kit's pkcs11.h, compiled into
// pkcs11_reference_layout.c): every structure size, field offset and constant the tool uses must
// agree, or the tool would misread every module. The return-value names are checked against the
// reference constants as well.
#include "crypto/pkcs11/pkcs11_interface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

#include "crypto/pkcs11/pkcs11_errors.h"
#include "crypto/pkcs11/pkcs11_reference_layout.h"

namespace tessary {
namespace {

using namespace pkcs11;

std::map<std::string, unsigned long> Ours() {
    return {
#define TESSARY_P11_STRUCT(type) {"sizeof " #type, sizeof(type)},
#define TESSARY_P11_FIELD(type, field) {"offsetof " #type "." #field, offsetof(type, field)},
#define TESSARY_P11_CONSTANT(name) {#name, static_cast<unsigned long>(name)},
#include "crypto/pkcs11/pkcs11_layout_items.inc"
#undef TESSARY_P11_STRUCT
#undef TESSARY_P11_FIELD
#undef TESSARY_P11_CONSTANT
    };
}

TEST(Pkcs11Interface, LayoutAndConstantsAgreeWithAnIndependentHeader) {
    const std::map<std::string, unsigned long> ours = Ours();
    ASSERT_EQ(ours.size(), kTessaryP11ReferenceCount);
    for (unsigned long i = 0; i < kTessaryP11ReferenceCount; ++i) {
        const TessaryP11Entry& reference = kTessaryP11Reference[i];
        SCOPED_TRACE(reference.Name);
        ASSERT_EQ(ours.count(reference.Name), 1u);
        EXPECT_EQ(ours.at(reference.Name), reference.Value);
    }
}

TEST(Pkcs11Interface, ReturnValuesAreNamedAsTheStandardNamesThem) {
    for (unsigned long i = 0; i < kTessaryP11ReferenceCount; ++i) {
        const std::string name = kTessaryP11Reference[i].Name;
        if (name.rfind("CKR_", 0) != 0 || name == "CKR_VENDOR_DEFINED") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(Pkcs11ResultName(kTessaryP11Reference[i].Value), name);
        EXPECT_NE(Pkcs11ResultWords(kTessaryP11Reference[i].Value).find(' '), std::string::npos);
    }
    EXPECT_EQ(Pkcs11ResultText(CKR_PIN_INCORRECT), "CKR_PIN_INCORRECT (the PIN is incorrect)");
    EXPECT_EQ(Pkcs11ResultName(CKR_VENDOR_DEFINED + 0x12), "CKR_VENDOR_DEFINED+0x00000012");
    EXPECT_EQ(Pkcs11ResultName(0x1234), "0x00001234");
}

}  // namespace
}  // namespace tessary
