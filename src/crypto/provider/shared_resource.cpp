/*
 * Implements a readers-writer lock that its writing thread may enter again, with FActive holding
 * the reader count or -1 for a writer, FWriteDepth counting that writer's nested entries, and Done
 * undoing one entry at a time.
 */
#include "crypto/provider/shared_resource.h"

namespace tessary {

std::recursive_mutex& ProcessWideMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void TQoSharedResource::WaitToRead() {
    if (!FEnabled) return;
    std::unique_lock lock(FCS);
    if (FActive < 0 && FActiveThreadID == std::this_thread::get_id()) {
        ++FWriteDepth;
        return;
    }
    ++FWaitingReaders;
    // New readers hold back while a writer waits, so a steady flow of readers cannot starve it.
    FSemReaders.wait(lock, [this] { return FActive >= 0 && FWaitingWriters == 0; });
    --FWaitingReaders;
    ++FActive;
}

void TQoSharedResource::WaitToWrite() {
    if (!FEnabled) return;
    std::unique_lock lock(FCS);
    const auto self = std::this_thread::get_id();
    if (FActive < 0 && FActiveThreadID == self) {
        ++FWriteDepth;
        return;
    }
    ++FWaitingWriters;
    FSemWriters.wait(lock, [this] { return FActive == 0; });
    --FWaitingWriters;
    FActive = -1;
    FActiveThreadID = self;
    FWriteDepth = 1;
}

int TQoSharedResource::WaitingReaders() {
    std::lock_guard lock(FCS);
    return FWaitingReaders;
}

int TQoSharedResource::WaitingWriters() {
    std::lock_guard lock(FCS);
    return FWaitingWriters;
}

void TQoSharedResource::Done() {
    if (!FEnabled) return;
    std::unique_lock lock(FCS);
    if (FActive > 0) {
        --FActive;
    } else if (FActive < 0) {
        // A write entered twice goes from depth 2 to 1 here and stays held; the second Done frees
        // it.
        if (--FWriteDepth > 0) return;
        FActive = 0;
        FActiveThreadID = std::thread::id();
    } else {
        return;  // nothing held: an unbalanced Done is ignored
    }
    if (FActive != 0) return;
    if (FWaitingWriters > 0)
        FSemWriters.notify_one();
    else if (FWaitingReaders > 0)
        FSemReaders.notify_all();
}

}  // namespace tessary
