// Small typed accessors over a loaded ASN.1 tag tree, so that structure checks read as the
// structure they check: "child i is a constructed SEQUENCE", "child j is a primitive INTEGER".
#pragma once

#include <cstdint>

#include "asn1/asn1_tree.h"
#include "util/byte_array.h"

namespace tessary::tags {

constexpr uint8_t BOOLEAN = 0x01;
constexpr uint8_t INTEGER = 0x02;
constexpr uint8_t BIT_STRING = 0x03;
constexpr uint8_t OCTET_STRING = 0x04;
constexpr uint8_t NULL_TAG = 0x05;
constexpr uint8_t OBJECT_ID = 0x06;
constexpr uint8_t UTC_TIME = 0x17;
constexpr uint8_t GENERALIZED_TIME = 0x18;
constexpr uint8_t SEQUENCE = 0x30;
constexpr uint8_t SET = 0x31;
constexpr uint8_t CONTEXT_0 = 0xA0;  // constructed [0]
constexpr uint8_t CONTEXT_1 = 0xA1;
constexpr uint8_t CONTEXT_3 = 0xA3;
constexpr uint8_t IMPLICIT_0 = 0x80;  // primitive [0]
constexpr uint8_t IMPLICIT_1 = 0x81;
constexpr uint8_t IMPLICIT_2 = 0x82;

// The child at index as a constructed tag with the given identifier octet, else null.
inline const TQoASN1ConstrainedTag* Constructed(const TQoASN1ConstrainedTag* parent, int index,
                                                uint8_t tagId) {
    if (parent == nullptr) return nullptr;
    const TQoASN1CustomTag* t = parent->GetField(index);
    if (t == nullptr || !t->CheckType(tagId, true)) return nullptr;
    return static_cast<const TQoASN1ConstrainedTag*>(t);
}

// The child at index as a constructed tag whatever its identifier, else null.
inline const TQoASN1ConstrainedTag* AnyConstructed(const TQoASN1ConstrainedTag* parent, int index) {
    if (parent == nullptr) return nullptr;
    const TQoASN1CustomTag* t = parent->GetField(index);
    if (t == nullptr || !t->IsConstrained()) return nullptr;
    return static_cast<const TQoASN1ConstrainedTag*>(t);
}

// The child at index as a primitive tag with the given identifier octet, else null.
inline const TQoASN1SimpleTag* Primitive(const TQoASN1ConstrainedTag* parent, int index,
                                         uint8_t tagId) {
    if (parent == nullptr) return nullptr;
    const TQoASN1CustomTag* t = parent->GetField(index);
    if (t == nullptr || !t->CheckType(tagId, false)) return nullptr;
    return static_cast<const TQoASN1SimpleTag*>(t);
}

inline const TQoASN1SimpleTag* AnyPrimitive(const TQoASN1ConstrainedTag* parent, int index) {
    if (parent == nullptr) return nullptr;
    const TQoASN1CustomTag* t = parent->GetField(index);
    if (t == nullptr || t->IsConstrained()) return nullptr;
    return static_cast<const TQoASN1SimpleTag*>(t);
}

// The complete encoding of a tag (identifier, length and content) as it would be saved.
ByteArray Encode(const TQoASN1CustomTag& tag);

// Loads exactly one element from bytes into root; false when the bytes do not decode or
// hold no element. Trailing bytes after the first element are not read.
bool LoadSingle(TQoASN1ConstrainedTag& root, ByteView bytes);

}  // namespace tessary::tags
