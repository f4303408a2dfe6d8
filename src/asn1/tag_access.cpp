#include "asn1/tag_access.h"

namespace tessary::tags {

ByteArray Encode(const TQoASN1CustomTag& tag) { return tag.SaveToBytes(); }

bool LoadSingle(TQoASN1ConstrainedTag& root, ByteView bytes) {
    root.Clear();
    if (bytes.empty()) return false;
    return root.LoadFromBufferSingle(bytes.data(), static_cast<int64_t>(bytes.size())) > 0 &&
           root.Count() > 0;
}

ByteArray ContentOf(const TQoASN1SimpleTag& tag) { return tag.Content(); }

bool ConcatenatedContent(const TQoASN1ConstrainedTag& tag, ByteArray& out) {
    out.clear();
    for (int i = 0; i < tag.Count(); ++i) {
        const TQoASN1CustomTag* child = tag.GetField(i);
        if (child == nullptr || child->IsConstrained()) return false;
        ByteArray part = static_cast<const TQoASN1SimpleTag*>(child)->Content();
        out.insert(out.end(), part.begin(), part.end());
    }
    return true;
}

}  // namespace tessary::tags
