#include "pki/storage/memory_crl_storage.h"

#include "asn1/tag_access.h"

namespace tessary {

bool TQoMemoryCRLStorage::Add(ByteView der) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, der)) return false;
    const auto* list = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (list == nullptr || list->Count() != 3 ||
        tags::Constructed(list, 0, tags::SEQUENCE) == nullptr ||
        tags::Constructed(list, 1, tags::SEQUENCE) == nullptr ||
        tags::Primitive(list, 2, tags::BIT_STRING) == nullptr)
        return false;
    FItems.push_back(tags::Encode(*root.GetField(0)));
    return true;
}

}  // namespace tessary
