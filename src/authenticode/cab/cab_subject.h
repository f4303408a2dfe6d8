// A cabinet behind the signed-subject interface: the digest over what a cabinet signature
// covers, the SpcLink content, and the signature after the last data block, written by
// rewriting the whole cabinet beside it (its header grows when it had no reserve).
#pragma once

#include <string>

#include "authenticode/cab/cabinet_layout.h"
#include "authenticode/signed_subject.h"
#include "authenticode/whole_file_rewrite.h"

namespace tessary {

class TQoCabSubject : public TQoSignedSubject {
  public:
    // Opens and checks the cabinet; 0 or a code, with the reason in Fault().
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);
    const std::string& Fault() const noexcept { return FFault; }

    TKvSubjectFormat Format() const noexcept override { return sfCAB; }
    const std::string& RecoveryNote() const noexcept override { return FNoNote; }
    void SetUpdateObserver(TKvUpdateObserver observer) override {
        FFile.SetObserver(std::move(observer));
    }
    int SigningDigest(ByteView hashOID, ByteArray& digest) override;
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override;
    bool HasSignature() const noexcept override { return FCab.Signed(); }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override { return FCab.Signed(); }
    int RemoveSignature() override;

  private:
    int Check(TKvSubjectPurpose purpose);

    TQoWholeFileRewrite FFile;
    TKvCabinetLayout FCab;
    bool FReadOnly = true;
    std::string FFault;
    std::string FNoNote;
};

}  // namespace tessary
