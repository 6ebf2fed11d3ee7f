/*
 * Checks the date-text helpers from vxdatetext.h. They convert file times (seconds since 1970) to
 * and from fixed text forms, format day numbers and the current clock, split date texts into
 * fields, and move "YYYYMMDD HH:MM:SS" texts between local time and UTC. Tests that depend on the
 * process time zone pin it with ScopedTimeZone, which sets TZ for the test's scope and then puts
 * back whatever was there. Tests that read the clock either match only the shape of the text or
 * sample the local hour around the calls and retry when it turned.
 */
#include "vxdatetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "failureof.h"
#include "vxbase.h"

namespace {

using basetest::failureOf;

// Sets the process time zone for the life of the object.
class ScopedTimeZone {
public:
    // The getenv result is copied into previous before setenv runs, because setenv may overwrite
    // the storage that pointer refers to.
    explicit ScopedTimeZone(char const* zone) {
        if (char const* old = std::getenv("TZ"))
            previous = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library re-read TZ; without it localtime and mktime could keep using
        // the zone loaded earlier.
        tzset();
    }
    // Restores TZ to its earlier value, or removes it when it was unset, then calls tzset again so
    // later tests see the original zone.
    ~ScopedTimeZone() {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Copying is deleted because each copy's destructor would restore TZ again.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty when TZ was unset at construction, so the destructor knows to unset it rather than set
    // it.
    std::optional<std::string> previous;
};

// POSIX zone names: "UTC0" is UTC, "XXX-1" lies one hour east of UTC without daylight saving.
char const* const utc = "UTC0";
char const* const oneHourEast = "XXX-1";

const long november1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

// The zenol form is "YYYYMMDD HH:MM:SS". With TZ at UTC the round trip must give back the same
// seconds, and both directions report success as 1.
TEST(VxDateTextFileTimeTexts, ZenolFormAndBack) {
    ScopedTimeZone zone(utc);
    long time = 0;
    tString out;
    EXPECT_EQ(1, fileTimeToZenol(&time, out));
    EXPECT_STREQ("19700101 00:00:00", out.c_str());
    long back = -1;
    EXPECT_EQ(1, zenolToFileTime("19700101 00:00:00", &back));
    EXPECT_EQ(0, back);

    time = november1994;
    fileTimeToZenol(&time, out);
    EXPECT_STREQ("19941106 08:49:37", out.c_str());
    zenolToFileTime(out.c_str(), &back);
    EXPECT_EQ(november1994, back);
}

// With the zone one hour east, file time 0 prints as 01:00, and reading 01:00 back gives 0, so
// both directions work in local time.
TEST(VxDateTextFileTimeTexts, ZenolIsLocalTime) {
    ScopedTimeZone zone(oneHourEast);
    long time = 0;
    tString out;
    fileTimeToZenol(&time, out);
    EXPECT_STREQ("19700101 01:00:00", out.c_str());
    long back = -1;
    zenolToFileTime("19700101 01:00:00", &back);
    EXPECT_EQ(0, back);
}

// The zone is one hour east, yet the text shows 08:49, the UTC hour, so this form ignores the
// local offset. The preset "unchanged" shows that the output is overwritten.
TEST(VxDateTextFileTimeTexts, GmtForm) {
    ScopedTimeZone zone(oneHourEast);
    long time = november1994;
    tString out("unchanged");
    EXPECT_EQ(1, fileTimeToGMT(&time, out));
    EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37 GMT", out.c_str());
}

// The FTP output drops the year and the seconds. The reader takes a year but no seconds, so its
// result is 37 seconds short of november1994.
TEST(VxDateTextFileTimeTexts, FtpFormAndBack) {
    ScopedTimeZone zone(utc);
    long time = november1994;
    tString out;
    EXPECT_EQ(1, fileTimeToFtp(&time, out));
    EXPECT_STREQ("Nov 06 08:49", out.c_str());
    long back = 0;
    EXPECT_EQ(1, ftpToFileTime("Nov 06 1994 08:49", &back));
    EXPECT_EQ(november1994 - 37, back);
    // A name that is none of the twelve reads as January.
    ftpToFileTime("Xyz 06 1994 08:49", &back);
    // 304 is the day count from 6 January to 6 November 1994: 31+28+31+30+31+30+31+31+30+31.
    EXPECT_EQ(november1994 - 37 - 304 * 86400, back);
}

// Two-digit years are widened: 94 reads as 1994 and 23 as 2023, which is checked by printing the
// result back in zenol form.
TEST(VxDateTextFileTimeTexts, GmtReaderTakesATwoDigitYear) {
    ScopedTimeZone zone(utc);
    long back = 0;
    EXPECT_EQ(1, GMTToFileTime("Sun, 06 Nov 94 08:49:37", &back));
    EXPECT_EQ(november1994, back);
    GMTToFileTime("Mon, 06 Nov 23 08:49:37", &back);
    tString out;
    fileTimeToZenol(&back, out);
    EXPECT_STREQ("20231106 08:49:37", out.c_str());
}

// A text shorter than the full form still returns 1. Its missing month, day and time read as zero,
// and the date is normalised rather than rejected.
TEST(VxDateTextFileTimeTexts, ShortTextsReadAsZeros) {
    ScopedTimeZone zone(utc);
    long back = 5;
    EXPECT_EQ(1, zenolToFileTime("1971", &back));
    // Month 0 and day 0 normalise to 30 November 1970.
    tString out;
    fileTimeToZenol(&back, out);
    EXPECT_STREQ("19701130 00:00:00", out.c_str());
    // Even an empty GMT text is reported as success.
    EXPECT_EQ(1, GMTToFileTime("", &back));
}

// GetDateTime writes dd/mm/yyyy hh:mm:ss in local time, here UTC, and returns the text it built.
TEST(VxDateTextDateTimeTexts, GetDateTimeOfAFileTime) {
    ScopedTimeZone zone(utc);
    long time = november1994;
    tString out;
    EXPECT_STREQ("06/11/1994 08:49:37", GetDateTime(out, time).c_str());
}

// The current time is unknown, so only the layout of each form is checked. The tString overload of
// the milliseconds form must return a pointer equal to the caller's own string data.
TEST(VxDateTextDateTimeTexts, CurrentForms) {
    tString out;
    EXPECT_TRUE(std::regex_match(GetCurrentDateTime(out).c_str(),
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
        << out.c_str();
    tString withMills;
    char const* text = GetCurrentDateTimeWithMills(withMills);
    EXPECT_EQ(text, withMills.c_str());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})")))
        << text;
    std::string standard;
    EXPECT_TRUE(std::regex_match(GetCurrentDateTimeWithMills(standard),
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})")));
    // getCurrentTime gives the time of day only, without a date.
    EXPECT_TRUE(std::regex_match(getCurrentTime().c_str(), std::regex(R"(\d\d:\d\d:\d\d)")));
}

// Given a day number, ConvertDateTime puts dd/mm/yyyy before the time text and returns the out
// pointer it was given. Day 0, the empty date, prints as 00/00/0000.
TEST(VxDateTextDateTimeTexts, ConvertDayNumberWithText) {
    tString out;
    EXPECT_EQ(&out, ConvertDateTime(EncodeDate(1994, 11, 6), "08:49", &out));
    EXPECT_STREQ("06/11/1994 08:49", out.c_str());
    ConvertDateTime(0, "x", &out);
    EXPECT_STREQ("00/00/0000 x", out.c_str());
}

// The parsing overload returns the day number and copies whatever follows the date and its
// separator into time. A two-digit year such as 94 is widened to 1994.
TEST(VxDateTextDateTimeTexts, ParseDateAndTime) {
    tString time;
    EXPECT_EQ(EncodeDate(1994, 11, 6), ConvertDateTime(tString("06/11/1994 08:49:37"), &time));
    EXPECT_STREQ("08:49:37", time.c_str());
    EXPECT_EQ(EncodeDate(1994, 11, 6), ConvertDateTime(tString("06/11/94 later on"), &time));
    EXPECT_STREQ("later on", time.c_str());
    // A text with no time part, or with single-digit fields, makes the copy fail with a length
    // error, caught here by failureOf instead of being returned.
    EXPECT_EQ("invalid len on tString::Copy()",
              failureOf([&] { ConvertDateTime(tString("06/11/1994"), &time); }));
    EXPECT_EQ("invalid len on tString::Copy()",
              failureOf([&] { ConvertDateTime(tString("1/2 x"), &time); }));
    EXPECT_STREQ("later on", time.c_str()) << "a failed parse leaves the time text";
}

// The local hour now, or -1 when it turned while f ran.
int stableHour(std::function<void()> f) {
    // Samples the hour before and after f. A result of -1 tells the caller that values computed
    // from the first hour may be stale.
    time_t now = time(nullptr);
    tm before{};
    localtime_r(&now, &before);
    f();
    now = time(nullptr);
    tm after{};
    localtime_r(&now, &after);
    return before.tm_hour == after.tm_hour ? before.tm_hour : -1;
}

// The offsets are chosen so the shifted hour is exactly 24, 25 and -1 whatever the current hour;
// at 10 o'clock they are 14, 15 and -11. The expected texts show 24 kept as "24:", 25 wrapped once
// to "01:", and -1 wrapped to "23:".
TEST(VxDateTextTimeAtu, HourOffsetWrapsOnce) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        time_t now = time(nullptr);
        tm fields{};
        localtime_r(&now, &fields);
        int hour = fields.tm_hour;
        char at24[16];
        char at25[16];
        char below[16];
        int seen = stableHour([&] {
            VXGetTimeAtu(at24, sizeof at24, 24 - hour);
            VXGetTimeAtu(at25, sizeof at25, 25 - hour);
            VXGetTimeAtu(below, sizeof below, -1 - hour);
        });
        // If the hour turned during the calls, the offsets no longer hit 24, 25 and -1, so the
        // attempt is repeated, up to three times in all.
        if (seen != hour)
            continue;
        EXPECT_EQ("24:", std::string(at24, 3));
        EXPECT_EQ("01:", std::string(at25, 3));
        EXPECT_EQ("23:", std::string(below, 3));
        // Eight characters is a full hh:mm:ss with nothing after it.
        EXPECT_EQ(8u, std::strlen(at24));
        return;
    }
    FAIL() << "the hour kept turning";
}

// The size counts the terminator. Size 4 leaves three characters plus a NUL, and the X fill shows
// that nothing past index 3 is written.
TEST(VxDateTextTimeAtu, ShortBufferIsCutAndTerminated) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    VXGetTimeAtu(buffer, 4, 0);
    EXPECT_EQ(3u, std::strlen(buffer));
    EXPECT_EQ(':', buffer[2]);
    for (size_t i = 4; i < sizeof buffer; ++i)
        EXPECT_EQ('X', buffer[i]);
    std::memset(buffer, 'X', sizeof buffer);
    // With size 9 the whole eight-character time fits, and byte 9 stays X.
    VXGetTimeAtu(buffer, 9, 0);
    EXPECT_EQ(8u, std::strlen(buffer));
    EXPECT_EQ('X', buffer[9]);
    // A null buffer and a zero size are only required to return.
    VXGetTimeAtu(nullptr, 9, 0);
    VXGetTimeAtu(buffer, 0, 0);
}

struct SplitCase {
    char const* text;
    unsigned int year;
    unsigned int month;
    unsigned int day;
};

class VxDateTextSplitDateTest : public testing::TestWithParam<SplitCase> {};

// The 99 presets show that every field is assigned even when the text has nothing for it, and the
// input tString must be left as it was passed.
TEST_P(VxDateTextSplitDateTest, Fields) {
    SplitCase const& c = GetParam();
    tString text(c.text);
    unsigned int y = 99;
    unsigned int m = 99;
    unsigned int d = 99;
    splitDate(text, y, m, d);
    EXPECT_EQ(c.year, y) << c.text;
    EXPECT_EQ(c.month, m) << c.text;
    EXPECT_EQ(c.day, d) << c.text;
    EXPECT_STREQ(c.text, text.c_str()) << "the caller's text is unchanged";
}

// The rows fix the accepted layouts: '-', '/' and space separators, an eight-digit compact form,
// and a six-digit form without a day. They also record less obvious results: "2024/5/6" loses its
// day, "24/12" yields only the year while "24/12/" also yields the month, a two-digit year is not
// widened, and a ten-digit run gives month 50 and day 7.
INSTANTIATE_TEST_SUITE_P(
    Table, VxDateTextSplitDateTest,
    testing::Values(SplitCase{"2024-05-06", 2024, 5, 6}, SplitCase{"2024/05/06", 2024, 5, 6},
                    SplitCase{"20240506", 2024, 5, 6}, SplitCase{"2024/05/06/", 2024, 5, 6},
                    SplitCase{"2024/5/6", 2024, 5, 0}, SplitCase{"2024", 2024, 0, 0},
                    SplitCase{"2024 5 6", 2024, 5, 6}, SplitCase{"2024- 5- 6", 2024, 5, 6},
                    SplitCase{"24/12", 24, 0, 0}, SplitCase{"24/12/", 24, 12, 0},
                    SplitCase{"", 0, 0, 0}, SplitCase{"202405", 2024, 5, 0},
                    SplitCase{"2024050607", 2024, 50, 7}));

// Fields come from fixed places in "dd/mm/yyyy hh:mm:ss.mmm". The first output gets the year, the
// second the leading two digits (06) and the third the next two (11). Places past the end of a
// short text read as 0.
TEST(VxDateTextSplitDateTime, FixedPositions) {
    unsigned int f[7];
    splitDateTime(tString("06/11/1994 08:49:37.123"), f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(1994u, f[0]);
    EXPECT_EQ(6u, f[1]);
    EXPECT_EQ(11u, f[2]);
    EXPECT_EQ(8u, f[3]);
    EXPECT_EQ(49u, f[4]);
    EXPECT_EQ(37u, f[5]);
    EXPECT_EQ(123u, f[6]);
    splitDateTime(tString("06/11"), f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(0u, f[0]);
    EXPECT_EQ(6u, f[1]);
    EXPECT_EQ(11u, f[2]);
    EXPECT_EQ(0u, f[6]);
}

struct ZoneCase {
    char const* zone;
    bool toUtc;
    char const* text;
    int daylight;
    char const* expected;
};

class VxDateTextZoneConversionTest : public testing::TestWithParam<ZoneCase> {};

// Each row sets its own zone. On success both conversions return 1 and leave the error text alone.
TEST_P(VxDateTextZoneConversionTest, Converts) {
    ZoneCase const& c = GetParam();
    ScopedTimeZone zone(c.zone);
    tString in(c.text);
    tString out;
    tString error("untouched");
    int result =
        c.toUtc ? localToUTC(in, out, error, c.daylight) : utcToLocal(in, out, error, c.daylight);
    EXPECT_EQ(1, result);
    EXPECT_STREQ(c.expected, out.c_str()) << c.text;
    EXPECT_STREQ("untouched", error.c_str());
}

// With the zone one hour east, the rows cross midnight and a year end in both directions. A
// daylight flag of 1 adds a second hour, so 12:00 local becomes 10:00 UTC. Under UTC a leap day
// passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, VxDateTextZoneConversionTest,
    testing::Values(ZoneCase{oneHourEast, true, "20240101 00:30:00", 0, "20231231 23:30:00"},
                    ZoneCase{oneHourEast, false, "20231231 23:30:00", 0, "20240101 00:30:00"},
                    ZoneCase{oneHourEast, true, "20240701 12:00:00", 1, "20240701 10:00:00"},
                    ZoneCase{oneHourEast, false, "20240701 10:00:00", 1, "20240701 12:00:00"},
                    ZoneCase{oneHourEast, false, "20241231 23:30:00", 0, "20250101 00:30:00"},
                    ZoneCase{utc, true, "20240229 13:14:15", 0, "20240229 13:14:15"},
                    // An invalid date encodes as day 0: 30 December 1899.
                    ZoneCase{utc, true, "20240230 10:00:00", 0, "18991230 10:00:00"}));

// A valid text has 17 characters, as in "YYYYMMDD HH:MM:SS". Sixteen characters give the size
// error, and seventeen with a letter give the format error. On failure the output becomes 17
// spaces, the error names the function and quotes the input, and the input is left unchanged.
TEST(VxDateTextZoneConversion, RejectsBadTexts) {
    tString out("x");
    tString error;
    tString shortText("2024010100:30:00");
    EXPECT_EQ(0, localToUTC(shortText, out, error, 0));
    EXPECT_STREQ("                 ", out.c_str());
    EXPECT_STREQ("Invalid date size on localToUTC. (2024010100:30:00)", error.c_str());

    tString letter("2024010112:00:00x");
    EXPECT_EQ(0, localToUTC(letter, out, error, 0));
    EXPECT_STREQ("Invalid date format on localToUTC. Verify (2024010112:00:00x)", error.c_str());

    EXPECT_EQ(0, utcToLocal(shortText, out, error, 0));
    EXPECT_STREQ("Invalid date size on utcToLocal. (2024010100:30:00)", error.c_str());
    EXPECT_EQ(0, utcToLocal(letter, out, error, 0));
    EXPECT_STREQ("Invalid date format on utcToLocal. Verify (2024010112:00:00x)", error.c_str());
    EXPECT_STREQ("2024010112:00:00x", letter.c_str());
}

} // namespace
