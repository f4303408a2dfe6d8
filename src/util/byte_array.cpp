#include "util/byte_array.h"

#include <algorithm>
#include <cstring>

#include "util/errors.h"

namespace tessary {

namespace {
[[noreturn]] void IndexOutOfBounds() { throw EKorvaneError(0, "Array index is out of bounds"); }
}  // namespace

ByteArray CloneBytes(ByteView source) { return ByteArray(source.begin(), source.end()); }

ByteArray BytesFromMemory(const void* data, int64_t length) {
    if (length < 0 || (length > 0 && data == nullptr))
        throw EKorvaneError(0, "Array length is out of bounds");
    const auto* p = static_cast<const uint8_t*>(data);
    return length == 0 ? ByteArray() : ByteArray(p, p + length);
}

ByteArray SliceBytes(ByteView source, int64_t start, int64_t count) {
    const auto size = static_cast<int64_t>(source.size());
    if (start < 0 || start > size) IndexOutOfBounds();
    count = std::min(count, size - start);
    if (count <= 0) return {};
    return ByteArray(source.begin() + start, source.begin() + start + count);
}

void CopyIntoBytes(ByteView source, int64_t sourceOffset, std::span<uint8_t> dest, int64_t count,
                   int64_t destOffset) {
    if (count <= 0) return;
    if (sourceOffset < 0 || destOffset < 0 ||
        static_cast<int64_t>(source.size()) - sourceOffset < count ||
        static_cast<int64_t>(dest.size()) - destOffset < count)
        IndexOutOfBounds();
    std::memmove(dest.data() + destOffset, source.data() + sourceOffset,
                 static_cast<size_t>(count));
}

ByteArray JoinBytes(ByteView a, ByteView b) { return JoinBytes({a, b}); }

ByteArray JoinBytes(ByteView a, ByteView b, ByteView c) { return JoinBytes({a, b, c}); }

ByteArray JoinBytes(std::initializer_list<ByteView> parts) {
    size_t total = 0;
    for (auto p : parts) total += p.size();
    ByteArray out;
    out.reserve(total);
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ByteArray JoinBytes(const std::vector<ByteArray>& parts) {
    size_t total = 0;
    for (const auto& p : parts) total += p.size();
    ByteArray out;
    out.reserve(total);
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool SameBytes(ByteView a, ByteView b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool SameMemory(const void* a, const void* b, size_t length) noexcept {
    if (length == 0) return true;
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, length) == 0;
}

ByteArray ReverseBytes(ByteView source) { return ByteArray(source.rbegin(), source.rend()); }

void SwapBytePairs(ByteArray& bytes) noexcept {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

void SwapByteQuads(ByteArray& bytes) noexcept {
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

ByteArray StripLeadingZeroBytes(ByteView source) {
    auto it = std::find_if(source.begin(), source.end(), [](uint8_t b) { return b != 0; });
    return ByteArray(it, source.end());
}

ByteArray UInt32ToBytesBE(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// ---- TQoByteArrayList ----

TQoByteArrayList::TQoByteArrayList() : FList(8) {}

void TQoByteArrayList::SetCapacity(int32_t value) {
    if (value > Capacity()) FList.resize(static_cast<size_t>(value));
}

void TQoByteArrayList::Grow() {
    if (Capacity() < FCount + 1) SetCapacity(FCount * 2 + 1);
}

int32_t TQoByteArrayList::Add(ByteView item) {
    ByteArray copy(item.begin(), item.end());
    Grow();
    FList[static_cast<size_t>(FCount)] = std::move(copy);
    return FCount++;
}

void TQoByteArrayList::Insert(int32_t index, ByteView item) {
    if (index < 0 || index > FCount) IndexOutOfBounds();
    ByteArray copy(item.begin(), item.end());
    Grow();
    std::move_backward(FList.begin() + index, FList.begin() + FCount, FList.begin() + FCount + 1);
    FList[static_cast<size_t>(index)] = std::move(copy);
    ++FCount;
}

void TQoByteArrayList::Delete(int32_t index) {
    if (index < 0 || index >= FCount) return;
    std::move(FList.begin() + index + 1, FList.begin() + FCount, FList.begin() + index);
    --FCount;
    FList[static_cast<size_t>(FCount)] = ByteArray();
}

const ByteArray& TQoByteArrayList::GetItem(int32_t index) const {
    if (index < 0 || index >= FCount) IndexOutOfBounds();
    return FList[static_cast<size_t>(index)];
}

void TQoByteArrayList::SetItem(int32_t index, ByteView value) {
    if (index < 0 || index >= FCount) IndexOutOfBounds();
    FList[static_cast<size_t>(index)].assign(value.begin(), value.end());
}

int32_t TQoByteArrayList::IndexOf(ByteView item) const noexcept {
    for (int32_t i = 0; i < FCount; ++i)
        if (SameBytes(FList[static_cast<size_t>(i)], item)) return i;
    return -1;
}

void TQoByteArrayList::Clear() noexcept {
    for (int32_t i = FCount - 1; i >= 0; --i) FList[static_cast<size_t>(i)] = ByteArray();
    FCount = 0;
}

void TQoByteArrayList::Assign(const TQoByteArrayList& source) {
    if (&source == this) return;
    Clear();
    AddRange(source);
}

void TQoByteArrayList::AddRange(const TQoByteArrayList& list) {
    const int32_t n = list.FCount;  // stable when list is *this
    for (int32_t i = 0; i < n; ++i) {
        ByteArray copy = list.FList[static_cast<size_t>(i)];
        Add(copy);
    }
}

}  // namespace tessary
