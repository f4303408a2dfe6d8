// The PE file behind the signed-subject interface: the image digest, the SpcPeImageData
// content, and the signature as the one entry of the certificate table, written through the
// journaled table update.
#pragma once

#include <string>

#include "authenticode/pe_image.h"
#include "authenticode/signed_subject.h"

namespace tessary {

class TQoPESubject : public TQoSignedSubject {
  public:
    // Opens and checks the file (see TQoPEImage::OpenFile); 0 or a code.
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);

    TKvSubjectFormat Format() const noexcept override { return sfPE; }
    const std::string& RecoveryNote() const noexcept override { return FImage.RecoveryNote(); }
    void SetUpdateObserver(TKvUpdateObserver observer) override {
        FImage.SetUpdateObserver(std::move(observer));
    }
    int SigningDigest(ByteView hashOID, ByteArray& digest) override;
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override;
    bool HasSignature() const noexcept override { return FImage.CertTableOffset() != 0; }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override;
    int RemoveSignature() override;
    std::optional<TKvSubjectChecksum> Checksum() const override;

    TQoPEImage& Image() noexcept { return FImage; }

  private:
    int UnsignedImageDigest(ByteView hashOID, ByteArray& digest);

    TQoPEImage FImage;
    std::optional<uint32_t> FComputedChecksum;
    // The sum of everything before the table but the checksum field and the directory entry,
    // from the last verifying pass: what removing the table finishes into the new checksum.
    std::optional<TChecksumContext> FBaseChecksum;
};

}  // namespace tessary
