#include "authenticode/msi/background_writer.h"

namespace tessary {

TQoBackgroundWriter::TQoBackgroundWriter(TQoStream& out) : FOut(out), FThread([this] { Run(); }) {}

TQoBackgroundWriter::~TQoBackgroundWriter() { Stop(); }

void TQoBackgroundWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TQoBackgroundWriter::Run() {
    for (;;) {
        ByteArray piece;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [&] { return FDone || !FQueue.empty(); });
            if (FQueue.empty() || FError) return;
            piece = std::move(FQueue.front());
        }
        try {
            FOut.WriteBytes(piece);
        } catch (...) {
            std::lock_guard<std::mutex> lock(FLock);
            FError = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            FQueue.pop_front();
        }
        FChanged.notify_all();
    }
}

void TQoBackgroundWriter::Write(ByteView bytes) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FQueue.size() < kMaxQueued || FError; });
    if (FError) std::rethrow_exception(FError);
    FQueue.emplace_back(bytes.begin(), bytes.end());
    lock.unlock();
    FChanged.notify_all();
}

void TQoBackgroundWriter::Finish() {
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FQueue.empty() || FError; });
    }
    Stop();
    if (FError) std::rethrow_exception(FError);
}

}  // namespace tessary
