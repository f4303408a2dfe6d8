#include "pki/storage/reentrant_rw_lock.h"

namespace tessary {

void TQoReentrantRWLock::BeginRead() {
    std::unique_lock<std::mutex> guard(FMutex);
    const auto self = std::this_thread::get_id();
    auto it = FReaders.find(self);
    // A thread that already reads or writes enters at once; waiting writers only hold back
    // threads that hold nothing yet.
    if (FWriter != self && it == FReaders.end())
        FChanged.wait(guard, [&] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    ++FReaders[self];
}

void TQoReentrantRWLock::EndRead() {
    std::lock_guard<std::mutex> guard(FMutex);
    auto it = FReaders.find(std::this_thread::get_id());
    if (it == FReaders.end()) return;
    if (--it->second == 0) {
        FReaders.erase(it);
        FChanged.notify_all();
    }
}

void TQoReentrantRWLock::BeginWrite() {
    std::unique_lock<std::mutex> guard(FMutex);
    const auto self = std::this_thread::get_id();
    if (FWriter == self) {
        ++FWriteDepth;
        return;
    }
    ++FWaitingWriters;
    // Readers other than this thread must leave; a lone reader may upgrade to writing.
    FChanged.wait(guard, [&] {
        if (FWriteDepth != 0) return false;
        return FReaders.empty() || (FReaders.size() == 1 && FReaders.count(self) == 1);
    });
    --FWaitingWriters;
    FWriter = self;
    FWriteDepth = 1;
}

void TQoReentrantRWLock::EndWrite() {
    std::lock_guard<std::mutex> guard(FMutex);
    if (FWriter != std::this_thread::get_id() || FWriteDepth == 0) return;
    if (--FWriteDepth == 0) {
        FWriter = std::thread::id();
        FChanged.notify_all();
    }
}

}  // namespace tessary
