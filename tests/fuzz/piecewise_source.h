// The fuzz input handed out by a reader's byte source a few bytes per call, as a socket or a
// pipe delivers it, so that the readers meet every way their input can be split.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// At most `piece` bytes of data per call (0: all that fits); 0 once all was handed out.
inline std::function<size_t(uint8_t*, size_t)> PiecewiseSource(const uint8_t* data, size_t size,
                                                               size_t piece) {
    auto pos = std::make_shared<size_t>(0);
    if (piece == 0) piece = size;
    return [data, size, piece, pos](uint8_t* buffer, size_t room) {
        const size_t n = std::min({room, piece, size - *pos});
        std::copy(data + *pos, data + *pos + n, buffer);
        *pos += n;
        return n;
    };
}
