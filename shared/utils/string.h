// Text helpers shared by every layer above the base library: character-set conversion,
// printf-style formatting into standard strings, joining, case, replacement, escaping,
// trimming, splitting, number parsing, UTF-8 to wide text, the brace-enclosed map texts of
// the style-sheet conversion, the one quoting helper for shell command lines, the texts of
// the base library's values, and the style-sheet conversion itself (utils::string::css).
// One header, three sources along those divisions: string.cpp (the text functions),
// string_values.cpp (the values' texts), string_css.cpp (the style-sheet conversion).
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class tString;
class tStringList;
class tBinaryBuffer;
class tBinaryList;
class tVariant;
class tVariantList;
class TValue;
class TMemoryStream;
struct TBinaryBuffer;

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

// Converts UTF-8 text in place to the character set `to`, as far as it goes: every character
// the set lacks, and every byte sequence that is no UTF-8, becomes one "?". The text ends at
// its first NUL. False (text unchanged, an "Iconv Error: " report printed) only when the set
// is unknown.
bool convertFromUtf8(std::string& text, const std::string& to);

// The formatted text of a va_list.
std::string format(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Replaces dest by the formatted text; returns its length plus one.
int sprintf(std::string& dest, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The elements with the separator between each two; "" for an empty list.
std::string join(const std::vector<std::string>& list, const std::string& separator);
std::string join(const std::vector<std::string>& list);
std::string join(const std::vector<std::string>& list, char separator);
std::string join(const std::vector<std::string>& list, const char* separator);

// The one ASCII case fold: the letters A-Z / a-z changed in place, every other byte left as it
// is, whatever the locale.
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

// ---- Texts of the base library's values ---------------------------------------------------
// Not JSON: a date is written unquoted ({"type": "D", "value": 25/12/2020}) and the pieces
// are spelled by hand. Text values are escaped (escape) and then converted from the set
// `from` to the set `to`; a text that cannot be converted stays escaped and unconverted.

// "%1.2f": 0.5 gives "0.50", 1234.5 "1234.50".
std::string to_decimal_string(double value);
// Rounded to at most 15 significant decimals (halves away from zero), then printed with 16
// decimals and stripped of leading and trailing zeros: 0.1 + 0.2 gives "0.3", 1/3
// "0.333333333333333", -1e-20 "-0", 100 "100". Infinity and NaN print as the C library does.
std::string double_to_string(double value);
// "dd/mm/yyyy" of a day number, split by DecodeDate with `flag` as its day-base flag; a day
// number that decodes to nothing (day 0 with flag false) gives "00/00/0000". The one date
// text of the system: the binary and JSON codecs of the messages call it too.
std::string vxdatetime_to_string(long double date, bool flag);
// "true" for any non-zero byte, "false" for 0.
std::string vxboolean_to_string(unsigned char value);
// {"type": "<letter>", "value": <text>}, the text unchanged; a null text counts as empty.
std::string to_string_variant(char letter, const char* text);
std::string to_string_variant(char letter, const std::string& text);

// The text escaped and converted, without quotes.
std::string to_string(tString& text, const std::string& from, const std::string& to);
// ["a","b"]: each text quoted, escaped and converted; "[]" for an empty list.
std::string to_string(tStringList& list, const std::string& from, const std::string& to);
// [1,-1,-128]: each byte as a signed number; "[]" for no bytes or no block.
std::string to_string(TBinaryBuffer& buffer);
std::string to_string(tBinaryBuffer& buffer);
// [[1], [2]]: each buffer's array text, separated by ", ".
std::string to_string(tBinaryList& list);
// The object text of to_string_variant. Letters: 'C' a quoted, escaped and converted text
// (a value without text gives ""), 'D' the date text with `dateFlag`, 'L' true or false,
// 'N' double_to_string, 'I' and 'U' null. Any other letter throws quboclient_exception
// ("The method or operation is not implemented.").
std::string to_string(TValue& value, const std::string& from, const std::string& to, bool dateFlag);
// As for TValue, but only 'C', 'D', 'L' and 'N' convert: every other letter ('U' and 'A'
// included) throws quboclient_exception.
std::string to_string(tVariant& variant, const std::string& from, const std::string& to,
                      bool dateFlag);
// [{...},{...}]: each variant's object text; a variant that does not convert throws, and the
// array is lost.
std::string to_string(tVariantList& list, const std::string& from, const std::string& to,
                      bool dateFlag);
// Always throws quboclient_exception: a stream has no text form.
std::string to_string(TMemoryStream& stream);

} // namespace utils::string

// Rewrites a style sheet in the toolkit's syntax into CSS: comments removed, the toolkit's
// linear and radial gradients turned into linear-gradient() and radial-gradient(), every
// rgba() colour given a fractional alpha, "rpo: " closed up. Nothing is reported: text of
// another shape is converted as far as the rules reach.
namespace utils::string::css {

// remove_comments, change_qt_gradient, change_qt_rgba, fix_rpo_token, in this order.
void fix(std::string* css);
// Every /* ... */ removed; an unterminated comment removes the rest of the text.
void remove_comments(std::string* css);
// Every qlineargradient(...); then every qradialgradient(...); rewritten. A declaration runs
// to its ";" (or the end of the text), its arguments to the declaration's last ")".
void change_qt_gradient(std::string* css);
// Every rgba(r,g,b[,a]) rewritten as get_standard_rgba gives it; a colour of fewer than
// three pieces stays as written. A colour without ")" takes the rest of the text.
void change_qt_rgba(std::string* css);
// "rpo: " becomes "rpo:".
void fix_rpo_token(std::string* css);
// "colour pos%,colour pos%" of stop values such as "0.5 #fff"; a stop without a colour is
// dropped; "" for no stops.
std::string get_gradient_stop(std::vector<std::string> stops);
// The angle of x1, y1, x2, y2 as "<n>deg" (0, 0, 0, 1 gives "180deg"); missing values read 0.
std::string get_gradient_degrees(std::map<std::string, std::string> arguments);
// "farthest-corner at <cx>% <cy>% " of a radial gradient's centre.
std::string get_gradient_position(std::map<std::string, std::string> arguments);
// "rgba(r, g, b, a)" of the text between "rgba(" and ")", the alpha as a fraction; a fourth
// piece "255" is assumed for three. Fewer than three pieces give the colour as written.
std::string get_standard_rgba(std::string arguments);
// "50%" and "128" give "0.50", "255" gives "1.00": a percentage over 100, else over 255.
std::string get_standard_alpha(std::string alpha);

} // namespace utils::string::css
