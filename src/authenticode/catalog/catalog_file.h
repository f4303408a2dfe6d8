// A catalog file: SignedData whose content is a certificate trust list of file hashes. The list
// is kept byte for byte; only the signers and certificates around it change.
#pragma once

#include <cstdint>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

// A catalog that cannot be read; the message says why in words.
TESSARY_DECLARE_ERROR(EQoCatalogError, EKorvaneError);

inline const ByteArray OID_CTL = TextToOid("1.3.6.1.4.1.311.10.1");
inline const ByteArray OID_CATALOG_LIST = TextToOid("1.3.6.1.4.1.311.12.1.1");

inline constexpr int64_t kCatalogMaxSize = 256 * 1024 * 1024;

struct TKvCatalogFile {
    ByteArray Ctl;  // the certificate trust list element, as stored
    int SignerCount = 0;
};

// True when the bytes start like a ContentInfo of SignedData whose content is a trust list.
bool LooksLikeCatalog(ByteView head) noexcept;

// Reads the ContentInfo (DER) and checks that it holds a catalog's trust list. Raises
// EQoCatalogError when it does not.
TKvCatalogFile ReadCatalogFile(ByteView file);

// The catalog without signers and certificates: SignedData over the same trust list.
ByteArray UnsignedCatalog(const TKvCatalogFile& catalog);

}  // namespace tessary
