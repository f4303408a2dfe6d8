#include "util/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tessary {

namespace {

// The hand-over between the reading thread and the caller: two slots, each either free (the
// reader may fill it) or holding a piece of `got` bytes (the caller may take it).
class THandover {
  public:
    // The reader's side: waits for slot k to be free; false when the caller is done.
    bool WaitFree(int k) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return !FFull[k] || FStop; });
        return !FStop;
    }
    void Fill(int k, int64_t got) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FGot[k] = got;
            FFull[k] = true;
        }
        FChanged.notify_all();
    }
    void Fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(FLock);
        FReadError = std::move(error);
    }
    // The caller's side: waits for slot k to hold a piece and returns its size.
    int64_t WaitFull(int k) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FFull[k]; });
        return FGot[k];
    }
    void Free(int k) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFull[k] = false;
        }
        FChanged.notify_all();
    }
    // The caller is done: the reader must not read on.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FChanged.notify_all();
    }
    // What a read or `early` raised, once the reader has ended.
    const std::exception_ptr& ReadError() const noexcept { return FReadError; }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FFull[2] = {false, false};
    int64_t FGot[2] = {0, 0};
    bool FStop = false;
    std::exception_ptr FReadError;
};

// The reading thread: fills the two halves in turn until count bytes are read, a read comes
// back short or raises, or the caller stops it.
void ReadPieces(TQoStream& stream, int64_t count, int64_t piece, uint8_t* const (&halves)[2],
                const std::function<void(ByteView)>& early, THandover& h) {
    int64_t left = count;
    for (int k = 0; left > 0; k ^= 1) {
        if (!h.WaitFree(k)) return;
        int64_t got = 0;
        try {
            got = stream.Read(halves[k], std::min(piece, left));
            if (got > 0 && early) early(ByteView(halves[k], static_cast<size_t>(got)));
        } catch (...) {
            h.Fail(std::current_exception());
            got = 0;
        }
        h.Fill(k, got);
        if (got <= 0) return;
        left -= got;
    }
}

}  // namespace

bool ReadAhead(TQoStream& stream, int64_t count, int64_t piece, ByteArray& buffer,
               const std::function<void(ByteView)>& sink,
               const std::function<void(ByteView)>& early) {
    if (count <= 0) return true;
    const auto half = static_cast<size_t>(piece);
    if (buffer.size() < 2 * half) buffer.resize(2 * half);
    uint8_t* const halves[2] = {buffer.data(), buffer.data() + half};

    THandover h;
    std::thread reader([&] { ReadPieces(stream, count, piece, halves, early, h); });
    // Stops and joins the reader however the loop below ends, an exception from sink included.
    struct Joiner {
        THandover& H;
        std::thread& Reader;
        ~Joiner() {
            H.Stop();
            Reader.join();
        }
    };

    bool complete = true;
    {
        Joiner joiner{h, reader};
        int64_t left = count;
        for (int k = 0; left > 0; k ^= 1) {
            const int64_t got = h.WaitFull(k);
            if (got <= 0) {
                complete = false;
                break;
            }
            sink(ByteView(halves[k], static_cast<size_t>(got)));
            left -= got;
            h.Free(k);
        }
    }
    if (h.ReadError()) std::rethrow_exception(h.ReadError());
    return complete;
}

}  // namespace tessary
