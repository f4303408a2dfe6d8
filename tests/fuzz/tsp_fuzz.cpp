// Fuzz target for the message verifier and the timestamp client's reply processing. The first
// input byte picks the reader (0: message verifier with both calls of the size protocol,
// 1: TimeStampResp processed and checked, 2: TSTInfo parsed alone); the rest is the input.
// Nothing here may raise: every failure must come back as a result code.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cms/message_verifier.h"
#include "cms/tsp_info.h"
#include "tsp/custom_tsp_client.h"

namespace {

using namespace tessary;

class ReplayClient : public TQoCustomTSPClient {
  public:
    int Timestamp(ByteView, TKvPKIStatus&, int32_t&, ByteArray&) override {
        return TSP_ERROR_NOT_CONFIGURED;
    }
};

void FuzzVerifier(const uint8_t* data, size_t size) {
    TQoMessageVerifier verifier;
    const auto inSize = static_cast<int32_t>(size);
    int32_t needed = 0;
    int r = verifier.Verify(data, inSize, nullptr, needed);
    if (size > 0 && (r != MV_ERROR_BUFFER_TOO_SMALL || needed != inSize)) std::abort();
    std::vector<uint8_t> out(size);
    int32_t outSize = inSize;
    r = verifier.Verify(data, inSize, out.data(), outSize);
    if (r == 0 && (outSize < 0 || outSize > inSize)) std::abort();
}

void FuzzReply(const uint8_t* data, size_t size) {
    ReplayClient client;
    client.SetHashAlgorithm(algSHA256);
    TKvPKIStatus status = psGranted;
    int32_t failureInfo = 0;
    ByteArray token;
    const ByteArray digest(32, 0x5A);
    client.HandleReply(digest, ByteView(data, size), status, failureInfo, token);
    client.TSPInfo().GetSignerCertificate();
}

void FuzzTstInfo(const uint8_t* data, size_t size) {
    TQoClientTSPInfo info;
    const int r = info.ParseCMS(ByteView(data, size), true);
    if (r != 0 && r != TSP_ERROR_BAD_TSTINFO) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t selector = data[0] % 3;
    ++data;
    --size;
    switch (selector) {
        case 0:
            FuzzVerifier(data, size);
            break;
        case 1:
            FuzzReply(data, size);
            break;
        default:
            FuzzTstInfo(data, size);
            break;
    }
    return 0;
}
