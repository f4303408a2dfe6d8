// A script behind the signed-subject interface: the digest over its text, the SpcSipInfo content
// of its language, and the signature in a comment block at its end, written by rewriting the
// whole file beside it. Which language a file is comes from its extension.
#pragma once

#include <string>

#include "authenticode/script/script_signature.h"
#include "authenticode/signed_subject.h"
#include "authenticode/whole_file_rewrite.h"

namespace tessary {

class TQoScriptSubject : public TQoSignedSubject {
  public:
    explicit TQoScriptSubject(TKvScriptKind kind) : FKind(kind) {}
    // Opens and reads the script; 0 or a code, with the reason in Fault().
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);
    const std::string& Fault() const noexcept { return FFault; }

    TKvSubjectFormat Format() const noexcept override { return sfScript; }
    const std::string& RecoveryNote() const noexcept override { return FNoNote; }
    void SetUpdateObserver(TKvUpdateObserver observer) override {
        FFile.SetObserver(std::move(observer));
    }
    int SigningDigest(ByteView hashOID, ByteArray& digest) override;
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override;
    bool HasSignature() const noexcept override { return !FScript.Signature.empty(); }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override { return HasSignature(); }
    int RemoveSignature() override;

  private:
    int Check(TKvSubjectPurpose purpose);

    TKvScriptKind FKind;
    TQoWholeFileRewrite FFile;
    ByteArray FBytes;
    TKvScriptLayout FScript;
    bool FReadOnly = true;
    std::string FFault;
    std::string FNoNote;
};

}  // namespace tessary
