#include "cli/timestamp_handler.h"

#include <algorithm>
#include <utility>

#include "cli/run_lines.h"
#include "cli/wait_notice.h"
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

void TQoTimestampHandler::Report(const std::string& server, const std::string& verb,
                                 const std::string& reason) {
    const std::string about = FSubject.empty() ? "" : " for " + FSubject;
    WriteRunLine("Timestamp server " + server + " " + verb + about + ": " + reason);
}

bool TQoTimestampHandler::FirstNotice(const std::string& server) {
    if (FHealth) return FHealth->FirstNotice(server);
    std::lock_guard lock(FNoticeLock);
    if (std::find(FNoticed.begin(), FNoticed.end(), server) != FNoticed.end()) return false;
    FNoticed.push_back(server);
    return true;
}

TKvTimestampAttempt TQoTimestampHandler::Attempt(const std::string& server, bool probe,
                                                 ByteView request, ByteArray& reply) {
    const TQoGatePass pass(FGate);
    if (FHealth) {
        if (!FHealth->BeginRequest(server, probe)) {
            TKvTimestampAttempt skipped;
            skipped.Skipped = true;
            return skipped;
        }
        // Paced with the place in hand, so that requests reach a busy server spaced as the
        // run means them to, not bunched behind the places.
        for (uint32_t wait; (wait = FHealth->StartOrWaitMs(server)) > 0;) FSleep(wait);
    }
    TKvTimestampAttempt outcome;
    if (FVerbose) {
        if (FirstNotice(server)) WriteRunLine("Asking timestamp server " + server);
        outcome = FTransport(server, request, reply);
    } else {
        // Silence is fine for a quick answer; a long one is said once per server.
        const TQoWaitNotice notice(FSlowWaitNoticeMs, [this, &server] {
            if (FirstNotice(server))
                WriteRunLine("Waiting for an answer from timestamp server " + server);
        });
        outcome = FTransport(server, request, reply);
    }
    Record(server, outcome, reply);
    return outcome;
}

void TQoTimestampHandler::Record(const std::string& server, const TKvTimestampAttempt& outcome,
                                 const ByteArray& reply) {
    // Recorded while the request still holds its place, so that the one waiting for it sees a
    // server that has just been found down.
    if (!FHealth) return;
    if (outcome.Succeeded && !reply.empty())
        FHealth->Answered(server);
    else if (outcome.NoAnswer)
        FHealth->NoAnswer(server, outcome.Reason);
    else if (outcome.Busy)
        FHealth->Busy(server, outcome.RetryAfterMs);
    else
        FHealth->Answered(server);
    FHealth->EndRequest(server);
}

bool TQoTimestampHandler::AskServer(const std::string& server, bool probe, ByteView request,
                                    ByteArray& reply) {
    constexpr uint32_t kShortestPause = kRetryPauseMs[0];
    constexpr uint32_t kLongestPause = kRetryPauseMs[kAttemptsPerServer - 2];
    const int attempts = probe ? 1 : kAttemptsPerServer;
    uint32_t askedPause = 0;
    int busyLeft = kBusyAnswersPerServer;
    bool afterBusy = false;
    for (int attempt = 0; attempt < attempts;) {
        if (attempt > 0 && !afterBusy)
            FSleep(askedPause > 0 ? std::clamp(askedPause, kShortestPause, kLongestPause)
                                  : kRetryPauseMs[attempt - 1]);
        reply.clear();
        TKvTimestampAttempt outcome = Attempt(server, probe, request, reply);
        if (outcome.Skipped) {
            Report(server, "not asked",
                   "it gave no answer earlier in this run (" + FHealth->LastFailure(server) + ")");
            return false;
        }
        if (outcome.Succeeded && !reply.empty()) {
            FLastCheck = std::move(outcome.Check);
            return true;
        }
        reply.clear();
        if (!outcome.ExceptionClass.empty()) {
            ReportException("Exception class name = " + outcome.ExceptionClass);
            ReportException("Exception message = " + outcome.ExceptionMessage);
        }
        const std::string reason =
            outcome.Reason.empty() ? "no timestamp token received" : outcome.Reason;
        Report(server, "failed", reason);
        if (FHealth) {
            if (outcome.NoAnswer && FHealth->IsDown(server)) return false;
            // The run waits for a busy server's pace; the file keeps its attempts.
            afterBusy = outcome.Busy && busyLeft-- > 0;
            if (afterBusy) continue;
        }
        if (!outcome.Retryable) return false;
        askedPause = outcome.RetryAfterMs;
        afterBusy = false;
        ++attempt;
    }
    return false;
}

void TQoTimestampHandler::RequestTimestamp(ByteView request, ByteArray& reply, bool& succeeded) {
    succeeded = false;
    FLastCheck.reset();
    for (const std::string& server : FServers) {
        bool probe = false;
        if (FHealth) {
            std::string why;
            const TQoServerHealth::TKvTurn turn = FHealth->Turn(server, why);
            if (turn == TQoServerHealth::tuSkip) {
                Report(server, "not asked", "it gave no answer earlier in this run (" + why + ")");
                continue;
            }
            probe = turn == TQoServerHealth::tuProbe;
        }
        if (AskServer(server, probe, request, reply)) {
            succeeded = true;
            FAnsweringServer = server;
            return;
        }
    }
    reply.clear();
}

}  // namespace tessary
