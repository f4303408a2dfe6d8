// The RFC 3161 client over HTTP: posts the request built by the base client with the platform's
// HTTP client, checks status and Content-Type of the answer, and hands the body back for checking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/http_client.h"
#include "tsp/custom_tsp_client.h"

namespace tessary {

class TQoHTTPTSPClient;

// (sender, HTTP status code of an answer other than 200).
using TKvHTTPTSPErrorEvent = std::function<void(TQoHTTPTSPClient& sender, int responseCode)>;

class TQoHTTPTSPClient : public TQoCustomTSPClient {
  public:
    TQoHTTPTSPClient() = default;
    ~TQoHTTPTSPClient() override;
    TQoHTTPTSPClient(const TQoHTTPTSPClient&) = delete;
    TQoHTTPTSPClient& operator=(const TQoHTTPTSPClient&) = delete;

    // The HTTP client used for requests; not owned. Cleared when that client is destroyed.
    net::TQoHTTPSClient* HTTPClient() const noexcept { return FHTTPClient; }
    void SetHTTPClient(net::TQoHTTPSClient* client);
    // The server address; empty after creation.
    const std::string& URL() const noexcept { return FURL; }
    void SetURL(const std::string& url) { FURL = url; }

    TKvHTTPTSPErrorEvent OnHTTPError;

    // Posts a request for hashedData and processes the answer. 0 or a result code of the
    // timestamp client; failures of the HTTP exchange itself raise net::EQoHTTPError.
    int Timestamp(ByteView hashedData, TKvPKIStatus& serverResult, int32_t& failureInfo,
                  ByteArray& replyCMS) override;

  private:
    net::TQoHTTPSClient* FHTTPClient = nullptr;
    std::string FURL;
};

}  // namespace tessary
