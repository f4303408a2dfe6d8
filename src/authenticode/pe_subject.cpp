#include "authenticode/pe_subject.h"

#include "authenticode/authenticode_content.h"
#include "authenticode/image_digest.h"
#include "authenticode/pe_layout.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

TKvPEOpenPurpose PEPurpose(TKvSubjectPurpose purpose) {
    switch (purpose) {
        case spSign:
            return ppSign;
        case spVerify:
            return ppVerify;
        case spReplace:
            return ppReplace;
        default:
            return ppInspect;
    }
}

}  // namespace

int TQoPESubject::OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose) {
    return FImage.OpenFile(path, readOnly, PEPurpose(purpose));
}

int TQoPESubject::OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose) {
    return FImage.OpenStream(stream, readOnly, PEPurpose(purpose));
}

int TQoPESubject::SigningDigest(ByteView hashOID, ByteArray& digest) {
    return ComputeSigningImageDigest(FImage, hashOID, digest);
}

int TQoPESubject::VerifyingDigest(ByteView hashOID, ByteArray& digest) {
    if (FImage.CertTableOffset() == 0) return UnsignedImageDigest(hashOID, digest);
    TKvVerifyingImageDigest computed;
    const int result = ComputeVerifyingImageDigest(FImage, hashOID, computed);
    if (result != 0) return result;
    digest = std::move(computed.ActualDigest);
    FComputedChecksum = computed.ActualChecksum;
    FBaseChecksum = computed.BaseChecksum;
    return 0;
}

int TQoPESubject::UnsignedImageDigest(ByteView hashOID, ByteArray& digest) {
    // A file without a table (a catalog's member) is hashed as it stands, with no padding:
    // the padding belongs to a table that is not there.
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    TQoHashFunction hash(hashOID);
    const auto feed = [&](ByteView piece) { hash.Update(piece); };
    const int64_t field = FImage.ChecksumFieldOffset(), directory = FImage.CertDirectoryOffset();
    if (!FImage.ReadRegion(0, field, feed) || !FImage.ReadRegion(field + 4, directory, feed) ||
        !FImage.ReadRegion(directory + 8, FImage.FileSize(), feed))
        return AUTHENTICODE_ERROR_IO;
    digest = hash.Finish();
    return 0;
}

ByteArray TQoPESubject::IndirectData(ByteView hashOID, ByteView digest) const {
    return BuildSpcIndirectDataContent(hashOID, digest);
}

ByteView TQoPESubject::IndirectDataType() const noexcept { return OID_SPC_PE_IMAGE_DATA; }

int TQoPESubject::ReadSignatures(std::vector<ByteArray>& signatures) {
    signatures.clear();
    const TKvResult<ByteArray> table = FImage.ReadCertificateTable();
    if (!table) return table.Code();
    const TKvResult<std::vector<ByteView>> entries = ParseCertificateEntries(table.Value());
    if (!entries) return entries.Code();
    for (ByteView entry : entries.Value()) signatures.emplace_back(entry.begin(), entry.end());
    return 0;
}

void TQoPESubject::WriteSignature(ByteView signedData) {
    FImage.AppendCertificateTable(signedData);
}

bool TQoPESubject::SignatureRemovable() const noexcept {
    return FImage.IsOpen() && FImage.CertTableOffset() != 0 &&
           int64_t{FImage.CertTableOffset()} + FImage.CertTableSize() == FImage.FileSize();
}

int TQoPESubject::RemoveSignature() {
    if (!FImage.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FImage.ReadOnly()) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (FImage.CertTableOffset() == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    if (!SignatureRemovable()) return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
    // Without a verifying pass the base checksum is made here: everything before the table
    // but the checksum field and the directory entry.
    if (!FBaseChecksum) {
        TChecksumContext base;
        ChecksumInit(base);
        const auto feed = [&](ByteView piece) { ChecksumUpdate(base, piece); };
        const int64_t field = FImage.ChecksumFieldOffset(),
                      directory = FImage.CertDirectoryOffset();
        if (!FImage.ReadRegion(0, field, feed) || !FImage.ReadRegion(field + 4, directory, feed) ||
            !FImage.ReadRegion(directory + 8, FImage.CertTableOffset(), feed))
            return AUTHENTICODE_ERROR_IO;
        FBaseChecksum = base;
    }
    return FImage.RemoveCertificateTable(*FBaseChecksum);
}

std::optional<TKvSubjectChecksum> TQoPESubject::Checksum() const {
    if (!FImage.IsOpen()) return std::nullopt;
    return TKvSubjectChecksum{FImage.StoredChecksum(), FComputedChecksum.value_or(0)};
}

}  // namespace tessary
