// A loopback HTTP server on a thread of the test process that answers each connection with the
// next scripted reply, byte for byte. Built on the platform's TCP layer, so it also runs on
// Windows.
#pragma once

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"

namespace tessary::test {

// One of these is used up by each accepted connection, even when the client leaves before the
// reply is sent.
struct ScriptedReply {
    std::string Bytes;  // sent as they stand after the request has been read
    bool Hang = false;  // then keep the connection open until the client leaves
};

class ScriptedHttpServer {
  public:
    // Port 0 lets the system pick a free port, which Port() then reports, so servers in parallel
    // tests do not collide.
    explicit ScriptedHttpServer(std::vector<ScriptedReply> replies,
                                const std::string& address = "127.0.0.1")
        : FListener(platform::TQoTCPListener::Listen(address, 0)),
          FAddress(address),
          FReplies(std::move(replies)),
          FThread([this] { Serve(); }) {}

    ~ScriptedHttpServer() {
        // Must come before the join: the accept and hang loops look at the flag between waits of
        // 50 ms and leave when it is set.
        FStop = true;
        FThread.join();
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t Port() const { return FListener->Port(); }
    std::string Url(const std::string& target = "/") const {
        const std::string host =
            FAddress.find(':') != std::string::npos ? "[" + FAddress + "]" : FAddress;
        return "http://" + host + ":" + std::to_string(Port()) + target;
    }
    // The requests received so far, each as head and body.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests;
    }

  private:
    using Clock = std::chrono::steady_clock;

    void Serve() {
        // One limit for the whole script, not a fresh minute for each reply.
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        for (const ScriptedReply& reply : FReplies) {
            std::unique_ptr<platform::TQoTCPSocket> client;
            while (!client && !FStop && Clock::now() < giveUp) {
                try {
                    client = FListener->Accept(Clock::now() + std::chrono::milliseconds(50));
                } catch (const platform::EQoNetworkError&) {
                }
            }
            // The server is stopping or the minute is over; replies still left are not served.
            if (!client) return;
            try {
                Answer(*client, reply, giveUp);
            } catch (const platform::EQoNetworkError&) {
                // the client went away early, as some tests intend
            }
        }
    }

    void Answer(platform::TQoTCPSocket& client, const ScriptedReply& reply,
                Clock::time_point giveUp) {
        std::string request;
        uint8_t buffer[4096];
        size_t headEnd = std::string::npos, wanted = 0;
        // While the head is incomplete the first test decides alone, so npos never enters the sum.
        // "GET / HTTP/1.1" with no headers has headEnd 14 and is complete at 14 + 4 + 0 = 18
        // bytes.
        while (headEnd == std::string::npos || request.size() < headEnd + 4 + wanted) {
            size_t n = client.Receive(buffer, giveUp);
            // The client closed its side early; what has arrived is still recorded and answered.
            if (n == 0) break;
            request.append(reinterpret_cast<char*>(buffer), n);
            if (headEnd == std::string::npos &&
                (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                // Header names may come in any case, so the search runs on a lowered copy and the
                // recorded request stays as sent.
                std::string lower = request.substr(0, headEnd);
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The leading newline ties the match to the start of a header line, so
                // x-content-length does not count. The pattern is 16 characters long, hence the
                // offset below.
                const size_t at = lower.find("\ncontent-length:");
                if (at != std::string::npos) wanted = std::stoul(lower.substr(at + 16));
            }
        }
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in Requests().
            std::lock_guard<std::mutex> guard(FLock);
            FRequests.push_back(request);
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(reply.Bytes.data());
        client.SendAll(ByteView(bytes, reply.Bytes.size()), giveUp);
        if (!reply.Hang) return;
        while (!FStop && Clock::now() < giveUp) {
            try {
                if (client.Receive(buffer, Clock::now() + std::chrono::milliseconds(50)) == 0)
                    return;
            } catch (const platform::EQoNetworkError& e) {
                // A wait that merely ran out is told from a lost connection by the text of the
                // error, so this depends on that wording.
                if (std::string(e.what()).find("timed out") == std::string::npos) return;
            }
        }
    }

    std::unique_ptr<platform::TQoTCPListener> FListener;
    std::string FAddress;
    std::vector<ScriptedReply> FReplies;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::vector<std::string> FRequests;
    // Declared last so that the members Serve() uses are built before the thread starts.
    std::thread FThread;
};

}  // namespace tessary::test
