#include "util/errors.h"

#include <functional>
#include <new>
#include <typeinfo>

namespace tessary {

std::string FormatMessageText(const std::string& format, const std::vector<TKvFormatArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char d = format[i + 1];
        if (d == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (d != 'd' && d != 's' && d != 'x' && d != 'X' && d != 'u') {
            out += c;
            continue;
        }
        ++i;
        if (next >= args.size()) continue;
        const TKvFormatArg& arg = args[next++];
        if (const long long* n = std::get_if<long long>(&arg)) {
            if (d == 'x' || d == 'X') {
                const char* digits = d == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                unsigned long long v = static_cast<unsigned long long>(*n) & 0xFFFFFFFFull;
                std::string hex;
                do {
                    hex.insert(hex.begin(), digits[v & 15]);
                    v >>= 4;
                } while (v != 0);
                out += hex;
            } else {
                out += std::to_string(*n);
            }
        } else {
            out += std::get<std::string>(arg);
        }
    }
    return out;
}

bool TQoCustomExceptionHandler::HandleException(const std::exception&) const { return true; }

bool TQoStandardExceptionHandler::HandleException(const std::exception& e) const {
    return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
           dynamic_cast<const std::bad_cast*>(&e) != nullptr ||
           dynamic_cast<const std::bad_typeid*>(&e) != nullptr ||
           dynamic_cast<const std::bad_function_call*>(&e) != nullptr ||
           dynamic_cast<const EQoNonCatchableError*>(&e) != nullptr;
}

const TQoCustomExceptionHandler& ExceptionFilter() {
    static const TQoStandardExceptionHandler filter;
    return filter;
}

}  // namespace tessary
