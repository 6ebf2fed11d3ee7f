#include "utils/string.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <new>
#include <stdexcept>
#include <string_view>

#include "stringz.h"
#include "vxbase.h"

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

} // namespace utils::string
