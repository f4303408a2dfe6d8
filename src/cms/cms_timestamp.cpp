#include "cms/cms_timestamp.h"

#include "asn1/der_reader.h"
#include "cms/cms_errors.h"
#include "cms/pkcs7_message.h"
#include "cms/signature_of_signer.h"
#include "cms/timestamp_response.h"
#include "util/errors.h"

namespace tessary {

namespace {

// Reads a token; 0 or the reader's code (a ContentInfo of another type does not count).
int LoadToken(std::shared_ptr<TQoPKCS7Message>& message, ByteView bytes) {
    int result = 0;
    message = ReadTimestampToken(bytes, &result);
    if (!message) return result;
    return message->ContentType() == ctSignedData ? 0 : PKCS7_ERROR_UNKNOWN_DATA_TYPE;
}

// The token inside a TimeStampResp ::= SEQUENCE { status SEQUENCE, token SEQUENCE }, as it
// stands there; empty when bytes are no such response.
ByteArray TokenOfResponse(ByteView bytes) {
    try {
        const TKvTimeStampResp response = ReadTimeStampResp(bytes);
        if (!response.Plain) return {};
        return ByteArray(response.Token.begin(), response.Token.end());
    } catch (const EQoASN1Error&) {
        return {};
    }
}

}  // namespace

TQoCMSTimestamp::TQoCMSTimestamp(TQoCMSChainElement* subject) : FSubject(subject) {}

TQoCMSTimestamp::TQoCMSTimestamp(TQoCMSChainElement* subject, ByteView data) : FSubject(subject) {
    std::shared_ptr<TQoPKCS7Message> message;
    ByteArray token(data.begin(), data.end());
    int result = LoadToken(message, token);
    if (result != 0) {
        ByteArray inner = TokenOfResponse(data);
        if (!inner.empty()) {
            token.assign(inner.begin(), inner.end());
            result = LoadToken(message, token);
        }
    }
    if (result != 0)
        throw EQoCMSError(CMS_ERROR_INVALID_TSP_CMS, result, "Invalid TSP CMS (error %d)", result);

    TakeOver(message);
    if (!SameBytes(message->SignedData().ContentType(), OID_TSTINFO))
        throw EQoCMSError(CMS_ERROR_INVALID_TSP_CMS, TSP_ERROR_BAD_TSTINFO,
                          "Invalid TSP CMS (error %d)", TSP_ERROR_BAD_TSTINFO);

    // Read, not checked: the token's signature is checked where it is received or verified.
    try {
        FInfo = std::make_unique<TQoTSPInfo>(ReadTSTInfo(FTSTInfo));
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        throw EQoCMSError(CMS_ERROR_INVALID_TSP_CMS, TSP_ERROR_BAD_TSTINFO,
                          "Invalid TSP CMS (error %d)", TSP_ERROR_BAD_TSTINFO);
    }
    FCMS.assign(data.begin(), data.end());
    FTokenBytes = token;
    FReceivedAsDER = message->ReceivedAsDER();
}

TQoCMSTimestamp::TQoCMSTimestamp(TQoCMSChainElement* subject, const TKvTimestampTokenCheck& checked)
    : FSubject(subject) {
    if (checked.Verification.SignedData() == nullptr || !checked.Info)
        throw EQoCMSError(CMS_ERROR_INVALID_TSP_CMS, TSP_ERROR_BAD_TSTINFO,
                          "Invalid TSP CMS (error %d)", TSP_ERROR_BAD_TSTINFO);
    TakeOver(checked.Verification.Message);
    FInfo = std::make_unique<TQoTSPInfo>(*checked.Info);
    FCMS = checked.Token;
    FTokenBytes = checked.Token;
    FReceivedAsDER = checked.ReadAsDER();
}

void TQoCMSTimestamp::TakeOver(std::shared_ptr<TQoPKCS7Message> message) {
    FToken = std::move(message);
    TQoPKCS7SignedData& token = FToken->SignedData();
    for (int i = 0; i < token.SignerCount(); ++i) {
        FSignatures.push_back(SignatureOfSigner(this, *token.GetSigner(i)));
    }
    FTSTInfo = token.Content();
}

TQoCMSTimestamp::~TQoCMSTimestamp() = default;

TQoCMSSignature* TQoCMSTimestamp::GetSignature(int index) const {
    if (index < 0 || index >= SignatureCount()) return nullptr;
    return FSignatures[static_cast<size_t>(index)].get();
}

}  // namespace tessary
