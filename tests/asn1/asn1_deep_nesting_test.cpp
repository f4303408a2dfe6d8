// 100,000 nested SEQUENCEs (definite, indefinite and mixed lengths) through every way of
// reading ASN.1: each gives a failure result or a depth error, never a stack overflow.
#include <gtest/gtest.h>

#include "asn1/asn1_parser.h"
#include "asn1/asn1_tree.h"
#include "util/errors.h"
#include "util/stream.h"

namespace tessary {
namespace {

constexpr int kLevels = 100000;

ByteArray LengthOctets(size_t n) {
    if (n < 0x80) return {uint8_t(n)};
    ByteArray octets;
    for (; n > 0; n >>= 8) octets.insert(octets.begin(), uint8_t(n));
    octets.insert(octets.begin(), uint8_t(0x80 | octets.size()));
    return octets;
}

// levels SEQUENCEs, each the only child of the one around it. Definite lengths are computed
// from the inside out and written from the outside in, so building stays linear.
ByteArray Nested(int levels, bool indefinite, bool mixed = false) {
    std::vector<ByteArray> headers(static_cast<size_t>(levels));
    size_t inner = 0;
    // Level 0 is the innermost.
    for (int i = 0; i < levels; ++i) {
        const bool open = indefinite || (mixed && i % 2 == 0);
        ByteArray header{0x30};
        if (open) {
            header.push_back(0x80);
            inner += 4;
        } else {
            const ByteArray length = LengthOctets(inner);
            header.insert(header.end(), length.begin(), length.end());
            inner += header.size();
        }
        headers[static_cast<size_t>(i)] = std::move(header);
    }
    ByteArray out;
    out.reserve(inner);
    for (int i = levels - 1; i >= 0; --i)
        out.insert(out.end(), headers[static_cast<size_t>(i)].begin(),
                   headers[static_cast<size_t>(i)].end());
    for (int i = 0; i < levels; ++i)
        if (headers[static_cast<size_t>(i)][1] == 0x80) out.insert(out.end(), {0x00, 0x00});
    return out;
}

struct Shape {
    const char* Name;
    bool Indefinite;
    bool Mixed;
};
const Shape kShapes[] = {
    {"definite", false, false}, {"indefinite", true, false}, {"mixed", false, true}};

TEST(Asn1DeepNesting, TreeLoadsFailInsteadOfOverflowing) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.Name);
        const ByteArray input = Nested(kLevels, shape.Indefinite, shape.Mixed);
        ASSERT_LE(input.size(), static_cast<size_t>(asn1MaxBufferLength));
        EXPECT_FALSE(TQoASN1ConstrainedTag().LoadFromBytes(input));
        EXPECT_FALSE(TQoASN1ConstrainedTag().LoadFromBuffer(input.data(), int64_t(input.size())));
        EXPECT_EQ(TQoASN1ConstrainedTag().LoadFromBufferSingle(input.data(), int64_t(input.size())),
                  -1);
        for (int32_t maxSimple : {0, 16}) {
            TQoMemoryStream stream(input);
            TQoASN1ConstrainedTag root;
            root.SetMaxSimpleTagLength(maxSimple);
            EXPECT_FALSE(root.LoadFromStream(stream, 0));
            stream.SetPosition(0);
            EXPECT_EQ(TQoASN1ConstrainedTag().LoadFromStreamSingle(stream, 0), -1);
        }
        // The deepest nesting a load accepts still loads, from a buffer and from a stream.
        const ByteArray deepest = Nested(asn1MaxTreeDepth, shape.Indefinite, shape.Mixed);
        EXPECT_TRUE(TQoASN1ConstrainedTag().LoadFromBytes(deepest));
        TQoMemoryStream stream(deepest);
        EXPECT_TRUE(TQoASN1ConstrainedTag().LoadFromStream(stream, 0));
    }
}

TEST(Asn1DeepNesting, EventReaderStopsAtItsDepthLimit) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.Name);
        const ByteArray input = Nested(kLevels, shape.Indefinite, shape.Mixed);
        // The reader descends into every constructed element unless told otherwise; it
        // recurses only into definite lengths, so indefinite nesting is reported flat.
        for (bool withHandler : {false, true}) {
            for (bool oneByOne : {false, true}) {
                size_t offset = 0;
                int64_t tags = 0;
                TQoASN1Parser parser;
                parser.OnRead = [&](uint8_t* buffer, int64_t size) {
                    const int64_t n = std::min<int64_t>(size, int64_t(input.size() - offset));
                    std::copy_n(input.begin() + static_cast<ptrdiff_t>(offset), n, buffer);
                    offset += static_cast<size_t>(n);
                    return n;
                };
                parser.OnSkip = [&](int64_t count) {
                    const int64_t n = std::min<int64_t>(count, int64_t(input.size() - offset));
                    offset += static_cast<size_t>(n);
                    return n;
                };
                if (withHandler) parser.OnTag = [&](const TKvASN1TagInfo&, bool&) { ++tags; };
                try {
                    if (oneByOne)
                        while (parser.ParseNext() >= 0) {
                        }
                    else
                        parser.Parse();
                    EXPECT_TRUE(shape.Indefinite) << "definite nesting read to the end";
                } catch (const EQoASN1Error& e) {
                    EXPECT_FALSE(shape.Indefinite);
                    EXPECT_EQ(e.ErrorCode(), asn1ErrDepthExceeded);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tessary
