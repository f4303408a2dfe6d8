// The readers-writer lock of a certificate storage: a thread that holds it may take it again
// (read inside read, read or write inside its own write), and waiting writers hold back new
// readers from other threads.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessary {

class TQoReentrantRWLock {
  public:
    TQoReentrantRWLock() = default;
    TQoReentrantRWLock(const TQoReentrantRWLock&) = delete;
    TQoReentrantRWLock& operator=(const TQoReentrantRWLock&) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

  private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::map<std::thread::id, int> FReaders;  // read depth per reading thread
    std::thread::id FWriter;                  // the writing thread, or none
    int FWriteDepth = 0;
    int FWaitingWriters = 0;
};

// Scoped holders of the two sides of the lock.
class TQoStorageReadLock {
  public:
    explicit TQoStorageReadLock(TQoReentrantRWLock& lock) : FLock(lock) { FLock.BeginRead(); }
    ~TQoStorageReadLock() { FLock.EndRead(); }
    TQoStorageReadLock(const TQoStorageReadLock&) = delete;
    TQoStorageReadLock& operator=(const TQoStorageReadLock&) = delete;

  private:
    TQoReentrantRWLock& FLock;
};

class TQoStorageWriteLock {
  public:
    explicit TQoStorageWriteLock(TQoReentrantRWLock& lock) : FLock(lock) { FLock.BeginWrite(); }
    ~TQoStorageWriteLock() { FLock.EndWrite(); }
    TQoStorageWriteLock(const TQoStorageWriteLock&) = delete;
    TQoStorageWriteLock& operator=(const TQoStorageWriteLock&) = delete;

  private:
    TQoReentrantRWLock& FLock;
};

}  // namespace tessary
