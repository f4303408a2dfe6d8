#include "cli/timestamp_handler.h"

namespace tessary {

TKvTimestampAttempt RequestTimestampOverHttp(const std::string&, ByteView, ByteArray&) {
    TKvTimestampAttempt outcome;
    outcome.Reason = "no HTTP transport in this build";
    return outcome;
}

}  // namespace tessary
