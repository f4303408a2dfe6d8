#include "util/date_time.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

TEST(DateTime, UtcTimeParsing) {
    struct Case {
        const char* Text;
        bool FourDigitYear;
        TDateTime Expected;
    } cases[] = {
        {"491231235959Z", false, At(2049, 12, 31, 23, 59, 59)},
        {"500101000000Z", false, At(1950, 1, 1)},
        {"2401011200Z", false, At(2024, 1, 1, 12)},  // no seconds
        {"240101120000+0100", false, 0},             // offsets are not read
        {"", false, 0},
        {"24010", false, 0},  // too short
        {"2024010112", true, At(2024, 1, 1, 12)},
        {"20240101120030Z", true, At(2024, 1, 1, 12, 0, 30)},
        {"240101", false, At(2024, 1, 1)},  // time pairs missing count as 0
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseUtcTime(c.Text, c.FourDigitYear), c.Expected) << c.Text;
    for (const char* bad : {"241301000000Z", "240230000000Z", "240101240000Z", "240101006000Z"})
        EXPECT_THROW(ParseUtcTime(bad, false), EConvertError) << bad;
}

TEST(DateTime, GeneralizedTimeParsing) {
    const TDateTime withFraction = ParseGeneralizedTime("20240101120000.123Z");
    EXPECT_EQ(DecodeDateTime(withFraction).Millisecond, 123);
    EXPECT_NEAR(withFraction, At(2024, 1, 1, 12, 0, 0, 123), 1e-9);
    EXPECT_DOUBLE_EQ(ParseGeneralizedTime("20241301120000Z"), EncodeTime(12, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ParseGeneralizedTime("20240101250000Z"), At(2024, 1, 1));
    EXPECT_DOUBLE_EQ(ParseGeneralizedTime(""), 0);
    EXPECT_DOUBLE_EQ(ParseGeneralizedTime("20240101120000.5Z"), At(2024, 1, 1, 12));
    EXPECT_THROW(ParseGeneralizedTime("20240230120000Z"), EConvertError);
}

TEST(DateTime, Formatting) {
    const TDateTime v = At(2005, 1, 1, 3, 4, 5, 999);
    EXPECT_EQ(FormatUtcTime(false, v), "050101030405Z");
    EXPECT_EQ(FormatUtcTime(true, v), "20050101030405Z");
    EXPECT_EQ(FormatGeneralizedTime(v), "20050101030405Z");
    EXPECT_EQ(FormatGeneralizedTime(At(999, 2, 3)), "09990203000000Z");
    // Half a millisecond below midnight rounds into the next day.
    EXPECT_EQ(FormatGeneralizedTime(At(2023, 12, 31) + (86400000 - 0.4) / 86400000.0),
              "20240101000000Z");
}

// Calendar arithmetic against Python's datetime: days since 1899-12-30 for a spread of dates.
TEST(DateTime, SerialNumbersMatchPython) {
    const char* script =
        "import datetime\n"
        "b=datetime.datetime(1899,12,30)\n"
        "for y,m,d,h,mi,s in [(1,1,1,0,0,0),(1600,2,29,1,2,3),(1899,12,29,6,0,0),"
        "(1900,3,1,0,0,0),(2000,2,29,23,59,59),(2038,1,19,3,14,8),(9999,12,31,12,0,0)]:\n"
        "  t=datetime.datetime(y,m,d,h,mi,s)-b\n"
        "  print(y,m,d,h,mi,s,t.days)\n";
    test::TempDir dir;
    test::WriteTextFile(dir / "d.py", script);
    std::istringstream out(test::RunOk(test::Python() + " " + dir / "d.py"));
    int y, m, d, h, mi, s;
    long long days;
    int rows = 0;
    while (out >> y >> m >> d >> h >> mi >> s >> days) {
        ++rows;
        EXPECT_DOUBLE_EQ(EncodeDate(y, m, d), static_cast<double>(days)) << y << "-" << m;
        // Before 1899-12-30 the time of day still counts forward from the start of the day.
        const TDateTime v = At(y, m, d, h, mi, s);
        const TKvDateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second}),
                  (std::vector<int>{y, m, d, h, mi, s}));
    }
    EXPECT_EQ(rows, 7);
}

}  // namespace
}  // namespace tessary
