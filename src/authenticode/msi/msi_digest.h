// The Authenticode digest of an installer package: every stream's bytes and every storage's
// CLSID, storages walked in the order Windows hashes their entries, the signature streams left
// out; and the pre-hash of the entries' metadata that the extended signature stream holds.
#pragma once

#include <functional>
#include <string>

#include "authenticode/msi/compound_file.h"
#include "util/byte_array.h"

namespace tessary {

// The two streams of the root that carry the signature and are never hashed.
inline const std::u16string kMsiSignatureStream = u"\u0005DigitalSignature";
inline const std::u16string kMsiSignatureExStream = u"\u0005MsiDigitalSignatureEx";

// The order the digest visits a storage's entries: the names' UTF-16LE bytes compared as
// bytes, a name that is a prefix of another first. Negative, zero or positive.
int CompareMsiHashOrder(std::u16string_view a, std::u16string_view b);

// Each piece of each stream as the digest reads it (a stream's pieces one after another).
using TKvMsiPieceSink = std::function<void(int entry, ByteView piece)>;

// The digest under hashOID: the pre-hash first when preHash is not empty (a package with the
// extended signature stream), then the content; every piece hashed also goes to alsoTo, when
// given. Raises EQoCompoundFileError when a stream cannot be read whole.
ByteArray ComputeMsiDigest(const TQoCompoundFile& file, ByteView hashOID, ByteView preHash = {},
                           const TKvMsiPieceSink& alsoTo = {});
// The digest of the entries' metadata (names, sizes, CLSIDs, state bits and times), which the
// extended signature stream holds.
ByteArray ComputeMsiPreHash(const TQoCompoundFile& file, ByteView hashOID);

}  // namespace tessary
