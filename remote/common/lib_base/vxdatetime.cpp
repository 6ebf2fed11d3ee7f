/*
 * Converts calendar dates and times to and from two day-number scales held in a long double. The
 * first counts days from 30 December 1899, with the time of day as the fraction. The Abl scale
 * counts Julian Day Numbers plus one. Encoders validate the fields and fold two-digit years
 * through a pivot before counting days. Decoders split the integer part through
 * DateTimeToTimeStamp's day count or a Julian-day conversion, and split the fraction through
 * decodeRoundedTime or DecodeTime. The comparison functions compare decoded fields, the
 * now-functions read the clock through decodeNow, and no mutable state is shared.
 */
#include "vxdatetime.h"

#include <cmath>
#include <ctime>

#include "systexts.h"
#include "vxbase.h"
#include "vxnumber.h"

// Row 0 is a common year and row 1 a leap year, so IsLeapYear's 0 or 1 result selects the row
// directly; February is the only entry that differs.
const int MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                              {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

namespace {

// Days from 1 January of year 1 (counted from 1) to 30 December 1899.
const int dateDelta = 693594;
// 400 * 365 days plus 97 leap days; DecodeDate strips whole 400-year spans with it before trying
// the smaller units.
const int daysPer400Years = 146097;
// 100 * 365 plus 24 leap days: a century whose last year is not a leap year, which is why
// DecodeDate folds a quotient of 4 back to 3.
const int daysPer100Years = 36524;
// 4 * 365 + 1 days, one leap day per span.
const int daysPer4Years = 1461;
// Used only by EncodeInterval and DecodeInterval, as the largest unit of an interval.
const int daysPerCycle = 3649635;
// Applied when a caller passes pivot 0: with it a year of 45 becomes 1945 and a year of 30 becomes
// 2030.
const unsigned int defaultPivot = 1940;

// Day numbers whose time stamp fits in 32 bits; beyond them nothing is decoded.
const long double largestDayNumber = 2000000000.0L;

// Every decoder checks this first, so NaN, infinities and magnitudes of 2,000,000,000 days or more
// decode as zero fields instead of reaching integer casts that could not hold them.
bool decodable(long double value) {
    return std::isfinite(value) && std::fabs(value) < largestDayNumber;
}

// Example: 12:00:00.000 is 43,200,000 ms, and 43,200,000 / 86,400,000 = 0.5. The fields are not
// range-checked, so hour 25 gives 90,000,000 / 86,400,000 ≈ 1.04 and moves the date a day on.
long double timeFraction(unsigned int hour, unsigned int minute, unsigned int second,
                         unsigned int millisecond) {
    // Formed in 32 bits as the day number's users expect, divided in double precision.
    unsigned int milliseconds = millisecond + 1000 * second + 60000 * minute + 3600000 * hour;
    return static_cast<double>(milliseconds) / static_cast<double>(IMSecsPerDay);
}

// Time of day with the milliseconds rounded: first to 15 significant digits, which removes
// the noise of the binary fraction, then to a whole number.
void decodeRoundedTime(long double value, unsigned int& hour, unsigned int& minute,
                       unsigned int& second, unsigned int& millisecond) {
    // Zeroed first so that the early return for undecodable values leaves 00:00:00.000.
    hour = minute = second = millisecond = 0;
    if (!decodable(value))
        return;
    // Only the fraction is used; for negative values floorl still leaves it in [0, 1), so -0.25
    // decodes as 18:00.
    double milliseconds = static_cast<double>((value - floorl(value)) * IMSecsPerDay);
    // Whole counts skip both rounding steps; a count of 43,199,999.6 becomes floor(43,199,999.6 +
    // 0.5) = 43,200,000, that is 12:00:00.000.
    if (milliseconds != std::floor(milliseconds))
        milliseconds = std::floor(vxround15(milliseconds) + 0.5);
    // A fraction that rounds up to 86,400,000 decodes as hour 24 with all other fields 0, and the
    // date is not carried forward.
    unsigned int rest = static_cast<unsigned int>(milliseconds);
    hour = rest / 3600000;
    rest %= 3600000;
    minute = rest / 60000;
    rest %= 60000;
    second = rest / 1000;
    millisecond = rest % 1000;
    if (minute >= 60)
        DoAssert(__FILE__, __LINE__, "Datetime decoding round failure.", 0);
}

// All three now-functions take their date and hour from the one time() reading made here, so the
// date and the hour they combine come from the same instant.
void decodeNow(bool utc, tm& fields) {
    long now = static_cast<long>(time(nullptr));
    fields = tm{};
    if (utc)
        vxgmtime(&now, &fields);
    else
        vxlocaltime(&now, &fields);
}

// One day forward when the shifted hour passes 24, one back when it falls below 0.
int dayShift(int hour, int hourOffset) {
    // Widened to 64 bits so that an extreme hourOffset cannot overflow int. Hour 20 with offset 4
    // gives 24 and no shift, with offset 5 gives 25 and +1; hour 2 with offset -3 gives -1 and -1.
    long long shifted = static_cast<long long>(hour) + hourOffset;
    if (shifted > 24)
        return 1;
    if (shifted < 0)
        return -1;
    return 0;
}

} // namespace

// Gregorian rule: 2024 and 2000 give 1, 1900 and 2023 give 0. The result indexes MonthDays.
int IsLeapYear(unsigned int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

// The dividend is converted to unsigned before dividing, so a negative dividend is divided as its
// unsigned image (-1 as 4,294,967,295 with 32-bit int).
void DivMod(int dividend, unsigned int divisor, unsigned int& quotient, unsigned int& remainder) {
    unsigned int value = static_cast<unsigned int>(dividend);
    quotient = value / divisor;
    remainder = value % divisor;
}

int DoEncodeDate(unsigned int year, unsigned int month, unsigned int day, long double& result,
                 unsigned int pivot, unsigned char baseFlag) {
    // A month or day of 0 returns before the pivot and range checks: 0/0/0 reports success with
    // the empty date 0, and 2024/0/5 reports failure but has still set result to 0.
    if (month == 0 || day == 0) {
        result = 0;
        return year == 0 && month == 0 && day == 0 ? 1 : 0;
    }
    // Two-digit years move into the hundred years that start at the pivot, and never below 1900.
    // Pivot 1940: 45 gives 1945, which is at least 1940 and stays; 30 gives 1930 and becomes 2030;
    // 0 becomes 2000. Pivot 2050: 49 gives 2049 and becomes 2149.
    if (year <= 99) {
        unsigned int base = pivot < 1900 ? 1900 : pivot;
        unsigned int candidate = base / 100 * 100 + year;
        year = candidate >= base ? candidate : candidate + 100;
    }
    // Checked after the pivot so that a folded year is validated too; years from 100 upward are
    // taken literally.
    if (year > 9999 || month > 12)
        return 0;
    // The row also bounds the day check, so 29 February passes only in leap years.
    int const* lengths = MonthDays[IsLeapYear(year)];
    if (day > static_cast<unsigned int>(lengths[month - 1]))
        return 0;

    // Days of the preceding months plus the day itself: 15 March 2024 gives 31 + 29 + 15 = 75.
    long long dayOfYear = day;
    for (unsigned int m = 1; m < month; ++m)
        dayOfYear += lengths[m - 1];
    long long y = static_cast<long long>(year) - 1;
    // Day count with 1 January of year 1 as day 1: 365 per elapsed year plus the leap days among
    // them. For 1 January 1900, y = 1899 gives 693,135 + 474 - 18 + 4 + 1 = 693,596, and
    // subtracting dateDelta gives 2.
    long long days = 365 * y + y / 4 - y / 100 + y / 400 + dayOfYear;
    // With the base flag one more day is taken off, so the same date comes out one lower: 1
    // January 1900 becomes 1.
    result = static_cast<long double>(days - (baseFlag ? dateDelta + 1 : dateDelta));
    return 1;
}

vxdatetime EncodeDate(unsigned int year, unsigned int month, unsigned int day, unsigned int pivot,
                      unsigned char baseFlag) {
    long double result = 0;
    // A failed encode and the empty date both give 0, so the result alone cannot tell them apart.
    if (!DoEncodeDate(year, month, day, result, pivot == 0 ? defaultPivot : pivot, baseFlag))
        return 0;
    return result;
}

vxdatetime EncodeDateTime(unsigned int year, unsigned int month, unsigned int day,
                          unsigned int hour, unsigned int minute, unsigned int second,
                          unsigned int millisecond, unsigned int pivot, unsigned char baseFlag) {
    // An invalid date contributes 0, so the result is the time fraction alone, that is, a time on
    // the empty date.
    return EncodeDate(year, month, day, pivot, baseFlag) +
           timeFraction(hour, minute, second, millisecond);
}

TTimeStamp DateTimeToTimeStamp(vxdatetime value, unsigned char baseFlag) {
    TTimeStamp stamp{0, 0};
    // The empty date and undecodable values give the all-zero stamp; with the base flag the value
    // tested is -1 rather than 0.
    if (value == (baseFlag ? -1.0L : 0.0L) || !decodable(value))
        return stamp;
    long double day = floorl(value);
    // Adding dateDelta back gives the count in which 1 January of year 1 is day 1, so value 2.5
    // gives Date 693,596. The base flag is not applied here; DecodeDate accounts for it.
    stamp.Date = static_cast<int>(static_cast<long long>(day) + dateDelta);
    // Truncated, not rounded: 2.5 gives Time 43,200,000.
    stamp.Time = static_cast<int>((value - day) * IMSecsPerDay);
    return stamp;
}

void DecodeDate(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                unsigned char baseFlag) {
    TTimeStamp stamp = DateTimeToTimeStamp(value, baseFlag);
    if (stamp.Date == 0) {
        year = month = day = 0;
        return;
    }
    // rest is the 0-based day since 1 January of year 1; with the base flag, leaving out the
    // subtraction matches the extra day that encoding took off.
    int rest = baseFlag ? stamp.Date : stamp.Date - 1;
    unsigned int y = 1;
    // For 1 January 1900 (rest 693,595): four 400-year spans leave 109,207 and y = 1601; two
    // centuries leave 36,159 and y = 1801; 24 four-year spans leave 1,095 and y = 1897; three
    // years leave 0 and y = 1900, giving month 1, day 1.
    while (rest >= daysPer400Years) {
        rest -= daysPer400Years;
        y += 400;
    }
    unsigned int count;
    unsigned int left;
    DivMod(rest, daysPer100Years, count, left);
    // A quotient of 4 happens only on the last day of a 400-year span, 31 December of a year
    // divisible by 400, which belongs to the fourth century rather than a fifth.
    if (count == 4) {
        count = 3;
        left += daysPer100Years;
    }
    y += 100 * count;
    DivMod(static_cast<int>(left), daysPer4Years, count, left);
    y += 4 * count;
    DivMod(static_cast<int>(left), 365, count, left);
    // Likewise a quotient of 4 comes only from day 1,460 of a four-year span, 31 December of its
    // leap year, which becomes day index 365 of the span's fourth year.
    if (count == 4) {
        count = 3;
        left = 365;
    }
    y += count;

    int const* lengths = MonthDays[IsLeapYear(y)];
    unsigned int m = 0;
    // Bounded to December: day numbers before year 1 give undefined fields, not a read past
    // the table.
    while (m < 11 && left >= static_cast<unsigned int>(lengths[m])) {
        left -= lengths[m];
        ++m;
    }
    year = y;
    month = m + 1;
    day = left + 1;
}

void DecodeTime(vxdatetime value, unsigned int& hour, unsigned int& minute, unsigned int& second,
                unsigned int& millisecond) {
    TTimeStamp stamp = DateTimeToTimeStamp(value, 0);
    unsigned int minutes;
    unsigned int rest;
    // Truncating split of the stamp's milliseconds: 0.75 gives 64,800,000 ms, which is 1,080
    // minutes with 0 left, so 18:00:00.000.
    DivMod(stamp.Time, 60000, minutes, rest);
    DivMod(static_cast<int>(minutes), 60, hour, minute);
    DivMod(static_cast<int>(rest), 1000, second, millisecond);
}

void DecodeDateTime(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                    unsigned int& hour, unsigned int& minute, unsigned int& second,
                    unsigned int& millisecond, unsigned char baseFlag) {
    DecodeDate(value, year, month, day, baseFlag);
    decodeRoundedTime(value, hour, minute, second, millisecond);
}

long double EncodeInterval(unsigned int years, unsigned int twelveDays, unsigned int days,
                           unsigned int hours, unsigned int minutes, unsigned int seconds,
                           unsigned int milliseconds, unsigned int cycles) {
    // Summed in unsigned 32 bits: 1 year, 2 twelve-day units and 3 days give 365 + 24 + 3 = 392.
    unsigned int total = days + 12 * twelveDays + 365 * years + daysPerCycle * cycles;
    return static_cast<long double>(total) + timeFraction(hours, minutes, seconds, milliseconds);
}

void DecodeInterval(long double value, unsigned int& years, unsigned int& twelveDays,
                    unsigned int& days, unsigned int& hours, unsigned int& minutes,
                    unsigned int& seconds, unsigned int& milliseconds, unsigned int& cycles) {
    // Undecodable values give 0 days. Example: 392.5 decodes as 0 cycles and 1 year with 27 days
    // left, which is 2 twelve-day units and 3 days, plus 12:00 from the fraction.
    unsigned int rest =
        decodable(value) ? static_cast<unsigned int>(static_cast<long long>(floorl(value))) : 0;
    cycles = rest / daysPerCycle;
    rest %= daysPerCycle;
    years = rest / 365;
    rest %= 365;
    twelveDays = rest / 12;
    days = rest % 12;
    decodeRoundedTime(value, hours, minutes, seconds, milliseconds);
}

vxdatetime EncodeDateAbl(int year, int month, int day) {
    if (year == 0)
        return 0;
    // Negative years move to the astronomical count (-1 becomes 0) so that the arithmetic below
    // has no gap at year 0.
    long long y = year < 0 ? year + 1 : year;
    long long m;
    // January and February count as months 13 and 14 of the previous year, which puts the leap day
    // at the end of the counted year.
    if (month > 2) {
        m = month + 1;
    } else {
        y -= 1;
        m = month + 13;
    }
    // For 1 January 2000: y = 1999 and m = 14, so floor(730,134.75) + floor(428.40) + 1 +
    // 1,720,995 = 2,451,558. The Gregorian step adds 2 - 19 + 4 = -13 (a = 19), giving 2,451,545,
    // which is returned as 2,451,546.
    long long julian = static_cast<long long>(std::floor(365.25 * y)) +
                       static_cast<long long>(std::floor(30.6001 * m)) + day + 1720995;
    // On or after 15 October 1582 the Gregorian calendar holds.
    if (day + 31LL * (month + 12LL * year) >= 588829) {
        long long a = static_cast<long long>(0.01 * y);
        julian += 2 - a + static_cast<long long>(0.25 * a);
    }
    // The scale holds the Julian Day Number plus one, and DecodeDateAbl subtracts the one again.
    return static_cast<long double>(julian + 1);
}

vxdatetime EncodeDateTimeAbl(unsigned int year, unsigned int month, unsigned int day,
                             unsigned int hour, unsigned int minute, unsigned int second,
                             unsigned int millisecond, unsigned int unused) {
    return EncodeDateAbl(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)) +
           timeFraction(hour, minute, second, millisecond);
}

void DecodeDateAbl(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day) {
    if (!decodable(value)) {
        year = month = day = 0;
        return;
    }
    // truncl rounds toward zero, unlike the floorl used by the other scale.
    long long julian = static_cast<long long>(truncl(value)) - 1;
    // The Julian days from 1580 to 4 October 1582 take the Gregorian branch ten days
    // earlier, which lands on the same Julian calendar date.
    if (julian <= 2299160)
        julian -= 10;
    long long y;
    long long m;
    long long d;
    if (julian <= 2298170) {
        long long b = julian + 10 + 1524;
        long long c = static_cast<long long>(
            (static_cast<double>(static_cast<float>(b - 2439870)) - 122.1) / 365.25 + 6680);
        long long dd = static_cast<long long>(365 * c + 0.25 * c);
        long long e = static_cast<long long>((b - dd) / 30.6001);
        d = b - dd - static_cast<long long>(30.6001 * e);
        m = e - 1 > 12 ? e - 13 : e - 1;
        y = m > 2 ? c - 4716 : c - 4715;
        // The branch counts years astronomically (0 is 1 BC); the scale has no year 0, so
        // every year from 0 down moves one further, as the encoder counts them.
        if (y <= 0)
            y -= 1;
    } else {
        // Integer-only conversion of a Julian Day Number to a Gregorian date. For 2,451,545 it
        // gives n = 68, i = 99 and k = 11, so day 1, month 1 and year 100 * 19 + 99 + 1 = 2000,
        // the inverse of the EncodeDateAbl example.
        long long l = julian + 68569;
        long long n = 4 * l / 146097;
        l -= (146097 * n + 3) / 4;
        long long i = 4000 * (l + 1) / 1461001;
        l = l - 1461 * i / 4 + 31;
        long long k = 80 * l / 2447;
        d = l - 2447 * k / 80;
        l = k / 11;
        m = k + 2 - 12 * l;
        y = 100 * (n - 49) + i + l;
    }
    // A year before the common era is negative here and is stored as its unsigned image, so -1
    // becomes 4,294,967,295 with 32-bit unsigned int.
    year = static_cast<unsigned int>(y);
    month = static_cast<unsigned int>(m);
    day = static_cast<unsigned int>(d);
}

void DecodeDateTimeAbl(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                       unsigned int& hour, unsigned int& minute, unsigned int& second,
                       unsigned int& millisecond) {
    DecodeDateAbl(value, year, month, day);
    decodeRoundedTime(value, hour, minute, second, millisecond);
}

namespace {

// Returns at the first field that differs, so the result is that field's difference, not a
// distance: 5 March 2024 against 20 January 2024 gives 3 - 1 = 2.
int firstDifference(unsigned int const* a, unsigned int const* b, int count) {
    for (int i = 0; i < count; ++i)
        if (a[i] != b[i])
            return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return 0;
}

} // namespace

int CompareDates(vxdatetime a, vxdatetime b) {
    unsigned int fa[3];
    unsigned int fb[3];
    DecodeDate(a, fa[0], fa[1], fa[2]);
    DecodeDate(b, fb[0], fb[1], fb[2]);
    return firstDifference(fa, fb, 3);
}

int CompareDateTimes(vxdatetime a, vxdatetime b) {
    unsigned int fa[7];
    unsigned int fb[7];
    DecodeDate(a, fa[0], fa[1], fa[2]);
    // The time comes from DecodeTime, so milliseconds are truncated here, while
    // CompareDateTimesAbl rounds them through DecodeDateTimeAbl.
    DecodeTime(a, fa[3], fa[4], fa[5], fa[6]);
    DecodeDate(b, fb[0], fb[1], fb[2]);
    DecodeTime(b, fb[3], fb[4], fb[5], fb[6]);
    return firstDifference(fa, fb, 7);
}

int CompareDatesAbl(vxdatetime a, vxdatetime b) {
    unsigned int fa[3];
    unsigned int fb[3];
    DecodeDateAbl(a, fa[0], fa[1], fa[2]);
    DecodeDateAbl(b, fb[0], fb[1], fb[2]);
    return firstDifference(fa, fb, 3);
}

int CompareDateTimesAbl(vxdatetime a, vxdatetime b) {
    unsigned int fa[7];
    unsigned int fb[7];
    DecodeDateTimeAbl(a, fa[0], fa[1], fa[2], fa[3], fa[4], fa[5], fa[6]);
    DecodeDateTimeAbl(b, fb[0], fb[1], fb[2], fb[3], fb[4], fb[5], fb[6]);
    return firstDifference(fa, fb, 7);
}

vxdatetime GetCurrentDateTime() {
    tm now;
    decodeNow(false, now);
    // tm_year counts from 1900 and tm_mon from 0. A current year is far beyond 99, so the pivot
    // does not change it.
    return EncodeDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, defaultPivot, 0);
}

vxdatetime VXGetDateAtu(unsigned int unused, int hourOffset, unsigned char baseFlag) {
    tm now;
    decodeNow(false, now);
    // With a local hour of 22 and hourOffset 3, 25 passes 24 and the date is one day later; with
    // offset 2 the sum is 24 and the date stays.
    return EncodeDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, defaultPivot, baseFlag) +
           dayShift(now.tm_hour, hourOffset);
}

vxdatetime VXGetDateTimeAtu(unsigned int pivot, int hourOffset, unsigned char utc) {
    tm now;
    // utc chooses only the breakdown. The pivot is passed on but cannot act on a current year, and
    // the base flag stays 0.
    decodeNow(utc != 0, now);
    return EncodeDateTime(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                          now.tm_sec, 0, pivot, 0) +
           dayShift(now.tm_hour, hourOffset);
}

void hostToAppTime(long* hostTime, long* appTime) {
    // Nothing is written unless both pointers are non-null; the value is copied unchanged.
    if (hostTime && appTime)
        *appTime = *hostTime;
}

// Same rule as hostToAppTime in the other direction: both pointers must be non-null and the value
// is copied unchanged.
void appTimeToHost(long* appTime, long* hostTime) {
    if (appTime && hostTime)
        *hostTime = *appTime;
}
