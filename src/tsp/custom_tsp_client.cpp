#include "tsp/custom_tsp_client.h"

namespace tessary {

TQoCustomTSPClient::TQoCustomTSPClient() = default;
TQoCustomTSPClient::~TQoCustomTSPClient() = default;

ByteArray TQoCustomTSPClient::CreateRequest(ByteView) const { return {}; }

int TQoCustomTSPClient::ProcessReply(ByteView, TKvPKIStatus& serverResult, int32_t& failureInfo,
                                     ByteArray& replyCMS) {
    serverResult = psGranted;
    failureInfo = 0;
    replyCMS.clear();
    return TSP_ERROR_BAD_REPLY;
}

int TQoCustomTSPClient::CheckReply(ByteView) { return TSP_ERROR_NONCE_MISMATCH; }

int TQoCustomTSPClient::HandleReply(ByteView hashedData, ByteView reply, TKvPKIStatus& serverResult,
                                    int32_t& failureInfo, ByteArray& replyCMS) {
    int code = ProcessReply(reply, serverResult, failureInfo, replyCMS);
    if (code == 0 && (serverResult == psGranted || serverResult == psGrantedWithMods))
        code = CheckReply(hashedData);
    if (code != 0) DoTSPError(code);
    return code;
}

void TQoCustomTSPClient::DoTSPError(int resultCode) {
    if (OnTSPError) OnTSPError(*this, resultCode);
}

int TQoCustomTSPClient::ReadReply(ByteView, TKvPKIStatus&, int32_t&, ByteArray&) {
    return TSP_ERROR_BAD_REPLY;
}

}  // namespace tessary
