// The locks of the cryptographic engine: TQoSharedResource, a readers-writer lock that prefers
// writers and lets the writing thread re-enter, and the process-wide mutex for global objects.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessary {

// The recursive mutex under which the process-wide objects (the global provider manager, the
// global random generator) are created, each exactly once.
std::recursive_mutex& ProcessWideMutex();

class TQoSharedResource {
  public:
    TQoSharedResource() = default;
    TQoSharedResource(const TQoSharedResource&) = delete;
    TQoSharedResource& operator=(const TQoSharedResource&) = delete;

    // Proceeds when no writer holds or waits for the lock; the writing thread itself re-enters
    // (its read counts as one more writing level).
    void WaitToRead();
    // Proceeds when nobody holds the lock; nests for the thread that already writes.
    void WaitToWrite();
    // Releases one level; the last release hands the lock to one waiting writer, else to all
    // waiting readers.
    void Done();

    // When disabled every call returns at once.
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) noexcept { FEnabled = value; }

    // Threads asleep on the lock, for tests.
    int WaitingReaders();
    int WaitingWriters();

  private:
    std::mutex FCS;
    std::condition_variable FSemReaders;
    std::condition_variable FSemWriters;
    std::thread::id FActiveThreadID;
    int FActive = 0;  // active readers, or -1 while a writer holds the lock
    int FWaitingReaders = 0;
    int FWaitingWriters = 0;
    int FWriteDepth = 0;
    bool FEnabled = true;
};

// Scope guards over a TQoSharedResource.
class TQoReadLock {
  public:
    explicit TQoReadLock(TQoSharedResource& lock) : FLock(lock) { FLock.WaitToRead(); }
    ~TQoReadLock() { FLock.Done(); }
    TQoReadLock(const TQoReadLock&) = delete;
    TQoReadLock& operator=(const TQoReadLock&) = delete;

  private:
    TQoSharedResource& FLock;
};

class TQoWriteLock {
  public:
    explicit TQoWriteLock(TQoSharedResource& lock) : FLock(lock) { FLock.WaitToWrite(); }
    ~TQoWriteLock() { FLock.Done(); }
    TQoWriteLock(const TQoWriteLock&) = delete;
    TQoWriteLock& operator=(const TQoWriteLock&) = delete;

  private:
    TQoSharedResource& FLock;
};

}  // namespace tessary
