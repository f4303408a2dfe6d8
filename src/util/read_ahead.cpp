#include "util/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

namespace {

// The hand-over between the reading thread and the caller: a ring of slots, each either free
// (the reader may fill it) or holding a piece of `got` bytes (the caller may take it). Each
// side sleeps on its own condition and is woken only when it said it sleeps, so that a reader
// running ahead costs the caller a lock per piece and no system call.
struct Handover {
    explicit Handover(size_t slots) : Full(slots, false), Got(slots, 0) {}
    std::mutex Lock;
    std::condition_variable ReaderWakes, SinkWakes;
    bool ReaderAsleep = false, SinkAsleep = false;
    std::vector<bool> Full;
    std::vector<int64_t> Got;
    bool Stop = false;             // the caller is done: the reader must not read on
    std::exception_ptr ReadError;  // what a read or `early` raised
};

// The reading thread's loop: fills the slots in turn until count bytes are read, the stream
// ends or fails, or the caller stops it.
void ReadPieces(Handover& h, TQoStream& stream, int64_t count, int64_t piece,
                const std::vector<uint8_t*>& slots, const std::function<void(ByteView)>& early) {
    int64_t left = count;
    for (size_t k = 0; left > 0; k = (k + 1) % slots.size()) {
        {
            std::unique_lock<std::mutex> lock(h.Lock);
            while (h.Full[k] && !h.Stop) {
                h.ReaderAsleep = true;
                h.ReaderWakes.wait(lock);
            }
            h.ReaderAsleep = false;
            if (h.Stop) return;
        }
        int64_t got = 0;
        try {
            got = stream.Read(slots[k], std::min(piece, left));
            if (got > 0 && early) early(ByteView(slots[k], static_cast<size_t>(got)));
        } catch (...) {
            std::lock_guard<std::mutex> lock(h.Lock);
            h.ReadError = std::current_exception();
            got = 0;
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(h.Lock);
            h.Got[k] = got;
            h.Full[k] = true;
            wake = h.SinkAsleep;
        }
        if (wake) h.SinkWakes.notify_one();
        if (got <= 0) return;
        left -= got;
    }
}

// The start of each slot of the ring in buffer, grown to hold them: no more slots than
// pieces, so a short region does not grow the buffer for nothing.
std::vector<uint8_t*> SlotStarts(ByteArray& buffer, int64_t count, int64_t piece, int slots) {
    const auto size = static_cast<size_t>(piece);
    const auto ring = static_cast<size_t>(std::max(slots, 2));
    const auto used = std::min<size_t>(ring, static_cast<size_t>((count + piece - 1) / piece) + 1);
    if (buffer.size() < used * size) buffer.resize(used * size);
    std::vector<uint8_t*> starts(used);
    for (size_t k = 0; k < used; ++k) starts[k] = buffer.data() + k * size;
    return starts;
}

// Waits until the reader has filled slot k; what it read there (0 or less: nothing more).
int64_t AwaitPiece(Handover& h, size_t k) {
    std::unique_lock<std::mutex> lock(h.Lock);
    while (!h.Full[k]) {
        h.SinkAsleep = true;
        h.SinkWakes.wait(lock);
    }
    h.SinkAsleep = false;
    return h.Got[k];
}

// Hands slot k back to the reader, waking it when it waits for one.
void ReleaseSlot(Handover& h, size_t k) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(h.Lock);
        h.Full[k] = false;
        wake = h.ReaderAsleep;
    }
    if (wake) h.ReaderWakes.notify_one();
}

// Stops and joins the reader however the sink's loop ends, an exception from sink included.
struct Joiner {
    Handover& H;
    std::thread& Reader;
    ~Joiner() {
        {
            std::lock_guard<std::mutex> lock(H.Lock);
            H.Stop = true;
        }
        H.ReaderWakes.notify_one();
        Reader.join();
    }
};

}  // namespace

bool ReadAhead(TQoStream& stream, int64_t count, int64_t piece, int slots, ByteArray& buffer,
               const std::function<void(ByteView)>& sink,
               const std::function<void(ByteView)>& early) {
    if (count <= 0) return true;
    const std::vector<uint8_t*> starts = SlotStarts(buffer, count, piece, slots);
    const size_t used = starts.size();

    Handover h(used);
    std::thread reader([&] { ReadPieces(h, stream, count, piece, starts, early); });
    bool complete = true;
    {
        Joiner joiner{h, reader};
        int64_t left = count;
        for (size_t k = 0; left > 0; k = (k + 1) % used) {
            const int64_t got = AwaitPiece(h, k);
            if (got <= 0) {
                complete = false;
                break;
            }
            sink(ByteView(starts[k], static_cast<size_t>(got)));
            left -= got;
            ReleaseSlot(h, k);
        }
    }
    if (h.ReadError) std::rethrow_exception(h.ReadError);
    return complete;
}

}  // namespace tessary
