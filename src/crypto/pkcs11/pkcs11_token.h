// The tokens of a module and the objects on them as the tool shows and matches them: labels,
// serials and flags as text, token and object URIs, and the URI match of RFC 7512.
#pragma once

#include <string>
#include <vector>

#include "crypto/pkcs11/pkcs11_session.h"
#include "crypto/pkcs11/pkcs11_uri.h"

namespace tessary {

// One slot of a module, with its token when one is present.
struct TKvPkcs11TokenEntry {
    pkcs11::CK_SLOT_ID Slot = 0;
    pkcs11::CK_SLOT_INFO SlotInfo{};
    bool TokenPresent = false;
    pkcs11::CK_TOKEN_INFO TokenInfo{};

    std::string Label() const;
    std::string Serial() const;
    bool Initialized() const;
    // "\"Release\" (serial 804be43a213797a2)", with control characters shown as '?'.
    std::string Describe() const;
    // The path attributes that name this token: token, manufacturer, model and serial.
    TKvPkcs11Uri Uri() const;
};

// Every slot of the module, with its token's information when it has one.
std::vector<TKvPkcs11TokenEntry> ListPkcs11Slots(const TQoPkcs11Module& module);

// Whether the URI's library, slot and token attributes all hold for the entry.
bool Pkcs11TokenMatches(const TKvPkcs11Uri& uri, const pkcs11::CK_INFO& library,
                        const TKvPkcs11TokenEntry& entry);

// The token flags that matter to a user, as words ("login required, PIN count low").
std::string Pkcs11TokenFlagsText(pkcs11::CK_FLAGS flags);

// One key or certificate object.
struct TKvPkcs11ObjectEntry {
    pkcs11::CK_OBJECT_HANDLE Handle = pkcs11::CK_INVALID_HANDLE;
    pkcs11::CK_OBJECT_CLASS Class = pkcs11::CKO_DATA;
    std::string Label;
    ByteArray Id;
    // Keys: their type, and for RSA the modulus (leading zeros removed) and its bit count.
    pkcs11::CK_KEY_TYPE KeyType = pkcs11::CKK_RSA;
    ByteArray Modulus;
    int Bits = 0;
    // Certificates: the DER of an X.509 certificate.
    ByteArray Value;

    // "\"codesign\" (id 01)".
    std::string Describe() const;
    // The URI of the object on the token: the token's attributes, object, id and type.
    TKvPkcs11Uri Uri(const TKvPkcs11TokenEntry& token) const;
};

// The objects of one class that the session can see and that match the URI's object and id
// attributes (all of that class when uri is null).
std::vector<TKvPkcs11ObjectEntry> ListPkcs11Objects(const TQoPkcs11Session& session,
                                                    pkcs11::CK_OBJECT_CLASS objectClass,
                                                    const TKvPkcs11Uri* uri = nullptr);

// A label or other text from a token as it may be printed on one line.
std::string Pkcs11PrintableText(const std::string& text);

}  // namespace tessary
