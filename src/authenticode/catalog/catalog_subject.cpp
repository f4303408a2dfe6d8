#include "authenticode/catalog/catalog_subject.h"

#include "asn1/der_reader.h"
#include "authenticode/authenticode_errors.h"
#include "authenticode/catalog/catalog_members.h"
#include "authenticode/image_digest.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

int TQoCatalogSubject::OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose) {
    try {
        FFile.OpenFile(path);
    } catch (const std::exception&) {
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoCatalogSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FFile.OpenStream(stream);
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoCatalogSubject::Check(TKvSubjectPurpose purpose) {
    try {
        TQoStream& stream = FFile.Stream();
        if (stream.Size() > kCatalogMaxSize)
            throw EQoCatalogError("the catalog is larger than 256 MiB");
        stream.SetPosition(0);
        FBytes = stream.ReadBytes(stream.Size());
        FCatalog = ReadCatalogFile(FBytes);
        // The members are read once whatever the purpose, so that a list that does not read
        // (or lists more files than any catalog) is neither signed nor trusted.
        ReadCatalogMembers(FCatalog.Ctl);
    } catch (const EQoCatalogError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    if (purpose == spSign && HasSignature()) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == spVerify && !HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return 0;
}

int TQoCatalogSubject::SigningDigest(ByteView hashOID, ByteArray& digest) {
    return VerifyingDigest(hashOID, digest);
}

int TQoCatalogSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    digest = DigestOfBuffer(hashOID, Asn1ReadExact(FCatalog.Ctl).Content);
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
        result.Digest = DigestOfBuffer(result.DigestAlgorithmOID, Asn1ReadExact(content).Content);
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

void TQoCatalogSubject::WriteSignature(ByteView signedData) {
    FFile.Replace([&](TQoStream& out) { out.WriteBytes(signedData); });
}

int TQoCatalogSubject::RemoveSignature() {
    if (!FFile.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        const ByteArray bare = UnsignedCatalog(FCatalog);
        FFile.Replace([&](TQoStream& out) { out.WriteBytes(bare); });
    } catch (const EKorvaneError& e) {
        FFault = e.what();
        return e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_CANNOT_REMOVE;
    }
    return 0;
}

}  // namespace tessary
