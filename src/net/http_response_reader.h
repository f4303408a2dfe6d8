// Reads one HTTP/1.x response from a byte source: status line, headers and a body framed by
// Content-Length, chunked encoding or the end of the connection. No sockets here; errors are
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_array.h"
#include "util/result.h"

namespace tessary::net {

inline constexpr size_t kHTTPMaxBody = 1 << 20;           // 1 MiB
inline constexpr size_t kHTTPMaxHeaderBytes = 64 * 1024;  // status line and headers together
inline constexpr size_t kHTTPMaxHeaderCount = 100;

struct TKvHTTPHeader {
    std::string Name;
    // Without the blanks before it; blanks after it are kept as sent, so that callers that
    // compare values exactly see them.
    std::string Value;
};

struct TKvHTTPResponse {
    int StatusCode = 0;
    std::string ReasonPhrase;
    std::vector<TKvHTTPHeader> Headers;
    ByteArray Body;

    // The value of the first header of that name (compared without regard to case); empty
    // when absent.
    std::string Header(std::string_view name) const;
};

// Fills up to size bytes at buffer and returns how many; 0 means the peer closed the stream.
// Transport failures are raised by the source itself and travel through the reader.
using TKvHTTPByteSource = std::function<size_t(uint8_t* buffer, size_t size)>;

// The codes of the reader's errors (family efHTTP): the connection ended before the answer did
// (a transport failure), or the answer itself cannot be used.
enum TKvHTTPFault : int {
    hfCutShort = 1,
    hfUnusable = 2,
};

// Reads one final response (interim 1xx answers are skipped), or says what was wrong, in
// words ("HTTP body larger than 1 MiB").
TKvResult<TKvHTTPResponse> ReadHTTPResponse(const TKvHTTPByteSource& source);

// Case-insensitive comparison of ASCII text.
bool SameTextASCII(std::string_view a, std::string_view b) noexcept;

}  // namespace tessary::net
