#include "authenticode/cab/cab_subject.h"

#include "authenticode/authenticode_errors.h"
#include "authenticode/cab/cabinet_signing.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

int TQoCabSubject::OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose) {
    try {
        FFile.OpenFile(path);
    } catch (const std::exception&) {
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoCabSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FFile.OpenStream(stream);
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoCabSubject::Check(TKvSubjectPurpose purpose) {
    try {
        FCab = ReadCabinetLayout(FFile.Stream());
    } catch (const EQoCabinetError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    if (purpose == spSign && FCab.Signed()) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == spVerify && !FCab.Signed()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return 0;
}

int TQoCabSubject::SigningDigest(ByteView hashOID, ByteArray& digest) {
    return VerifyingDigest(hashOID, digest);
}

int TQoCabSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    // The signature's place is left out of the digest, so the cabinet hashes alike before and
    // after signing.
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    try {
        digest = CabinetDigest(FFile.Stream(), FCab, hashOID);
    } catch (const EQoCabinetError&) {
        return AUTHENTICODE_ERROR_IO;
    }
    return 0;
}

ByteArray TQoCabSubject::IndirectData(ByteView hashOID, ByteView digest) const {
    return BuildCabinetIndirectData(hashOID, digest);
}

ByteView TQoCabSubject::IndirectDataType() const noexcept { return OID_SPC_CAB_DATA; }

int TQoCabSubject::ReadSignatures(std::vector<ByteArray>& signatures) {
    signatures.clear();
    if (!FCab.Signed()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        signatures.push_back(CabinetSignature(FFile.Stream(), FCab));
    } catch (const EQoCabinetError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    return 0;
}

void TQoCabSubject::WriteSignature(ByteView signedData) {
    FFile.Replace([&](TQoStream& out) { WriteCabinet(FFile.Stream(), FCab, signedData, out); });
}

int TQoCabSubject::RemoveSignature() {
    if (!FFile.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FCab.Signed()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        FFile.Replace([&](TQoStream& out) { WriteCabinet(FFile.Stream(), FCab, {}, out); });
    } catch (const EKorvaneError& e) {
        FFault = e.what();
        return e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_CANNOT_REMOVE;
    }
    return 0;
}

}  // namespace tessary
