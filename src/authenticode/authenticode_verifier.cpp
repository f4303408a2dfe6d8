#include "authenticode/authenticode_verifier.h"

#include <algorithm>

#include "asn1/der_reader.h"
#include "authenticode/signer_info_check.h"
#include "authenticode/subject_formats.h"
#include "cms/signer_info_rules.h"
#include "cms/timestamp_token.h"
#include "crypto/hash/hash_function.h"
#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {

namespace {

// The signed attributes of an Authenticode signature: its contentType names the content signed
// (SpcIndirectData, a catalog's trust list), or PKCS#7 data as some older signers wrote it and
// Windows accepts.
TKvSignerInfoRules AuthenticodeRules(ByteView contentType) {
    return TKvSignerInfoRules{{ByteArray(contentType.begin(), contentType.end()), OID_PKCS7_DATA}};
}

std::string SignatureCodeReason(int code) {
    switch (code) {
        case AUTHENTICODE_ERROR_SIGNER_NOT_FOUND:
            return "the signer's certificate is not in the signature";
        case AUTHENTICODE_ERROR_BAD_SIGNATURE:
            return "the signature value or its message digest does not verify";
        case AUTHENTICODE_ERROR_MALFORMED:
            return "the signature does not read or names an unsupported algorithm";
        default:
            return "the signature cannot be checked";
    }
}

}  // namespace

TQoAuthenticodeVerifier::TQoAuthenticodeVerifier() : FClock(platform::NowUtc) {}

TQoAuthenticodeVerifier::~TQoAuthenticodeVerifier() { CloseFile(); }

int TQoAuthenticodeVerifier::OpenFile(const std::string& fileName, bool openReadOnly) {
    return Open(nullptr, fileName, openReadOnly);
}

int TQoAuthenticodeVerifier::OpenStream(TQoStream& stream, bool openReadOnly) {
    return Open(&stream, {}, openReadOnly);
}

int TQoAuthenticodeVerifier::Open(TQoStream* stream, const std::string& fileName,
                                  bool openReadOnly) {
    CloseFile();
    TKvOpenedSubject opened = stream ? OpenSignedSubject(*stream, openReadOnly, spVerify)
                                     : OpenSignedSubject(fileName, openReadOnly, spVerify);
    if (opened.Code != 0) {
        FOpenFault = std::move(opened.Fault);
        return opened.Code;
    }
    FSubject = std::move(opened.Subject);
    FReadOnly = openReadOnly;
    // The signature is sound for removal where it lies (for a PE file: after the image, checked
    // at open, and ending the file).
    FTableSound = FSubject->SignatureRemovable();
    int result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] { return LoadSignature(); });
    if (result == 0) return 0;
    if (FOpenFault.empty()) FOpenFault = FSubject->OpenFault();
    const bool keepForRemoval = FTableSound && !openReadOnly &&
                                (result == AUTHENTICODE_ERROR_MALFORMED ||
                                 result == AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST ||
                                 result == AUTHENTICODE_ERROR_DIGEST_SIZE);
    if (!keepForRemoval) {
        std::string fault = std::move(FOpenFault);
        CloseFile();
        FOpenFault = std::move(fault);
        return result;
    }
    FMessages.clear();
    FSignatures.clear();
    FActualChecksum = 0;
    return result;
}

int TQoAuthenticodeVerifier::LoadSignature() {
    std::vector<ByteArray> entries;
    if (int result = FSubject->ReadSignatures(entries); result != 0) return result;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The signature is one DER ContentInfo; what follows it up to the end of the entry is
        // padding, zeros only.
        ByteView signedData;
        try {
            signedData = Asn1ReadFirst(entries[i]).Raw;
        } catch (const EQoASN1Error& e) {
            FOpenFault = std::string("the signature is not DER: ") + e.what();
            return AUTHENTICODE_ERROR_MALFORMED;
        }
        const ByteView padding = ByteView(entries[i]).subspan(signedData.size());
        if (std::any_of(padding.begin(), padding.end(), [](uint8_t b) { return b != 0; }))
            return AUTHENTICODE_ERROR_MALFORMED;
        TKvSignatureOrigin origin;
        origin.Entry = static_cast<int>(i);
        if (int result = LoadSignedData(signedData, origin, 0); result != 0) return result;
    }
    // One pass over the file per digest algorithm the signatures use.
    std::vector<std::pair<ByteArray, ByteArray>> digests;
    for (TKvLoadedMessage& loaded : FMessages) {
        const ByteArray& oid = loaded.Spc.DigestAlgorithmOID;
        auto known = std::find_if(digests.begin(), digests.end(),
                                  [&](const auto& d) { return SameBytes(d.first, oid); });
        if (known == digests.end()) {
            ByteArray computed;
            if (int result = FSubject->VerifyingDigest(oid, computed); result != 0) return result;
            if (digests.empty())
                if (const auto checksum = FSubject->Checksum())
                    FActualChecksum = checksum->Computed;
            known = digests.insert(digests.end(), {oid, std::move(computed)});
        }
        loaded.ActualDigest = known->second;
    }
    return AUTHENTICODE_ERROR_SUCCESS;
}

int TQoAuthenticodeVerifier::LoadSignedData(ByteView contentInfo, TKvSignatureOrigin origin,
                                            int depth) {
    // Nesting deeper than any signer writes is refused rather than followed.
    constexpr int kMaxNesting = 4;
    if (depth > kMaxNesting) return AUTHENTICODE_ERROR_MALFORMED;
    auto message = std::make_unique<TQoPKCS7Message>();
    if (message->LoadFromBuffer(contentInfo) != 0 || !message->ReceivedAsDER() ||
        message->ContentType() != ctSignedData) {
        try {
            Asn1ReadExact(contentInfo);
            FOpenFault = "the signature is not a SignedData that reads";
        } catch (const EQoASN1Error& e) {
            FOpenFault = std::string("the signature is not DER: ") + e.what();
        }
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    TQoPKCS7SignedData& data = message->SignedData();
    // The content is the SpcIndirectDataContent SEQUENCE itself, not an OCTET STRING of it:
    // that is what the message digest of an Authenticode signature covers.
    if (!SameBytes(data.ContentType(), FSubject->ContentType()) || data.ContentPartCount() != 1 ||
        !data.IsMultipart())
        return AUTHENTICODE_ERROR_MALFORMED;
    TKvLoadedMessage loaded;
    loaded.Content = data.Content();
    if (int result = FSubject->ReadSignedContent(loaded.Content, loaded.Spc); result != 0)
        return result;
    loaded.Message = std::move(message);
    const int messageIndex = static_cast<int>(FMessages.size());
    FMessages.push_back(std::move(loaded));
    for (int s = 0; s < data.SignerCount(); ++s) {
        const int self = static_cast<int>(FSignatures.size());
        FSignatures.push_back({messageIndex, s, origin, {}});
        const TQoPKCS7Attributes& attributes = data.GetSigner(s)->UnauthenticatedAttributes();
        for (int i = 0; i < attributes.Count(); ++i) {
            if (!SameBytes(attributes.GetAttribute(i), OID_SPC_NESTED_SIGNATURE)) continue;
            for (const ByteArray& nested : *attributes.GetValues(i)) {
                const TKvSignatureOrigin inner{origin.Entry, self};
                if (int result = LoadSignedData(nested, inner, depth + 1); result != 0)
                    return result;
            }
        }
    }
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoAuthenticodeVerifier::CloseFile() {
    FSubject.reset();
    FOpenFault.clear();
    FMessages.clear();
    FSignatures.clear();
    FActualChecksum = 0;
    FTableSound = false;
}

uint32_t TQoAuthenticodeVerifier::Checksum() const {
    const auto checksum = FSubject ? FSubject->Checksum() : std::nullopt;
    return checksum ? checksum->Stored : 0;
}

bool TQoAuthenticodeVerifier::HasChecksum() const { return FSubject && FSubject->Checksum(); }

int TQoAuthenticodeVerifier::RemoveAuthenticode() {
    if (FSubject && FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FSubject) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (!FSubject->HasSignature()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    if (!FTableSound) return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
    const int result = FSubject->RemoveSignature();
    if (result == 0) CloseFile();
    return result;
}

const TQoAuthenticodeVerifier::TKvLoadedSignature* TQoAuthenticodeVerifier::Loaded(
    int index) const {
    if (index < 0 || index >= SignatureCount()) return nullptr;
    return &FSignatures[static_cast<size_t>(index)];
}

int TQoAuthenticodeVerifier::SignatureCount() const { return static_cast<int>(FSignatures.size()); }

const TQoAuthenticodeVerifier::TKvLoadedMessage* TQoAuthenticodeVerifier::MessageOf(
    int index) const {
    if (const TKvLoadedSignature* loaded = Loaded(index))
        return &FMessages[static_cast<size_t>(loaded->Message)];
    return index == 0 && FSignatures.empty() && !FMessages.empty() ? &FMessages.front() : nullptr;
}

TQoPKCS7Signer* TQoAuthenticodeVerifier::GetSignature(int index) {
    const TKvLoadedSignature* loaded = Loaded(index);
    if (loaded == nullptr) return nullptr;
    return FMessages[static_cast<size_t>(loaded->Message)].Message->SignedData().GetSigner(
        loaded->Signer);
}

TKvSignatureOrigin TQoAuthenticodeVerifier::SignatureOrigin(int index) const {
    const TKvLoadedSignature* loaded = Loaded(index);
    return loaded ? loaded->Origin : TKvSignatureOrigin{};
}

const ByteArray& TQoAuthenticodeVerifier::ActualDigest(int index) const {
    static const ByteArray none;
    const TKvLoadedMessage* loaded = MessageOf(index);
    return loaded ? loaded->ActualDigest : none;
}

const ByteArray& TQoAuthenticodeVerifier::Digest(int index) const {
    static const ByteArray none;
    const TKvLoadedMessage* loaded = MessageOf(index);
    return loaded ? loaded->Spc.Digest : none;
}

TKvAuthenticodeDigestAlgorithm TQoAuthenticodeVerifier::DigestAlgorithm(int index) const {
    const TKvLoadedMessage* loaded = MessageOf(index);
    return loaded ? loaded->Spc.DigestAlgorithm : acMD5;
}

TQoMemoryCertStorage* TQoAuthenticodeVerifier::Certificates(int index) {
    const TKvLoadedMessage* loaded = MessageOf(index);
    return loaded ? &loaded->Message->SignedData().Certificates() : nullptr;
}

const std::vector<TQoPKCS7SignedData::TKvUnreadCertificate>*
TQoAuthenticodeVerifier::UnreadCertificates(int index) const {
    const TKvLoadedMessage* loaded = MessageOf(index);
    return loaded ? &loaded->Message->SignedData().UnreadCertificates() : nullptr;
}

std::string TQoAuthenticodeVerifier::DigestFault(int index) const {
    const TKvLoadedMessage* loaded = MessageOf(index);
    if (loaded == nullptr || SameBytes(loaded->Spc.Digest, loaded->ActualDigest)) return {};
    return FTableSound ? "the file was changed after it was signed"
                       : "the file has data after its certificate table";
}

int TQoAuthenticodeVerifier::VerifySignature(int index, std::string* reason) {
    std::string why;
    const int result = [&] {
        if (FMessages.empty()) return AUTHENTICODE_ERROR_NO_SIGNATURE;
        const TKvLoadedMessage* loaded = MessageOf(index);
        if (loaded == nullptr) return AUTHENTICODE_ERROR_BAD_INDEX;
        if (!SameBytes(loaded->Spc.Digest, loaded->ActualDigest)) {
            why = "the image digest does not match: " + DigestFault(index);
            return AUTHENTICODE_ERROR_MALFORMED;
        }
        TQoPKCS7Signer* signature = GetSignature(index);
        if (signature == nullptr) return AUTHENTICODE_ERROR_BAD_INDEX;
        return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
            why = SignerInfoRulesFault(*signature, AuthenticodeRules(FSubject->ContentType()));
            if (!why.empty()) return AUTHENTICODE_ERROR_BAD_SIGNATURE;
            // The message digest covers the content octets of the SpcIndirectDataContent.
            const int checked = VerifySignerInfo(*signature, Asn1ReadExact(loaded->Content).Content,
                                                 *Certificates(index), FCertStorage, &why);
            return checked == AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST ? AUTHENTICODE_ERROR_MALFORMED
                                                                    : checked;
        });
    }();
    if (reason != nullptr)
        *reason = result == 0 ? std::string() : why.empty() ? SignatureCodeReason(result) : why;
    return result;
}

bool TQoAuthenticodeVerifier::GetSignatureInfo(int index, std::string& description,
                                               std::string& url, TDateTime& time,
                                               std::optional<TKvTSTInfo>& trustedTimestamp) {
    description.clear();
    url.clear();
    time = 0;
    trustedTimestamp.reset();
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr || signature->AuthenticatedAttributes().Count() == 0) return false;
    time = GetTimestamp(index);
    trustedTimestamp = GetTrustedTimestamp(index);
    const TQoPKCS7Attributes& attributes = signature->AuthenticatedAttributes();
    const auto* values = attributes.GetValues(attributes.FindAttribute(OID_SPC_SP_OPUS_INFO));
    if (values == nullptr || values->empty()) return true;
    return ParseSpcSpOpusInfo(values->front(), description, url);
}

std::optional<std::string> TQoAuthenticodeVerifier::CheckCountersignature(int index) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr ||
        signature->UnauthenticatedAttributes().FindAttribute(OID_COUNTERSIGNATURE) < 0)
        return std::nullopt;
    if (GetTimestamp(index) != 0) return std::string();
    return std::string("no countersignature stamps the signature and verifies");
}

TDateTime TQoAuthenticodeVerifier::GetTimestamp(int index) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return 0;
    const TQoPKCS7Attributes& attributes = signature->UnauthenticatedAttributes();
    for (int i = 0; i < attributes.Count(); ++i) {
        if (!SameBytes(attributes.GetAttribute(i), OID_COUNTERSIGNATURE)) continue;
        for (const ByteArray& value : *attributes.GetValues(i)) {
            try {
                TQoPKCS7Signer counter;
                if (counter.LoadFromBytes(value) != 0) continue;
                const TQoPKCS7Attributes& signedAttributes = counter.AuthenticatedAttributes();
                const auto* times =
                    signedAttributes.GetValues(signedAttributes.FindAttribute(OID_SIGNING_TIME));
                if (times == nullptr || times->empty()) continue;
                if (VerifySignerInfo(counter, signature->EncryptedDigest(), *Certificates(index),
                                     FCertStorage) != 0)
                    continue;
                return Asn1Time(Asn1ReadExact(times->front()));
            } catch (const std::exception& e) {
                if (ExceptionFilter().HandleException(e)) throw;
            }
        }
    }
    return 0;
}

namespace {

// The RFC 3161 tokens of a signature: the first value of each timestamp attribute, in order.
std::vector<const ByteArray*> TrustedTimestampTokens(const TQoPKCS7Signer& signature) {
    const ByteArray type = TextToOid(kRFC3161TimestampAttribute);
    const TQoPKCS7Attributes& attributes = signature.UnauthenticatedAttributes();
    std::vector<const ByteArray*> tokens;
    for (int i = 0; i < attributes.Count(); ++i) {
        const auto* values = attributes.GetValues(i);
        if (SameBytes(attributes.GetAttribute(i), type) && !values->empty())
            tokens.push_back(&values->front());
    }
    return tokens;
}

}  // namespace

std::shared_ptr<const TKvTimestampTokenCheck> TQoAuthenticodeVerifier::TimestampTokenCheck(
    int index, int token) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return nullptr;
    const std::vector<const ByteArray*> tokens = TrustedTimestampTokens(*signature);
    if (token < 0 || token >= static_cast<int>(tokens.size())) return nullptr;
    auto& checks = FSignatures[static_cast<size_t>(index)].TokenChecks;
    checks.resize(tokens.size());
    auto& check = checks[static_cast<size_t>(token)];
    if (!check) {
        TKvTimestampTokenCheckOptions options;
        options.StampedValue = signature->EncryptedDigest();
        options.LocalCertificates = FCertStorage;
        check = std::make_shared<const TKvTimestampTokenCheck>(
            CheckTimestampToken(*tokens[static_cast<size_t>(token)], options));
    }
    return check;
}

TKvTimestampTokenCheck TQoAuthenticodeVerifier::JudgedByClock(
    const TKvTimestampTokenCheck& check) const {
    TKvTimestampTokenCheck judged = check;
    if (judged.Result == 0 && judged.Info && TimestampIsLate(judged.Info->GenTime, FClock())) {
        judged.Result = TSP_ERROR_IMPLAUSIBLE_TIME;
        judged.Reason = "the time of the timestamp is later than this machine's clock";
    }
    return judged;
}

int TQoAuthenticodeVerifier::FindTrustedTimestamp(int index) {
    for (int token = 0;; ++token) {
        const auto check = TimestampTokenCheck(index, token);
        if (!check) return -1;
        if (check->Info && JudgedByClock(*check).Result == 0) return token;
    }
}

const ByteArray* TQoAuthenticodeVerifier::TimestampToken(int index) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return nullptr;
    const std::vector<const ByteArray*> tokens = TrustedTimestampTokens(*signature);
    return tokens.empty() ? nullptr : tokens.front();
}

std::optional<TKvTimestampTokenCheck> TQoAuthenticodeVerifier::CheckTrustedTimestamp(int index) {
    const auto check = TimestampTokenCheck(index, 0);
    if (!check) return std::nullopt;
    return JudgedByClock(*check);
}

std::optional<TKvTSTInfo> TQoAuthenticodeVerifier::GetTrustedTimestamp(int index) {
    const int token = FindTrustedTimestamp(index);
    if (token < 0) return std::nullopt;
    return *TimestampTokenCheck(index, token)->Info;
}

std::unique_ptr<TQoClientTSPInfo> TQoAuthenticodeVerifier::GetTrustedTimestampInfo(int index) {
    const int token = FindTrustedTimestamp(index);
    if (token < 0) return nullptr;
    auto client = std::make_unique<TQoClientTSPInfo>();
    client->TakeOverCheck(TimestampTokenCheck(index, token));
    return client;
}

}  // namespace tessary
