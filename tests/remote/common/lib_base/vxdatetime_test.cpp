/*
 * Checks the date arithmetic of vxdatetime.h. A date is a long double whose whole part counts
 * days, with 30 December 1899 as day 0, and whose fraction is the time of day; a parallel set of
 * Abl functions counts from the Julian Day origin instead. The tests trace encoding through
 * decoding, the pivot for two-digit years, and the baseFlag that shifts the count by one. They
 * also cover the different rounding of DecodeTime and DecodeDateTime, time stamps, intervals,
 * field-wise comparisons and the clock-based helpers. Clock tests bracket each call between two
 * local readings.
 */
#include "vxdatetime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "vxbase.h"

namespace {

// One row holds a date, the pivot for two-digit years (0 picks the default), baseFlag and the
// expected day number.
struct EncodeCase {
    unsigned int year;
    unsigned int month;
    unsigned int day;
    unsigned int pivot;
    unsigned char baseFlag;
    long double expected;
};

class VxDateTimeEncodeDateTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(VxDateTimeEncodeDateTest, DayNumber) {
    EncodeCase const& c = GetParam();
    EXPECT_EQ(c.expected, EncodeDate(c.year, c.month, c.day, c.pivot, c.baseFlag))
        << c.year << "-" << c.month << "-" << c.day << " pivot " << c.pivot << " flag "
        << int(c.baseFlag);
}

// Worked rows: 1 January 1900 is day 2 and 1900 is not a leap year, so 1 March is 2 + 31 + 28 =
// 61. Every invalid date gives 0, the same number as 30 December 1899; this covers 29 February of
// 1900, 2001 and 2100, month 0 or 13, 31 April and year 10000. baseFlag 1 lowers every number by
// one. With pivot 1940, 40 reads as 1940 and 39 as 2039.
INSTANTIATE_TEST_SUITE_P(
    Table, VxDateTimeEncodeDateTest,
    testing::Values(EncodeCase{1899, 12, 31, 0, 0, 1}, EncodeCase{1900, 1, 1, 0, 0, 2},
                    EncodeCase{1900, 3, 1, 0, 0, 61}, EncodeCase{2000, 1, 1, 0, 0, 36526},
                    EncodeCase{2000, 2, 29, 0, 0, 36585}, EncodeCase{9999, 12, 31, 0, 0, 2958465},
                    EncodeCase{1, 1, 1, 1900, 0, 367},
                    // 30 December 1899 is day 0, the same as an invalid date.
                    EncodeCase{1899, 12, 30, 0, 0, 0}, EncodeCase{1899, 12, 30, 0, 1, -1},
                    EncodeCase{1899, 12, 31, 0, 1, 0}, EncodeCase{2000, 1, 1, 0, 1, 36525},
                    EncodeCase{2001, 2, 29, 0, 0, 0}, EncodeCase{1900, 2, 29, 0, 0, 0},
                    EncodeCase{2100, 2, 29, 0, 0, 0}, EncodeCase{2024, 2, 29, 0, 0, 45351},
                    EncodeCase{2024, 13, 1, 0, 0, 0}, EncodeCase{2024, 0, 5, 0, 0, 0},
                    EncodeCase{2024, 4, 31, 0, 0, 0}, EncodeCase{10000, 1, 1, 0, 0, 0},
                    EncodeCase{0, 0, 0, 0, 0, 0},
                    // Two-digit years with the default pivot 1940.
                    EncodeCase{40, 1, 1, 0, 0, 14611}, EncodeCase{39, 1, 1, 0, 0, 50771},
                    EncodeCase{0, 1, 1, 0, 0, 36526}, EncodeCase{99, 1, 1, 0, 0, 36161},
                    EncodeCase{1, 1, 1, 0, 0, 36892},
                    // Other pivots; one below 1900 counts as 1900.
                    EncodeCase{5, 1, 1, 1800, 0, 1828}, EncodeCase{50, 1, 1, 2000, 0, 54789},
                    EncodeCase{10, 1, 1, 1950, 0, 40179}));

// DoEncodeDate returns 1 or 0 for validity and writes result by reference, so unlike EncodeDate it
// lets an invalid date be told apart from 30 December 1899.
TEST(VxDateTimeDoEncodeDate, ReportsValidity) {
    long double result = 123;
    EXPECT_EQ(0, DoEncodeDate(2001, 2, 29, result, 1940, 0));
    EXPECT_EQ(123, result) << "an invalid day leaves the result untouched";
    // A bad month returns 0 but zeroes result, while the bad day above left result as it was. The
    // all-zero date counts as valid and gives 0.
    EXPECT_EQ(0, DoEncodeDate(2024, 0, 5, result, 1940, 0));
    EXPECT_EQ(0, result);
    result = 123;
    EXPECT_EQ(1, DoEncodeDate(0, 0, 0, result, 1940, 0));
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, DoEncodeDate(2000, 1, 1, result, 1940, 0));
    EXPECT_EQ(36526, result);
    // DoEncodeDate takes its pivot as given: 0 means 1900 here, not 1940.
    EXPECT_EQ(1, DoEncodeDate(5, 1, 1, result, 0, 0));
    EXPECT_EQ(EncodeDate(1905, 1, 1), result);
}

// Gregorian rule: years divisible by 4 are leap, except centuries not divisible by 400.
TEST(VxDateTimeIsLeapYear, Rule) {
    EXPECT_EQ(1, IsLeapYear(2000));
    EXPECT_EQ(0, IsLeapYear(1900));
    EXPECT_EQ(1, IsLeapYear(2024));
    EXPECT_EQ(0, IsLeapYear(2023));
    EXPECT_EQ(1, IsLeapYear(1600));
    EXPECT_EQ(0, IsLeapYear(2100));
}

struct DecodeCase {
    long double value;
    unsigned char baseFlag;
    unsigned int year;
    unsigned int month;
    unsigned int day;
};

class VxDateTimeDecodeDateTest : public testing::TestWithParam<DecodeCase> {};

// The 99 presets catch fields left unset. Day 0 decodes to all zeros, the empty date.
TEST_P(VxDateTimeDecodeDateTest, Fields) {
    DecodeCase const& c = GetParam();
    unsigned int y = 99;
    unsigned int m = 99;
    unsigned int d = 99;
    DecodeDate(c.value, y, m, d, c.baseFlag);
    EXPECT_EQ(c.year, y) << static_cast<double>(c.value);
    EXPECT_EQ(c.month, m) << static_cast<double>(c.value);
    EXPECT_EQ(c.day, d) << static_cast<double>(c.value);
}

// -693593 is 1 January of year 1. With baseFlag 1 each number means one day later, so 0 is 31
// December 1899 and -1 is empty. A fraction is floored to its day, so -0.25 falls on 29 December.
INSTANTIATE_TEST_SUITE_P(
    Table, VxDateTimeDecodeDateTest,
    testing::Values(DecodeCase{0, 0, 0, 0, 0}, DecodeCase{1, 0, 1899, 12, 31},
                    DecodeCase{-693593, 0, 1, 1, 1}, DecodeCase{0, 1, 1899, 12, 31},
                    DecodeCase{-1, 1, 0, 0, 0}, DecodeCase{36526, 0, 2000, 1, 1},
                    DecodeCase{36585, 0, 2000, 2, 29}, DecodeCase{2958465, 0, 9999, 12, 31},
                    DecodeCase{61, 0, 1900, 3, 1}, DecodeCase{36525, 1, 2000, 1, 1},
                    // Only midnight of day 0 is empty; later that day decodes.
                    DecodeCase{0.75L, 0, 1899, 12, 30}, DecodeCase{-0.25L, 0, 1899, 12, 29},
                    DecodeCase{36891.5L, 0, 2000, 12, 31}, DecodeCase{45351, 0, 2024, 2, 29}));

TEST(VxDateTimeDecodeDate, InvertsEncodeOverTheWholeRange) {
    // A step of 997 visits about 3,660 days spread from year 1 to year 9999.
    for (long long day = -693593; day <= 2958465; day += 997) {
        unsigned int y;
        unsigned int m;
        unsigned int d;
        DecodeDate(static_cast<long double>(day), y, m, d, 0);
        // Day 0 is the empty date; years below 100 would go through the pivot.
        if (day == 0 || y < 100)
            continue;
        ASSERT_EQ(static_cast<long double>(day), EncodeDate(y, m, d, 1900, 0))
            << day << " -> " << y << "-" << m << "-" << d;
    }
}

// DecodeTime drops the fractional millisecond, so 999.9 ms past 12:00:00 stays at second 0,
// millisecond 999.
TEST(VxDateTimeDecodeTime, TruncatesMilliseconds) {
    unsigned int h;
    unsigned int m;
    unsigned int s;
    unsigned int ms;
    DecodeTime(0.5L, h, m, s, ms);
    EXPECT_EQ(12u, h);
    EXPECT_EQ(0u, m);
    EXPECT_EQ(0u, s);
    EXPECT_EQ(0u, ms);

    long double almostNextSecond = 0.5L + 999.9L / IMSecsPerDay;
    DecodeTime(almostNextSecond, h, m, s, ms);
    EXPECT_EQ(0u, s);
    EXPECT_EQ(999u, ms);
}

// DecodeDateTime rounds the same value to the nearest millisecond, so 999.9 ms carries into second
// 1, millisecond 0.
TEST(VxDateTimeDecodeDateTime, RoundsMilliseconds) {
    unsigned int f[7];
    long double almostNextSecond = 36526 + 0.5L + 999.9L / IMSecsPerDay;
    DecodeDateTime(almostNextSecond, f[0], f[1], f[2], f[3], f[4], f[5], f[6], 0);
    EXPECT_EQ(2000u, f[0]);
    EXPECT_EQ(12u, f[3]);
    EXPECT_EQ(0u, f[4]);
    EXPECT_EQ(1u, f[5]);
    EXPECT_EQ(0u, f[6]);

    // A fraction just below a whole day rounds up to 24:00:00.000 on the same date.
    long double almostMidnight = 10 + (IMSecsPerDay - 0.1L) / IMSecsPerDay;
    DecodeDateTime(almostMidnight, f[0], f[1], f[2], f[3], f[4], f[5], f[6], 0);
    // Day 10 is 9 January 1900, counting from day 2 as 1 January.
    EXPECT_EQ(1900u, f[0]);
    EXPECT_EQ(1u, f[1]);
    EXPECT_EQ(9u, f[2]);
    EXPECT_EQ(24u, f[3]);
    EXPECT_EQ(0u, f[4]);
    EXPECT_EQ(0u, f[5]);
    EXPECT_EQ(0u, f[6]);
}

TEST(VxDateTimeDecodeDateTime, InvertsEncodeDateTime) {
    // The last millisecond before the end of a leap day survives encoding and decoding without
    // rounding drift.
    long double value = EncodeDateTime(2024, 2, 29, 23, 59, 58, 999, 0, 0);
    unsigned int f[7];
    DecodeDateTime(value, f[0], f[1], f[2], f[3], f[4], f[5], f[6], 0);
    EXPECT_EQ(2024u, f[0]);
    EXPECT_EQ(2u, f[1]);
    EXPECT_EQ(29u, f[2]);
    EXPECT_EQ(23u, f[3]);
    EXPECT_EQ(59u, f[4]);
    EXPECT_EQ(58u, f[5]);
    EXPECT_EQ(999u, f[6]);
}

TEST(VxDateTimeEncodeDateTime, AddsTheTimeFraction) {
    // The time is added as a fraction of a day, so 12:00 adds 0.5.
    EXPECT_EQ(36526.5L, EncodeDateTime(2000, 1, 1, 12, 0, 0, 0, 0, 0));
    // An invalid date contributes 0: only the time fraction is left.
    EXPECT_EQ(0.25L, EncodeDateTime(2001, 2, 29, 6, 0, 0, 0, 0, 0));
}

// A time stamp's Date counts 1 January of year 1 as day 1, so Date is the day number plus 693594.
// Its Time is milliseconds since midnight, so half a day is 43200000.
TEST(VxDateTimeDateTimeToTimeStamp, DateAndMilliseconds) {
    TTimeStamp stamp = DateTimeToTimeStamp(36526.5L, 0);
    EXPECT_EQ(36526 + 693594, stamp.Date);
    EXPECT_EQ(43200000, stamp.Time);
    // Day 0 under baseFlag 0 is the empty date and maps to Date 0, not 693594. Under baseFlag 1,
    // day 0 is a real day and -1 is the empty one.
    stamp = DateTimeToTimeStamp(0, 0);
    EXPECT_EQ(0, stamp.Date);
    EXPECT_EQ(0, stamp.Time);
    stamp = DateTimeToTimeStamp(-1, 1);
    EXPECT_EQ(0, stamp.Date);
    stamp = DateTimeToTimeStamp(0, 1);
    EXPECT_EQ(693594, stamp.Date);
}

// DecodeInterval must recover each field EncodeInterval packed, first with only the leading three
// set and then with all eight set.
TEST(VxDateTimeInterval, EncodeAndDecode) {
    EXPECT_EQ(392, EncodeInterval(1, 2, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(3649635, EncodeInterval(0, 0, 0, 0, 0, 0, 0, 1));
    unsigned int f[8];
    DecodeInterval(392, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    EXPECT_EQ(1u, f[0]);
    EXPECT_EQ(2u, f[1]);
    EXPECT_EQ(3u, f[2]);
    EXPECT_EQ(0u, f[7]);

    long double value = EncodeInterval(2, 1, 5, 12, 30, 15, 250, 1);
    DecodeInterval(value, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    EXPECT_EQ(2u, f[0]);
    EXPECT_EQ(1u, f[1]);
    EXPECT_EQ(5u, f[2]);
    EXPECT_EQ(12u, f[3]);
    EXPECT_EQ(30u, f[4]);
    EXPECT_EQ(15u, f[5]);
    EXPECT_EQ(250u, f[6]);
    EXPECT_EQ(1u, f[7]);
}

struct AblCase {
    int year;
    int month;
    int day;
    long double dayNumber;
};

class VxDateTimeAblTest : public testing::TestWithParam<AblCase> {};

// Abl day numbers are Julian Day Numbers plus one. In the table, 4 and 15 October 1582 are
// consecutive, so earlier dates follow the Julian calendar, which also makes 29 February 1000
// valid. The last day of -1 and 1 January of 1 are consecutive too, so there is no year 0.
TEST_P(VxDateTimeAblTest, EncodesAndDecodes) {
    AblCase const& c = GetParam();
    EXPECT_EQ(c.dayNumber, EncodeDateAbl(c.year, c.month, c.day));
    unsigned int y;
    unsigned int m;
    unsigned int d;
    DecodeDateAbl(c.dayNumber, y, m, d);
    EXPECT_EQ(c.year, static_cast<int>(y)) << static_cast<double>(c.dayNumber);
    EXPECT_EQ(c.month, static_cast<int>(m));
    EXPECT_EQ(c.day, static_cast<int>(d));
}

// Day numbers are Julian Day Numbers + 1.
INSTANTIATE_TEST_SUITE_P(Table, VxDateTimeAblTest,
                         testing::Values(AblCase{2000, 1, 1, 2451546},
                                         AblCase{1582, 10, 15, 2299162},
                                         AblCase{1582, 10, 4, 2299161},
                                         AblCase{1970, 1, 1, 2440589},
                                         AblCase{1000, 2, 29, 2086368}, AblCase{1, 1, 1, 1721425},
                                         AblCase{-1, 12, 31, 1721424}, AblCase{-1, 1, 1, 1721059},
                                         AblCase{-44, 3, 15, 1705427}, AblCase{-4713, 1, 1, 1}));

// Year 0 has no day number and encodes as 0. Day 28 exists in every month, so each month of each
// listed year must round-trip.
TEST(VxDateTimeAbl, YearZeroAndRoundTrips) {
    EXPECT_EQ(0, EncodeDateAbl(0, 5, 5));
    for (int year : {-500, -2, 1, 100, 1581, 1583, 1900, 2024, 3000})
        for (int month = 1; month <= 12; ++month) {
            unsigned int y;
            unsigned int m;
            unsigned int d;
            DecodeDateAbl(EncodeDateAbl(year, month, 28), y, m, d);
            EXPECT_EQ(year, static_cast<int>(y));
            EXPECT_EQ(month, static_cast<int>(m));
            EXPECT_EQ(28, static_cast<int>(d));
        }
    long double value = EncodeDateTimeAbl(2000, 1, 1, 18, 0, 0, 0, 0);
    // 18:00 adds 0.75 to the day number.
    EXPECT_EQ(2451546.75L, value);
    unsigned int f[7];
    DecodeDateTimeAbl(value, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(2000u, f[0]);
    EXPECT_EQ(18u, f[3]);
}

// Each compare function returns the difference of the first field that differs, not just its sign.
// So 1 March against 6 March gives -5, 12:00 against 10:20 gives 2, and CompareDates ignores the
// time of day.
TEST(VxDateTimeCompare, FirstDifferingField) {
    EXPECT_EQ(1, CompareDates(EncodeDate(2024, 3, 1), EncodeDate(2024, 2, 28)));
    EXPECT_EQ(-1, CompareDates(EncodeDate(2024, 2, 28), EncodeDate(2024, 3, 1)));
    EXPECT_EQ(1, CompareDates(EncodeDate(2025, 1, 1), EncodeDate(2024, 12, 31)));
    EXPECT_EQ(0, CompareDates(EncodeDate(2024, 3, 1) + 0.5L, EncodeDate(2024, 3, 1)));
    EXPECT_EQ(-5, CompareDates(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 6)));

    long double base = EncodeDateTime(2024, 3, 1, 10, 20, 30, 0, 0, 0);
    EXPECT_EQ(0, CompareDateTimes(base, base));
    EXPECT_EQ(-1, CompareDateTimes(base, EncodeDateTime(2024, 3, 1, 10, 21, 30, 0, 0, 0)));
    EXPECT_EQ(2, CompareDateTimes(EncodeDateTime(2024, 3, 1, 12, 0, 0, 0, 0, 0), base));

    EXPECT_EQ(1, CompareDatesAbl(EncodeDateAbl(2024, 3, 1), EncodeDateAbl(2024, 2, 28)));
    EXPECT_EQ(0, CompareDatesAbl(EncodeDateAbl(1500, 6, 1), EncodeDateAbl(1500, 6, 1)));
    long double abl = EncodeDateTimeAbl(2024, 3, 1, 10, 0, 0, 500, 0);
    EXPECT_EQ(-500, CompareDateTimesAbl(EncodeDateTimeAbl(2024, 3, 1, 10, 0, 0, 0, 0), abl));
}

// Today's local date as a day number, with the local hour.
long double localToday(int& hour) {
    // tm_year counts from 1900 and tm_mon from 0. The pivot 1940 is passed explicitly.
    time_t now = time(nullptr);
    tm fields{};
    localtime_r(&now, &fields);
    hour = fields.tm_hour;
    return EncodeDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, 1940, 0);
}

// Runs check until the local date and hour stay the same around it (an hour can turn
// while a test runs).
void withStableHour(std::function<void(long double today, int hour)> check) {
    // Up to three attempts are made, and the check's expectations run on every attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int hourBefore;
        int hourAfter;
        long double before = localToday(hourBefore);
        check(before, hourBefore);
        long double after = localToday(hourAfter);
        if (before == after && hourBefore == hourAfter)
            return;
    }
}

TEST(VxDateTimeCurrentDate, TodayAndShiftedDays) {
    // The second argument is an offset in hours, so 48 moves the date by exactly one day either
    // way.
    withStableHour([](long double today, int hour) {
        EXPECT_EQ(today, GetCurrentDateTime());
        EXPECT_EQ(today, VXGetDateAtu(0, 0, 0));
        EXPECT_EQ(today + 1, VXGetDateAtu(0, 48, 0));
        EXPECT_EQ(today - 1, VXGetDateAtu(0, -48, 0));
        // An hour of exactly 24 stays on the same day; 25 is the next day.
        EXPECT_EQ(today, VXGetDateAtu(0, 24 - hour, 0));
        EXPECT_EQ(today + 1, VXGetDateAtu(0, 25 - hour, 0));
        EXPECT_EQ(today - 1, VXGetDateAtu(0, 0, 1));
    });
}

TEST(VxDateTimeCurrentDate, DateTimeNowUtcAndLocal) {
    // Encodes the current time to the second, in UTC or local time, so the call under test can be
    // bracketed between two readings.
    auto encodeNow = [](bool utc) {
        time_t now = time(nullptr);
        tm fields{};
        if (utc)
            gmtime_r(&now, &fields);
        else
            localtime_r(&now, &fields);
        return EncodeDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                              fields.tm_hour, fields.tm_min, fields.tm_sec, 0, 0, 0);
    };
    for (bool utc : {true, false}) {
        long double before = encodeNow(utc);
        // A third argument of 1 selects UTC here, to match the gmtime reading.
        long double value = VXGetDateTimeAtu(0, 0, utc ? 1 : 0);
        long double after = encodeNow(utc);
        EXPECT_LE(before, value);
        EXPECT_GE(after, value);
        // The date moves a day; the time of day does not.
        long double shifted = VXGetDateTimeAtu(0, 48, utc ? 1 : 0);
        EXPECT_LE(before + 1, shifted);
        EXPECT_GE(after + 1, shifted);
    }
}

// The value must come back unchanged in both directions.
TEST(VxDateTimeFileTime, CopiedUnchanged) {
    long host = 1700000000;
    long app = 0;
    hostToAppTime(&host, &app);
    EXPECT_EQ(1700000000, app);
    long back = 0;
    appTimeToHost(&app, &back);
    EXPECT_EQ(1700000000, back);
}

} // namespace
