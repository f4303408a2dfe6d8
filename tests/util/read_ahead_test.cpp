// Reading ahead on a second thread: every byte arrives once and in order in pieces no larger
// than asked, a stream that ends early or fails is reported, and an exception from the sink
// comes back to the caller after the reading thread has stopped.
#include "util/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tessary {
namespace {

ByteArray Pattern(size_t size) {
    ByteArray bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return bytes;
}

// A memory stream that hands out at most `chunk` bytes per read, ends after `limit` bytes, and
// raises on read number `failAt` (counting from 1; 0 for never).
class ScriptedStream : public TQoMemoryStream {
  public:
    ScriptedStream(ByteArray bytes, int64_t chunk, int64_t limit, int failAt)
        : TQoMemoryStream(std::move(bytes)), FChunk(chunk), FLimit(limit), FFailAt(failAt) {}
    int64_t Read(void* buffer, int64_t count) override {
        if (++FReads == FFailAt) throw std::runtime_error("device error");
        count = std::min({count, FChunk, FLimit - Position()});
        return count <= 0 ? 0 : TQoMemoryStream::Read(buffer, count);
    }

  private:
    int64_t FChunk, FLimit;
    int FFailAt;
    int FReads = 0;
};

TEST(ReadAhead, DeliversEveryByteOnceInOrderInBoundedPieces) {
    constexpr int64_t kPiece = 4096;
    struct Case {
        int64_t Size, Skip, Chunk;  // Chunk: the most one stream read hands out
    } cases[] = {{0, 0, kPiece},
                 {1, 0, kPiece},
                 {kPiece - 1, 0, kPiece},
                 {kPiece, 0, kPiece},
                 {kPiece + 1, 0, kPiece},
                 {5 * kPiece + 3, 0, kPiece},
                 {5 * kPiece + 3, 17, kPiece},
                 {9 * kPiece, 0, 1000},
                 {300000, 5, 7}};
    for (const int slots : {2, 4})
        for (const Case& c : cases) {
            const ByteArray source = Pattern(static_cast<size_t>(c.Size + c.Skip));
            ScriptedStream stream(source, c.Chunk, c.Size + c.Skip, 0);
            stream.SetPosition(c.Skip);
            ByteArray buffer, seen, seenEarly;
            size_t largest = 0;
            std::atomic<size_t> earlyBytes{0};
            bool earlyFirst = true;
            EXPECT_TRUE(ReadAhead(
                stream, c.Size, kPiece, slots, buffer,
                [&](ByteView piece) {
                    largest = std::max(largest, piece.size());
                    seen.insert(seen.end(), piece.begin(), piece.end());
                    // Every piece has been through `early` before it comes here.
                    earlyFirst = earlyFirst && earlyBytes.load() >= seen.size();
                },
                [&](ByteView piece) {
                    seenEarly.insert(seenEarly.end(), piece.begin(), piece.end());
                    earlyBytes += piece.size();
                }))
                << c.Size;
            EXPECT_EQ(seen, ByteArray(source.begin() + c.Skip, source.end())) << c.Size;
            EXPECT_EQ(seenEarly, seen) << c.Size;
            EXPECT_TRUE(earlyFirst) << c.Size;
            EXPECT_LE(largest, size_t(kPiece));
            // No more slots than asked, nor than the region has pieces (plus the one being read).
            EXPECT_LE(buffer.size(), size_t(kPiece) * size_t(slots));
            EXPECT_EQ(stream.Position(), c.Skip + c.Size);
        }
}

TEST(ReadAhead, ReportsAStreamThatEndsEarly) {
    const ByteArray source = Pattern(50000);
    ScriptedStream stream(source, 4096, 30000, 0);
    ByteArray buffer, seen;
    EXPECT_FALSE(ReadAhead(stream, 50000, 4096, 2, buffer, [&](ByteView piece) {
        seen.insert(seen.end(), piece.begin(), piece.end());
    }));
    EXPECT_EQ(seen, ByteArray(source.begin(), source.begin() + 30000));
}

TEST(ReadAhead, RaisesWhatAReadRaisedAfterThePiecesBeforeIt) {
    ScriptedStream stream(Pattern(50000), 4096, 50000, 3);
    ByteArray buffer;
    size_t delivered = 0;
    EXPECT_THROW(ReadAhead(stream, 50000, 4096, 2, buffer,
                           [&](ByteView piece) { delivered += piece.size(); }),
                 std::runtime_error);
    EXPECT_EQ(delivered, 2u * 4096);
}

TEST(ReadAhead, RaisesWhatEarlyRaised) {
    ScriptedStream stream(Pattern(50000), 4096, 50000, 0);
    ByteArray buffer;
    int early = 0;
    EXPECT_THROW(ReadAhead(
                     stream, 50000, 4096, 4, buffer, [](ByteView) {},
                     [&](ByteView) {
                         if (++early == 4) throw std::runtime_error("early");
                     }),
                 std::runtime_error);
}

TEST(ReadAhead, AnExceptionFromTheSinkStopsTheReader) {
    // Run many times: the reader may be waiting, reading or finished when the sink raises.
    for (int round = 0; round < 200; ++round) {
        const int slots = 2 + round % 3;
        ScriptedStream stream(Pattern(100000), 1000, 100000, 0);
        ByteArray buffer;
        int pieces = 0;
        EXPECT_THROW(ReadAhead(stream, 100000, 1000, slots, buffer,
                               [&](ByteView) {
                                   if (++pieces == 1 + round % 7) throw std::logic_error("sink");
                               }),
                     std::logic_error);
        // The reader stopped within the pieces its slots may hold ahead of the sink.
        EXPECT_LE(stream.Position(), int64_t(1000) * (pieces + slots));
    }
}

}  // namespace
}  // namespace tessary
