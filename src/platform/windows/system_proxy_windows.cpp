// The WinHTTP proxy setting (the machine-wide one that netsh winhttp set proxy writes), which
// services and build agents without a user's browser setting rely on.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/platform.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

std::string TakeText(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
    ::GlobalFree(text);
    return out;
}

// "host:port", or a list such as "http=host:port;https=host:port": the entry for http.
std::string HttpEntry(const std::string& list) {
    std::string plain;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of("; \t", start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.rfind("http=", 0) == 0) return entry.substr(5);
        if (plain.empty() && !entry.empty() && entry.find('=') == std::string::npos) plain = entry;
    }
    return plain;
}

}  // namespace

std::optional<TKvSystemProxy> SystemProxySetting() {
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetDefaultProxyConfiguration(&info)) return std::nullopt;
    const std::string proxy = TakeText(info.lpszProxy);
    std::string bypass = TakeText(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
    TKvSystemProxy setting{HttpEntry(proxy), std::move(bypass)};
    if (setting.Proxy.empty()) return std::nullopt;
    return setting;
}

}  // namespace tessary::platform
