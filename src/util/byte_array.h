// The byte sequence that carries every encoded value, digest, key, serial number and OID, with
// the small copy/compare/slice helpers the codecs use. Empty and absent are the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tessary {

using ByteArray = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An independent copy.
ByteArray CloneBytes(ByteView source);

// A copy of length bytes at data. A negative length, or a positive length with a null
// pointer, raises EKorvaneError "Array length is out of bounds".
ByteArray BytesFromMemory(const void* data, int64_t length);

// The bytes from start, at most count of them (count is cut to what is left). start < 0 or
// start > size raises "Array index is out of bounds"; start == size yields an empty array.
// A negative count yields an empty array.
ByteArray SliceBytes(ByteView source, int64_t start, int64_t count);

// Copies count bytes from source[sourceOffset] to dest[destOffset]. count <= 0 does nothing; a
// negative offset or too few bytes after either offset raises "Array index is out of bounds".
void CopyIntoBytes(ByteView source, int64_t sourceOffset, std::span<uint8_t> dest, int64_t count,
                   int64_t destOffset);

// Concatenation in the order given.
ByteArray JoinBytes(ByteView a, ByteView b);
ByteArray JoinBytes(ByteView a, ByteView b, ByteView c);
ByteArray JoinBytes(std::initializer_list<ByteView> parts);
ByteArray JoinBytes(const std::vector<ByteArray>& parts);

// Same length and same bytes; stops at the first difference (not constant-time: never use it
// to compare secrets such as MACs under attack).
bool SameBytes(ByteView a, ByteView b) noexcept;

// Compares length bytes. When either pointer is null and length is not 0 the result is true
// only when both are null.
bool SameMemory(const void* a, const void* b, size_t length) noexcept;

// A copy with the byte order reversed.
ByteArray ReverseBytes(ByteView source);

// Exchanges bytes 2i and 2i+1 of every whole pair in place (UTF-16 LE <-> BE); an odd last
// byte stays.
void SwapBytePairs(ByteArray& bytes) noexcept;

// Reverses every whole group of four bytes in place.
void SwapByteQuads(ByteArray& bytes) noexcept;

// A copy without leading 0x00 bytes; all zeros yields an empty array.
ByteArray StripLeadingZeroBytes(ByteView source);

// Big-endian conversions used by lengths, counters and integer properties.
ByteArray UInt32ToBytesBE(uint32_t value);

// An ordered list of byte arrays with explicit capacity growth (count*2+1), so that repeated
// Add runs in amortised constant time. Items are copies of what was given.
class TQoByteArrayList {
  public:
    TQoByteArrayList();

    int32_t Count() const noexcept { return FCount; }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FList.size()); }
    // Only ever grows the storage; a smaller value is ignored.
    void SetCapacity(int32_t value);

    // Returns the new index.
    int32_t Add(ByteView item);
    // index must lie in 0..Count(), else "Array index is out of bounds".
    void Insert(int32_t index, ByteView item);
    // An index outside 0..Count()-1 is ignored.
    void Delete(int32_t index);
    // index outside 0..Count()-1 raises "Array index is out of bounds".
    const ByteArray& GetItem(int32_t index) const;
    void SetItem(int32_t index, ByteView value);
    const ByteArray& operator[](int32_t index) const { return GetItem(index); }
    // The first index whose item is SameBytes with item, else -1.
    int32_t IndexOf(ByteView item) const noexcept;
    // Releases the items; the capacity stays.
    void Clear() noexcept;
    void Assign(const TQoByteArrayList& source);
    void AddRange(const TQoByteArrayList& list);

    // Iteration over the items in use.
    auto begin() const noexcept { return FList.begin(); }
    auto end() const noexcept { return FList.begin() + FCount; }

  private:
    void Grow();

    std::vector<ByteArray> FList;
    int32_t FCount = 0;
};

}  // namespace tessary
