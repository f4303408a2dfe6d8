// A line printed when a wait lasts: started before a blocking call, it says its text once the
// call has taken longer than the given time, and nothing if the call ends first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tessary {

class TQoWaitNotice {
  public:
    // notice runs on a thread of its own after afterMs, unless the object is gone by then.
    TQoWaitNotice(uint32_t afterMs, std::function<void()> notice);
    ~TQoWaitNotice();
    TQoWaitNotice(const TQoWaitNotice&) = delete;
    TQoWaitNotice& operator=(const TQoWaitNotice&) = delete;

  private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};

}  // namespace tessary
