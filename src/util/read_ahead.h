// Sequential reading with the next piece read on a second thread while the caller works on the
// current one, so that the copy out of the file overlaps hashing a large region.
#pragma once

#include <cstdint>
#include <functional>

#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

// Reads `count` bytes from the stream's current position in pieces of at most `piece` bytes,
// one thread reading ahead into `slots` (at least 2) pieces of `buffer` (grown to slots·piece
// when smaller, fewer slots for a region of fewer pieces) while sink takes the pieces in order.
// `early`, when given, takes each piece first, on the reading thread right after the read, so
// that independent work on the pieces runs beside sink's. Returns false when the stream ended or
// failed before `count` bytes; an exception from a read, early or sink is raised here once the
// reading thread has stopped. Only the reading thread touches the stream until this returns.
bool ReadAhead(TQoStream& stream, int64_t count, int64_t piece, int slots, ByteArray& buffer,
               const std::function<void(ByteView)>& sink,
               const std::function<void(ByteView)>& early = {});

}  // namespace tessary
