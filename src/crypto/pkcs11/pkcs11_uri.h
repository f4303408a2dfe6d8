// PKCS#11 URIs (RFC 7512) as they name a key: "pkcs11:token=Release;object=codesign?pin-value=1"
// read into the attributes a token and an object are matched against, and written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/byte_array.h"
#include "util/secure_allocator.h"

namespace tessary {

// The attributes of one URI, percent-decoded. An attribute that is absent matches anything;
// one that is present with an empty value matches only an empty field.
struct TKvPkcs11Uri {
    // Path: the token.
    std::optional<std::string> Token, Manufacturer, Serial, Model;
    // Path: the library and the slot.
    std::optional<std::string> LibraryManufacturer, LibraryDescription, LibraryVersion;
    std::optional<std::string> SlotDescription, SlotManufacturer;
    std::optional<unsigned long> SlotId;
    // Path: the object (label, CKA_ID bytes, and "private", "public", "cert", "secret-key",
    // "data").
    std::optional<std::string> Object;
    std::optional<ByteArray> Id;
    std::optional<std::string> Type;
    // Query.
    std::optional<std::string> ModulePath, ModuleName, PinSource;
    // Wiped with the object; never written back by FormatPkcs11Uri.
    std::optional<SecureString> PinValue;
};

// The longest URI read; anything longer is refused before it is looked at.
inline constexpr size_t kPkcs11UriMaxLength = 8192;

// Reads text as a PKCS#11 URI into uri. Returns an empty text on success, else why the text
// is not one (a single line that never repeats the PIN). The scheme is case-insensitive;
// attribute names are not. Unknown path attributes are refused (a URI that names something
// the tool cannot check must not match by accident); unknown query attributes are ignored.
std::string ParsePkcs11Uri(std::string_view text, TKvPkcs11Uri& uri);

// The URI of the attributes that are set, without pin-value (its secret) and pin-source:
// path attributes in a fixed order, every byte outside the unreserved characters
// percent-encoded, id encoded byte by byte.
std::string FormatPkcs11Uri(const TKvPkcs11Uri& uri);

}  // namespace tessary
