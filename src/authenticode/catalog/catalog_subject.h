// A catalog behind the signed-subject interface: the signed content is the catalog's trust list
// itself (kept byte for byte), the signature is the whole file, and a new one replaces it.
#pragma once

#include "authenticode/catalog/catalog_file.h"
#include "authenticode/rewritten_subject.h"

namespace tessary {

class TQoCatalogSubject : public TQoRewrittenSubject {
  public:
    TKvSubjectFormat Format() const noexcept override { return sfCatalog; }
    // The digest of the trust list's content octets: what the signature's message digest
    // covers, so that the digest a catalog reports names the list it signs.
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    // The trust list as stored, whatever the digest.
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override { return OID_CATALOG_LIST; }
    ByteView ContentType() const noexcept override { return OID_CTL; }
    int ReadSignedContent(ByteView content, TKvSpcIndirectData& result) const override;
    bool HasSignature() const noexcept override { return FCatalog.SignerCount > 0; }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;

  protected:
    void Load() override;
    void Write(TQoStream& out, ByteView signature) override;

  private:
    ByteArray FBytes;
    TKvCatalogFile FCatalog;
};

}  // namespace tessary
