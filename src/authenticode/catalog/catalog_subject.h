// A catalog behind the signed-subject interface: the signed content is the catalog's trust list
// itself (kept byte for byte), the signature is the whole file, and a new one replaces it by
// rewriting the file beside it.
#pragma once

#include <string>

#include "authenticode/catalog/catalog_file.h"
#include "authenticode/signed_subject.h"
#include "authenticode/whole_file_rewrite.h"

namespace tessary {

class TQoCatalogSubject : public TQoSignedSubject {
  public:
    // Opens and reads the catalog; 0 or a code, with the reason in Fault().
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);
    const std::string& Fault() const noexcept { return FFault; }

    TKvSubjectFormat Format() const noexcept override { return sfCatalog; }
    const std::string& RecoveryNote() const noexcept override { return FNoNote; }
    void SetUpdateObserver(TKvUpdateObserver observer) override {
        FFile.SetObserver(std::move(observer));
    }
    // The digest of the trust list's content octets: what the signature's message digest
    // covers, so that the digest a catalog reports names the list it signs.
    int SigningDigest(ByteView hashOID, ByteArray& digest) override;
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    // The trust list as stored, whatever the digest.
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override { return OID_CATALOG_LIST; }
    ByteView ContentType() const noexcept override { return OID_CTL; }
    int ReadSignedContent(ByteView content, TKvSpcIndirectData& result) const override;
    bool HasSignature() const noexcept override { return FCatalog.SignerCount > 0; }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override { return HasSignature(); }
    int RemoveSignature() override;

    const TKvCatalogFile& Catalog() const noexcept { return FCatalog; }

  private:
    int Check(TKvSubjectPurpose purpose);

    TQoWholeFileRewrite FFile;
    ByteArray FBytes;
    TKvCatalogFile FCatalog;
    bool FReadOnly = true;
    std::string FFault;
    std::string FNoNote;
};

}  // namespace tessary
