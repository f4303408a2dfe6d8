// DER taken apart for crafting signatures in tests, independent of the engine's reader: every
// element a node holding its identifier octets and its content or children, how its length is
// to be written, and octets to put after its last child. Encode() puts it back together with
// every enclosing length recomputed, so a change anywhere yields a well-formed outside.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "util/byte_array.h"

namespace tessary::test {

enum class TKvLengthForm {
    Shortest,
    LongForm,    // one length octet more than needed (the long form where the short one fits)
    Indefinite,  // 0x80 ... 00 00
};

struct TDerNode {
    ByteArray Identifier;
    bool Constructed = false;
    ByteArray Content;  // primitive elements
    std::vector<TDerNode> Children;
    TKvLengthForm Form = TKvLengthForm::Shortest;
    ByteArray Extra;  // written after the last child, inside the element

    // The element at the start of der (definite lengths only); *size receives its length.
    static TDerNode Parse(ByteView der, size_t* size = nullptr) {
        size_t at = 0;
        TDerNode node = ParseAt(der, at);
        if (size) *size = at;
        return node;
    }

    // The child reached by following the indices, one per level.
    TDerNode& At(std::initializer_list<size_t> path) {
        TDerNode* node = this;
        for (size_t i : path) node = &node->Children.at(i);
        return *node;
    }

    ByteArray Encode() const {
        ByteArray content = Content;
        for (const TDerNode& child : Children) {
            const ByteArray c = child.Encode();
            content.insert(content.end(), c.begin(), c.end());
        }
        content.insert(content.end(), Extra.begin(), Extra.end());
        ByteArray out = Identifier;
        if (Form == TKvLengthForm::Indefinite) {
            out.push_back(0x80);
            out.insert(out.end(), content.begin(), content.end());
            out.insert(out.end(), {0x00, 0x00});
            return out;
        }
        ByteArray length;
        for (size_t n = content.size(); n > 0; n >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(n & 0xFF));
        if (Form == TKvLengthForm::LongForm) {
            if (content.size() >= 0x80) length.insert(length.begin(), 0x00);
            out.push_back(static_cast<uint8_t>(0x80 | std::max<size_t>(length.size(), 1)));
            if (length.empty()) length.push_back(0x00);
            out.insert(out.end(), length.begin(), length.end());
        } else if (content.size() < 0x80) {
            out.push_back(static_cast<uint8_t>(content.size()));
        } else {
            out.push_back(static_cast<uint8_t>(0x80 | length.size()));
            out.insert(out.end(), length.begin(), length.end());
        }
        out.insert(out.end(), content.begin(), content.end());
        return out;
    }

  private:
    static TDerNode ParseAt(ByteView der, size_t& at) {
        const auto need = [&](size_t n) {
            if (der.size() - at < n) throw std::runtime_error("short DER");
        };
        TDerNode node;
        need(2);
        node.Constructed = (der[at] & 0x20) != 0;
        node.Identifier.push_back(der[at++]);
        if ((node.Identifier[0] & 0x1F) == 0x1F) {
            do {
                need(1);
                node.Identifier.push_back(der[at]);
            } while (der[at++] & 0x80);
        }
        need(1);
        size_t length = der[at++];
        if (length == 0x80) throw std::runtime_error("indefinite length");
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            need(count);
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | der[at++];
        }
        need(length);
        const size_t end = at + length;
        if (!node.Constructed) {
            node.Content.assign(der.begin() + at, der.begin() + end);
            at = end;
            return node;
        }
        const ByteView inner = der.first(end);
        while (at < end) node.Children.push_back(ParseAt(inner, at));
        return node;
    }
};

}  // namespace tessary::test
