// Opens a signed PE file, reads and checks its certificate table, recomputes the image digest
// and checksums, offers the signatures for inspection and verification, and removes the table.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "authenticode/authenticode_content.h"
#include "authenticode/authenticode_processor.h"
#include "authenticode/pe_image.h"
#include "cms/pkcs7_message.h"
#include "cms/timestamp_token.h"
#include "cms/tsp_info.h"
#include "cms/tst_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/date_time.h"

namespace tessary {

class TQoAuthenticodeVerifier : public TQoAuthenticodeProcessor {
  public:
    TQoAuthenticodeVerifier();
    ~TQoAuthenticodeVerifier() override;

    // Opens the file read-only or for reading and writing (other writers denied in both),
    // runs the header check, reads the certificate table, parses the signature and computes
    // digest and checksums. Returns 0 or a code (0x2402..0x240B; 0x2408 without a table).
    // A code closes the file again, with one exception: when the file and its table are sound
    // (the table ends the file) but the signature in it cannot be read (another form, digest
    // or several entries), a file opened for writing stays open, so that RemoveAuthenticode
    // can still cut the table; IsOpen() tells, and CloseFile ends it.
    int OpenFile(const std::string& fileName, bool openReadOnly);
    // The same over a caller's stream, which is never freed here.
    int OpenStream(TQoStream& stream, bool openReadOnly);
    void CloseFile();
    bool IsOpen() const noexcept { return FImage.IsOpen(); }

    // Cuts the certificate table off the end of the file, clears the directory entry, writes
    // the checksum of what remains and closes. 0, 0x2405 (read-only, or the cut failed),
    // 0x2415 (nothing open), 0x2408 (no table), 0x2416 (data after the table), 0x2404.
    int RemoveAuthenticode();

    int SignatureCount() const;
    // The signer record of that index, or null.
    TQoPKCS7Signer* GetSignature(int index);
    // 0 when the image digest matches and the signature verifies over the content with a
    // certificate of the signed data (or of CertStorage), its contentType attribute (when it
    // has one) naming SpcIndirectDataContent or, as older signers wrote, PKCS#7 data; 0x2409
    // digest mismatch, 0x240C bad index, 0x240D signer certificate not found, 0x240E signature
    // invalid. Trust in a root is not judged.
    int VerifySignature(int index);
    // Description and URL of the signature's SpcSpOpusInfo, its countersignature time and its
    // RFC 3161 timestamp. False unless the signature exists and has signed attributes; true
    // when there is no SpcSpOpusInfo or it has a URL part.
    bool GetSignatureInfo(int index, std::string& description, std::string& url, TDateTime& time,
                          std::optional<TKvTSTInfo>& trustedTimestamp);
    // The signing time of the first countersignature that stamps the signature value and
    // verifies; 0 when none.
    TDateTime GetTimestamp(int index);
    // The TSTInfo of the first RFC 3161 token among the signature's unsigned attributes that
    // passes the token check and stamps the signature value; nothing when none.
    std::optional<TKvTSTInfo> GetTrustedTimestamp(int index);
    // The token check of the first RFC 3161 token among the signature's unsigned attributes
    // (its first value), stamping the signature value; nothing when the signature has none.
    std::optional<TKvTimestampTokenCheck> CheckTrustedTimestamp(int index);
    // The same token read by the timestamp client's token reader (its signature checked by
    // the message verifier); null when GetTrustedTimestamp finds none or the reader fails.
    std::unique_ptr<TQoClientTSPInfo> GetTrustedTimestampInfo(int index);

    uint32_t ActualChecksum() const noexcept { return FActualChecksum; }
    const ByteArray& ActualDigest() const noexcept { return FActualDigest; }
    uint32_t Checksum() const noexcept { return FImage.StoredChecksum(); }
    const ByteArray& Digest() const noexcept { return FDigest; }
    TKvAuthenticodeDigestAlgorithm DigestAlgorithm() const noexcept { return FDigestAlgorithm; }
    // Extra certificates searched for signers; not owned.
    TQoCustomCertStorage* CertStorage() const noexcept { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* storage) noexcept { FCertStorage = storage; }
    // The certificates of the signed data, or null when none is loaded.
    TQoMemoryCertStorage* Certificates();

  private:
    int Open(TQoStream* stream, const std::string& fileName, bool openReadOnly);
    int LoadSignature();
    // The first RFC 3161 token of the signature that stamps it and verifies, with its info.
    const ByteArray* FindTrustedTimestamp(int index, TKvTSTInfo& info);
    TKvTimestampTokenCheck CheckToken(const TQoPKCS7Signer& signature, ByteView token) const;

    TQoPEImage FImage;
    std::unique_ptr<TQoPKCS7Message> FMessage;  // null unless a signature is loaded
    ByteArray FContent;                         // the SpcIndirectDataContent element
    uint32_t FActualChecksum = 0;
    ByteArray FActualDigest;
    TChecksumContext FBaseChecksum;
    ByteArray FDigest;
    TKvAuthenticodeDigestAlgorithm FDigestAlgorithm = acMD5;
    TQoCustomCertStorage* FCertStorage = nullptr;
    bool FTableSound = false;  // the table may be cut even if its signature did not load
};

}  // namespace tessary
