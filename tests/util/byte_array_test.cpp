#include "util/byte_array.h"

#include <gtest/gtest.h>

#include "util/errors.h"

namespace tessary {
namespace {

void ExpectIndexError(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const EKorvaneError& e) {
        EXPECT_STREQ(e.what(), "Array index is out of bounds");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
}

TEST(ByteArray, SliceAndCopyBounds) {
    const ByteArray src{1, 2, 3, 4};
    EXPECT_EQ(SliceBytes(src, 1, 2), (ByteArray{2, 3}));
    EXPECT_EQ(SliceBytes(src, 2, 100), (ByteArray{3, 4}));  // count cut to what is left
    EXPECT_TRUE(SliceBytes(src, 4, 1).empty());             // start == size
    EXPECT_TRUE(SliceBytes({}, 0, 5).empty());
    ExpectIndexError([&] { SliceBytes(src, 5, 1); });
    ExpectIndexError([&] { SliceBytes(src, -1, 1); });

    ByteArray dst(4, 0);
    CopyIntoBytes(src, 1, dst, 3, 1);
    EXPECT_EQ(dst, (ByteArray{0, 2, 3, 4}));
    CopyIntoBytes(src, 99, dst, 0, 99);  // count 0 does nothing
    ExpectIndexError([&] { CopyIntoBytes(src, 2, dst, 3, 0); });
    ExpectIndexError([&] { CopyIntoBytes(src, 0, dst, 3, 2); });
    ExpectIndexError([&] { CopyIntoBytes(src, -1, dst, 1, 0); });
    EXPECT_EQ(dst, (ByteArray{0, 2, 3, 4}));  // failures leave the destination alone

    try {
        BytesFromMemory(nullptr, 1);
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_STREQ(e.what(), "Array length is out of bounds");
    }
    EXPECT_THROW(BytesFromMemory(src.data(), -1), EKorvaneError);
    EXPECT_TRUE(BytesFromMemory(nullptr, 0).empty());
}

TEST(ByteArray, CompareJoinReverseSwapStrip) {
    EXPECT_TRUE(SameBytes({}, {}));
    EXPECT_FALSE(SameBytes(ByteArray{1}, ByteArray{1, 0}));
    EXPECT_TRUE(SameMemory(nullptr, nullptr, 3));
    EXPECT_FALSE(SameMemory("a", nullptr, 1));
    EXPECT_TRUE(SameMemory("a", nullptr, 0));

    EXPECT_EQ(JoinBytes(ByteArray{1}, ByteArray{}, ByteArray{2, 3}), (ByteArray{1, 2, 3}));
    EXPECT_EQ(JoinBytes(std::vector<ByteArray>{{1}, {2}}), (ByteArray{1, 2}));
    EXPECT_EQ(ReverseBytes(ByteArray{1, 2, 3}), (ByteArray{3, 2, 1}));

    ByteArray pairs{1, 2, 3, 4, 5};
    SwapBytePairs(pairs);
    EXPECT_EQ(pairs, (ByteArray{2, 1, 4, 3, 5}));
    ByteArray quads{1, 2, 3, 4, 5, 6};
    SwapByteQuads(quads);
    EXPECT_EQ(quads, (ByteArray{4, 3, 2, 1, 5, 6}));

    EXPECT_EQ(StripLeadingZeroBytes(ByteArray{0, 0, 1, 0}), (ByteArray{1, 0}));
    EXPECT_TRUE(StripLeadingZeroBytes(ByteArray{0, 0}).empty());
}

TEST(ByteArrayList, GrowthInsertDeleteAndLookup) {
    TQoByteArrayList list;
    EXPECT_EQ(list.Capacity(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list.Add(ByteArray{uint8_t(i)}), i);
    EXPECT_EQ(list.Capacity(), 8);
    list.Add(ByteArray{8});
    EXPECT_EQ(list.Capacity(), 17);

    list.Delete(-1);
    list.Delete(list.Count());
    EXPECT_EQ(list.Count(), 9);
    list.Delete(0);
    EXPECT_EQ(list[0], ByteArray{1});
    EXPECT_EQ(list.Count(), 8);

    list.Insert(8, ByteArray{0xAA});  // at Count: appends
    list.Insert(0, ByteArray{0xBB});
    EXPECT_EQ(list[0], ByteArray{0xBB});
    EXPECT_EQ(list[9], ByteArray{0xAA});
    ExpectIndexError([&] { list.Insert(11, ByteArray{}); });
    ExpectIndexError([&] { list.GetItem(10); });
    ExpectIndexError([&] { list.SetItem(-1, ByteArray{}); });

    EXPECT_EQ(list.IndexOf(ByteArray{0xAA}), 9);
    EXPECT_EQ(list.IndexOf(ByteArray{0xCC}), -1);

    list.AddRange(list);  // self-append doubles once
    EXPECT_EQ(list.Count(), 20);
    TQoByteArrayList copy;
    copy.Assign(list);
    EXPECT_EQ(copy.Count(), 20);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_GE(list.Capacity(), 20);
    EXPECT_EQ(copy[19], ByteArray{0xAA});
}

}  // namespace
}  // namespace tessary
