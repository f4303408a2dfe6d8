#include "util/json_writer.h"

#include <cstdio>
#include <string>

#include "util/text.h"

namespace tessary {

std::string JsonQuote(std::string_view text) {
    // Text that is not UTF-8 is read as Latin-1, so that the output always parses.
    const bool utf8 = IsValidUtf8(text);
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F || (!utf8 && u >= 0x80)) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

void TQoJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FFirst.empty()) {
        if (!FFirst.back()) FText += ", ";
        FFirst.back() = false;
    }
}

void TQoJsonWriter::Open(char bracket) {
    BeforeValue();
    FText += bracket;
    FFirst.push_back(true);
}

void TQoJsonWriter::Close(char bracket) {
    FText += bracket;
    if (!FFirst.empty()) FFirst.pop_back();
}

void TQoJsonWriter::Key(std::string_view name) {
    BeforeValue();
    FText += JsonQuote(name) + ": ";
    FAfterKey = true;
}

void TQoJsonWriter::String(std::string_view value) {
    BeforeValue();
    FText += JsonQuote(value);
}

void TQoJsonWriter::Integer(long long value) {
    BeforeValue();
    FText += std::to_string(value);
}

void TQoJsonWriter::Boolean(bool value) {
    BeforeValue();
    FText += value ? "true" : "false";
}

void TQoJsonWriter::Null() {
    BeforeValue();
    FText += "null";
}

}  // namespace tessary
