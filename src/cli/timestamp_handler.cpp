#include "cli/timestamp_handler.h"

#include <utility>

#include "platform/platform.h"

#ifndef TESSARY_TIMESTAMP_URL
#define TESSARY_TIMESTAMP_URL "http://timestamp.sectigo.com/?td=sha256"
#endif

namespace tessary {

std::string DefaultTimestampUrl() { return TESSARY_TIMESTAMP_URL; }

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

void TQoTimestampHandler::RequestTimestamp(ByteView request, ByteArray& reply, bool& succeeded) {
    succeeded = false;
    for (const std::string& server : FServers) {
        for (int attempt = 0; attempt < kAttemptsPerServer; ++attempt) {
            if (attempt > 0) FSleep(kRetryPauseMs[attempt - 1]);
            reply.clear();
            TKvTimestampAttempt outcome = FTransport(server, request, reply);
            if (outcome.Succeeded && !reply.empty()) {
                succeeded = true;
                return;
            }
            reply.clear();
            if (!outcome.ExceptionClass.empty()) {
                ReportException("Exception class name = " + outcome.ExceptionClass);
                ReportException("Exception message = " + outcome.ExceptionMessage);
            }
            const std::string reason =
                outcome.Reason.empty() ? "no timestamp token received" : outcome.Reason;
            platform::WriteConsoleLine("Timestamp server " + server + " failed: " + reason);
            if (!outcome.Retryable) break;
        }
    }
}

}  // namespace tessary
