// A gate that lets at most a given number of threads through at a time (the hashing of files
// bounded by the cores, the timestamp requests in flight bounded by /tc); the others wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tessary {

class TQoCountingGate {
  public:
    explicit TQoCountingGate(int slots) : FFree(slots < 1 ? 1 : slots) {}
    TQoCountingGate(const TQoCountingGate&) = delete;
    TQoCountingGate& operator=(const TQoCountingGate&) = delete;

    void Enter() {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FFree > 0; });
        --FFree;
    }
    void Leave() {
        {
            std::lock_guard lock(FLock);
            ++FFree;
        }
        FChanged.notify_one();
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FFree;
};

// Holds a place in the gate while it lives; a null gate lets everyone through.
class TQoGatePass {
  public:
    explicit TQoGatePass(TQoCountingGate* gate) : FGate(gate) {
        if (FGate) FGate->Enter();
    }
    ~TQoGatePass() {
        if (FGate) FGate->Leave();
    }
    TQoGatePass(const TQoGatePass&) = delete;
    TQoGatePass& operator=(const TQoGatePass&) = delete;

  private:
    TQoCountingGate* FGate;
};

}  // namespace tessary
