// A cabinet behind the signed-subject interface: the digest over what a cabinet signature
// covers, the SpcLink content, and the signature after the last data block (the header grows
// when it had no reserve, so the whole cabinet is rewritten).
#pragma once

#include "authenticode/cab/cabinet_layout.h"
#include "authenticode/rewritten_subject.h"

namespace tessary {

class TQoCabSubject : public TQoRewrittenSubject {
  public:
    TKvSubjectFormat Format() const noexcept override { return sfCAB; }
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override;
    bool HasSignature() const noexcept override { return FCab.Signed(); }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;

  protected:
    void Load() override;
    void Write(TQoStream& out, ByteView signature) override;

  private:
    TKvCabinetLayout FCab;
};

}  // namespace tessary
