// An installer package (a compound file) behind the signed-subject interface: the package
// digest, the SpcSipInfo content, and the signature in the root's \005DigitalSignature stream
// (with the \005MsiDigitalSignatureEx pre-hash when asked), written as a complete new package
// beside the old one that then takes its name. The copy is begun while the package is hashed:
// its large streams are written as they are read, so the final write adds only the rest.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "authenticode/indirect_data.h"
#include "authenticode/msi/background_writer.h"
#include "authenticode/msi/compound_file.h"
#include "authenticode/signed_subject.h"
#include "authenticode/whole_file_rewrite.h"
#include "platform/platform.h"
#include "util/oid.h"

namespace tessary {

// The largest signature stream read: far above any signature, small enough to hold.
constexpr uint64_t kMsiMaxSignatureSize = 32 * 1024 * 1024;

class TQoMsiSubject : public TQoSignedSubject {
  public:
    TQoMsiSubject() = default;
    // A copy begun and not finished is deleted.
    ~TQoMsiSubject() override;

    // Opens the package (for writing: other writers denied until it is closed) and reads its
    // structure; 0, AUTHENTICODE_ERROR_CANNOT_OPEN_FILE, AUTHENTICODE_ERROR_BAD_PACKAGE (the
    // fault in OpenFault()), ..._ALREADY_SIGNED (spSign) or ..._NO_SIGNATURE (spVerify).
    int OpenFile(const std::string& path, bool readOnly, TKvSubjectPurpose purpose);
    // The same over a caller's stream; a final write then rewrites the stream through memory.
    int OpenStream(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose);

    TKvSubjectFormat Format() const noexcept override { return sfMSI; }
    const std::string& RecoveryNote() const noexcept override { return FNoNote; }
    void SetUpdateObserver(TKvUpdateObserver observer) override { FObserver = std::move(observer); }
    std::string OpenFault() const override { return FFault; }
    void SetExtendedSignature(bool value) override { FWriteExtended = value; }
    int SigningDigest(ByteView hashOID, ByteArray& digest) override;
    int VerifyingDigest(ByteView hashOID, ByteArray& digest) override;
    ByteArray IndirectData(ByteView hashOID, ByteView digest) const override;
    ByteView IndirectDataType() const noexcept override { return OID_SPC_SIPINFO; }
    bool HasSignature() const noexcept override { return FSignatureEntry >= 0; }
    int ReadSignatures(std::vector<ByteArray>& signatures) override;
    void WriteSignature(ByteView signedData) override;
    bool SignatureRemovable() const noexcept override {
        return FSignatureEntry >= 0 || FExtendedEntry >= 0;
    }
    int RemoveSignature() override;

    const TQoCompoundFile& Package() const noexcept { return *FPackage; }

  private:
    int Attach(bool readOnly, TKvSubjectPurpose purpose);
    // Writes the package without its signature streams and with those given (none removes).
    void Rewrite(ByteView signature, ByteView preHash);
    void RewriteFile(const std::function<void(TQoStream&)>& write);
    void BeginCopy();
    void AbandonCopy() noexcept;

    // The new package as far as the signing digest wrote it: the header's place, then each
    // large stream in the order it was hashed.
    struct TKvStartedCopy {
        std::string Path;
        std::unique_ptr<platform::TQoFileStream> File;
        std::unique_ptr<TQoBackgroundWriter> Writer;
        std::vector<uint32_t> Placed;  // per entry of the package: its first sector in the copy
        uint64_t Written = 0;          // bytes after the header's place
    };

    TQoWholeFileRewrite FFile;
    std::string FPath;
    std::unique_ptr<TQoCompoundFile> FPackage;
    int FSignatureEntry = -1;
    int FExtendedEntry = -1;
    bool FReadOnly = true;
    bool FWriteExtended = false;
    ByteArray FPreHash;  // written with the signature when FWriteExtended
    std::optional<TKvStartedCopy> FCopy;
    bool FNoEarlyCopy = false;
    std::string FFault;
    std::string FNoNote;
    TKvUpdateObserver FObserver;
};

}  // namespace tessary
