#include "cli/server_health.h"

#include <algorithm>

namespace tessary {

using std::chrono::milliseconds;

TQoServerHealth::TKvTurn TQoServerHealth::Turn(const std::string& server, std::string& why) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    if (!s.Down) return tuAsk;
    why = s.LastFailure;
    if (s.Probing || FNow() - s.DownSince < kProbeAfter) return tuSkip;
    s.Probing = true;
    return tuProbe;
}

bool TQoServerHealth::BeginRequest(const std::string& server, bool probe) {
    std::unique_lock lock(FLock);
    TServer& s = FServers[server];
    FRequestEnded.wait(lock, [&] { return s.NoAnswers == 0 || s.InFlight == 0; });
    if (s.Down && !probe) return false;
    ++s.InFlight;
    return true;
}

void TQoServerHealth::EndRequest(const std::string& server) {
    {
        std::lock_guard lock(FLock);
        --FServers[server].InFlight;
    }
    FRequestEnded.notify_all();
}

uint32_t TQoServerHealth::StartOrWaitMs(const std::string& server) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    const Clock::time_point now = FNow();
    Clock::time_point start = std::max(s.NotBefore, s.LastStart + s.Spacing);
    if (s.LastStart == Clock::time_point{}) start = s.NotBefore;
    if (start <= now) {
        s.LastStart = now;
        return 0;
    }
    const auto wait = std::chrono::ceil<milliseconds>(start - now).count();
    return static_cast<uint32_t>(std::max<int64_t>(wait, 1));
}

void TQoServerHealth::Answered(const std::string& server) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    s.NoAnswers = 0;
    s.Down = false;
    s.Probing = false;
    if (s.Spacing > Clock::duration::zero() && FNow() - s.LastBusy >= kQuietBeforeSpeedingUp) {
        s.Spacing = s.Spacing * 9 / 10;
        if (s.Spacing < kShortestSpacing / 2) s.Spacing = Clock::duration::zero();
    }
}

void TQoServerHealth::Busy(const std::string& server, uint32_t retryAfterMs) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    const Clock::time_point now = FNow();
    s.NoAnswers = 0;
    s.Down = false;
    s.Probing = false;
    s.LastBusy = now;
    const milliseconds hold = retryAfterMs > 0 ? std::min(milliseconds(retryAfterMs), kLongestHold)
                                               : kHoldWithoutRetryAfter;
    if (now >= s.OverrunEnds) {
        s.Spacing = std::clamp<Clock::duration>(s.Spacing * 2, kShortestSpacing, kLongestSpacing);
        s.OverrunEnds = now + hold;
    }
    s.NotBefore = std::max(s.NotBefore, now + hold);
}

void TQoServerHealth::NoAnswer(const std::string& server, const std::string& reason) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    s.LastFailure = reason;
    if (s.Probing || ++s.NoAnswers >= kNoAnswersBeforeDown) {
        if (!s.Down) s.DownSince = FNow();
        if (s.Probing) s.DownSince = FNow();
        s.Down = true;
        s.Probing = false;
    }
}

bool TQoServerHealth::IsDown(const std::string& server) {
    std::lock_guard lock(FLock);
    return FServers[server].Down;
}

std::string TQoServerHealth::LastFailure(const std::string& server) {
    std::lock_guard lock(FLock);
    return FServers[server].LastFailure;
}

bool TQoServerHealth::FirstNotice(const std::string& server) {
    std::lock_guard lock(FLock);
    TServer& s = FServers[server];
    if (s.Noticed) return false;
    s.Noticed = true;
    return true;
}

}  // namespace tessary
