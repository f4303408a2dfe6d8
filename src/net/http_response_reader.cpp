#include "net/http_response_reader.h"

#include <algorithm>
#include <optional>

namespace tessary::net {

namespace {

constexpr size_t kMaxLine = 8 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kReceiveStep = 16 * 1024;
const char* const kTooLarge = "HTTP body larger than 1 MiB";

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view TrimLeadingBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The bytes received so far and a read position in them; every read checks what is there and
// pulls more from the source only when needed.
class TReceiveCursor {
  public:
    explicit TReceiveCursor(const TKvHTTPByteSource& source) : FSource(source) {}

    // One line without its CR LF (a bare LF also ends it). Fails with an error when the line is
    // longer than maxLength or the stream ends first.
    std::optional<std::string> ReadLine(size_t maxLength, std::string& error) {
        for (size_t scanned = 0;;) {
            const size_t available = FData.size() - FPos;
            const auto begin = FData.begin() + static_cast<std::ptrdiff_t>(FPos);
            auto lf = std::find(begin + static_cast<std::ptrdiff_t>(scanned), FData.end(), '\n');
            if (lf != FData.end()) {
                size_t length = static_cast<size_t>(lf - begin);
                std::string line(begin, lf);
                FPos += length + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > maxLength) break;
                return line;
            }
            scanned = available;
            if (available > maxLength + 1) break;
            if (!Fill()) {
                error = "connection closed before the end of the HTTP header";
                return std::nullopt;
            }
        }
        error = "HTTP header line too long";
        return std::nullopt;
    }

    // Appends exactly count bytes to out; false when the stream ends first.
    bool ReadExact(size_t count, ByteArray& out) {
        while (count > 0) {
            if (FPos == FData.size() && !Fill()) return false;
            const size_t take = std::min(count, FData.size() - FPos);
            const auto begin = FData.begin() + static_cast<std::ptrdiff_t>(FPos);
            out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(take));
            FPos += take;
            count -= take;
        }
        return true;
    }

    // Appends everything up to the end of the stream, refusing more than limit bytes in out.
    bool ReadToEnd(size_t limit, ByteArray& out) {
        for (;;) {
            const size_t take = FData.size() - FPos;
            if (out.size() + take > limit) return false;
            out.insert(out.end(), FData.begin() + static_cast<std::ptrdiff_t>(FPos), FData.end());
            FPos = FData.size();
            if (!Fill()) return true;
        }
    }

    size_t Consumed() const noexcept { return FConsumed + FPos; }

  private:
    // Receives more bytes after dropping what was read; false at the end of the stream.
    bool Fill() {
        if (FEnd) return false;
        FData.erase(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FPos));
        FConsumed += FPos;
        FPos = 0;
        const size_t old = FData.size();
        FData.resize(old + kReceiveStep);
        size_t n = FSource(FData.data() + old, kReceiveStep);
        n = std::min(n, kReceiveStep);
        FData.resize(old + n);
        if (n == 0) FEnd = true;
        return n > 0;
    }

    const TKvHTTPByteSource& FSource;
    ByteArray FData;
    size_t FPos = 0;
    size_t FConsumed = 0;
    bool FEnd = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x SSS reason"
std::string ParseStatusLine(const std::string& line, TKvHTTPResponse& response) {
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || !IsDigit(line[7]) ||
        line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' '))
        return "not an HTTP response";
    response.StatusCode = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (response.StatusCode < 100 || response.StatusCode > 599) return "bad HTTP status code";
    response.ReasonPhrase = line.size() > 13 ? line.substr(13) : "";
    return {};
}

bool IsTokenChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (IsDigit(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string ReadHeaders(TReceiveCursor& cursor, size_t start, TKvHTTPResponse& response) {
    std::string error;
    for (;;) {
        if (cursor.Consumed() - start > kHTTPMaxHeaderBytes) return "HTTP header too large";
        auto line = cursor.ReadLine(kMaxLine, error);
        if (!line) return error;
        if (line->empty()) return {};
        if ((*line)[0] == ' ' || (*line)[0] == '\t') {
            // A folded continuation of the previous header's value.
            if (response.Headers.empty()) return "bad HTTP header line";
            std::string& value = response.Headers.back().Value;
            value += ' ';
            value += TrimLeadingBlanks(*line);
            continue;
        }
        const size_t colon = line->find(':');
        if (colon == 0 || colon == std::string::npos) return "bad HTTP header line";
        for (size_t i = 0; i < colon; ++i)
            if (!IsTokenChar((*line)[i])) return "bad HTTP header line";
        if (response.Headers.size() >= kHTTPMaxHeaderCount) return "too many HTTP headers";
        response.Headers.push_back(
            {line->substr(0, colon),
             std::string(TrimLeadingBlanks(std::string_view(*line).substr(colon + 1)))});
    }
}

// A decimal Content-Length; repeated headers must agree.
std::string ContentLength(const TKvHTTPResponse& response, std::optional<size_t>& length) {
    for (const auto& h : response.Headers) {
        if (!SameTextASCII(h.Name, "Content-Length")) continue;
        const std::string_view text = TrimBlanks(h.Value);
        if (text.empty() || text.size() > 18) return "bad HTTP Content-Length";
        size_t value = 0;
        for (char c : text) {
            if (!IsDigit(c)) return "bad HTTP Content-Length";
            value = value * 10 + static_cast<size_t>(c - '0');
        }
        if (length && *length != value) return "conflicting HTTP Content-Length headers";
        length = value;
    }
    return {};
}

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    c = LowerASCII(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string ReadChunked(TReceiveCursor& cursor, ByteArray& body) {
    std::string error;
    for (;;) {
        auto line = cursor.ReadLine(kMaxChunkLine, error);
        if (!line) return error == "HTTP header line too long" ? "bad HTTP chunk size" : error;
        std::string_view size = TrimBlanks(std::string_view(*line).substr(0, line->find(';')));
        if (size.empty()) return "bad HTTP chunk size";
        size_t chunk = 0;
        for (char c : size) {
            int d = HexDigit(c);
            if (d < 0) return "bad HTTP chunk size";
            if (chunk > kHTTPMaxBody) return kTooLarge;
            chunk = chunk * 16 + static_cast<size_t>(d);
        }
        if (chunk > kHTTPMaxBody - body.size()) return kTooLarge;
        if (chunk == 0) break;
        if (!cursor.ReadExact(chunk, body))
            return "connection closed before the end of the HTTP body";
        auto end = cursor.ReadLine(2, error);
        if (!end || !end->empty()) return "bad HTTP chunk end";
    }
    // Trailer fields, read and dropped; bounded like the header.
    for (size_t count = 0;; ++count) {
        auto line = cursor.ReadLine(kMaxLine, error);
        if (!line) return error;
        if (line->empty()) return {};
        if (count >= kHTTPMaxHeaderCount) return "too many HTTP headers";
    }
}

std::string ReadBody(TReceiveCursor& cursor, TKvHTTPResponse& response) {
    const int code = response.StatusCode;
    if (code < 200 || code == 204 || code == 304) return {};
    bool chunked = false;
    for (const auto& h : response.Headers) {
        if (!SameTextASCII(h.Name, "Transfer-Encoding")) continue;
        std::string_view value = TrimBlanks(h.Value);
        const size_t comma = value.rfind(',');
        std::string_view last =
            TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
        if (!SameTextASCII(last, "chunked")) return "unsupported HTTP transfer encoding";
        chunked = true;
    }
    if (chunked) return ReadChunked(cursor, response.Body);
    std::optional<size_t> length;
    if (std::string error = ContentLength(response, length); !error.empty()) return error;
    if (length) {
        if (*length > kHTTPMaxBody) return kTooLarge;
        if (!cursor.ReadExact(*length, response.Body))
            return "connection closed before the end of the HTTP body";
        return {};
    }
    if (!cursor.ReadToEnd(kHTTPMaxBody, response.Body)) return kTooLarge;
    return {};
}

}  // namespace

bool SameTextASCII(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
    return true;
}

std::string TKvHTTPResponse::Header(std::string_view name) const {
    for (const auto& h : Headers)
        if (SameTextASCII(h.Name, name)) return h.Value;
    return {};
}

namespace {

std::string ReadResponse(const TKvHTTPByteSource& source, TKvHTTPResponse& response) {
    TReceiveCursor cursor(source);
    std::string error;
    // Interim answers (100 Continue and the like) come before the final one; their number is
    // bounded by the header budget they use up.
    const size_t start = cursor.Consumed();
    for (;;) {
        response = TKvHTTPResponse{};
        auto line = cursor.ReadLine(kMaxLine, error);
        if (!line) {
            if (cursor.Consumed() == start) return "connection closed without an HTTP response";
            return error;
        }
        if (std::string e = ParseStatusLine(*line, response); !e.empty()) return e;
        if (std::string e = ReadHeaders(cursor, start, response); !e.empty()) return e;
        if (response.StatusCode >= 200 || response.StatusCode == 101) break;
    }
    if (response.StatusCode == 101) return "unexpected HTTP protocol switch";
    return ReadBody(cursor, response);
}

}  // namespace

TKvResult<TKvHTTPResponse> ReadHTTPResponse(const TKvHTTPByteSource& source) {
    TKvHTTPResponse response;
    std::string error = ReadResponse(source, response);
    if (error.empty()) return response;
    // Every error of the reader about an early end of the stream starts so.
    const bool cutShort = error.starts_with("connection closed");
    return TKvError{cutShort ? hfCutShort : hfUnusable, efHTTP, std::move(error)};
}

}  // namespace tessary::net
