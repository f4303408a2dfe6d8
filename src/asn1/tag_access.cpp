#include "asn1/tag_access.h"

namespace tessary::tags {

ByteArray Encode(const TQoASN1CustomTag& tag) { return tag.SaveToBytes(); }

bool LoadSingle(TQoASN1ConstrainedTag& root, ByteView bytes) {
    root.Clear();
    if (bytes.empty()) return false;
    return root.LoadFromBufferSingle(bytes.data(), static_cast<int64_t>(bytes.size())) > 0 &&
           root.Count() > 0;
}

}  // namespace tessary::tags
