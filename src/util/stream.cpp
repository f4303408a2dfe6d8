/*
 * Implements the helpers that streams inherit and the in-memory stream over a growable buffer. The
 * helpers go through the virtual Read, Write, Seek and Size, so they serve derived streams alike;
 * reading, writing and seeking in memory share one position.
 */
#include "util/stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/errors.h"

namespace tessary {

void TQoStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw std::runtime_error("Stream write error");
}

ByteArray TQoStream::ReadBytes(int64_t count) {
    ByteArray out;
    if (count <= 0) return out;
    // Capping by what is left keeps a huge count from allocating more than the stream can deliver.
    int64_t available = Size() - Position();
    if (available <= 0) return out;
    out.resize(static_cast<size_t>(std::min(count, available)));
    int64_t got = Read(out.data(), static_cast<int64_t>(out.size()));
    // Read may deliver less than asked, so the tail is cut off; a negative result counts as
    // nothing.
    out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return out;
}

int64_t TQoMemoryStream::Read(void* buffer, int64_t count) {
    int64_t size = Size();
    if (count <= 0 || FPosition >= size) return 0;
    int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TQoMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end = FPosition + count;
    // A seek may have left the position past the end: with size 4, position 6 and count 2 the
    // buffer grows to 8, leaving bytes 4 and 5 as a gap.
    if (end > Size()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TQoMemoryStream::Seek(int64_t offset, TKvSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    int64_t target = base + offset;
    if (target < 0) target = 0;
    FPosition = target;
    return FPosition;
}

void TQoMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw std::invalid_argument("Negative stream size");
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

}  // namespace tessary
