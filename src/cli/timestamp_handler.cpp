#include "cli/timestamp_handler.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "util/text.h"

#ifndef TESSARY_TIMESTAMP_URL
#define TESSARY_TIMESTAMP_URL "http://timestamp.sectigo.com/?td=sha256"
#endif

namespace tessary {

std::string DefaultTimestampUrl() { return TESSARY_TIMESTAMP_URL; }

std::string DefaultTimestampUrlFor(const std::string& digestName) {
    std::string url = DefaultTimestampUrl();
    static constexpr std::string_view kQuery = "td=sha256";
    if (const size_t at = url.find(kQuery); at != std::string::npos)
        url.replace(at, kQuery.size(), "td=" + digestName);
    return url;
}

namespace {

// Shown to the user when a request raised an error of the system's own hierarchy, in a modal
// box, only when someone is there to close it; the console has the attempt's one line.
void ReportException(const std::string& text) {
    if (platform::MessageBoxesAnswerable()) platform::ShowMessageBox(text);
}

}  // namespace

TQoTimestampHandler::TQoTimestampHandler(std::vector<std::string> servers)
    : FServers(std::move(servers)),
      FTransport(RequestTimestampOverHttp),
      FSleep(platform::SleepMs) {
    if (FServers.empty()) FServers.push_back(DefaultTimestampUrl());
}

uint32_t RetryAfterMs(const std::string& value) {
    const size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    const size_t end = value.find_last_not_of(" \t") + 1;
    // Anything beyond a day is as good as a day: the pause is capped far below it anyway.
    return DecimalValue(std::string_view(value).substr(start, end - start), 86400).value_or(0) *
           1000;
}

void TQoTimestampHandler::RequestTimestamp(ByteView request, ByteArray& reply, bool& succeeded) {
    succeeded = false;
    constexpr uint32_t kShortestPause = kRetryPauseMs[0];
    constexpr uint32_t kLongestPause = kRetryPauseMs[kAttemptsPerServer - 2];
    for (const std::string& server : FServers) {
        uint32_t askedPause = 0;
        for (int attempt = 0; attempt < kAttemptsPerServer; ++attempt) {
            if (attempt > 0)
                FSleep(askedPause > 0 ? std::clamp(askedPause, kShortestPause, kLongestPause)
                                      : kRetryPauseMs[attempt - 1]);
            reply.clear();
            TKvTimestampAttempt outcome = FTransport(server, request, reply);
            if (outcome.Succeeded && !reply.empty()) {
                succeeded = true;
                FAnsweringServer = server;
                return;
            }
            reply.clear();
            if (!outcome.ExceptionClass.empty()) {
                ReportException("Exception class name = " + outcome.ExceptionClass);
                ReportException("Exception message = " + outcome.ExceptionMessage);
            }
            const std::string reason =
                outcome.Reason.empty() ? "no timestamp token received" : outcome.Reason;
            platform::WriteConsoleLine(FLinePrefix + "Timestamp server " + server +
                                       " failed: " + reason);
            if (!outcome.Retryable) break;
            askedPause = outcome.RetryAfterMs;
        }
    }
}

}  // namespace tessary
