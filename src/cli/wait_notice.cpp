#include "cli/wait_notice.h"

#include <chrono>
#include <system_error>

namespace tessary {

TQoWaitNotice::TQoWaitNotice(uint32_t afterMs, std::function<void()> notice) {
    try {
        FThread = std::thread([this, afterMs, notice = std::move(notice)] {
            std::unique_lock lock(FLock);
            if (FDone.wait_for(lock, std::chrono::milliseconds(afterMs),
                               [this] { return FFinished; }))
                return;
            lock.unlock();
            notice();
        });
    } catch (const std::system_error&) {
        // Without a thread the wait goes unannounced; the request itself is unaffected.
    }
}

TQoWaitNotice::~TQoWaitNotice() {
    {
        std::lock_guard lock(FLock);
        FFinished = true;
    }
    FDone.notify_all();
    if (FThread.joinable()) FThread.join();
}

}  // namespace tessary
