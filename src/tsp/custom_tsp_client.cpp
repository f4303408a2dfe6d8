#include "tsp/custom_tsp_client.h"

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "cms/timestamp_response.h"
#include "crypto/provider/algorithm_constants.h"
#include "platform/platform.h"
#include "util/base64.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr size_t kMaxNonceSize = 8;

bool IsBase64Character(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Whether the characters are Base64 text: alphabet, line breaks, at most two "=", and zero
// characters only once the padding has begun.
template <class Next>
bool LooksLikeBase64Text(size_t count, Next next) {
    if (count == 0) return false;
    int padding = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = next(i);
        if (IsBase64Character(c) || c == '\r' || c == '\n') continue;
        if (c == '=') {
            if (++padding > 2) return false;
        } else if (c != 0 || padding == 0) {
            return false;
        }
    }
    return true;
}

// The reply octets, decoded first when they are Base64 text (UTF-16LE or 8-bit).
ByteArray DecodeReply(ByteView reply) {
    const size_t n = reply.size();
    const bool wide = n % 2 == 0 && LooksLikeBase64Text(n / 2, [&](size_t i) {
                          return static_cast<uint32_t>(reply[2 * i] | (reply[2 * i + 1] << 8));
                      });
    const bool narrow = !wide && LooksLikeBase64Text(n, [&](size_t i) { return reply[i]; });
    if (!wide && !narrow) return ByteArray(reply.begin(), reply.end());

    ByteArray decoded(n);
    int64_t size = static_cast<int64_t>(decoded.size());
    const int r =
        wide ? Base64DecodeWide(reply.data(), static_cast<int64_t>(n), decoded.data(), size)
             : Base64Decode(reinterpret_cast<const char*>(reply.data()), static_cast<int64_t>(n),
                            decoded.data(), false, size);
    if (r != base64Ok) return ByteArray(reply.begin(), reply.end());
    decoded.resize(static_cast<size_t>(size));
    return decoded;
}

}  // namespace

TQoCustomTSPClient::TQoCustomTSPClient() : Clock(platform::NowUtc) {}
TQoCustomTSPClient::~TQoCustomTSPClient() = default;

ByteArray TQoCustomTSPClient::CreateRequest(ByteView hashedData) const {
    const ByteArray oid = DigestAlgorithmToOID(FHashAlgorithm);
    if (oid.empty()) return {};
    const ByteArray& nonce = FTSPInfo.Nonce();
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& request) {
            request.AddUint64(1);
            // The algorithm identifier without parameters, as time-stamping authorities expect.
            request.AddSequence([&](TQoDerWriter<>& imprint) {
                imprint.AddSequence([&](TQoDerWriter<>& algorithm) { algorithm.AddOid(oid); });
                imprint.AddOctetString(hashedData);
            });
            if (!FReqPolicy.empty() || (FOptions & tsoIncludeReqPolicy)) request.AddOid(FReqPolicy);
            // The nonce's octets as they are: the first is made positive and non-zero.
            if (!nonce.empty())
                request.Add(asn1tag::Integer,
                            ByteView(nonce).first(std::min(nonce.size(), kMaxNonceSize)));
            request.AddBoolean(FIncludeCertificates);
        });
    });
}

int TQoCustomTSPClient::ProcessReply(ByteView reply, TKvPKIStatus& serverResult,
                                     int32_t& failureInfo, ByteArray& replyCMS) {
    serverResult = psGranted;
    failureInfo = 0;
    replyCMS.clear();
    FTSPInfo.ClearToken();
    // ReadReply never returns -2 itself: it marks an exception on the way.
    const int result = CatchToCode(
        -2, [&] { return ReadReply(DecodeReply(reply), serverResult, failureInfo, replyCMS); });
    if (result != -2) return result;
    serverResult = psRejection;
    failureInfo = TSP_FAILURE_INFO_NO_REPLY;
    return TSP_ERROR_NOT_GRANTED;
}

int TQoCustomTSPClient::ReadReply(ByteView reply, TKvPKIStatus& serverResult, int32_t& failureInfo,
                                  ByteArray& replyCMS) {
    TKvTimeStampResp response;
    try {
        response = ReadTimeStampResp(reply);
    } catch (const EQoASN1RestrictionViolationError&) {
        throw;  // a reply beyond the reader's limits counts as no reply
    } catch (const EQoASN1Error&) {
        return TSP_ERROR_BAD_REPLY;
    }
    serverResult = static_cast<TKvPKIStatus>(response.Status);
    failureInfo = response.FailureInfo;
    const bool granted = serverResult == psGranted || serverResult == psGrantedWithMods;
    if (response.Token.empty()) return granted ? 0 : TSP_ERROR_NOT_GRANTED;

    // The token as it stands in the reply: what is checked is what the file keeps.
    replyCMS.assign(response.Token.begin(), response.Token.end());
    const bool ignoreBadSignature = (FOptions & tsoIgnoreBadSignature) != 0;
    FTSPInfo.SetIgnoreBadSignature(ignoreBadSignature);
    FTSPInfo.SetIncludeCertificates(FIncludeCertificates);
    // A token that has just arrived must bear the time of about now.
    FTSPInfo.SetReceivedAt(Clock ? Clock() : platform::NowUtc());
    int result = FTSPInfo.ParseCMS(replyCMS);

    if (result == 0 && FIncludeCertificates && !ignoreBadSignature && OnCertificateValidate) {
        TKvCertificateValidity validity = cvOk;
        TKvCertificateValidityReasons reason = 0;
        bool doContinue = true;
        OnCertificateValidate(*this, FTSPInfo.GetSignerCertificate(), FTSPInfo.Certificates(),
                              validity, reason, doContinue);
        if (validity != cvOk && !doContinue) result = TSP_ERROR_CERTIFICATE_REJECTED;
    }
    return result;
}

int TQoCustomTSPClient::CheckReply(ByteView hashedData) {
    if (!(FOptions & tsoIgnoreBadNonce)) {
        const ByteArray& sent = FTSPInfo.Nonce();
        const ByteView sentView = ByteView(sent).first(std::min(sent.size(), kMaxNonceSize));
        if (!SameBytes(StripLeadingZeroBytes(FTSPInfo.ResponseNonce()),
                       StripLeadingZeroBytes(sentView)))
            return TSP_ERROR_NONCE_MISMATCH;
    }

    // The imprint as the token check read it: the algorithm asked for and the digest sent.
    const TKvTSTInfo& info = FTSPInfo.TSTInfo();
    const ByteArray expected = DigestAlgorithmToOID(FHashAlgorithm);
    if (expected.empty() || !SameBytes(info.HashAlgorithmOID, expected) ||
        !SameBytes(info.HashedMessage, hashedData))
        return TSP_ERROR_IMPRINT_MISMATCH;

    if (FIncludeCertificates) return 0;
    return FTSPInfo.Certificates().Count() > 0 ? TSP_ERROR_UNEXPECTED_CERTIFICATES : 0;
}

TKvTimestampReply TQoCustomTSPClient::ReadReplyTo(ByteView hashedData, ByteView reply) {
    TKvTimestampReply out;
    out.Result = ProcessReply(reply, out.Status, out.FailureInfo, out.Token);
    if (out.Result == 0 && (out.Status == psGranted || out.Status == psGrantedWithMods))
        out.Result = CheckReply(hashedData);
    out.Check = FTSPInfo.Check();
    if (out.Result != 0) DoTSPError(out.Result);
    return out;
}

int TQoCustomTSPClient::HandleReply(ByteView hashedData, ByteView reply, TKvPKIStatus& serverResult,
                                    int32_t& failureInfo, ByteArray& replyCMS) {
    TKvTimestampReply read = ReadReplyTo(hashedData, reply);
    serverResult = read.Status;
    failureInfo = read.FailureInfo;
    replyCMS = std::move(read.Token);
    return read.Result;
}

void TQoCustomTSPClient::DoTSPError(int resultCode) {
    if (OnTSPError) OnTSPError(*this, resultCode);
}

}  // namespace tessary
