#include "authenticode/catalog/catalog_subject.h"

#include "asn1/der_reader.h"
#include "authenticode/authenticode_errors.h"
#include "authenticode/catalog/catalog_members.h"
#include "authenticode/image_digest.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

ByteArray DigestOf(ByteView hashOID, ByteView data) {
    TQoHashFunction hash(hashOID);
    hash.Update(data);
    return hash.Finish();
}

}  // namespace

void TQoCatalogSubject::Load() {
    FBytes = ReadWhole(kCatalogMaxSize, "catalog");
    FCatalog = ReadCatalogFile(FBytes);
    // The members are read whatever the purpose, so that a list that does not read (or lists
    // more files than any catalog) is neither signed nor trusted.
    ReadCatalogMembers(FCatalog.Ctl);
}

int TQoCatalogSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    digest = DigestOf(hashOID, Asn1ReadExact(FCatalog.Ctl).Content);
    return 0;
}

ByteArray TQoCatalogSubject::IndirectData(ByteView, ByteView) const { return FCatalog.Ctl; }

int TQoCatalogSubject::ReadSignedContent(ByteView content, TKvSpcIndirectData& result) const {
    // The signature's own message digest is what vouches for the list; the digest reported is
    // the list's under SHA-256.
    result = TKvSpcIndirectData{};
    result.DigestAlgorithm = acSHA256;
    result.DigestAlgorithmOID = AuthenticodeDigestAlgorithmToOID(acSHA256);
    try {
        result.Digest = DigestOf(result.DigestAlgorithmOID, Asn1ReadExact(content).Content);
    } catch (const EKorvaneError&) {
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    return 0;
}

int TQoCatalogSubject::ReadSignatures(std::vector<ByteArray>& signatures) {
    signatures.clear();
    if (!HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    signatures.push_back(FBytes);
    return 0;
}

void TQoCatalogSubject::Write(TQoStream& out, ByteView signature) {
    out.WriteBytes(signature.empty() ? UnsignedCatalog(FCatalog)
                                     : ByteArray(signature.begin(), signature.end()));
}

}  // namespace tessary
