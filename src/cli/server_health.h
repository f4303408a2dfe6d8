// What a run of several files learns about its timestamp servers as it goes: which stopped
// answering (later files go straight past them), and how fast each lets itself be asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tessary {

// Shared by every file of one run; safe to use from several threads.
class TQoServerHealth {
  public:
    using Clock = std::chrono::steady_clock;
    using TKvNow = std::function<Clock::time_point()>;

    // Requests in a row that got no answer (timed out, refused) before a server is taken as
    // down: as many as one file tries it.
    static constexpr int kNoAnswersBeforeDown = 3;
    // How long a down server is left alone before one request may see whether it is back.
    static constexpr std::chrono::seconds kProbeAfter{60};
    // Pacing after 429 or 503: a Retry-After holds every request back (up to the longest
    // hold), and the spacing between requests doubles, from the shortest step up to the
    // longest, once for each overrun (the busy answers to the requests already in flight count
    // as one). Once the server has said nothing of the kind for a while, each answer shortens
    // the spacing by a tenth, so that a run finds its way back to a server that was busy.
    static constexpr std::chrono::milliseconds kShortestSpacing{100};
    static constexpr std::chrono::milliseconds kLongestSpacing{10000};
    static constexpr std::chrono::milliseconds kLongestHold{60000};
    static constexpr std::chrono::milliseconds kHoldWithoutRetryAfter{1000};
    static constexpr std::chrono::seconds kQuietBeforeSpeedingUp{10};

    explicit TQoServerHealth(TKvNow now = Clock::now) : FNow(std::move(now)) {}

    enum TKvTurn { tuAsk, tuProbe, tuSkip };
    // Whether a file may ask server: as usual, with one request to see whether it is back, or
    // not at all (why then says what the server last did).
    TKvTurn Turn(const std::string& server, std::string& why);

    // 0 when a request to server may start now (its start is then counted for the spacing),
    // else the milliseconds to wait before asking again.
    uint32_t StartOrWaitMs(const std::string& server);

    // Called with the request's place in hand, just before it is sent: false when the server
    // is down (a probe may still go). While the server's last request got no answer, one
    // request at a time goes to it: the others wait for the one in flight to end, so that a
    // server going quiet under several requests at once is not asked again by each waiting one.
    bool BeginRequest(const std::string& server, bool probe);
    // Ends what BeginRequest began, after the outcome below has been recorded.
    void EndRequest(const std::string& server);

    // What a request got: any answer that is not 429 or 503, 429 or 503 (with the pause asked
    // for, 0 when none), or no answer at all.
    void Answered(const std::string& server);
    void Busy(const std::string& server, uint32_t retryAfterMs);
    void NoAnswer(const std::string& server, const std::string& reason);

    bool IsDown(const std::string& server);
    // What a down server last did, in words.
    std::string LastFailure(const std::string& server);
    // True the first time it is asked for server: the run says once which server it waits for.
    bool FirstNotice(const std::string& server);

  private:
    struct TServer {
        int NoAnswers = 0;
        bool Down = false;
        bool Probing = false;
        std::string LastFailure;
        Clock::time_point DownSince{};
        Clock::time_point NotBefore{};
        Clock::time_point LastStart{};
        Clock::time_point LastBusy{};
        Clock::time_point OverrunEnds{};
        Clock::duration Spacing{};
        bool Noticed = false;
        int InFlight = 0;
    };

    TKvNow FNow;
    std::mutex FLock;
    std::condition_variable FRequestEnded;
    std::map<std::string, TServer> FServers;
};

}  // namespace tessary
