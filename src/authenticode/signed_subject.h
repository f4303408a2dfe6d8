// A file that carries an Authenticode signature, whatever its format: the one small interface
// the signer, the verifier and the inspection commands use (find the signature, hash what the
// format signs, put a signature in, take it out), so that a new format is one new folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authenticode/authenticode_content.h"
#include "authenticode/table_update.h"
#include "util/byte_array.h"

namespace tessary {

// The formats a signature can be put into, chosen from the file's content.
enum TKvSubjectFormat : int {
    sfUnknown = 0,
    sfPE = 1,
    sfMSI = 2,
    sfCAB = 3,
    sfScript = 4,
    sfCatalog = 5
};

// What the file is opened for, which decides how an existing signature is judged.
enum TKvSubjectPurpose : int {
    spInspect,  // a signature may be present or absent
    spSign,     // a signature present: AUTHENTICODE_ERROR_ALREADY_SIGNED
    spVerify,   // no signature: AUTHENTICODE_ERROR_NO_SIGNATURE
    spReplace,  // a signature present is replaced by the final write and left out of the digest
};

// The file's own checksum where the format has one (the PE header's), as stored and as
// computed by the last VerifyingDigest.
struct TKvSubjectChecksum {
    uint32_t Stored = 0;
    uint32_t Computed = 0;
};

class TQoSignedSubject {
  public:
    TQoSignedSubject() = default;
    virtual ~TQoSignedSubject() = default;
    TQoSignedSubject(const TQoSignedSubject&) = delete;
    TQoSignedSubject& operator=(const TQoSignedSubject&) = delete;

    virtual TKvSubjectFormat Format() const noexcept = 0;
    // What completing an interrupted final write at open did, in words; empty when nothing.
    virtual const std::string& RecoveryNote() const noexcept = 0;
    // Announces every step of the final write before it is taken (a seam for tests).
    virtual void SetUpdateObserver(TKvUpdateObserver observer) = 0;
    // Why the last open failed, in words, where the code does not say it all; else empty.
    virtual std::string OpenFault() const { return {}; }
    // Formats that can keep an extended signature beside the signature (an installer
    // package's pre-hash of its metadata) write one with the next signature on request; the
    // others take no notice. Given before SigningDigest.
    virtual void SetExtendedSignature(bool) {}

    // The digest signing puts into the signature: over the file as it will be once signed, an
    // old signature (spReplace) left out. 0, AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST or
    // AUTHENTICODE_ERROR_IO when the file changed during the pass.
    virtual int SigningDigest(ByteView hashOID, ByteArray& digest) = 0;
    // The digest of the file as it is, its signature left out: what a signature must hold.
    virtual int VerifyingDigest(ByteView hashOID, ByteArray& digest) = 0;
    // The SpcIndirectDataContent of a digest, with this format's data part.
    virtual ByteArray IndirectData(ByteView hashOID, ByteView digest) const = 0;
    // The type OID the data part of this format's SpcIndirectDataContent names.
    virtual ByteView IndirectDataType() const noexcept = 0;
    // The content type of the signed data; a catalog signs its trust list instead.
    virtual ByteView ContentType() const noexcept { return OID_SPC_INDIRECT_DATA; }
    // Reads the signed content of a signature into the digest it vouches for; 0 or a code.
    virtual int ReadSignedContent(ByteView content, TKvSpcIndirectData& result) const {
        return ParseSpcIndirectDataContent(content, result, IndirectDataType());
    }

    virtual bool HasSignature() const noexcept = 0;
    // The signatures as stored, in order: each a DER ContentInfo, maybe followed by zero
    // padding. 0, AUTHENTICODE_ERROR_NO_SIGNATURE or AUTHENTICODE_ERROR_MALFORMED.
    virtual int ReadSignatures(std::vector<ByteArray>& signatures) = 0;
    // The final write: the encoded signed data becomes the file's one signature. Nothing is
    // written when the file changed since it was opened (EQoFileChangedError); a kill or a
    // failed write at any point leaves the old file or the complete new one, and a failure
    // raises (the errors of table_update.h).
    virtual void WriteSignature(ByteView signedData) = 0;
    // Whether RemoveSignature can take the signature out (it is sound where it lies).
    virtual bool SignatureRemovable() const noexcept = 0;
    // Takes the signature out in the same safe way; 0 or a code.
    virtual int RemoveSignature() = 0;
    // The format's own checksum, where it has one.
    virtual std::optional<TKvSubjectChecksum> Checksum() const { return std::nullopt; }
};

}  // namespace tessary
