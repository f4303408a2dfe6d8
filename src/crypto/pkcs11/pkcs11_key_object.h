// A private key on a PKCS#11 token, as the tool holds it after login: the session, the object,
// the mechanisms the token offers it, and the one call that signs with it (logging in again
// first for a key that asks for the PIN before every use).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pkcs11/pkcs11_session.h"
#include "util/secure_allocator.h"

namespace tessary {

// What a key needs to log in again before each signature (CKA_ALWAYS_AUTHENTICATE).
struct TKvPkcs11Credentials {
    // The PIN, or nothing for the reader's PIN pad.
    std::optional<SecureString> Pin;
    // Called before a login on the PIN pad (to ask the user to type the PIN there).
    std::function<void()> OnPinPadLogin;
};

// One private key on a token, shared by the key objects that stand for it.
struct TKvPkcs11KeyObject {
    std::shared_ptr<TQoPkcs11Session> Session;
    pkcs11::CK_OBJECT_HANDLE Handle = pkcs11::CK_INVALID_HANDLE;
    pkcs11::CK_KEY_TYPE KeyType = pkcs11::CKK_RSA;
    int Bits = 0;
    std::string Label;
    ByteArray Id;
    bool AlwaysAuthenticate = false;
    // The signing mechanisms the token offers the key; nothing when the module does not say.
    std::optional<std::vector<pkcs11::CK_MECHANISM_TYPE>> Mechanisms;
    std::shared_ptr<TKvPkcs11Credentials> Credentials;
};

// The mechanism that signs with a key of keyType: over what the caller gives when inputIsHash
// (a DigestInfo for RSA), else over the data with the digest built in. Nothing when the
// combination has no mechanism.
std::optional<pkcs11::CK_MECHANISM_TYPE> Pkcs11SignMechanism(pkcs11::CK_KEY_TYPE keyType,
                                                             bool inputIsHash, int digestAlgorithm);
// "CKM_SHA256_RSA_PKCS" and the like, for the mechanisms the tool may ask for.
std::string Pkcs11MechanismName(pkcs11::CK_MECHANISM_TYPE mechanism);
// Whether the key may sign with the mechanism, as far as the token said.
bool Pkcs11KeyOffers(const TKvPkcs11KeyObject& key, pkcs11::CK_MECHANISM_TYPE mechanism);

// Signs input with mechanism on the key's token, logging in first when the key asks for it;
// the answer is the token's (r||s for ECDSA), at most signatureSize bytes. Raises
// EQoPkcs11Error: the token's failure names the key and the mechanism, a refused PIN says so.
ByteArray Pkcs11KeySign(const TKvPkcs11KeyObject& key, pkcs11::CK_MECHANISM_TYPE mechanism,
                        ByteView input, size_t signatureSize);

}  // namespace tessary
