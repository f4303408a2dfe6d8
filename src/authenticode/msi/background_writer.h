// Writes pieces to a stream on a thread of its own, in the order given, so that reading and
// hashing a package overlap with writing its copy; at most a few pieces wait at once, so memory
// stays bounded whatever the size of what is written.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

class TQoBackgroundWriter {
  public:
    // out must outlive this object; nothing else may use it until Finish returns.
    explicit TQoBackgroundWriter(TQoStream& out);
    // Stops the thread; what was not written yet is dropped.
    ~TQoBackgroundWriter();
    TQoBackgroundWriter(const TQoBackgroundWriter&) = delete;
    TQoBackgroundWriter& operator=(const TQoBackgroundWriter&) = delete;

    // Queues a copy of bytes, waiting while the queue is full; raises the thread's error when a
    // write has failed.
    void Write(ByteView bytes);
    // Waits until everything queued is written, ends the thread and raises its error, if any.
    void Finish();

  private:
    void Run();
    void Stop();

    static constexpr size_t kMaxQueued = 8;
    TQoStream& FOut;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<ByteArray> FQueue;
    bool FDone = false;
    std::exception_ptr FError;
    std::thread FThread;
};

}  // namespace tessary
