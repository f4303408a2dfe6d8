#include "util/date_time.h"

#include <cmath>
#include <cstdio>

#include "util/errors.h"

namespace tessary {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a TDateTime

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

TDateTime Combine(TDateTime date, TDateTime time) noexcept {
    return date < 0 ? date - time : date + time;
}

// The decimal number in text[pos, pos+len), or fallback when that range is not all digits
// (including when it runs past the end of the text).
int NumberAt(std::string_view text, size_t pos, size_t len, int fallback) noexcept {
    if (pos >= text.size()) return fallback;
    const std::string_view part = text.substr(pos, len);
    if (part.empty()) return fallback;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string FormatTime(TDateTime value, bool fourDigitYear, int yearWidth) {
    const TKvDateTimeParts p = DecodeDateTime(value);
    char year[16];
    if (fourDigitYear)
        std::snprintf(year, sizeof year, "%0*d", yearWidth, p.Year);
    else
        std::snprintf(year, sizeof year, "%02d", p.Year % 100);
    return std::string(year) + TwoDigits(p.Month) + TwoDigits(p.Day) + TwoDigits(p.Hour) +
           TwoDigits(p.Minute) + TwoDigits(p.Second) + "Z";
}

}  // namespace

bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixEpochDays);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    const int64_t ms = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    result = static_cast<TDateTime>(ms) / kMsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime result;
    if (!TryEncodeTime(hour, minute, second, millisecond, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    return Combine(EncodeDate(year, month, day), EncodeTime(hour, minute, second, millisecond));
}

TKvDateTimeParts DecodeDateTime(TDateTime value) noexcept {
    TKvDateTimeParts p;
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;
    // Whole milliseconds first, so that 23:59:59.9996 rolls into the next day.
    const int64_t total = std::llround(value * kMsPerDay);
    const int64_t days = total / kMsPerDay;
    const int64_t ms = (total < 0 ? -total : total) % kMsPerDay;
    CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Millisecond = static_cast<int>(ms % 1000);
    return p;
}

TDateTime ParseUtcTime(std::string_view text, bool fourDigitYear) {
    if (text.empty()) return 0;
    for (char c : text)
        if ((c < '0' || c > '9') && c != 'Z') return 0;
    const size_t yearLen = fourDigitYear ? 4 : 2;
    if (text.size() < yearLen + 4) return 0;
    int year = NumberAt(text, 0, yearLen, 0);
    if (!fourDigitYear) year += year < 50 ? 2000 : 1900;
    const size_t p = yearLen;
    const int month = NumberAt(text, p, 2, 1);
    const int day = NumberAt(text, p + 2, 2, 1);
    const int hour = NumberAt(text, p + 4, 2, 0);
    const int minute = NumberAt(text, p + 6, 2, 0);
    const int second = NumberAt(text, p + 8, 2, 0);
    return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

TDateTime ParseGeneralizedTime(std::string_view text) {
    if (text.empty()) return 0;
    const int year = NumberAt(text, 0, 4, 0);
    const int month = NumberAt(text, 4, 2, 1);
    const int day = NumberAt(text, 6, 2, 1);
    TDateTime date = 0;
    if (year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        date = EncodeDate(year, month, day);
    const int hour = NumberAt(text, 8, 2, 0);
    const int minute = NumberAt(text, 10, 2, 0);
    const int second = NumberAt(text, 12, 2, 0);
    int ms = 0;
    if (text.size() > 17 && text[14] == '.') ms = NumberAt(text, 15, 3, 0);
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, ms, time)) time = 0;
    return Combine(date, time);
}

std::string FormatUtcTime(bool fourDigitYear, TDateTime value) {
    return FormatTime(value, fourDigitYear, 2);
}

std::string FormatGeneralizedTime(TDateTime value) { return FormatTime(value, true, 4); }

std::string FormatIsoUtcTime(TDateTime value) {
    const TKvDateTimeParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
    return text;
}

}  // namespace tessary
