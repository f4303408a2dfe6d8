#include "authenticode/script/script_subject.h"

#include "authenticode/authenticode_errors.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

int TQoScriptSubject::OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose) {
    try {
        FFile.OpenFile(path);
    } catch (const std::exception&) {
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoScriptSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FFile.OpenStream(stream);
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoScriptSubject::Check(TKvSubjectPurpose purpose) {
    try {
        TQoStream& stream = FFile.Stream();
        if (stream.Size() > kScriptMaxSize)
            throw EQoScriptError("the script is larger than 64 MiB");
        stream.SetPosition(0);
        FBytes = stream.ReadBytes(stream.Size());
        if (static_cast<int64_t>(FBytes.size()) != stream.Size())
            throw EQoScriptError("the script could not be read whole");
        FScript = ReadScriptLayout(FBytes, FKind);
    } catch (const EQoScriptError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    if (purpose == spSign && HasSignature()) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == spVerify && !HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return 0;
}

int TQoScriptSubject::SigningDigest(ByteView hashOID, ByteArray& digest) {
    return VerifyingDigest(hashOID, digest);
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

void TQoScriptSubject::WriteSignature(ByteView signedData) {
    const ByteArray signedScript = ScriptWithSignature(FBytes, FScript, signedData);
    FFile.Replace([&](TQoStream& out) { out.WriteBytes(signedScript); });
}

int TQoScriptSubject::RemoveSignature() {
    if (!FFile.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        const ByteArray text = ScriptWithSignature(FBytes, FScript, {});
        FFile.Replace([&](TQoStream& out) { out.WriteBytes(text); });
    } catch (const EKorvaneError& e) {
        FFault = e.what();
        return e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_CANNOT_REMOVE;
    }
    return 0;
}

}  // namespace tessary
