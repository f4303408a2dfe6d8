// One session with one token: opened read-only, logged in at most once, closed (and logged
// out) when the last user lets it go. Object search, attribute reading and signing; a session
// runs one operation at a time, so threads sharing it take turns.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pkcs11/pkcs11_module.h"
#include "util/byte_array.h"
#include "util/secure_allocator.h"

namespace tessary {

// An attribute's value as the module reported it.
struct TKvPkcs11Attribute {
    // False when the object has no such attribute or will not show it (sensitive).
    bool Present = false;
    ByteArray Value;
};

class TQoPkcs11Session {
  public:
    TQoPkcs11Session(std::shared_ptr<TQoPkcs11Module> module, pkcs11::CK_SLOT_ID slot);
    ~TQoPkcs11Session();
    TQoPkcs11Session(const TQoPkcs11Session&) = delete;
    TQoPkcs11Session& operator=(const TQoPkcs11Session&) = delete;

    const TQoPkcs11Module& Module() const noexcept { return *FModule; }
    pkcs11::CK_SLOT_ID Slot() const noexcept { return FSlot; }

    // C_Login, once; a null pin logs in through the reader's PIN pad. Returns the module's
    // answer (CKR_USER_ALREADY_LOGGED_IN counts as CKR_OK) without raising: the caller words
    // the refusal. A second user login raises: a PIN is never tried twice in one run.
    pkcs11::CK_RV Login(pkcs11::CK_USER_TYPE user, const SecureString* pin);

    // The objects matching the template, at most maxCount of them.
    std::vector<pkcs11::CK_OBJECT_HANDLE> FindObjects(
        const std::vector<pkcs11::CK_ATTRIBUTE>& match, size_t maxCount = 4096) const;
    TKvPkcs11Attribute Attribute(pkcs11::CK_OBJECT_HANDLE object,
                                 pkcs11::CK_ATTRIBUTE_TYPE type) const;
    // Several attributes of one object, in the order asked, with as few calls as the module
    // allows: one when it has them all and each fits the first room offered, two when one is
    // larger, one per attribute when the object lacks one.
    std::vector<TKvPkcs11Attribute> Attributes(
        pkcs11::CK_OBJECT_HANDLE object, const std::vector<pkcs11::CK_ATTRIBUTE_TYPE>& types) const;
    std::optional<pkcs11::CK_ULONG> ULongAttribute(pkcs11::CK_OBJECT_HANDLE object,
                                                   pkcs11::CK_ATTRIBUTE_TYPE type) const;
    // Runs C_SignInit with the mechanism (no parameters), then contextLogin (for keys that
    // ask for the PIN before each use; it may be empty), then C_Sign over data. signatureSize
    // is what the key makes (the modulus length for RSA); a module that needs more is asked
    // again with the room it names.
    ByteArray Sign(pkcs11::CK_MECHANISM_TYPE mechanism, pkcs11::CK_OBJECT_HANDLE key, ByteView data,
                   size_t signatureSize, const std::function<void()>& contextLogin);

  private:
    std::shared_ptr<TQoPkcs11Module> FModule;
    pkcs11::CK_SLOT_ID FSlot;
    pkcs11::CK_SESSION_HANDLE FHandle = pkcs11::CK_INVALID_HANDLE;
    bool FLoggedIn = false;
    bool FLoginTried = false;
    // Held for each operation (a search or a signature spans several calls); a signature's
    // context login runs inside it.
    mutable std::recursive_mutex FOperation;
};

// The value of a CK_ULONG attribute; nothing when it is absent or of another size.
std::optional<pkcs11::CK_ULONG> Pkcs11ULong(const TKvPkcs11Attribute& attribute);
// The value of a CK_BBOOL attribute; fallback when it is absent or of another size.
bool Pkcs11Bool(const TKvPkcs11Attribute& attribute, bool fallback);

// A template entry pointing at value (which must outlive the template).
template <class T>
pkcs11::CK_ATTRIBUTE Pkcs11Match(pkcs11::CK_ATTRIBUTE_TYPE type, const T& value) {
    return {type, const_cast<T*>(&value), sizeof(T)};
}
inline pkcs11::CK_ATTRIBUTE Pkcs11Match(pkcs11::CK_ATTRIBUTE_TYPE type, const ByteArray& value) {
    return {type, const_cast<uint8_t*>(value.data()), static_cast<pkcs11::CK_ULONG>(value.size())};
}
inline pkcs11::CK_ATTRIBUTE Pkcs11Match(pkcs11::CK_ATTRIBUTE_TYPE type, const std::string& value) {
    return {type, const_cast<char*>(value.data()), static_cast<pkcs11::CK_ULONG>(value.size())};
}

}  // namespace tessary
