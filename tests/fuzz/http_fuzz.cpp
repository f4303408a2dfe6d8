// Fuzz target for the HTTP response reader and the address parser, without sockets. The first
// input byte picks how the rest arrives: its low four bits give the piece size handed out per
// read (0: all at once), the top bit sends the rest to the address parser instead.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_client.h"
#include "net/http_response_reader.h"
#include "piecewise_source.h"

using namespace tessary::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (3 << 20)) return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if (selector & 0x80) {
        TKvHTTPURL url;
        if (ParseHTTPURL(std::string(reinterpret_cast<const char*>(data), size), url).empty()) {
            if (url.Host.empty() || url.Port == 0 || url.Target.empty() || url.Target[0] != '/')
                std::abort();
            url.HostHeader();
        }
        return 0;
    }
    TKvHTTPByteSource source = PiecewiseSource(data, size, selector & 0x0F);
    TKvHTTPResponse response;
    if (ReadHTTPResponse(source, response).empty()) {
        if (response.StatusCode < 100 || response.StatusCode > 599) std::abort();
        if (response.Body.size() > kHTTPMaxBody) std::abort();
        if (response.Headers.size() > kHTTPMaxHeaderCount) std::abort();
        response.Header("Content-Type");
    }
    return 0;
}
