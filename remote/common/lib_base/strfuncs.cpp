/*
 * Helpers that work on raw NUL-terminated char arrays, either in place or into buffers the caller
 * sizes. Tokens come from findToken, which walks the text without writing to it. The pointer
 * ParseString copies one token; the int ParseString and ParseStringFull are built on it, and
 * GetParseStringPieces counts the same tokens in a single pass. ConvertUTF8 scans twice: the first
 * scan sizes the output and decides whether anything needs converting, and the second maps each
 * byte through kHighControls and encodes it with putUtf8.
 */
#include "strfuncs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vxbase.h"

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// strchr also matches the terminator, so a NUL would count as a delimiter; every caller tests *p
// != '\0' before asking.
bool isDelimiter(char c, char const* delimiters) {
    return std::strchr(delimiters, c) != nullptr;
}

// The start and length of token number index, without touching the text.
bool findToken(char const* text, char const* delimiters, int index, char const*& start,
               size_t& length) {
    if (index < 0)
        return false;
    char const* p = text;
    // Each pass skips a delimiter run and then one token. For ",a,,b,c" with index 2, the passes
    // give a (0), b (1) and c (2); the text ending before the index is reached gives false.
    for (int number = 0;; ++number) {
        while (*p != '\0' && isDelimiter(*p, delimiters))
            ++p;
        if (*p == '\0')
            return false;
        char const* begin = p;
        while (*p != '\0' && !isDelimiter(*p, delimiters))
            ++p;
        if (number == index) {
            start = begin;
            length = static_cast<size_t>(p - begin);
            return true;
        }
    }
}

// Unicode code points of 0x80-0x9F in code page 1252; 0 where the code page assigns nothing.
const unsigned short kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The warning printed for a byte that code page 1252 leaves unassigned.
char const* warningFor(unsigned char byte) {
    switch (byte) {
    case 0x81:
        return "*** Warning - ASCII 129 - Invalid conversion from cp1252 to utf-8";
    case 0x8D:
        return "*** Warning - ASCII 141 - Invalid conversion from cp1252 to utf-8";
    case 0x8F:
        return "*** Warning - ASCII 143 - Invalid conversion from cp1252 to utf-8";
    case 0x90:
        return "*** Warning - ASCII 144 - Invalid conversion from cp1252 to utf-8";
    default:
        return "*** Warning - ASCII 157 - Invalid conversion from cp1252 to utf-8";
    }
}

// Appends the UTF-8 form of a code point below 0x10000.
char* putUtf8(char* out, unsigned int code) {
    // One byte below 0x80, two below 0x800, else three. For example, 0xE9 gives C3 A9 and 0x1234
    // gives E1 88 B4.
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

} // namespace

void tStrFuncs::RemoveCRLF(char* text) {
    if (text == nullptr)
        return;
    // Steps whose index falls before the text are skipped: a 0- or 1-byte text has no byte
    // before its last.
    long length = static_cast<long>(std::strlen(text));
    bool secondLast = length >= 2 && isLineEnd(text[length - 2]);
    if (length >= 1 && isLineEnd(text[length - 1]))
        text[length - 1] = '\0';
    if (secondLast)
        text[length - 2] = '\0';
}

bool tStrFuncs::IsWithCRLF(char const* text) {
    if (text == nullptr || *text == '\0')
        return false;
    // The length is at least 1 here, because an empty text returned above.
    return isLineEnd(text[std::strlen(text) - 1]);
}

int tStrFuncs::InsertDirectorySeparator(char* text, int size) {
    if (text == nullptr)
        return 0;
    int length = static_cast<int>(std::strlen(text));
    char const* slash = std::strrchr(text, '/');
    char const* backslash = std::strrchr(text, '\\');
    // The later separator of either kind decides both the tests and the byte appended.
    // "C:\data/logs" becomes "C:\data/logs/"; "dir/" and "dir/file.txt" stay as they are.
    char const* last = slash > backslash ? slash : backslash;
    if (last == nullptr || last[1] == '\0' || std::strchr(last, '.') != nullptr)
        return length;
    // With size 10, a length of 7 grows to 8; a length of 8 is left alone and returned.
    if (length < size - 2) {
        text[length] = *last;
        text[length + 1] = '\0';
        ++length;
    }
    return length;
}

int tStrFuncs::ParseString(char const* text, char const* delimiters, int index, char* dest,
                           int size) {
    if (dest != nullptr && size > 0)
        *dest = '\0';
    if (text == nullptr || *text == '\0' || delimiters == nullptr || *delimiters == '\0' ||
        dest == nullptr)
        return 1;
    char const* start = nullptr;
    size_t length = 0;
    if (!findToken(text, delimiters, index, start, length))
        return 1;
    // A token must leave a byte for its NUL: "abc" needs size 4 or more.
    if (size < 1 || length + 1 > static_cast<size_t>(size))
        return 1;
    std::memcpy(dest, start, length);
    dest[length] = '\0';
    return 0;
}

int tStrFuncs::ParseString(char const* text, char const* delimiters, int index, int* out) {
    // A token of 60 or more characters fails. strtol stops at the first non-digit, so "12ab" gives
    // 12 and "ab" gives 0 with a result of 0.
    char token[60];
    if (ParseString(text, delimiters, index, token, sizeof token) != 0)
        return 1;
    if (out != nullptr)
        *out = static_cast<int>(std::strtol(token, nullptr, 10));
    return 0;
}

int tStrFuncs::ParseStringFull(char const* text, char const* delimiters, int first, char* dest,
                               int size) {
    if (dest != nullptr && size > 0)
        *dest = '\0';
    // The scratch has dest's size, so any token read fits where it could be copied.
    std::vector<char> token(size > 0 ? static_cast<size_t>(size) : 1);
    size_t used = 0;
    int number = first;
    for (;; ++number) {
        // The loop stops at the first token that is missing or longer than size - 1, leaving
        // number on that token.
        if (size < 1 || dest == nullptr ||
            ParseString(text, delimiters, number, token.data(), size) != 0)
            break;
        // Never more than size - 1 bytes: the rest of the joined text is cut.
        size_t room = static_cast<size_t>(size) - 1 - used;
        // With first 1 and text "cmd a b", token 1 gives "a" and token 2 adds " b", giving "a b".
        // Once room is 0, tokens are still read but nothing is added.
        if (number > 1 && room > 0) {
            dest[used++] = ' ';
            --room;
        }
        size_t length = std::min(std::strlen(token.data()), room);
        std::memcpy(dest + used, token.data(), length);
        used += length;
        dest[used] = '\0';
    }
    // For "cmd a b" with first 1, the loop stops at 3 and the result is 0. With only "cmd", it
    // stops at 1 and the result is 1.
    return number < 2 ? 1 : 0;
}

int tStrFuncs::GetParseStringPieces(char const* text, char const* delimiters) {
    if (text == nullptr || *text == '\0')
        return 0;
    if (delimiters == nullptr || *delimiters == '\0')
        return 1;
    int count = 0;
    bool inToken = false;
    // Counts each step from a delimiter (or the start) into a token. "  a  bc " gives 2.
    for (char const* p = text; *p != '\0'; ++p) {
        bool delimiter = isDelimiter(*p, delimiters);
        if (!delimiter && !inToken)
            ++count;
        inToken = !delimiter;
    }
    return count;
}

void tStrFuncs::RemoveSpaces(char* text) {
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // Trailing blanks go first so fewer bytes are moved. An all-blank text ends at length 0 with
    // text[0] NUL, so lead stays 0.
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    if (lead > 0)
        std::memmove(text, text + lead, length - lead + 1);
}

void tStrFuncs::RemoveAccent(char* text) {
    if (text == nullptr)
        return;
    // Unsigned bytes, so the cases above 0x7F can match.
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) {
        switch (*p) {
        case 0xC3:
            *p = 'A';
            break;
        case 0xC7:
            *p = 'C';
            break;
        case 0xCD:
            *p = 'I';
            break;
        case 0xE3:
            *p = 'a';
            break;
        case 0xE7:
            *p = 'c';
            break;
        case 0xED:
            *p = 'i';
            break;
        default:
            break;
        }
    }
}

char* tStrFuncs::ConvertUTF8(char const* text, short& status) {
    status = 0;
    if (text == nullptr || *text == '\0')
        return nullptr;
    size_t length = 0;
    size_t high = 0;
    // high counts bytes of 0x80 and above; pure ASCII returns null with status 0.
    for (unsigned char const* p = reinterpret_cast<unsigned char const*>(text); *p; ++p, ++length)
        high += *p >= 0x80;
    if (high == 0)
        return nullptr;

    // A high byte becomes at most 3 UTF-8 bytes, hence 2 extra per high byte plus the NUL. "caf"
    // plus 0xE9 has length 4 and high 1, so 7 bytes are allocated and 6 are used.
    char* result = new char[high * 2 + length + 1];
    char* out = result;
    for (unsigned char const* p = reinterpret_cast<unsigned char const*>(text); *p; ++p) {
        unsigned int code = *p;
        // Only 0x80-0x9F go through the table; bytes from 0xA0 up are encoded as their own code
        // point.
        if (code >= 0x80 && code < 0xA0) {
            code = kHighControls[code - 0x80];
            if (code == 0) {
                vxprintf("%s\n", warningFor(*p));
                vxprintf("%s\n", "*** Warning - Invalid conversion from cp1252 to utf-8");
                delete[] result;
                status = -1;
                return nullptr;
            }
        }
        out = putUtf8(out, code);
    }
    *out = '\0';
    // The size is checked only after the whole conversion, and the buffer is freed before DoAssert
    // runs.
    if (static_cast<long long>(out - result) + 1 > glbMaxStringSize) {
        delete[] result;
        DoAssert(__FILE__, __LINE__,
                 "String size overflow - ExcodeUtf8 - in conversion from cp1252 to utf-8!", 0);
    }
    status = 1;
    return result;
}
