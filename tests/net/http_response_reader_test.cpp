#include "net/http_response_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessary::net {
namespace {

struct Read {
    std::string Error;
    TKvHTTPResponse Response;
};

// Reads text as it would arrive in pieces of the given size (0: all at once).
Read ReadInPieces(const std::string& text, size_t piece) {
    size_t pos = 0;
    TKvHTTPByteSource source = [&](uint8_t* buffer, size_t room) {
        const size_t n = std::min({room, piece == 0 ? text.size() : piece, text.size() - pos});
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(pos),
                  text.begin() + static_cast<std::ptrdiff_t>(pos + n), buffer);
        pos += n;
        return n;
    };
    Read r;
    TKvResult<TKvHTTPResponse> read = ReadHTTPResponse(source);
    if (read)
        r.Response = std::move(read).Value();
    else
        r.Error = read.Error().Reason;
    return r;
}

// However the bytes are cut up on the way, the reader sees the same answer.
TEST(HttpResponseReader, ResultDoesNotDependOnHowBytesArrive) {
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x\r\nabc\r\n1\r\nd\r\n0\r\nT: "
        "v\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 Not Found\r\nX:  y \r\n\r\nrest of it",
        "HTTP/1.1 200 OK\nA: 1\n  2\nContent-Length: 0\n\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nbad header\r\n\r\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const Read whole = ReadInPieces(text, 0);
        for (size_t piece : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(piece);
            const Read cut = ReadInPieces(text, piece);
            EXPECT_EQ(cut.Error, whole.Error);
            EXPECT_EQ(cut.Response.StatusCode, whole.Response.StatusCode);
            EXPECT_EQ(cut.Response.Body, whole.Response.Body);
            ASSERT_EQ(cut.Response.Headers.size(), whole.Response.Headers.size());
            for (size_t i = 0; i < cut.Response.Headers.size(); ++i)
                EXPECT_EQ(cut.Response.Headers[i].Value, whole.Response.Headers[i].Value);
        }
    }
    EXPECT_EQ(ReadInPieces(cases[1], 0).Response.Body, (ByteArray{'a', 'b', 'c', 'd'}));
    // The interim 100 answer is skipped. Blanks before a value are dropped, the one after it
    // stays.
    EXPECT_EQ(ReadInPieces(cases[2], 0).Response.Header("x"), "y ");
    // The folded line is joined to the one before it with a single space.
    EXPECT_EQ(ReadInPieces(cases[3], 0).Response.Header("A"), "1 2");
    EXPECT_EQ(ReadInPieces(cases[4], 0).Error, "connection closed before the end of the HTTP body");
    EXPECT_EQ(ReadInPieces(cases[5], 0).Error, "bad HTTP chunk end");
    EXPECT_EQ(ReadInPieces(cases[6], 0).Error, "not an HTTP response");
    EXPECT_EQ(ReadInPieces(cases[7], 0).Error, "bad HTTP header line");
}

TEST(HttpResponseReader, BoundsTheHeader) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    // The 101 header lines come to less than 1 KB, so the count fails here and not the size.
    EXPECT_EQ(ReadInPieces(many + "\r\n", 0).Error, "too many HTTP headers");

    std::string large = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 20; ++i) large += "X: " + std::string(4000, 'v') + "\r\n";
    // 20 lines of 4005 bytes make 80100, while the number of headers stays far below the count
    // limit.
    EXPECT_EQ(ReadInPieces(large + "\r\n", 0).Error, "HTTP header too large");

    // Endless interim answers use up the same budget.
    std::string interim;
    while (interim.size() < 70000) interim += "HTTP/1.1 100 Continue\r\n\r\n";
    // 2800 answers of 25 bytes, each tiny on its own, add up to 70000.
    EXPECT_EQ(ReadInPieces(interim, 0).Error, "HTTP header too large");
}

}  // namespace
}  // namespace tessary::net
