// The members of a catalog's trust list: each file's tag and the SpcIndirectDataContent that
// gives its hash (a PE image digest or the hash of the whole file), and the look-up of a hash.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authenticode/indirect_data.h"
#include "util/byte_array.h"

namespace tessary {

// More members than this are refused: no catalog lists that many files, and each costs memory.
inline constexpr size_t kCatalogMaxMembers = 1000000;

struct TKvCatalogMember {
    ByteArray Identifier;  // the subject identifier as stored (usually the hash's hex in UTF-16)
    std::string Name;      // the "File" name-value attribute in UTF-8; empty when absent
    std::optional<TKvIndirectData> Hash;
};

// Reads every member of the trust list (the CTL element). Raises EQoCatalogError when the list
// is not of that form or has more than kCatalogMaxMembers members.
std::vector<TKvCatalogMember> ReadCatalogMembers(ByteView ctl);

// The subject algorithm of the list: the member form of SHA-1 catalogs (version 1) or of
// SHA-256 catalogs (version 2).
bool CatalogListIsVersion2(ByteView ctl);

}  // namespace tessary
