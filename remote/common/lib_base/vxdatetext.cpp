/*
 * Converts between several date and time text layouts, file times in seconds, and the library's
 * day numbers. numberAt reads digits at fixed positions, never past the end of the text.
 * toFileTime builds seconds from fields with mktime, and localFields turns seconds back into local
 * fields. Each public function handles one layout: it formats from the fields or reads the
 * positions back into them. convertZone shifts a compact text between local time and UTC. Most
 * functions return 1 whatever the text holds.
 */
#include "vxdatetext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "systexts.h"

namespace {

char const* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char const* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

char const* const dateTimeFormat = "%02d/%02d/%04d %02d:%02d:%02d";
// "%0.4d%0.2d%0.2d %0.2d:%0.2d:%0.2d" as the file-time texts have it: with a precision the
// '0' flag has no effect, so the flag is left out to keep the compiler's format check quiet.
char const* const zenolFormat = "%.4d%.2d%.2d %.2d:%.2d:%.2d";
// The compact layout "YYYYMMDD hh:mm:ss": date digits at 0 to 7, a space at 8, the hour at 9, the
// minute at 12 and the second at 15, 17 characters in all.
const int zenolLength = 17;
// Only its last two digits are used: GMTToFileTime reads 40 to 99 as 1940 to 1999, and 0 to 39 as
// 2000 to 2039.
const unsigned int gmtYearPivot = 1940;

tm localFields(long time) {
    tm fields{};
    vxlocaltime(&time, &fields);
    return fields;
}

tm localNow() {
    return localFields(static_cast<long>(::time(nullptr)));
}

// The number at positions pos .. pos + count - 1, read with strtol; positions past the end of
// the text are missing, so a short text is never read beyond its end.
long numberAt(char const* text, size_t length, size_t pos, size_t count) {
    // field holds at most 15 characters and its last byte stays 0, so strtol always sees a
    // terminated text. For example, "ab12cd" with pos 2 and count 2 reads 12, and a field with no
    // digits reads 0.
    char field[16] = {0};
    if (text != nullptr && pos < length)
        std::memcpy(field, text + pos, std::min(count, std::min(length - pos, sizeof field - 1)));
    return std::strtol(field, nullptr, 10);
}

long numberAt(std::string const& text, size_t pos, size_t count) {
    return numberAt(text.c_str(), text.size(), pos, count);
}

// The month's index among the names; January for a name that is none of them.
int monthIndex(char const* text, size_t length, size_t pos) {
    // Needs three characters from pos, else it answers 0. The match is case-sensitive, so "jan"
    // also falls back to 0.
    if (text == nullptr || pos + 3 > length)
        return 0;
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(text + pos, months[i], 3) == 0)
            return i;
    return 0;
}

long toFileTime(int year, int month, int day, int hour, int minute, int second) {
    tm fields{};
    fields.tm_year = year - 1900;
    // month counts from 0, as tm_mon does; zenolToFileTime subtracts 1 for this, and monthIndex
    // already gives 0 to 11.
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // tm_isdst 0 has mktime read the fields as standard time. mktime also normalises out-of-range
    // fields, so a day of 32 rolls into the next month.
    fields.tm_isdst = 0;
    return static_cast<long>(mktime(&fields));
}

void formatZenol(tString& out, tm const& fields) {
    out.sprintf(zenolFormat, fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
}

int convertZone(tString& in, tString& out, tString& error, int daylight, bool toUtc) {
    char const* name = toUtc ? "localToUTC" : "utcToLocal";
    std::string text(in.c_str(), in.Length());
    tString message;
    // A text passes when it has exactly 17 characters, each a digit, a space or a colon; where the
    // fields sit is not checked.
    if (text.size() != zenolLength) {
        message.sprintf("Invalid date size on %s. (%s)", name, in.c_str());
    } else {
        for (char c : text)
            if (!(c >= '0' && c <= '9') && c != ' ' && c != ':') {
                message.sprintf("Invalid date format on %s. Verify (%s)", name, in.c_str());
                break;
            }
    }
    if (message.Length() != 0) {
        // On failure, out becomes 17 blanks, error carries the message, and 0 is returned.
        out = "                 ";
        error = message;
        return 0;
    }

    // tzset loads the zone, so timezone holds the standard offset in seconds, positive west of
    // UTC.
    tzset();
    long west = timezone; // seconds of local standard time west of UTC
    vxdatetime date =
        EncodeDate(numberAt(text, 0, 4), numberAt(text, 4, 2), numberAt(text, 6, 2), 1900, 0);
    long seconds = 3600 * numberAt(text, 9, 2) + 60 * numberAt(text, 12, 2) + numberAt(text, 15, 2);
    // For example, with timezone -3600 (one hour east) and no daylight, toUtc turns 00:30:00 into
    // -1800 seconds, which the step below makes 23:30:00 of the previous day. With daylight set,
    // one hour less is applied.
    if (toUtc)
        seconds += west - (daylight ? 3600 : 0);
    else
        seconds -= west - (daylight ? 3600 : 0);
    // Carries the shift across midnight by moving the day number one day in either direction.
    if (seconds > 86400) {
        seconds -= 86400;
        date += 1;
    } else if (seconds < 0) {
        seconds += 86400;
        date -= 1;
    }

    unsigned int f[7];
    // The seconds, as milliseconds, are divided by IMSecsPerDay and added to the day number.
    // DecodeDateTime splits the sum into the fields that zenolFormat prints in order.
    DecodeDateTime(date + static_cast<long double>(seconds * 1000) / IMSecsPerDay, f[0], f[1], f[2],
                   f[3], f[4], f[5], f[6], 0);
    tString result;
    result.sprintf(zenolFormat, f[0], f[1], f[2], f[3], f[4], f[5]);
    out = result;
    return 1;
}

} // namespace

tString& GetCurrentDateTime(tString& out) {
    tm now = localNow();
    // The layout is "dd/mm/yyyy hh:mm:ss"; tm_mon counts from 0 and tm_year from 1900.
    out.sprintf(dateTimeFormat, now.tm_mday, now.tm_mon + 1, now.tm_year + 1900, now.tm_hour,
                now.tm_min, now.tm_sec);
    return out;
}

tString& GetDateTime(tString& out, long& time) {
    tm fields = localFields(time);
    out.sprintf(dateTimeFormat, fields.tm_mday, fields.tm_mon + 1, fields.tm_year + 1900,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
    return out;
}

namespace {

// One reading of the real-time clock gives both the seconds and the milliseconds, so the
// milliseconds always belong to the second shown.
std::string currentDateTimeWithMills() {
    timespec now{};
    tm fields{};
    int milliseconds = 0;
    // If the clock cannot be read, the fields stay zeroed and the milliseconds stay 0.
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        fields = localFields(static_cast<long>(now.tv_sec));
        // Nanoseconds divided by 1000000 give 0 to 999, the three digits after the point.
        milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", fields.tm_mday,
                  fields.tm_mon + 1, fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                  fields.tm_sec, milliseconds);
    return text;
}

} // namespace

char const* GetCurrentDateTimeWithMills(tString& out) {
    out = currentDateTimeWithMills().c_str();
    return out.c_str();
}

char const* GetCurrentDateTimeWithMills(std::string& out) {
    out = currentDateTimeWithMills();
    return out.c_str();
}

tString getCurrentTime() {
    tm now = localNow();
    tString out;
    out.sprintf("%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    return out;
}

tString* ConvertDateTime(vxdatetime value, char const* text, tString* out) {
    // A null out is returned as null without decoding.
    if (out == nullptr)
        return out;
    unsigned int year;
    unsigned int month;
    unsigned int day;
    DecodeDate(value, year, month, day, 0);
    // Writes "dd/mm/yyyy " followed by the text, so a null text leaves a trailing space.
    out->sprintf("%02d/%02d/%04d %s", day, month, year, text ? text : "");
    return out;
}

int fileTimeToZenol(long* time, tString& out) {
    // A null time formats second 0 of the clock, in local time.
    formatZenol(out, localFields(time ? *time : 0));
    return 1;
}

int fileTimeToFtp(long* time, tString& out) {
    tm fields = localFields(time ? *time : 0);
    // The layout is "Mmm dd hh:mm"; % 12 keeps the index inside the month names.
    out.sprintf("%3s %.2d %.2d:%.2d", months[fields.tm_mon % 12], fields.tm_mday, fields.tm_hour,
                fields.tm_min);
    return 1;
}

int fileTimeToGMT(long* time, tString& out) {
    tm fields{};
    long value = time ? *time : 0;
    // Returns 0 only when vxgmtime answers null, leaving out unchanged.
    if (vxgmtime(&value, &fields) == nullptr)
        return 0;
    // The layout is "Ddd, dd Mmm yyyy hh:mm:ss GMT", with the day and month names taken from the
    // tables.
    out.sprintf("%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT", days[fields.tm_wday % 7], fields.tm_mday,
                months[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                fields.tm_sec);
    return 1;
}

void VXGetTimeAtu(char* buffer, int size, int hourOffset) {
    tm now = localNow();
    // For example, hour 22 with offset 3 gives 25, shown as 01, and hour 1 with offset -2 gives
    // -1, shown as 23.
    long long hour = static_cast<long long>(now.tm_hour) + hourOffset;
    if (hour >= 25)
        hour -= 24;
    else if (hour < 0)
        hour += 24;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02d:%02d", hour, now.tm_min, now.tm_sec);
    // The text is built before this check, so a null or empty buffer simply receives nothing.
    if (buffer == nullptr || size <= 0)
        return;
    std::strncpy(buffer, text, static_cast<size_t>(size));
    // Bounded: a short buffer gets a cut text with its NUL instead of none.
    buffer[size - 1] = '\0';
}

vxdatetime ConvertDateTime(tString text, tString* time) {
    char const* chars = text.c_str();
    void const* space = std::memchr(chars, ' ', static_cast<size_t>(text.Length()));
    // The first space splits the date from the time; -1 when there is none.
    int spaceAt = space ? static_cast<int>(static_cast<char const*>(space) - chars) : -1;
    // tString::Copy raises "invalid len on tString::Copy()" for a missing space and for a date
    // part shorter than 6 characters.
    tString date = text.Copy(0, spaceAt);
    // The date part is read as "dd/mm/yyyy": day at 0, month at 3, year at 6. The separators are
    // not checked.
    tString day = date.Copy(0, 2);
    tString month = date.Copy(3, 2);
    tString year = date.Copy(6, 4);
    if (time != nullptr)
        *time = text.Copy(spaceAt + 1);
    return EncodeDate(std::strtol(year.c_str(), nullptr, 10),
                      std::strtol(month.c_str(), nullptr, 10),
                      std::strtol(day.c_str(), nullptr, 10), 1940, 0);
}

int zenolToFileTime(char const* text, long* time) {
    size_t length = text ? std::strlen(text) : 0;
    // Reads the compact layout; missing positions read as 0, and the month is made 0-based for
    // toFileTime.
    long value = toFileTime(numberAt(text, length, 0, 4), numberAt(text, length, 4, 2) - 1,
                            numberAt(text, length, 6, 2), numberAt(text, length, 9, 2),
                            numberAt(text, length, 12, 2), numberAt(text, length, 15, 2));
    if (time)
        *time = value;
    return 1;
}

int ftpToFileTime(char const* text, long* time) {
    size_t length = text ? std::strlen(text) : 0;
    // The layout is "Mmm dd yyyy hh:mm": month name at 0, day at 4, year at 7, hour at 12 and
    // minute at 15. The seconds are 0.
    long value = toFileTime(numberAt(text, length, 7, 4), monthIndex(text, length, 0),
                            numberAt(text, length, 4, 2), numberAt(text, length, 12, 2),
                            numberAt(text, length, 15, 2), 0);
    if (time)
        *time = value;
    return 1;
}

int GMTToFileTime(char const* text, long* time) {
    size_t length = text ? std::strlen(text) : 0;
    // The layout's year has two digits; they are placed as every two-digit year of the
    // system is, by the pivot year.
    unsigned int year = static_cast<unsigned int>(numberAt(text, length, 12, 2));
    year = year >= gmtYearPivot % 100 ? 1900 + year : 2000 + year;
    // The layout is "Ddd, dd Mmm yy hh:mm:ss": day at 5, month name at 8, year at 12, hour at 15,
    // minute at 18 and second at 21.
    long value = toFileTime(year, monthIndex(text, length, 8), numberAt(text, length, 5, 2),
                            numberAt(text, length, 15, 2), numberAt(text, length, 18, 2),
                            numberAt(text, length, 21, 2));
    if (time)
        *time = value;
    return 1;
}

void splitDate(tString text, unsigned int& year, unsigned int& month, unsigned int& day) {
    std::string copy(text.c_str(), text.Length());
    bool hasSlash = copy.find('/') != std::string::npos;
    // A 10-character text is read at 0, 5 and 8, whatever the separators are. Blanks become zeros
    // first, so a blank month reads as 0.
    if (copy.size() == 10) {
        std::replace(copy.begin(), copy.end(), ' ', '0');
        year = numberAt(copy, 0, 4);
        month = numberAt(copy, 5, 2);
        day = numberAt(copy, 8, 2);
        return;
    }
    // Eight characters without a slash are taken as the compact year, month, day form.
    if (copy.size() == 8 && !hasSlash) {
        std::replace(copy.begin(), copy.end(), ' ', '0');
        year = numberAt(copy, 0, 4);
        month = numberAt(copy, 4, 2);
        day = numberAt(copy, 6, 2);
        return;
    }
    year = month = day = 0;
    // Any other text with a slash is split at the slashes: the year comes before the first slash,
    // the month between the first and second, and the day between the second and a third. When a
    // slash is not found, the fields after it stay 0.
    if (hasSlash) {
        size_t first = copy.find('/');
        year = numberAt(copy, 0, first);
        size_t second = copy.find('/', first + 1);
        if (second == std::string::npos)
            return;
        month = numberAt(copy, first + 1, second - first - 1);
        size_t third = copy.find('/', second + 1);
        if (third == std::string::npos)
            return;
        day = numberAt(copy, second + 1, third - second - 1);
        return;
    }
    // Anything else is padded with zeros to eight characters: "123456" becomes "12345600", giving
    // year 1234, month 56 and day 0.
    if (copy.size() < 8)
        copy.append(8 - copy.size(), '0');
    year = numberAt(copy, 0, 4);
    month = numberAt(copy, 4, 2);
    day = numberAt(copy, 6, 2);
}

void splitDateTime(tString text, unsigned int& first, unsigned int& second, unsigned int& third,
                   unsigned int& hour, unsigned int& minute, unsigned int& seconds,
                   unsigned int& milliseconds) {
    std::string copy(text.c_str(), text.Length());
    // These are the positions of "dd/mm/yyyy hh:mm:ss.mmm", the layout of
    // GetCurrentDateTimeWithMills: first takes the year, second the day, and third the month.
    first = numberAt(copy, 6, 4);
    second = numberAt(copy, 0, 2);
    third = numberAt(copy, 3, 2);
    hour = numberAt(copy, 11, 2);
    minute = numberAt(copy, 14, 2);
    seconds = numberAt(copy, 17, 2);
    milliseconds = numberAt(copy, 20, 3);
}

int localToUTC(tString& local, tString& out, tString& error, int daylight) {
    // The toUtc direction of convertZone, which does the checks and sets the return value.
    return convertZone(local, out, error, daylight, true);
}

int utcToLocal(tString& utc, tString& out, tString& error, int daylight) {
    // The reverse direction: the same checks, with the zone offset applied the other way.
    return convertZone(utc, out, error, daylight, false);
}
