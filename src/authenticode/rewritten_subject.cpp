#include "authenticode/rewritten_subject.h"

#include "authenticode/authenticode_errors.h"

namespace tessary {

int TQoRewrittenSubject::OpenFile(const std::string& path, bool readOnly,
                                  TKvSubjectPurpose purpose) {
    try {
        FFile.OpenFile(path);
    } catch (const std::exception&) {
        return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoRewrittenSubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    FFile.OpenStream(stream);
    FReadOnly = readOnly;
    return Check(purpose);
}

int TQoRewrittenSubject::Check(TKvSubjectPurpose purpose) {
    try {
        Load();
    } catch (const EKorvaneError& e) {
        FFault = e.what();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    if (purpose == spSign && HasSignature()) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == spVerify && !HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return 0;
}

ByteArray TQoRewrittenSubject::ReadWhole(int64_t limit, const std::string& what) {
    TQoStream& stream = FFile.Stream();
    const int64_t size = stream.Size();
    if (size > limit)
        throw EKorvaneError(AUTHENTICODE_ERROR_MALFORMED, "the " + what + " is larger than " +
                                                              std::to_string(limit >> 20) + " MiB");
    stream.SetPosition(0);
    ByteArray bytes = stream.ReadBytes(size);
    if (static_cast<int64_t>(bytes.size()) != size)
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "the " + what + " could not be read whole");
    return bytes;
}

void TQoRewrittenSubject::WriteSignature(ByteView signedData) {
    FFile.Replace([&](TQoStream& out) { Write(out, signedData); });
}

int TQoRewrittenSubject::RemoveSignature() {
    if (!FFile.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        FFile.Replace([&](TQoStream& out) { Write(out, {}); });
    } catch (const EKorvaneError& e) {
        FFault = e.what();
        return e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_CANNOT_REMOVE;
    }
    return 0;
}

}  // namespace tessary
