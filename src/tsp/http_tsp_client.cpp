#include "tsp/http_tsp_client.h"

#include <string_view>

#include "util/stream.h"

namespace tessary {

namespace {

// The answer types a server may give a timestamp reply; compared after upper-casing the part
// before any ";", blanks included.
bool AcceptedReplyType(std::string contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    for (char& c : contentType)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (std::string_view accepted :
         {"APPLICATION/TIMESTAMP-REPLY", "APPLICATION/TIMESTAMP-RESPONSE",
          "APPLICATION/TIMESTAMP-QUERY", "APPLICATION/OCTET-STREAM",
          "APPLICATION/TIMESTAMP-RESULT"})
        if (contentType == accepted) return true;
    return false;
}

// Gives the HTTP client an output stream for one call and takes it back however the call ends.
class TOutputStreamLease {
  public:
    TOutputStreamLease(net::TQoHTTPSClient& client, TQoStream& stream) : FClient(client) {
        FClient.SetOutputStream(&stream);
    }
    ~TOutputStreamLease() { FClient.SetOutputStream(nullptr); }
    TOutputStreamLease(const TOutputStreamLease&) = delete;
    TOutputStreamLease& operator=(const TOutputStreamLease&) = delete;

  private:
    net::TQoHTTPSClient& FClient;
};

}  // namespace

TQoHTTPTSPClient::~TQoHTTPTSPClient() {
    if (FHTTPClient != nullptr) FHTTPClient->RemoveFreeNotification(this);
}

void TQoHTTPTSPClient::SetHTTPClient(net::TQoHTTPSClient* client) {
    if (client == FHTTPClient) return;
    if (FHTTPClient != nullptr) FHTTPClient->RemoveFreeNotification(this);
    FHTTPClient = client;
    if (FHTTPClient != nullptr)
        FHTTPClient->AddFreeNotification(this, [this] { FHTTPClient = nullptr; });
}

int TQoHTTPTSPClient::Timestamp(ByteView hashedData, TKvPKIStatus& serverResult,
                                int32_t& failureInfo, ByteArray& replyCMS) {
    replyCMS.clear();
    serverResult = psRejection;
    failureInfo = 25;
    if (FURL.empty() || FHTTPClient == nullptr || HashAlgorithm() == 0) {
        DoTSPError(TSP_ERROR_NOT_CONFIGURED);
        return TSP_ERROR_NOT_CONFIGURED;
    }
    const ByteArray request = CreateRequest(hashedData);

    TQoMemoryStream body;
    TOutputStreamLease lease(*FHTTPClient, body);
    FHTTPClient->SetRequestContentType("application/timestamp-query");
    const int status = FHTTPClient->Post(FURL, request);
    if (status != 200) {
        if (OnHTTPError) OnHTTPError(*this, status);
        DoTSPError(TSP_ERROR_HTTP_STATUS);
        return TSP_ERROR_HTTP_STATUS;
    }
    if (!AcceptedReplyType(FHTTPClient->ResponseHeader("Content-Type")) || body.Size() == 0) {
        DoTSPError(TSP_ERROR_BAD_REPLY);
        return TSP_ERROR_BAD_REPLY;
    }
    // HandleReply raises OnTSPError itself for a failing code.
    return HandleReply(hashedData, body.Bytes(), serverResult, failureInfo, replyCMS);
}

}  // namespace tessary
