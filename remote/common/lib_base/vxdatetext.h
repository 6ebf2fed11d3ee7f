// Text forms of dates and times: the time stamps of failure texts and log lines, file-time
// texts (the server-side language's YYYYMMDD HH:MM:SS, the FTP listing form, HTTP's GMT
// form), readers of date texts at fixed positions, and the conversion of time texts between
// local time and UTC. File times are seconds since 1 January 1970.
#pragma once

#include <string>

#include "stringz.h"
#include "vxdatetime.h"

// "%02d/%02d/%04d %02d:%02d:%02d": day, month, year, hour, minute, second of the local time
// now.
tString& GetCurrentDateTime(tString& out);
// The same fields of a file time, local.
tString& GetDateTime(tString& out, long& time);
// The same with ".%03d" milliseconds, all from one reading of the real-time clock; returns
// the text's characters.
char const* GetCurrentDateTimeWithMills(tString& out);
char const* GetCurrentDateTimeWithMills(std::string& out);
// "%02d:%02d:%02d" of the local time now.
tString getCurrentTime();
// "%02d/%02d/%04d %s": the date of value (00/00/0000 for the empty date) and text.
tString* ConvertDateTime(vxdatetime value, char const* text, tString* out);

// YYYYMMDD HH:MM:SS, local; returns 1.
int fileTimeToZenol(long* time, tString& out);
// "Mmm dd hh:mm", local; returns 1.
int fileTimeToFtp(long* time, tString& out);
// "Www, dd Mmm yyyy hh:mm:ss GMT"; 0 (out unchanged) when the time cannot be broken down.
int fileTimeToGMT(long* time, tString& out);

// The local time now with hourOffset added to the hour, as "%02d:%02d:%02d", copied into
// buffer as strncpy does with size, but always terminated.
void VXGetTimeAtu(char* buffer, int size, int hourOffset);

// "dd/mm/yyyy <time>": time receives everything after the first space; returns the date's
// day number. A text without a space fails through DoAssert.
vxdatetime ConvertDateTime(tString text, tString* time);
// Readers of the layouts above, converted as local time with daylight saving off; return 1.
int zenolToFileTime(char const* text, long* time);
int ftpToFileTime(char const* text, long* time);
// "Www, DD Mmm YY HH:MM:SS": the two-digit year is placed by the pivot year 1940.
int GMTToFileTime(char const* text, long* time);

// Year, month and day of YYYY-MM-DD (any separators), YYYYMMDD or YYYY/MM/DD texts.
void splitDate(tString text, unsigned int& year, unsigned int& month, unsigned int& day);
// Positions 6-9, 0-1, 3-4, 11-12, 14-15, 17-18 and 20-22: on the system's own texts year,
// day, month, hour, minute, second and milliseconds.
void splitDateTime(tString text, unsigned int& first, unsigned int& second, unsigned int& third,
                   unsigned int& hour, unsigned int& minute, unsigned int& seconds,
                   unsigned int& milliseconds);

// Convert a YYYYMMDD HH:MM:SS text between local time and UTC. 1 with the converted text in
// out; 0 with 17 blanks in out and the reason in error.
int localToUTC(tString& local, tString& out, tString& error, int daylight);
int utcToLocal(tString& utc, tString& out, tString& error, int daylight);
