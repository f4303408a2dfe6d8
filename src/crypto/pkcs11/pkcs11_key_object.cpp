#include "crypto/pkcs11/pkcs11_key_object.h"

#include <algorithm>

#include "crypto/provider/algorithm_constants.h"

namespace tessary {

using namespace pkcs11;

namespace {

void ContextLogin(const TKvPkcs11KeyObject& key) {
    if (!key.AlwaysAuthenticate) return;
    const TKvPkcs11Credentials* credentials = key.Credentials.get();
    const SecureString* pin = credentials && credentials->Pin ? &*credentials->Pin : nullptr;
    if (pin == nullptr && credentials && credentials->OnPinPadLogin) credentials->OnPinPadLogin();
    const CK_RV result = key.Session->Login(CKU_CONTEXT_SPECIFIC, pin);
    if (result == CKR_PIN_LOCKED)
        throw EQoPkcs11Error(pkfPinLocked,
                             "the token locked the PIN of the key \"" + key.Label +
                                 "\": " + Pkcs11ResultText(result),
                             result);
    if (result == CKR_PIN_INCORRECT || result == CKR_PIN_INVALID || result == CKR_PIN_LEN_RANGE ||
        result == CKR_PIN_EXPIRED)
        throw EQoPkcs11Error(pkfPin,
                             "the token refused the PIN for the key \"" + key.Label +
                                 "\": " + Pkcs11ResultText(result),
                             result);
    CheckPkcs11(result, "C_Login for the key");
}

}  // namespace

ByteArray Pkcs11KeySign(const TKvPkcs11KeyObject& key, CK_MECHANISM_TYPE mechanism, ByteView input,
                        size_t signatureSize) {
    try {
        return key.Session->Sign(mechanism, key.Handle, input, signatureSize,
                                 [&] { ContextLogin(key); });
    } catch (const EQoPkcs11Error& e) {
        if (e.Failure() != pkfOperation) throw;
        throw EQoPkcs11Error(pkfOperation,
                             "the token failed to sign with the key \"" + key.Label + "\" (" +
                                 Pkcs11MechanismName(mechanism) + "): " + e.what(),
                             e.Result());
    }
}

std::optional<CK_MECHANISM_TYPE> Pkcs11SignMechanism(CK_KEY_TYPE keyType, bool inputIsHash,
                                                     int digestAlgorithm) {
    if (keyType != CKK_RSA && keyType != CKK_EC) return std::nullopt;
    const bool ec = keyType == CKK_EC;
    if (inputIsHash) return ec ? CKM_ECDSA : CKM_RSA_PKCS;
    static const struct {
        int Digest;
        CK_MECHANISM_TYPE Rsa, Ec;
    } kHashAndSign[] = {
        {algSHA1, CKM_SHA1_RSA_PKCS, CKM_ECDSA_SHA1},
        {algSHA224, CKM_SHA224_RSA_PKCS, CKM_ECDSA_SHA224},
        {algSHA256, CKM_SHA256_RSA_PKCS, CKM_ECDSA_SHA256},
        {algSHA384, CKM_SHA384_RSA_PKCS, CKM_ECDSA_SHA384},
        {algSHA512, CKM_SHA512_RSA_PKCS, CKM_ECDSA_SHA512},
    };
    for (const auto& entry : kHashAndSign)
        if (entry.Digest == digestAlgorithm) return ec ? entry.Ec : entry.Rsa;
    return std::nullopt;
}

std::string Pkcs11MechanismName(CK_MECHANISM_TYPE mechanism) {
    static const struct {
        CK_MECHANISM_TYPE Mechanism;
        const char* Name;
    } kNames[] = {
        {CKM_RSA_PKCS, "CKM_RSA_PKCS"},
        {CKM_SHA1_RSA_PKCS, "CKM_SHA1_RSA_PKCS"},
        {CKM_SHA224_RSA_PKCS, "CKM_SHA224_RSA_PKCS"},
        {CKM_SHA256_RSA_PKCS, "CKM_SHA256_RSA_PKCS"},
        {CKM_SHA384_RSA_PKCS, "CKM_SHA384_RSA_PKCS"},
        {CKM_SHA512_RSA_PKCS, "CKM_SHA512_RSA_PKCS"},
        {CKM_ECDSA, "CKM_ECDSA"},
        {CKM_ECDSA_SHA1, "CKM_ECDSA_SHA1"},
        {CKM_ECDSA_SHA224, "CKM_ECDSA_SHA224"},
        {CKM_ECDSA_SHA256, "CKM_ECDSA_SHA256"},
        {CKM_ECDSA_SHA384, "CKM_ECDSA_SHA384"},
        {CKM_ECDSA_SHA512, "CKM_ECDSA_SHA512"},
    };
    for (const auto& entry : kNames)
        if (entry.Mechanism == mechanism) return entry.Name;
    return "mechanism " + std::to_string(mechanism);
}

bool Pkcs11KeyOffers(const TKvPkcs11KeyObject& key, CK_MECHANISM_TYPE mechanism) {
    // A module that keeps its list to itself is trusted with the plain mechanism only; the
    // token's own answer at C_SignInit is final either way.
    if (!key.Mechanisms) return mechanism == (key.KeyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS);
    return std::find(key.Mechanisms->begin(), key.Mechanisms->end(), mechanism) !=
           key.Mechanisms->end();
}

}  // namespace tessary
