#include "authenticode/msi/msi_digest.h"

#include <algorithm>

#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

bool IsSignatureStream(const TKvCompoundEntry& entry) {
    return entry.Parent == 0 && entry.Type == ceStream &&
           (entry.Name == kMsiSignatureStream || entry.Name == kMsiSignatureExStream);
}

std::vector<int> HashOrder(const TQoCompoundFile& file, int storage) {
    const auto& entries = file.Entries();
    std::vector<int> children;
    for (int child : entries[storage].Children)
        if (!IsSignatureStream(entries[child])) children.push_back(child);
    std::sort(children.begin(), children.end(), [&](int a, int b) {
        return CompareMsiHashOrder(entries[a].Name, entries[b].Name) < 0;
    });
    return children;
}

// Streams in hash order, storages entered as they come, each storage's CLSID after its
// entries. An explicit stack: the directory may nest as deep as it holds entries.
void HashContent(const TQoCompoundFile& file, TQoHashFunction& hash,
                 const TKvMsiPieceSink& alsoTo) {
    const auto& entries = file.Entries();
    struct TFrame {
        int Storage;
        std::vector<int> Order;
        size_t Next = 0;
    };
    std::vector<TFrame> stack;
    stack.push_back({0, HashOrder(file, 0)});
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.Next == top.Order.size()) {
            hash.Update(entries[top.Storage].Clsid.data(), entries[top.Storage].Clsid.size());
            stack.pop_back();
            continue;
        }
        const int child = top.Order[top.Next++];
        if (entries[child].Type == ceStorage) {
            stack.push_back({child, HashOrder(file, child)});
        } else {
            file.ReadStream(child, [&](ByteView piece) {
                hash.Update(piece);
                if (alsoTo) alsoTo(child, piece);
            });
        }
    }
}

void PutLE(ByteArray& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int CompareMsiHashOrder(std::u16string_view a, std::u16string_view b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const uint8_t la = static_cast<uint8_t>(a[i]), lb = static_cast<uint8_t>(b[i]);
        if (la != lb) return la < lb ? -1 : 1;
        const uint8_t ha = static_cast<uint8_t>(a[i] >> 8), hb = static_cast<uint8_t>(b[i] >> 8);
        if (ha != hb) return ha < hb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

ByteArray ComputeMsiDigest(const TQoCompoundFile& file, ByteView hashOID, ByteView preHash,
                           const TKvMsiPieceSink& alsoTo) {
    TQoHashFunction hash(hashOID);
    if (!preHash.empty()) hash.Update(preHash);
    HashContent(file, hash, alsoTo);
    return hash.Finish();
}

ByteArray ComputeMsiPreHash(const TQoCompoundFile& file, ByteView hashOID) {
    const auto& entries = file.Entries();
    TQoHashFunction hash(hashOID);
    // Each entry: its name (none for the root), a stream's size or a storage's CLSID, the
    // state bits, and the two times (none for the root).
    const auto metadata = [&](const TKvCompoundEntry& e) {
        ByteArray bytes;
        if (e.Type != ceRoot)
            for (char16_t c : e.Name) PutLE(bytes, c, 2);
        if (e.Type == ceStream)
            PutLE(bytes, e.Size, 4);
        else
            bytes.insert(bytes.end(), e.Clsid.begin(), e.Clsid.end());
        PutLE(bytes, e.StateBits, 4);
        if (e.Type != ceRoot) {
            PutLE(bytes, e.Created, 8);
            PutLE(bytes, e.Modified, 8);
        }
        hash.Update(bytes);
    };
    std::vector<std::pair<int, std::vector<int>>> stack;
    metadata(entries[0]);
    stack.push_back({0, HashOrder(file, 0)});
    while (!stack.empty()) {
        auto& [storage, order] = stack.back();
        if (order.empty()) {
            stack.pop_back();
            continue;
        }
        const int child = order.front();
        order.erase(order.begin());
        metadata(entries[child]);
        if (entries[child].Type == ceStorage) stack.push_back({child, HashOrder(file, child)});
    }
    return hash.Finish();
}

}  // namespace tessary
