// Opens a signed file of any signed-subject format, reads and checks its signatures, recomputes
// the format's digest (and a PE file's checksum), offers the signatures for inspection and
// verification, and removes the signature.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authenticode/authenticode_content.h"
#include "authenticode/authenticode_processor.h"
#include "authenticode/signed_subject.h"
#include "cms/pkcs7_message.h"
#include "cms/timestamp_token.h"
#include "cms/tst_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "tsp/client_tsp_info.h"
#include "util/date_time.h"

namespace tessary {

// The unsigned attribute that carries a further, nested Authenticode signature (a ContentInfo)
// beside the one it is attached to, as dual signing writes it.
inline const ByteArray OID_SPC_NESTED_SIGNATURE = TextToOid("1.3.6.1.4.1.311.2.4.1");

// How far a timestamp's time may lie ahead of the verifying machine's clock (days): the two
// clocks may differ a little, but a later time would let the timestamp vouch for a moment that
// has not come.
inline constexpr TDateTime kTimestampClockAllowance = 5.0 / (24 * 60);
inline bool TimestampIsLate(TDateTime time, TDateTime now) {
    return time > now + kTimestampClockAllowance;
}

// Where a signature of the file was found.
struct TKvSignatureOrigin {
    int Entry = 0;    // index of its WIN_CERTIFICATE entry in the table
    int Parent = -1;  // index of the signature it is nested in, or -1 in the table itself
};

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
    bool IsOpen() const noexcept { return FSubject != nullptr; }
    // The format of the file open; sfUnknown when none is.
    TKvSubjectFormat Format() const noexcept { return FSubject ? FSubject->Format() : sfUnknown; }
    // Why the last open found a signature unreadable, in words, where that is known (the DER
    // fault and where it lies); empty otherwise.
    const std::string& OpenFault() const noexcept { return FOpenFault; }

    // Cuts the certificate table off the end of the file, clears the directory entry, writes
    // the checksum of what remains and closes. 0, 0x2405 (read-only, or the cut failed),
    // 0x2415 (nothing open), 0x2408 (no table), 0x2416 (data after the table), 0x2404.
    int RemoveAuthenticode();

    // Every signature of the file: each SignerInfo of each WIN_CERTIFICATE entry in table order,
    // each followed by the signatures nested in it (depth first). Each signature has its own
    // digest algorithm, image digest and certificates.
    int SignatureCount() const;
    // The signer record of that index, or null.
    TQoPKCS7Signer* GetSignature(int index);
    TKvSignatureOrigin SignatureOrigin(int index) const;
    // 0 when the image digest matches and the signature verifies over the content with a
    // certificate of the signed data (or of CertStorage), and its SignerInfo keeps the rules of
    // signer_info_rules.h, its one contentType attribute naming SpcIndirectDataContent or, as
    // older signers wrote, PKCS#7 data; 0x2409 digest mismatch, 0x240C bad index, 0x240D signer
    // certificate not found, 0x240E signature invalid or against the rules. reason, when given,
    // receives why in words. Trust in a root is not judged.
    int VerifySignature(int index, std::string* reason = nullptr);
    // Why the image digest of that index does not match, in words; empty when it does.
    std::string DigestFault(int index) const;
    // Description and URL of the signature's SpcSpOpusInfo, its countersignature time and its
    // RFC 3161 timestamp. False unless the signature exists and has signed attributes; true
    // when there is no SpcSpOpusInfo or it has a URL part.
    bool GetSignatureInfo(int index, std::string& description, std::string& url, TDateTime& time,
                          std::optional<TKvTSTInfo>& trustedTimestamp);
    // The signing time of the first countersignature that stamps the signature value and
    // verifies; 0 when none.
    TDateTime GetTimestamp(int index);
    // Nothing when the signature has no PKCS#9 countersignature; else an empty text when one
    // of them stamps it and verifies, or why none does.
    std::optional<std::string> CheckCountersignature(int index);
    // The TSTInfo of the first RFC 3161 token among the signature's unsigned attributes that
    // passes the token check and stamps the signature value; nothing when none.
    std::optional<TKvTSTInfo> GetTrustedTimestamp(int index);
    // The token check of the first RFC 3161 token among the signature's unsigned attributes
    // (its first value), stamping the signature value and dated no later than the clock (with
    // kTimestampClockAllowance); nothing when the signature has none.
    std::optional<TKvTimestampTokenCheck> CheckTrustedTimestamp(int index);
    // That token's bytes (the one CheckTrustedTimestamp judges); null when there is none.
    const ByteArray* TimestampToken(int index);
    // The check of the signature's RFC 3161 token of that position (stamping the signature
    // value; the clock is not judged here); null when there is no such token. Each token is
    // checked once, the first time it is asked for; the other calls above read this.
    std::shared_ptr<const TKvTimestampTokenCheck> TimestampTokenCheck(int index, int token = 0);
    // The same token read by the timestamp client's token reader (its signature checked by
    // the message verifier); null when GetTrustedTimestamp finds none or the reader fails.
    std::unique_ptr<TQoClientTSPInfo> GetTrustedTimestampInfo(int index);

    // The PE checksum computed over the file and the header's; 0 for a format without one.
    uint32_t ActualChecksum() const noexcept { return FActualChecksum; }
    uint32_t Checksum() const;
    // Whether the format has a checksum of its own (a PE file's header).
    bool HasChecksum() const;
    // The image digest the signature of that index holds, the one computed over the file with
    // its algorithm, and the algorithm; those of the first signature by default.
    const ByteArray& ActualDigest(int index = 0) const;
    const ByteArray& Digest(int index = 0) const;
    TKvAuthenticodeDigestAlgorithm DigestAlgorithm(int index = 0) const;
    // Extra certificates searched for signers; not owned.
    TQoCustomCertStorage* CertStorage() const noexcept { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* storage) noexcept { FCertStorage = storage; }
    // The certificates of the signed data the signature of that index is in, or null.
    TQoMemoryCertStorage* Certificates(int index = 0);
    // The certificates of that signed data that did not read, with why; null without one.
    const std::vector<TQoPKCS7SignedData::TKvUnreadCertificate>* UnreadCertificates(
        int index = 0) const;
    // The clock timestamps are judged against (UTC); the platform's by default.
    void SetClock(std::function<TDateTime()> clock) { FClock = std::move(clock); }

  private:
    struct TKvLoadedMessage {
        std::unique_ptr<TQoPKCS7Message> Message;
        ByteArray Content;  // the SpcIndirectDataContent element
        TKvSpcIndirectData Spc;
        ByteArray ActualDigest;
    };
    struct TKvLoadedSignature {
        int Message = 0;  // index into FMessages
        int Signer = 0;   // SignerInfo index in that message
        TKvSignatureOrigin Origin;
        // The checks of its RFC 3161 tokens, made when first asked for.
        std::vector<std::shared_ptr<const TKvTimestampTokenCheck>> TokenChecks;
    };

    int Open(TQoStream* stream, const std::string& fileName, bool openReadOnly);
    int LoadSignature();
    // Reads one SignedData ContentInfo with its signers and the signatures nested in them.
    int LoadSignedData(ByteView contentInfo, TKvSignatureOrigin origin, int depth);
    const TKvLoadedSignature* Loaded(int index) const;
    // The signed data of the signature of that index; index 0 also names a first SignedData
    // that has no SignerInfo, so that its image digest can still be reported.
    const TKvLoadedMessage* MessageOf(int index) const;
    // The first RFC 3161 token of the signature that stamps it and verifies, with its info.
    // Its position among the signature's tokens, or -1.
    int FindTrustedTimestamp(int index);
    // A token check with the verifying machine's clock judged as well.
    TKvTimestampTokenCheck JudgedByClock(const TKvTimestampTokenCheck& check) const;

    std::unique_ptr<TQoSignedSubject> FSubject;
    bool FReadOnly = true;
    std::vector<TKvLoadedMessage> FMessages;
    std::vector<TKvLoadedSignature> FSignatures;
    uint32_t FActualChecksum = 0;
    TQoCustomCertStorage* FCertStorage = nullptr;
    std::function<TDateTime()> FClock;
    std::string FOpenFault;
    bool FTableSound = false;  // the table may be cut even if its signature did not load
};

}  // namespace tessary
