#include "net/http_client.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "util/base64.h"
#include "util/secure_memory.h"

namespace tessary::net {

using platform::ResolveHost;
using platform::TKvSocketAddress;
using platform::TQoTCPSocket;

namespace {

using Clock = std::chrono::steady_clock;

// The system resolver can take as long as it likes; it runs on a helper thread so that the
// caller's wait ends at the deadline. A resolver that is late finishes on its own afterwards.
std::vector<TKvSocketAddress> ResolveBefore(const std::string& host, uint16_t port,
                                            TKvDeadline deadline) {
    // A numeric address needs no resolver, and no thread to bound its wait.
    if (auto numeric = platform::NumericHostAddress(host, port)) return {std::move(*numeric)};
    // Held by shared_ptr from both threads, because a caller that timed out has left this frame
    // while the resolver may still write its result.
    struct Shared {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        std::vector<TKvSocketAddress> Addresses;
        std::exception_ptr Error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host, port] {
        std::vector<TKvSocketAddress> addresses;
        std::exception_ptr error;
        // An exception leaving the thread function would end the process, so it is carried over to
        // the waiting caller instead.
        try {
            addresses = ResolveHost(host, port);
        } catch (...) {
            error = std::current_exception();
        }
        // Taken only after ResolveHost returns: wait_until must get this lock back before it can
        // report a timeout, so holding it during the lookup would stretch the wait past the
        // deadline.
        std::lock_guard<std::mutex> guard(shared->Lock);
        shared->Addresses = std::move(addresses);
        shared->Error = error;
        shared->Finished = true;
        shared->Done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(shared->Lock);
    // The predicate covers a lookup that finished before the wait began, when the notification has
    // already gone by.
    if (!shared->Done.wait_until(guard, deadline, [&] { return shared->Finished; }))
        throw EQoHTTPError("cannot resolve " + host + ": timed out");
    if (shared->Error) std::rethrow_exception(shared->Error);
    return shared->Addresses;
}

// Tries each address in turn until one connects; the last failure is reported.
std::unique_ptr<TQoTCPSocket> ConnectTo(const TKvHTTPURL& url, TKvDeadline deadline,
                                        const TQoHTTPSClient::TKvConnector& connect) {
    std::vector<TKvSocketAddress> addresses = ResolveBefore(url.Host, url.Port, deadline);
    std::string lastError;
    for (const auto& address : addresses) {
        try {
            return connect(address, deadline);
        } catch (const EQoNetworkError& e) {
            lastError = e.what();
        }
        // The addresses share one deadline, so a first address that uses it up leaves no attempt
        // for the others.
        if (Clock::now() >= deadline) break;
    }
    throw EQoHTTPError(lastError.empty() ? "cannot connect to " + url.Host + ": timed out"
                                         : lastError);
}

// The target of a Location header: an absolute http: address or a path on the same server.
std::string ResolveLocation(const TKvHTTPURL& base, const std::string& location, TKvHTTPURL& next) {
    if (location.empty()) return "HTTP redirect without a Location";
    // "//host/x" names another server, so it is not taken as a path; ParseHTTPURL then refuses it
    // for lack of a scheme.
    if (location[0] == '/' && (location.size() < 2 || location[1] != '/')) {
        next = base;
        next.Target = location.substr(0, location.find('#'));
        return {};
    }
    return ParseHTTPURL(location, next);
}

}  // namespace

TQoHTTPSClient::~TQoHTTPSClient() {
    // Emptying the member first lets a callback call RemoveFreeNotification without changing the
    // vector being walked.
    auto notifications = std::move(FFreeNotifications);
    for (auto& [key, onFree] : notifications)
        if (onFree) onFree();
}

void TQoHTTPSClient::AddFreeNotification(const void* key, std::function<void()> onFree) {
    // A key has at most one entry, so registering it again replaces the earlier callback.
    RemoveFreeNotification(key);
    FFreeNotifications.emplace_back(key, std::move(onFree));
}

void TQoHTTPSClient::RemoveFreeNotification(const void* key) {
    std::erase_if(FFreeNotifications, [&](const auto& entry) { return entry.first == key; });
}

namespace {

// The Proxy-Authorization header line for the proxy's Basic credentials, in wiping storage.
SecureString ProxyAuthorization(const TKvHTTPProxy& proxy) {
    SecureString pair = proxy.User;
    pair += ":";
    pair += proxy.Password;
    TKvBase64Context context;
    Base64InitEncode(context, 0);
    std::string encoded;
    const TKvWipeOnExit wipe(encoded);
    encoded.reserve((pair.size() + 2) / 3 * 4 + 4);  // one buffer, wiped on the way out
    Base64Encode(context, ByteView(reinterpret_cast<const uint8_t*>(pair.data()), pair.size()),
                 encoded);
    Base64FinalizeEncode(context, encoded);
    SecureString line = "Proxy-Authorization: Basic ";
    line += encoded;
    line += "\r\n";
    return line;
}

// How long a request through a proxy waits for "100 Continue" before it sends its body anyway.
constexpr int kContinueWaitMs = 1000;

// Reads an answer that came before the body was sent, up to the end of its head (or of the
// stream); what was read is handed to the response reader afterwards.
ByteArray ReadEarlyHead(TQoTCPSocket& socket, TKvDeadline deadline) {
    ByteArray bytes;
    uint8_t buffer[4096];
    const std::string_view end = "\r\n\r\n";
    while (bytes.size() < kHTTPMaxHeaderBytes) {
        const size_t n = socket.Receive(buffer, deadline);
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (std::search(bytes.begin(), bytes.end(), end.begin(), end.end()) != bytes.end()) break;
    }
    return bytes;
}

// Whether an early answer is an interim one (1xx, "100 Continue"): then the body is wanted.
bool InterimAnswer(const ByteArray& head) {
    return head.size() >= 12 && std::equal(head.begin(), head.begin() + 5, "HTTP/") &&
           head[9] == '1';
}

// Connects to the proxy itself; its failures name it, so that they are not taken for the
// server's.
std::unique_ptr<TQoTCPSocket> ConnectToProxy(const TKvHTTPProxy& proxy, TKvDeadline deadline,
                                             const TQoHTTPSClient::TKvConnector& connect) {
    TKvHTTPURL address;
    address.Host = proxy.Host;
    address.Port = proxy.Port;
    address.IPv6Literal = proxy.IPv6Literal;
    try {
        return ConnectTo(address, deadline, connect);
    } catch (const EQoNetworkError& e) {
        throw EQoHTTPError("proxy " + proxy.Display() + ": " + e.what());
    }
}

// The request's head, with the proxy's credentials in wiping storage, and the body unless it
// waits for "100 Continue".
SecureBytes RequestBytes(const std::string& method, const TKvHTTPURL& url, ByteView content,
                         const TKvHTTPProxy* proxy, const std::string& contentType,
                         bool expectContinue) {
    // Through a proxy the request line carries the absolute address.
    const std::string target = proxy ? "http://" + url.HostHeader() + url.Target : url.Target;
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + url.HostHeader() +
                       "\r\nConnection: close\r\nAccept: */*\r\n";
    if (method == "POST") {
        if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
    }
    if (expectContinue) head += "Expect: 100-continue\r\n";
    SecureBytes request(ByteView(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    if (proxy && proxy->HasCredentials()) {
        const SecureString authorization = ProxyAuthorization(*proxy);
        request.Bytes().insert(request.end(), authorization.begin(), authorization.end());
    }
    request.Bytes().push_back('\r');
    request.Bytes().push_back('\n');
    if (method == "POST" && !expectContinue)
        request.Bytes().insert(request.end(), content.begin(), content.end());
    return request;
}

}  // namespace

TKvHTTPResponse TQoHTTPSClient::Exchange(const std::string& method, const TKvHTTPURL& url,
                                         ByteView content, TKvDeadline deadline,
                                         const TKvHTTPProxy* proxy) {
    const TKvDeadline connectDeadline =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(FConnectTimeoutMs));
    std::unique_ptr<TQoTCPSocket> socket = proxy
                                               ? ConnectToProxy(*proxy, connectDeadline, FConnector)
                                               : ConnectTo(url, connectDeadline, FConnector);

    // A proxy that refuses the request (its credentials, say) may close at once without reading
    // the body, and the body arriving after that resets the connection, losing the refusal. So
    // through a proxy the body waits for "100 Continue", for at most a second.
    const bool expectContinue = proxy != nullptr && method == "POST" && !content.empty();
    const SecureBytes request =
        RequestBytes(method, url, content, proxy, FRequestContentType, expectContinue);
    ByteArray early;
    try {
        socket->SendAll(ByteView(request.data(), request.size()), deadline);
        if (expectContinue) {
            const TKvDeadline wait =
                std::min(deadline, Clock::now() + std::chrono::milliseconds(kContinueWaitMs));
            if (socket->WaitReadable(wait)) early = ReadEarlyHead(*socket, deadline);
            if (early.empty() || InterimAnswer(early)) socket->SendAll(content, deadline);
        }
    } catch (const EQoNetworkError& e) {
        if (!proxy) throw;
        throw EQoHTTPError("proxy " + proxy->Display() + ": " + e.what());
    }

    size_t earlyUsed = 0;
    TKvHTTPByteSource source = [&](uint8_t* buffer, size_t size) {
        if (earlyUsed < early.size()) {
            const size_t n = std::min(size, early.size() - earlyUsed);
            std::copy_n(early.begin() + static_cast<ptrdiff_t>(earlyUsed), n, buffer);
            earlyUsed += n;
            return n;
        }
        return socket->Receive(std::span<uint8_t>(buffer, size), deadline);
    };
    TKvResult<TKvHTTPResponse> read = ReadHTTPResponse(source);
    if (read.Code() == hfCutShort) throw EQoHTTPError(read.Error().Reason);
    if (!read) throw EQoHTTPProtocolError(read.Error().Reason);
    return std::move(read).Value();
}

int TQoHTTPSClient::Post(const std::string& url, ByteView content) {
    try {
        return PostOnce(url, content);
    } catch (const EQoHTTPError&) {
        // EQoHTTPError derives from EQoNetworkError, so this handler has to come first; the bare
        // throw keeps an EQoHTTPProtocolError what it is.
        throw;
    } catch (const EQoNetworkError& e) {
        // One error class for every failed exchange, whichever layer noticed it.
        throw EQoHTTPError(e.what());
    }
}

int TQoHTTPSClient::PostOnce(const std::string& url, ByteView content) {
    FResponse = TKvHTTPResponse{};
    FResponseURL.clear();
    FResponseProxy = nullptr;
    const TKvDeadline deadline = Clock::now() + std::chrono::milliseconds(FExchangeTimeoutMs);
    TKvHTTPURL target;
    if (std::string error = ParseHTTPURL(url, target); !error.empty())
        throw EQoHTTPProtocolError(error);
    std::string method = "POST";
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        const TKvHTTPProxy* proxy = FProxy.For(target);
        TKvHTTPResponse response = Exchange(method, target, content, deadline, proxy);
        const int code = response.StatusCode;
        const bool redirect =
            code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        if (!redirect) {
            FResponse = std::move(response);
            FResponseURL = address;
            FResponseProxy = proxy;
            break;
        }
        if (redirects >= kMaxRedirects) throw EQoHTTPProtocolError("too many HTTP redirects");
        const std::string location = response.Header("Location");
        TKvHTTPURL next;
        if (std::string error = ResolveLocation(target, location, next); !error.empty())
            throw EQoHTTPProtocolError("HTTP redirect refused: " + error);
        if (code == 303) method = "GET";
        target = next;
        address = "http://" + target.HostHeader() + target.Target;
    }
    if (FOutputStream != nullptr) FOutputStream->WriteBytes(FResponse.Body);
    return FResponse.StatusCode;
}

}  // namespace tessary::net
