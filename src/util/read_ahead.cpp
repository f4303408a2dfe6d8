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
struct Handover {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Full[2] = {false, false};
    int64_t Got[2] = {0, 0};
    bool Stop = false;             // the caller is done: the reader must not read on
    std::exception_ptr ReadError;  // what a read or `early` raised
};

}  // namespace

bool ReadAhead(TQoStream& stream, int64_t count, int64_t piece, ByteArray& buffer,
               const std::function<void(ByteView)>& sink,
               const std::function<void(ByteView)>& early) {
    if (count <= 0) return true;
    const auto half = static_cast<size_t>(piece);
    if (buffer.size() < 2 * half) buffer.resize(2 * half);
    uint8_t* const halves[2] = {buffer.data(), buffer.data() + half};

    Handover h;
    std::thread reader([&] {
        int64_t left = count;
        for (int k = 0; left > 0; k ^= 1) {
            {
                std::unique_lock<std::mutex> lock(h.Lock);
                h.Changed.wait(lock, [&] { return !h.Full[k] || h.Stop; });
                if (h.Stop) return;
            }
            int64_t got = 0;
            try {
                got = stream.Read(halves[k], std::min(piece, left));
                if (got > 0 && early) early(ByteView(halves[k], static_cast<size_t>(got)));
            } catch (...) {
                std::lock_guard<std::mutex> lock(h.Lock);
                h.ReadError = std::current_exception();
                got = 0;
            }
            {
                std::lock_guard<std::mutex> lock(h.Lock);
                h.Got[k] = got;
                h.Full[k] = true;
            }
            h.Changed.notify_all();
            if (got <= 0) return;
            left -= got;
        }
    });
    // Stops and joins the reader however the loop below ends, an exception from sink included.
    struct Joiner {
        Handover& H;
        std::thread& Reader;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> lock(H.Lock);
                H.Stop = true;
            }
            H.Changed.notify_all();
            Reader.join();
        }
    };

    bool complete = true;
    {
        Joiner joiner{h, reader};
        int64_t left = count;
        for (int k = 0; left > 0; k ^= 1) {
            int64_t got = 0;
            {
                std::unique_lock<std::mutex> lock(h.Lock);
                h.Changed.wait(lock, [&] { return h.Full[k]; });
                got = h.Got[k];
            }
            if (got <= 0) {
                complete = false;
                break;
            }
            sink(ByteView(halves[k], static_cast<size_t>(got)));
            left -= got;
            {
                std::lock_guard<std::mutex> lock(h.Lock);
                h.Full[k] = false;
            }
            h.Changed.notify_all();
        }
    }
    if (h.ReadError) std::rethrow_exception(h.ReadError);
    return complete;
}

}  // namespace tessary
