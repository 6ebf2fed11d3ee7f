// Day-number dates. A vxdatetime counts days: its integer part is the date, its fraction the
// time of day (milliseconds / 86,400,000). Day 0 is 30 December 1899 (31 December with the
// base flag set) and is also the empty date; the proleptic Gregorian calendar holds for every
// date. Two-digit years are placed by a pivot year (1940 when 0 is given).
//
// The Abl scale counts Julian Day Numbers + 1, in the Julian calendar up to 4 October 1582
// and the Gregorian calendar from 15 October 1582.
#pragma once

typedef long double vxdatetime;

// Milliseconds of a day.
const unsigned int IMSecsPerDay = 86400000;

// Month lengths of a common year, then of a leap year.
extern const int MonthDays[2][12];

// Milliseconds of the day and days since 31 December of year 0.
struct TTimeStamp {
    int Time;
    int Date;
};

int IsLeapYear(unsigned int year);
void DivMod(int dividend, unsigned int divisor, unsigned int& quotient, unsigned int& remainder);

// 1 when done (the day number in result), 0 for an invalid date (result untouched). A month
// or day of 0 gives 0, which counts as done only for 0/0/0.
int DoEncodeDate(unsigned int year, unsigned int month, unsigned int day, long double& result,
                 unsigned int pivot, unsigned char baseFlag);
// An invalid date gives 0.
vxdatetime EncodeDate(unsigned int year, unsigned int month, unsigned int day,
                      unsigned int pivot = 0, unsigned char baseFlag = 0);
// The time fields are not validated; an invalid date contributes 0.
vxdatetime EncodeDateTime(unsigned int year, unsigned int month, unsigned int day,
                          unsigned int hour, unsigned int minute, unsigned int second,
                          unsigned int millisecond, unsigned int pivot = 0,
                          unsigned char baseFlag = 0);

TTimeStamp DateTimeToTimeStamp(vxdatetime value, unsigned char baseFlag = 0);
// The empty date gives 0/0/0.
void DecodeDate(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                unsigned char baseFlag = 0);
// Truncated milliseconds.
void DecodeTime(vxdatetime value, unsigned int& hour, unsigned int& minute, unsigned int& second,
                unsigned int& millisecond);
// Rounded milliseconds; a fraction that rounds up to a whole day gives 24:00:00.000.
void DecodeDateTime(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                    unsigned int& hour, unsigned int& minute, unsigned int& second,
                    unsigned int& millisecond, unsigned char baseFlag = 0);

// Intervals: a year is 365 days, the second unit 12 days, a cycle 3,649,635 days.
long double EncodeInterval(unsigned int years, unsigned int twelveDays, unsigned int days,
                           unsigned int hours, unsigned int minutes, unsigned int seconds,
                           unsigned int milliseconds, unsigned int cycles);
void DecodeInterval(long double value, unsigned int& years, unsigned int& twelveDays,
                    unsigned int& days, unsigned int& hours, unsigned int& minutes,
                    unsigned int& seconds, unsigned int& milliseconds, unsigned int& cycles);

// Abl scale. Negative years are years before the common era (-1 is 1 BC); year 0 gives 0.
vxdatetime EncodeDateAbl(int year, int month, int day);
vxdatetime EncodeDateTimeAbl(unsigned int year, unsigned int month, unsigned int day,
                             unsigned int hour, unsigned int minute, unsigned int second,
                             unsigned int millisecond, unsigned int unused = 0);
void DecodeDateAbl(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day);
void DecodeDateTimeAbl(vxdatetime value, unsigned int& year, unsigned int& month, unsigned int& day,
                       unsigned int& hour, unsigned int& minute, unsigned int& second,
                       unsigned int& millisecond);

// The first non-zero difference a - b of the decoded fields, 0 when all are equal.
int CompareDates(vxdatetime a, vxdatetime b);
int CompareDateTimes(vxdatetime a, vxdatetime b);
int CompareDatesAbl(vxdatetime a, vxdatetime b);
int CompareDateTimesAbl(vxdatetime a, vxdatetime b);

// Today's local date (no time of day).
vxdatetime GetCurrentDateTime();
// Today's local date, a day later when the local hour plus hourOffset passes 24, a day
// earlier when it falls below 0. The first argument is not used.
vxdatetime VXGetDateAtu(unsigned int unused, int hourOffset, unsigned char baseFlag = 0);
// Now (UTC when utc is set, else local) with the date moved as VXGetDateAtu moves it; the time
// of day is not shifted.
vxdatetime VXGetDateTimeAtu(unsigned int pivot, int hourOffset, unsigned char utc = 0);

// Application file time: seconds since 1 January 1970, the same value as the host's.
void hostToAppTime(long* hostTime, long* appTime);
void appTimeToHost(long* appTime, long* hostTime);
