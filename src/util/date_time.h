// TDateTime (double days since 1899-12-30, fraction = time of day, 0 = no time) and its
// conversions: calendar fields, Unix time, and the ASN.1 UTCTime / GeneralizedTime texts.
// Nothing here applies a time zone: every value the engine encodes or decodes is UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary {

using TDateTime = double;

struct TKvDateTimeParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

bool IsLeapYear(int year) noexcept;
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month) noexcept;

// Year 1..9999, month 1..12, day valid for the month; EncodeDate raises EConvertError
// "Invalid argument to date encode" where TryEncodeDate returns false.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept;
TDateTime EncodeDate(int year, int month, int day);
// Hour 0..23, minute and second 0..59, millisecond 0..999; EncodeTime raises EConvertError
// "Invalid argument to time encode".
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// Date and time in one value (also right for days before 1899-12-30, whose time counts
// forward from the start of the day although the value is negative).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
// Splits a value into fields; the time is rounded to the nearest millisecond first.
TKvDateTimeParts DecodeDateTime(TDateTime value) noexcept;

// UTCTime YYMMDDhhmm[ss]Z (fourDigitYear: YYYYMMDDhhmm[ss]Z). Two-digit years below 50 are
// 20YY, others 19YY. Empty text, any character other than digits and "Z" (so any time-zone
// offset), or fewer than 6 (8) characters yield 0. A missing seconds pair counts as 0.
// A field out of range raises EConvertError.
TDateTime ParseUtcTime(std::string_view text, bool fourDigitYear);

// GeneralizedTime YYYYMMDDhhmmss[.fff]Z. Empty text yields 0. A date with year 0 or month/day
// out of 1..12/1..31 contributes 0, an impossible day such as 30 February raises
// EConvertError; a time out of range contributes 0. Only a three-digit fraction is read.
TDateTime ParseGeneralizedTime(std::string_view text);

// YYMMDDhhmmssZ (year modulo 100) or, with fourDigitYear, the year in full; milliseconds are
// dropped.
std::string FormatUtcTime(bool fourDigitYear, TDateTime value);
// YYYYMMDDhhmmssZ, no fraction.
std::string FormatGeneralizedTime(TDateTime value);
// YYYY-MM-DDThh:mm:ssZ (ISO 8601, UTC), as reports for people and scripts give a time.
std::string FormatIsoUtcTime(TDateTime value);

}  // namespace tessary
