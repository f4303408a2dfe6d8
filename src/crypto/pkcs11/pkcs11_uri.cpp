#include "crypto/pkcs11/pkcs11_uri.h"

#include <cstdio>

namespace tessary {

namespace {

constexpr std::string_view kScheme = "pkcs11:";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Percent-decodes value into out; false for a broken escape or a control character. Literal
// characters other than the delimiters are taken as they stand, so that "token=My Token"
// typed on a command line reads as meant.
template <class Out>
bool Decode(std::string_view value, Out& out) {
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '%') {
            if (i + 2 >= value.size()) return false;
            const int high = HexDigit(value[i + 1]);
            const int low = HexDigit(value[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<typename Out::value_type>(high * 16 + low));
            i += 2;
        } else if (c < 0x20 || c == 0x7F) {
            return false;
        } else {
            out.push_back(static_cast<typename Out::value_type>(c));
        }
    }
    return true;
}

std::string Encode(ByteView bytes, bool everyByte) {
    std::string out;
    for (uint8_t b : bytes) {
        if (!everyByte && IsUnreserved(b)) {
            out.push_back(static_cast<char>(b));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            out += escaped;
        }
    }
    return out;
}

std::string Encode(std::string_view text) {
    return Encode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), false);
}

// One "name=value" attribute split at its first '='.
bool SplitAttribute(std::string_view attribute, std::string_view& name, std::string_view& value) {
    const size_t equals = attribute.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    name = attribute.substr(0, equals);
    value = attribute.substr(equals + 1);
    return true;
}

std::string Quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    return out + "\"";
}

std::string ReadText(std::string_view name, std::string_view value,
                     std::optional<std::string>& target) {
    if (target) return "the attribute " + Quoted(name) + " is given twice";
    std::string decoded;
    if (!Decode(value, decoded)) return "the value of " + Quoted(name) + " is not well encoded";
    target = std::move(decoded);
    return {};
}

std::string ReadPathAttribute(std::string_view name, std::string_view value, TKvPkcs11Uri& uri) {
    struct TextAttribute {
        std::string_view Name;
        std::optional<std::string> TKvPkcs11Uri::*Field;
    };
    static constexpr TextAttribute kText[] = {
        {"token", &TKvPkcs11Uri::Token},
        {"manufacturer", &TKvPkcs11Uri::Manufacturer},
        {"serial", &TKvPkcs11Uri::Serial},
        {"model", &TKvPkcs11Uri::Model},
        {"library-manufacturer", &TKvPkcs11Uri::LibraryManufacturer},
        {"library-description", &TKvPkcs11Uri::LibraryDescription},
        {"library-version", &TKvPkcs11Uri::LibraryVersion},
        {"slot-description", &TKvPkcs11Uri::SlotDescription},
        {"slot-manufacturer", &TKvPkcs11Uri::SlotManufacturer},
        {"object", &TKvPkcs11Uri::Object},
        {"type", &TKvPkcs11Uri::Type},
    };
    for (const auto& text : kText)
        if (name == text.Name) {
            std::string error = ReadText(name, value, uri.*text.Field);
            if (error.empty() && text.Field == &TKvPkcs11Uri::Type && *uri.Type != "private" &&
                *uri.Type != "public" && *uri.Type != "cert" && *uri.Type != "secret-key" &&
                *uri.Type != "data")
                return "the type " + Quoted(*uri.Type) + " is not one RFC 7512 names";
            return error;
        }
    if (name == "id") {
        if (uri.Id) return "the attribute \"id\" is given twice";
        ByteArray id;
        if (!Decode(value, id)) return "the value of \"id\" is not well encoded";
        uri.Id = std::move(id);
        return {};
    }
    if (name == "slot-id") {
        if (uri.SlotId) return "the attribute \"slot-id\" is given twice";
        std::string digits;
        if (!Decode(value, digits) || digits.empty() || digits.size() > 20)
            return "the slot-id is not a number";
        unsigned long long number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return "the slot-id is not a number";
            const unsigned long long next = number * 10 + static_cast<unsigned>(c - '0');
            if (next / 10 != number) return "the slot-id is too large";
            number = next;
        }
        if (number > static_cast<unsigned long long>(~0UL)) return "the slot-id is too large";
        uri.SlotId = static_cast<unsigned long>(number);
        return {};
    }
    return "the URI names the attribute " + Quoted(name) + ", which the tool does not know";
}

std::string ReadQueryAttribute(std::string_view name, std::string_view value, TKvPkcs11Uri& uri) {
    if (name == "pin-value") {
        if (uri.PinValue) return "the attribute \"pin-value\" is given twice";
        SecureString pin;
        if (!Decode(value, pin)) return "the value of \"pin-value\" is not well encoded";
        uri.PinValue = std::move(pin);
        return {};
    }
    if (name == "pin-source") return ReadText(name, value, uri.PinSource);
    if (name == "module-path") return ReadText(name, value, uri.ModulePath);
    if (name == "module-name") return ReadText(name, value, uri.ModuleName);
    return {};
}

// Walks the attributes of one part, separated by delimiter. A broken attribute of the query is
// not quoted back: it may be the PIN.
template <class Reader>
std::string ReadAttributes(std::string_view part, char delimiter, Reader&& read) {
    const bool query = delimiter == '&';
    while (!part.empty()) {
        const size_t end = part.find(delimiter);
        const std::string_view attribute = part.substr(0, end);
        part = end == std::string_view::npos ? std::string_view() : part.substr(end + 1);
        if (attribute.empty()) continue;  // "pkcs11:token=a;" or "?&a=b"
        std::string_view name, value;
        if (!SplitAttribute(attribute, name, value))
            return query ? "a query attribute is not a name=value pair"
                         : "the part " + Quoted(attribute.substr(0, 40)) +
                               " is not a name=value pair";
        std::string error = read(name, value);
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace

std::string ParsePkcs11Uri(std::string_view text, TKvPkcs11Uri& uri) {
    uri = TKvPkcs11Uri();
    if (text.size() > kPkcs11UriMaxLength) return "the URI is too long";
    if (text.size() < kScheme.size()) return "a PKCS#11 URI begins with \"pkcs11:\"";
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return "a PKCS#11 URI begins with \"pkcs11:\"";
    }
    text.remove_prefix(kScheme.size());
    const size_t question = text.find('?');
    const std::string_view path = text.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : text.substr(question + 1);
    std::string error = ReadAttributes(path, ';', [&](std::string_view name, std::string_view v) {
        return ReadPathAttribute(name, v, uri);
    });
    if (error.empty())
        error = ReadAttributes(query, '&', [&](std::string_view name, std::string_view v) {
            return ReadQueryAttribute(name, v, uri);
        });
    if (!error.empty()) uri = TKvPkcs11Uri();
    return error;
}

std::string FormatPkcs11Uri(const TKvPkcs11Uri& uri) {
    std::string path;
    auto add = [&](std::string_view name, const std::optional<std::string>& value) {
        if (!value) return;
        if (!path.empty()) path += ';';
        path += std::string(name) + "=" + Encode(*value);
    };
    add("library-manufacturer", uri.LibraryManufacturer);
    add("library-description", uri.LibraryDescription);
    add("library-version", uri.LibraryVersion);
    add("slot-manufacturer", uri.SlotManufacturer);
    add("slot-description", uri.SlotDescription);
    if (uri.SlotId) add("slot-id", std::to_string(*uri.SlotId));
    add("manufacturer", uri.Manufacturer);
    add("model", uri.Model);
    add("serial", uri.Serial);
    add("token", uri.Token);
    add("object", uri.Object);
    if (uri.Id) {
        if (!path.empty()) path += ';';
        path += "id=" + Encode(*uri.Id, true);
    }
    add("type", uri.Type);
    std::string query;
    auto addQuery = [&](std::string_view name, const std::optional<std::string>& value) {
        if (!value) return;
        query += (query.empty() ? "?" : "&") + std::string(name) + "=" + Encode(*value);
    };
    addQuery("module-name", uri.ModuleName);
    addQuery("module-path", uri.ModulePath);
    return "pkcs11:" + path + query;
}

}  // namespace tessary
