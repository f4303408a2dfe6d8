// The common part of the formats whose final write rewrites the whole file (cabinets, scripts,
// catalogs): opening and checking for a purpose, the reason for refusing in words, and writing
// the file with a new signature or none through one whole-file rewrite.
#pragma once

#include <string>

#include "authenticode/signed_subject.h"
#include "authenticode/whole_file_rewrite.h"

namespace tessary {

class TQoRewrittenSubject : public TQoSignedSubject {
  public:
    // Opens and reads the file; 0 or a code, with the reason in OpenFault().
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);
    std::string OpenFault() const override { return FFault; }

    const std::string& RecoveryNote() const noexcept override { return FNoNote; }
    void SetUpdateObserver(TKvUpdateObserver observer) override {
        FFile.SetObserver(std::move(observer));
    }
    // The signature's place is no part of what these formats hash, so the file as it is and
    // as it will be once signed have the same digest.
    int SigningDigest(ByteView hashOID, ByteArray& digest) override {
        return VerifyingDigest(hashOID, digest);
    }
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override { return HasSignature(); }
    int RemoveSignature() override;

  protected:
    // Reads and checks the file from Stream(); raises an EKorvaneError that says why not.
    virtual void Load() = 0;
    // Writes the file to out with that signature, or with none when it is empty.
    virtual void Write(TQoStream& out, ByteView signature) = 0;
    TQoStream& Stream() { return FFile.Stream(); }
    // Why a signature that was read later could not be, in words.
    void SetFault(std::string fault) { FFault = std::move(fault); }
    // The whole file, refused (in the words of what) when larger than limit.
    ByteArray ReadWhole(int64_t limit, const std::string& what);

  private:
    int Check(TKvSubjectPurpose purpose);

    TQoWholeFileRewrite FFile;
    bool FReadOnly = true;
    std::string FFault;
    std::string FNoNote;
};

}  // namespace tessary
