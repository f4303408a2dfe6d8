#include "authenticode/script/script_subject.h"

#include "authenticode/authenticode_errors.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

void TQoScriptSubject::Load() {
    FBytes = ReadWhole(kScriptMaxSize, "script");
    FScript = ReadScriptLayout(FBytes, FKind);
}

int TQoScriptSubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    digest = ScriptDigest(FBytes, FScript, hashOID);
    return 0;
}

ByteArray TQoScriptSubject::IndirectData(ByteView hashOID, ByteView digest) const {
    return BuildScriptIndirectData(FKind, hashOID, digest);
}

ByteView TQoScriptSubject::IndirectDataType() const noexcept { return OID_SPC_SIPINFO; }

int TQoScriptSubject::ReadSignatures(std::vector<ByteArray>& signatures) {
    signatures.clear();
    if (!HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    signatures.push_back(FScript.Signature);
    return 0;
}

void TQoScriptSubject::Write(TQoStream& out, ByteView signature) {
    out.WriteBytes(ScriptWithSignature(FBytes, FScript, signature));
}

}  // namespace tessary
