// A script behind the signed-subject interface: the digest over its text, the SpcSipInfo content
// of its language, and the signature in a comment block at its end. Which language a file is
// comes from its extension.
#pragma once

#include "authenticode/rewritten_subject.h"
#include "authenticode/script/script_signature.h"

namespace tessary {

class TQoScriptSubject : public TQoRewrittenSubject {
  public:
    explicit TQoScriptSubject(TKvScriptKind kind) : FKind(kind) {}

    TKvSubjectFormat Format() const noexcept override { return sfScript; }
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override;
    bool HasSignature() const noexcept override { return !FScript.Signature.empty(); }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;

  protected:
    void Load() override;
    void Write(TQoStream& out, ByteView signature) override;

  private:
    TKvScriptKind FKind;
    ByteArray FBytes;
    TKvScriptLayout FScript;
};

}  // namespace tessary
