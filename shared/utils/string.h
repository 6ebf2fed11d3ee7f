// Text helpers shared by every layer above the base library: character-set conversion,
// printf-style formatting into standard strings, joining, case, replacement, escaping,
// trimming, splitting, number parsing, UTF-8 to wide text, the brace-enclosed map texts of
// the style-sheet conversion, and the one quoting helper for shell command lines.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

class tString;

// Number of characters the format produces (terminating zero not counted). The caller's
// argument list stays usable. A formatting error raises the base library's failure.
int _vscprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

namespace utils::string {

// Converts text in place from the character set `from` to `to` (iconv names such as
// "ISO-8859-1", "UTF-8", "CP1251"). True when converted; on failure an "Iconv Error: " report
// goes to standard output, the text is left exactly as it was and the result is false. The
// converted text ends at its first NUL.
bool convert(std::string& text, const char* from, const char* to);
bool convert(std::string& text, const std::string& from, const char* to);
bool convert(std::string& text, const char* from, const std::string& to);
bool convert(std::string& text, const std::string& from, const std::string& to);

// The formatted text of a va_list.
std::string format(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Replaces dest by the formatted text; returns its length plus one.
int sprintf(std::string& dest, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The elements with the separator between each two; "" for an empty list.
std::string join(const std::vector<std::string>& list, const std::string& separator);
std::string join(const std::vector<std::string>& list);
std::string join(const std::vector<std::string>& list, char separator);
std::string join(const std::vector<std::string>& list, const char* separator);

// Each byte through the C library's tolower / toupper (current locale), in place.
void to_lower(std::string& text);
void to_upper(std::string& text);

// Replaces every occurrence of pattern (not empty) left to right; inserted text is never
// searched again, so "." by ".." terminates.
void replace_all(std::string& text, const std::string& pattern, const std::string& replacement);
void replace_all(tString& text, const std::string& pattern, const std::string& replacement);

// Backslash escapes for backslash, CR, LF, single and double quote.
std::string escape(const char* text);

// A copy without the leading `left` and trailing `right` characters.
std::string trim(const std::string& text, char left, char right);
std::string trim(const std::string& text, char both);
// Blanks only: tabs and line ends stay.
std::string trim(const std::string& text);

// Pieces between separators. The text form keeps empty pieces except a last one after a
// trailing separator; the character form drops every empty piece.
std::vector<std::string> split(const std::string& text, const std::string& separator);
std::vector<std::string> split(const std::string& text, char separator);

// C library number parsing; no error is reported (0 when the text holds no number).
double stod(std::string text);
float stof(std::string text);
long stol(std::string text);
int stoi(std::string text);
unsigned long stoul(std::string text);

// UTF-8 decoded to one wide character per code point. Malformed input throws
// std::range_error("wstring_convert::from_bytes"); an incomplete last sequence is dropped.
std::wstring to_wstring(std::string text);

// Brace-enclosed map texts such as {angle: 45, color: rgba(1, 2, 3, 0.5)}.
std::vector<std::string> array_from_map(std::string text, std::string name);
std::map<std::string, std::string> to_map(std::string text);

// The value as one single-quoted shell word: every value from outside that is put into a
// command line for /bin/sh goes through this, so the shell takes it literally.
std::string shellQuote(const std::string& value);

} // namespace utils::string
