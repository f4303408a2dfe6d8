#include "authenticode/cab/cab_subject.h"

#include "authenticode/authenticode_errors.h"
#include "authenticode/cab/cabinet_signing.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

void TQoCabSubject::Load() { FCab = ReadCabinetLayout(Stream()); }

int TQoCabSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    try {
        digest = CabinetDigest(Stream(), FCab, hashOID);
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
        signatures.push_back(CabinetSignature(Stream(), FCab));
    } catch (const EQoCabinetError& e) {
        SetFault(e.what());
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    return 0;
}

void TQoCabSubject::Write(TQoStream& out, ByteView signature) {
    WriteCabinet(Stream(), FCab, signature, out);
}

}  // namespace tessary
