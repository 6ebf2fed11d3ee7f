#include "utils/string.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <new>
#include <stdexcept>
#include <string_view>

#include <cjson/cJSON.h>

#include "handlerexceptions.h"
#include "list.h"
#include "memstream.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "vxbase.h"
#include "vxdatetime.h"

int _vscprintf(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        DoAssert(__FILE__, __LINE__, "_vscprintf error", 0);
    return length;
}

namespace utils::string {

namespace {

// Character sets whose bytes 0x00-0x7F are plain ASCII in both directions: text made only of
// such bytes comes out of iconv unchanged, so it need not go through it. Anything not
// recognised here (UTF-16, UTF-7, EBCDIC, ISO-2022, ...) is always converted.
bool isAsciiTransparent(const char* name) {
    std::string key;
    for (const char* p = name; *p; ++p) {
        if (p[0] == '/' && p[1] == '/')
            break; // "//TRANSLIT", "//IGNORE" do not change ASCII
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (c != '-' && c != '_' && c != ' ')
            key += c;
    }
    if (key == "UTF8" || key == "ASCII" || key == "USASCII" || key == "ANSIX3.41968" ||
        key == "KOI8R" || key == "KOI8U")
        return true;
    auto numbered = [&key](std::string_view prefix, long low, long high) {
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
            return false;
        const char* digits = key.c_str() + prefix.size();
        char* end = nullptr;
        long number = std::strtol(digits, &end, 10);
        return *digits >= '0' && *digits <= '9' && *end == '\0' && number >= low && number <= high;
    };
    return numbered("ISO8859", 1, 16) || numbered("LATIN", 1, 10) || numbered("CP", 1250, 1258) ||
           numbered("WINDOWS", 1250, 1258);
}

// One open iconv descriptor per (from, to) pair, per thread: opening a descriptor costs far
// more than converting a short text, and convert runs on every text field of every message.
// A descriptor is used by one thread only, so no lock is needed.
struct Converter {
    std::string from;
    std::string to;
    iconv_t cd;
    bool asciiTransparent;
};

class ConverterCache {
public:
    ConverterCache() { slots.reserve(kSlots); }
    ~ConverterCache() {
        for (Converter& c : slots)
            iconv_close(c.cd);
    }
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;

    // The converter of the pair, or null with errno set by iconv_open.
    Converter* find(const char* from, const char* to) {
        for (Converter& c : slots)
            if (c.from == from && c.to == to)
                return &c;
        iconv_t cd = iconv_open(to, from); // iconv_open takes the target first
        if (cd == reinterpret_cast<iconv_t>(-1))
            return nullptr;
        Converter fresh{from, to, cd, isAsciiTransparent(from) && isAsciiTransparent(to)};
        if (slots.size() < kSlots) {
            slots.push_back(std::move(fresh));
            return &slots.back();
        }
        // Bounded: callers may name any pair; the oldest slot makes room.
        Converter& victim = slots[nextVictim];
        nextVictim = (nextVictim + 1) % kSlots;
        iconv_close(victim.cd);
        victim = std::move(fresh);
        return &victim;
    }

private:
    static constexpr size_t kSlots = 8;
    std::vector<Converter> slots;
    size_t nextVictim = 0;
};

thread_local ConverterCache converters;

// Output room of a conversion, reused by the thread; a huge one is given back afterwards.
thread_local std::string scratch;
constexpr size_t kScratchKeep = 1 << 20;

// The report leaves out the text itself: it may be a password.
void reportFailure(int error, const char* from, const char* to) {
    std::string report = "Iconv Error: ";
    switch (error) {
    case E2BIG:
        report += "E2BIG";
        break;
    case EILSEQ:
        report += "EILSEQ";
        break;
    case EINVAL:
        report += "EINVAL";
        break;
    default:
        report += std::to_string(error);
        break;
    }
    report += "\nFrom: ";
    report += from;
    report += " To: ";
    report += to;
    report += "\n\n";
    // One write, so that reports of two threads do not interleave line by line.
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

bool isPlainAscii(const std::string& text) {
    unsigned char seen = 0;
    for (unsigned char c : text)
        seen |= c;
    return (seen & 0x80) == 0;
}

void cutAtNul(std::string& text) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
}

// The bytes of the UTF-8 character at p (at most left), or of its broken start: a lead byte
// alone, or the lead with the continuation bytes that follow it before the break.
size_t utf8SequenceLength(const char* p, size_t left) {
    const unsigned char lead = static_cast<unsigned char>(*p);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    size_t taken = 1;
    while (taken < length && taken < left && (static_cast<unsigned char>(p[taken]) & 0xC0) == 0x80)
        ++taken;
    return taken;
}

bool runConversion(std::string& text, iconv_t cd, const char* from, const char* to) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // a failed call may have left a state
    const size_t room = 4 * text.size() + 10;
    if (scratch.size() < room)
        scratch.resize(room);
    char* in = text.data();
    size_t inLeft = text.size();
    char* out = scratch.data();
    size_t outLeft = room;
    int error = 0;
    for (;;) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
            error = errno;
            break;
        }
        if (inLeft == 0 || outLeft == 0)
            break;
    }
    // Closes a shift state of a stateful target; writes nothing for the others.
    if (error == 0 && iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
        error = errno;
    if (error == 0) {
        size_t produced = room - outLeft;
        const void* nul = std::memchr(scratch.data(), '\0', produced);
        if (nul)
            produced = static_cast<const char*>(nul) - scratch.data();
        text.assign(scratch.data(), produced);
    }
    if (scratch.size() > kScratchKeep)
        std::string().swap(scratch);
    if (error != 0) {
        reportFailure(error, from, to);
        return false;
    }
    return true;
}

std::string rtrimBlanks(std::string text) {
    size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

[[noreturn]] void throwMalformed() {
    throw std::range_error("wstring_convert::from_bytes");
}

// Walks a map text, handing each entry's name and value to sink (see array_from_map).
template <class Sink> void walkMap(const std::string& text, bool trimValueBlanks, Sink sink) {
    std::vector<std::string> pieces = split(trim(text, '{', '}'), ',');
    size_t i = 0;
    while (i < pieces.size()) {
        std::vector<std::string> parts = split(pieces[i], ':');
        // A piece without a name or value part reads as empty texts.
        std::string name = parts.size() > 0 ? trim(trim(parts[0], '"'), ' ') : std::string();
        std::string value = parts.size() > 1 ? trim(parts[1], '"') : std::string();
        if (trimValueBlanks)
            value = trim(value, ' ');
        size_t more = 0;
        if (value.find("rgba") != std::string::npos)
            more = 3;
        else if (value.find("rgb") != std::string::npos)
            more = 2;
        size_t next = i + 1;
        // A colour cut short by the end of the text takes the pieces that are there.
        for (; more > 0 && next < pieces.size(); --more, ++next)
            value += rtrimBlanks(", " + trim(pieces[next], '"'));
        sink(name, value);
        i = next;
    }
}

} // namespace

bool convert(std::string& text, const char* from, const char* to) {
    if (!from || !to) {
        reportFailure(EINVAL, from ? from : "", to ? to : "");
        return false;
    }
    Converter* converter = converters.find(from, to);
    if (!converter) {
        reportFailure(errno, from, to);
        return false;
    }
    if (converter->asciiTransparent && isPlainAscii(text)) {
        cutAtNul(text);
        return true;
    }
    return runConversion(text, converter->cd, from, to);
}

bool convertFromUtf8(std::string& text, const std::string& to) {
    static const char* const from = "UTF-8";
    Converter* converter = converters.find(from, to.c_str());
    if (!converter) {
        reportFailure(errno, from, to.c_str());
        return false;
    }
    cutAtNul(text);
    if (converter->asciiTransparent && isPlainAscii(text))
        return true;
    iconv_t cd = converter->cd;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    result.reserve(text.size());
    char* in = text.data();
    size_t inLeft = text.size();
    char block[1024];
    for (;;) {
        char* out = block;
        size_t outLeft = sizeof block;
        const size_t done = inLeft == 0 ? iconv(cd, nullptr, nullptr, &out, &outLeft)
                                        : iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = done == static_cast<size_t>(-1) ? errno : 0;
        result.append(block, static_cast<size_t>(out - block));
        if (error == 0) {
            if (inLeft == 0 && in == nullptr)
                break; // the shift state is closed too
            if (inLeft == 0)
                in = nullptr;
            continue;
        }
        if (error == E2BIG)
            continue;
        if (error != EILSEQ && error != EINVAL) {
            reportFailure(error, from, to.c_str());
            return false;
        }
        // A character the target lacks, or bytes that are no UTF-8: one "?" each.
        result += '?';
        const size_t skip = utf8SequenceLength(in, inLeft);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    text.swap(result);
    return true;
}

bool convert(std::string& text, const std::string& from, const char* to) {
    return convert(text, from.c_str(), to);
}

bool convert(std::string& text, const char* from, const std::string& to) {
    return convert(text, from, to.c_str());
}

bool convert(std::string& text, const std::string& from, const std::string& to) {
    return convert(text, from.c_str(), to.c_str());
}

std::string format(const char* fmt, va_list args) {
    int length = _vscprintf(fmt, args);
    std::string out;
    try {
        out.resize(static_cast<size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        vxprintf("[ERROR] Cannot allocate memory (format: %s - len: %d)", fmt, length + 1);
        return std::string();
    }
    va_list copy;
    va_copy(copy, args);
    vsnprintf(out.data(), out.size(), fmt, copy);
    va_end(copy);
    out.resize(std::strlen(out.c_str()));
    return out;
}

int sprintf(std::string& dest, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        dest.clear();
        return 0;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), fmt, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    dest = std::move(text);
    return length + 1;
}

std::string join(const std::vector<std::string>& list, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += separator;
        out += list[i];
    }
    return out;
}

std::string join(const std::vector<std::string>& list) {
    return join(list, std::string());
}

std::string join(const std::vector<std::string>& list, char separator) {
    return join(list, std::string(1, separator));
}

std::string join(const std::vector<std::string>& list, const char* separator) {
    return join(list, std::string(separator));
}

void to_lower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void to_upper(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void replace_all(std::string& text, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty())
        return;
    size_t found = text.find(pattern);
    if (found == std::string::npos)
        return;
    // Built in one pass: the search goes on behind each replaced occurrence, exactly as if
    // it resumed behind the inserted replacement.
    std::string out;
    size_t done = 0;
    while (found != std::string::npos) {
        out.append(text, done, found - done);
        out += replacement;
        done = found + pattern.size();
        found = text.find(pattern, done);
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

void replace_all(tString& text, const std::string& pattern, const std::string& replacement) {
    std::string copy(text.c_str(), static_cast<size_t>(text.Length()));
    replace_all(copy, pattern, replacement);
    text = copy.c_str();
}

std::string escape(const char* text) {
    std::string out(text);
    replace_all(out, "\\", "\\\\");
    replace_all(out, "\r", "\\r");
    replace_all(out, "\n", "\\n");
    replace_all(out, "'", "\\'");
    replace_all(out, "\"", "\\\"");
    return out;
}

std::string forLog(std::string_view text, size_t limit) {
    const std::string_view kept = text.substr(0, std::min(text.size(), limit));
    std::string out;
    out.reserve(kept.size() + 32);
    for (const char c : kept) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    if (kept.size() < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string trim(const std::string& text, char left, char right) {
    size_t begin = 0;
    while (begin < text.size() && text[begin] == left)
        ++begin;
    size_t end = text.size();
    while (end > begin && text[end - 1] == right)
        --end;
    return text.substr(begin, end - begin);
}

std::string trim(const std::string& text, char both) {
    return trim(text, both, both);
}

std::string trim(const std::string& text) {
    return trim(text, ' ', ' ');
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty())
            pieces.push_back(text);
        return pieces;
    }
    size_t position = 0;
    size_t found;
    while ((found = text.find(separator, position)) != std::string::npos) {
        pieces.push_back(text.substr(position, found - position));
        position = found + separator.size();
    }
    if (position < text.size())
        pieces.push_back(text.substr(position));
    return pieces;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t position = 0;
    while (position < text.size()) {
        size_t found = text.find(separator, position);
        if (found == std::string::npos)
            found = text.size();
        if (found > position)
            pieces.push_back(text.substr(position, found - position));
        position = found + 1;
    }
    return pieces;
}

double stod(std::string text) {
    return std::strtod(text.c_str(), nullptr);
}

float stof(std::string text) {
    return std::strtof(text.c_str(), nullptr);
}

long stol(std::string text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

int stoi(std::string text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

unsigned long stoul(std::string text) {
    return std::strtoul(text.c_str(), nullptr, 10);
}

std::wstring to_wstring(std::string text) {
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c1 = p[i];
        const size_t left = n - i;
        if (c1 < 0x80) {
            out.push_back(static_cast<wchar_t>(c1));
            ++i;
            continue;
        }
        size_t need = 0;
        char32_t code = 0;
        if (c1 < 0xC2) {
            throwMalformed(); // a continuation byte, or an overlong two-byte form
        } else if (c1 < 0xE0) {
            need = 2;
            code = c1 & 0x1F;
        } else if (c1 < 0xF0) {
            need = 3;
            code = c1 & 0x0F;
        } else if (c1 < 0xF5) {
            need = 4;
            code = c1 & 0x07;
        } else {
            throwMalformed();
        }
        // Every byte that is present must fit before a short end counts as incomplete.
        for (size_t k = 1; k < need && k < left; ++k) {
            const unsigned char c = p[i + k];
            if (!continuation(c))
                throwMalformed();
            if (k == 1) {
                if ((c1 == 0xE0 && c < 0xA0) || (c1 == 0xF0 && c < 0x90))
                    throwMalformed(); // overlong
                if (c1 == 0xED && c >= 0xA0)
                    throwMalformed(); // UTF-16 surrogate
                if (c1 == 0xF4 && c >= 0x90)
                    throwMalformed(); // beyond U+10FFFF
            }
            code = (code << 6) | (c & 0x3F);
        }
        if (left < need)
            break; // incomplete last sequence: dropped
        out.push_back(static_cast<wchar_t>(code));
        i += need;
    }
    return out;
}

std::vector<std::string> array_from_map(std::string text, std::string name) {
    std::vector<std::string> values;
    walkMap(text, true, [&](const std::string& entry, const std::string& value) {
        if (entry == name)
            values.push_back(value);
    });
    return values;
}

std::map<std::string, std::string> to_map(std::string text) {
    std::map<std::string, std::string> map;
    walkMap(text, false,
            [&](const std::string& entry, const std::string& value) { map[entry] = value; });
    return map;
}

std::string shellQuote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// ---- Texts of the base library's values ---------------------------------------------------

namespace {

// Clients match these texts and positions, so they stay fixed whatever the build's file
// layout and line numbers.
constexpr const char* kSourceName = "shared/utils/string";
constexpr int kValueLine = 506;
constexpr int kVariantLine = 539;
constexpr int kStreamLine = 585;
constexpr const char* kNotImplemented = "The method or operation is not implemented.";

// Halves away from zero at 15 significant decimals; a whole part of 10^14 or more loses its
// fraction, and a fraction of at most 9e-14 alone becomes a signed zero.
double roundTo15Digits(double x) {
    if (x == 0 || !std::isfinite(x))
        return x;
    double whole;
    const double fraction = std::modf(std::fabs(x), &whole);
    if (fraction == 0)
        return x;
    if (whole >= 1e14)
        return std::copysign(whole, x);
    static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int decimals = 15;
    if (whole == 0) {
        if (fraction <= 9e-14)
            return std::copysign(0.0, x);
    } else {
        int digits = 1;
        while (digits < 14 && whole >= kPowers[digits])
            ++digits;
        decimals = 15 - digits;
    }
    const double scale = kPowers[decimals];
    double scaledWhole;
    const double scaledFraction = std::modf(std::fabs(x) * scale, &scaledWhole);
    if (scaledFraction == 0)
        return x;
    return std::copysign((scaledFraction >= 0.5 ? scaledWhole + 1 : scaledWhole) / scale, x);
}

std::string quotedText(const char* text, const std::string& from, const std::string& to) {
    std::string value = escape(text ? text : "");
    convert(value, from, to); // an unconvertible text stays escaped as it is
    return "\"" + value + "\"";
}

std::string signedBytes(const unsigned char* data, long long length) {
    std::string out = "[";
    for (long long i = 0; data && i < length; ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(static_cast<int>(static_cast<signed char>(data[i])));
    }
    out += ']';
    return out;
}

// The parsed text, or null after the "Error on parse" report. The error position comes
// from this call's own end pointer, never from the library's process-wide error state.
cJSON* parseOrReport(const std::string& text) {
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
    if (root == nullptr) {
        size_t offset = end ? static_cast<size_t>(end - text.data()) : 0;
        if (offset > text.size())
            offset = text.size();
        vxprintf("Error on parse: '%s'\n\n%s\n\n", text.c_str() + offset, text.c_str());
    }
    return root;
}

std::string memberText(const cJSON* item) {
    if (cJSON_IsFalse(item))
        return "false";
    if (cJSON_IsTrue(item))
        return "true";
    if (cJSON_IsNull(item))
        return "null";
    if (cJSON_IsNumber(item))
        return double_to_string(item->valuedouble);
    if (cJSON_IsString(item) && item->valuestring)
        return item->valuestring;
    return std::string();
}

} // namespace

std::string to_decimal_string(double value) {
    std::string text;
    sprintf(text, "%1.2f", value);
    return text;
}

std::string double_to_string(double value) {
    std::string text;
    sprintf(text, "%1.16f", roundTo15Digits(value));
    if (!std::isfinite(value))
        return text;
    size_t first = text.find_first_not_of('0');
    text.erase(0, first == std::string::npos ? text.size() : first);
    size_t last = text.find_last_not_of('0');
    text.resize(last == std::string::npos ? 0 : last + 1);
    if (text.empty() || text.front() == '.')
        text.insert(0, "0");
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string vxdatetime_to_string(long double date, bool flag) {
    unsigned int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day, flag ? 1 : 0);
    std::string text;
    sprintf(text, "%02u/%02u/%04u", day, month, year);
    return text;
}

std::string vxboolean_to_string(unsigned char value) {
    return value ? "true" : "false";
}

std::string to_string_variant(char letter, const char* text) {
    std::string out = "{\"type\": \"";
    out += letter;
    out += "\", \"value\": ";
    out += text ? text : "";
    out += '}';
    return out;
}

std::string to_string_variant(char letter, const std::string& text) {
    return to_string_variant(letter, text.c_str());
}

std::string to_string(tString& text, const std::string& from, const std::string& to) {
    std::string value = escape(text.c_str());
    convert(value, from, to);
    return value;
}

std::string to_string(tStringList& list, const std::string& from, const std::string& to) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ',';
        out += quotedText(list.GetString(i), from, to);
    }
    out += ']';
    return out;
}

std::string to_string(TBinaryBuffer& buffer) {
    return signedBytes(static_cast<const unsigned char*>(buffer.data), buffer.length);
}

std::string to_string(tBinaryBuffer& buffer) {
    return signedBytes(buffer.GetData(), buffer.GetSize());
}

std::string to_string(tBinaryList& list) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ", ";
        tBinaryBuffer* buffer = list[i];
        out += buffer ? to_string(*buffer) : std::string("[]");
    }
    out += ']';
    return out;
}

std::string to_string(TValue& value, const std::string& from, const std::string& to,
                      bool dateFlag) {
    const char letter = value.getType();
    std::string text;
    switch (letter) {
    case 'C':
        text = quotedText(value.asString(), from, to);
        break;
    case 'D':
        text = vxdatetime_to_string(value.asDate(), dateFlag);
        break;
    case 'L':
        text = vxboolean_to_string(value.asBoolean());
        break;
    case 'N':
        text = double_to_string(value.asNumeric());
        break;
    case 'I':
    case 'U':
        text = "null";
        break;
    default:
        throw quboclient_exception(kNotImplemented, kSourceName, kValueLine);
    }
    return to_string_variant(letter, text);
}

std::string to_string(tVariant& variant, const std::string& from, const std::string& to,
                      bool dateFlag) {
    const char letter = variant.GetType();
    std::string text;
    switch (letter) {
    case 'C':
        text = quotedText(variant.AsString().c_str(), from, to);
        break;
    case 'D':
        text = vxdatetime_to_string(variant.AsDate(), dateFlag);
        break;
    case 'L':
        text = vxboolean_to_string(variant.AsLogical());
        break;
    case 'N':
        text = double_to_string(variant.AsNumber());
        break;
    default:
        throw quboclient_exception(kNotImplemented, kSourceName, kVariantLine);
    }
    return to_string_variant(letter, text);
}

std::string to_string(tVariantList& list, const std::string& from, const std::string& to,
                      bool dateFlag) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ',';
        tVariant* variant = list[i];
        if (variant) {
            out += to_string(*variant, from, to, dateFlag);
        } else {
            tVariant none; // a missing item is an empty variant, which does not convert
            out += to_string(none, from, to, dateFlag);
        }
    }
    out += ']';
    return out;
}

std::string to_string(TMemoryStream& stream) {
    throw quboclient_exception(kNotImplemented, kSourceName, kStreamLine);
}

std::vector<std::string> parse_stringlist(std::string text) {
    std::vector<std::string> list;
    cJSON* root = parseOrReport(text);
    if (root == nullptr)
        return list;
    if (cJSON_IsArray(root) || cJSON_IsObject(root))
        for (const cJSON* item = root->child; item; item = item->next)
            list.push_back(memberText(item));
    cJSON_Delete(root);
    return list;
}

std::map<std::string, std::string> tvariant_to_map(std::string text) {
    std::map<std::string, std::string> map;
    if (!text.empty()) {
        if (text.front() != '{')
            text.insert(0, "{");
        if (text.back() != '}')
            text += '}';
    }
    cJSON* root = parseOrReport(text);
    if (root == nullptr)
        return map;
    if (cJSON_IsObject(root))
        for (const cJSON* item = root->child; item; item = item->next)
            if (item->string)
                map[item->string] = memberText(item);
    cJSON_Delete(root);
    return map;
}

} // namespace utils::string

// ---- Style sheets -------------------------------------------------------------------------

namespace utils::string::css {

namespace {

// A value times 100 in single precision, truncated toward zero; out-of-range values stop at
// the int bounds instead of being undefined.
int percentOf(float value) {
    const float scaled = value * 100.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483648.0f)
        return INT_MAX;
    if (scaled <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(scaled);
}

// The map's value of name, blanks trimmed; a missing name reads as the empty text.
std::string argument(std::map<std::string, std::string>& arguments, const char* name) {
    return trim(arguments[name]);
}

// False for fewer than three colour pieces, which have no standard form.
bool standardRgba(const std::string& arguments, std::string& out) {
    std::vector<std::string> pieces = split(arguments, ',');
    if (pieces.size() < 3)
        return false;
    if (pieces.size() == 3)
        pieces.push_back("255");
    out = "rgba(" + trim(pieces[0]) + ", " + trim(pieces[1]) + ", " + trim(pieces[2]) + ", " +
          get_standard_alpha(trim(pieces[3])) + ")";
    return true;
}

void rewriteGradients(std::string* css, const std::string& name, bool linear) {
    size_t start;
    while ((start = css->find(name)) != std::string::npos) {
        const size_t semicolon = css->find(';', start);
        const size_t end = semicolon == std::string::npos ? css->size() : semicolon;
        const std::string declaration = css->substr(start, end - start);
        // The character after the name (normally "(") is skipped. A name directly followed
        // by ";" or the end of the text has empty arguments.
        const size_t argsStart = name.size() + 1;
        size_t argsEnd = declaration.rfind(')');
        if (argsEnd == std::string::npos)
            argsEnd = declaration.size();
        const std::string args = argsEnd > argsStart
                                     ? declaration.substr(argsStart, argsEnd - argsStart)
                                     : std::string();
        std::map<std::string, std::string> map = to_map(args);
        std::string replacement = linear ? "linear-gradient(" + get_gradient_degrees(map)
                                         : "radial-gradient(" + get_gradient_position(map);
        replacement += ", " + get_gradient_stop(array_from_map(args, "stop")) + ");";
        // The loop ends: each pass drops the name's "q" and writes none that the declaration
        // did not already hold.
        css->replace(start, (semicolon == std::string::npos ? css->size() : semicolon + 1) - start,
                     replacement);
    }
}

} // namespace

void fix(std::string* css) {
    remove_comments(css);
    change_qt_gradient(css);
    change_qt_rgba(css);
    fix_rpo_token(css);
}

void remove_comments(std::string* css) {
    size_t start = css->find("/*");
    while (start != std::string::npos) {
        const size_t close = css->find("*/", start + 2);
        css->erase(start, close == std::string::npos ? std::string::npos : close + 2 - start);
        start = css->find("/*", start);
    }
}

void change_qt_gradient(std::string* css) {
    rewriteGradients(css, "qlineargradient", true);
    rewriteGradients(css, "qradialgradient", false);
}

void change_qt_rgba(std::string* css) {
    static const std::string kOpen = "rgba(";
    size_t start = css->find(kOpen);
    while (start != std::string::npos) {
        const size_t close = css->find(')', start + kOpen.size());
        const size_t argsEnd = close == std::string::npos ? css->size() : close;
        const std::string args = css->substr(start + kOpen.size(), argsEnd - start - kOpen.size());
        std::string replacement;
        size_t next = start + kOpen.size();
        if (standardRgba(args, replacement)) {
            css->replace(start, (close == std::string::npos ? css->size() : close + 1) - start,
                         replacement);
            // On right after the new colour: resuming where the old ")" stood would skip the
            // start of the next colour after a shorter replacement.
            next = start + replacement.size();
        }
        start = css->find(kOpen, next);
    }
}

void fix_rpo_token(std::string* css) {
    replace_all(*css, "rpo: ", "rpo:");
}

std::string get_gradient_stop(std::vector<std::string> stops) {
    std::string out;
    for (const std::string& stop : stops) {
        std::vector<std::string> pieces = split(stop, ' ');
        if (pieces.size() < 2)
            continue; // no colour: nothing to draw
        const int position = percentOf(utils::string::stof(trim(pieces[0])));
        std::string colour = pieces[1];
        if (colour.find("rgb") != std::string::npos) // rgb and rgba
            for (size_t i = 2; i < pieces.size(); ++i)
                colour += pieces[i];
        out += trim(colour) + " " + std::to_string(position) + "%,";
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

std::string get_gradient_degrees(std::map<std::string, std::string> arguments) {
    const double x1 = utils::string::stoi(argument(arguments, "x1"));
    const double y1 = utils::string::stoi(argument(arguments, "y1"));
    const double x2 = utils::string::stoi(argument(arguments, "x2"));
    const double y2 = utils::string::stoi(argument(arguments, "y2"));
    // Kept: this pi, slightly low, makes the right angles come out just above their value,
    // so the truncation gives 90, 180, ... exactly.
    const double degrees = std::atan2(y2 - y1, x2 - x1) * 180 / 3.14159265 + 90;
    return std::to_string(static_cast<int>(degrees)) + "deg";
}

std::string get_gradient_position(std::map<std::string, std::string> arguments) {
    // CSS has no focal point: the position is the gradient's centre.
    const int x = percentOf(utils::string::stof(argument(arguments, "cx")));
    const int y = percentOf(utils::string::stof(argument(arguments, "cy")));
    return "farthest-corner at " + std::to_string(x) + "% " + std::to_string(y) + "% ";
}

std::string get_standard_rgba(std::string arguments) {
    std::string out;
    if (!standardRgba(arguments, out))
        out = "rgba(" + arguments + ")";
    return out;
}

std::string get_standard_alpha(std::string alpha) {
    double fraction;
    const size_t percent = alpha.find('%');
    if (percent != std::string::npos) {
        alpha.erase(percent, 1);
        fraction = utils::string::stod(alpha) / 100;
    } else {
        fraction = utils::string::stoi(alpha) / 255.0;
    }
    return to_decimal_string(fraction);
}

} // namespace utils::string::css
